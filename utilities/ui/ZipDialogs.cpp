/*
 * Builds the zip tool's dialogs and the little logic they hold themselves. They do no zip work:
 * the caller fills in the controls, shows the dialog modally and reads the controls back when the
 * result is mrOk. The add dialog gathers a list of files and wildcards and checks that it is not
 * empty, the extract dialog offers three ways to choose entries, and the overwrite question
 * answers through its modal result alone. The comment editor converts line ends on the way in and
 * out.
 */
#include "utilities/ui/ZipDialogs.h"

#include <QScrollBar>
#include <QTextCursor>

#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

TZipAddFilesForm::TZipAddFilesForm(QWidget* owner) : TForm(owner) {
  SetName("ZipAddFilesForm");
  SetCaption("  Qn Zip - Add Files");
  SetBorderStyle(bsDialog);
  SetPosition(poOwnerFormCenter);
  SelectedFiles = new TListBox(this, "SelectedFiles");
  SelectedFiles->setGeometry(8, 8, 300, 150);
  SelectFilesBtn = new TButton(this, "SelectFilesBtn", "Select Files...");
  SelectFilesBtn->setGeometry(316, 8, 120, 26);
  Wildcards = new TEdit(this, "Wildcards");
  Wildcards->setGeometry(8, 166, 220, 24);
  AddWildCardBtn = new TButton(this, "AddWildCardBtn", "Add Wildcard");
  AddWildCardBtn->setGeometry(236, 165, 110, 26);
  // Enabled by WildcardsChange once there is a pattern to add.
  AddWildCardBtn->setEnabled(false);
  RootDir = new TEdit(this, "RootDir");
  // The folder can be changed by the folder button or by the caller, not by typing.
  RootDir->SetReadOnly(true);
  RootDir->setGeometry(8, 200, 300, 24);
  RootDirBtn = new TButton(this, "RootDirBtn", "Root Folder...");
  RootDirBtn->setGeometry(316, 199, 120, 26);
  SaveDirInfoChk = new TCheckBox(this, "SaveDirInfoChk", "Save Folder Info");
  SaveDirInfoChk->setGeometry(8, 232, 200, 22);
  RelativeDir = new TCheckBox(this, "RelativeDir", "Save Relative Dir Info");
  RelativeDir->setGeometry(8, 256, 200, 22);
  RecurseChk = new TCheckBox(this, "RecurseChk", "Recurse Folders");
  RecurseChk->setGeometry(8, 280, 200, 22);
  Store83Format = new TCheckBox(this, "Store83Format", "Save as DOS 8.3 filenames");
  Store83Format->setGeometry(220, 232, 220, 22);
  MultiMode = new TCheckBox(this, "MultiMode", "Span Disks");
  MultiMode->setGeometry(220, 256, 220, 22);
  new TLabel(this, "Label1", "Password");
  FindChild<TLabel>("Label1")->setGeometry(8, 312, 80, 20);
  Password = new TEdit(this, "Password");
  Password->setEchoMode(QLineEdit::Password);
  Password->setToolTip("Files will be encrypted and protected with this passowrd");
  Password->setGeometry(90, 310, 150, 24);
  ZipAction = new TComboBox(this, "ZipAction", csDropDownList);
  // The caller converts the chosen index straight to TZipAction and back, so the order of these
  // lines must match that type's values.
  for (const char* a : {"zaUpdate", "zaReplace", "zaFreshen"}) ZipAction->Items().Add(a);
  ZipAction->SetItemIndex(0);
  ZipAction->setGeometry(250, 310, 120, 24);
  // Has no ModalResult, unlike the other dialogs' OK buttons: OkClick decides whether the dialog
  // may close.
  OKBtn = new TButton(this, "OKBtn", "OK");
  OKBtn->setGeometry(260, 346, 84, 28);
  CancelBtn = new TButton(this, "CancelBtn", "Cancel");
  CancelBtn->ModalResult = mrCancel;
  CancelBtn->SetCancel(true);
  CancelBtn->setGeometry(352, 346, 84, 28);
  SetClientSize(444, 384);

  SelectFilesBtn->OnClick = [this](TObject* s) { SelectFilesBtnClick(s); };
  AddWildCardBtn->OnClick = [this](TObject* s) { AddWildCardBtnClick(s); };
  Wildcards->OnChange = [this](TObject* s) { WildcardsChange(s); };
  RootDirBtn->OnClick = [this](TObject* s) { RootDirBtnClick(s); };
  RootDir->OnChange = [this](TObject* s) { RootDirChange(s); };
  SaveDirInfoChk->OnClick = [this](TObject* s) { SaveDirInfoChkClick(s); };
  SelectedFiles->OnDblClick = [this](TObject*) { RemoveFocusedLine(); };
  SelectedFiles->OnKeyDown = [this](TObject*, TKey& key, TShiftState) {
    if (key == VK_DELETE) RemoveFocusedLine();
  };
  OnActivate = [this](TObject* s) { FormActivate(s); };
  OKBtn->OnClick = [this](TObject*) { OkClick(); };
  // Comes last, when the controls exist and the handlers are in place.
  Created();
}

void TZipAddFilesForm::SelectFilesBtnClick(TObject*) {
  TOpenDialog dialog;
  dialog.Title = "Select File(s) to be added";
  dialog.InitialDir = RootDir->FileNameText();
  dialog.Options = (1u << ofAllowMultiSelect) | (1u << ofFileMustExist);
  if (!dialog.Execute()) return;
  std::vector<std::string> chosen = dialog.Files;
  // When the dialog gives no list, its single file name is taken instead.
  if (chosen.empty()) chosen.push_back(dialog.FileName);
  // A file already in the list is not added twice, so choosing from the same folder again is
  // harmless.
  for (const std::string& f : chosen)
    if (SelectedFiles->Items().IndexOf(f) < 0) SelectedFiles->Items().Add(f);
}

// The pattern goes into the same list as the chosen files, and nothing is expanded here. The field
// is then emptied for the next one.
void TZipAddFilesForm::AddWildCardBtnClick(TObject*) {
  SelectedFiles->Items().Add(Wildcards->FileNameText());
  Wildcards->SetText("");
  AddWildCardBtn->setEnabled(false);
}

void TZipAddFilesForm::WildcardsChange(TObject*) { AddWildCardBtn->setEnabled(!Wildcards->Text().empty()); }

void TZipAddFilesForm::RootDirBtnClick(TObject*) {
  std::string folder = RootDir->FileNameText();
  // The folder variable carries the current root in as the starting point and the choice out; when
  // the user cancels, the field keeps its text.
  if (SelectDirectory("Root Folder", folder)) RootDir->SetText(folder);
}

void TZipAddFilesForm::SaveDirInfoChkClick(TObject*) {
  // Relative paths are a form of folder info, so the tick must not stay behind in a box that is
  // about to be disabled.
  if (!SaveDirInfoChk->Checked()) RelativeDir->SetChecked(false);
  RootDirChange(nullptr);
}

// Relative paths need both a root to be relative to and folder info to be saved. The sender is not
// used, so this can be called with null to bring the box up to date after other changes.
void TZipAddFilesForm::RootDirChange(TObject*) {
  RelativeDir->setEnabled(!RootDir->Text().empty() && SaveDirInfoChk->Checked());
}

void TZipAddFilesForm::FormActivate(TObject*) { AddWildCardBtn->setEnabled(false); }

void TZipAddFilesForm::RemoveFocusedLine() {
  // The index is -1 when no line is focused, and then nothing is removed.
  const int at = SelectedFiles->ItemIndex();
  if (at >= 0) SelectedFiles->Items().Delete(at);
}

// Copies the lines out in list order, chosen files and wildcards mixed as they were added.
std::vector<std::string> TZipAddFilesForm::Files() const {
  std::vector<std::string> out;
  for (int i = 0; i < SelectedFiles->Items().Count(); ++i) out.push_back(SelectedFiles->Items()[i]);
  return out;
}

// An empty list gets a beep and a message and the dialog stays open; the modal result is set only
// once there is something to add.
void TZipAddFilesForm::OkClick() {
  if (SelectedFiles->Items().Count() == 0) {
    MessageBeep();
    ShowMessage("No files selected !");
    return;
  }
  SetModalResult(mrOk);
}

TZipExtractForm::TZipExtractForm(QWidget* owner) : TForm(owner) {
  SetName("ZipExtractForm");
  SetCaption("  Extract Files");
  SetBorderStyle(bsDialog);
  SetPosition(poOwnerFormCenter);
  // The three radio buttons share this parent, which is what makes Qt let just one of them be on.
  auto* group = new TGroupBox(this, "GroupBox1", "Files To Extract");
  group->setGeometry(8, 8, 200, 130);
  AllFilesRBtn = new QRadioButton("All Files", group);
  AllFilesRBtn->setObjectName("AllFilesRBtn");
  AllFilesRBtn->setGeometry(10, 22, 180, 22);
  SelectedFiles = new QRadioButton("Selected Files", group);
  SelectedFiles->setObjectName("SelectedFiles");
  SelectedFiles->setGeometry(10, 46, 180, 22);
  UseMask = new QRadioButton("Use Mask", group);
  UseMask->setObjectName("UseMask");
  UseMask->setGeometry(10, 70, 180, 22);
  ExtractMask = new TEdit(group, "ExtractMask");
  // Stays editable whichever button is on; the caller reads it when Use Mask is chosen.
  ExtractMask->SetText("*.*");
  ExtractMask->setGeometry(28, 96, 160, 24);
  AllFilesRBtn->setChecked(true);
  new TLabel(this, "Label1", "Extract To");
  FindChild<TLabel>("Label1")->setGeometry(220, 12, 120, 20);
  DestDir = new TEdit(this, "DestDir");
  DestDir->setGeometry(220, 34, 220, 24);
  DirBtn = new TButton(this, "DirBtn", "...");
  DirBtn->setGeometry(446, 33, 30, 26);
  new TLabel(this, "Label2", "Overwrite");
  FindChild<TLabel>("Label2")->setGeometry(220, 68, 80, 20);
  Overwrite = new TComboBox(this, "Overwrite", csDropDownList);
  // As with the add dialog's actions, the caller turns the index into an enum value, here
  // TUZOverwriteMode, so the order matters.
  for (const char* o : {"Prompt", "Always", "Never"}) Overwrite->Items().Add(o);
  Overwrite->SetItemIndex(0);
  Overwrite->setGeometry(300, 66, 120, 24);
  new TLabel(this, "Label3", "Password");
  FindChild<TLabel>("Label3")->setGeometry(220, 100, 80, 20);
  Password = new TEdit(this, "Password");
  Password->setEchoMode(QLineEdit::Password);
  Password->setGeometry(300, 98, 120, 24);
  RecreateDir = new TCheckBox(this, "RecreateDir", "Recreate Original Directories");
  RecreateDir->setGeometry(8, 148, 260, 22);
  RetainAttributesChk = new TCheckBox(this, "RetainAttributesChk", "Retain Original Attributes");
  RetainAttributesChk->SetChecked(true);
  RetainAttributesChk->setGeometry(8, 172, 260, 22);
  OKBtn = new TButton(this, "OKBtn", "OK");
  OKBtn->ModalResult = mrOk;
  OKBtn->setGeometry(300, 166, 84, 28);
  CancelBtn = new TButton(this, "CancelBtn", "Cancel");
  CancelBtn->ModalResult = mrCancel;
  CancelBtn->SetCancel(true);
  CancelBtn->setGeometry(392, 166, 84, 28);
  SetClientSize(484, 204);
  DirBtn->OnClick = [this](TObject*) {
    // Starts from the folder typed so far, and changes the field only when a folder was chosen.
    std::string folder = DestDir->FileNameText();
    if (SelectDirectory("Extract To", folder)) DestDir->SetText(folder);
  };
  Created();
}

// The four buttons differ only in their modal result: mrYes overwrites, mrNo skips this file,
// mrIgnore asks for another name and mrCancel gives up the whole extraction.
TZipOvrWriteForm::TZipOvrWriteForm(QWidget* owner) : TForm(owner) {
  SetName("ZipOvrWriteForm");
  SetCaption("  Qn Zip");
  SetBorderStyle(bsDialog);
  SetPosition(poOwnerFormCenter);
  LblOvrWriteMsg = new TLabel(this, "LblOvrWriteMsg");
  LblOvrWriteMsg->setGeometry(12, 10, 360, 80);
  LblOvrWriteMsg->setWordWrap(true);
  BtnYes = new TButton(this, "BtnYes", "&Yes");
  BtnYes->ModalResult = mrYes;
  BtnYes->setGeometry(12, 100, 84, 28);
  BtnSkip = new TButton(this, "BtnSkip", "&Skip");
  BtnSkip->ModalResult = mrNo;
  // Escape means Skip here, so a stray key press leaves the existing file alone and lets the other
  // files go on.
  BtnSkip->SetCancel(true);
  BtnSkip->setGeometry(104, 100, 84, 28);
  BtnRename = new TButton(this, "BtnRename", "&Rename");
  BtnRename->ModalResult = mrIgnore;
  BtnRename->setGeometry(196, 100, 84, 28);
  BtnCancel = new TButton(this, "BtnCancel", "&Cancel");
  BtnCancel->ModalResult = mrCancel;
  BtnCancel->setGeometry(288, 100, 84, 28);
  SetClientSize(384, 138);
  Created();
}

TZipCommentForm::TZipCommentForm(QWidget* owner) : TForm(owner) {
  SetName("ZipCommentForm");
  SetCaption("  Comments");
  SetPosition(poOwnerFormCenter);
  CommentMemo = new QPlainTextEdit(this);
  CommentMemo->setObjectName("CommentMemo");
  // Tab types a tab into the comment instead of moving to the next control.
  CommentMemo->setTabChangesFocus(false);
  CommentMemo->setGeometry(8, 8, 420, 200);
  OKBtn = new TButton(this, "OKBtn", "OK");
  OKBtn->ModalResult = mrOk;
  OKBtn->setGeometry(252, 216, 84, 28);
  CancelBtn = new TButton(this, "CancelBtn", "Cancel");
  CancelBtn->ModalResult = mrCancel;
  CancelBtn->SetCancel(true);
  CancelBtn->setGeometry(344, 216, 84, 28);
  SetClientSize(436, 252);
  Created();
}

// The editor hands its lines back with a bare LF, so "a\nb" leaves here as "a\r\nb". A comment
// that came in with CR LF therefore comes out equal, and callers can compare the two to see
// whether it was edited.
std::string TZipCommentForm::Text() const {
  std::string text = FromQString(CommentMemo->toPlainText());
  // The memo's lines end in CR LF, as comments always have.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Carriage returns are dropped and Text puts them back before each LF; a lone CR is lost.
void TZipCommentForm::SetText(const std::string& text) {
  std::string plain;
  for (char c : text)
    if (c != '\r') plain += c;
  CommentMemo->setPlainText(ToQString(plain));
}

void TZipCommentForm::showEvent(QShowEvent* event) {
  TForm::showEvent(event);
  // Focus goes to the text instead of a button, and an existing comment is shown from its end,
  // ready to be added to.
  CommentMemo->setFocus();
  if (!CommentMemo->toPlainText().isEmpty()) {
    CommentMemo->moveCursor(QTextCursor::End);
    CommentMemo->ensureCursorVisible();
  }
}
