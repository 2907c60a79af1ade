// The mail windows and the mail page over real tables and real servers:
// composing and sending through aiosmtpd (copies, signature, Date header,
// zipped attachments read back by unzip, OutBox, the busy refusal),
// forward, reply, mail from the clipboard, the folder and Trash rules, and
// Get email against dovecot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/common/peer_unavailable.h"
#include "app/AddEmailFrm.h"
#include "app/MailSendFrm.h"
#include "app/MailStore.h"
#include "app/SetupLines.h"
#include "mail/codecs.h"
#include "mail/ui/MlBigViewFrm.h"
#include "app_harness.h"
#include "fault_proxy.h"
#include "loopback_peer.h"
#include "organiser_support.h"
#include "platform/core/datetime.h"
#include "platform/core/files.h"
#include "platform/core/strings.h"
#include "platform/os/dialup.h"
#include "platform/os/text_charsets.h"
#include "platform/ui/application.h"
#include "platform/ui/canvas.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/scripted_prompts.h"
#include "server_peers.h"
#include "tests/mail/python_peer.h"

namespace fs = std::filesystem;

namespace {

std::string SinkScript() { return std::string(QN_TEST_SOURCE_DIR) + "/tests/mail/smtp_sink.py"; }

// A server that says nothing until release is set, then takes one mail.
std::vector<TPeerStep> HeldBackServer(const std::atomic<bool>& release) {
  return {PeerHold(release), PeerSend("220 hi\r\n"), PeerExpect("EHLO"), PeerSend("250 ok\r\n"),
          PeerExpect("MAIL FROM"), PeerSend("250 ok\r\n"), PeerExpect("RCPT TO"), PeerSend("250 ok\r\n"),
          PeerExpect("DATA"), PeerSend("354 go on\r\n"), PeerExpect("\r\n.\r\n"),
          PeerSend("250 queued\r\n"), PeerExpect("QUIT"), PeerSend("221 bye\r\n"), PeerClose()};
}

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

// Scripted answers that first run a step of the test's when a message
// holding When is shown: what is on disk then is what a program ended
// while the message is open (a SIGTERM, a logout) leaves.
class TWatchedPrompts : public TScriptedPrompts {
 public:
  std::string When;
  std::function<void()> Step;
  TModalResult Message(const TMessageRequest& request) override {
    if (Step && request.Text.find(When) != std::string::npos) std::exchange(Step, nullptr)();
    return TScriptedPrompts::Message(request);
  }
};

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
  // Starts with an account on the SMTP server at port and text as the
  // document.
  void StartWithDocument(uint16_t port, const std::string& text) {
    Start();
    AddAccount(port);
    q_->Main()->RichEdit->SetText(text);
  }
  // Sends the document to you@there.test through peer, a server that holds
  // back its greeting until release is set, and closes the window by its
  // close box (once) when the send waits on the server; from then on the
  // server is let go as soon as speakWhen says so of the window, or when
  // the window's run is over. What the server received.
  std::string CloseWhileTheServerWaits(TLoopbackPeer& peer, std::atomic<bool>& release,
                                       const std::function<bool(TMailSendForm*)>& speakWhen) {
    bool asked = false;
    InModal([&](QWidget* modal) {
      TMailSendForm* form = Compose(modal);
      form->MlSendEditTo->SetText("you@there.test");
      QTimer closer;
      QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!asked && peer.Accepted() && form->MlSendBtnCancel->isEnabled()) {
          asked = true;
          form->close();
        }
        if (asked && speakWhen(form)) release = true;
      });
      closer.start(10);
      form->MlSendBtnOk->click();
    });
    q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
    release = true;
    const std::string received = peer.Finish();
    EXPECT_TRUE(asked);
    return received;
  }
  // A mail stored in a folder as received.
  int PutMail(const std::string& folder, const std::string& from, const std::string& subject,
              const std::vector<std::string>& body, const std::string& attachment = "",
              const std::string& itemName = "", const std::string& itemData = "") {
    TqmMessage msg(nullptr);
    msg.Sender.SetAddress(from);
    msg.Recipients.AddAddress("me@home.test", "");
    msg.Subject = subject;
    for (const std::string& line : body) msg.Body.Add(line);
    if (!attachment.empty()) msg.Attachments.AddFile(attachment);
    if (!itemName.empty()) {
      auto* item = new TqmAttItem;
      item->SetFileName(itemName);
      item->SetContentType("application/octet-stream");
      item->SetEncoding(encBase64);
      item->Data().WriteBuffer(itemData.data(), static_cast<int32_t>(itemData.size()));
      msg.Attachments.Add(item);
    }
    return StoreMail(msg, ReceivedRow(folder, from, subject));
  }
  // The row of a mail in folder as received now.
  static TStoredMail ReceivedRow(const std::string& folder, const std::string& from, const std::string& subject) {
    TStoredMail row;
    row.Category = folder;
    row.SenderAddress = from;
    row.Subject = subject;
    row.Date = ::Date();
    row.Time = ::Time();
    return row;
  }
  // Gets new mail with press called every 10 ms on the way, the account
  // picked and the cancel's message answered.
  void GetNewMailPressing(const std::function<void()>& press);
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

namespace {

// While it lives, this thread's permission checks apply to root too: the
// capabilities that pass over file modes leave the effective set (they stay
// permitted and come back at the end). Without it a root test run could
// write into a read-only folder.
class TFileModesApply {
 public:
  TFileModesApply() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) reduced[0].effective &= ~(1u << cap);
    changed_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~TFileModesApply() {
    if (changed_) syscall(SYS_capset, &header_, saved_);
  }
  TFileModesApply(const TFileModesApply&) = delete;
  TFileModesApply& operator=(const TFileModesApply&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool changed_ = false;
};

// While it lives, a folder its owner may read and enter but not write in;
// at the end the owner may do all again.
class TReadOnlyFolder {
 public:
  explicit TReadOnlyFolder(const std::string& folder) : folder_(folder) {
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  }
  ~TReadOnlyFolder() { fs::permissions(folder_, fs::perms::owner_all); }
  TReadOnlyFolder(const TReadOnlyFolder&) = delete;
  TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

 private:
  std::string folder_;
};

}  // namespace

TEST_F(MailPageTest, SendsTheDocumentWithCopiesSignatureAndDate) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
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
      EXPECT_EQ(form->CmBxSigfile->Text(), folder_.Dir() + "SigFiles/sig.txt") << "shown with the folder separator";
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
  // No address went into the From list, so no empty from.txt is left.
  EXPECT_FALSE(fs::exists(folder_.File("from.txt")));
}

// The server's answer after the data is the moment the mail is taken: its
// copy is in Sent on disk before "Email sent!" shows, so that a program
// ended while the box is open keeps it, and the copy is the mail the
// server stored octet for octet (a multipart mail's boundaries too), the
// text as typed with no empty line after it.
TEST_F(MailPageTest, ADeliveredMailIsInSentBeforeTheUserIsToldAsTheServerGotIt) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
  Start();
  AddAccount(sink.Port());
  std::ofstream(folder_.File("a.txt")) << "alpha file\n";
  TWatchedPrompts watched;
  TPromptsScope scope(watched);
  for (bool attach : {false, true}) {
    SCOPED_TRACE(attach ? "with an attachment" : "plain");
    q_->Main()->RichEdit->SetText("Hello\nsecond line");
    const int before = Rows("Sent");
    int rowsAtNews = -1;
    std::string keptAtNews;
    size_t receivedAtNews = 0;
    watched.Answer(mrOk, "Email sent!");
    watched.When = "Email sent!";
    watched.Step = [&] {
      rowsAtNews = Rows("Sent");
      receivedAtNews = sink.Messages().size();
      TQdbTable email(nullptr);
      email.SetTableName(AppDir + "Data\\email");
      email.Open();
      email.Last();
      keptAtNews = ReadBytes(ResolveFileName(MailFileName(email.FieldByName("RecordNum")->AsInteger())));
    };
    InModal([&](QWidget* modal) {
      TMailSendForm* form = Compose(modal);
      form->MlSendEditTo->SetText("you@there.test");
      form->MlSendEditSubject->SetText("Kept");
      if (attach) form->AttachFiles({folder_.File("a.txt")});
      form->MlSendBtnOk->click();
    });
    q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
    EXPECT_EQ(watched.Unused(), 0u);
    EXPECT_EQ(rowsAtNews, before + 1) << "the copy was in Sent when the user was told";
    EXPECT_EQ(Rows("Sent"), before + 1);
    ShowFolder("Sent");
    EXPECT_EQ(q_->Main()->MlDBListView->ItemText(0, 0), "you@there.test") << "confirmed: no mark";
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), receivedAtNews);
    const std::string& got = messages.back().second;
    EXPECT_TRUE(keptAtNews == got) << "kept " << keptAtNews.size() << " octets, the server stored " << got.size();
    if (attach) {
      EXPECT_NE(got.find("multipart/mixed"), std::string::npos);
    } else {
      EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "Hello\r\nsecond line\r\n");
    }
    EXPECT_NE(got.substr(got.size() - 4), "\r\n\r\n") << "an empty line after the mail";
  }
}

TEST_F(MailPageTest, ZipsAttachmentsWithPasswordInAPrivateFolder) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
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
  // Each entry is marked encrypted (a wrong password would pass unzip's
  // one-byte check of the header, drawn at random, once in 256).
  EXPECT_EQ(RunCommand("/usr/bin/python3 -c 'import sys, zipfile; "
                       "print(all(i.flag_bits & 1 for i in zipfile.ZipFile(sys.argv[1]).infolist()))' '" +
                       zip + "'"),
            "True\n")
      << "the entries are encrypted";
  EXPECT_EQ(ReadBytes(folder_.File("Docs/mail.zip")), "keep me");
  EXPECT_FALSE(fs::exists(folder_.File("mail.zip")));
}

TEST_F(MailPageTest, OutBoxStoresWithoutSendingAndBusyRefuses) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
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

  // A From with a character outside ASCII is refused at the button, as a
  // recipient is: nothing is stored, the window stays with what was typed.
  prompts_.Answer(mrOk, "\"j\xF6@home.test\" cannot send: an email address may hold only ASCII characters");
  prompts_.Answer(mrYes, "Close without sending this email?");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->MlSendEditTo->SetText("later@there.test");
    form->CmBxFrom->SetText("j\xF6@home.test");
    form->BtnOutBox->click();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->MlSendEditTo->Text(), "later@there.test");
    form->MlSendBtnExit->click();
  });
  q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
  EXPECT_EQ(prompts_.Unused(), 0u);
  EXPECT_EQ(Rows("OutBox"), 1);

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

  // A missing return address keeps the window open; Exit closes it, once
  // the typed address may go.
  prompts_.Answer(mrOk, "Must enter your return email address");
  prompts_.Answer(mrYes, "Close without sending this email?");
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
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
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

// An HTML mail that shows a picture by its Content-ID, forwarded through the
// window: the receiver finds the picture under that id, in the
// multipart/related that holds the HTML part, and the picture's bytes.
TEST_F(MailPageTest, AForwardedHtmlMailStillShowsItsPicture) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
  Start();
  AddAccount(sink.Port());
  const std::string mail =
      "From: ann@friend.test\r\nTo: tester@localhost\r\nSubject: Garden\r\n"
      "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=\"a1\"\r\n\r\n--a1\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n\r\nThe roses are out.\r\n--a1\r\n"
      "Content-Type: multipart/related; boundary=\"r1\"\r\n\r\n--r1\r\n"
      "Content-Type: text/html; charset=us-ascii\r\n\r\n<p>The roses are out. <img src=\"cid:rose@friend.test\"></p>\r\n"
      "--r1\r\nContent-Type: image/png\r\nContent-ID: <rose@friend.test>\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: inline\r\n\r\niVBORw0KGgo=\r\n--r1--\r\n\r\n--a1--\r\n";
  StoreMailText(mail, ReceivedRow("InBox", "ann@friend.test", "Garden"));
  ShowFolder("InBox");
  TMnForm* main = q_->Main();
  prompts_.Answer(mrOk, "Email sent!");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->MlSendEditTo->SetText("friend@there.test");
    form->MlSendBtnOk->click();
  });
  main->RunHandler("MlBtnFwdClick", nullptr);
  EXPECT_EQ(prompts_.Unused(), 0u);
  const auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string file = folder_.File("forwarded.eml");
  std::ofstream(file, std::ios::binary) << messages[0].second;
  const std::string script = QN_TEST_SOURCE_DIR "/tests/mail/pymodel.py";
  EXPECT_EQ(RunPython(script, {"cids", file}), "cid rose@friend.test related\n") << messages[0].second;
  EXPECT_EQ(RunPython(script, {"strict", file}), "");
  const std::string model = RunPython(script, {"model", file});
  EXPECT_NE(model.find(" image/png  " + HexOf(std::string("\x89PNG\r\n\x1a\n", 8))), std::string::npos) << model;
}

// A mail's time shows whole in its column ("10:30:00 AM", not cut), in
// every language of the window.
TEST_F(MailPageTest, TheTimeColumnHoldsTheWholeTimeInEveryLanguage) {
  Start();
  TqmMessage msg(nullptr);
  msg.Sender.SetAddress("pal@there.test");
  msg.Subject = "Morning";
  TStoredMail row;
  row.Category = "InBox";
  row.SenderAddress = "pal@there.test";
  row.Subject = msg.Subject;
  row.Date = ::Date();
  row.Time = EncodeTime(10, 30, 0, 0);
  StoreMail(msg, row);
  TMnForm* main = q_->Main();
  ShowFolder("InBox");
  TDBListView* list = main->MlDBListView;
  const std::string shown = list->ItemText(0, 3);
  ASSERT_EQ(shown, FormatDateTime("tt", EncodeTime(10, 30, 0, 0)));
  const QFontMetrics metrics(ToQFont(list->Font(), list->viewport()->logicalDpiY()), list->viewport());
  for (int language = 0; language < main->MnComboBoxLang->count(); ++language) {
    main->MnComboBoxLang->setCurrentIndex(language);
    main->MnComboBoxLangChange(nullptr);
    SCOPED_TRACE(list->DBColumns()[3]->Caption());
    for (const std::string& time : {shown, FormatDateTime("tt", EncodeTime(23, 58, 58, 0))})
      EXPECT_LE(metrics.horizontalAdvance(ToQString(time)) + 2 * kListCellTextInset, list->ColumnWidth(3)) << time;
  }
  if (const char* keep = std::getenv("QN_KEEP_PNG"))
    list->grab().save(QString::fromStdString(std::string(keep) + "/mail-list.png"));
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

  // Pasted Cyrillic under a Greek subject is stored and shown as it was.
  const std::string greek = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1";
  const std::string russian = "\xD0\xA2\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82";
  QApplication::clipboard()->setText(QString::fromStdString(russian + " one\nline two"));
  prompts_.Answer(mrOk, "Email created in InBox!");
  InModal([&](QWidget* modal) {
    auto* form = dynamic_cast<TAddEmailForm*>(modal);
    ASSERT_NE(form, nullptr);
    form->CmBxEmlAddress->SetText("pal@there.test");
    form->EditSubject->SetTextUtf8(greek);
    form->BtnPaste->click();
    form->BtnOK->click();
  });
  q_->Main()->RunHandler("BtnAddEmailClick", nullptr);
  ASSERT_EQ(Rows("InBox"), 2);
  TqmMessage greekMail(nullptr);
  greekMail.LoadFromFile(MailFileName(2));
  ASSERT_TRUE(greekMail.HasSubjectSource());
  EXPECT_EQ(greekMail.SubjectSource(), greek);
  ASSERT_TRUE(greekMail.HasBodySource());
  EXPECT_EQ(CharsetToUtf8(greekMail.BodyCharSet(), greekMail.BodySource()), russian + " one\r\nline two\r\n");
  ShowFolder("InBox");
  ASSERT_TRUE(DataMod->EmailTbl->Locate("RecordNum", Variant(static_cast<int32_t>(2)), TLocateOptions()));
  q_->Main()->MlDBListViewClick(nullptr);
  EXPECT_NE(q_->Main()->MlRichEdit->TextUtf8().find(russian + " one\r\nline two"), std::string::npos)
      << q_->Main()->MlRichEdit->TextUtf8();
}

// The From list holds every contact's address once, sorted, and opening
// the window leaves the contacts page on the contact it showed, on the
// grid's line it stood on (a list longer than the grid, the contact on its
// third line).
TEST_F(MailPageTest, TheClipboardWindowListsEveryContactsAddress) {
  std::string sql =
      "INSERT INTO contacts (RecordNumber, LastName, EMailAddress) VALUES (1, 'Adams', 'zed@last.test');"
      "INSERT INTO contacts (RecordNumber, LastName, EMailAddress) VALUES (2, 'Brown', '');"
      "INSERT INTO contacts (RecordNumber, LastName, EMailAddress) VALUES (3, 'Clark', 'amy@first.test');"
      "INSERT INTO contacts (RecordNumber, LastName, EMailAddress) VALUES (4, 'Dunn', 'Amy@First.test');"
      "INSERT INTO contacts (RecordNumber, LastName, EMailAddress) VALUES (5, 'Evans', 'max@mid.test')";
  for (int i = 10; i < 70; ++i)
    sql += ";INSERT INTO contacts (RecordNumber, LastName) VALUES (" + std::to_string(i) + ", 'Aa" +
           std::to_string(i) + "')";
  folder_.Sql(sql);
  Start();
  TQdbTable* contacts = DataMod->CbContTbl;
  TDBGrid* grid = q_->Main()->CbDBGridContacts;
  q_->Main()->MnPageControl->SetActivePageIndex(1);
  ASSERT_TRUE(contacts->Locate("LastName", Variant(std::string("Clark")), {}));
  PumpUntil([] { return false; }, 5);
  ASSERT_GT(grid->VisibleRowCount(), 6);
  ASSERT_GT(grid->Row(), 2);
  for (int up = grid->Row() - 2; up > 0; --up) contacts->Prior();
  ASSERT_EQ(grid->Row(), 2);
  ASSERT_NE(grid->CellText(0, 1), "Aa10") << "the grid is scrolled";
  const std::string current = contacts->FieldByName("LastName")->AsString();
  const std::string top = grid->CellText(0, 1);
  std::vector<std::string> listed;
  InModal([&](QWidget* modal) {
    auto* form = dynamic_cast<TAddEmailForm*>(modal);
    ASSERT_NE(form, nullptr);
    for (int i = 0; i < form->CmBxEmlAddress->count(); ++i)
      listed.push_back(FromQString(form->CmBxEmlAddress->itemText(i)));
    EXPECT_EQ(form->CmBxEmlAddress->Text(), "");
    form->BtnCancel->click();
  });
  q_->Main()->RunHandler("BtnAddEmailClick", nullptr);
  EXPECT_EQ(listed, (std::vector<std::string>{"amy@first.test", "max@mid.test", "zed@last.test"}));
  EXPECT_EQ(contacts->FieldByName("LastName")->AsString(), current);
  EXPECT_EQ(contacts->State(), dsBrowse);
  PumpUntil([] { return false; }, 3);
  EXPECT_EQ(grid->Row(), 2) << "the contact stays on its line";
  EXPECT_EQ(grid->CellText(0, 1), top);
}

// Mail rows loaded with qdb sql leave line 29 behind: a stored mail takes
// the number above the largest row, so that no two rows name one file.
TEST_F(MailPageTest, AStoredMailAfterLoadedRowsTakesTheNumberAboveTheLargest) {
  folder_.Sql("INSERT INTO email (RecordNum, MailCategory, Subject) VALUES (40, 'InBox', 'loaded');"
              "INSERT INTO email (RecordNum, MailCategory, Subject) VALUES (7, 'InBox', 'loaded')");
  Start();
  EXPECT_EQ(PutMail("InBox", "pal@there.test", "new", {"body"}), 41);
  EXPECT_EQ(q_->Setup()->Line(setup_line::LastMail), "41");
  EXPECT_TRUE(FileExists(MailFileName(41)));
  EXPECT_EQ(Rows("InBox"), 3);
}

// With no From address to keep, closing the compose window leaves no empty
// from.txt behind.
TEST_F(MailPageTest, AComposeWindowWithoutFromAddressesLeavesNoFromFile) {
  Start();
  InModal([&](QWidget* modal) { Compose(modal)->MlSendBtnExit->click(); });
  q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
  EXPECT_FALSE(fs::exists(folder_.File("from.txt")));
}

TEST_F(MailPageTest, FolderRulesTrashAndSorting) {
  Start();
  TMnForm* main = q_->Main();
  // New folders: case-insensitive duplicates, the length and quote rule.
  prompts_.AnswerInput("inbox", "Enter new mail category").Answer(mrOk, "Category \"inbox\" already exists!");
  main->RunHandler("MlBtnNewFolderClick", nullptr);
  prompts_.AnswerInput("Thirteen char", "Enter new mail category")
      .Answer(mrOk, "Folder names have 1 to 12 characters and no quotes");
  main->RunHandler("MlBtnNewFolderClick", nullptr);
  prompts_.AnswerInput("It's", "Enter new mail category")
      .Answer(mrOk, "Folder names have 1 to 12 characters and no quotes");
  main->RunHandler("MlBtnNewFolderClick", nullptr);
  const int nodes = main->MlTreeView->NodeCount();
  prompts_.AnswerInput("Work", "Enter new mail category");
  main->RunHandler("MlBtnNewFolderClick", nullptr);
  ASSERT_EQ(main->MlTreeView->NodeCount(), nodes + 1);
  EXPECT_EQ(main->MlTreeView->Nodes(nodes)->Text(), "Work");

  PutMail("InBox", "zed@a.test", "Beta", {"b"});
  PutMail("InBox", "amy@a.test", "Alpha", {"a"});
  ShowFolder("InBox");
  EXPECT_EQ(main->MlLblEmailsNum->Caption(), "2");
  EXPECT_TRUE(main->MlBtnReply->isEnabled());
  EXPECT_FALSE(main->BtnEmptyTrash->isEnabled());
  main->MlDBListViewColumnClick(nullptr, 1);
  EXPECT_EQ(DataMod->EmailTbl->IndexFieldNames(), "Subject");
  DataMod->EmailTbl->First();
  EXPECT_EQ(DataMod->EmailTbl->FieldByName("Subject")->AsString(), "Alpha");
  main->MlDBListViewColumnClick(nullptr, 3);
  EXPECT_EQ(DataMod->EmailTbl->IndexFieldNames(), "Subject") << "the Time column does not sort";

  // Delete moves the current mail to Trash; a drop moves it to a folder.
  TKey del = VK_DELETE;
  main->MlDBListViewKeyDown(nullptr, del, 0);
  EXPECT_EQ(main->MlLblEmailsNum->Caption(), "1");
  QTreeWidgetItem* work = main->MlTreeView->Nodes(nodes)->Item();
  const QPoint at = main->MlTreeView->visualItemRect(work).center();
  bool accept = false;
  main->MlTreeViewDragOver(nullptr, main->MlDBListView, at.x(), at.y(), accept);
  EXPECT_TRUE(accept);
  main->MlTreeViewDragOver(nullptr, main->MlTreeView, at.x(), at.y(), accept);
  EXPECT_FALSE(accept) << "only mail rows are taken";
  main->MlTreeViewDragDrop(nullptr, main->MlDBListView, at.x(), at.y());
  EXPECT_EQ(main->MlLblEmailsNum->Caption(), "0");
  EXPECT_FALSE(main->MlBtnReply->isEnabled());
  EXPECT_EQ(Rows("Work"), 1);
  EXPECT_EQ(Rows("Trash"), 1);

  // Required folders stay; a folder with mail stays; an empty one goes.
  ShowFolder("Sent");
  prompts_.Answer(mrOk, "The folder Sent is required by Qn Mail.");
  main->MlTreeViewKeyDown(nullptr, del, 0);
  ShowFolder("Work");
  prompts_.Answer(mrOk, "Work\r\nis not empty!");
  main->MlTreeViewKeyDown(nullptr, del, 0);
  main->MlDBListViewKeyDown(nullptr, del, 0);
  EXPECT_EQ(Rows("Trash"), 2);
  ShowFolder("Work");
  main->MlTreeViewKeyDown(nullptr, del, 0);
  EXPECT_EQ(main->MlTreeView->NodeCount(), nodes);
  TQdbTable* folders = DataMod->ECatTbl;
  int work_rows = 0;
  for (folders->First(); !folders->Eof(); folders->Next())
    if (folders->FieldByName("CategoryName")->AsString() == "Work") ++work_rows;
  EXPECT_EQ(work_rows, 0);

  // Trash: Delete keeps the mail there; emptying deletes rows and files,
  // also when a file is already gone.
  ShowFolder("Trash");
  EXPECT_TRUE(main->BtnEmptyTrash->isEnabled());
  main->MlDBListViewKeyDown(nullptr, del, 0);
  EXPECT_EQ(Rows("Trash"), 2);
  DeleteFileAt(MailFileName(1));
  prompts_.Answer(mrCancel, "Are you SURE");
  main->RunHandler("BtnEmptyTrashClick", nullptr);
  EXPECT_EQ(Rows("Trash"), 2);
  prompts_.Answer(mrOk, "Are you SURE");
  main->RunHandler("BtnEmptyTrashClick", nullptr);
  EXPECT_EQ(Rows("Trash"), 0);
  EXPECT_FALSE(FileExists(MailFileName(2)));
  EXPECT_EQ(main->MlLblEmailsNum->Caption(), "0");
  EXPECT_FALSE(main->BtnEmptyTrash->isEnabled());
}

TEST_F(MailPageTest, ShowsMailsAndSavesAttachmentsWhereTheUserSaid) {
  Start();
  TMnForm* main = q_->Main();
  PutMail("InBox", "x@a.test", "Files", {"body"}, "", "../../x", "first");
  ShowFolder("InBox");
  ASSERT_EQ(main->MlListView2->ItemCount(), 1);
  EXPECT_EQ(main->MlRichEdit->Lines()[1], "To:  \t\tme@home.test");
  EXPECT_EQ(main->MlRichEdit->Lines()[3], "Subject:\t\tFiles");
  fs::create_directories(folder_.File("saved"));
  main->MlListView2->setCurrentRow(0);
  prompts_.AnswerSave(folder_.File("saved/x"), "Save EMail Attachment");
  main->MlListView2Click(nullptr);
  EXPECT_EQ(prompts_.Shown().back().Kind, TPromptKind::Save);
  EXPECT_EQ(ReadBytes(folder_.File("saved/x")), "first");
  // The file the user confirmed replacing is replaced.
  WriteBytes(folder_.File("saved/x"), "older");
  prompts_.AnswerSave(folder_.File("saved/x"), "Save EMail Attachment");
  main->MlListView2Click(nullptr);
  EXPECT_EQ(ReadBytes(folder_.File("saved/x")), "first");
  EXPECT_FALSE(fs::exists(folder_.File("saved/x (2)")));

  // A name with another system's folders is proposed by its last part and
  // written under the name the user confirmed.
  PutMail("Sent", "y@a.test", "More", {"body"}, "", "C:\\y\\z.exe", "second");
  ShowFolder("Sent");
  main->MlListView2->setCurrentRow(0);
  prompts_.AnswerSave(folder_.File("saved/other.exe"), "Save EMail Attachment");
  main->MlListView2Click(nullptr);
  EXPECT_EQ(ReadBytes(folder_.File("saved/other.exe")), "second");

  // Full headers; a missing file; a mail without recipients.
  SetLine(setup_line::FullHeaders, "Yes");
  main->MlDBListViewClick(nullptr);
  EXPECT_NE(main->MlRichEdit->Lines().Text().find("Subject: More"), std::string::npos);
  DeleteFileAt(MailFileName(2));
  main->MlDBListViewClick(nullptr);
  EXPECT_EQ(main->MlRichEdit->Lines()[0], "Can not find mail file ");
  EXPECT_TRUE(main->MlListView2->isHidden());

  // A name in characters the suite's text lacks, too long for the disk in
  // UTF-8: proposed as the suite shows it, saved under the mail's own name
  // shortened on a character boundary, its extension kept.
  std::string ka, pct;
  for (int i = 0; i < 100; ++i) {
    ka += "\xE3\x81\x8B";
    pct += "%E3%81%8B";
  }
  const int japanese = PutMail("Sent", "y@a.test", "Japanese name", {"replaced"});
  WriteBytes(ResolveFileName(MailFileName(japanese)),
             "From: y@a.test\r\nSubject: Japanese name\r\nMIME-Version: 1.0\r\n"
             "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
             "--b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename*=UTF-8''" + pct + ".pdf\r\n\r\ndGhpcmQ=\r\n--b--\r\n");
  ShowFolder("Sent");
  ASSERT_TRUE(DataMod->EmailTbl->Locate("RecordNum", Variant(static_cast<int32_t>(japanese)), TLocateOptions()));
  main->MlDBListViewClick(nullptr);
  ASSERT_EQ(main->MlListView2->ItemCount(), 1);
  const std::string shown = std::string(100, '?') + ".pdf";
  EXPECT_EQ(FromQString(main->MlListView2->item(0)->text()), shown);
  main->MlListView2->setCurrentRow(0);
  prompts_.AnswerSave(folder_.File("saved\\") + shown, "Save EMail Attachment");
  main->MlListView2Click(nullptr);
  EXPECT_EQ(ReadBytes(folder_.File("saved/") + ka.substr(0, 249) + ".pdf"), "third");
  // Saved again: the user confirmed replacing "???.pdf", not the file of
  // the mail's own name, which stays; the copy gets a numbered name.
  WriteBytes(folder_.File("saved/") + ka.substr(0, 249) + ".pdf", "mine");
  prompts_.AnswerSave(folder_.File("saved\\") + shown, "Save EMail Attachment");
  main->MlListView2Click(nullptr);
  EXPECT_EQ(ReadBytes(folder_.File("saved/") + ka.substr(0, 249) + ".pdf"), "mine");
  EXPECT_EQ(ReadBytes(folder_.File("saved/") + ka.substr(0, 246) + " (2).pdf"), "third");
}

namespace {

std::string RawMail(const std::string& from, const std::string& subject, const std::string& body) {
  return "From: " + from + "\r\nTo: tester@localhost\r\nSubject: " + subject +
         "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + subject.substr(0, 3) + "@t>\r\n\r\n" + body +
         "\r\n";
}

// The subject of a stored mail file, read by Python's email package.
std::string PythonSubject(const std::string& file) {
  return RunCommand("/usr/bin/python3 -c \"import email,sys; m=email.message_from_binary_file(open(sys.argv[1],'rb'));"
                    " print(m['Subject'], m.get_payload().strip())\" '" + file + "'");
}

void ClickOkWhenPickerOpens() {
  WhenModalOpens([](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    auto* ok = modal->findChild<TButton*>("OKBtn");
    ASSERT_NE(ok, nullptr);
    ok->click();
  });
}

void MailPageTest::GetNewMailPressing(const std::function<void()>& press) {
  QTimer presser;
  QObject::connect(&presser, &QTimer::timeout, press);
  presser.start(10);
  ClickOkWhenPickerOpens();
  prompts_.Answer(mrOk, "canceled");
  q_->Main()->RunHandler("MlBtnGetNewMailClick", nullptr);
  presser.stop();
}

}  // namespace

TEST_F(MailPageTest, GetEmailFiltersSpamRetrievesAndSendsTheOutBox) {
  TDovecot dovecot;
  if (!dovecot.Start()) QN_PEER_UNAVAILABLE(dovecot.WhyNot);
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
  dovecot.PutMail("1.m", RawMail("good@friend.test", "Lunch", "See you at noon"));
  dovecot.PutMail("2.m", RawMail("x@friend.test", "You win a prize", "spam one"));
  dovecot.PutMail("3.m", RawMail("spammer@bad.test", "Hello", "spam two"));
  dovecot.PutMail("4.m", RawMail("other@friend.test", "You WIN a prize", "not spam by case"));
  std::vector<std::string> lines = SeedSettings();
  lines[setup_line::LastMail] = "28";
  lines[setup_line::SpamSubjects] = "win";
  lines[setup_line::SpamAddresses] = "bad.test";
  Start(lines);
  AddAccount(sink.Port(), dovecot.Port(), TDovecot::kPassword);
  PutMail("OutBox", "me@home.test", "Out one", {"first out"});
  PutMail("OutBox", "me@home.test", "Out two", {"second out"});
  ShowFolder("InBox");
  TMnForm* main = q_->Main();
  ClickOkWhenPickerOpens();
  prompts_.Answer(mrYes, "Send email in OutBox?")
      .Answer(mrOk, "There are no (more) messages waiting")
      .Answer(mrOk, "E-Mail from OutBox has been sent!");
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  EXPECT_TRUE(dovecot.Mails().empty()) << "spam deleted, the rest retrieved and deleted";
  EXPECT_EQ(Rows("InBox"), 2);
  EXPECT_EQ(PythonSubject(ResolveFileName(MailFileName(31))), "Lunch See you at noon\n");
  EXPECT_EQ(PythonSubject(ResolveFileName(MailFileName(32))), "You WIN a prize not spam by case\n");
  EXPECT_EQ(q_->Setup()->Line(setup_line::LastMail), "32");
  EXPECT_EQ(Rows("OutBox"), 0);
  EXPECT_EQ(Rows("Sent"), 2);
  ASSERT_EQ(sink.Messages().size(), 2u);
  // Each Sent file holds the mail the server stored, octet for octet.
  std::vector<std::string> kept = {ReadBytes(ResolveFileName(MailFileName(29))),
                                   ReadBytes(ResolveFileName(MailFileName(30)))};
  std::vector<std::string> got = {sink.Messages()[0].second, sink.Messages()[1].second};
  std::sort(kept.begin(), kept.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(kept, got);
  EXPECT_EQ(DataMod->EmailTbl->Filter(), "MailCategory = 'InBox'");
  EXPECT_EQ(DataMod->MlqmMsg->Tag(), 0);
  EXPECT_TRUE(main->MlBtnGetNewMail->isEnabled());
  EXPECT_TRUE(main->MlBtnCancel->isHidden());
  EXPECT_TRUE(main->MlTreeView->isEnabled());
}

// The page's Cancel (X) while the OutBox is sent to a server that stopped
// reading: the send stops with the cancel, the server never sees the
// mail's closing ".", the mail stays in the OutBox, and the page stays busy
// (no Get email can start on the client) until the send has ended.
TEST_F(MailPageTest, CancelStopsAnOutBoxSend) {
  TDovecot dovecot;
  if (!dovecot.Start()) QN_PEER_UNAVAILABLE(dovecot.WhyNot);
  std::atomic<bool> reading{false};
  TLoopbackPeer smtp({PeerSend("220 hi\r\n"), PeerExpect("EHLO"), PeerSend("250 ok\r\n"), PeerExpect("MAIL"),
                      PeerSend("250 ok\r\n"), PeerExpect("RCPT"), PeerSend("250 ok\r\n"), PeerExpect("DATA"),
                      PeerSend("354 go\r\n"), PeerExpect("Subject"), PeerHold(reading), PeerStall()},
                     4096);
  Start();
  AddAccount(smtp.Port(), dovecot.Port(), TDovecot::kPassword);
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 26);
  std::ofstream(folder_.File("big.txt"), std::ios::binary) << big;
  PutMail("OutBox", "me@home.test", "Big one", {"see attached"}, folder_.File("big.txt"));
  TMnForm* main = q_->Main();
  ShowFolder("InBox");
  QTimer presser;
  bool pressed = false;
  QObject::connect(&presser, &QTimer::timeout, [&] {
    if (pressed || main->MlBtnCancel->isHidden() || DataMod->MlSMTP->QueuedBytes() <= 0) return;
    pressed = true;
    main->MlBtnCancel->click();
    // The send beneath has not ended yet: the page is still busy.
    EXPECT_FALSE(main->MlBtnGetNewMail->isEnabled());
    EXPECT_EQ(DataMod->MlqmMsg->Tag(), 1);
  });
  presser.start(10);
  ClickOkWhenPickerOpens();
  prompts_.Answer(mrYes, "Send email in OutBox?")
      .Answer(mrOk, "There are no (more) messages waiting")
      .Answer(mrOk, "canceled");
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  presser.stop();
  reading = true;
  EXPECT_TRUE(pressed);
  EXPECT_EQ(prompts_.Unused(), 0u);
  EXPECT_EQ(prompts_.Shown().back().Type, mtError);
  EXPECT_FALSE(DataMod->MlSMTP->IsOpen());
  EXPECT_EQ(smtp.Finish().find("\r\n.\r\n"), std::string::npos) << "the server got the whole mail";
  EXPECT_EQ(Rows("OutBox"), 1);
  EXPECT_EQ(Rows("Sent"), 0);
  EXPECT_EQ(DataMod->MlqmMsg->Tag(), 0);
  EXPECT_TRUE(main->MlBtnGetNewMail->isEnabled());
  EXPECT_TRUE(main->MlBtnCancel->isHidden());
}

// An OutBox mail that a server read whole with its "." before it closed
// without a word may have been delivered: Get email moves it to Sent,
// marked as not confirmed, so that the next Get email does not send it
// again unasked. Its file then holds the octets that left; where they
// cannot be written it keeps the mail as it was, and the send's failure
// says so after its own words.
TEST_F(MailPageTest, AnOutBoxMailThatMayHaveGoneLeavesTheOutBox) {
  TDovecot dovecot;
  if (!dovecot.Start()) QN_PEER_UNAVAILABLE(dovecot.WhyNot);
  auto closingPeer = [] {
    return std::make_unique<TLoopbackPeer>(std::vector<TPeerStep>{
        PeerSend("220 hi\r\n"), PeerExpect("EHLO"), PeerSend("250 ok\r\n"), PeerExpect("MAIL"),
        PeerSend("250 ok\r\n"), PeerExpect("RCPT"), PeerSend("250 ok\r\n"), PeerExpect("DATA"),
        PeerSend("354 go\r\n"), PeerExpect("\r\n.\r\n"), PeerClose()});
  };
  // The mail's octets as the peer received them between DATA and the
  // closing "." (the test's mails have no line that starts with a dot).
  auto dataOf = [](const std::string& received) {
    const size_t from = received.find("DATA\r\n") + 6;
    return received.substr(from, received.find("\r\n.\r\n", from) + 2 - from);
  };
  std::unique_ptr<TLoopbackPeer> peer = closingPeer();
  Start();
  AddAccount(peer->Port(), dovecot.Port(), TDovecot::kPassword);
  // With an attachment: a mail built again from its file would take a new
  // boundary.
  std::ofstream(folder_.File("note.txt"), std::ios::binary) << "a note\r\n";
  const int first = PutMail("OutBox", "me@home.test", "Maybe gone", {"once only"}, folder_.File("note.txt"));
  TMnForm* main = q_->Main();
  ShowFolder("InBox");
  ClickOkWhenPickerOpens();
  prompts_.Answer(mrYes, "Send email in OutBox?")
      .Answer(mrOk, "There are no (more) messages waiting")
      .Answer(mrOk, "The server closed the connection; the server may have received the mail");
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  EXPECT_EQ(Rows("OutBox"), 0);
  ASSERT_EQ(Rows("Sent"), 1);
  TQdbTable email(nullptr);
  email.SetTableName(AppDir + "Data\\email");
  email.Open();
  email.First();
  EXPECT_EQ(email.FieldByName("SenderName")->AsString(), kUnconfirmedMark);
  // The next Get email has no OutBox to offer.
  ClickOkWhenPickerOpens();
  prompts_.Answer(mrOk, "There are no (more) messages waiting");
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  EXPECT_EQ(prompts_.Unused(), 0u);
  const std::string received = peer->Finish();
  EXPECT_EQ(received.find("MAIL FROM"), received.rfind("MAIL FROM")) << "sent once";
  EXPECT_NE(received.find("Subject: Maybe gone"), std::string::npos);
  EXPECT_EQ(ReadBytes(ResolveFileName(MailFileName(first))), dataOf(received));

  // A Mail folder nobody may write in: the mail still leaves the OutBox
  // marked, its file stays as it was, and the user is told both.
  const int second =
      PutMail("OutBox", "me@home.test", "Maybe gone too", {"twice only"}, folder_.File("note.txt"));
  const std::string stored = ReadBytes(ResolveFileName(MailFileName(second)));
  peer = closingPeer();
  TQdbTable* accounts = DataMod->MlAcctTbl;
  accounts->Edit();
  accounts->FieldByName("SmtpServer")->SetAsString("127.0.0.1:" + std::to_string(peer->Port()));
  accounts->Post();
  {
    const std::string mail = folder_.File("Mail");
    TReadOnlyFolder readOnly(mail);
    TFileModesApply modes;
    ClickOkWhenPickerOpens();
    prompts_.Answer(mrYes, "Send email in OutBox?")
        .Answer(mrOk, "There are no (more) messages waiting")
        .Answer(mrOk, "The server closed the connection; the server may have received the mail; its copy in Sent "
                      "keeps the mail as it was in the OutBox");
    main->RunHandler("MlBtnGetNewMailClick", nullptr);
  }
  EXPECT_EQ(prompts_.Unused(), 0u);
  EXPECT_EQ(prompts_.Shown().back().Type, mtError);
  EXPECT_EQ(Rows("OutBox"), 0);
  EXPECT_EQ(Rows("Sent"), 2);
  EXPECT_EQ(ReadBytes(ResolveFileName(MailFileName(second))), stored);
  const std::string again = peer->Finish();
  EXPECT_NE(again.find("Subject: Maybe gone too"), std::string::npos);
  EXPECT_NE(dataOf(again), stored) << "the row would pass with the sent octets written";
  TQdbTable rows(nullptr);
  rows.SetTableName(AppDir + "Data\\email");
  rows.Open();
  int marked = 0;
  for (rows.First(); !rows.Eof(); rows.Next())
    if (rows.FieldByName("SenderName")->AsString() == kUnconfirmedMark) ++marked;
  EXPECT_EQ(marked, 2);
}

TEST_F(MailPageTest, GetEmailFailuresEndIdle) {
  TDovecot dovecot;
  if (!dovecot.Start()) QN_PEER_UNAVAILABLE(dovecot.WhyNot);
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
  Start();
  TMnForm* main = q_->Main();
  // No account at all.
  prompts_.Answer(mrOk, "There are no mail accounts");
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  AddAccount(sink.Port(), dovecot.Port(), "wrong");
  PutMail("OutBox", "me@home.test", "Waiting", {"w"});
  // A refused login with the OutBox chosen: the error shows, nothing is
  // sent, and the page is idle again with the flag 0.
  ClickOkWhenPickerOpens();
  prompts_.Answer(mrYes, "Send email in OutBox?").Answer(mrOk, "");
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  EXPECT_EQ(prompts_.Shown().back().Type, mtError);
  EXPECT_TRUE(sink.Messages().empty());
  EXPECT_EQ(Rows("OutBox"), 1);
  EXPECT_EQ(DataMod->MlqmMsg->Tag(), 0);
  EXPECT_TRUE(main->MlBtnGetNewMail->isEnabled());
  EXPECT_TRUE(main->MlBtnCancel->isHidden());
  // Cancelled picker and an empty mailbox with Leave On Server: nothing
  // happens beyond the "no (more) messages" box.
  WhenModalOpens([](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    modal->findChild<TButton*>("CancelBtn")->click();
  });
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  // While the periodic check runs, Get email refuses.
  DataMod->MailCheckRunning = true;
  prompts_.Answer(mrOk, "checking for mail");
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  DataMod->MailCheckRunning = false;
}

TEST_F(MailPageTest, PasswordPromptAndLeaveOnServer) {
  TDovecot dovecot;
  if (!dovecot.Start()) QN_PEER_UNAVAILABLE(dovecot.WhyNot);
  dovecot.PutMail("1.m", RawMail("good@friend.test", "Keep", "kept on the server"));
  std::vector<std::string> lines = SeedSettings();
  lines[setup_line::LeaveOnServer] = "Yes";
  Start(lines);
  AddAccount(25, dovecot.Port());
  TMnForm* main = q_->Main();
  // The prompt cancelled: quietly idle.
  ClickOkWhenPickerOpens();
  prompts_.CancelInput("Enter mail password:");
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  EXPECT_EQ(prompts_.Shown().back().Masked, true);
  EXPECT_TRUE(main->MlBtnGetNewMail->isEnabled());
  // Twice with the typed password: the mail stays, and is stored once.
  for (int i = 0; i < 2; ++i) {
    ClickOkWhenPickerOpens();
    prompts_.AnswerInput(TDovecot::kPassword, "Enter mail password:")
        .Answer(mrOk, "There are no (more) messages waiting");
    main->RunHandler("MlBtnGetNewMailClick", nullptr);
  }
  EXPECT_EQ(Rows("InBox"), 1);
  EXPECT_EQ(dovecot.Mails().size(), 1u);
  EXPECT_TRUE(DataMod->MlqmPOP->Password.empty()) << "the password is not kept";
}

// "Leave On Server": each Get email stores what came since the last, and
// the mails stay on the server. A mail gone from the server is forgotten;
// unticked, the next Get email deletes the kept mails without storing them
// again.
TEST_F(MailPageTest, LeaveOnServerStoresEachMailOnce) {
  TDovecot dovecot;
  if (!dovecot.Start()) QN_PEER_UNAVAILABLE(dovecot.WhyNot);
  dovecot.PutMail("1.m", RawMail("a@friend.test", "One", "first"));
  dovecot.PutMail("2.m", RawMail("b@friend.test", "Two", "second"));
  std::vector<std::string> lines = SeedSettings();
  lines[setup_line::LeaveOnServer] = "Yes";
  Start(lines);
  AddAccount(25, dovecot.Port(), TDovecot::kPassword);
  TMnForm* main = q_->Main();
  ShowFolder("InBox");
  auto get = [&] {
    ClickOkWhenPickerOpens();
    prompts_.Answer(mrOk, "There are no (more) messages waiting");
    main->RunHandler("MlBtnGetNewMailClick", nullptr);
    EXPECT_EQ(prompts_.Unused(), 0u);
    EXPECT_EQ(prompts_.Shown().back().Text, "There are no (more) messages waiting");
  };
  auto remembered = [&] {
    std::string text;
    EXPECT_EQ(ReadWholeFile(TStoredUidls::FileName(), &text), 0u);
    return std::count(text.begin(), text.end(), '\n');
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i + 1);
    get();
    EXPECT_EQ(Rows("InBox"), 2);
    EXPECT_EQ(dovecot.Mails().size(), 2u);
    EXPECT_EQ(remembered(), 2);
  }
  // One more arrives, one goes (another program deleted it).
  dovecot.PutMail("3.m", RawMail("c@friend.test", "Three", "third"));
  dovecot.RemoveMail("1.m");
  get();
  EXPECT_EQ(Rows("InBox"), 3);
  EXPECT_EQ(remembered(), 2);
  std::vector<std::string> subjects;
  for (int n = 1; n <= 3; ++n) {
    const std::string text = PythonSubject(ResolveFileName(MailFileName(n)));
    subjects.push_back(text.substr(0, text.find(' ')));
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"One", "Two", "Three"}));
  // Deleting from the server again: nothing is stored twice.
  q_->Setup()->SetLine(setup_line::LeaveOnServer, "No");
  get();
  EXPECT_EQ(Rows("InBox"), 3);
  EXPECT_TRUE(dovecot.Mails().empty());
  EXPECT_EQ(remembered(), 0);
}

TEST_F(MailPageTest, BigViewShowsTheMailReadOnlyAndADoubleClickClosesIt) {
  Start();
  PutMail("InBox", "x@a.test", "Long one", {"first line", "second line", "third line"});
  ShowFolder("InBox");
  TMnForm* main = q_->Main();
  main->MlDBListViewClick(nullptr);
  const std::string shown = main->MailViewText();
  ASSERT_NE(shown.find("third line"), std::string::npos);
  bool opened = false;
  WhenModalOpens([&](QWidget* modal) {
    auto* view = dynamic_cast<TMlBigViewForm*>(modal);
    ASSERT_NE(view, nullptr);
    opened = true;
    EXPECT_EQ(view->Caption(), "  Email Big View");
    EXPECT_TRUE(view->MlBvRichEdit->ReadOnly());
    EXPECT_EQ(FromQString(view->MlBvRichEdit->toPlainText()), shown);
    EXPECT_EQ(view->MlBvRichEdit->SelStart(), 0);
    QDir().mkpath(QN_TEST_BINARY_DIR "/png");
    view->grab().toImage().save(QN_TEST_BINARY_DIR "/png/mail_big_view.png");
    // A double click on the window's frame closes it.
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view, &click);
  });
  DataMod->MlMiBigViewClick(nullptr);
  EXPECT_TRUE(opened);
}

TEST_F(MailPageTest, GetEmailWithAnEmptyMailboxAndARefusedOutBoxMail) {
  TDovecot dovecot;
  if (!dovecot.Start()) QN_PEER_UNAVAILABLE(dovecot.WhyNot);
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
  Start();
  AddAccount(sink.Port(), dovecot.Port(), TDovecot::kPassword);
  TMnForm* main = q_->Main();
  ShowFolder("InBox");
  // An empty mailbox and no OutBox: only the "no (more) messages" box.
  ClickOkWhenPickerOpens();
  prompts_.Answer(mrOk, "There are no (more) messages waiting");
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  EXPECT_EQ(Rows("InBox"), 0);
  EXPECT_EQ(q_->Setup()->Line(setup_line::LastMail), "0");

  // The second OutBox mail is refused by the server: the first is sent and
  // moved, the refused one stays in the OutBox, the page ends idle.
  const int first = PutMail("OutBox", "me@home.test", "Goes", {"one"});
  TqmMessage refused(nullptr);
  refused.Sender.SetAddress("me@home.test");
  refused.Recipients.AddAddress("refuse@there.test", "");
  refused.Subject = "Stays";
  refused.Body.Add("two");
  TStoredMail row;
  row.Category = "OutBox";
  row.SenderAddress = "refuse@there.test";
  row.Subject = "Stays";
  // A day older: the OutBox is sent newest first, so it comes second.
  row.Date = ::Date() - 1;
  row.Time = ::Time();
  StoreMail(refused, row);
  ASSERT_GT(first, 0);
  ClickOkWhenPickerOpens();
  prompts_.Answer(mrYes, "Send email in OutBox?")
      .Answer(mrOk, "There are no (more) messages waiting")
      .Answer(mrOk, "");
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  EXPECT_EQ(prompts_.Shown().back().Type, mtError);
  EXPECT_EQ(sink.Messages().size(), 1u);
  EXPECT_EQ(Rows("Sent"), 1);
  EXPECT_EQ(Rows("OutBox"), 1);
  EXPECT_EQ(DataMod->EmailTbl->Filter(), "MailCategory = 'InBox'");
  EXPECT_EQ(DataMod->MlqmMsg->Tag(), 0);
  EXPECT_TRUE(main->MlBtnGetNewMail->isEnabled());
  EXPECT_TRUE(main->MlBtnCancel->isHidden());
}

TEST_F(MailPageTest, TransferStatusTextsAndDialUpCaptions) {
  Start();
  TDataMod* dm = DataMod;
  TMnForm* main = q_->Main();
  auto panel = [&] { return main->MlStatusBar->Panels(0).Text; };
  std::string error = "Connection refused";
  struct TCase {
    std::function<void()> fire;
    std::string text;
  };
  const std::vector<TCase> pop = {
      {[&] { dm->MlqmPOPOpen(nullptr); }, "Opening connection"},
      {[&] { dm->MlqmPOPClosing(nullptr); }, "Closing connection"},
      {[&] { dm->MlqmPOPCancel(nullptr); }, "Canceled"},
      {[&] { dm->MlqmPOPClosed(nullptr); }, "Connection closed"},
  };
  for (const TCase& c : pop) {
    c.fire();
    EXPECT_EQ(panel(), c.text);
  }
  dm->MlqmPOPProgress(nullptr, 40, 0);
  EXPECT_EQ(main->MlProgressBar->Position(), 40);
  dm->MlqmPOPClosed(nullptr);
  EXPECT_EQ(main->MlProgressBar->Position(), 0);
  dm->MlqmPOPError(nullptr, error);
  EXPECT_EQ(main->MlStatusBar->SimpleText(), error);

  // The SMTP texts show only while a Get email transfer runs (flag 1).
  const std::vector<TCase> smtp = {
      {[&] { dm->MlSMTPOpen(nullptr); }, "Connecting to: " + dm->MlSMTP->Server()},
      {[&] { dm->MlSMTPPrepare(nullptr); }, "Preparing E-Mail...."},
      {[&] { dm->MlSMTPSending(nullptr); }, "Sending message..."},
      {[&] { dm->MlSMTPClosing(nullptr); }, "Closing connection"},
      {[&] { dm->MlSMTPError(nullptr, error); }, error},
      {[&] { dm->MlSMTPClosed(nullptr); }, "Connection closed"},
  };
  for (int flag : {0, 1}) {
    dm->MlqmMsg->SetTag(flag);
    for (const TCase& c : smtp) {
      main->MlStatusBar->SetPanelText(0, "before");
      c.fire();
      EXPECT_EQ(panel(), flag == 1 ? c.text : "before") << c.text;
    }
  }
  dm->MlqmMsg->SetTag(0);

  // Dial-up captions: the status with the service, then "Disconnected" for
  // a moment and the plain caption again.
  dm->MlqsRas1StatusChange(nullptr, "Connected");
  EXPECT_EQ(main->Caption(), MainCaption + " -         Connected - " + dm->MlqsRas1->Service());
  dm->MlqsRas1Disconnected(nullptr);
  EXPECT_EQ(main->Caption(), MainCaption);
}

namespace {

// A mail of about a megabyte: its retrieval is still running when a fault
// hits after the first 200 kB of a connection.
std::string BigRawMail() {
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i) + " of a long mail that goes on and on\r\n";
  return RawMail("big@friend.test", "Big one", body);
}

// The connections of Get email with mail waiting: the header listing, the
// spam pass and the retrieval.
constexpr int kRetrievalConnection = 2;

}  // namespace

TEST_F(MailPageTest, GetEmailDroppedOrCancelledMidRetrievalKeepsWhatWasStored) {
  TDovecot dovecot;
  if (!dovecot.Start()) QN_PEER_UNAVAILABLE(dovecot.WhyNot);
  dovecot.PutMail("1.m", RawMail("good@friend.test", "Small", "arrives whole"));
  dovecot.PutMail("2.m", BigRawMail());
  struct TCase {
    const char* name;
    TFaultProxy::TFault fault;
  };
  Start();
  for (TCase c : {TCase{"dropped", TFaultProxy::Drop}, TCase{"cancelled", TFaultProxy::Stall}}) {
    SCOPED_TRACE(c.name);
    TFaultProxy proxy(dovecot.Port(), 200000, c.fault, kRetrievalConnection);
    DataMod->MlAcctTbl->First();
    while (!DataMod->MlAcctTbl->IsEmpty()) DataMod->MlAcctTbl->Delete();
    AddAccount(25, proxy.Port(), TDovecot::kPassword);
    TMnForm* main = q_->Main();
    ShowFolder("InBox");
    const int before = Rows("InBox");
    // Cancel is pressed as a user would, once the retrieval hangs.
    QTimer presser;
    bool pressed = false;
    QObject::connect(&presser, &QTimer::timeout, [&] {
      if (pressed || !proxy.Faulted() || main->MlBtnCancel->isHidden()) return;
      pressed = true;
      main->MlBtnCancel->click();
    });
    if (c.fault == TFaultProxy::Stall) presser.start(10);
    ClickOkWhenPickerOpens();
    prompts_.Answer(mrOk, c.fault == TFaultProxy::Stall ? "canceled" : "");
    main->RunHandler("MlBtnGetNewMailClick", nullptr);
    EXPECT_EQ(prompts_.Shown().back().Type, mtError) << "the error is shown, not the no-more-messages box";
    EXPECT_EQ(pressed, c.fault == TFaultProxy::Stall);
    // The small mail came whole and stays stored; the big one left no row
    // and no file behind.
    ASSERT_EQ(Rows("InBox"), before + 1);
    const int last = std::stoi(q_->Setup()->Line(setup_line::LastMail));
    EXPECT_EQ(last, before + 1);
    EXPECT_EQ(PythonSubject(ResolveFileName(MailFileName(last))), "Small arrives whole\n");
    EXPECT_FALSE(FileExists(MailFileName(last + 1)));
    // Without a QUIT the server deletes nothing.
    EXPECT_EQ(dovecot.Mails().size(), 2u);
    EXPECT_EQ(DataMod->MlqmMsg->Tag(), 0);
    EXPECT_TRUE(main->MlBtnGetNewMail->isEnabled());
    EXPECT_TRUE(main->MlBtnCancel->isHidden());
    EXPECT_TRUE(main->MlTreeView->isEnabled());
    EXPECT_TRUE(main->MlDBListView->isEnabled());
    EXPECT_FALSE(DataMod->MlqmPOP->IsOpen());
  }
}

// X during the retrieval after some mails were stored: they stay on the
// server (a POP3 deletion takes effect only at QUIT), and the next Get
// email deletes them there without storing them again, stores the rest
// once and leaves the mailbox empty.
TEST_F(MailPageTest, AnInterruptedGetStoresNoMailTwice) {
  TDovecot dovecot;
  if (!dovecot.Start()) QN_PEER_UNAVAILABLE(dovecot.WhyNot);
  dovecot.PutMail("1.m", RawMail("a@friend.test", "One", "first"));
  dovecot.PutMail("2.m", RawMail("b@friend.test", "Two", "second"));
  dovecot.PutMail("3.m", RawMail("c@friend.test", "Three", "third"));
  dovecot.PutMail("4.m", BigRawMail());
  dovecot.PutMail("5.m", RawMail("e@friend.test", "Five", "fifth"));
  Start();
  // Connections after the faulted one pass everything: the second Get goes
  // to the same server name as the first.
  TFaultProxy proxy(dovecot.Port(), 200000, TFaultProxy::Stall, kRetrievalConnection);
  AddAccount(25, proxy.Port(), TDovecot::kPassword);
  TMnForm* main = q_->Main();
  ShowFolder("InBox");
  bool pressed = false;
  GetNewMailPressing([&] {
    if (pressed || !proxy.Faulted() || main->MlBtnCancel->isHidden()) return;
    pressed = true;
    main->MlBtnCancel->click();
  });
  ASSERT_TRUE(pressed);
  ASSERT_EQ(Rows("InBox"), 3);
  ASSERT_EQ(dovecot.Mails().size(), 5u) << "without a QUIT the server deletes nothing";
  // The three stored are remembered by the server's ids, under the account.
  std::string pending;
  ASSERT_EQ(ReadWholeFile(TStoredUidls::FileName(), &pending), 0u);
  EXPECT_EQ(std::count(pending.begin(), pending.end(), '\n'), 3);
  EXPECT_EQ(pending.rfind(std::string(TDovecot::kUser) + "@127.0.0.1:" + std::to_string(proxy.Port()) + "\t", 0), 0u)
      << pending;

  ClickOkWhenPickerOpens();
  prompts_.Answer(mrOk, "There are no (more) messages waiting");
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  EXPECT_EQ(prompts_.Unused(), 0u);
  EXPECT_TRUE(dovecot.Mails().empty()) << "every mail deleted, the ones stored before too";
  ASSERT_EQ(Rows("InBox"), 5) << "each mail stored once";
  std::vector<std::string> subjects;
  for (int n = 1; n <= 5; ++n) {
    const std::string text = PythonSubject(ResolveFileName(MailFileName(n)));
    subjects.push_back(text.substr(0, text.find(' ')));
  }
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::string>{"Big", "Five", "One", "Three", "Two"}));
  // The deletions took effect: nothing is left to remember.
  ASSERT_EQ(ReadWholeFile(TStoredUidls::FileName(), &pending), 0u);
  EXPECT_EQ(pending, "");
}

// The same on a server without UIDL, which gives no ids to know its mails
// by: X ends the session with QUIT once the server has sent the rest of the
// mail under way, so that the stored mails' deletions take effect, and the
// next Get email stores the rest. Where the server does not answer, X again
// drops the connection, and the user is told which mails will come again.
TEST_F(MailPageTest, AnInterruptedGetOnAServerWithoutUidl) {
  Start();
  TMnForm* main = q_->Main();
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the server answers" : "the server is silent");
    // A mailbox of its own, read in the order the mails came.
    TDovecot dovecot;
    if (!dovecot.Start()) QN_PEER_UNAVAILABLE(dovecot.WhyNot);
    dovecot.PutMail("1.m", RawMail("a@friend.test", "One", "first"));
    dovecot.PutMail("2.m", RawMail("b@friend.test", "Two", "second"));
    dovecot.PutMail("3.m", RawMail("c@friend.test", "Three", "third"));
    dovecot.PutMail("4.m", BigRawMail());
    dovecot.PutMail("5.m", RawMail("e@friend.test", "Five", "fifth"));
    const int before = Rows("InBox");
    TFaultProxy proxy(dovecot.Port(), 200000, answers ? TFaultProxy::Pause : TFaultProxy::Stall,
                      kRetrievalConnection);
    proxy.RefuseUidl();
    DataMod->MlAcctTbl->First();
    while (!DataMod->MlAcctTbl->IsEmpty()) DataMod->MlAcctTbl->Delete();
    AddAccount(25, proxy.Port(), TDovecot::kPassword);
    ShowFolder("InBox");
    int pressed = 0;
    std::string ending;
    GetNewMailPressing([&] {
      if (!proxy.Faulted() || main->MlBtnCancel->isHidden()) return;
      if (pressed == 0) {
        ++pressed;
        main->MlBtnCancel->click();
        ending = main->MlStatusBar->Panels(0).Text;
        proxy.Resume();
      } else if (pressed == 1 && !answers && DataMod->MlqmPOP->IsOpen()) {
        ++pressed;
        main->MlBtnCancel->click();
      }
    });
    EXPECT_EQ(pressed, answers ? 1 : 2);
    EXPECT_NE(ending.find("Ending the session"), std::string::npos) << ending;
    ASSERT_EQ(Rows("InBox"), before + 3);
    const std::string told = prompts_.Shown().back().Text;
    if (answers) {
      EXPECT_EQ(told.find("again"), std::string::npos) << told;
      EXPECT_EQ(dovecot.Mails().size(), 2u) << "the stored mails were deleted";
    } else {
      for (const char* mail : {"\"One\" from a@friend.test", "\"Two\" from b@friend.test",
                               "\"Three\" from c@friend.test"})
        EXPECT_NE(told.find(mail), std::string::npos) << told;
      EXPECT_NE(told.find("the next Get email stores them again"), std::string::npos) << told;
      EXPECT_EQ(dovecot.Mails().size(), 5u);
    }
    EXPECT_EQ(DataMod->MlqmMsg->Tag(), 0);
    EXPECT_TRUE(main->MlBtnGetNewMail->isEnabled());
    EXPECT_FALSE(DataMod->MlqmPOP->IsOpen());

    ClickOkWhenPickerOpens();
    prompts_.Answer(mrOk, "There are no (more) messages waiting");
    main->RunHandler("MlBtnGetNewMailClick", nullptr);
    EXPECT_EQ(prompts_.Unused(), 0u);
    EXPECT_TRUE(dovecot.Mails().empty());
    EXPECT_EQ(Rows("InBox"), before + (answers ? 5 : 8)) << "each mail once where the server answered";
  }
}

// "Leave On Server" on a server without UIDL: nothing tells a stored mail
// from a new one, so each Get email stores what waits, and says so.
TEST_F(MailPageTest, LeaveOnServerWithoutUidlSaysTheMailsComeAgain) {
  TDovecot dovecot;
  if (!dovecot.Start()) QN_PEER_UNAVAILABLE(dovecot.WhyNot);
  dovecot.PutMail("1.m", RawMail("a@friend.test", "One", "first"));
  TFaultProxy proxy(dovecot.Port(), 1 << 30, TFaultProxy::Stall);
  proxy.RefuseUidl();
  std::vector<std::string> lines = SeedSettings();
  lines[setup_line::LeaveOnServer] = "Yes";
  Start(lines);
  AddAccount(25, proxy.Port(), TDovecot::kPassword);
  ShowFolder("InBox");
  ClickOkWhenPickerOpens();
  prompts_.Answer(mrOk, "There are no (more) messages waiting");
  q_->Main()->RunHandler("MlBtnGetNewMailClick", nullptr);
  EXPECT_EQ(prompts_.Unused(), 0u);
  EXPECT_EQ(Rows("InBox"), 1);
  EXPECT_EQ(dovecot.Mails().size(), 1u);
  const std::string told = prompts_.Shown().back().Text;
  EXPECT_NE(told.find("the next Get email stores it again:\r\n    \"One\" from a@friend.test"), std::string::npos)
      << told;
}

namespace {

// A dial-up service with one entry whose link is up or down as the test
// says; nothing is dialled.
class TLinkUp : public TDialUpBackend {
 public:
  bool up = true;
  bool Present() override { return true; }
  int Entries(std::vector<std::string>& names) override {
    names = {"Home"};
    return 0;
  }
  int Links(std::vector<TDialUpLink>& links) override {
    links.clear();
    if (up) links.push_back({"Home", "ppp0", "10.0.0.2"});
    return 0;
  }
  int Dial(const std::string&, int64_t&) override { return 1; }
  void Poll(int64_t, int& state, int& error) override {
    state = kDialConnected;
    error = 0;
  }
  int HangUp(int64_t) override { return 0; }
  std::string ErrorText(int) override { return ""; }
};

}  // namespace

TEST_F(MailPageTest, MailCheckTimerListsDialUpAccountsWithAStoredPassword) {
  TDovecot dovecot;
  if (!dovecot.Start()) QN_PEER_UNAVAILABLE(dovecot.WhyNot);
  dovecot.PutMail("1.m", RawMail("good@friend.test", "One", "first"));
  dovecot.PutMail("2.m", RawMail("good@friend.test", "Two", "second"));
  TLinkUp link;
  TDialUpBackendScope scope(link);
  Start();
  TDataMod* dm = DataMod;
  // Three accounts on the same server; only the second is a dial-up account
  // with a stored password.
  auto dialUp = [&](bool on) {
    dm->MlAcctTbl->Last();
    dm->MlAcctTbl->Edit();
    dm->MlAcctTbl->FieldByName("DialUp")->SetAsBoolean(on);
    dm->MlAcctTbl->Post();
  };
  AddAccount(25, dovecot.Port(), TDovecot::kPassword);
  AddAccount(25, dovecot.Port(), TDovecot::kPassword);
  dialUp(true);
  AddAccount(25, dovecot.Port());
  dialUp(true);
  const std::string account = std::string(TDovecot::kUser) + "@127.0.0.1:" + std::to_string(dovecot.Port());
  dm->TimerCkMail->SetEnabled(true);
  prompts_.Answer(mrOk, "You have mail on the following server(s)\r\n\r\n" + account + "  -  2 message(s)\r\n");
  dm->TimerCkMailTimer(nullptr);
  ASSERT_EQ(prompts_.Shown().size(), 1u);
  EXPECT_EQ(prompts_.Shown()[0].Text.find(" - Could not"), std::string::npos);
  EXPECT_EQ(dovecot.Mails().size(), 2u) << "a check only lists";
  EXPECT_TRUE(dm->TimerCkMail->Enabled());
  EXPECT_FALSE(dm->MailCheckRunning);
  EXPECT_TRUE(dm->MlRmtPOP->Password.empty()) << "the password is not kept";

  // Without a link, or while Get email runs, a tick shows nothing.
  link.up = false;
  dm->TimerCkMailTimer(nullptr);
  link.up = true;
  dm->MlqmMsg->SetTag(1);
  dm->TimerCkMailTimer(nullptr);
  dm->MlqmMsg->SetTag(0);
  EXPECT_EQ(prompts_.Shown().size(), 1u);

  // A server that does not answer is listed once, and the timer runs again.
  const std::string dead = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  dm->MlAcctTbl->First();
  dm->MlAcctTbl->Next();
  dm->MlAcctTbl->Edit();
  dm->MlAcctTbl->FieldByName("PopServer")->SetAsString(dead);
  dm->MlAcctTbl->Post();
  prompts_.Answer(mrOk, "\r\n\r\n" + std::string(TDovecot::kUser) + "@" + dead + " - Could not connect to server!\r\n");
  dm->TimerCkMailTimer(nullptr);
  ASSERT_EQ(prompts_.Shown().size(), 2u);
  EXPECT_EQ(prompts_.Shown()[1].Text.find("message(s)"), std::string::npos);
  EXPECT_TRUE(dm->TimerCkMail->Enabled());
  EXPECT_FALSE(dm->MailCheckRunning);
}


TEST_F(MailPageTest, RetrievedMailWithoutSubjectAndAReadOnlyMailFolder) {
  TDovecot dovecot;
  if (!dovecot.Start()) QN_PEER_UNAVAILABLE(dovecot.WhyNot);
  dovecot.PutMail("1.m",
                  "From: pal@friend.test\r\nTo: tester@localhost\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                  "Message-ID: <nosubject@t>\r\n\r\nno subject here\r\n");
  Start();
  AddAccount(25, dovecot.Port(), TDovecot::kPassword);
  TMnForm* main = q_->Main();
  ShowFolder("InBox");
  const std::string mail = folder_.File("Mail");
  // A Mail folder nobody may write in: the error shows, no row and no
  // number are taken, and the mail stays on the server.
  {
    TReadOnlyFolder readOnly(mail);
    TFileModesApply modes;
    ClickOkWhenPickerOpens();
    prompts_.Answer(mrOk, "Cannot write the mail file");
    main->RunHandler("MlBtnGetNewMailClick", nullptr);
  }
  EXPECT_EQ(prompts_.Shown().back().Type, mtError);
  EXPECT_EQ(Rows("InBox"), 0);
  EXPECT_EQ(q_->Setup()->Line(setup_line::LastMail), "0");
  EXPECT_TRUE(fs::is_empty(mail)) << "no mail file and no scratch file left";
  EXPECT_EQ(dovecot.Mails().size(), 1u);
  EXPECT_TRUE(main->MlBtnGetNewMail->isEnabled());
  EXPECT_EQ(DataMod->MlqmMsg->Tag(), 0);

  // Writable again: the mail comes in under "(no subject)" and is shown so.
  ClickOkWhenPickerOpens();
  prompts_.Answer(mrOk, "There are no (more) messages waiting");
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  ASSERT_EQ(Rows("InBox"), 1);
  EXPECT_TRUE(dovecot.Mails().empty());
  ShowFolder("InBox");
  DataMod->EmailTbl->First();
  EXPECT_EQ(DataMod->EmailTbl->FieldByName("Subject")->AsString(), "(no subject)");
  EXPECT_EQ(DataMod->EmailTbl->FieldByName("SenderAddress")->AsString(), "pal@friend.test");
  main->MlDBListViewClick(nullptr);
  EXPECT_NE(main->MailViewText().find("no subject here"), std::string::npos);
}

TEST_F(MailPageTest, PasswordTypedInTheSettingsLogsIn) {
  TDovecot dovecot;
  if (!dovecot.Start()) QN_PEER_UNAVAILABLE(dovecot.WhyNot);
  Start();
  TMnForm* main = q_->Main();
  TSetupForm* setup = q_->Setup();
  // The account as a user types it into the settings window.
  WhenModalOpens([&](QWidget* modal) {
    ASSERT_EQ(modal, setup);
    setup->BtnAdd->click();
    TypeText(setup->DBEditSmtpServer, "127.0.0.1:25");
    TypeText(setup->DBEditPopServer, "127.0.0.1:" + std::to_string(dovecot.Port()));
    TypeText(setup->DBEditPopUserName, TDovecot::kUser);
    TypeText(setup->DBEditPopPassword, TDovecot::kPassword);
    setup->BtnOK->click();
    setup->SetupOkBtn->click();
  });
  main->RunHandler("MnBtnSetupClick", nullptr);
  TQdbTable* accounts = DataMod->MlAcctTbl;
  ASSERT_EQ(accounts->RecordCount(), 1);
  accounts->First();
  const std::string stored = accounts->FieldByName("PopPassword")->AsString();
  EXPECT_EQ(stored.size(), 2 * (std::string(TDovecot::kPassword).size() + 1));
  EXPECT_EQ(stored.find(TDovecot::kPassword), std::string::npos);

  // Get email logs in with it, without asking; so it does after the SMTP
  // server alone was changed in the settings.
  for (const char* edit : {"first", "after an SMTP change"}) {
    SCOPED_TRACE(edit);
    dovecot.PutMail(std::string(edit) + ".m", RawMail("pal@friend.test", edit, "body"));
    ClickOkWhenPickerOpens();
    prompts_.Answer(mrOk, "There are no (more) messages waiting");
    main->RunHandler("MlBtnGetNewMailClick", nullptr);
    EXPECT_TRUE(dovecot.Mails().empty());
    WhenModalOpens([&](QWidget*) {
      setup->BtnEdit->click();
      setup->DBEditSmtpServer->selectAll();
      TypeText(setup->DBEditSmtpServer, "127.0.0.1:2525");
      setup->BtnOK->click();
      setup->SetupOkBtn->click();
    });
    main->RunHandler("MnBtnSetupClick", nullptr);
    accounts->First();
    EXPECT_EQ(accounts->FieldByName("SmtpServer")->AsString(), "127.0.0.1:2525");
    EXPECT_EQ(accounts->FieldByName("PopPassword")->AsString(), stored);
  }
  EXPECT_EQ(Rows("InBox"), 2);
}

TEST_F(MailPageTest, CancelStopsASendThatHangs) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
  // The server's greeting stops after its first byte.
  TFaultProxy proxy(sink.Port(), 1, TFaultProxy::Stall);
  Start();
  AddAccount(proxy.Port());
  q_->Main()->RichEdit->SetText("never sent");
  bool pressed = false;
  prompts_.Answer(mrOk, "canceled");
  prompts_.Answer(mrYes, "Close without sending this email?");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->MlSendEditTo->SetText("you@there.test");
    EXPECT_FALSE(form->MlSendBtnCancel->isEnabled());
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
      if (pressed || !proxy.Faulted() || !form->MlSendBtnCancel->isEnabled()) return;
      pressed = true;
      EXPECT_FALSE(form->MlSendBtnExit->isEnabled());
      EXPECT_FALSE(form->MlSendBtnOk->isEnabled());
      form->MlSendBtnCancel->click();
    });
    presser.start(10);
    form->MlSendBtnOk->click();
    EXPECT_FALSE(form->MlSendBtnCancel->isEnabled()) << "the window's idle look";
    EXPECT_TRUE(form->MlSendBtnExit->isEnabled());
    EXPECT_TRUE(form->isVisible()) << "a cancelled send keeps the window";
    form->MlSendBtnExit->click();
  });
  q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
  EXPECT_TRUE(pressed);
  // The error, then Exit's question about the typed address.
  ASSERT_GE(prompts_.Shown().size(), 2u);
  EXPECT_EQ(prompts_.Shown()[prompts_.Shown().size() - 2].Type, mtError);
  EXPECT_EQ(prompts_.Shown().back().Type, mtConfirmation);
  EXPECT_TRUE(sink.Messages().empty());
  EXPECT_EQ(Rows("Sent"), 0);
  EXPECT_EQ(Rows("OutBox"), 0);
  EXPECT_EQ(q_->Setup()->Line(setup_line::LastMail), "0");
}

// Closing the window by its close box (as Alt+F4 does) while the send waits
// for a server that holds back its greeting asks first; Yes cancels the
// send and closes the window. When the server then speaks, nothing more
// reaches it, no Sent copy is kept, and no box appears with the window gone.
TEST_F(MailPageTest, ClosingTheWindowDuringASendCancelsIt) {
  std::atomic<bool> release{false};
  TLoopbackPeer peer(HeldBackServer(release));
  StartWithDocument(peer.Port(), "never sent");
  prompts_.Answer(mrYes, "Close without sending this email?");
  // The server speaks once the window is gone.
  const std::string received =
      CloseWhileTheServerWaits(peer, release, [](TMailSendForm* form) { return !form->isVisible(); });
  PumpUntil([] { return false; }, 20);
  ASSERT_EQ(prompts_.Shown().size(), 1u) << "the question and nothing after it";
  EXPECT_EQ(prompts_.Shown()[0].Type, mtConfirmation);
  EXPECT_EQ(received.find("RCPT"), std::string::npos) << received;
  EXPECT_EQ(received.find("never sent"), std::string::npos);
  EXPECT_EQ(Rows("Sent"), 0);
}

// Prompts whose close question stays open until hold() returns, as a user
// reading it does; every other prompt is answered as the script says.
class THeldQuestionPrompts : public TScriptedPrompts {
 public:
  explicit THeldQuestionPrompts(std::function<void()> hold) : hold_(std::move(hold)), scope_(*this) {
    OnFailure = [](const std::string& failure) { ADD_FAILURE() << failure; };
  }
  TModalResult Message(const TMessageRequest& request) override {
    if (request.Text.find("Close without sending") != std::string::npos) hold_();
    return TScriptedPrompts::Message(request);
  }

 private:
  std::function<void()> hold_;
  TPromptsScope scope_;
};

// The close box in the last stretch of a large mail to a server that had
// stopped reading: the question stays open while the system's queue drains
// to the server, and Yes takes the mail back whole: the server never sees
// the closing ".", no Sent row is kept, and nothing is shown after.
TEST_F(MailPageTest, ClosingInTheLastStretchTakesTheMailBackWhileTheQueueDrains) {
  std::atomic<bool> reading{false};
  TLoopbackPeer peer({PeerSend("220 hi\r\n"), PeerExpect("EHLO"), PeerSend("250 ok\r\n"), PeerExpect("MAIL"),
                      PeerSend("250 ok\r\n"), PeerExpect("RCPT"), PeerSend("250 ok\r\n"), PeerExpect("DATA"),
                      PeerSend("354 go\r\n"), PeerExpect("Subject"), PeerHold(reading), PeerStall()},
                     4096);
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>(i * 7);
  std::ofstream(folder_.File("big.bin"), std::ios::binary) << big;
  StartWithDocument(peer.Port(), "taken back");
  TMailSendForm* compose = nullptr;
  int drainedAtAnswer = -1;
  THeldQuestionPrompts held([&] {
    reading = true;
    for (int i = 0; i < 2000 && !(compose->qmSMTP1->QueuedBytes() == 0 && peer.Unread() == 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    drainedAtAnswer = compose->qmSMTP1->QueuedBytes();
  });
  held.Answer(mrYes, "Close without sending this email?");
  bool asked = false;
  InModal([&](QWidget* modal) {
    compose = Compose(modal);
    compose->MlSendEditTo->SetText("you@there.test");
    compose->MlSendEditSubject->SetText("Big file");
    compose->AttachFiles({folder_.File("big.bin")});
    // The last stretch: the whole mail has been read for sending.
    bool lastStretch = false;
    const TqmProgressEvent shown = compose->qmSMTP1->OnProgress;
    compose->qmSMTP1->OnProgress = [&, shown](TObject* sender, int perc, int transferred) {
      if (perc == 100) lastStretch = true;
      shown(sender, perc, transferred);
    };
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (asked || !lastStretch) return;
      asked = true;
      compose->close();
    });
    closer.start(10);
    compose->MlSendBtnOk->click();
  });
  q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
  reading = true;
  const std::string received = peer.Finish();
  EXPECT_TRUE(asked);
  EXPECT_EQ(drainedAtAnswer, 0) << "the system's queue drained while the question stood";
  EXPECT_EQ(held.Unused(), 0u);
  EXPECT_EQ(held.Shown().size(), 1u) << "the question and nothing after it";
  EXPECT_NE(received.find("Subject"), std::string::npos);
  EXPECT_EQ(received.find("\r\n.\r\n"), std::string::npos) << "the server got the whole mail";
  EXPECT_EQ(Rows("Sent"), 0);
}

// The close box once the whole mail has gone, while the server has not yet
// answered: no question (the mail can no longer be taken back), the window
// says so and stays until the server's answer, and the mail is kept in
// Sent.
TEST_F(MailPageTest, ClosingAfterTheMailHasGoneWaitsForTheAnswerAndKeepsItInSent) {
  std::atomic<bool> answer{false};
  TLoopbackPeer peer({PeerSend("220 hi\r\n"), PeerExpect("EHLO"), PeerSend("250 ok\r\n"), PeerExpect("MAIL"),
                      PeerSend("250 ok\r\n"), PeerExpect("RCPT"), PeerSend("250 ok\r\n"), PeerExpect("DATA"),
                      PeerSend("354 go\r\n"), PeerExpect("\r\n.\r\n"), PeerHold(answer), PeerSend("250 queued\r\n"),
                      PeerExpect("QUIT"), PeerSend("221 bye\r\n"), PeerClose()});
  StartWithDocument(peer.Port(), "gone already");
  prompts_.Answer(mrOk, "Email sent!");
  std::string said;
  bool closed = false;
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->MlSendEditTo->SetText("you@there.test");
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (!closed) {
        if (!form->qmSMTP1->DataEnded()) return;
        closed = true;
        form->close();
        return;
      }
      // The server answers once the window has said why it stays.
      if (answer) return;
      said = form->MlSendStatusBar->Panels(0).Text;
      if (said.find("gone") == std::string::npos) return;
      EXPECT_TRUE(form->isVisible()) << "the window waits for the answer";
      answer = true;
    });
    closer.start(10);
    form->MlSendBtnOk->click();
  });
  q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
  answer = true;
  peer.Finish();
  EXPECT_TRUE(closed);
  EXPECT_EQ(said, "The mail has gone to the server; waiting for its answer");
  EXPECT_EQ(prompts_.Unused(), 0u);
  ASSERT_EQ(prompts_.Shown().size(), 1u) << "no question";
  EXPECT_EQ(Rows("Sent"), 1);
}

TEST_F(MailPageTest, DamagedMailFilesShowAnExplanationInsteadOfTheMail) {
  Start();
  TMnForm* main = q_->Main();
  const int good = PutMail("InBox", "good@a.test", "Good", {"the good text"});
  const std::string boundaryLost =
      "From: x@a.test\r\nSubject: Cut\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n"
      "preamble only, the parts were cut off\r\n";
  const std::string base64Cut =
      "From: x@a.test\r\nSubject: Cut\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n"
      "--zz\r\nContent-Type: text/plain\r\n\r\nhello\r\n--zz\r\nContent-Type: application/zip; name=\"a.zip\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nUEsDBBQAAAAI=A";  // a letter after the padding: unreadable
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 151 + 7) % 256));
  struct TCase {
    const char* name;
    std::string bytes;
    const char* shown;  // a text the mail view then holds
  } cases[] = {
      {"empty", "", "Unable to retrieve headers"},
      {"cut multipart", boundaryLost, "The original message will be stored as an attachment"},
      {"cut base64", base64Cut, "The original message will be stored as an attachment"},
      {"binary", binary, "From:"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int number = PutMail("InBox", "bad@a.test", c.name, {"replaced"});
    WriteBytes(ResolveFileName(MailFileName(number)), c.bytes);
    ShowFolder("InBox");
    ASSERT_TRUE(DataMod->EmailTbl->Locate("RecordNum", Variant(good), {}));
    main->MlDBListViewClick(nullptr);
    ASSERT_NE(main->MailViewText().find("the good text"), std::string::npos);
    ASSERT_TRUE(DataMod->EmailTbl->Locate("RecordNum", Variant(number), {}));
    GuardedCall([&] { main->MlDBListViewClick(nullptr); });
    EXPECT_EQ(main->MailViewText().find("the good text"), std::string::npos) << "the mail before stays shown";
    EXPECT_NE(main->MailViewText().find(c.shown), std::string::npos) << main->MailViewText();
  }
  EXPECT_TRUE(prompts_.Shown().empty());
  // A file that cannot be read: the error box, and an empty view.
  const int unreadable = PutMail("InBox", "bad@a.test", "unreadable", {"never shown"});
  fs::permissions(ResolveFileName(MailFileName(unreadable)), fs::perms::none);
  ShowFolder("InBox");
  ASSERT_TRUE(DataMod->EmailTbl->Locate("RecordNum", Variant(good), {}));
  main->MlDBListViewClick(nullptr);
  ASSERT_TRUE(DataMod->EmailTbl->Locate("RecordNum", Variant(unreadable), {}));
  prompts_.Answer(mrOk, "");
  {
    TFileModesApply modes;
    GuardedCall([&] { main->MlDBListViewClick(nullptr); });
  }
  EXPECT_EQ(prompts_.Shown().back().Type, mtError);
  EXPECT_EQ(main->MailViewText().find("the good text"), std::string::npos) << "the mail before stays shown";
  EXPECT_TRUE(main->MlListView2->isHidden());
  EXPECT_EQ(Rows("InBox"), 6) << "every row stays";
}

TEST_F(MailPageTest, ASpamMailMatchingTwoLinesShowsBothAndGoesOnce) {
  TDovecot dovecot;
  if (!dovecot.Start()) QN_PEER_UNAVAILABLE(dovecot.WhyNot);
  dovecot.PutMail("1.m", RawMail("spammer@bad.test", "You win big", "spam"));
  dovecot.PutMail("2.m", RawMail("pal@friend.test", "Hello", "kept"));
  std::vector<std::string> lines = SeedSettings();
  lines[setup_line::SpamSubjects] = "win";
  lines[setup_line::SpamAddresses] = "bad.test";
  Start(lines);
  AddAccount(25, dovecot.Port(), TDovecot::kPassword);
  TMnForm* main = q_->Main();
  // What panel 0 shows while the transfer runs, each text once in order.
  std::vector<std::string> texts;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    const std::string text = main->MlStatusBar->Panels(0).Text;
    if (text.rfind("Deleting", 0) == 0 && (texts.empty() || texts.back() != text)) texts.push_back(text);
  });
  watcher.start(10);
  ClickOkWhenPickerOpens();
  prompts_.Answer(mrOk, "There are no (more) messages waiting");
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  EXPECT_EQ(texts, (std::vector<std::string>{"Deleting message with Subject containing:  win",
                                              "Deleting message from address containing:  bad.test"}));
  EXPECT_TRUE(dovecot.Mails().empty());
  EXPECT_EQ(Rows("InBox"), 1);
  EXPECT_EQ(PythonSubject(ResolveFileName(MailFileName(1))), "Hello kept\n");
}

namespace {

#define START_PEER(peer, ...) \
  if (!(peer).Start(__VA_ARGS__)) QN_PEER_UNAVAILABLE((peer).WhyNot)

// The first text/plain part of a mail, read by Python's email package: its
// charset label, then its bytes in hex.
std::string PythonBody(const std::string& file) {
  return RunCommand(
      "/usr/bin/python3 -c \"import email,sys; m=email.message_from_binary_file(open(sys.argv[1],'rb'));"
      " p=next(p for p in m.walk() if p.get_content_type()=='text/plain');"
      " print(p.get_content_charset(), p.get_payload(decode=True).hex())\" '" + file + "'");
}

// The Subject Python reads in a mail file, unfolded and decoded, as hex of
// its UTF-8.
std::string PythonSubjectUtf8(const std::string& file) {
  return RunCommand(
      "/usr/bin/python3 -c \"import email,email.policy,sys;"
      " m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default);"
      " print(str(m['Subject']).encode().hex())\" '" + file + "'");
}

}  // namespace

// Get email with a UTF-8 mail: the list counts what came in, the file keeps
// the mail as it came, the view shows it in the suite's text. After a reply
// is sent, the page still shows that mail with its row current, and
// forwarding sends that mail on in its own charset, its subject (and the
// quoted Subject line) with the characters the suite's text lacks.
TEST_F(MailPageTest, ForwardAfterSendSendsTheMailInSight) {
  TDovecot dovecot;
  START_PEER(dovecot);
  TSmtpSink sink;
  START_PEER(sink, SinkScript());
  const std::string cafe =
      "From: =?UTF-8?Q?Jos=C3=A9?= <jose@friend.test>\r\nTo: tester@localhost\r\n"
      "Subject: =?UTF-8?Q?Caf=C3=A9_cr=C3=A8me_br=C3=BBl=C3=A9e_=E6=9D=B1=E4=BA=AC?=\r\nDate: Mon, 14 Dec 2026 09:00:00 +0000\r\n"
      "Message-ID: <cafe@t>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Caf=C3=A9 cr=C3=A8me br=C3=BBl=C3=A9e =E2=82=AC5 =E6=9D=B1=E4=BA=AC\r\n";
  const std::string cafeUtf8 = "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65 \xE2\x82\xAC" "5 \xE6\x9D\xB1\xE4\xBA\xAC";
  dovecot.PutMail("1.m", RawMail("big@friend.test", "Big attachment", "see the attachment"));
  dovecot.PutMail("2.m", cafe);
  Start();
  AddAccount(sink.Port(), dovecot.Port(), TDovecot::kPassword);
  TMnForm* main = q_->Main();
  ShowFolder("InBox");
  EXPECT_EQ(main->MlLblEmailsNum->Caption(), "0");
  ClickOkWhenPickerOpens();
  prompts_.Answer(mrOk, "There are no (more) messages waiting");
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  EXPECT_EQ(main->MlLblEmailsNum->Caption(), "2") << "the list counts the mails that came in";
  EXPECT_EQ(ReadBytes(ResolveFileName(MailFileName(2))), cafe) << "the mail file keeps the mail as it came";

  TQdbTable* email = DataMod->EmailTbl;
  ASSERT_TRUE(email->Locate("RecordNum", Variant(static_cast<int32_t>(2)), TLocateOptions()));
  main->MlDBListViewClick(nullptr);
  EXPECT_EQ(main->MlRichEdit->Lines()[3], "Subject:\t\tCaf\xE9 cr\xE8me br\xFBl\xE9\x65 ??");
  EXPECT_NE(main->MailViewText().find("Caf\xE9 cr\xE8me br\xFBl\xE9\x65 \x80" "5 ??"), std::string::npos)
      << main->MailViewText();
  QDir().mkpath(QN_TEST_BINARY_DIR "/png");
  main->MlTabSheet->grab().save(QN_TEST_BINARY_DIR "/png/mail_page_utf8.png");

  // Reply and send it: the sent copy is stored, the Café mail stays in sight.
  main->RunHandler("MlBtnReplyClick", nullptr);
  prompts_.Answer(mrOk, "Email sent!");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    EXPECT_EQ(form->MlSendEditTo->Text(), "jose@friend.test");
    form->MlSendBtnOk->click();
  });
  main->RunHandler("WpBtnFileEmailClick", nullptr);
  ASSERT_EQ(sink.Messages().size(), 1u);
  EXPECT_EQ(email->FieldByName("RecordNum")->AsInteger(), 2) << "the current row is the mail the view shows";
  EXPECT_EQ(main->MlRichEdit->Lines()[3], "Subject:\t\tCaf\xE9 cr\xE8me br\xFBl\xE9\x65 ??");
  EXPECT_EQ(main->MlLblEmailsNum->Caption(), "2");

  prompts_.Answer(mrOk, "Email sent!");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    EXPECT_EQ(form->MlSendEditSubject->Text(), "FWD:  Caf\xE9 cr\xE8me br\xFBl\xE9\x65 ??");
    form->MlSendEditTo->SetText("friend@there.test");
    form->MlSendBtnOk->click();
  });
  main->RunHandler("MlBtnFwdClick", nullptr);
  auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 2u);
  const std::string sent = folder_.File("forwarded.eml");
  std::ofstream(sent, std::ios::binary) << messages[1].second;
  const std::string body = PythonBody(sent);
  EXPECT_EQ(body.substr(0, 6), "utf-8 ") << body;
  EXPECT_NE(body.find(HexOf("Subject:\t\tCaf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65 \xE6\x9D\xB1\xE4\xBA\xAC")),
            std::string::npos)
      << body;
  EXPECT_EQ(PythonSubjectUtf8(sent),
            HexOf("FWD:  Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65 \xE6\x9D\xB1\xE4\xBA\xAC") + "\n");
  EXPECT_NE(body.find(HexOf(cafeUtf8)), std::string::npos) << "the body goes on in its own bytes: " << body;
  EXPECT_EQ(email->FieldByName("RecordNum")->AsInteger(), 2);
  ReplyAddress.clear();
  ReplySubject.clear();
}

namespace {

// The body Python reads in a mail file as its charset label and bytes,
// every line ending in CR LF.
std::pair<std::string, std::string> PythonBodyBytes(const std::string& file) {
  const std::string body = Trim(PythonBody(file));
  const size_t blank = body.find(' ');
  const std::string bytes = FromHex(blank == std::string::npos ? "" : body.substr(blank + 1));
  std::string crlf;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) crlf += '\r';
    crlf += bytes[i];
  }
  return {body.substr(0, blank), crlf};
}

}  // namespace

// Text that declares no charset is UTF-8 when it is well-formed UTF-8: a
// signature file written in UTF-8 reaches the document and the mail with
// its letters, and a mail of raw 8-bit text without MIME headers shows and
// goes on as what it holds. A reply to a mail whose multipart lost its
// boundary quotes the sender's text, not the reader's explanation.
TEST_F(MailPageTest, TextWithoutACharsetIsReadAsWhatItHolds) {
  TSmtpSink sink;
  START_PEER(sink, SinkScript());
  fs::create_directories(folder_.File("SigFiles"));
  std::ofstream(folder_.File("SigFiles/sig.txt"), std::ios::binary) << "-- \nJ\xC3\xBCrgen M\xC3\xBCller \xE2\x82\xAC\n";
  std::vector<std::string> lines = SeedSettings();
  lines[setup_line::QuoteReply] = "Yes";
  Start(lines);
  SetLine(setup_line::SigFile, folder_.Dir() + "SigFiles\\sig.txt");
  AddAccount(sink.Port());
  TMnForm* main = q_->Main();
  main->RichEdit->SetText("Hello");
  prompts_.Answer(mrOk, "Email sent!");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->MlSendEditTo->SetText("you@there.test");
    form->CmBxSigfile->SetItemIndex(1);
    form->MlSendBtnOk->click();
  });
  main->RunHandler("WpBtnFileEmailClick", nullptr);
  EXPECT_NE(main->RichEdit->Text().find("J\xFCrgen M\xFCller \x80"), std::string::npos) << main->RichEdit->Text();
  ASSERT_EQ(sink.Messages().size(), 1u);
  const std::string signedFile = folder_.File("signed.eml");
  std::ofstream(signedFile, std::ios::binary) << sink.Messages()[0].second;
  auto [label, bytes] = PythonBodyBytes(signedFile);
  EXPECT_NE(CharsetToUtf8(label, bytes).find("J\xC3\xBCrgen M\xC3\xBCller \xE2\x82\xAC"), std::string::npos)
      << label << " " << bytes;

  const int raw = PutMail("InBox", "ann@example.com", "Gruss", {"replaced"});
  WriteBytes(ResolveFileName(MailFileName(raw)),
             "From: ann@example.com\r\nTo: me@home.test\r\nSubject: Gruss\r\n\r\nGr\xC3\xBC\xC3\x9F\x65 aus K\xC3\xB6ln\r\n");
  const int cut = PutMail("InBox", "ann@example.com", "Cut", {"replaced"});
  WriteBytes(ResolveFileName(MailFileName(cut)),
             "From: ann@example.com\r\nSubject: Cut\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed\r\n\r\n"
             "See you at K\xC3\xB6ln, Ann\r\n");
  ShowFolder("InBox");
  ASSERT_TRUE(DataMod->EmailTbl->Locate("RecordNum", Variant(raw), {}));
  main->MlDBListViewClick(nullptr);
  EXPECT_NE(main->MailViewText().find("Gr\xFC\xDF\x65 aus K\xF6ln"), std::string::npos) << main->MailViewText();
  prompts_.Answer(mrOk, "Email sent!");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->MlSendEditTo->SetText("friend@there.test");
    form->MlSendBtnOk->click();
  });
  main->RunHandler("MlBtnFwdClick", nullptr);
  ASSERT_EQ(sink.Messages().size(), 2u);
  const std::string forwarded = folder_.File("forwarded-raw.eml");
  std::ofstream(forwarded, std::ios::binary) << sink.Messages()[1].second;
  std::tie(label, bytes) = PythonBodyBytes(forwarded);
  EXPECT_NE(CharsetToUtf8(label, bytes).find("Gr\xC3\xBC\xC3\x9F\x65 aus K\xC3\xB6ln"), std::string::npos)
      << label << " " << bytes;

  ASSERT_TRUE(DataMod->EmailTbl->Locate("RecordNum", Variant(cut), {}));
  main->MlDBListViewClick(nullptr);
  main->RunHandler("MlBtnReplyClick", nullptr);
  const std::string reply = main->RichEdit->Text();
  EXPECT_NE(reply.find("> See you at K\xF6ln, Ann"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("The following error"), std::string::npos) << reply;
  ReplyAddress.clear();
  ReplySubject.clear();
}

// A mail with a long UTF-8 paragraph and a subject of about 300 characters,
// forwarded with the window at two widths, and replied to: what goes out is
// the mail's own text, never the view's lines as the window wraps them, in
// its own charset, so that every character arrives whole; the reply's
// subject comes from the mail's header.
TEST_F(MailPageTest, ForwardAndReplySendTheMailsTextNotTheWrappedView) {
  TSmtpSink sink;
  START_PEER(sink, SinkScript());
  const std::string minutes = "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2";
  const std::string tokyo = "\xE6\x9D\xB1\xE4\xBA\xAC";
  std::string subject = minutes + " minutes";
  for (int i = 0; i < 19; ++i) subject += " " + minutes + " minutes";
  std::string paragraph;
  for (int i = 0; i < 22; ++i) paragraph += "Meeting in " + tokyo + " about the " + minutes + " today, ";
  paragraph += "end.";
  const std::string mail = "From: ann@friend.test\r\nTo: tester@localhost\r\nSubject: " + EncodeWords(subject, "utf-8") +
                           "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                           paragraph + "\r\n";
  std::vector<std::string> lines = SeedSettings();
  lines[setup_line::QuoteReply] = "Yes";
  Start(lines);
  AddAccount(sink.Port());
  StoreMailText(mail, ReceivedRow("InBox", "ann@friend.test", "?????? minutes"));
  ShowFolder("InBox");
  TMnForm* main = q_->Main();
  main->show();
  std::vector<int> wrapped;
  for (int width : {1280, 900}) {
    SCOPED_TRACE(width);
    main->MnPageControl->SetActivePage(main->MlTabSheet);
    main->resize(width, 800);
    QApplication::processEvents();
    main->MlDBListViewClick(nullptr);
    wrapped.push_back(main->MlRichEdit->Lines().Count());
    EXPECT_GT(wrapped.back(), 7) << "the view wraps the subject and the paragraph";
    prompts_.Answer(mrOk, "Email sent!");
    InModal([&](QWidget* modal) {
      TMailSendForm* form = Compose(modal);
      form->MlSendEditTo->SetText("friend@there.test");
      form->MlSendBtnOk->click();
    });
    main->RunHandler("MlBtnFwdClick", nullptr);
  }
  EXPECT_NE(wrapped[0], wrapped[1]) << "the two widths wrap the view differently";
  auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 2u);
  const std::string expected = "From:  \t\tann@friend.test\r\nTo:  \t\ttester@localhost\r\n"
                               "Date:  \t\tMon, 14 Dec 2026 10:00:00 +0000\r\nSubject:\t\t" +
                               subject + "\r\n\r\n\r\n" + paragraph + "\r\n";
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string sent = folder_.File("forwarded" + std::to_string(i) + ".eml");
    std::ofstream(sent, std::ios::binary) << messages[i].second;
    auto [charset, body] = PythonBodyBytes(sent);
    EXPECT_EQ(charset, "utf-8");
    // The empty line the transport sends before its closing "." aside.
    while (body.size() >= 4 && body.compare(body.size() - 4, 4, "\r\n\r\n") == 0) body.resize(body.size() - 2);
    EXPECT_EQ(body, expected);
    EXPECT_EQ(PythonSubjectUtf8(sent), HexOf("FWD:  " + subject) + "\n");
  }

  // The reply: the subject from the mail's header, the quoted paragraph as
  // one line of the document with every character, sent as one line.
  main->RunHandler("MlBtnReplyClick", nullptr);
  const std::string quotedLine = "> " + paragraph;
  prompts_.Answer(mrOk, "Email sent!");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    EXPECT_EQ(form->MlSendEditTo->Text(), "ann@friend.test");
    form->MlSendBtnOk->click();
  });
  main->RunHandler("WpBtnFileEmailClick", nullptr);
  messages = sink.Messages();
  ASSERT_EQ(messages.size(), 3u);
  const std::string reply = folder_.File("reply.eml");
  std::ofstream(reply, std::ios::binary) << messages[2].second;
  EXPECT_EQ(PythonSubjectUtf8(reply), HexOf("Re:  " + subject) + "\n");
  EXPECT_NE(PythonBodyBytes(reply).second.find("\r\n" + quotedLine + "\r\n"), std::string::npos)
      << PythonBodyBytes(reply).second;
  ReplyAddress.clear();
  ReplySubject.clear();
  ReplySubjectSource.clear();
}

// A send the server refuses, or that finds no server, leaves the window
// open with the error and with everything typed in it; sent again to a
// server that takes it, the mail goes out whole, with the signature once.
TEST_F(MailPageTest, AFailedSendKeepsTheWindowAndEverythingTyped) {
  TSmtpSink sink;
  START_PEER(sink, SinkScript());
  fs::create_directories(folder_.File("SigFiles"));
  std::ofstream(folder_.File("SigFiles/sig.txt")) << "-- \nMy Signature\n";
  std::ofstream(folder_.File("report.doc")) << "report body\n";
  Start();
  SetLine(setup_line::SigFile, folder_.Dir() + "SigFiles\\sig.txt");
  AddAccount(sink.Port());
  auto useServer = [](uint16_t port) {
    TQdbTable* a = DataMod->MlAcctTbl;
    a->Edit();
    a->FieldByName("SmtpServer")->SetAsString("127.0.0.1:" + std::to_string(port));
    a->Post();
  };
  std::unique_ptr<TLoopbackPeer> peer;
  struct TCase {
    const char* name;
    std::function<uint16_t()> port;
    std::string error;
  } cases[] = {
      {"connection refused", [] { return ClosedLoopbackPort(); }, "Connection refused"},
      {"the server answers 500",
       [&] {
         peer = std::make_unique<TLoopbackPeer>(std::vector<TPeerStep>{
             PeerSend("220 hi\r\n"), PeerExpect("EHLO"), PeerSend("500 not today\r\n"), PeerExpect("HELO "),
             PeerSend("500 not today\r\n"), PeerExpect("HELO\r\n"), PeerSend("500 not today\r\n"),
             PeerExpect("QUIT"), PeerClose()});
         return peer->Port();
       },
       "500 not today"},
  };
  TMnForm* main = q_->Main();
  int sent = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    main->RichEdit->SetText("Typed text that must not be lost");
    useServer(c.port());
    prompts_.Answer(mrOk, c.error);
    prompts_.Answer(mrOk, "Email sent!");
    InModal([&](QWidget* modal) {
      TMailSendForm* form = Compose(modal);
      form->MlSendEditTo->SetText("you@there.test");
      form->MlSendEditSubject->SetText("Typed subject");
      form->MlSendListBoxCc->Items().Add("copy@there.test");
      form->AttachFiles({folder_.File("report.doc")});
      form->CmBxSigfile->SetItemIndex(1);
      form->MlSendBtnOk->click();
      EXPECT_TRUE(form->isVisible()) << "the window stays open";
      ASSERT_FALSE(prompts_.Shown().empty());
      EXPECT_EQ(prompts_.Shown().back().Type, mtError);
      EXPECT_NE(form->MlSendStatusBar->Panels(0).Text.find(c.error), std::string::npos);
      EXPECT_EQ(form->MlSendEditTo->Text(), "you@there.test");
      EXPECT_EQ(form->MlSendEditSubject->Text(), "Typed subject");
      EXPECT_EQ(form->MlSendListBoxCc->Items().Count(), 1);
      EXPECT_EQ(form->MlSendListBoxAttachedFiles->Items().Count(), 1);
      EXPECT_TRUE(form->MlSendBtnOk->isEnabled()) << "the idle look";
      EXPECT_EQ(Rows("Sent"), sent);
      useServer(sink.Port());
      form->MlSendBtnOk->click();
    });
    main->RunHandler("WpBtnFileEmailClick", nullptr);
    ++sent;
    EXPECT_EQ(prompts_.Unused(), 0u);
    auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(sent));
    const std::string& data = messages.back().second;
    EXPECT_NE(messages.back().first.find("copy@there.test"), std::string::npos);
    EXPECT_NE(data.find("Subject: Typed subject"), std::string::npos);
    EXPECT_NE(data.find("Typed text that must not be lost"), std::string::npos);
    const size_t signature = data.find("My Signature");
    EXPECT_NE(signature, std::string::npos);
    EXPECT_EQ(data.find("My Signature", signature + 1), std::string::npos) << "the signature once";
    const std::string file = folder_.File("sent" + std::to_string(sent) + ".eml");
    std::ofstream(file, std::ios::binary) << data;
    EXPECT_EQ(PythonAttachment(file, "report.doc", folder_.File("got.doc")), "found\n");
    EXPECT_EQ(Rows("Sent"), sent);
  }
}

// What is typed in To goes to every address it names, read as mail
// programs read a list (a comma in quotes is no separator); what is no
// address is refused by name before any connection; a failure says what
// happened and that the mail was not sent, the server's reply as it stands.
// A mail with an attachment named outside Windows-1252, then a new mail
// without one: the first arrives under the name on the disk, the second is
// one text part, and both pass Python's strict reader.
TEST_F(MailPageTest, AMailAfterOneWithAnAttachmentIsWholeAndNamesArriveAsOnDisk) {
  if (!PythonAvailable()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  TSmtpSink sink;
  START_PEER(sink, SinkScript());
  const std::string name = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE8\xB3\x87\xE6\x96\x99.txt";
  std::ofstream(folder_.File(name)) << "the report\n";
  Start();
  AddAccount(sink.Port());
  for (bool attach : {true, false}) {
    SCOPED_TRACE(attach ? "with the attachment" : "without");
    q_->Main()->RichEdit->SetText(attach ? "see attached" : "no attachment");
    prompts_.Answer(mrOk, "Email sent!");
    InModal([&](QWidget* modal) {
      TMailSendForm* form = Compose(modal);
      form->MlSendEditTo->SetText("you@there.test");
      if (attach) form->AttachFiles({FileNameFromUtf8(folder_.File(name))});
      form->MlSendBtnOk->click();
    });
    q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
    EXPECT_EQ(prompts_.Unused(), 0u);
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), attach ? 1u : 2u);
    const std::string file = folder_.File(attach ? "first.eml" : "second.eml");
    std::ofstream(file, std::ios::binary) << messages.back().second;
    const std::string script = QN_TEST_SOURCE_DIR "/tests/mail/pymodel.py";
    EXPECT_EQ(RunPython(script, {"strict", file}), "");
    EXPECT_EQ(Trim(RunPython(script, {"names", file})), attach ? HexOf(name) : "");
    if (!attach) EXPECT_EQ(messages.back().second.find("multipart"), std::string::npos) << messages.back().second;
  }
}

// The close question left open while the server has not yet greeted, and
// answered No: the time the user read it is no silence of the server's, so
// the send goes on when the server speaks. The send's clock is made to
// jump 75 s while the question stands (its time-out is 60 s).
TEST_F(MailPageTest, AQuestionReadDuringASendDoesNotUseUpItsTimeOut) {
  std::atomic<bool> release{false};
  TLoopbackPeer peer(HeldBackServer(release));
  StartWithDocument(peer.Port(), "sent after all");
  prompts_.Answer(mrNo, "Close without sending this email?");
  prompts_.Answer(mrOk, "Email sent!");
  TTimeCounter::SetClock([this] {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    for (const TShownPrompt& p : prompts_.Shown())
      if (p.Text.find("Close without sending") != std::string::npos) return now + 75000;
    return now;
  });
  struct TRealClock {
    ~TRealClock() { TTimeCounter::SetClock({}); }
  } realClock;
  const std::string received = CloseWhileTheServerWaits(peer, release, [](TMailSendForm*) { return true; });
  EXPECT_EQ(prompts_.Unused(), 0u);
  EXPECT_NE(received.find("sent after all"), std::string::npos) << received;
  EXPECT_EQ(Rows("Sent"), 1);
}

// A signature with characters the suite's text lacks ("Łódź"): the user is
// told once, when the window first puts it in, not again when the send is
// tried anew.
TEST_F(MailPageTest, ASignatureThatLosesCharactersIsToldOnce) {
  TSmtpSink sink;
  START_PEER(sink, SinkScript());
  fs::create_directories(folder_.File("SigFiles"));
  std::ofstream(folder_.File("SigFiles/sig.txt"), std::ios::binary) << "-- \n\xC5\x81\xC3\xB3\x64\xC5\xBA\n";
  Start();
  SetLine(setup_line::SigFile, folder_.Dir() + "SigFiles\\sig.txt");
  AddAccount(sink.Port());
  q_->Main()->RichEdit->SetText("Hello");
  const std::string refused = "The server answered \"550 5.1.1 No such user here: refuse@dest.test\"; the mail was not sent";
  prompts_.Answer(mrOk, "The signature sig.txt holds characters an email's text cannot carry");
  prompts_.Answer(mrOk, refused);
  prompts_.Answer(mrOk, "Email sent!");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->CmBxSigfile->SetItemIndex(1);
    form->MlSendEditTo->SetText("refuse@dest.test");
    form->MlSendBtnOk->click();
    form->MlSendEditTo->SetText("you@there.test");
    form->MlSendBtnOk->click();
  });
  q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
  EXPECT_EQ(prompts_.Unused(), 0u);
  int told = 0;
  for (const TShownPrompt& p : prompts_.Shown()) told += p.Text.find("The signature") != std::string::npos;
  EXPECT_EQ(told, 1);
  ASSERT_EQ(sink.Messages().size(), 1u);
}

// A server that reads the whole mail with its "." and closes without a
// word may have taken it: the mail is kept in Sent, marked as not
// confirmed, and a second send from the window asks first (No sends
// nothing).
TEST_F(MailPageTest, AMailThatMayHaveGoneIsKeptAndASecondSendAsks) {
  TLoopbackPeer peer({PeerSend("220 hi\r\n"), PeerExpect("EHLO"), PeerSend("250 ok\r\n"), PeerExpect("MAIL"),
                      PeerSend("250 ok\r\n"), PeerExpect("RCPT"), PeerSend("250 ok\r\n"), PeerExpect("DATA"),
                      PeerSend("354 go\r\n"), PeerExpect("\r\n.\r\n"), PeerClose()});
  StartWithDocument(peer.Port(), "maybe delivered");
  const std::string error = "The server closed the connection; the server may have received the mail";
  prompts_.Answer(mrOk, error);
  prompts_.Answer(mrNo, "The server may have received this email already");
  prompts_.Answer(mrNo, "The server may have received this email already");
  prompts_.Answer(mrYes, "Close without sending this email?");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->MlSendEditTo->SetText("you@there.test");
    form->MlSendBtnOk->click();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->MlSendStatusBar->Panels(0).Text, error);
    EXPECT_EQ(Rows("Sent"), 1) << "kept";
    const size_t shown = prompts_.Shown().size();
    form->MlSendBtnOk->click();
    form->BtnOutBox->click();
    EXPECT_EQ(prompts_.Shown().size(), shown + 2) << "each asked, and nothing after No";
    form->MlSendBtnExit->click();
  });
  q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
  EXPECT_EQ(prompts_.Unused(), 0u);
  const std::string received = peer.Finish();
  EXPECT_EQ(received.find("MAIL FROM"), received.rfind("MAIL FROM")) << "sent once";
  EXPECT_EQ(Rows("Sent"), 1);
  EXPECT_EQ(Rows("OutBox"), 0);
  TQdbTable email(nullptr);
  email.SetTableName(AppDir + "Data\\email");
  email.Open();
  email.First();
  EXPECT_EQ(email.FieldByName("SenderName")->AsString(), kUnconfirmedMark);
  EXPECT_EQ(email.FieldByName("SenderAddress")->AsString(), "you@there.test");
  TqmMessage kept(nullptr);
  kept.LoadFromFile(MailFileName(email.FieldByName("RecordNum")->AsInteger()));
  EXPECT_NE(kept.Body.Text().find("maybe delivered"), std::string::npos);
  // Listed and shown, it says so; a confirmed Sent mail's row has the
  // address alone.
  ShowFolder("Sent");
  EXPECT_EQ(q_->Main()->MlDBListView->ItemText(0, 0), "you@there.test");
  EXPECT_EQ(q_->Main()->MlDBListView->ItemText(0, 4), kUnconfirmedMark) << "in a column of its own, whole";
  q_->Main()->MlDBListViewClick(nullptr);
  EXPECT_EQ(q_->Main()->MlStatusBar->Panels(0).Text, kUnconfirmedMark);
  q_->Main()->MnPageControl->SetActivePage(q_->Main()->MlTabSheet);
  Render(q_->Main(), "mail_unconfirmed");
}

TEST_F(MailPageTest, EveryTypedAddressIsARecipientAndFailuresSayWhatBecameOfTheMail) {
  TSmtpSink sink;
  START_PEER(sink, SinkScript());
  Start();
  AddAccount(sink.Port());
  struct TCase {
    const char* to;
    std::string error;  // empty: sent, to the addresses of envelope
    std::string envelope = {};
  } cases[] = {
      {"friend@dest.test, \"Smith, Jo\" <jo@dest.test>", "", "me@home.test\nfriend@dest.test\njo@dest.test\n"},
      {"friend@dest.test, refuse@dest.test",
       "The server answered \"550 5.1.1 No such user here: refuse@dest.test\"; the mail was not sent"},
      {"friend@dest.test bad@dest.test", "\"friend@dest.test bad@dest.test\" is not an email address"},
      {"friend@dest.test, nobody", "\"nobody\" is not an email address"},
      // Windows-1252 text: nothing 8-bit goes into RCPT TO or To.
      {"friend@dest.test, j\xFCrgen@dest.test",
       "\"j\xFCrgen@dest.test\" cannot be sent to: an email address may hold only ASCII characters"},
  };
  size_t delivered = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.to);
    q_->Main()->RichEdit->SetText("hello");
    if (c.error.empty()) {
      prompts_.Answer(mrOk, "Email sent!");
    } else {
      prompts_.Answer(mrOk, c.error);
      prompts_.Answer(mrYes, "Close without sending this email?");
    }
    InModal([&](QWidget* modal) {
      TMailSendForm* form = Compose(modal);
      form->MlSendEditTo->SetText(c.to);
      form->MlSendBtnOk->click();
      if (!c.error.empty()) {
        ASSERT_FALSE(prompts_.Shown().empty());
        EXPECT_EQ(prompts_.Shown().back().Text, c.error);
        EXPECT_EQ(form->MlSendStatusBar->Panels(0).Text, c.error);
        form->MlSendBtnExit->click();
      }
    });
    q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
    EXPECT_EQ(prompts_.Unused(), 0u);
    auto messages = sink.Messages();
    if (c.error.empty()) ++delivered;
    ASSERT_EQ(messages.size(), delivered);
    if (!c.error.empty()) continue;
    EXPECT_EQ(messages.back().first, c.envelope);
    EXPECT_NE(messages.back().second.find("\"Smith, Jo\" <jo@dest.test>"), std::string::npos)
        << messages.back().second;
  }
}

// A signature goes out once however many attempts a mail takes: a send that
// fails leaves the document as it was, Exit and a new window sign it once,
// and a document that already ends with the signature is not signed again.
TEST_F(MailPageTest, ASignatureIsAddedOnceHoweverManyAttempts) {
  TSmtpSink sink;
  START_PEER(sink, SinkScript());
  fs::create_directories(folder_.File("SigFiles"));
  std::ofstream(folder_.File("SigFiles/sig.txt")) << "-- \nKim Signature\n";
  Start();
  AddAccount(ClosedLoopbackPort());
  auto useServer = [](uint16_t port) {
    TQdbTable* a = DataMod->MlAcctTbl;
    a->Edit();
    a->FieldByName("SmtpServer")->SetAsString("127.0.0.1:" + std::to_string(port));
    a->Post();
  };
  auto times = [](const std::string& text) {
    int n = 0;
    for (size_t at = text.find("Kim Signature"); at != std::string::npos; at = text.find("Kim Signature", at + 1))
      ++n;
    return n;
  };
  TMnForm* main = q_->Main();
  main->RichEdit->SetText("Dear Kim");
  // Sent twice to a closed port, then Exit.
  prompts_.Answer(mrOk, "Connection refused");
  prompts_.Answer(mrOk, "Connection refused");
  prompts_.Answer(mrYes, "Close without sending this email?");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->MlSendEditTo->SetText("kim@there.test");
    form->CmBxSigfile->SetItemIndex(1);
    form->MlSendBtnOk->click();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(times(main->RichEdit->Text()), 0) << "nothing was sent: the document is as it was";
    form->MlSendBtnOk->click();
    EXPECT_EQ(times(main->RichEdit->Text()), 0);
    form->MlSendBtnExit->click();
  });
  main->RunHandler("WpBtnFileEmailClick", nullptr);
  EXPECT_EQ(main->RichEdit->Text(), "Dear Kim");
  // A new window, the signature chosen again, twice to a server that takes it.
  useServer(sink.Port());
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    prompts_.Answer(mrOk, "Email sent!");
    InModal([&](QWidget* modal) {
      TMailSendForm* form = Compose(modal);
      form->MlSendEditTo->SetText("kim@there.test");
      form->CmBxSigfile->SetItemIndex(1);
      form->MlSendBtnOk->click();
    });
    main->RunHandler("WpBtnFileEmailClick", nullptr);
    EXPECT_EQ(prompts_.Unused(), 0u);
    auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(round));
    EXPECT_EQ(times(messages.back().second), 1) << messages.back().second;
    EXPECT_NE(messages.back().second.find("Dear Kim"), std::string::npos);
    EXPECT_EQ(times(main->RichEdit->Text()), 1) << "the document holds what was sent";
  }
  EXPECT_EQ(main->RichEdit->Text().rfind("Dear Kim\r\n\r\n-- ", 0), 0u) << main->RichEdit->Text();
}

// Closing the compose window by its close box (as Alt+F4 does), Escape or
// Exit with To, Subject, copies or attachments typed asks first: No keeps
// the window and what was typed, Yes closes it. With nothing typed it
// closes without a question.
TEST_F(MailPageTest, ClosingWithTypedFieldsAsksBeforeDroppingThem) {
  std::ofstream(folder_.File("report.doc")) << "report body\n";
  Start();
  const std::string question = "Close without sending this email?";
  struct TCase {
    const char* means;
    std::function<void(TMailSendForm*)> close;
    std::function<void(TMailSendForm*)> type;
    std::function<bool(TMailSendForm*)> kept;
  } cases[] = {
      {"close box", [](TMailSendForm* f) { f->close(); },
       [](TMailSendForm* f) { f->MlSendEditTo->SetText("you@there.test"); },
       [](TMailSendForm* f) { return f->MlSendEditTo->Text() == "you@there.test"; }},
      {"Escape", [](TMailSendForm* f) { TypeKey(f->focusWidget() ? f->focusWidget() : f, Qt::Key_Escape); },
       [](TMailSendForm* f) { f->MlSendEditSubject->SetText("Typed subject"); },
       [](TMailSendForm* f) { return f->MlSendEditSubject->Text() == "Typed subject"; }},
      {"Escape with copies", [](TMailSendForm* f) { TypeKey(f, Qt::Key_Escape); },
       [](TMailSendForm* f) { f->MlSendListBoxCc->Items().Add("copy@there.test"); },
       [](TMailSendForm* f) { return f->MlSendListBoxCc->Items().Count() == 1; }},
      {"Exit", [](TMailSendForm* f) { f->MlSendBtnExit->click(); },
       [&](TMailSendForm* f) { f->AttachFiles({folder_.File("report.doc")}); },
       [](TMailSendForm* f) { return f->MlSendListBoxAttachedFiles->Items().Count() == 1; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.means);
    bool closed = false;
    InModal([&](QWidget* modal) {
      TMailSendForm* form = Compose(modal);
      // The frame stands on the screen's work area (the offscreen screen is
      // 800x600), its title bar not above it.
      const QRect area = form->screen()->availableGeometry();
      EXPECT_TRUE(PumpUntil([&] { return area.contains(form->frameGeometry()); }))
          << form->frameGeometry().top() << " in " << area.top() << ".." << area.bottom();
      // Nothing typed yet: no question (an unexpected prompt fails the test).
      c.close(form);
      closed = PumpUntil([&] { return !form->isVisible(); });
    });
    q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
    EXPECT_TRUE(closed) << "an untouched window closes at once";
    prompts_.Answer(mrNo, question);
    prompts_.Answer(mrYes, question);
    InModal([&](QWidget* modal) {
      TMailSendForm* form = Compose(modal);
      c.type(form);
      const size_t asked = prompts_.Shown().size();
      c.close(form);
      PumpUntil([&] { return prompts_.Shown().size() > asked; });
      PumpUntil([&] { return false; }, 20);
      ASSERT_EQ(prompts_.Shown().size(), asked + 1);
      EXPECT_EQ(prompts_.Shown().back().Type, mtConfirmation);
      EXPECT_TRUE(form->isVisible()) << "No keeps the window";
      EXPECT_TRUE(c.kept(form)) << "and what was typed";
      c.close(form);
    });
    q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
    EXPECT_EQ(prompts_.Unused(), 0u);
  }
}

// The column form of a text: what Windows-1252 holds stays as it is, each
// run of other characters becomes encoded words; the column never passes
// its size, never ends inside a word, and shows the text or its start.
TEST(MailColumnText, KeepsWhatTheCodePageHoldsAndEncodesTheRestWithinTheSize) {
  const std::string greek = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1";   // Ελλάδα
  const std::string russian = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет
  const std::string japan = "\xE6\x97\xA5\xE6\x9C\xAC";                            // 日本
  struct TCase {
    std::string utf8;
    size_t size;
    std::string column;  // "" when only the rules below are checked
    std::string shown;
  } cases[] = {
      {"Lunch at noon", 30, "Lunch at noon", "Lunch at noon"},
      {"Caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC" "5", 30, "Caf\xE9 cr\xE8me \x80" "5",
       "Caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC" "5"},
      {"A subject longer than thirty characters", 30, "A subject longer than thirty c",
       "A subject longer than thirty c"},
      {russian, 30, "=?utf-8?B?0J/RgNC40LLQtdGC?=", russian},
      {russian + " from " + greek + " " + japan, 30, "=?utf-8?B?0J/RgNC40LLQtdGC?= f", russian + " f"},
      {russian + " from " + greek + " " + japan, 200, "", russian + " from " + greek + " " + japan},
      {"Re:  " + russian, 30, "", "Re:  \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2"},
      {greek + " " + japan + " ok", 60, "", greek + " " + japan + " ok"},
      {"a=?utf-8?Q?x?= b", 40, "", "a=?utf-8?Q?x?= b"},
      {japan, 10, "", ""},
      // A byte that starts no character is kept in a word and shows as the
      // replacement character, never as "?".
      {"a\xFF" + japan, 40, "", "a\xEF\xBF\xBD" + japan},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.utf8 + " in " + std::to_string(c.size));
    const std::string column = MailColumnText(c.utf8, c.size);
    EXPECT_LE(column.size(), c.size);
    if (!c.column.empty()) EXPECT_EQ(column, c.column);
    EXPECT_EQ(MailColumnShown(column), c.shown);
    if (c.utf8.find('\xFF') == std::string::npos)
      EXPECT_EQ(c.utf8.rfind(MailColumnShown(column), 0), 0u) << "the text's start";
  }
}

namespace {

// A mail file as Python's email package reads it (policy default): the
// From display name, the Subject, the first plain text part's charset and
// its text, each text as hex of its UTF-8, one a line.
std::vector<std::string> PythonReads(const std::string& file) {
  const std::string script =
      "import email,email.policy,sys\n"
      "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
      "f=m['From']\n"
      "print((f.addresses[0].display_name if f else '').encode().hex())\n"
      "print(str(m['Subject']).encode().hex())\n"
      "b=m.get_body(preferencelist=('plain',))\n"
      "print(b.get_content_charset())\n"
      "print(b.get_content().encode().hex())\n";
  const std::string py = file + ".py";
  std::ofstream(py) << script;
  std::vector<std::string> out;
  std::string line;
  std::istringstream lines(RunCommand("/usr/bin/python3 '" + py + "' '" + file + "'"));
  while (std::getline(lines, line)) out.push_back(line);
  for (size_t i : {size_t{0}, size_t{1}, size_t{3}})
    if (i < out.size()) out[i] = FromHex(out[i]);
  out.resize(4);
  return out;
}

}  // namespace

// A UTF-8 mail From "Анна Петрова", Subject "Привет from Ελλάδα 日本", body
// "Текст письма." fetched from dovecot: the file keeps it as it came, the
// list and the view show its characters (no "?"), and a reply (its quote,
// its subject) and a forward reach aiosmtpd with every one of them, as
// Python reads them.
TEST_F(MailPageTest, AMailInThreeScriptsIsShownQuotedAndSentAsWritten) {
  TDovecot dovecot;
  START_PEER(dovecot);
  TSmtpSink sink;
  START_PEER(sink, SinkScript());
  const std::string name = "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0 \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB0";
  const std::string subject = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 from "
                              "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 \xE6\x97\xA5\xE6\x9C\xAC";
  const std::string text = "\xD0\xA2\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82 "
                           "\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C\xD0\xBC\xD0\xB0.";
  const std::string mail = "From: =?UTF-8?B?" + Base64Encode(name) + "?= <anna@friend.test>\r\n"
                           "To: tester@localhost\r\nSubject: " + EncodeWords(subject, "utf-8") +
                           "\r\nDate: Mon, 14 Dec 2026 09:00:00 +0000\r\nMessage-ID: <anna@t>\r\n"
                           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Encode(text + "\r\n") + "\r\n";
  dovecot.PutMail("1.m", mail);
  std::vector<std::string> lines = SeedSettings();
  lines[setup_line::QuoteReply] = "Yes";
  Start(lines);
  AddAccount(sink.Port(), dovecot.Port(), TDovecot::kPassword);
  TMnForm* main = q_->Main();
  ShowFolder("InBox");
  ClickOkWhenPickerOpens();
  prompts_.Answer(mrOk, "There are no (more) messages waiting");
  main->RunHandler("MlBtnGetNewMailClick", nullptr);
  EXPECT_EQ(ReadBytes(ResolveFileName(MailFileName(1))), mail) << "stored exactly";

  // The row: its columns hold what fits of every character, and show it.
  TQdbTable* email = DataMod->EmailTbl;
  ASSERT_TRUE(email->Locate("RecordNum", Variant(static_cast<int32_t>(1)), TLocateOptions()));
  for (const auto& [field, whole] : {std::pair<const char*, std::string>{"SenderName", name}, {"Subject", subject}}) {
    SCOPED_TRACE(field);
    const std::string column = email->FieldByName(field)->AsString();
    const std::string shown = MailColumnShown(column);
    EXPECT_GE(shown.size(), 8u) << column;
    EXPECT_EQ(whole.rfind(shown, 0), 0u) << shown;
  }
  TDBListView* list = main->MlDBListView;
  EXPECT_EQ(list->ItemTextUtf8(0, 0), "anna@friend.test");
  EXPECT_EQ(subject.rfind(list->ItemTextUtf8(0, 1), 0), 0u) << list->ItemTextUtf8(0, 1);
  EXPECT_EQ(list->ItemTextUtf8(0, 1).substr(0, 12), subject.substr(0, 12)) << "the list shows the Cyrillic";

  // The view: the subject and the body as the mail has them.
  main->MlDBListViewClick(nullptr);
  const std::string view = main->MlRichEdit->TextUtf8();
  EXPECT_NE(view.find("Subject:\t\t" + subject + "\r\n"), std::string::npos) << view;
  EXPECT_NE(view.find("\r\n" + text + "\r\n"), std::string::npos) << view;
  EXPECT_EQ(view.find('?'), std::string::npos) << view;
  bool opened = false;
  WhenModalOpens([&](QWidget* modal) {
    auto* big = dynamic_cast<TMlBigViewForm*>(modal);
    ASSERT_NE(big, nullptr);
    opened = true;
    EXPECT_NE(big->MlBvRichEdit->toPlainText().toStdString().find(subject), std::string::npos) << "the big view too";
    big->close();
  });
  DataMod->MlMiBigViewClick(nullptr);
  EXPECT_TRUE(opened);
  main->show();
  main->MnPageControl->SetActivePage(main->MlTabSheet);
  QApplication::processEvents();
  QDir().mkpath(QN_TEST_BINARY_DIR "/png");
  main->MlTabSheet->grab().save(QN_TEST_BINARY_DIR "/png/mail_page_three_scripts.png");

  // A reply quotes the words and proposes the subject with every character,
  // and the server receives them.
  main->RunHandler("MlBtnReplyClick", nullptr);
  EXPECT_NE(main->RichEdit->TextUtf8().find("> " + text), std::string::npos) << main->RichEdit->TextUtf8();
  prompts_.Answer(mrOk, "Email sent!");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    EXPECT_EQ(form->MlSendEditTo->Text(), "anna@friend.test");
    EXPECT_EQ(form->MlSendEditSubject->TextUtf8(), "Re:  " + subject);
    form->MlSendBtnOk->click();
  });
  main->RunHandler("WpBtnFileEmailClick", nullptr);
  ASSERT_EQ(sink.Messages().size(), 1u);
  const std::string reply = folder_.File("reply.eml");
  std::ofstream(reply, std::ios::binary) << sink.Messages()[0].second;
  std::vector<std::string> read = PythonReads(reply);
  EXPECT_EQ(read[1], "Re:  " + subject);
  EXPECT_EQ(read[2], "utf-8");
  EXPECT_NE(read[3].find("anna@friend.test  wrote:\n> " + text + "\n"), std::string::npos) << read[3];
  // Its row in Sent shows the subject's start as it was sent.
  ShowFolder("Sent");
  ASSERT_EQ(Rows("Sent"), 1);
  EXPECT_EQ(("Re:  " + subject).rfind(list->ItemTextUtf8(0, 1), 0), 0u) << list->ItemTextUtf8(0, 1);
  EXPECT_GT(list->ItemTextUtf8(0, 1).size(), 6u) << list->ItemTextUtf8(0, 1);

  // A forward shows and carries the subject and the words.
  ShowFolder("InBox");
  prompts_.Answer(mrOk, "Email sent!");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    EXPECT_EQ(form->MlSendEditSubject->TextUtf8(), "FWD:  " + subject);
    form->MlSendEditTo->SetText("friend@there.test");
    form->MlSendBtnOk->click();
  });
  main->RunHandler("MlBtnFwdClick", nullptr);
  ASSERT_EQ(sink.Messages().size(), 2u);
  const std::string forward = folder_.File("forward.eml");
  std::ofstream(forward, std::ios::binary) << sink.Messages()[1].second;
  read = PythonReads(forward);
  EXPECT_EQ(read[1], "FWD:  " + subject);
  EXPECT_NE(read[3].find("Subject:\t\t" + subject + "\n"), std::string::npos) << read[3];
  EXPECT_NE(read[3].find(text + "\n"), std::string::npos) << read[3];
  ReplyAddress.clear();
  ReplySubject.clear();
  ReplySubjectSource.clear();
}

// A Qn Words document in Greek sent with E, and one stored in the OutBox:
// each goes out in UTF-8 with a Greek subject typed in the window, and the
// server (Python at aiosmtpd) receives what was typed; a document the
// suite's text holds still goes out as before.
TEST_F(MailPageTest, AGreekDocumentSentThroughEArrivesAsTyped) {
  TSmtpSink sink;
  START_PEER(sink, SinkScript());
  const std::string greek = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 ok";                // Ελλάδα ok
  const std::string morning = "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1";  // Καλημέρα
  Start();
  AddAccount(sink.Port());
  TMnForm* main = q_->Main();
  main->RichEdit->SetTextUtf8(greek);
  EXPECT_EQ(main->RichEdit->TextUtf8(), greek) << "the editor holds it";
  prompts_.Answer(mrOk, "Email sent!");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->MlSendEditTo->SetText("you@there.test");
    form->MlSendEditSubject->SetTextUtf8(morning);
    form->MlSendBtnOk->click();
  });
  main->RunHandler("WpBtnFileEmailClick", nullptr);
  ASSERT_EQ(sink.Messages().size(), 1u);
  const std::string sent = folder_.File("greek.eml");
  std::ofstream(sent, std::ios::binary) << sink.Messages()[0].second;
  std::vector<std::string> read = PythonReads(sent);
  EXPECT_EQ(read[1], morning);
  EXPECT_EQ(read[2], "utf-8");
  EXPECT_EQ(read[3], greek + "\n");
  EXPECT_EQ(ReadBytes(ResolveFileName(MailFileName(1))), sink.Messages()[0].second) << "Sent keeps what went";

  main->RichEdit->SetTextUtf8(morning + " " + greek);
  prompts_.Answer(mrOk, "Email created in OutBox!");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->MlSendEditTo->SetText("you@there.test");
    form->MlSendEditSubject->SetTextUtf8(morning);
    form->BtnOutBox->click();
  });
  main->RunHandler("WpBtnFileEmailClick", nullptr);
  ShowFolder("OutBox");
  ASSERT_EQ(Rows("OutBox"), 1);
  const std::string listed = main->MlDBListView->ItemTextUtf8(0, 1);
  EXPECT_EQ(morning.rfind(listed, 0), 0u) << listed;
  EXPECT_GE(listed.size(), 8u) << "the list shows the Greek: " << listed;
  read = PythonReads(ResolveFileName(MailFileName(2)));
  EXPECT_EQ(read[1], morning);
  EXPECT_EQ(read[3], morning + " " + greek + "\n");

  main->RichEdit->SetText("Plain \xE9t\xE9");
  prompts_.Answer(mrOk, "Email sent!");
  InModal([&](QWidget* modal) {
    TMailSendForm* form = Compose(modal);
    form->MlSendEditTo->SetText("you@there.test");
    form->MlSendEditSubject->SetText("Summer");
    form->MlSendBtnOk->click();
  });
  main->RunHandler("WpBtnFileEmailClick", nullptr);
  ASSERT_EQ(sink.Messages().size(), 2u);
  EXPECT_NE(sink.Messages()[1].second.find("charset=\"iso-8859-1\""), std::string::npos) << sink.Messages()[1].second;
}
