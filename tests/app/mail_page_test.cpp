// The mail windows and the mail page over real tables and real servers:
// composing and sending through aiosmtpd (copies, signature, Date header,
// zipped attachments read back by unzip, OutBox, the busy refusal),
// forward, reply, mail from the clipboard, the folder and Trash rules, and
// Get email against dovecot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <filesystem>
#include <fstream>

#include "app/AddEmailFrm.h"
#include "app/MailSendFrm.h"
#include "app/MailStore.h"
#include "app/SetupLines.h"
#include "app_harness.h"
#include "platform/core/datetime.h"
#include "platform/core/files.h"
#include "platform/ui/qt_text.h"
#include "server_peers.h"

namespace fs = std::filesystem;

namespace {

std::string SinkScript() { return std::string(QN_TEST_SOURCE_DIR) + "/tests/mail/smtp_sink.py"; }

// Runs fn on the compose window once it is open (fails when none opens).
void InModal(std::function<void(QWidget*)> fn) {
  WhenModalOpens([fn](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    fn(modal);
  });
}

TMailSendForm* Compose(QWidget* modal) {
  auto* form = dynamic_cast<TMailSendForm*>(modal);
  EXPECT_NE(form, nullptr);
  return form;
}

// One attachment of a mail, by file name, through Python's email package.
std::string PythonAttachment(const std::string& mailFile, const std::string& name, const std::string& out) {
  const std::string script =
      "import email,sys\n"
      "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
      "for p in m.walk():\n"
      "  if p.get_filename()==sys.argv[2]:\n"
      "    open(sys.argv[3],'wb').write(p.get_payload(decode=True)); print('found')\n";
  const std::string py = out + ".py";
  std::ofstream(py) << script;
  return RunCommand("/usr/bin/python3 '" + py + "' '" + mailFile + "' '" + name + "' '" + out + "'");
}

class MailPageTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> lines = SeedSettings()) {
    lines[setup_line::EmailAddress] = "me@home.test";
    folder_.SetSettings(lines);
    q_ = std::make_unique<TQuillion>();
  }
  void TearDown() override {
    if (q_)
      for (int i = 0; i < q_->Main()->DocumentCount(); ++i) q_->Main()->DocumentEditor(i)->SetModified(false);
    if (q_) q_->CloseMain();
    q_.reset();
  }
  void SetLine(int line, const std::string& text) {
    DataMod->RefDocTbl->Edit();
    q_->Setup()->SetLine(line, text);
    DataMod->RefDocTbl->Post();
  }
  // An SMTP account on the sink.
  void AddAccount(uint16_t smtpPort, uint16_t popPort = 0, const std::string& password = "") {
    TQdbTable* a = DataMod->MlAcctTbl;
    a->Append();
    a->FieldByName("SmtpServer")->SetAsString("127.0.0.1:" + std::to_string(smtpPort));
    a->FieldByName("SmtpUserName")->SetAsString("me");
    a->FieldByName("PopServer")->SetAsString(popPort ? "127.0.0.1:" + std::to_string(popPort) : "");
    a->FieldByName("PopUserName")->SetAsString(popPort ? TDovecot::kUser : "");
    if (!password.empty()) {
      DataMod->Encrypt->Action = atEncryption;
      DataMod->Encrypt->Input = password;
      DataMod->Encrypt->Execute();
      a->FieldByName("PopPassword")->SetAsString(DataMod->Encrypt->Output);
    }
    a->FieldByName("DialUp")->SetAsBoolean(false);
    a->FieldByName("ReturnAddress")->SetAsBoolean(false);
    a->Post();
  }
  // A mail stored in a folder as received.
  int PutMail(const std::string& folder, const std::string& from, const std::string& subject,
              const std::vector<std::string>& body, const std::string& attachment = "") {
    TqmMessage msg(nullptr);
    msg.Sender.SetAddress(from);
    msg.Recipients.AddAddress("me@home.test", "");
    msg.Subject = subject;
    for (const std::string& line : body) msg.Body.Add(line);
    if (!attachment.empty()) msg.Attachments.AddFile(attachment);
    TStoredMail row;
    row.Category = folder;
    row.SenderAddress = from;
    row.Subject = subject;
    row.Date = ::Date();
    row.Time = ::Time();
    return StoreMail(msg, row);
  }
  void ShowFolder(const std::string& name) {
    TTreeView* tree = q_->Main()->MlTreeView;
    for (int i = 0; i < tree->NodeCount(); ++i)
      if (tree->Nodes(i)->Text() == name) tree->SetSelected(tree->Nodes(i));
    q_->Main()->MlTreeViewChange(nullptr);
  }
  // The rows of a folder, read through a table of the test's own.
  int Rows(const std::string& folder) {
    TQdbTable email(nullptr);
    email.SetTableName(AppDir + "Data\\email");
    email.SetFilter("MailCategory = '" + folder + "'");
    email.SetFiltered(true);
    email.Open();
    return email.RecordCount();
  }
  TProgramFolder folder_;
  TTestPrompts prompts_;
  std::unique_ptr<TQuillion> q_;
};

}  // namespace

TEST_F(MailPageTest, SendsTheDocumentWithCopiesSignatureAndDate) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) GTEST_SKIP() << sink.WhyNot;
  fs::create_directories(folder_.File("SigFiles"));
  std::ofstream(folder_.File("SigFiles/sig.txt")) << "-- \nMy Signature\n";
  Start();
  SetLine(setup_line::SigFile, folder_.Dir() + "SigFiles\\sig.txt");
  AddAccount(sink.Port());
  TMnForm* main = q_->Main();
  main->RichEdit->SetText("Hello there\nsecond line");
  struct TCase {
    bool bcc;
  };
  for (TCase c : {TCase{false}, TCase{true}}) {
    SCOPED_TRACE(c.bcc ? "BCC" : "CC");
    prompts_.Answer(mrOk, "Email sent!");
    InModal([&](QWidget* modal) {
      TMailSendForm* form = Compose(modal);
      EXPECT_EQ(form->Caption(), "  Send Email");
      EXPECT_EQ(form->CmBxSigfile->Text(), folder_.Dir() + "SigFiles\\sig.txt");
      EXPECT_EQ(form->CmBxFrom->Text(), "me@home.test");
      EXPECT_FALSE(form->MlSendBtnOk->isEnabled());
      form->MlSendEditTo->SetText("you@there.test");
      EXPECT_TRUE(form->MlSendBtnOk->isEnabled());
      form->MlSendEditSubject->SetText("Greetings");
      form->MlSendListBoxCc->Items().Add("copy@there.test");
      if (c.bcc) form->MlSendRdBtnBcc->setChecked(true);
      form->CmBxSigfile->SetItemIndex(c.bcc ? 0 : 1);
      form->MlSendBtnOk->click();
    });
    main->RunHandler("WpBtnFileEmailClick", nullptr);
  }
  auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string& env = messages[i].first;
    const std::string& data = messages[i].second;
    EXPECT_NE(env.find("you@there.test"), std::string::npos);
    EXPECT_NE(env.find("copy@there.test"), std::string::npos) << "copies go in the envelope";
    EXPECT_NE(data.find("\r\nDate: "), std::string::npos);
    EXPECT_NE(data.find("Subject: Greetings"), std::string::npos);
    EXPECT_NE(data.find("Hello there"), std::string::npos);
    EXPECT_NE(data.find("My Signature"), std::string::npos) << "the signature became part of the document";
  }
  EXPECT_NE(messages[0].second.find("copy@there.test"), std::string::npos) << "CC is in the header";
  EXPECT_EQ(messages[1].second.find("copy@there.test"), std::string::npos) << "BCC is not in the data";
  // Both are stored as sent, numbered from line 29.
  EXPECT_EQ(Rows("Sent"), 2);
  EXPECT_EQ(q_->Setup()->Line(setup_line::LastMail), "2");
  EXPECT_TRUE(FileExists(MailFileName(1)));
  EXPECT_TRUE(FileExists(MailFileName(2)));
  // The From list is kept in from.txt.
  EXPECT_TRUE(fs::exists(folder_.File("from.txt")));
}

TEST_F(MailPageTest, ZipsAttachmentsWithPasswordInAPrivateFolder) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) GTEST_SKIP() << sink.WhyNot;
  Start();
  AddAccount(sink.Port());
  std::ofstream(folder_.File("a.txt")) << "alpha file\n";
  std::ofstream(folder_.File("b.bin"), std::ios::binary) << std::string("\0\1\2\xff", 4);
  // A Docs file named like the archive must survive.
  std::ofstream(folder_.File("Docs/mail.zip")) << "keep me";
  q_->Main()->RichEdit->SetText("see attached");
  prompts_.Answer(mrOk, "is already in the attached file list!")
      .AnswerInput("../mail.txt", "Enter name for the Zip file")
      .Answer(mrOk, "Email sent!");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->MlSendEditTo->SetText("you@there.test");
    form->AttachFiles({folder_.File("a.txt"), folder_.File("b.bin")});
    form->AttachFiles({folder_.File("a.txt")});
    EXPECT_EQ(form->MlSendListBoxAttachedFiles->Items().Count(), 2);
    EXPECT_EQ(form->LabelAtchFileCount->Caption(), "2");
    EXPECT_TRUE(form->CkBxZipAtchs->isEnabled());
    form->CkBxZipAtchs->SetChecked(true);
    EXPECT_TRUE(form->EditZipPassword->isEnabled());
    form->EditZipPassword->SetText("pw 1");
    form->MlSendBtnOk->click();
  });
  q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
  auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string mailFile = folder_.File("sent.eml");
  std::ofstream(mailFile, std::ios::binary) << messages[0].second;
  const std::string zip = folder_.File("got.zip");
  ASSERT_EQ(PythonAttachment(mailFile, "mail.zip", zip), "found\n");
  EXPECT_EQ(RunCommand("unzip -P 'pw 1' -p '" + zip + "' a.txt"), "alpha file\n");
  EXPECT_EQ(RunCommand("unzip -P 'pw 1' -p '" + zip + "' b.bin"), std::string("\0\1\2\xff", 4));
  EXPECT_EQ(RunCommand("unzip -P wrong -p '" + zip + "' a.txt 2>/dev/null"), "") << "the entries are encrypted";
  EXPECT_EQ(ReadBytes(folder_.File("Docs/mail.zip")), "keep me");
  EXPECT_FALSE(fs::exists(folder_.File("mail.zip")));
}

TEST_F(MailPageTest, OutBoxStoresWithoutSendingAndBusyRefuses) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) GTEST_SKIP() << sink.WhyNot;
  Start();
  AddAccount(sink.Port());
  q_->Main()->RichEdit->SetText("for later");
  prompts_.Answer(mrOk, "Email created in OutBox!");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->MlSendEditTo->SetText("later@there.test");
    form->BtnOutBox->click();
  });
  q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
  EXPECT_EQ(Rows("OutBox"), 1);
  TqmMessage stored(nullptr);
  stored.LoadFromFile(MailFileName(1));
  EXPECT_EQ(stored.Recipients.Items(0)->Address(), "later@there.test");
  EXPECT_NE(stored.Headers.GetFieldValue("Date"), "");

  // While Get email runs, Send refuses and closes; nothing goes out.
  DataMod->MlqmMsg->SetTag(1);
  prompts_.Answer(mrOk, "Quillion is Getting New Mail");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->MlSendEditTo->SetText("now@there.test");
    form->MlSendBtnOk->click();
  });
  q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
  DataMod->MlqmMsg->SetTag(0);
  EXPECT_TRUE(sink.Messages().empty());

  // A missing return address keeps the window open; Exit closes it.
  prompts_.Answer(mrOk, "Must enter your return email address");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->CmBxFrom->SetText("");
    SetLine(setup_line::EmailAddress, "");
    form->MlSendEditTo->SetText("x@there.test");
    form->BtnOutBox->click();
    EXPECT_TRUE(form->isVisible());
    form->MlSendBtnExit->click();
  });
  EXPECT_EQ(q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr), true);
  EXPECT_EQ(Rows("OutBox"), 1);
}

TEST_F(MailPageTest, ForwardKeepsAttachmentsAndReplyQuotes) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) GTEST_SKIP() << sink.WhyNot;
  std::vector<std::string> lines = SeedSettings();
  lines[setup_line::QuoteReply] = "Yes";
  Start(lines);
  AddAccount(sink.Port());
  std::ofstream(folder_.File("report.doc")) << "report body\n";
  PutMail("InBox", "boss@work.test", "Invoice", {"one", "two", "three"}, folder_.File("report.doc"));
  ShowFolder("InBox");
  TMnForm* main = q_->Main();
  EXPECT_FALSE(main->MlListView2->isHidden());
  ASSERT_EQ(main->MlListView2->ItemCount(), 1);
  EXPECT_EQ(FromQString(main->MlListView2->item(0)->text()), "report.doc");
  EXPECT_EQ(main->MlRichEdit->Lines()[0], "From:  \t\tboss@work.test");

  prompts_.Answer(mrOk, "Email sent!");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    EXPECT_EQ(form->MlSendEditSubject->Text(), "FWD:  Invoice");
    EXPECT_FALSE(form->MlSendEditSubject->isEnabled());
    EXPECT_EQ(form->MlSendListBoxAttachedFiles->Items().Count(), 1);
    EXPECT_FALSE(form->MlSendBtnAttachFiles->isEnabled());
    form->MlSendEditTo->SetText("friend@there.test");
    form->MlSendBtnOk->click();
  });
  main->RunHandler("MlBtnFwdClick", nullptr);
  auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].second.find("From:  \t\tboss@work.test"), std::string::npos) << "the mail view's text";
  const std::string mailFile = folder_.File("fwd.eml");
  std::ofstream(mailFile, std::ios::binary) << messages[0].second;
  ASSERT_EQ(PythonAttachment(mailFile, "report.doc", folder_.File("got.doc")), "found\n");
  EXPECT_EQ(ReadBytes(folder_.File("got.doc")), "report body\n");

  // Reply: address and subject for the next compose, the body quoted.
  main->RunHandler("MlBtnReplyClick", nullptr);
  EXPECT_EQ(ReplyAddress, "boss@work.test");
  EXPECT_EQ(ReplySubject, "Re:  Invoice");
  EXPECT_EQ(main->MnPageControl->ActivePageIndex(), 0);
  std::vector<std::string> doc = main->RichEdit->Lines().ToVector();
  EXPECT_EQ(doc, (std::vector<std::string>{"boss@work.test  wrote:", "> one", "> two", "> three"}));
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    EXPECT_EQ(form->MlSendEditTo->Text(), "boss@work.test");
    EXPECT_EQ(form->MlSendEditSubject->Text(), "Re:  Invoice");
    form->MlSendBtnExit->click();
  });
  main->RunHandler("WpBtnFileEmailClick", nullptr);
  ReplyAddress.clear();
  ReplySubject.clear();
}

TEST_F(MailPageTest, MailFromTheClipboardGoesToTheInBox) {
  Start();
  QApplication::clipboard()->setText("pasted line one\npasted line two");
  prompts_.Answer(mrOk, "Email created in InBox!");
  InModal([&](QWidget* modal) {
    auto* form = dynamic_cast<TAddEmailForm*>(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Caption(), "  Add Email");
    EXPECT_FALSE(form->BtnOK->isEnabled());
    form->CmBxEmlAddress->SetText("pal@there.test");
    form->EditSubject->SetText("Clip");
    form->BtnPaste->click();
    EXPECT_TRUE(form->BtnOK->isEnabled());
    form->BtnOK->click();
  });
  q_->Main()->RunHandler("BtnAddEmailClick", nullptr);
  ASSERT_EQ(Rows("InBox"), 1);
  TqmMessage stored(nullptr);
  stored.LoadFromFile(MailFileName(1));
  EXPECT_EQ(stored.Sender.Address(), "pal@there.test");
  EXPECT_EQ(stored.Recipients.Items(0)->Address(), "me@home.test");
  EXPECT_EQ(stored.Body.ToVector(), (std::vector<std::string>{"pasted line one", "pasted line two"}));
}
