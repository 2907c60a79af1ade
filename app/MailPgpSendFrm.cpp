#include "app/MailPgpSendFrm.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QHeaderView>

#include "app/DataModu.h"
#include "app/MainFrm.h"
#include "app/PgpSetup.h"
#include "app/SetupFrm.h"
#include "app/SetupLines.h"
#include "mail/pgp_runs.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/os/wipe_file.h"
#include "platform/ui/application.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

std::string PgpRecipientAddress;

namespace {

constexpr int kMaxChain = 6;

std::string Field(TDataSet* table, const char* name) { return table->FieldByName(name)->AsString(); }

// The folder of the Mixmaster program, with its trailing separator.
std::string MixFolder() {
  const std::string program = SetupForm->Line(setup_line::MixExe);
  return program.empty() ? std::string() : ExtractFilePath(program);
}

// Wipes the plaintext scratch file whenever the send ends: it must not
// outlive the send, whichever way the send ends.
class TPlaintext {
 public:
  explicit TPlaintext(std::string name) : name_(std::move(name)) {}
  ~TPlaintext() {
    if (!FileExists(name_)) return;
    try {
      WipeFileContents(name_, 7);
    } catch (const Exception&) {
      DeleteFileAt(name_);
    }
  }
  TPlaintext(const TPlaintext&) = delete;
  TPlaintext& operator=(const TPlaintext&) = delete;

 private:
  std::string name_;
};

// The document's text as a plain-text file: its paragraphs (not its lines
// as the editor wraps them), each ending "\r\n". A document with characters
// the suite's text lacks is written in UTF-8, the text form of OpenPGP, so
// that none of them is encrypted as "?"; others keep their bytes.
std::string DocumentText() {
  TStringList paragraphs;
  const std::string ansi = MnForm->RichEdit->Text();
  const std::string utf8 = MnForm->RichEdit->TextUtf8();
  paragraphs.SetText(utf8 != AnsiToUtf8(ansi) ? utf8 : ansi);
  std::string text;
  for (int i = 0; i < paragraphs.Count(); ++i) text += paragraphs[i] + "\r\n";
  return text;
}

}  // namespace

TMailPgpSendForm::TMailPgpSendForm(QWidget* owner) : TMailSendForm(owner) {
  SetName("MailPgpSendForm");
  SetCaption("  Send PGP Email");
  Forward = false;
  // No copies in a PGP mail: one recipient, one key.
  for (QWidget* w : std::initializer_list<QWidget*>{MlSendListBoxCc, MlSendRdBtnCc, MlSendRdBtnBcc, LabelCcCount,
                                                    MlSendBtnSrchCb2})
    w->hide();
  if (auto* label = PnlFields->findChild<QWidget*>("LabelCc")) label->hide();

  auto* grid = qobject_cast<QGridLayout*>(PnlFields->layout());
  int row = grid->rowCount();
  CkBxPgpSign = new TCheckBox(PnlFields, "CkBxPgpSign", "Pgp Signature");
  grid->addWidget(CkBxPgpSign, row++, 1);
  LblMix = new TLabel(PnlFields, "LblMix", "MixMaster Chain");
  grid->addWidget(LblMix, row++, 1, 1, 3);
  LvMix = new QTreeWidget(PnlFields);
  LvMix->setObjectName("LvMix");
  LvMix->setColumnCount(2);
  LvMix->setHeaderLabels({"Name", "Address"});
  LvMix->setColumnWidth(0, 78);
  LvMix->setColumnWidth(1, 162);
  LvMix->setRootIsDecorated(false);
  LvMix->setSelectionBehavior(QAbstractItemView::SelectRows);
  LvMix->setMaximumHeight(110);
  grid->addWidget(LvMix, row, 0, 1, 2);
  LbMix = new TListBox(PnlFields, "LbMix");
  LbMix->setMaximumHeight(110);
  grid->addWidget(LbMix, row, 2);
  auto* mixButtons = new QVBoxLayout;
  BtnMixAdd = new TButton(PnlFields, "BtnMixAdd", "Add");
  BtnMixRemove = new TButton(PnlFields, "BtnMixRemove", "Remove");
  BtnMixUp = new TButton(PnlFields, "BtnMixUp", "Up");
  BtnMixDown = new TButton(PnlFields, "BtnMixDown", "Down");
  for (TButton* b : {BtnMixAdd, BtnMixRemove, BtnMixUp, BtnMixDown}) mixButtons->addWidget(b);
  grid->addLayout(mixButtons, row++, 3);

  BtnMixAdd->OnClick = [this](TObject* s) { BtnMixAddClick(s); };
  BtnMixRemove->OnClick = [this](TObject* s) { BtnMixRemoveClick(s); };
  BtnMixUp->OnClick = [this](TObject* s) { BtnMixUpClick(s); };
  BtnMixDown->OnClick = [this](TObject* s) { BtnMixDownClick(s); };
  QObject::connect(LvMix, &QTreeWidget::itemDoubleClicked, this,
                   [this] { GuardedCall([this] { LvMixDblClick(this); }); });
  LbMix->OnDblClick = [this](TObject* s) { LbMixDblClick(s); };
  resize(600, 680);

  // The opening steps of this window beyond the compose window's.
  if (MnForm) MnForm->MakePgpPif();
  ReadRemailers();
}

void TMailPgpSendForm::ReadRemailers() {
  if (!MnForm || !MnForm->MixInstalled()) {
    LblMix->SetCaption("  MixMaster not installed  ");
    LblMix->setAutoFillBackground(true);
    QPalette p = LblMix->palette();
    p.setColor(QPalette::Window, p.color(QPalette::ToolTipBase));
    LblMix->setPalette(p);
    LblMix->setContentsMargins(28, 0, 0, 0);
    return;
  }
  for (const std::string& line : PgpFileLines(MixFolder() + "type2.lis")) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string name = line.substr(0, blank);
    const std::string rest = line.substr(blank + 1, 64);
    const std::string address = rest.substr(0, rest.find(' '));
    auto* item = new QTreeWidgetItem(LvMix);
    item->setText(0, ToQString(name));
    item->setText(1, ToQString(address));
  }
  std::string chain = SetupForm->Line(setup_line::RemailerChain);
  while (chain.size() > 1 || (chain.size() == 1 && chain != " ")) {
    const size_t blank = chain.find(' ');
    LbMix->Items().Add(chain.substr(0, blank));
    if (blank == std::string::npos) break;
    chain.erase(0, blank + 1);
  }
}

void TMailPgpSendForm::FormClose(TObject* Sender, TCloseAction& Action) {
  DeleteFileAt(PgpSettingsNow().Temp + "doPGP.pif");
  TMailSendForm::FormClose(Sender, Action);
}

void TMailPgpSendForm::MlSendBtnSrchCbClick(TObject*) {
  TQdbTable* contacts = DataMod->CbContTbl;
  {
    contacts->SetFilter("EMailAddress > 0 and PGPIdentity > 0");
    TMailPgpSelectForm picker(this);
    picker.move(x(), mapToGlobal(MlSendEditTo->pos()).y() + 64);
    if (picker.ShowModal() != mrOk || contacts->IsEmpty()) return;
    PgpRecipientAddress = Field(contacts, "EMailAddress");
    PgpRecipientId = Field(contacts, "PGPIdentity");
  }
  const TPgpSettings s = PgpSettingsNow();
  const TPgpRun run = PgpListKeysRun(s, false);
  bool listed;
  {
    THourglass hourglass;
    listed = RunPgp(run);
  }
  const std::vector<std::string> lines = listed ? PgpFileLines(run.StdoutFile) : std::vector<std::string>{};
  DeleteFileAt(run.StdoutFile);
  if (!listed) return;
  // Key lines carry the user ID from column 31, as the contact window
  // reads them; further user IDs of a key stand in the same column.
  auto trimmed = [](std::string t) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  };
  const std::string wanted = trimmed(PgpRecipientId);
  bool found = false;
  for (const std::string& line : lines)
    if (line.size() > 30 && (line.compare(0, 3, "pub") == 0 || line.compare(0, 30, std::string(30, ' ')) == 0) &&
        !wanted.empty() && trimmed(line.substr(30, 48)) == wanted)
      found = true;
  if (!found) {
    ShowMessage("The PGP user ID \"" + PgpRecipientId + "\"\r\nis not in the public key ring \"" + s.PubRing +
                "\"");
    return;
  }
  MlSendEditTo->SetText(PgpRecipientAddress);
  if (!MlSendEditTo->Text().empty()) {
    MlSendBtnOk->setEnabled(true);
    BtnOutBox->setEnabled(true);
    if (MlSendEditSubject->Text().empty()) MlSendEditSubject->setFocus();
  }
}

void TMailPgpSendForm::MlSendBtnAttachFilesClick(TObject* Sender) {
  if (LbMix->Items().Count() > 0) {
    ShowMessage("Cannot use Attached Files with a MixMaster chain");
    return;
  }
  TMailSendForm::MlSendBtnAttachFilesClick(Sender);
}

bool TMailPgpSendForm::RecipientPicked() {
  // The key is the one of the contact picked last: a To typed by hand would
  // go out encrypted for someone else.
  if (!PgpRecipientAddress.empty() && MlSendEditTo->Text() == PgpRecipientAddress) return true;
  ShowMessage("Pick the recipient with its PGP key first");
  return false;
}

void TMailPgpSendForm::MlSendBtnOkClick(TObject* Sender) {
  if (!RecipientPicked()) return;
  try {
    TMailSendForm::MlSendBtnOkClick(Sender);
  } catch (...) {
    // The document holds the PGP output now, and building again would
    // encrypt that: the mail as built waits in the OutBox instead, unless
    // it may have reached the server, when Sent keeps it (marked as not
    // confirmed) and a copy in the OutBox would go again unasked; nor when
    // the server took it (what failed came after).
    if (qmSMTP1->Unconfirmed() || MailTaken()) {
      SetModalResult(mrOk);
    } else if (MailBuilt()) {
      SetModalResult(mrOk);
      StoreAs("OutBox");
    }
    throw;
  }
}

void TMailPgpSendForm::BtnOutBoxClick(TObject* Sender) {
  if (RecipientPicked()) TMailSendForm::BtnOutBoxClick(Sender);
}

void TMailPgpSendForm::qmSMTP1Closed(TObject* Sender) {
  TMailSendForm::qmSMTP1Closed(Sender);
  MlSendStatusBar->SetPanelText(0, "Connection closed");
  MlSendProgressBar->SetPosition(0);
}

void TMailPgpSendForm::DocumentFrom(const std::string& file) {
  TStrings& lines = MnForm->RichEdit->Lines();
  lines.Clear();
  for (const std::string& line : PgpFileLines(file)) lines.Add(line);
}

bool TMailPgpSendForm::BuildMail() {
  StartMail();
  TqmMessage* msg = DataMod->MlqmMsg;
  AppendSignature();
  const TPgpSettings s = PgpSettingsNow();
  const std::string plain = s.Temp + "theFile";
  TPlaintext wipe(plain);
  WritePgpScratch(plain, DocumentText());
  TPgpRun run;
  if (CkBxPgpSign->Checked()) {
    std::string passphrase;
    if (!PgpAskPassphrase("Sign PGP message", passphrase)) return false;
    run = PgpSignEncryptRun(s, PgpRecipientId, passphrase);
  } else {
    run = PgpEncryptRun(s, PgpRecipientId);
  }
  bool made;
  {
    THourglass hourglass;
    made = RunPgp(run);
  }
  if (!made) {
    ShowMessage("PGP could not create output file");
    return false;
  }
  DocumentFrom(s.Temp + "theFile.asc");
  DeleteFileAt(s.Temp + "theFile.asc");

  if (LbMix->Items().Count() > 0) {
    WritePgpScratch(plain, DocumentText());
    std::string chain;
    std::vector<int> numbers;
    for (int i = 0; i < LbMix->Items().Count(); ++i) {
      const std::string name = LbMix->Items()[i];
      chain += name + " ";
      bool listed = false;
      for (int j = 0; j < LvMix->topLevelItemCount() && !listed; ++j) {
        if (FromQString(LvMix->topLevelItem(j)->text(0)) != name) continue;
        listed = true;
        numbers.push_back(j + 1);
        if (i == 0) {
          // The mail goes to the first remailer of the chain.
          msg->Recipients.Clear();
          msg->Recipients.AddAddress(FromQString(LvMix->topLevelItem(j)->text(1)), "");
        }
      }
      // Without the first remailer's address the remailer packet would go
      // straight to the final recipient, with the sender's own address on it.
      if (i == 0 && !listed) {
        ShowMessage("The remailer \"" + name + "\" is not in the remailer list");
        return false;
      }
    }
    TQdbTable* refdocs = DataMod->RefDocTbl;
    DataMod->RefDocSrc->SetDataSet(refdocs);
    refdocs->Edit();
    SetupForm->SetLine(setup_line::RemailerChain, chain);
    refdocs->Post();
    const std::string mixFile = s.Temp + "MixFile";
    bool mixed;
    {
      THourglass hourglass;
      mixed = RunPgp(MixChainRun(s, MlSendEditSubject->Text(), MlSendEditTo->Text(), numbers));
    }
    if (!mixed) {
      ShowMessage("MixMaster could not create output file");
      DeleteFileAt(mixFile);
      return false;
    }
    DocumentFrom(mixFile);
    DeleteFileAt(mixFile);
  }
  msg->Body.SetText(MnForm->RichEdit->Text());
  return AddAttachments();
}

void TMailPgpSendForm::BtnMixAddClick(TObject*) {
  QTreeWidgetItem* item = LvMix->currentItem();
  if (!item || LbMix->Items().Count() >= kMaxChain) return;
  if (MlSendListBoxAttachedFiles->Items().Count() > 0) {
    ShowMessage("Cannot use Mixmaster with Attached Files");
    return;
  }
  LbMix->Items().Add(FromQString(item->text(0)));
}

void TMailPgpSendForm::BtnMixRemoveClick(TObject*) {
  const int i = LbMix->ItemIndex();
  if (i >= 0) LbMix->Items().Delete(i);
}

void TMailPgpSendForm::BtnMixUpClick(TObject*) {
  const int i = LbMix->ItemIndex();
  if (i <= 0) return;
  LbMix->Items().Exchange(i, i - 1);
  LbMix->SetItemIndex(i - 1);
}

void TMailPgpSendForm::BtnMixDownClick(TObject*) {
  const int i = LbMix->ItemIndex();
  if (i < 0 || i + 1 >= LbMix->Items().Count()) return;
  LbMix->Items().Exchange(i, i + 1);
  LbMix->SetItemIndex(i + 1);
}

void TMailPgpSendForm::LvMixDblClick(TObject* Sender) { BtnMixAddClick(Sender); }
void TMailPgpSendForm::LbMixDblClick(TObject* Sender) { BtnMixRemoveClick(Sender); }

// ---------------------------------------------------------------- picker

TMailPgpSelectForm::TMailPgpSelectForm(QWidget* owner) : TMlSendSelectForm(owner) {
  SetName("MailPgpSelectForm");
  SetCaption("  Select PGP Email Recipient");
  auto column = [](const char* field, const char* title) {
    TColumn c;
    c.FieldName = field;
    c.Title.Caption = title;
    return c;
  };
  MlSendSelectGrid->SetColumns({column("FirstName", "First Name"), column("LastName", "Last Name"),
                                column("CompanyName", "Company Name"), column("EMailAddress", "E-Mail Address"),
                                column("PGPIdentity", "PGP user ID")});
}
