#include "app/MailSendFrm.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <algorithm>
#include <utility>

#include "app/DataModu.h"
#include "app/MailStore.h"
#include "app/MainFrm.h"
#include "app/SetupFrm.h"
#include "app/SetupLines.h"
#include "app/WpDocuments.h"
#include "mail/codecs.h"
#include "mail/mail_utils.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/os/text_charsets.h"
#include "platform/os/mail_date.h"
#include "platform/os/replace_file.h"
#include "platform/os/zip_archive.h"
#include "platform/ui/application.h"
#include "platform/ui/prompts.h"

TMailSendForm* MailSendForm = nullptr;

namespace {

TColumn GridColumn(const char* field, const char* title) {
  TColumn c;
  c.FieldName = field;
  c.Title.Caption = title;
  return c;
}

void ReadOnlyRows(TDBGrid* grid) {
  grid->SetReadOnly(true);
  TDBGridOptions options = grid->Options();
  options.Exclude(dgEditing);
  options.Include(dgRowSelect);
  grid->SetOptions(options);
}

const char* const kSendAgainQuestion =
    "The server may have received this email already (it is kept in Sent).\r\nSend it again?";

const char* const kCloseQuestion =
    "Close without sending this email?\r\nThe address, subject, copies and attached files typed here will be lost.";

std::string Field(TDataSet* table, const char* name) { return table->FieldByName(name)->AsString(); }

// A private folder that goes with everything in it when the scope ends.
class TScratchFolder {
 public:
  TScratchFolder() : path_(CreatePrivateTempDirectory("qnzip")) {
    if (path_.empty()) throw EInOutError("Cannot create a temporary folder for the zip file", 5);
  }
  ~TScratchFolder() {
    std::vector<std::string> entries;
    ListDirectory(path_, &entries);
    for (const std::string& e : entries) DeleteFileAt(path_ + "/" + e);
    RemoveDirectoryAt(path_);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

TMailSendForm::TMailSendForm(QWidget* owner) : TGradientForm(owner) {
  SetName("MailSendForm");
  SetCaption("  Send Email");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 0);
  PnlFields = new QWidget(this);
  PnlFields->setObjectName("PnlFields");
  auto* grid = new QGridLayout(PnlFields);
  grid->setContentsMargins(0, 0, 0, 0);
  int row = 0;
  grid->addWidget(new TLabel(PnlFields, "LabelTo", "To:"), row, 0);
  MlSendEditTo = new TEdit(PnlFields, "MlSendEditTo");
  grid->addWidget(MlSendEditTo, row, 1, 1, 2);
  MlSendBtnSrchCb = new TSpeedButton(PnlFields, "MlSendBtnSrchCb", "Select an address from the Contact Book");
  grid->addWidget(MlSendBtnSrchCb, row++, 3);
  grid->addWidget(new TLabel(PnlFields, "LabelSubject", "Subject:"), row, 0);
  MlSendEditSubject = new TEdit(PnlFields, "MlSendEditSubject");
  MlSendEditSubject->SetMaxLength(255);
  grid->addWidget(MlSendEditSubject, row++, 1, 1, 3);

  grid->addWidget(new TLabel(PnlFields, "LabelCc", "Copies:"), row, 0);
  MlSendListBoxCc = new TListBox(PnlFields, "MlSendListBoxCc");
  MlSendListBoxCc->setMaximumHeight(70);
  grid->addWidget(MlSendListBoxCc, row, 1, 2, 1);
  auto* ccBox = new QVBoxLayout;
  MlSendRdBtnCc = new QRadioButton("CC", PnlFields);
  MlSendRdBtnCc->setObjectName("MlSendRdBtnCc");
  MlSendRdBtnCc->setChecked(true);
  MlSendRdBtnBcc = new QRadioButton("BCC", PnlFields);
  MlSendRdBtnBcc->setObjectName("MlSendRdBtnBcc");
  LabelCcCount = new TLabel(PnlFields, "LabelCcCount", "0");
  ccBox->addWidget(MlSendRdBtnCc);
  ccBox->addWidget(MlSendRdBtnBcc);
  ccBox->addWidget(LabelCcCount);
  grid->addLayout(ccBox, row, 2, 2, 1);
  MlSendBtnSrchCb2 = new TSpeedButton(PnlFields, "MlSendBtnSrchCb2", "Select copy addresses from the Contact Book");
  grid->addWidget(MlSendBtnSrchCb2, row, 3);
  row += 2;

  grid->addWidget(new TLabel(PnlFields, "LabelAttach", "Attach:"), row, 0);
  MlSendListBoxAttachedFiles = new TListBox(PnlFields, "MlSendListBoxAttachedFiles");
  MlSendListBoxAttachedFiles->setMaximumHeight(70);
  grid->addWidget(MlSendListBoxAttachedFiles, row, 1, 2, 1);
  auto* zipBox = new QVBoxLayout;
  LabelAtchFileCount = new TLabel(PnlFields, "LabelAtchFileCount", "0");
  CkBxZipAtchs = new TCheckBox(PnlFields, "CkBxZipAtchs", "Make Zip File");
  LblZipPassword = new TLabel(PnlFields, "LblZipPassword", "Zip Password");
  EditZipPassword = new TEdit(PnlFields, "EditZipPassword");
  EditZipPassword->setEchoMode(QLineEdit::Password);
  for (QWidget* w : std::initializer_list<QWidget*>{CkBxZipAtchs, LblZipPassword, EditZipPassword})
    w->setEnabled(false);
  zipBox->addWidget(LabelAtchFileCount);
  zipBox->addWidget(CkBxZipAtchs);
  zipBox->addWidget(LblZipPassword);
  zipBox->addWidget(EditZipPassword);
  grid->addLayout(zipBox, row, 2, 2, 1);
  MlSendBtnAttachFiles = new TSpeedButton(PnlFields, "MlSendBtnAttachFiles", "Attach files");
  grid->addWidget(MlSendBtnAttachFiles, row, 3);
  row += 2;

  grid->addWidget(new TLabel(PnlFields, "LabelSig", "Signature:"), row, 0);
  CmBxSigfile = new TComboBox(PnlFields, "CmBxSigfile", csDropDownList);
  grid->addWidget(CmBxSigfile, row++, 1, 1, 3);
  grid->addWidget(new TLabel(PnlFields, "LabelFrom", "From:"), row, 0);
  CmBxFrom = new TComboBox(PnlFields, "CmBxFrom", csDropDown);
  grid->addWidget(CmBxFrom, row, 1, 1, 2);
  BtnDelFrom = new TButton(PnlFields, "BtnDelFrom", "X");
  grid->addWidget(BtnDelFrom, row++, 3);
  GridMlAcct = new TDBGrid(PnlFields, "GridMlAcct");
  GridMlAcct->SetColumns({GridColumn("SmtpUserName", "SMTP User Name"), GridColumn("SmtpServer", "SMTP Server")});
  ReadOnlyRows(GridMlAcct);
  GridMlAcct->setMinimumHeight(80);
  grid->addWidget(GridMlAcct, row++, 0, 1, 4);
  outer->addWidget(PnlFields, 1);

  auto* buttons = new QHBoxLayout;
  MlSendBtnOk = new TButton(this, "MlSendBtnOk", "Send");
  BtnOutBox = new TButton(this, "BtnOutBox", "OutBox");
  MlSendBtnCancel = new TButton(this, "MlSendBtnCancel", "Cancel");
  MlSendBtnCancel->SetCancel(true);
  MlSendBtnExit = new TButton(this, "MlSendBtnExit", "Exit");
  MlSendBtnOk->setEnabled(false);
  BtnOutBox->setEnabled(false);
  MlSendBtnCancel->setEnabled(false);
  for (TButton* b : {MlSendBtnOk, BtnOutBox, MlSendBtnCancel, MlSendBtnExit}) buttons->addWidget(b);
  outer->addLayout(buttons);
  MlSendStatusBar = new TqnStatusBar(this, "MlSendStatusBar");
  MlSendStatusBar->AddPanel("", 300);
  MlSendStatusBar->AddPanel("", 126);
  MlSendStatusBar->setMinimumHeight(22);
  MlSendProgressBar = new TProgressBar(nullptr, "MlSendProgressBar");
  MlSendProgressBar->SetMin(0);
  MlSendProgressBar->SetMax(100);
  MlSendStatusBar->InsertControl(MlSendProgressBar, TRect{302, 2, 302 + 122, 20});
  outer->addWidget(MlSendStatusBar);

  qmSMTP1 = new TqmSMTP(this);
  qmSMTP1->SetName("qmSMTP1");
  qmSMTP1->SetDefaultPort(25);
  qmSMTP1->MailMessage = DataMod->MlqmMsg;
  qmSMTP1->OnOpen = [this](TObject* s) { qmSMTP1Open(s); };
  qmSMTP1->OnPrepare = [this](TObject* s) { qmSMTP1Prepare(s); };
  qmSMTP1->OnSending = [this](TObject* s) { qmSMTP1Sending(s); };
  qmSMTP1->OnProgress = [this](TObject* s, int p, int t) { qmSMTP1Progress(s, p, t); };
  qmSMTP1->OnMailSent = [this](TObject* s) { qmSMTP1MailSent(s); };
  qmSMTP1->OnClosing = [this](TObject* s) { qmSMTP1Closing(s); };
  qmSMTP1->OnClosed = [this](TObject* s) { qmSMTP1Closed(s); };
  qmSMTP1->OnError = [this](TObject* s, std::string& m) { qmSMTP1Error(s, m); };

  MlSendEditTo->OnChange = [this](TObject* s) { MlSendEditToChange(s); };
  MlSendBtnSrchCb->OnClick = [this](TObject* s) { MlSendBtnSrchCbClick(s); };
  MlSendBtnSrchCb2->OnClick = [this](TObject* s) { MlSendBtnSrchCb2Click(s); };
  MlSendListBoxCc->OnDblClick = [this](TObject* s) { MlSendListBoxCcDblClick(s); };
  MlSendListBoxCc->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { MlSendListBoxCcKeyDown(s, k, sh); };
  MlSendBtnAttachFiles->OnClick = [this](TObject* s) { MlSendBtnAttachFilesClick(s); };
  MlSendListBoxAttachedFiles->OnDblClick = [this](TObject* s) { MlSendListBoxAttachedFilesDblClick(s); };
  MlSendListBoxAttachedFiles->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) {
    MlSendListBoxAttachedFilesKeyDown(s, k, sh);
  };
  CkBxZipAtchs->OnClick = [this](TObject* s) { CkBxZipAtchsClick(s); };
  GridMlAcct->OnCellClick = [this](TColumn& c) { GridMlAcctCellClick(c); };
  if (QLineEdit* edit = CmBxFrom->lineEdit())
    QObject::connect(edit, &QLineEdit::editingFinished, this, [this] { GuardedCall([this] { CmBxFromExit(this); }); });
  BtnDelFrom->OnClick = [this](TObject* s) { BtnDelFromClick(s); };
  MlSendBtnOk->OnClick = [this](TObject* s) { MlSendBtnOkClick(s); };
  BtnOutBox->OnClick = [this](TObject* s) { BtnOutBoxClick(s); };
  MlSendBtnCancel->OnClick = [this](TObject* s) { MlSendBtnCancelClick(s); };
  MlSendBtnExit->OnClick = [this](TObject* s) { MlSendBtnExitClick(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  OnCloseQuery = [this](TObject* s, bool& canClose) { FormCloseQuery(s, canClose); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
  resize(560, 520);
  Created();
}

TMailSendForm::~TMailSendForm() {
  if (MailSendForm == this) MailSendForm = nullptr;
}

bool TMailSendForm::MailPageBusy() const { return DataMod->MlqmMsg->Tag() == 1; }

void TMailSendForm::FormCreate(TObject*) {
  if (MnForm) {
    MlSendBtnExit->setIcon(MnForm->MnBtnExit->Glyph());
    MlSendBtnSrchCb->SetGlyph(MnForm->ClBtnSearch->Glyph());
    MlSendBtnSrchCb2->SetGlyph(MnForm->ClBtnSearch->Glyph());
    MlSendBtnAttachFiles->SetGlyph(MnForm->WpBtnFileOpen->Glyph());
  }
  CmBxSigfile->Items().Add("");
  std::vector<std::string> names;
  ListDirectory(AppDir + "SigFiles", &names);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = AppDir + "SigFiles/" + name;
    if (FileExists(path)) CmBxSigfile->Items().Add(path);
  }
  CmBxSigfile->SetItemIndex(CmBxSigfile->Items().IndexOf(SignatureSetting(SetupForm->Line(setup_line::SigFile), AppDir + "SigFiles/")));
  const std::string fromFile = AppDir + "from.txt";
  if (FileExists(fromFile)) CmBxFrom->Items().LoadFromFile(fromFile);
  TColumn none;
  GridMlAcctCellClick(none);
}

void TMailSendForm::FormShow(TObject*) {
  TQdbTable* accounts = DataMod->MlAcctTbl;
  accounts->SetFilter("SmtpServer <> '' and SmtpUserName <> ''");
  accounts->SetFiltered(true);
  GridMlAcct->SetDataSource(DataMod->MlAcctSrc);
  if (ReplyAddress.empty())
    MlSendEditTo->setFocus();
  else if (!ReplySubject.empty())
    MlSendListBoxCc->setFocus();
  else
    MlSendEditSubject->setFocus();
  if (Forward) {
    // The subject of the mail in sight, whole and with every character it
    // had; the table's column may hold less.
    TqmMessage* shown = DataMod->MlqmMsg;
    shownSubject_ = shown->Subject.empty() ? Field(DataMod->EmailTbl, "Subject") : shown->Subject;
    shownSubjectSource_ = shown->HasSubjectSource() ? shown->SubjectSource() : std::string();
    forwardText_.Clear();
    TMnForm::MailViewLines(*shown, forwardText_);
    forwardBodyLines_ = shown->Body.Count();
    forwardCharSet_ = shown->HasBodySource() ? shown->BodyCharSet() : std::string();
    forwardBytes_ = shown->HasBodySource() ? shown->BodySource() : std::string();
    MlSendEditSubject->SetTextUtf8("FWD:  " +
                                   (shownSubjectSource_.empty() ? AnsiToUtf8(shownSubject_) : shownSubjectSource_));
    MlSendEditSubject->setEnabled(false);
    TqmAttList& attachments = DataMod->MlqmMsg->Attachments;
    for (int i = 0; i < attachments.Count(); ++i)
      MlSendListBoxAttachedFiles->Items().Add(attachments.Items(i)->FileName());
    MlSendListBoxAttachedFiles->setEnabled(false);
    MlSendBtnAttachFiles->setEnabled(false);
    ShowCounts();
  } else {
    MlSendEditTo->SetText(ReplyAddress);
    MlSendEditSubject->SetTextUtf8(ReplySubjectSource.empty() ? AnsiToUtf8(ReplySubject) : ReplySubjectSource);
  }
  MlSendStatusBar->SetPanelText(0, "");
  opened_ = Fields();
  // Where the window stands now was reckoned without the window manager's
  // decorations, which on a small screen (800x600) put the title bar above
  // it: the frame goes there, moved onto the work area once it is known.
  const QRect frame = frameGeometry();
  PlaceFrame(frame.left(), frame.top());
}

TMailSendForm::TFields TMailSendForm::Fields() const {
  return {MlSendEditTo->Text(), MlSendEditSubject->Text(), MlSendListBoxCc->Items().ToVector(),
          MlSendListBoxAttachedFiles->Items().ToVector()};
}

bool TMailSendForm::DiscardTyped() {
  if (Fields() == opened_) return true;
  return MessageDlg(kCloseQuestion, mtConfirmation, mbYesNo) == mrYes;
}

void TMailSendForm::FormCloseQuery(TObject*, bool& CanClose) {
  if (sending_) {
    CanClose = false;
    // The mail's end has been let go: the server may have the whole mail
    // (the send goes on to its answer and keeps the mail in Sent).
    if (qmSMTP1->EndReleased()) {
      MlSendStatusBar->SetPanelText(0, "The mail has gone to the server; waiting for its answer");
      return;
    }
    // The question holds the send where it stands: the send's waits run on
    // this loop, beneath the question's own, and the time the user reads
    // it is no silence of the server's. The mail's end stays in the
    // program until the answer, so Yes takes the whole mail back even when
    // the system has meanwhile given the server all the rest.
    qmSMTP1->HoldTimeOut();
    int answer = mrNo;
    try {
      answer = MessageDlg(kCloseQuestion, mtConfirmation, mbYesNo);
    } catch (...) {
      qmSMTP1->ReleaseTimeOut();
      throw;
    }
    qmSMTP1->ReleaseTimeOut();
    if (answer != mrYes) return;
    abandoned_ = true;
    qmSMTP1->Cancel();
    CanClose = true;
    return;
  }
  // A window that sent or stored its mail (OK) has nothing left to lose;
  // Exit has asked already.
  if (ModalResult() == mrOk || discarding_) return;
  CanClose = DiscardTyped();
}

void TMailSendForm::reject() {
  // Escape cancels a send under way, and otherwise closes the window as
  // its close box does.
  if (MlSendBtnCancel->isEnabled()) {
    MlSendBtnCancel->click();
    return;
  }
  Close();
}

void TMailSendForm::FormClose(TObject*, TCloseAction&) {
  // from.txt keeps the From addresses between sessions; with none there is
  // nothing to keep, and no empty file is left in the program folder.
  const std::string name = AppDir + "from.txt";
  if (CmBxFrom->Items().Count() == 0) {
    DeleteFileAt(name);
    return;
  }
  // Replaced whole or not at all: a kill or a full disk leaves the old list.
  if (const uint32_t failure = WriteFileReplacing(name, CmBxFrom->Items().Text()); failure != 0)
    ErrorBox("Cannot save the list of From addresses to " + name + ": " + FileFailureText(failure));
}

void TMailSendForm::MlSendEditToChange(TObject*) {
  const bool any = !MlSendEditTo->Text().empty();
  MlSendBtnOk->setEnabled(any);
  BtnOutBox->setEnabled(any);
}

void TMailSendForm::MlSendBtnSrchCbClick(TObject*) {
  selecting_ = true;
  TMlSendSelectForm* picker = nullptr;
  try {
    DataMod->CbContTbl->SetFilter("EMailAddress > 0");
    picker = new TMlSendSelectForm(this);
    if (picker->ShowModal() == mrOk) MlSendEditTo->SetText(Field(DataMod->CbContTbl, "EMailAddress"));
  } catch (...) {
    delete picker;
    selecting_ = false;
    throw;
  }
  delete picker;
  if (!MlSendEditTo->Text().empty()) {
    MlSendBtnOk->setEnabled(true);
    BtnOutBox->setEnabled(true);
    if (MlSendEditSubject->Text().empty()) MlSendEditSubject->setFocus();
  }
  selecting_ = false;
}

void TMailSendForm::MlSendBtnSrchCb2Click(TObject*) {
  TMlSendSelectForm* picker = nullptr;
  try {
    DataMod->CbContTbl->SetFilter("EMailAddress > 0");
    picker = new TMlSendSelectForm(this);
    picker->MultiSelect = true;
    if (picker->ShowModal() == mrOk) {
      for (const std::string& address : picker->SelectedAddresses()) {
        if (MlSendListBoxCc->Items().IndexOf(address) >= 0)
          ShowMessage("The email address " + address + "\r\nis already in the CC list");
        else
          MlSendListBoxCc->Items().Add(address);
      }
    }
  } catch (...) {
    delete picker;
    ShowCounts();
    throw;
  }
  delete picker;
  ShowCounts();
}

void TMailSendForm::MlSendListBoxCcDblClick(TObject*) {
  const int i = MlSendListBoxCc->ItemIndex();
  if (i < 0) return;
  MlSendListBoxCc->Items().Delete(i);
  ShowCounts();
}

void TMailSendForm::MlSendListBoxCcKeyDown(TObject* s, TKey& Key, TShiftState) {
  if (Key == VK_DELETE) MlSendListBoxCcDblClick(s);
}

void TMailSendForm::ShowCounts() {
  LabelCcCount->SetCaption(std::to_string(MlSendListBoxCc->Items().Count()));
  LabelAtchFileCount->SetCaption(std::to_string(MlSendListBoxAttachedFiles->Items().Count()));
}

void TMailSendForm::MlSendBtnAttachFilesClick(TObject*) {
  TOpenDialog dialog;
  dialog.Filter = "All Files (*.*)|*.*";
  dialog.Options = (1u << ofAllowMultiSelect) | (1u << ofHideReadOnly);
  if (dialog.Execute()) {
    std::vector<std::string> files = dialog.Files;
    if (files.empty() && !dialog.FileName.empty()) files.push_back(dialog.FileName);
    AttachFiles(files);
  }
  ShowCounts();
}

void TMailSendForm::AttachFiles(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    if (MlSendListBoxAttachedFiles->Items().IndexOf(file) >= 0) {
      MessageDlg(file + "\r\nis already in the attached file list!", mtInformation, mbOK);
      continue;
    }
    MlSendListBoxAttachedFiles->Items().Add(file);
  }
  CkBxZipAtchs->setEnabled(true);
  CkBxZipAtchsClick(this);
  ShowCounts();
}

void TMailSendForm::RemoveAttachment() {
  const int i = MlSendListBoxAttachedFiles->ItemIndex();
  if (i < 0) return;
  MlSendListBoxAttachedFiles->Items().Delete(i);
  ShowCounts();
  MlSendListBoxAttachedFiles->scrollToTop();
  if (MlSendListBoxAttachedFiles->Items().Count() == 0) {
    CkBxZipAtchs->SetChecked(false);
    CkBxZipAtchs->setEnabled(false);
    LblZipPassword->setEnabled(false);
    EditZipPassword->SetText("");
    EditZipPassword->setEnabled(false);
  }
}

void TMailSendForm::MlSendListBoxAttachedFilesDblClick(TObject*) { RemoveAttachment(); }

void TMailSendForm::MlSendListBoxAttachedFilesKeyDown(TObject*, TKey& Key, TShiftState) {
  if (Key == VK_DELETE) RemoveAttachment();
}

void TMailSendForm::CkBxZipAtchsClick(TObject*) {
  const bool on = CkBxZipAtchs->Checked();
  LblZipPassword->setEnabled(CkBxZipAtchs->isEnabled());
  EditZipPassword->setEnabled(on);
  if (!on) EditZipPassword->SetText("");
}

void TMailSendForm::GridMlAcctCellClick(TColumn&) {
  TQdbTable* accounts = DataMod->MlAcctTbl;
  if (!accounts->IsEmpty() && accounts->FieldByName("ReturnAddress")->AsBoolean())
    CmBxFrom->SetText(Field(accounts, "SmtpUserName") + "@" + Field(accounts, "SmtpServer"));
  else
    CmBxFrom->SetText(SetupForm->Line(setup_line::EmailAddress));
}

void TMailSendForm::CmBxFromExit(TObject*) {
  const std::string text = CmBxFrom->Text();
  if (!text.empty() && CmBxFrom->Items().IndexOf(text) < 0) {
    CmBxFrom->Items().Add(text);
    CmBxFrom->SetText(text);
  }
}

void TMailSendForm::BtnDelFromClick(TObject*) {
  const int i = CmBxFrom->Items().IndexOf(CmBxFrom->Text());
  if (i >= 0) CmBxFrom->Items().Delete(i);
  CmBxFrom->SetText("");
}

void TMailSendForm::SetBusy(bool busy) {
  static THourglass* hourglass = nullptr;
  PnlFields->setEnabled(!busy);
  MlSendBtnOk->setEnabled(!busy && !MlSendEditTo->Text().empty());
  BtnOutBox->setEnabled(!busy && !MlSendEditTo->Text().empty());
  MlSendBtnExit->setEnabled(!busy);
  MlSendBtnCancel->setEnabled(busy);
  if (busy && !hourglass) hourglass = new THourglass;
  if (!busy) {
    delete hourglass;
    hourglass = nullptr;
  }
}

bool TMailSendForm::ReturnAddressMissing() {
  TQdbTable* accounts = DataMod->MlAcctTbl;
  const bool own = !accounts->IsEmpty() && accounts->FieldByName("ReturnAddress")->AsBoolean();
  if (own || !SetupForm->Line(setup_line::EmailAddress).empty()) return false;
  ShowMessage(
      "Must enter your return email address in Setup\r\nor define this email account to use loginname + "
      "servername as your return address");
  return true;
}

namespace {

// The mailboxes typed into an address field, as mail programs read it:
// "ann@x.test, Bob <bob@y.test>, \"Smith, Jo\" <jo@z.test>" is three, a
// comma inside quotes or angle brackets no separator. Anything that is no
// address is refused by name before a connection is made, so that no
// server is asked to deliver to "a@x.test, b@y.test" as one address.
void AddAddresses(TqmAddressList& list, const std::string& typed) {
  // The pieces between commas outside quotes and angle brackets.
  std::vector<std::string> pieces(1);
  bool quoted = false;
  int angle = 0;
  for (size_t i = 0; i < typed.size(); ++i) {
    const char c = typed[i];
    if (c == ',' && !quoted && angle == 0) {
      pieces.emplace_back();
      continue;
    }
    pieces.back() += c;
    if (quoted && c == '\\' && i + 1 < typed.size()) {
      pieces.back() += typed[++i];
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '<') {
      ++angle;
    } else if (!quoted && c == '>' && angle > 0) {
      --angle;
    }
  }
  for (const std::string& piece : pieces) {
    if (Trim(piece).empty()) continue;
    std::vector<std::pair<std::string, std::string>> found;
    ParseMailAddressList(piece, found);
    const std::string address = found.size() == 1 ? found[0].second : std::string();
    const size_t at = address.find('@');
    const bool plain = at != std::string::npos && at > 0 && at + 1 < address.size() && address.rfind('@') == at &&
                       address.find_first_of(" \t\r\n,;:<>()[]\"\\") == std::string::npos;
    // "a@x.test b@y.test" would read as one address run together.
    const bool oneWord = piece.find('<') != std::string::npos || Trim(piece.substr(0, piece.find('('))) == address;
    if (!plain || !oneWord) throw EMessageError("\"" + Trim(piece) + "\" is not an email address");
    // Nothing 8-bit goes into a mail's envelope or headers: such an address
    // is refused before the mail is sent or stored.
    if (HasHighBytes(address))
      throw EMessageError("\"" + address + "\" cannot be sent to: an email address may hold only ASCII characters");
    list.AddAddress(address, found[0].first);
  }
}

}  // namespace

void TMailSendForm::StartMail() {
  TqmMessage* msg = DataMod->MlqmMsg;
  // The shared message holds the mail the page showed last (or the one
  // sent last): its content type, charset, encoding, priority, receipt
  // request, body and attachments. A new mail starts empty, so nothing of
  // that one reaches it. A forward is built from the shown mail itself:
  // it keeps that mail's body and attachments and gets headers of its own.
  if (Forward) {
    msg->Headers.Clear();
    msg->Sender.Clear();
    msg->CC.Clear();
    msg->BCC.Clear();
  } else {
    msg->Clear();
  }
  // The sender goes into the envelope and the From header as it stands:
  // checked here as the recipients are, so that a mail the OutBox keeps
  // is one that can be sent.
  const std::string from = CmBxFrom->Text().substr(0, 255);
  if (from.find_first_of(std::string("\r\n<>\0", 5)) != std::string::npos)
    throw EMessageError("\"" + from + "\" is not an email address");
  if (HasHighBytes(from))
    throw EMessageError("\"" + from + "\" cannot send: an email address may hold only ASCII characters");
  msg->Sender.SetAddress(from);
  msg->Recipients.Clear();
  AddAddresses(msg->Recipients, MlSendEditTo->Text());
  TqmAddressList& copies = MlSendRdBtnCc->isChecked() ? msg->CC : msg->BCC;
  for (int i = 0; i < MlSendListBoxCc->Items().Count(); ++i) AddAddresses(copies, MlSendListBoxCc->Items()[i]);
  msg->Subject = MlSendEditSubject->Text().substr(0, 255);
  // A subject the window proposed (forward, reply) that the user left as
  // it was goes out whole (the field shows at most 255 characters) and
  // with the characters the suite's text lacks.
  const std::string proposed = Forward ? "FWD:  " + shownSubject_ : ReplySubject;
  const std::string source = !Forward                     ? ReplySubjectSource
                             : shownSubjectSource_.empty() ? std::string()
                                                           : "FWD:  " + shownSubjectSource_;
  if ((!Forward || !shownSubject_.empty()) && !proposed.empty() && proposed.rfind(msg->Subject, 0) == 0 &&
      msg->Subject.size() == std::min<size_t>(proposed.size(), 255)) {
    msg->Subject = proposed;
    if (!source.empty()) msg->SetSubjectSource(source);
  } else if (const std::string typed = MlSendEditSubject->TextUtf8(); typed != AnsiToUtf8(msg->Subject)) {
    // A subject typed with characters the suite's text lacks goes out
    // with every one of them (encoded words in UTF-8).
    msg->SetSubjectSource(typed);
  }
  // A mail without a Date header breaks RFC 5322; many servers and
  // readers refuse or misfile it.
  msg->Headers.Add("Date: " + OsMailDateNow());
}

std::string TMailSendForm::SignatureText() {
  const std::string sig = CmBxSigfile->FileNameText();
  if (sig.empty() || !FileExists(sig)) return "";
  LoadDocumentFile(*MnForm->RichEditLoad, sig);
  // A plain text file declares no charset: written in UTF-8 (as editors
  // on this system write), it is read as UTF-8, so that each accented
  // letter stays one letter; other bytes are the suite's text as they stand.
  const std::string bytes = ReadDocumentFile(sig);
  if (bytes.rfind("{\\rtf", 0) != 0 && UndeclaredTextIsUtf8(bytes)) {
    const std::string text = CharsetToAnsi("utf-8", bytes);
    MnForm->RichEditLoad->SetText(text);
    // Characters the suite's text lacks become "?": the user hears of it
    // once, when this window first puts the signature in.
    if (AnsiToUtf8(text) != bytes && warnedSignature_ != sig) {
      warnedSignature_ = sig;
      MessageDlg("The signature " + ExtractFileName(sig) +
                     " holds characters an email's text cannot carry; each of them goes out as \"?\"",
                 mtWarning, mbOK);
    }
  }
  return MnForm->RichEditLoad->Text();
}

namespace {

std::string WithoutTrailingBreaks(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
  return text.substr(0, end);
}

}  // namespace

std::string TMailSendForm::SignatureTail(const std::string& text, const std::string& signature) {
  // A text that ends with the signature already has it: a document signed
  // by an earlier mail is not signed again.
  const std::string sig = WithoutTrailingBreaks(signature);
  if (sig.empty()) return "";
  const std::string body = WithoutTrailingBreaks(text);
  if (body.size() >= sig.size() && body.compare(body.size() - sig.size(), sig.size(), sig) == 0) return "";
  // One empty line between the text and the signature.
  const bool broken = text.size() >= 1 && text.back() == '\n';
  return (text.empty() ? "" : broken ? "\r\n" : "\r\n\r\n") + signature;
}

void TMailSendForm::SignDocument() {
  if (signatureTail_.empty()) return;
  TqnRichEdit* doc = MnForm->RichEdit;
  doc->SetSelStart(doc->GetTextLen());
  doc->SetSelText(signatureTail_);
  signatureTail_.clear();
}

void TMailSendForm::AppendSignature() {
  const std::string tail = SignatureTail(MnForm->RichEdit->Text(), SignatureText());
  if (tail.empty()) return;
  TqnRichEdit* doc = MnForm->RichEdit;
  doc->SetSelStart(doc->GetTextLen());
  doc->SetSelText(tail);
}

void TMailSendForm::ForwardBody(TqmMessage& msg) {
  // The body is the view's header lines and the mail's body lines. When the
  // body came in a charset of its own, it goes on in that charset with its
  // own bytes, after the header lines in the same charset (or everything in
  // UTF-8 when those lines hold a character the charset lacks, or when the
  // quoted subject holds one the suite's text lacks).
  const bool source = !forwardCharSet_.empty();
  const int head = std::max(0, forwardText_.Count() - forwardBodyLines_);
  const std::string quoted = "Subject:\t\t" + shownSubject_;
  int subjectLine = -1;
  for (int i = 0; !shownSubjectSource_.empty() && subjectLine < 0 && i < head; ++i)
    if (forwardText_.Get(i) == quoted) subjectLine = i;
  msg.Body.Assign(&forwardText_);
  if (subjectLine >= 0) {
    std::string utf8;
    const int ansiLines = source ? head : forwardText_.Count();
    for (int i = 0; i < ansiLines; ++i)
      utf8 += (i == subjectLine ? "Subject:\t\t" + shownSubjectSource_ : AnsiToUtf8(forwardText_.Get(i))) + "\r\n";
    if (source) utf8 += CharsetToUtf8(forwardCharSet_, forwardBytes_);
    msg.SetBodySource("utf-8", utf8);
    return;
  }
  if (!source) return;
  std::string headText;
  for (int i = 0; i < head; ++i) headText += forwardText_.Get(i) + "\r\n";
  bool whole = false;
  std::string headBytes = AnsiToCharset(forwardCharSet_, headText, &whole);
  if (whole)
    msg.SetBodySource(forwardCharSet_, headBytes + forwardBytes_);
  else
    msg.SetBodySource("utf-8", AnsiToUtf8(headText) + CharsetToUtf8(forwardCharSet_, forwardBytes_));
}

bool TMailSendForm::BuildMail() {
  signatureTail_.clear();
  TqmMessage* msg = DataMod->MlqmMsg;
  StartMail();
  if (Forward) {
    ForwardBody(*msg);
    return true;
  }
  // The signature goes into the mail each time it is built, and into the
  // document only once the mail has gone out or waits in the OutBox: a send
  // that fails leaves the document as the user left it, so a send tried
  // again, in this window or a later one, signs it once.
  const std::string text = MnForm->RichEdit->Text();
  signatureTail_ = SignatureTail(text, SignatureText());
  // The document's paragraphs, not its lines as the editor wraps them: a
  // long paragraph goes out whole (the encoder breaks it softly).
  msg->Body.SetText(text + signatureTail_);
  // A document with characters the suite's text lacks (Greek, Cyrillic,
  // Japanese) goes out in UTF-8 with every one of them, so that the server
  // receives what the user typed; other text goes out as before.
  if (const std::string utf8 = MnForm->RichEdit->TextUtf8(); utf8 != AnsiToUtf8(text))
    msg->SetBodySource("utf-8", utf8 + AnsiToUtf8(signatureTail_));
  return AddAttachments();
}

bool TMailSendForm::AddAttachments() {
  TqmMessage* msg = DataMod->MlqmMsg;
  msg->Attachments.Clear();
  TStringList& files = MlSendListBoxAttachedFiles->Items();
  if (files.Count() == 0) return true;
  if (!CkBxZipAtchs->Checked()) {
    for (int i = 0; i < files.Count(); ++i) msg->Attachments.AddFile(files[i]);
    return true;
  }
  std::string name;
  if (!InputQuery("Zip attachments into 1 file", "Enter name for the Zip file", name, false)) return false;
  // The typed text only names the attachment: the archive is made in a
  // folder of its own, so no file of the user's is ever replaced or removed.
  name = ExtractFileName(name);
  if (name.empty()) return false;
  if (UpperCase(ExtractFileExt(name)) != ".ZIP") name = ChangeFileExt(name, ".zip");
  TScratchFolder folder;
  const std::string archive = folder.Path() + "/" + name;
  ZipFilesInto(archive, files.ToVector(), EditZipPassword->Text());
  msg->Attachments.AddFile(archive);
  return true;
}

void TMailSendForm::StoreAs(const std::string& category, const std::string& mark, const std::string* text) {
  TqmMessage* msg = DataMod->MlqmMsg;
  TStoredMail row;
  row.Category = category;
  row.SenderName = mark;
  row.SenderAddress = msg->Recipients.Items(0)->Address();
  row.Date = ::Date();
  row.Time = ::Time();
  row.Subject = msg->Subject;
  row.SubjectUtf8 = msg->HasSubjectSource() ? msg->SubjectSource() : AnsiToUtf8(msg->Subject);
  if (text)
    StoreMailText(*text, row);
  else
    StoreMail(*msg, row);
}

void TMailSendForm::KeepSent(const std::string& mark) {
  SignDocument();
  const std::string sent = qmSMTP1->SentText();
  StoreAs("Sent", mark, &sent);
}

void TMailSendForm::KeepAfterFailure() {
  SetBusy(false);
  try {
    throw;
  } catch (const std::exception& e) {
    MlSendStatusBar->SetPanelText(0, e.what());
  } catch (...) {
    MlSendStatusBar->SetPanelText(0, "");
  }
}

void TMailSendForm::MlSendBtnOkClick(TObject*) {
  if (MailPageBusy()) {
    ShowMessage("Quillion is Getting New Mail\r\nor sending email from your OutBox");
    SetModalResult(mrOk);
    return;
  }
  TQdbTable* accounts = DataMod->MlAcctTbl;
  if (!accounts->IsEmpty() && accounts->FieldByName("DialUp")->AsBoolean() &&
      DataMod->MlqsRas1->GetConnections().Count() == 0) {
    ShowMessage("No dial up connection to Internet is active");
    return;
  }
  if (!qmSMTP1->WinsockAvailable()) {
    ShowMessage("Can not find system file winsock.dll\r\nor wsock32.dll on this computer");
    return;
  }
  qmSMTP1->SetWinsockLoaded(true);
  if (ReturnAddressMissing()) return;
  qmSMTP1->SetServer(Field(accounts, "SmtpServer"));
  if (unconfirmed_ && MessageDlg(kSendAgainQuestion, mtConfirmation, mbYesNo) != mrYes) return;
  SetBusy(true);
  built_ = false;
  abandoned_ = false;
  keptSent_ = false;
  keepFailure_ = nullptr;
  try {
    if (!BuildMail()) {
      SetBusy(false);
      SetModalResult(mrOk);
      return;
    }
    built_ = true;
    sending_ = true;
    qmSMTP1->Send();
    sending_ = false;
  } catch (...) {
    sending_ = false;
    // The server took the mail and its copy is in Sent: the window closes
    // on whatever failed after, so that the mail is not sent twice.
    if (keptSent_) {
      SetBusy(false);
      SetModalResult(mrOk);
      throw;
    }
    // The window was closed with the user's leave during the send, which
    // that cancelled: nothing went out, and nobody is left to be told.
    if (abandoned_) {
      SetBusy(false);
      return;
    }
    // The mail left this machine and the server's answer never came: it
    // may have been delivered. It is kept in Sent, marked as unconfirmed,
    // and this window asks before it sends it again.
    if (qmSMTP1->Unconfirmed()) {
      unconfirmed_ = true;
      try {
        KeepSent(kUnconfirmedMark);
      } catch (...) {
        KeepAfterFailure();
        throw;
      }
    }
    // Refused, unreachable, cancelled: nothing went out, and nothing typed
    // is lost; the user may send again, store in the OutBox or leave.
    KeepAfterFailure();
    throw;
  }
  // The mail is sent and its copy was kept at the server's answer: whatever
  // keeping the copy did, the window closes, so that the same mail is not
  // sent twice; the document holds what was sent.
  SetBusy(false);
  SetModalResult(mrOk);
  if (keepFailure_) std::rethrow_exception(std::exchange(keepFailure_, nullptr));
}

void TMailSendForm::BtnOutBoxClick(TObject*) {
  if (ReturnAddressMissing()) return;
  if (unconfirmed_ && MessageDlg(kSendAgainQuestion, mtConfirmation, mbYesNo) != mrYes) return;
  SetBusy(true);
  try {
    if (BuildMail()) {
      StoreAs("OutBox");
      SignDocument();
      SetBusy(false);
      ShowMessage("Email created in OutBox!");
    }
  } catch (...) {
    KeepAfterFailure();
    throw;
  }
  SetBusy(false);
  SetModalResult(mrOk);
}

void TMailSendForm::MlSendBtnCancelClick(TObject*) { qmSMTP1->Cancel(); }

void TMailSendForm::MlSendBtnExitClick(TObject*) {
  if (!DiscardTyped()) return;
  discarding_ = true;
  MlSendEditTo->SetText("");
  MlSendEditSubject->SetText("");
  MlSendListBoxCc->Clear();
  MlSendListBoxAttachedFiles->Clear();
  LabelCcCount->SetCaption("0");
  LabelAtchFileCount->SetCaption("0");
  SetModalResult(mrCancel);
}

void TMailSendForm::Report(const std::string& text) {
  if (MailPageBusy()) {
    if (MnForm) MnForm->MlStatusBar->SetPanelText(0, text);
  } else {
    MlSendStatusBar->SetPanelText(0, text);
  }
}

void TMailSendForm::qmSMTP1Open(TObject*) { Report("Connecting to: " + qmSMTP1->Server()); }

void TMailSendForm::qmSMTP1Prepare(TObject*) {
  Report(MailPageBusy() ? "Preparing E-Mail...." : "Preparing E-Mail...");
}

void TMailSendForm::qmSMTP1Sending(TObject*) { Report("Sending message..."); }

void TMailSendForm::qmSMTP1Progress(TObject*, int Perc, int) {
  if (MailPageBusy()) {
    if (MnForm) MnForm->MlProgressBar->SetPosition(Perc);
  } else {
    MlSendProgressBar->SetPosition(Perc);
  }
}

void TMailSendForm::qmSMTP1MailSent(TObject*) {
  // The server took the mail: its copy goes into Sent before anything else,
  // so that a program ended while the user reads the news keeps it. A copy
  // that cannot be kept is told once the send is over: the mail went.
  if (!keptSent_) {
    keptSent_ = true;
    try {
      KeepSent("");
    } catch (...) {
      keepFailure_ = std::current_exception();
    }
  }
  if (MailPageBusy()) return;
  MlSendStatusBar->SetPanelText(0, "E-Mail has been sent!");
  MessageDlg("    Email sent!    ", mtInformation, mbOK);
}

void TMailSendForm::qmSMTP1Closing(TObject*) { Report("Closing connection"); }

void TMailSendForm::qmSMTP1Closed(TObject*) {
  if (!MailPageBusy() || !MnForm) return;
  MnForm->MlStatusBar->SetPanelText(0, "Connection closed");
  MnForm->MlProgressBar->SetPosition(0);
}

void TMailSendForm::qmSMTP1Error(TObject*, std::string& Msg) { Report(Msg); }

// ---------------------------------------------------------------- picker

TMlSendSelectForm::TMlSendSelectForm(QWidget* owner) : TGradientForm(owner) {
  SetName("MlSendSelectForm");
  SetCaption("  Select Email Recipient");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  MlSndCbComboBoxSort = new TComboBox(this, "MlSndCbComboBoxSort", csDropDownList);
  for (const char* item : {"Last Name", "Company Name", "Category"}) MlSndCbComboBoxSort->Items().Add(item);
  outer->addWidget(MlSndCbComboBoxSort);
  MlSendSelectGrid = new TDBGrid(this, "MlSendSelectGrid");
  MlSendSelectGrid->SetColumns({GridColumn("FirstName", "First Name"), GridColumn("LastName", "Last Name"),
                                GridColumn("CompanyName", "Company Name"),
                                GridColumn("EMailAddress", "E-Mail Address"), GridColumn("Category", "")});
  ReadOnlyRows(MlSendSelectGrid);
  outer->addWidget(MlSendSelectGrid, 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  MlSendSelectBtnOK = new TButton(this, "MlSendSelectBtnOK", "OK");
  MlSendSelectBtnOK->SetDefault(true);
  MlSendSelectBtnCancel = new TButton(this, "MlSendSelectBtnCancel", "Cancel");
  MlSendSelectBtnCancel->ModalResult = mrCancel;
  MlSendSelectBtnCancel->SetCancel(true);
  row->addWidget(MlSendSelectBtnOK);
  row->addWidget(MlSendSelectBtnCancel);
  outer->addLayout(row);
  MlSendSelectBtnOK->OnClick = [this](TObject* s) { MlSendSelectBtnOKClick(s); };
  MlSendSelectGrid->OnDblClick = [this](TObject* s) { MlSendSelectBtnOKClick(s); };
  MlSendSelectGrid->OnCellClick = [this](TColumn&) {
    if (MultiSelect && (QApplication::keyboardModifiers() & Qt::ControlModifier)) ToggleCurrentRow();
  };
  MlSndCbComboBoxSort->OnChange = [this](TObject* s) { MlSndCbComboBoxSortChange(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
  resize(620, 320);
  Created();
}

void TMlSendSelectForm::FormCreate(TObject*) {
  MlSndCbComboBoxSort->SetItemIndex(0);
  DataMod->CbContTbl->SetFiltered(true);
  MlSendSelectGrid->SetDataSource(DataMod->CbContSrc);
}

void TMlSendSelectForm::FormClose(TObject*, TCloseAction&) {
  DataMod->CbContTbl->SetFiltered(false);
  DataMod->CbContTbl->SetIndexName("lastname.idx");
}

void TMlSendSelectForm::MlSndCbComboBoxSortChange(TObject*) {
  static const char* const indexes[] = {"lastname.idx", "compname.idx", "category.idx"};
  const int i = MlSndCbComboBoxSort->ItemIndex();
  if (i < 0 || i > 2) return;
  DataMod->CbContTbl->SetIndexName(indexes[i]);
  DataMod->CbContTbl->Refresh();
}

void TMlSendSelectForm::MlSendSelectBtnOKClick(TObject*) { SetModalResult(mrOk); }

void TMlSendSelectForm::ToggleCurrentRow() {
  const std::string address = Field(DataMod->CbContTbl, "EMailAddress");
  auto it = std::find(marked_.begin(), marked_.end(), address);
  if (it != marked_.end())
    marked_.erase(it);
  else if (!address.empty())
    marked_.push_back(address);
}

std::vector<std::string> TMlSendSelectForm::SelectedAddresses() const {
  if (!marked_.empty()) return marked_;
  if (DataMod->CbContTbl->IsEmpty()) return {};
  return {Field(DataMod->CbContTbl, "EMailAddress")};
}
