/*
 * Shows the program's questions as modal Qt dialogs and turns the answers back into the program's
 * own results and strings. Text goes in through ToQString and comes back through FromQString, or
 * through FileNameFromQString for the file and folder dialogs. Dialogs take the active window as
 * parent, and the caller's values are written only after a confirmation, so a cancel leaves them
 * as they were. Open and save share one routine. The print and page setup dialogs work directly on
 * the QPrinter behind Printer(), so what is chosen there also stays in that object for the next
 * job.
 */
#include "platform/ui/qt_prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

#include "platform/core/paths.h"
#include "platform/ui/application.h"
#include "platform/ui/printer.h"
#include "platform/ui/qt_text.h"

namespace {

// Reduces the three line endings a request may hold to '\n'. The pair must go first: with the
// single '\r' replaced before it, "a\r\nb" would become "a\n\nb" and show an empty line.
QString DialogText(const std::string& text) {
  QString q = ToQString(text);
  q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  q.replace(QChar('\r'), QChar('\n'));
  return q;
}

// The '&' marks the letter that works as keyboard shortcut; "N&o to All" takes the 'o' because
// "&No" already has the 'N' in the same box.
const char* ButtonCaption(TMsgDlgBtn b) {
  switch (b) {
    case mbYes: return "&Yes";
    case mbNo: return "&No";
    case mbOK: return "OK";
    case mbCancel: return "Cancel";
    case mbAbort: return "&Abort";
    case mbRetry: return "&Retry";
    case mbIgnore: return "&Ignore";
    case mbAll: return "&All";
    case mbNoToAll: return "N&o to All";
    case mbYesToAll: return "Yes to &All";
    case mbHelp: return "&Help";
  }
  return "";
}

// The role only guides Qt in placing the button. Several buttons share one, so Message finds the
// answer by the button clicked and not by its role.
QMessageBox::ButtonRole ButtonRole(TMsgDlgBtn b) {
  switch (b) {
    case mbYes: case mbYesToAll: case mbAll: return QMessageBox::YesRole;
    case mbNo: case mbNoToAll: return QMessageBox::NoRole;
    case mbOK: return QMessageBox::AcceptRole;
    case mbCancel: case mbAbort: return QMessageBox::RejectRole;
    case mbHelp: return QMessageBox::HelpRole;
    default: return QMessageBox::ActionRole;
  }
}

// Serves for file names as well as folders: RunFileDialog passes the proposed FileName through it
// too.
QString NativeDir(const std::string& path) { return ToQString(NativePath(path)); }

// Room the window manager's title bar takes beside the caption: the
// window's icon and its buttons with their gaps.
constexpr int kTitleBarButtonsWidth = 120;

// A box is as wide as its text and buttons; with a short text ("Email
// sent!") the title bar cut the caption to "Info… tion". The box is made wide
// enough for the caption in a bold face (as title bars draw it) beside the
// title bar's buttons.
void KeepCaptionWhole(QMessageBox& box) {
  // Relies on QMessageBox laying itself out in a grid; with another layout the box simply keeps
  // its usual width.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  QFont bold = box.font();
  bold.setBold(true);
  const int width = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + kTitleBarButtonsWidth;
  // An item of no height in a new last row across all columns forces the minimum width without
  // moving the text or buttons. The layout takes ownership of the spacer.
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                grid->columnCount());
}

}  // namespace

std::string MessageCaption(const TMessageRequest& request) {
  if (!request.Caption.empty()) return request.Caption;
  switch (request.Type) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirmation";
    case mtCustom: break;
  }
  // Reached by mtCustom, which has no word of its own; before the application object exists the
  // caption is empty.
  return Application ? Application->Title() : std::string();
}

TModalResult TQtPrompts::Message(const TMessageRequest& request) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(ToQString(MessageCaption(request)));
  // Texts are the program's and the outside world's words, never markup:
  // a server's reply "501 Syntax: RCPT TO: <address>" shows whole.
  box.setTextFormat(Qt::PlainText);
  box.setText(DialogText(request.Text));
  switch (request.Type) {
    case mtWarning: box.setIcon(QMessageBox::Warning); break;
    case mtError: box.setIcon(QMessageBox::Critical); break;
    case mtInformation: box.setIcon(QMessageBox::Information); break;
    case mtConfirmation: box.setIcon(QMessageBox::Question); break;
    case mtCustom: box.setIcon(QMessageBox::NoIcon); break;
  }
  // An empty set would leave the box without a button of ours to answer with, so it becomes a
  // single OK.
  TMsgDlgButtons buttons = request.Buttons.Empty() ? TMsgDlgButtons(mbOK) : request.Buttons;
  // Indexed by the TMsgDlgBtn value, null for a button not asked for. The size and the loops
  // depend on mbYes being the first value and mbHelp the last.
  QAbstractButton* byButton[mbHelp + 1] = {};
  for (int b = mbYes; b <= mbHelp; ++b) {
    auto btn = static_cast<TMsgDlgBtn>(b);
    if (buttons.Contains(btn))
      byButton[b] = box.addButton(QString::fromLatin1(ButtonCaption(btn)), ButtonRole(btn));
  }
  // The default button is OK, else Yes, else Retry; Escape gives Cancel,
  // else No, else OK.
  for (TMsgDlgBtn b : {mbOK, mbYes, mbRetry})
    if (byButton[b]) {
      // The cast holds because addButton with a text creates a QPushButton. For mbYesNoCancel
      // there is no OK, so Enter answers Yes.
      box.setDefaultButton(static_cast<QPushButton*>(byButton[b]));
      break;
    }
  for (TMsgDlgBtn b : {mbCancel, mbNo, mbOK})
    if (byButton[b]) {
      // With mbYesNo there is no Cancel, so Escape or closing the window counts as a click on No
      // and Message returns mrNo.
      box.setEscapeButton(byButton[b]);
      break;
    }
  // Must follow setWindowTitle, whose text it measures, and precede exec, so that the box opens at
  // the right width.
  KeepCaptionWhole(box);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // Compares pointers, since buttons added by text and role have no standard button code. When no
  // button of ours was clicked the answer is mrCancel, even if the box had no Cancel.
  for (int b = mbYes; b <= mbHelp; ++b)
    if (clicked && byButton[b] == clicked) return ModalResultOf(static_cast<TMsgDlgBtn>(b));
  return mrCancel;
}

bool TQtPrompts::InputQuery(const std::string& caption, const std::string& prompt,
                            std::string& value, bool masked) {
  QInputDialog dialog(QApplication::activeWindow());
  dialog.setWindowTitle(ToQString(caption));
  dialog.setLabelText(DialogText(prompt));
  dialog.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
  dialog.setTextValue(ToQString(value));
  if (dialog.exec() != QDialog::Accepted) return false;
  // A character the code page has no byte for arrives in value as '?'.
  value = FromQString(dialog.textValue());
  return true;
}

// Turns "Text files (*.txt)|*.txt" into "Text files (*.txt)": the description is cut to "Text
// files", then the parsed masks are added. Entries are joined by ";;", which RunFileDialog splits
// again.
QString QtFilter(const std::string& filter) {
  QStringList list;
  for (const TFilterEntry& entry : ParseFilter(filter)) {
    QString description = ToQString(entry.Description).trimmed();
    // Qt reads the masks from the last parentheses; a description that
    // already names its masks there loses them, the real ones follow.
    if (description.endsWith(')')) {
      qsizetype open = description.lastIndexOf('(');
      if (open >= 0) description = description.left(open).trimmed();
    }
    QStringList masks;
    for (const std::string& m : entry.Masks) masks << ToQString(m);
    list << description + QStringLiteral(" (") + masks.join(' ') + QStringLiteral(")");
  }
  return list.join(QStringLiteral(";;"));
}

namespace {

bool RunFileDialog(TFileDialogRequest& request, bool save) {
  QFileDialog dialog(QApplication::activeWindow(), ToQString(request.Title));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Multi-select is tested before ofFileMustExist because ExistingFiles already accepts only files
  // that exist.
  if (save)
    dialog.setFileMode(QFileDialog::AnyFile);
  else if (request.Has(ofAllowMultiSelect))
    dialog.setFileMode(QFileDialog::ExistingFiles);
  else
    dialog.setFileMode(request.Has(ofFileMustExist) ? QFileDialog::ExistingFile
                                                    : QFileDialog::AnyFile);
  // Qt asks before overwriting by default, so the option is set when the caller did not request
  // the question.
  if (save && !request.Has(ofOverwritePrompt)) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  QString filter = QtFilter(request.Filter);
  // Splitting an empty string would give a list of one empty filter, hence the separate case.
  QStringList filters = filter.isEmpty() ? QStringList() : filter.split(QStringLiteral(";;"));
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    // From the classic count from 1 to the list's count from 0: with three filters, 3 selects
    // filters[2], while 0 or 4 falls back to the first.
    int index = request.FilterIndex >= 1 && request.FilterIndex <= filters.size()
                    ? request.FilterIndex - 1 : 0;
    dialog.selectNameFilter(filters[index]);
  }
  if (!request.InitialDir.empty()) dialog.setDirectory(NativeDir(request.InitialDir));
  if (!request.DefaultExt.empty()) dialog.setDefaultSuffix(ToQString(request.DefaultExt));
  // Comes after setDirectory, so that a FileName with a full path can still move the dialog to its
  // own folder.
  if (!request.FileName.empty()) dialog.selectFile(NativeDir(request.FileName));
  if (dialog.exec() != QDialog::Accepted) return false;
  request.Files.clear();
  // FromQString would put '?' for characters outside the code page and the path would no longer
  // name the file; this conversion keeps them as escapes.
  for (const QString& f : dialog.selectedFiles()) request.Files.push_back(FileNameFromQString(f));
  if (request.Files.empty()) return false;
  request.FileName = request.Files.front();
  // A filter not found gives -1, which becomes 0 and is raised to 1, so FilterIndex stays a valid
  // count from 1.
  request.FilterIndex = std::max<int>(1, static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1);
  return true;
}

}  // namespace

bool TQtPrompts::OpenDialog(TFileDialogRequest& request) { return RunFileDialog(request, false); }
bool TQtPrompts::SaveDialog(TFileDialogRequest& request) { return RunFileDialog(request, true); }

bool TQtPrompts::SelectDirectory(const std::string& caption, std::string& directory) {
  QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(),
                                                     ToQString(caption), NativeDir(directory));
  // Qt reports a cancel as an empty path.
  if (chosen.isEmpty()) return false;
  directory = FileNameFromQString(chosen);
  return true;
}

bool TQtPrompts::PrintDialog(TPrintDialogRequest& request) {
  QPrinter* printer = Printer().QtPrinter();
  QPrintDialog dialog(printer, QApplication::activeWindow());
  QAbstractPrintDialog::PrintDialogOptions options = QAbstractPrintDialog::PrintToFile |
                                                      QAbstractPrintDialog::PrintShowPageSize;
  if (request.AllowPageNums) {
    options |= QAbstractPrintDialog::PrintPageRange;
    dialog.setMinMax(request.MinPage, request.MaxPage);
    // A FromPage of 0 means that the caller proposes no range.
    if (request.FromPage > 0) dialog.setFromTo(request.FromPage, request.ToPage);
  }
  // Replaces Qt's default options as a whole, so the page range is offered only when AllowPageNums
  // added it above.
  dialog.setOptions(options);
  if (dialog.exec() != QDialog::Accepted) return false;
  // FromPage and ToPage are answers only with prPageNums; otherwise they keep the caller's values.
  switch (dialog.printRange()) {
    case QAbstractPrintDialog::PageRange:
      request.PrintRange = prPageNums;
      request.FromPage = dialog.fromPage();
      request.ToPage = dialog.toPage();
      break;
    case QAbstractPrintDialog::Selection: request.PrintRange = prSelection; break;
    default: request.PrintRange = prAllPages; break;
  }
  request.Copies = printer->copyCount();
  // "Print to file" leaves the PDF's name in the printer; a printer chosen
  // there leaves none.
  request.OutputFile = printer->outputFormat() == QPrinter::PdfFormat
                           ? FromQString(printer->outputFileName())
                           : std::string();
  // The dialog's Print asks before it takes a file that exists.
  request.ReplaceAsked = !request.OutputFile.empty();
  return true;
}

// Nothing is copied back, as the dialog stores the accepted page layout in the shared QPrinter
// itself.
bool TQtPrompts::PrinterSetupDialog() {
  QPageSetupDialog dialog(Printer().QtPrinter(), QApplication::activeWindow());
  return dialog.exec() == QDialog::Accepted;
}

bool TQtPrompts::FontDialog(std::string& name, int& size, uint8_t& style, uint32_t&) {
  // QFont needs a positive point size, so 10 stands in for a missing one.
  QFont initial(ToQString(name), size > 0 ? size : 10);
  initial.setBold(style & 1u);
  initial.setItalic(style & 2u);
  initial.setUnderline(style & 4u);
  initial.setStrikeOut(style & 8u);
  bool ok = false;
  QFont chosen = QFontDialog::getFont(&ok, initial, QApplication::activeWindow());
  if (!ok) return false;
  name = FromQString(chosen.family());
  // A font measured in pixels reports a point size of -1; the caller's size is kept then.
  size = chosen.pointSize() > 0 ? chosen.pointSize() : size;
  // Packs the same bits as were read above: bold and underlined gives 1 | 4 = 5.
  style = static_cast<uint8_t>((chosen.bold() ? 1u : 0u) | (chosen.italic() ? 2u : 0u) |
                               (chosen.underline() ? 4u : 0u) | (chosen.strikeOut() ? 8u : 0u));
  return true;
}

void TQtPrompts::Beep() { QApplication::beep(); }
