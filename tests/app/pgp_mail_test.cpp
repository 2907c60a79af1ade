// The PGP functions of the suite against real gpg (through qnpgp) and a
// real SMTP server: the PGP mail window, the key ring window and the
// decrypt and add-key buttons of the mail page.
#include <gtest/gtest.h>

#include <QDir>
#include <filesystem>
#include <fstream>

#include "tests/common/peer_unavailable.h"
#include "app/MailPgpSendFrm.h"
#include "app/MailStore.h"
#include "app/PgpFrm.h"
#include "app/PgpSetup.h"
#include "app/SetupLines.h"
#include "app_harness.h"
#include "loopback_peer.h"
#include "mail/codecs.h"
#include "mail/pgp_runs.h"
#include "pgp_peer.h"
#include "platform/core/datetime.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/ui/qt_text.h"
#include "server_peers.h"

namespace fs = std::filesystem;

namespace {

std::string SinkScript() { return std::string(QN_TEST_SOURCE_DIR) + "/tests/mail/smtp_sink.py"; }

void Png(QWidget* w, const char* name) {
  QDir().mkpath(QN_TEST_BINARY_DIR "/png");
  w->grab().toImage().save(QString(QN_TEST_BINARY_DIR "/png/") + name + ".png");
}

// The armoured block of a text, "" when there is none.
std::string Armour(const std::string& text, const std::string& kind) {
  const size_t from = text.find("-----BEGIN PGP " + kind);
  const std::string end = "-----END PGP " + kind + "-----";
  const size_t to = text.find(end, from);
  if (from == std::string::npos || to == std::string::npos) return "";
  std::string block = text.substr(from, to + end.size() - from) + "\n";
  std::string out;
  for (char c : block)
    if (c != '\r') out.push_back(c);
  return out;
}

std::string WithoutCr(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out.push_back(c);
  return out;
}

class PgpMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peer_.Start(std::string(QN_TEST_BINARY_DIR) + "/app/qnpgp", std::string(QN_TEST_BINARY_DIR) + "/tests/mail"))
      QN_PEER_UNAVAILABLE(peer_.WhyNot);
    const TPgpSettings s = peer_.Settings();
    std::vector<std::string> lines = SeedSettings();
    lines[setup_line::EmailAddress] = "alice@example.org";
    lines[setup_line::PgpExe] = s.Program;
    lines[setup_line::PgpPubring] = s.PubRing;
    lines[setup_line::PgpSecring] = s.SecRing;
    lines[setup_line::PgpTmp] = s.Temp;
    lines[setup_line::PgpId] = s.OwnId;
    lines[setup_line::KeepPwd] = "Yes";
    lines[setup_line::HidePwd] = "Yes";
    folder_.SetSettings(lines);
    q_ = std::make_unique<TQuillion>();
    q_->Setup()->CkBxKeepPwd->setChecked(true);
    q_->Setup()->CkBxHidePwd->setChecked(true);
    PgpPassphrase.clear();
    PgpRecipientAddress.clear();
    PgpRecipientId.clear();
    TQdbTable* c = DataMod->CbContTbl;
    c->Append();
    c->FieldByName("FirstName")->SetAsString("Bob");
    c->FieldByName("LastName")->SetAsString("Builder");
    c->FieldByName("EMailAddress")->SetAsString("bob@example.org");
    c->FieldByName("PGPIdentity")->SetAsString(TPgpPeer::kBob);
    c->Post();
  }
  void TearDown() override {
    PgpPassphrase.clear();
    if (q_)
      for (int i = 0; i < q_->Main()->DocumentCount(); ++i) q_->Main()->DocumentEditor(i)->SetModified(false);
    if (q_) q_->CloseMain();
    q_.reset();
  }
  void AddAccount(uint16_t smtpPort) {
    TQdbTable* a = DataMod->MlAcctTbl;
    a->Append();
    a->FieldByName("SmtpServer")->SetAsString("127.0.0.1:" + std::to_string(smtpPort));
    a->FieldByName("SmtpUserName")->SetAsString("alice");
    a->FieldByName("DialUp")->SetAsBoolean(false);
    a->FieldByName("ReturnAddress")->SetAsBoolean(false);
    a->Post();
  }
  void ShowMail(const std::string& subject, const std::vector<std::string>& body) {
    TqmMessage msg(nullptr);
    msg.Sender.SetAddress("bob@example.org");
    msg.Recipients.AddAddress("alice@example.org", "");
    msg.Subject = subject;
    for (const std::string& line : body) msg.Body.Add(line);
    ShowMailText(MessageBytes(msg), "bob@example.org", subject);
  }
  // Stores a mail's text in the InBox, from sender with subject, and shows
  // it on the page.
  void ShowMailText(const std::string& text, const std::string& sender, const std::string& subject) {
    TStoredMail row;
    row.Category = "InBox";
    row.SenderAddress = sender;
    row.Subject = subject;
    row.Date = ::Date();
    row.Time = ::Time();
    StoreMailText(text, row);
    TMnForm* main = q_->Main();
    TTreeView* tree = main->MlTreeView;
    for (int i = 0; i < tree->NodeCount(); ++i)
      if (tree->Nodes(i)->Text() == "InBox") tree->SetSelected(tree->Nodes(i));
    main->MlTreeViewChange(nullptr);
    ASSERT_TRUE(DataMod->EmailTbl->Locate("Subject", Variant(subject), {}));
    main->MlDBListViewClick(nullptr);
  }
  // The Mixmaster program and the remailer chain, as the settings keep them.
  void SetMix(const std::string& program, const std::string& chain) {
    DataMod->RefDocTbl->Edit();
    q_->Setup()->SetLine(setup_line::MixExe, program);
    q_->Setup()->SetLine(setup_line::RemailerChain, chain);
    DataMod->RefDocTbl->Post();
  }
  // Picks Bob in the PGP picker of the open PGP mail window.
  static void PickBob(TMailPgpSendForm* form) {
    WhenModalOpens([](QWidget* picker) {
      ASSERT_NE(dynamic_cast<TMailPgpSelectForm*>(picker), nullptr);
      Png(picker, "pgp_select");
      dynamic_cast<TMailPgpSelectForm*>(picker)->MlSendSelectBtnOK->click();
    });
    form->MlSendBtnSrchCb->click();
  }
  // Sends the main window's text to Bob through the PGP send window,
  // filled by fill once Bob is picked.
  static void SendPgpToBob(TMnForm* main, const std::function<void(TMailPgpSendForm*)>& fill) {
    WhenModalOpens([&](QWidget* modal) {
      auto* form = dynamic_cast<TMailPgpSendForm*>(modal);
      ASSERT_NE(form, nullptr);
      PickBob(form);
      fill(form);
      form->MlSendBtnOk->click();
    });
    main->RunHandler("BtnPgpEmailClick", nullptr);
  }
  std::vector<std::string> Lines(TqnRichEdit* e) {
    std::vector<std::string> lines;
    for (int i = 0; i < e->Lines().Count(); ++i) lines.push_back(e->Lines()[i]);
    return lines;
  }

  TPgpPeer peer_;
  TProgramFolder folder_;
  TTestPrompts prompts_;
  std::unique_ptr<TQuillion> q_;
};

}  // namespace

TEST_F(PgpMailTest, SignedAndEncryptedMailReachesTheServerAndDecryptsToTheDocument) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
  AddAccount(sink.Port());
  TMnForm* main = q_->Main();
  const std::string subject = "Plans \"Q3\"; $(touch pwned)";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    main->RichEdit->SetText("Meet at noon.\nBring the keys.");
    // The passphrase is asked once and then remembered.
    if (round == 0) prompts_.AnswerInput(TPgpPeer::kAlicePass, "Enter password");
    prompts_.Answer(mrOk, "Email sent!");
    WhenModalOpens([&](QWidget* modal) {
      auto* form = dynamic_cast<TMailPgpSendForm*>(modal);
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(form->Caption(), "  Send PGP Email");
      EXPECT_EQ(form->LblMix->Caption(), "  MixMaster not installed  ");
      PickBob(form);
      EXPECT_EQ(form->MlSendEditTo->Text(), "bob@example.org");
      EXPECT_TRUE(form->MlSendBtnOk->isEnabled());
      form->MlSendEditSubject->SetText(subject);
      form->CkBxPgpSign->SetChecked(true);
      if (round == 0) Png(form, "pgp_send");
      form->MlSendBtnOk->click();
    });
    main->RunHandler("BtnPgpEmailClick", nullptr);
    EXPECT_EQ(PgpRecipientId, TPgpPeer::kBob);
    EXPECT_EQ(PgpPassphrase, TPgpPeer::kAlicePass);
    // The document now holds the encrypted text; no plaintext is left.
    EXPECT_EQ(main->RichEdit->Lines()[0], "-----BEGIN PGP MESSAGE-----");
    EXPECT_FALSE(FileExists(peer_.Settings().Temp + "theFile"));
    EXPECT_FALSE(FileExists(peer_.Settings().Temp + "theFile.asc"));
  }
  const auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& [envelope, data] : messages) {
    EXPECT_NE(envelope.find("bob@example.org"), std::string::npos);
    EXPECT_NE(data.find("Plans \"Q3\"; $(touch pwned)"), std::string::npos);
    const std::string block = Armour(data, "MESSAGE");
    ASSERT_FALSE(block.empty());
    WriteBytes(peer_.Dir() + "/got.asc", block);
    bool ok = false;
    const std::string plain = peer_.Gpg({"--decrypt", peer_.Dir() + "/got.asc"}, TPgpPeer::kBobPass, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(WithoutCr(plain), "Meet at noon.\nBring the keys.\n");
  }
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(peer_.Settings().Temp + "pwned"));
}

// A document in Greek encrypts to what was typed (UTF-8, the text form of
// OpenPGP), never to question marks; its Greek subject reaches the server.
TEST_F(PgpMailTest, AGreekDocumentDecryptsToWhatWasTyped) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
  AddAccount(sink.Port());
  TMnForm* main = q_->Main();
  const std::string greek = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 ok";                // Ελλάδα ok
  const std::string morning = "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1";  // Καλημέρα
  main->RichEdit->SetTextUtf8(greek + "\nsecond line");
  prompts_.Answer(mrOk, "Email sent!");
  SendPgpToBob(main, [&](TMailPgpSendForm* form) { form->MlSendEditSubject->SetTextUtf8(morning); });
  const auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].second.find("Subject: " + EncodeWords(morning, "utf-8")), std::string::npos)
      << messages[0].second;
  const std::string block = Armour(messages[0].second, "MESSAGE");
  ASSERT_FALSE(block.empty());
  WriteBytes(peer_.Dir() + "/got.asc", block);
  bool ok = false;
  const std::string plain = peer_.Gpg({"--decrypt", peer_.Dir() + "/got.asc"}, TPgpPeer::kBobPass, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(WithoutCr(plain), greek + "\nsecond line\n");
}

// A PGP mail whose send fails waits in the OutBox as it was built: the
// document holds the PGP output by then, and building the mail again would
// encrypt that. One that may have reached the server (it read the whole
// mail and closed without a word) is kept in Sent instead, marked as not
// confirmed, and never in the OutBox, whose next send would repeat it.
TEST_F(PgpMailTest, APgpMailThatCannotBeSentWaitsInTheOutBox) {
  struct TCase {
    const char* name;
    bool reachesTheServer;
    const char* error;
    const char* folder;
  } cases[] = {
      {"refused", false, "Connection refused", "OutBox"},
      {"closed after the closing dot", true,
       "The server closed the connection; the server may have received the mail", "Sent"},
  };
  TMnForm* main = q_->Main();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TLoopbackPeer> server;
    if (c.reachesTheServer)
      server = std::make_unique<TLoopbackPeer>(std::vector<TPeerStep>{
          PeerSend("220 hi\r\n"), PeerExpect("EHLO"), PeerSend("250 ok\r\n"), PeerExpect("MAIL"),
          PeerSend("250 ok\r\n"), PeerExpect("RCPT"), PeerSend("250 ok\r\n"), PeerExpect("DATA"),
          PeerSend("354 go\r\n"), PeerExpect("\r\n.\r\n"), PeerClose()});
    TQdbTable* accounts = DataMod->MlAcctTbl;
    accounts->First();
    while (!accounts->IsEmpty()) accounts->Delete();
    AddAccount(server ? server->Port() : ClosedLoopbackPort());
    main->RichEdit->SetText("Meet at noon.");
    prompts_.Answer(mrOk, c.error);
    SendPgpToBob(main, [&](TMailPgpSendForm* form) { form->MlSendEditSubject->SetText("Plans"); });
    EXPECT_EQ(prompts_.Unused(), 0u);
    TQdbTable email(nullptr);
    email.SetTableName(AppDir + "Data\\email");
    email.Open();
    ASSERT_EQ(email.RecordCount(), 1) << "one copy, in one folder";
    email.First();
    EXPECT_EQ(email.FieldByName("MailCategory")->AsString(), c.folder);
    EXPECT_EQ(email.FieldByName("SenderName")->AsString(), c.reachesTheServer ? kUnconfirmedMark : "");
    const std::string stored = ReadBytes(ResolveFileName(MailFileName(email.FieldByName("RecordNum")->AsInteger())));
    EXPECT_NE(stored.find("bob@example.org"), std::string::npos);
    const std::string block = Armour(stored, "MESSAGE");
    ASSERT_FALSE(block.empty());
    WriteBytes(peer_.Dir() + "/kept.asc", block);
    bool ok = false;
    const std::string plain = peer_.Gpg({"--decrypt", peer_.Dir() + "/kept.asc"}, TPgpPeer::kBobPass, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(WithoutCr(plain), "Meet at noon.\n");
    email.Delete();
  }
}

// With no PGP scratch folder set, the scratch files go to a private folder
// (0700) of this run, never to the current directory (the program folder
// when the program starts from it), and are gone when the window closes;
// "Email this document" leaves nothing behind either.
TEST_F(PgpMailTest, ScratchFilesStayOutOfTheProgramFolder) {
  q_->Setup()->SetLine(setup_line::PgpTmp, "");
  const fs::path before = fs::current_path();
  fs::current_path(folder_.Dir());
  std::string scratch;
  WhenModalOpens([&](QWidget* modal) {
    auto* form = dynamic_cast<TMailPgpSendForm*>(modal);
    ASSERT_NE(form, nullptr);
    scratch = PgpSettingsNow().Temp;
    EXPECT_TRUE(FileExists(scratch + "doPGP.pif")) << scratch;
    EXPECT_EQ(fs::status(ExcludeTrailingPathDelimiter(scratch)).permissions() & fs::perms::all,
              fs::perms::owner_all);
    form->Close();
  });
  q_->Main()->RunHandler("BtnPgpEmailClick", nullptr);
  WhenModalOpens([&](QWidget* modal) {
    auto* form = dynamic_cast<TMailSendForm*>(modal);
    ASSERT_NE(form, nullptr);
    form->Close();
  });
  q_->Main()->RunHandler("WpBtnFileEmailClick", nullptr);
  fs::current_path(before);
  ASSERT_FALSE(scratch.empty()) << "the PGP mail window did not open";
  EXPECT_NE(ExcludeTrailingPathDelimiter(scratch), ExcludeTrailingPathDelimiter(folder_.Dir()));
  EXPECT_FALSE(FileExists(scratch + "doPGP.pif"));
  for (const char* name : {"doPGP.pif", "from.txt"}) EXPECT_FALSE(fs::exists(folder_.File(name))) << name;
}

TEST_F(PgpMailTest, AWrongPassphraseOrAHandTypedRecipientSendsNothing) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
  AddAccount(sink.Port());
  TMnForm* main = q_->Main();
  main->RichEdit->SetText("secret text");
  // A To typed by hand is not the picked key's address.
  prompts_.Answer(mrOk, "Pick the recipient with its PGP key first");
  prompts_.Answer(mrYes, "Close without sending this email?");
  WhenModalOpens([&](QWidget* modal) {
    auto* form = dynamic_cast<TMailPgpSendForm*>(modal);
    ASSERT_NE(form, nullptr);
    form->MlSendEditTo->SetText("bob@example.org");
    form->MlSendBtnOk->click();
    EXPECT_TRUE(form->isVisible()) << "the window stays open for the pick";
    form->MlSendBtnExit->click();
  });
  main->RunHandler("BtnPgpEmailClick", nullptr);

  // A wrong passphrase: PGP makes no output, nothing goes out, the
  // plaintext is wiped; a stale output of an earlier run is not sent.
  WriteBytes(peer_.Settings().Temp + "theFile.asc", "-----BEGIN PGP MESSAGE-----\nold\n");
  prompts_.AnswerInput("wrong", "Enter password").Answer(mrOk, "PGP could not create output file");
  SendPgpToBob(main, [&](TMailPgpSendForm* form) { form->CkBxPgpSign->SetChecked(true); });
  EXPECT_TRUE(sink.Messages().empty());
  EXPECT_FALSE(FileExists(peer_.Settings().Temp + "theFile"));
  EXPECT_EQ(main->RichEdit->Lines()[0], "secret text");
  EXPECT_EQ(prompts_.Unused(), 0u);
}

TEST_F(PgpMailTest, DecryptShowsTheTextWithItsVerdictAndAddKeyTakesTheMailsKey) {
  TMnForm* main = q_->Main();
  const TPgpSettings s = peer_.Settings();
  // A mail to Bob, signed by Alice.
  WriteBytes(s.Temp + "theFile", "The vault code is 4711.\n");
  ASSERT_TRUE(RunPgp(PgpSignEncryptRun(s, TPgpPeer::kBob, TPgpPeer::kAlicePass)));
  std::vector<std::string> body{"Hi,", ""};
  for (const std::string& line : [&] {
         std::vector<std::string> l;
         std::string text = ReadBytes(s.Temp + "theFile.asc"), cur;
         for (char c : text) {
           if (c == '\n') {
             l.push_back(cur);
             cur.clear();
           } else if (c != '\r') {
             cur.push_back(c);
           }
         }
         return l;
       }())
    body.push_back(line);
  body.push_back("Bye");
  ShowMail("vault", body);
  prompts_.AnswerInput(TPgpPeer::kBobPass, "Enter password");
  main->RunHandler("BtnDecryptClick", nullptr);
  std::vector<std::string> shown = Lines(main->MlRichEdit);
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[0], "The vault code is 4711.");
  EXPECT_NE(std::find(shown.begin(), shown.end(),
                      std::string("Good signature from user \"") + TPgpPeer::kAlice + "\"."),
            shown.end());
  EXPECT_FALSE(FileExists(s.Temp + "MyMsg"));
  EXPECT_FALSE(FileExists(s.Temp + "MyMsg.pgp"));
  // The stored mail is unchanged: showing it again shows the ciphertext.
  main->MlDBListViewClick(nullptr);
  EXPECT_NE(main->MlRichEdit->Lines().Text().find("-----BEGIN PGP MESSAGE-----"), std::string::npos);
  // The wrong remembered passphrase (Remember is on) fails with the message.
  PgpPassphrase = "wrong";
  prompts_.Answer(mrOk, "Could not decrypt this email message");
  main->RunHandler("BtnDecryptClick", nullptr);
  PgpPassphrase.clear();

  // Missing blocks and end lines.
  ShowMail("plain", {"nothing here"});
  prompts_.Answer(mrOk, "No PGP MESSAGE in this email").Answer(mrOk, "No PGP key block in this email");
  main->RunHandler("BtnDecryptClick", nullptr);
  main->RunHandler("BtnAddPgpKeyClick", nullptr);
  ShowMail("cut", {"-----BEGIN PGP PUBLIC KEY BLOCK-----", "", "abc"});
  prompts_.Answer(mrOk, "The END descriptor is missing\r\nfrom the PGP public key block");
  main->RunHandler("BtnAddPgpKeyClick", nullptr);

  // Add key: Bob's public key arrives by mail after it left the ring.
  const std::string keyFile = peer_.Dir() + "/bob.asc";
  ASSERT_TRUE(RunPgp(PgpExportKeyRun(s, TPgpPeer::kBob, keyFile, false)));
  ASSERT_TRUE(RunPgp(PgpRemoveKeyRun(s, TPgpPeer::kBob, true)));
  ASSERT_TRUE(RunPgp(PgpRemoveKeyRun(s, TPgpPeer::kBob, false)));
  std::vector<std::string> keyMail{"My key:"};
  std::string cur;
  for (char c : ReadBytes(keyFile)) {
    if (c == '\n') {
      keyMail.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  ShowMail("key", keyMail);
  main->RunHandler("BtnAddPgpKeyClick", nullptr);
  EXPECT_FALSE(FileExists(s.Temp + "KeyToAdd.pgp"));
  ASSERT_TRUE(RunPgp(PgpListKeysRun(s, false)));
  EXPECT_NE(ReadBytes(s.Temp + "pubkeys").find("bob@example.org"), std::string::npos);
  EXPECT_EQ(prompts_.Unused(), 0u);
}

TEST_F(PgpMailTest, KeyRingWindowListsExportsRemovesAndEncryptsConventionally) {
  TPgpForm form(q_->Main());
  EXPECT_EQ(form.Caption(), "    PGP actions");
  form.BtnPubKeysClick(nullptr);
  TStringList& items = form.ListBoxKeys->Items();
  ASSERT_EQ(items.Count(), 4);  // the ring line, the column titles, two keys
  EXPECT_EQ(items[0].rfind("Key ring", 0), 0u);
  EXPECT_EQ(items[2].substr(30), TPgpPeer::kAlice);
  EXPECT_EQ(items[3].substr(30), TPgpPeer::kBob);
  form.show();
  Png(&form, "pgp_keys");
  // The header line disables the key buttons; a "pub" line enables the
  // public ones.
  form.ListBoxKeys->SetItemIndex(1);
  form.ListBoxKeysClick(nullptr);
  EXPECT_FALSE(form.BtnMakePubKeyfile->isEnabled());
  form.ListBoxKeys->SetItemIndex(3);
  form.ListBoxKeysClick(nullptr);
  EXPECT_TRUE(form.BtnMakePubKeyfile->isEnabled());
  EXPECT_TRUE(form.BtnViewFingPrint->isEnabled());
  EXPECT_FALSE(form.BtnRmvSecKey->isEnabled());
  EXPECT_EQ(form.SelectedUserId(), TPgpPeer::kBob);

  // Export under a ".txt" name makes the ".asc" file.
  const std::string txt = peer_.Dir() + "/bobkey.txt";
  prompts_.AnswerSave(txt, "Name for key file extracted from public key ring")
      .Answer(mrOk, "has been created!");
  form.BtnMakePubKeyfileClick(nullptr);
  EXPECT_EQ(ReadBytes(peer_.Dir() + "/bobkey.asc").rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
  EXPECT_FALSE(FileExists(txt));

  // Signatures listing: "sig" lines indented by six blanks.
  form.BtnPubKeysVfyClick(nullptr);
  int sigs = 0;
  for (int i = 0; i < items.Count(); ++i) sigs += items[i].rfind("      sig", 0) == 0;
  EXPECT_EQ(sigs, 2);

  // Fingerprint of Bob's key.
  form.BtnPubKeysClick(nullptr);
  form.ListBoxKeys->SetItemIndex(3);
  form.ListBoxKeysClick(nullptr);
  form.BtnViewFingPrintClick(nullptr);
  EXPECT_NE(items.Text().find("Key fingerprint = "), std::string::npos);

  // Secret keys, then removing Bob's secret and public keys.
  form.BtnSecKeysClick(nullptr);
  ASSERT_EQ(items.Count(), 4);
  form.ListBoxKeys->SetItemIndex(3);
  form.ListBoxKeysClick(nullptr);
  EXPECT_TRUE(form.BtnRmvSecKey->isEnabled());
  prompts_.Answer(mrOk, "Remove the secret key");
  form.BtnRmvSecKeyClick(nullptr);
  EXPECT_EQ(items.Count(), 3);
  form.BtnPubKeysClick(nullptr);
  form.ListBoxKeys->SetItemIndex(3);
  form.ListBoxKeysClick(nullptr);
  prompts_.Answer(mrCancel, "Remove the public key");
  form.BtnRmvPubKeyClick(nullptr);
  EXPECT_EQ(items.Count(), 4);
  prompts_.Answer(mrOk, "Remove the public key");
  form.BtnRmvPubKeyClick(nullptr);
  form.BtnPubKeysClick(nullptr);
  EXPECT_EQ(items.Count(), 3);

  // Conventional encryption: gpg reads it with the passphrase; an existing
  // ".pgp" target is confirmed and replaced.
  const std::string file = peer_.Dir() + "/diary.txt";
  WriteBytes(file, "dear diary\n");
  WriteBytes(file + ".pgp", "old");
  prompts_.AnswerOpen(file, "Select file to make secure")
      .AnswerInput("p \"w\" $(x)", "Enter password")
      .Answer(mrOk, "exists already");
  form.BtnConvEncryptClick(nullptr);
  bool ok = false;
  EXPECT_EQ(peer_.Gpg({"--decrypt", file + ".pgp"}, "p \"w\" $(x)", &ok), "dear diary\n");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(PgpPassphrase.empty()) << "a conventional passphrase is never remembered";
  EXPECT_EQ(prompts_.Unused(), 0u);
}

TEST_F(PgpMailTest, AMissingProgramIsNamed) {
  DataMod->RefDocTbl->Edit();
  q_->Setup()->SetLine(setup_line::PgpExe, peer_.Dir() + "/nopgp");
  DataMod->RefDocTbl->Post();
  for (const char* handler : {"BtnPgpClick", "BtnPgpEmailClick", "BtnDecryptClick", "BtnAddPgpKeyClick"}) {
    SCOPED_TRACE(handler);
    prompts_.Answer(mrOk, "Can not find the PGP .exe file\r\n\"" + peer_.Dir() + "/nopgp\"");
    q_->Main()->RunHandler(handler, nullptr);
  }
  EXPECT_EQ(prompts_.Unused(), 0u);
}

namespace {

// A Mixmaster folder as the remailer software leaves it: type2.lis with
// three remailers (Alpha is the third), pubring.mix, mixrand.bin, and a
// stand-in mix program that records its arguments, MIXPATH and its input,
// and writes a remailer packet to the file after "-o" unless a file "fail"
// lies beside it.
class TMixFolder {
 public:
  TMixFolder() {
    WriteBytes(File("type2.lis"),
               "Bravo bravo@remail.test 0a1b2c3d4e5f 2.9b33 MC\n"
               "Charlie charlie@remail.test 1a2b3c4d5e6f 2.9b33 MC\n"
               "Alpha alpha@remail.test 2a3b4c5d6e7f 2.9b33 MC\n");
    WriteBytes(File("pubring.mix"), "keys\n");
    WriteBytes(File("mixrand.bin"), std::string(64, '\x5a'));
    WriteBytes(File("mix"),
               "#!/bin/sh\nd=\"$(dirname \"$0\")\"\nprintf '%s\\n' \"$@\" > \"$d/args\"\n"
               "printf '%s\\n' \"$MIXPATH\" > \"$d/env\"\ncp \"$1\" \"$d/input\"\n"
               "[ -e \"$d/fail\" ] && exit 1\n"
               "while [ $# -gt 0 ]; do if [ \"$1\" = -o ]; then printf '::\\nRemailer-Type: Mixmaster\\n\\n"
               "-----BEGIN REMAILER MESSAGE-----\\npacket\\n-----END REMAILER MESSAGE-----\\n' > \"$2\"; fi;"
               " shift; done\n");
    fs::permissions(File("mix"), fs::perms::owner_all);
  }
  std::string File(const std::string& name) const { return dir_.Path() + "/" + name; }
  std::string Folder() const { return dir_.Path() + "/"; }

 private:
  TScratchDir dir_;
};

}  // namespace

TEST_F(PgpMailTest, MixmasterChainSendsThePacketToTheFirstRemailer) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
  TMixFolder mix;
  TMnForm* main = q_->Main();
  SetMix(mix.File("mix"), "Bravo ");
  AddAccount(sink.Port());
  ASSERT_TRUE(main->MixInstalled());
  const std::string temp = peer_.Settings().Temp;
  auto chain = [](TMailPgpSendForm* form) {
    std::vector<std::string> names;
    for (int i = 0; i < form->LbMix->Items().Count(); ++i) names.push_back(form->LbMix->Items()[i]);
    return names;
  };
  auto pick = [](TMailPgpSendForm* form, int row) { form->LvMix->setCurrentItem(form->LvMix->topLevelItem(row)); };

  // Mixmaster fails: nothing goes out, the plaintext is gone.
  WriteBytes(mix.File("fail"), "");
  main->RichEdit->SetText("Meet at the old mill.");
  prompts_.Answer(mrOk, "MixMaster could not create output file");
  WhenModalOpens([&](QWidget* modal) {
    auto* form = dynamic_cast<TMailPgpSendForm*>(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->LblMix->Caption(), "MixMaster Chain");
    ASSERT_EQ(form->LvMix->topLevelItemCount(), 3);
    EXPECT_EQ(FromQString(form->LvMix->topLevelItem(2)->text(0)), "Alpha");
    EXPECT_EQ(FromQString(form->LvMix->topLevelItem(2)->text(1)), "alpha@remail.test");
    EXPECT_EQ(chain(form), std::vector<std::string>{"Bravo"}) << "the chain of the settings";
    PickBob(form);
    form->MlSendBtnOk->click();
  });
  main->RunHandler("BtnPgpEmailClick", nullptr);
  EXPECT_TRUE(sink.Messages().empty());
  EXPECT_FALSE(FileExists(temp + "theFile"));
  EXPECT_FALSE(FileExists(temp + "MixFile"));
  DeleteFileAt(mix.File("fail"));

  // The chain Alpha, Bravo (third and first of the list): at most six
  // entries, no attachments with a chain, the packet goes to Alpha.
  main->RichEdit->SetText("Meet at the old mill.");
  prompts_.Answer(mrOk, "Cannot use Attached Files with a MixMaster chain").Answer(mrOk, "Email sent!");
  SendPgpToBob(main, [&](TMailPgpSendForm* form) {
    form->MlSendEditSubject->SetText("Mill");
    for (int i = 0; i < 6; ++i) {
      pick(form, i % 3);
      form->BtnMixAdd->click();
    }
    // The sixth add would be the seventh entry: refused without a word.
    EXPECT_EQ(chain(form), (std::vector<std::string>{"Bravo", "Bravo", "Charlie", "Alpha", "Bravo", "Charlie"}));
    Png(form, "pgp_mix");
    for (int i = 5; i >= 2; --i) {
      form->LbMix->SetItemIndex(i);
      form->BtnMixRemove->click();
    }
    EXPECT_EQ(chain(form), (std::vector<std::string>{"Bravo", "Bravo"}));
    form->LbMix->SetItemIndex(1);
    form->BtnMixRemove->click();
    pick(form, 2);
    form->BtnMixAdd->click();
    form->LbMix->SetItemIndex(1);
    form->BtnMixUp->click();
    EXPECT_EQ(form->LbMix->ItemIndex(), 0);
    form->BtnMixUp->click();
    EXPECT_EQ(chain(form), (std::vector<std::string>{"Alpha", "Bravo"}));
    form->MlSendBtnAttachFiles->click();
    EXPECT_EQ(form->MlSendListBoxAttachedFiles->Items().Count(), 0);
  });
  EXPECT_EQ(prompts_.Unused(), 0u);
  EXPECT_EQ(ReadBytes(mix.File("args")),
            temp + "theFile\n-s\nMill\n-o\n" + temp + "MixFile\n-to\nbob@example.org\n-l\n3\n1\n");
  if (!std::getenv("MIXPATH")) {
    EXPECT_EQ(ReadBytes(mix.File("env")), mix.Folder() + "\n");
  }
  // Mixmaster got the encrypted text, never the plain one.
  const std::string input = ReadBytes(mix.File("input"));
  EXPECT_NE(input.find("-----BEGIN PGP MESSAGE-----"), std::string::npos);
  EXPECT_EQ(input.find("old mill"), std::string::npos);
  EXPECT_EQ(q_->Setup()->Line(setup_line::RemailerChain), "Alpha Bravo ");
  const auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].first.find("alpha@remail.test"), std::string::npos);
  EXPECT_EQ(messages[0].first.find("bob@example.org"), std::string::npos) << "only the first remailer";
  EXPECT_NE(messages[0].second.find("-----BEGIN REMAILER MESSAGE-----"), std::string::npos);
  EXPECT_EQ(main->RichEdit->Lines()[0], "::") << "the document holds the remailer text";
  EXPECT_FALSE(FileExists(temp + "theFile"));
  EXPECT_FALSE(FileExists(temp + "MixFile"));

  // A first remailer the list no longer has: nothing goes out.
  SetMix(mix.File("mix"), "Zulu Bravo ");
  main->RichEdit->SetText("Meet at the old mill.");
  prompts_.Answer(mrOk, "The remailer \"Zulu\" is not in the remailer list");
  SendPgpToBob(main, [](TMailPgpSendForm*) {});
  EXPECT_EQ(sink.Messages().size(), 1u);
  EXPECT_FALSE(FileExists(temp + "theFile"));
}

// The page showed an HTML mail with priority 1, quoted-printable, with a
// receipt request: every window that sends a new mail (the plain one, the PGP
// one, the PGP one through a remailer chain) writes only its own mail,
// plain text with none of the shown mail's type, encoding, priority or
// receipt request.
TEST_F(PgpMailTest, EverySendingWindowStartsFromAnEmptyMailAfterAShownHtmlMail) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
  TMixFolder mix;
  TMnForm* main = q_->Main();
  SetMix(mix.File("mix"), "");
  AddAccount(sink.Port());
  const std::string shown =
      "From: carol@example.org\r\nTo: alice@example.org\r\nSubject: Shown offer\r\nMIME-Version: 1.0\r\n"
      "X-Priority: 1\r\nReturn-receipt-to: carol@example.org\r\n"
      "Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<html><body><p>Caf=E9 offer</p></body></html>\r\n";
  struct TCase {
    const char* window;
    const char* handler;
    bool pgp, chain;
  } cases[] = {
      {"plain", "WpBtnFileEmailClick", false, false},
      {"PGP", "BtnPgpEmailClick", true, false},
      {"PGP through a remailer chain", "BtnPgpEmailClick", true, true},
  };
  size_t sent = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.window);
    ASSERT_NO_FATAL_FAILURE(ShowMailText(shown, "carol@example.org", "Shown offer"));
    ASSERT_EQ(DataMod->MlqmMsg->Priority, ptHigh) << "the page shows the HTML mail";
    main->RichEdit->SetText("Meet at noon.");
    prompts_.Answer(mrOk, "Email sent!");
    WhenModalOpens([&](QWidget* modal) {
      auto* form = dynamic_cast<TMailSendForm*>(modal);
      ASSERT_NE(form, nullptr);
      if (auto* pgp = dynamic_cast<TMailPgpSendForm*>(form)) {
        PickBob(pgp);
        pgp->CkBxPgpSign->SetChecked(false);
        if (c.chain) {
          pgp->LvMix->setCurrentItem(pgp->LvMix->topLevelItem(0));
          pgp->BtnMixAdd->click();
        }
      } else {
        form->MlSendEditTo->SetText("bob@example.org");
      }
      form->MlSendEditSubject->SetText("Own mail");
      form->MlSendBtnOk->click();
    });
    main->RunHandler(c.handler, nullptr);
    EXPECT_EQ(prompts_.Unused(), 0u);
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), ++sent);
    const std::string& data = messages.back().second;
    EXPECT_NE(data.find("Subject: Own mail"), std::string::npos) << data;
    for (const char* leftover : {"text/html", "quoted-printable", "X-Priority", "Return-receipt-to", "Shown offer",
                                 "carol@example.org"})
      EXPECT_EQ(data.find(leftover), std::string::npos) << leftover << " in\n" << data;
    EXPECT_NE(data.find(c.chain ? "-----BEGIN REMAILER MESSAGE-----"
                        : c.pgp ? "-----BEGIN PGP MESSAGE-----"
                                : "Meet at noon."),
              std::string::npos)
        << data;
    if (c.chain) EXPECT_NE(messages.back().first.find("bravo@remail.test"), std::string::npos);
  }
}

TEST_F(PgpMailTest, APgpProgramThatCrashesSendsNothing) {
  TSmtpSink sink;
  if (!sink.Start(SinkScript())) QN_PEER_UNAVAILABLE(sink.WhyNot);
  AddAccount(sink.Port());
  TMnForm* main = q_->Main();
  // Lists keys as the real program does, and dies on everything else.
  TScratchDir dir;
  const std::string program = dir.Path() + "/pgp";
  WriteBytes(program, "#!/bin/sh\ncase \"$1\" in -kv) exec '" + peer_.Settings().Program +
                          "' \"$@\";; esac\nkill -SEGV $$\n");
  fs::permissions(program, fs::perms::owner_all);
  DataMod->RefDocTbl->Edit();
  q_->Setup()->SetLine(setup_line::PgpExe, program);
  DataMod->RefDocTbl->Post();
  main->RichEdit->SetText("plain words");
  prompts_.Answer(mrOk, "PGP could not create output file");
  SendPgpToBob(main, [&](TMailPgpSendForm* form) { EXPECT_EQ(form->MlSendEditTo->Text(), "bob@example.org"); });
  EXPECT_EQ(prompts_.Unused(), 0u);
  EXPECT_TRUE(sink.Messages().empty());
  EXPECT_FALSE(FileExists(MailFileName(1))) << "nothing stored as sent";
  EXPECT_FALSE(FileExists(peer_.Settings().Temp + "theFile"));
  EXPECT_EQ(main->RichEdit->Lines()[0], "plain words");
}
