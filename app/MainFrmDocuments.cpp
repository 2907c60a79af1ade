// The word-processor page of the main window: documents in tabs, each with
// its own editor; new, open, save, close (asking about changes), print,
// preview, letters, fonts, find and replace, spell check, the plain-text
// switch, and the status bar with font, position, lock keys, typing mode
// and date.
//
// TabSheet and RichEdit always name the active document tab and its editor:
// every handler that changes the active tab goes through PageControl1Change.
// A document that was not saved keeps its modified flag: a cancelled or
// failed save never closes it.
#include <QEvent>
#include <QScrollBar>
#include <QTextList>
#include <QVBoxLayout>
#include <optional>

#include "app/DataModu.h"
#include "app/FindReplaceFrm.h"
#include "app/Fontdlg.h"
#include "app/MainFrm.h"
#include "app/MnFormTexts.h"
#include "app/Pickers.h"
#include "app/SetupFrm.h"
#include "app/SetupLines.h"
#include "app/WpDocuments.h"
#include "controls/ui/spell_ui.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/ui/lock_keys.h"
#include "platform/ui/printer.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

namespace {

// Runs a handler on every mouse press of the editor's text area.
class MouseDownHook : public QObject {
 public:
  MouseDownHook(QObject* parent, std::function<void()> fn) : QObject(parent), fn_(std::move(fn)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) GuardedCall(fn_);
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> fn_;
};

std::string TodayText() { return FormatDateTime("mmmm d, yyyy", ::Date()); }

// The file the editor's text was last saved in (its name's bytes), empty
// before the first save of a text read or cleared: that file holds what the
// editor holds, and a save over it loses nothing more.
constexpr char kSavedFileProperty[] = "qnSavedFile";

std::string SavedFile(const TRichEdit& editor) {
  return editor.property(kSavedFileProperty).toByteArray().toStdString();
}

void SetSavedFile(TRichEdit& editor, const std::string& fileName) {
  editor.setProperty(kSavedFileProperty, QByteArray::fromStdString(fileName));
}

// Puts the printer on the paper the document names, if it names one, until
// paper ends: the print dialog then offers it, and a paper the user picks
// there instead is the one printed on.
void OnDocumentPaper(std::optional<TJobPaper>& paper, const TRichEdit& editor) {
  int width = 0, height = 0;
  if (editor.DocumentPaper(width, height)) paper.emplace(Printer(), width * 25.4 / 1440, height * 25.4 / 1440);
}

}  // namespace

void RegisterDocumentHandlers(TMnForm& form, std::map<std::string, TNotifyEvent>& handlers) {
  auto own = [&form, &handlers](const char* name, void (TMnForm::*fn)(TObject*)) {
    handlers[name] = [&form, fn](TObject* s) { (form.*fn)(s); };
  };
  own("WpBtnFileOpenClick", &TMnForm::WpBtnFileOpenClick);
  own("WpBtnFilePrintClick", &TMnForm::WpBtnFilePrintClick);
  own("BtnPrtPrevClick", &TMnForm::BtnPrtPrevClick);
  own("WpBtnStartLtrClick", &TMnForm::WpBtnStartLtrClick);
  own("WpBtnReplaceClick", &TMnForm::WpBtnReplaceClick);
  own("WpBtnUndoClick", &TMnForm::WpBtnUndoClick);
  own("WpBtnSpellCkClick", &TMnForm::WpBtnSpellCkClick);
  own("WpBtnFontClick", &TMnForm::WpBtnFontClick);
  // The spell checker shows its own windows, placed beside this one.
  UseSpellDialogs();
  SetSpellMainWindow(&form);
  form.CkBoxText->OnClick = [&form](TObject* s) { form.CkBoxTextClick(s); };
  form.WpStatusBar->OnSectionClick = [&form](TObject* s, int section) {
    form.WpStatusBarSectionClick(s, section);
  };
  form.OnKeyUp = [&form](TObject* s, TKey& key, TShiftState shift) { form.FormKeyUp(s, key, shift); };
}

TqnRichEdit* TMnForm::NewEditor(QWidget* tab, const std::string& name) {
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* editor = new TqnRichEdit(tab, name);
  std::string fontName = SetupForm ? SetupForm->Line(setup_line::FontName) : "";
  if (fontName.empty()) fontName = "Times New Roman";
  // A size line that is no number keeps a working editor at 12 points.
  const int size = SetupForm ? LineNumber(SetupForm->Line(setup_line::FontSize), 1, 1638, 12) : 12;
  editor->Font().SetName(fontName);
  editor->Font().SetSize(size);
  editor->SetMaxLength(5000000);
  editor->SetScrollBars(ssVertical);
  editor->SetWantTabs(true);
  editor->SetWordWrap(true);
  editor->OnChange = [this](TObject* s) { RichEditChange(s); };
  editor->viewport()->installEventFilter(
      new MouseDownHook(editor, [this, editor] { RichEditMouseDown(editor); }));
  if (DataMod) DataMod->WpMenu->AttachTo(editor);
  layout->addWidget(editor);
  // Setting up is no change of the document, and nothing Undo takes back:
  // an Undo of the editor's own font would mark a new empty document
  // changed.
  editor->document()->clearUndoRedoStacks();
  editor->SetModified(false);
  return editor;
}

void TMnForm::PageControl1Change(TObject*) {
  TabSheet = PageControl1->ActivePage();
  RichEdit = TabSheet ? TabSheet->findChild<TqnRichEdit*>() : nullptr;
  if (!RichEdit) return;
  CkBoxText->SetChecked(RichEdit->PlainText());
  RichEditChange(this);
  WpStatusBar->SetSectionText(5, TypingModeText());
  if (DataMod) {
    const char* item = "Left1";
    if (RichEdit->Paragraph().Numbering() == nsBullet) item = "Bullet1";
    else if (RichEdit->Paragraph().Alignment() == taCenter) item = "Center1";
    else if (RichEdit->Paragraph().Alignment() == taRightJustify) item = "Right1";
    for (const char* name : {"Left1", "Center1", "Right1", "Bullet1"})
      if (TMenuItem* m = DataMod->WpMenu->FindItem(name)) m->Checked = std::string(name) == item;
  }
}

void TMnForm::WpBtnFileNewClick(TObject*) {
  if (RichEdit && !RichEdit->Modified() && RichEdit->GetTextLen() == 0) return;
  auto* tab = new TTabSheet(PageControl1, "", "[Untitled]");
  NewEditor(tab, "");
  ActivateDocument(tab->PageIndex());
}

void TMnForm::WpBtnFileOpenClick(TObject*) {
  TOpenDialog dialog;
  dialog.InitialDir = AppDir + "Docs";
  dialog.Options = 1u << ofFileMustExist;
  if (!dialog.Execute()) return;
  WpBtnFileNewClick(this);
  const bool plain = PlainTextExtension(dialog.FileName);
  RichEdit->SetPlainText(plain);
  CkBoxText->SetChecked(plain);
  TabSheet->SetCaption(ExtractFileName(dialog.FileName));
  try {
    LoadDocumentFile(*RichEdit, dialog.FileName);
  } catch (...) {
    // The editor is unchanged (empty) then: a tab that named the file
    // without its text would empty the file on the next save.
    TabSheet->SetCaption("[Untitled]");
    RichEdit->SetPlainText(false);
    CkBoxText->SetChecked(false);
    throw;
  }
  RichEdit->SetModified(false);
  SetSavedFile(*RichEdit, "");
  RichEditChange(this);
}

bool TMnForm::SaveCurrentDocument() {
  const bool plain = RichEdit->PlainText();
  TSaveDialog dialog;
  dialog.Filter =
      "Quillion files (*.qnd)|*.qnd|Text files (*.txt)|*.txt|Rich Text files (*.rtf)|*.rtf|All "
      "Files (*.*)|*.*";
  dialog.DefaultExt = plain ? "txt" : "qnd";
  dialog.FilterIndex = plain ? 2 : 1;
  dialog.InitialDir = AppDir + "Docs";
  dialog.Options = (1u << ofOverwritePrompt) | (1u << ofHideReadOnly);
  dialog.FileName = TabSheet->Caption();
  // A document read with parts the editor does not keep replaces no file
  // before the user has heard what goes: the save writes it without them.
  // The file it was saved in last holds none of them: saved over again, it
  // loses nothing, and nothing is asked.
  bool replacing = false;
  for (;;) {
    if (!dialog.Execute()) return false;
    const std::vector<std::string>& lost = RichEdit->LostParts();
    if (lost.empty() || !FileExists(dialog.FileName) || dialog.FileName == SavedFile(*RichEdit)) break;
    const TModalResult answer = MessageDlg(LostPartsQuestion(ExtractFileName(dialog.FileName), lost),
                                           mtWarning, mbYesNoCancel);
    if (answer == mrCancel) return false;
    if (answer == mrNo) {
      replacing = true;
      break;
    }
  }
  SaveDocumentBytes(dialog.FileName, DocumentBytes(*RichEdit));
  // The file now holds what the editor holds: saving it again loses
  // nothing; a file replaced that held the parts holds them no more.
  SetSavedFile(*RichEdit, dialog.FileName);
  if (replacing) RichEdit->ForgetLostParts();
  TabSheet->SetCaption(ExtractFileName(dialog.FileName));
  RichEdit->SetModified(false);
  return true;
}

void TMnForm::WpBtnFileSaveClick(TObject*) { SaveCurrentDocument(); }

bool TMnForm::SettleDocumentChanges() {
  if (!RichEdit->Modified()) return true;
  const TModalResult answer =
      MessageDlg(TabSheet->Caption() + " has been changed." + "\r\n" + "Do you want to save the changes?",
                 mtConfirmation, mbYesNoCancel);
  if (answer == mrCancel) return false;
  if (answer != mrYes) return true;
  // A save that is cancelled or fails keeps the document (and stops a
  // window close in progress) instead of dropping the changes.
  bool saved = false;
  try {
    saved = SaveCurrentDocument();
  } catch (const Exception& e) {
    ErrorBox(e.Message());
  }
  return saved;
}

void TMnForm::WpBtnFileCloseClick(TObject*) {
  if (!SettleDocumentChanges()) throw EAbort("");
  CloseActiveDocument();
}

void TMnForm::CloseActiveDocument() {
  if (DocumentCount() == 1) {
    RichEdit->SelectAll();
    RichEdit->Clear();
    SetSavedFile(*RichEdit, "");
    RichEdit->SetPlainText(false);
    // The closed document's editor is a new, empty one now: the clearing
    // is nothing Undo takes back (an Undo would bring the closed text, or
    // nothing, into it and mark it changed), and it is unchanged.
    RichEdit->document()->clearUndoRedoStacks();
    RichEdit->SetModified(false);
    TabSheet->SetCaption("[Untitled]");
  } else {
    FreeDocument(PageControl1->ActivePageIndex());
  }
  CkBoxText->SetChecked(RichEdit->PlainText());
}

void TMnForm::WpBtnFilePrintClick(TObject*) {
  std::optional<TJobPaper> paper;
  OnDocumentPaper(paper, *RichEdit);
  TPrintDialog dialog;
  if (!ExecutePrintDialog(dialog)) return;
  RichEdit->Print(TabSheet->Caption());
}

void TMnForm::BtnPrtPrevClick(TObject*) {
  // The pages are laid out, shown and printed on the document's paper.
  std::optional<TJobPaper> paper;
  OnDocumentPaper(paper, *RichEdit);
  Preview.Title = TabSheet->Caption();
  Preview.LoadRichEdit(*RichEdit);
  Preview.Preview();
}

void TMnForm::WpBtnStartLtrClick(TObject*) {
  if (RichEdit->Modified() || RichEdit->Lines().Count() > 0) WpBtnFileNewClick(this);
  TWpStartLtrForm form(this);
  form.move(x() + 20, y() + 140);
  if (form.ShowModal() != mrOk) return;
  TStrings& lines = RichEdit->Lines();
  lines.Add(TodayText() + "\r\n\r\n");
  lines.Add(LtrFirstName + " " + LtrLastName);
  for (const std::string* part : {&LtrCompany, &LtrAddress1, &LtrAddress2, &LtrAddress3})
    if (!part->empty()) lines.Add(*part);
  lines.Add("\r\n\r\n");
  lines.Add(LtrGreeting + " " + LtrLastName + ":" + "\r\n");
  RichEdit->SetModified(true);
}

void TMnForm::WpBtnReplaceClick(TObject*) {
  if (!FindReplaceForm) return;
  FindReplaceForm->show();
  FindReplaceForm->raise();
}

void TMnForm::WpBtnUndoClick(TObject*) {
  if (RichEdit) RichEdit->Undo();
}

void TMnForm::WpBtnFontClick(TObject*) {
  TFontForm form(this);
  TTextAttributes& attributes = RichEdit->SelAttributes();
  form.FontName->SetText(attributes.Name());
  form.FontSize->SetText(IntToStr(attributes.Size()));
  const TFontStyles style = attributes.Style();
  const bool bold = style & (1u << fsBold), italic = style & (1u << fsItalic);
  const int styleIndex = bold && italic ? 3 : bold ? 2 : italic ? 1 : 0;
  form.FontStyleList->SetItemIndex(styleIndex);
  form.FontStyle->SetText(form.FontStyleList->Items().Strings(styleIndex));
  form.FontColor->SetColor(attributes.Color());
  form.BackgroundColor->SetColor(RichEdit->Color());
  const bool selection = RichEdit->SelLength() > 0;
  form.BackgroundColor->setEnabled(!selection);
  if (form.ShowModal() != mrOk) return;
  TTextAttributes& target = selection ? RichEdit->SelAttributes() : RichEdit->DefAttributes();
  target.SetName(form.FontName->Text());
  int size = 0;
  if (TryStrToInt(Trim(form.FontSize->Text()), size) && size > 0) target.SetSize(size);
  target.SetColor(form.FontColor->Color());
  const int chosen = form.FontStyleList->ItemIndex();
  TFontStyles newStyle = 0;
  if (chosen == 1 || chosen == 3) newStyle |= 1u << fsItalic;
  if (chosen == 2 || chosen == 3) newStyle |= 1u << fsBold;
  if (chosen >= 0) target.SetStyle(newStyle);
  RichEdit->SetColor(form.BackgroundColor->Color());
}

void TMnForm::CkBoxTextClick(TObject*) {
  if (RichEdit) RichEdit->SetPlainText(CkBoxText->Checked());
}

void TMnForm::RichEditChange(TObject*) {
  if (!RichEdit || !WpStatusBar) return;
  const int position = RichEdit->SelStart();
  const int line = RichEdit->LineFromChar(position);
  const int column = position - RichEdit->LineIndex(line);
  WpStatusBar->SetSectionText(2, MnFormText(mxLine, LanguageIndex()) + " " + std::to_string(line + 1) + "  " +
                                     MnFormText(mxCol, LanguageIndex()) + " " + std::to_string(column + 1));
  WpStatusBar->SetSectionText(0, RichEdit->SelAttributes().Name());
  WpStatusBar->SetSectionText(1, std::to_string(RichEdit->SelAttributes().Size()));
}

void TMnForm::RichEditMouseDown(TObject* Sender) { RichEditChange(Sender); }

void TMnForm::FormKeyUp(TObject*, TKey& Key, TShiftState) {
  if (Key == VK_CAPITAL) {
    WpStatusBar->SetSectionText(4, ReadLockKeys().CapsLock ? "CAPS" : "caps");
  } else if (Key == VK_NUMLOCK) {
    WpStatusBar->SetSectionText(3, ReadLockKeys().NumLock ? "NUM" : "nonum");
  } else if (Key == VK_INSERT && RichEdit && RichEdit->hasFocus()) {
    RichEdit->setOverwriteMode(!RichEdit->overwriteMode());
    WpStatusBar->SetSectionText(5, TypingModeText());
  }
}

void TMnForm::WpStatusBarSectionClick(TObject* Sender, int Section) {
  switch (Section) {
    case 0:
    case 1: WpBtnFontClick(Sender); break;
    case 2: {
      std::string value;
      if (!InputQuery("", "Go to Line Number:", value)) break;
      int n = 0;
      // Lines count from 1: zero or less names no line.
      if (!TryStrToInt(Trim(value), n) || n < 1) {
        MessageDlg("\"" + value + "\"" + "\r\n" + "is not a valid Line Number", mtInformation, mbOK);
        break;
      }
      const int count = RichEdit->Lines().Count();
      if (count < n) {
        InformationBox("Only " + std::to_string(count) + " lines in this document");
        break;
      }
      RichEdit->SetSelStart(RichEdit->LineIndex(n - 1));
      RichEdit->ensureCursorVisible();
      QScrollBar* bar = RichEdit->verticalScrollBar();
      bar->setValue(bar->value() + bar->singleStep());
      RichEditChange(Sender);
      break;
    }
    case 3: {
      const bool on = !ReadLockKeys().NumLock;
      SetLockKey(true, on);
      WpStatusBar->SetSectionText(3, ReadLockKeys().NumLock ? "NUM" : "nonum");
      break;
    }
    case 4: {
      const bool on = !ReadLockKeys().CapsLock;
      SetLockKey(false, on);
      WpStatusBar->SetSectionText(4, ReadLockKeys().CapsLock ? "CAPS" : "caps");
      break;
    }
    case 5:
      RichEdit->setOverwriteMode(!RichEdit->overwriteMode());
      WpStatusBar->SetSectionText(5, TypingModeText());
      break;
    case 6: RichEdit->SetSelText(WpStatusBar->SectionText(6)); break;
    default: break;
  }
}

void TMnForm::RecoverBackups() {
  std::vector<std::string> entries;
  const std::string folder = AppDir + "Backup";
  if (ListDirectory(folder, &entries) != 0) return;
  for (const std::string& name : entries) {
    if (!(name > std::string("B"))) continue;
    const std::string path = folder + "/" + name;
    if (!FileExists(path)) continue;
    LoadDocumentFile(*RichEdit, path);
    // A recovered text is not saved anywhere yet: closing must ask.
    RichEdit->SetModified(true);
    WpBtnFileNewClick(this);
  }
}

void TMnForm::SaveDocumentTo(int index, const std::string& fileName) {
  TqnRichEdit* editor = DocumentEditor(index);
  if (editor) SaveDocumentBytes(fileName, DocumentBytes(*editor));
}
