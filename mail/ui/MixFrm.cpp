/*
 * Shows the two Mixmaster data files with their dates and replaces them with copies fetched over
 * HTTP. ShowFiles reads the files and the saved locations into the controls; it runs when the form
 * is created and again after each update. An update saves the locations, then for each file runs
 * Fetch and OfferReplacement, which share the one HTTP object: the second reads the response that
 * the first left there. The HTTP events write their progress to LblMsgs.
 */
#include "mail/ui/MixFrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/core/datetime.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/streams.h"
#include "platform/os/file_times.h"
#include "platform/os/replace_file.h"
#include "platform/ui/application.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

namespace {

const char* const kDateFormat = "\"Updated on \"dddd, mmmm d, yyyy, \"at\" hh:mm AM/PM";

// Reads the whole file into one string. fmShareDenyNone lets other programs keep the file open,
// even for writing, during the read.
std::string FileText(const std::string& path) {
  TFileStream file(path, fmOpenRead | fmShareDenyNone);
  return file.ReadAllText();
}

std::string FileDateText(const std::string& path) {
  TDateTime date = 0;
  // A nonzero result means no date could be read; the label then stays blank instead of showing
  // the zero date set above.
  if (GetFileDate(path, &date) != 0) return "";
  return FormatDateTime(kDateFormat, date);
}

}  // namespace

bool MixmasterInstalled(const std::string& mixProgram) {
  if (mixProgram.empty() || !FileExists(mixProgram)) return false;
  // The folder keeps its trailing separator, so the names can be appended directly:
  // "/opt/mix/mixmaster" gives "/opt/mix/", and the first test is for "/opt/mix/type2.lis".
  const std::string dir = ExtractFilePath(mixProgram);
  for (const char* name : {"type2.lis", "pubring.mix", "mixrand.bin"})
    if (!FileExists(dir + name)) return false;
  return true;
}

TMixForm::TMixForm(QWidget* owner, const std::string& mixProgram, const std::string& appDir)
    : TGradientForm(owner), mixProgram_(mixProgram), appDir_(appDir) {
  SetName("MixForm");
  SetCaption("  MixMaster Files");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);

  MemoMixList = new QPlainTextEdit(this);
  MemoMixList->setObjectName("MemoMixList");
  MemoMixList->setReadOnly(true);
  MemoMixRing = new QPlainTextEdit(this);
  MemoMixRing->setObjectName("MemoMixRing");
  MemoMixRing->setReadOnly(true);
  for (QPlainTextEdit* memo : {MemoMixList, MemoMixRing}) memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  LblListFileDate = new TLabel(this, "LblListFileDate");
  LblRingFileDate = new TLabel(this, "LblRingFileDate");
  CmBxMixUrls = new TComboBox(this, "CmBxMixUrls", csDropDown);
  BtnDelete = new TButton(this, "BtnDelete", "X");
  BtnUpdateFiles = new TButton(this, "BtnUpdateFiles", "Get files");
  BtnCancel = new TButton(this, "BtnCancel", "Cancel");
  // Cancel is enabled only while BtnUpdateFilesClick runs, as there is no request to stop at other
  // times.
  BtnCancel->setEnabled(false);
  BtnExit = new TButton(this, "BtnExit", "Exit");
  LblMsgs = new TLabel(this, "LblMsgs");

  HTTP = new TqsHTTP(this);
  HTTP->SetName("HTTP");
  HTTP->SetWinsockLoaded(true);
  HTTP->SetDefaultPort(80);
  HTTP->OnOpen = [this](TObject* s) { HTTPOpen(s); };
  HTTP->OnSending = [this](TObject* s) { HTTPSending(s); };
  HTTP->OnProgress = [this](TObject* s, int p, int t) { HTTPProgress(s, p, t); };
  HTTP->OnClosed = [this](TObject* s) { HTTPClosed(s); };
  HTTP->OnCancel = [this](TObject* s) { HTTPCancel(s); };
  HTTP->OnError = [this](TObject* s, std::string& m) { HTTPError(s, m); };

  auto* layout = new QVBoxLayout(this);
  auto* files = new QGridLayout;
  files->addWidget(new TLabel(this, "LblList", "Remailer list (type2.lis)"), 0, 0);
  files->addWidget(new TLabel(this, "LblRing", "Remailer keys (pubring.mix)"), 0, 1);
  files->addWidget(MemoMixList, 1, 0);
  files->addWidget(MemoMixRing, 1, 1);
  files->addWidget(LblListFileDate, 2, 0);
  files->addWidget(LblRingFileDate, 2, 1);
  layout->addLayout(files);
  auto* urls = new QHBoxLayout;
  urls->addWidget(new TLabel(this, "LblUrls", "Download from:"));
  urls->addWidget(CmBxMixUrls, 1);
  urls->addWidget(BtnDelete);
  layout->addLayout(urls);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(LblMsgs, 1);
  buttons->addWidget(BtnUpdateFiles);
  buttons->addWidget(BtnCancel);
  buttons->addWidget(BtnExit);
  layout->addLayout(buttons);
  BtnDelete->setFixedWidth(28);
  resize(720, 460);

  BtnUpdateFiles->OnClick = [this](TObject* s) { BtnUpdateFilesClick(s); };
  BtnCancel->OnClick = [this](TObject* s) { BtnCancelClick(s); };
  BtnExit->OnClick = [this](TObject* s) { BtnExitClick(s); };
  BtnDelete->OnClick = [this](TObject* s) { BtnDeleteClick(s); };
  // In Qt a combo box has a line edit only while it is editable, hence the null test.
  // editingFinished comes on Enter or when the focus leaves, which is when a typed location joins
  // the list.
  if (CmBxMixUrls->lineEdit())
    QObject::connect(CmBxMixUrls->lineEdit(), &QLineEdit::editingFinished, this,
                     [this] { GuardedCall([this] { CmBxMixUrlsExit(CmBxMixUrls); }); });
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  Created();
}

void TMixForm::TakeGlyphs(const QIcon& cancel, const QIcon& exit) {
  BtnCancel->setIcon(cancel);
  BtnExit->setIcon(exit);
}

// Sets mixDir_ as well as the controls. Until the first call MixDir() is empty, and
// OfferReplacement builds its target path from it, so this must run before any fetch.
void TMixForm::ShowFiles() {
  mixDir_ = ExtractFilePath(mixProgram_);
  const std::string list = mixDir_ + "type2.lis";
  const std::string ring = mixDir_ + "pubring.mix";
  LblListFileDate->SetCaption(FileDateText(list));
  LblRingFileDate->SetCaption(FileDateText(ring));
  MemoMixList->setPlainText(ToQString(FileText(list)));
  MemoMixRing->setPlainText(ToQString(FileText(ring)));
  const std::string locations = appDir_ + "mixfiles.txt";
  if (FileExists(locations)) {
    CmBxMixUrls->Items().LoadFromFile(locations);
    // The first location becomes the current one. BtnUpdateFilesClick therefore has to put the
    // user's own choice back after calling this.
    if (CmBxMixUrls->Items().Count() > 0) {
      CmBxMixUrls->SetItemIndex(0);
      CmBxMixUrls->SetText(CmBxMixUrls->Items()[0]);
    }
  }
}

void TMixForm::FormCreate(TObject*) { ShowFiles(); }

void TMixForm::SaveLocations() {
  // Replaced whole or not at all: a kill or a full disk leaves the old list.
  // A list that cannot be saved is told, and the fetch goes on without it.
  const std::string name = appDir_ + "mixfiles.txt";
  if (const uint32_t failure = OsReplaceFileContents(name, CmBxMixUrls->Items().Text()); failure != 0)
    ErrorBox("Cannot save the list of locations to " + name + ": " + FileFailureText(failure));
}

void TMixForm::FormClose(TObject*, TCloseAction&) { SaveLocations(); }

bool TMixForm::Fetch(const std::string& name) {
  HTTP->SetURL(CmBxMixUrls->Text() + name);
  HTTP->Get();
  return HTTP->ResponseHeaders().Count() > 0 && HTTP->ResponseHeaders()[0].find("404") != std::string::npos;
}

// Works on whatever response HTTP holds, so it must directly follow the Fetch for the same file;
// another request in between would change both the lines shown and the bytes written.
void TMixForm::OfferReplacement(const std::string& target) {
  std::string shown;
  const TqmHeaders& headers = HTTP->ResponseHeaders();
  for (int i = 0; i < headers.Count(); ++i) {
    const std::string line = headers[i];
    // rfind with position 0 can match only at the start of the line, so a header that merely
    // mentions one of these names further on is not shown.
    if (line.rfind("Last-Modified:", 0) == 0 || line.rfind("Content-Length:", 0) == 0) shown += line + "\r\n";
  }
  if (MessageDlg(shown + "\r\n" + "Replace your existing \"" + target + "\" file with this one?", mtConfirmation,
                 mbYesNo) != mrYes)
    return;
  TMemoryStream& body = HTTP->Body();
  // The explicit length keeps zero bytes in the body, which a plain C string would cut short.
  std::string bytes(body.Memory(), static_cast<size_t>(body.Size()));
  const std::string path = mixDir_ + target;
  const uint32_t failure = OsReplaceFileContents(path, bytes);
  // This leaves BtnUpdateFilesClick too, so a failed write of type2.lis means pubring.mix is not
  // fetched. Answering No to the question above returns normally and the next file still gets its
  // turn.
  if (failure != 0) throw EInOutError("Cannot write " + path + ": " + FileFailureText(failure), 29);
}

void TMixForm::BtnUpdateFilesClick(TObject*) {
  // Must come before the fetch: ShowFiles reloads the combo from the saved file at the end, and a
  // location not yet written there would drop out of the list.
  SaveLocations();
  const int selected = CmBxMixUrls->ItemIndex();
  const std::string location = CmBxMixUrls->Text();
  BtnUpdateFiles->setEnabled(false);
  BtnCancel->setEnabled(true);
  // The destructor sets the window back on every way out of the handler, whether it finishes or an
  // exception from the HTTP client or a failed write passes through.
  struct TSetBack {
    TMixForm* form;
    int selected;
    std::string location;
    ~TSetBack() {
      form->BtnUpdateFiles->setEnabled(true);
      form->BtnCancel->setEnabled(false);
      // An exception that escapes a destructor ends the program, so a failed reload has to be
      // caught here.
      try {
        form->ShowFiles();
      } catch (const Exception&) {
        // The files stay as the fetch left them; the first failure is the
        // one the user sees.
      }
      // Done after ShowFiles, which selects item 0. The text goes last because selecting an item
      // changes it, and the user may have typed a location that differs from the selected item.
      form->CmBxMixUrls->SetItemIndex(selected);
      form->CmBxMixUrls->SetText(location);
    }
  } setBack{this, selected, location};
  // A 404 for "type2.list" leads to a second request under the shorter name. Whichever response
  // came last is offered, and it is stored as type2.lis in both cases.
  if (Fetch("type2.list")) Fetch("type2.lis");
  OfferReplacement("type2.lis");
  Fetch("pubring.mix");
  OfferReplacement("pubring.mix");
}

void TMixForm::BtnCancelClick(TObject*) { HTTP->Cancel(); }

void TMixForm::BtnExitClick(TObject*) { Close(); }

// Removes the list entry equal to the shown text; text that is not in the list gives a negative
// index and changes nothing. The file follows at the next SaveLocations, on closing or on the next
// update.
void TMixForm::BtnDeleteClick(TObject*) {
  int index = CmBxMixUrls->Items().IndexOf(CmBxMixUrls->Text());
  if (index >= 0) CmBxMixUrls->Items().Delete(index);
}

// Adds a typed location once: empty text is ignored, and an entry already listed is found at index
// 0 or higher and not added again.
void TMixForm::CmBxMixUrlsExit(TObject*) {
  const std::string text = CmBxMixUrls->Text();
  if (!text.empty() && CmBxMixUrls->Items().IndexOf(text) < 0) {
    CmBxMixUrls->Items().Add(text);
    CmBxMixUrls->SetText(text);
  }
}

void TMixForm::HTTPOpen(TObject*) { LblMsgs->SetCaption("Opening connection"); }
void TMixForm::HTTPSending(TObject*) { LblMsgs->SetCaption("Sending request"); }
// The percentage is ignored; only the byte count is shown.
void TMixForm::HTTPProgress(TObject*, int, int Transferred) {
  LblMsgs->SetCaption(std::to_string(Transferred) + " bytes received");
}
void TMixForm::HTTPClosed(TObject*) { LblMsgs->SetCaption("Connection closed"); }
void TMixForm::HTTPCancel(TObject*) { LblMsgs->SetCaption("Operation canceled"); }
void TMixForm::HTTPError(TObject*, std::string& Msg) { LblMsgs->SetCaption(Msg); }
