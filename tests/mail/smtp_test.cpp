// The SMTP client against aiosmtpd (and a scripted peer for the replies no
// real server gives).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/common/peer_unavailable.h"
#include "loopback_peer.h"
#include "mail/codecs.h"
#include "mail/smtp.h"
#include "mail_models.h"
#include "platform/core/event_pump.h"
#include "platform/core/strings.h"
#include "python_peer.h"
#include "server_peers.h"

namespace {

const char* const kModelScript = QN_TEST_SOURCE_DIR "/tests/mail/pymodel.py";
const char* const kSinkScript = QN_TEST_SOURCE_DIR "/tests/mail/smtp_sink.py";

void Fill(TqmMessage& m) {
  m.Sender.SetName("Ann Lee");
  m.Sender.SetAddress("ann@example.org");
  m.Recipients.AddAddress("bob@example.org", "Bob");
  m.Recipients.AddAddress("j@example.org", "Smith, J.");
  m.Recipients.AddAddress("k@example.org", "");
  m.CC.AddAddress("c@example.org", "Carol");
  m.BCC.AddAddress("secret@example.org", "Secret");
  m.Subject = "Subject";
}

// The plainest mail: from ann@example.org to bob@example.org alone, its
// subject "s".
void AnnToBob(TqmMessage& m) {
  m.Sender.SetAddress("ann@example.org");
  m.Recipients.AddAddress("bob@example.org", "");
  m.Subject = "s";
}

std::string FileBytes(TqmMessage& m) {
  TMemoryStream s;
  m.SaveToStream(s);
  return std::string(s.Memory(), static_cast<size_t>(s.Size()));
}

class AiosmtpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Winsock().Load();
    if (!sink_.Start(kSinkScript)) QN_PEER_UNAVAILABLE(sink_.WhyNot);
    smtp_ = std::make_unique<TqmSMTP>(nullptr);
    smtp_->SetServer("127.0.0.1:" + IntToStr(sink_.Port()));
    smtp_->SetTimeOut(20);
  }
  TSmtpSink sink_;
  std::unique_ptr<TqmSMTP> smtp_;
};

TEST_F(AiosmtpdTest, SentModelsArriveAsPythonReadsThem) {
  if (!PythonAvailable()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i * 7);
  struct TCase {
    const char* name;
    std::function<void(TqmMessage&)> fill;
  } cases[] = {
      {"dot lines", [](TqmMessage& m) { m.Body.SetText(".\r\n..\r\n.x\r\nend\r\n."); }},
      {"8bit", [](TqmMessage& m) {
         m.Subject = "Caf\xE9";
         m.Body.SetText("Gr\xFC\xDF Gott\r\n");
       }},
      // Read from a mail that carried a file as a UU block in 8-bit text
      // with a 1,500-character line: it goes out as MIME the server takes.
      {"UU mail with 8-bit text and a long line", [](TqmMessage& m) {
         TStringStream in("From: x@example.org\r\nSubject: old\r\n\r\nGr\xFC\xDF\x65\r\n" +
                          std::string(1500, 'w') + "\r\nbegin 644 report.pdf\r\n" + UUEncodeLine("%PDF-1.4") +
                          "\r\n`\r\nend\r\n");
         m.LoadFromStream(in);
         m.Recipients.Clear();
         Fill(m);
       }},
      {"attachment", [&](TqmMessage& m) {
         m.Body.Add("see attached");
         auto* a = new TqmAttItem;
         a->SetFileName("data.bin");
         a->Data().WriteText(binary);
         m.Attachments.Add(a);
       }},
  };
  std::vector<std::string> events;
  smtp_->OnPrepare = [&](TObject*) { events.push_back("prepare"); };
  smtp_->OnSending = [&](TObject*) { events.push_back("sending"); };
  smtp_->OnMailSent = [&](TObject*) { events.push_back("sent"); };
  int n = 0;
  for (auto& c : cases) {
    TqmMessage m(nullptr);
    Fill(m);
    c.fill(m);
    smtp_->MailMessage = &m;
    events.clear();
    smtp_->Send();
    EXPECT_EQ(events, (std::vector<std::string>{"prepare", "sending", "sent"})) << c.name;
    EXPECT_FALSE(smtp_->IsOpen());
    auto got = sink_.Messages();
    ASSERT_EQ(got.size(), static_cast<size_t>(++n)) << c.name;
    // Envelope: the sender, then To, CC and BCC in list order.
    EXPECT_EQ(got.back().first,
              "ann@example.org\nbob@example.org\nj@example.org\nk@example.org\nc@example.org\nsecret@example.org\n");
    // The data is the mail byte for byte as the client keeps it (the
    // server removed the doubled dots), and that is the message text, a
    // last line without its line end given one; BCC is not in it. A
    // multipart text written again differs in its random boundaries only.
    EXPECT_EQ(got.back().second, smtp_->SentText()) << c.name;
    if (m.Attachments.Count() == 0) {
      std::string text = FileBytes(m);
      if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
      EXPECT_EQ(smtp_->SentText(), text) << c.name;
    }
    EXPECT_EQ(got.back().second.find("secret@example.org"), std::string::npos);
    std::string file = sink_.Folder() + "/" + IntToStr(n) + ".eml";
    EXPECT_EQ(PythonModel(kModelScript, file), OurModel(m)) << c.name;
  }
}

// The closing "." follows the mail's own last line end: the server stores
// the mail byte for byte as the client keeps it, whatever its length beside
// the end held back until the rest has gone (kHeldEnd, 512 octets), with or
// without a line end after its last line, and with lines that start with a
// dot on either side of that cut.
TEST_F(AiosmtpdTest, TheServerStoresTheMailByteForByte) {
  TqmMessage probe(nullptr);
  AnnToBob(probe);
  const size_t head = FileBytes(probe).size();
  ASSERT_LT(head + 4, 511u);
  // A body of n octets of short lines, ended by a line end or not.
  auto body = [](size_t n, bool lineEnd) {
    std::string text;
    const std::string line = "The quick brown fox jumps over the lazy dog 0123456789 ...";
    while (text.size() + line.size() + 2 <= n) text += line + "\r\n";
    if (lineEnd) {
      if (n >= 2) text += std::string(n - 2 - text.size(), 'y') + "\r\n";
      else text += std::string(n - text.size(), 'y');
    } else {
      text += std::string(n - text.size(), 'x');
    }
    return text;
  };
  struct TCase {
    std::string name;
    std::string text;
  };
  std::vector<TCase> cases;
  for (size_t n : {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{513}, size_t{20} << 20})
    for (bool lineEnd : {false, true})
      cases.push_back({"body of " + std::to_string(n) + (lineEnd ? " with" : " without") + " a last line end",
                       body(n, lineEnd)});
  // The whole mail 511, 512 and 513 octets long: the held end is all of it,
  // all of it, or all but its first octet.
  for (size_t total : {size_t{511}, size_t{512}, size_t{513}})
    for (bool lineEnd : {false, true})
      cases.push_back({"mail of " + std::to_string(total) + (lineEnd ? " with" : " without") + " a last line end",
                       body(total - head - (lineEnd ? 0 : 2), lineEnd)});
  // Lines that start with a dot, first, last, and every few octets across
  // the held end's first octet (the lines shorter than any encoding's).
  std::string dots;
  for (int i = 0; dots.size() < 1500; ++i) dots += std::string(i % 3 == 0 ? "." : "") + std::string(i % 17, 'd') + "\r\n";
  cases.push_back({"dot lines around the held end", dots + ".\r\n"});
  cases.push_back({"a last line of a dot alone", "first\r\n."});
  cases.push_back({"a last line of two dots", "first\r\n..\r\n"});
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TqmMessage m(nullptr);
    AnnToBob(m);
    m.Body.SetText(c.text);
    smtp_->MailMessage = &m;
    ASSERT_NO_THROW(smtp_->Send());
    const std::string sent = smtp_->SentText();
    auto got = sink_.Messages();
    ASSERT_EQ(got.size(), static_cast<size_t>(++n));
    EXPECT_TRUE(got.back().second == sent) << "the server stored " << got.back().second.size() << " octets of "
                                           << sent.size();
    // The client kept the message text as written, a line end added only
    // where its last line had none.
    std::string text = FileBytes(m);
    const bool ended = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
    EXPECT_EQ(sent.size(), text.size() + (ended ? 0 : 2));
    EXPECT_TRUE(sent.compare(0, text.size(), text) == 0);
    if (c.name.rfind("mail of ", 0) == 0) EXPECT_EQ(sent.size(), std::stoul(c.name.substr(8)));
    // The body arrives whole: the text after the header's empty line.
    const size_t at = sent.find("\r\n\r\n");
    ASSERT_NE(at, std::string::npos);
    const bool textEnded = c.text.size() >= 2 && c.text.compare(c.text.size() - 2, 2, "\r\n") == 0;
    const std::string expected = c.text.empty() || textEnded ? c.text : c.text + "\r\n";
    EXPECT_TRUE(sent.substr(at + 4) == expected) << "body of " << sent.size() - at - 4 << " octets";
  }
}

TEST_F(AiosmtpdTest, RefusedRecipientsAskTheHandler) {
  TqmMessage m(nullptr);
  Fill(m);
  m.Body.Add("x");
  m.Recipients.Items(1)->SetAddress("refuse-me@example.org");
  smtp_->MailMessage = &m;
  std::string rejected, reply;
  smtp_->OnAddressRejected = [&](TObject*, const std::string& a, const std::string& r, bool& proceed) {
    rejected = a;
    reply = r;
    proceed = true;
  };
  smtp_->Send();
  EXPECT_EQ(rejected, "refuse-me@example.org");
  EXPECT_EQ(reply.rfind("550 ", 0), 0u) << reply;
  ASSERT_EQ(sink_.Messages().size(), 1u);
  EXPECT_EQ(sink_.Messages()[0].first.find("refuse-me"), std::string::npos);

  // Without a handler that proceeds, the refusal is the error.
  smtp_->OnAddressRejected = nullptr;
  try {
    smtp_->Send();
    FAIL() << "a refused recipient was passed over";
  } catch (const EServerError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The server answered \"550 5.1.1 No such user here: refuse-me@example.org\"; the mail was not sent");
  }
  EXPECT_FALSE(smtp_->IsOpen());
  EXPECT_EQ(sink_.Messages().size(), 1u);
}

TEST_F(AiosmtpdTest, RefusedDataIsAnError) {
  TqmMessage m(nullptr);
  Fill(m);
  m.Body.Add("x");
  m.CC.Items(0)->SetAddress("nodata@example.org");
  smtp_->MailMessage = &m;
  bool sent = false;
  smtp_->OnMailSent = [&](TObject*) { sent = true; };
  try {
    smtp_->Send();
    FAIL() << "refused data passed";
  } catch (const EServerError& e) {
    EXPECT_EQ(std::string(e.what()), "The server answered \"554 5.6.0 Message refused\"; the mail was not sent");
  }
  EXPECT_FALSE(sent);
  EXPECT_TRUE(sink_.Messages().empty());
}

// --- scripted peer ---------------------------------------------------------

class ScriptedSmtpTest : public ::testing::Test {
 protected:
  void SetUp() override { Winsock().Load(); }
  std::unique_ptr<TqmSMTP> Client(const TLoopbackPeer& peer) {
    auto c = std::make_unique<TqmSMTP>(nullptr);
    c->SetServer("127.0.0.1:" + IntToStr(peer.Port()));
    c->SetTimeOut(10);
    return c;
  }
};

// Addresses no server may be given are refused by name before any
// connection: the server is a port nothing listens on, so a client that
// connected would fail with "Connection refused" instead.
TEST_F(ScriptedSmtpTest, BadAddressesAreRefusedBeforeConnecting) {
  struct TCase {
    std::string address;
    std::string error;
  } cases[] = {
      {"a@b\r\nRCPT TO:<x@y>", "Invalid address: a@b  RCPT TO:<x@y>"},
      {"a@b\n", "Invalid address: a@b "},
      {std::string("a@b\0c", 5), "Invalid address: a@b c"},
      {"a@b>x", "Invalid address: a@b>x"},
      {"<a@b", "Invalid address: <a@b"},
      // Windows-1252 text: a raw 8-bit byte would go into RCPT TO and To.
      {"j\xFCrgen@dest.test", "Invalid address: j\xFCrgen@dest.test (an address may hold only ASCII characters)"},
      {"ann@d\xE9j\xE0.test", "Invalid address: ann@d\xE9j\xE0.test (an address may hold only ASCII characters)"},
  };
  for (const TCase& c : cases) {
    for (int where = 0; where < 2; ++where) {
      SCOPED_TRACE(HexOf(c.address) + (where == 0 ? " as sender" : " as BCC"));
      TqmSMTP smtp(nullptr);
      smtp.SetServer("127.0.0.1:" + IntToStr(ClosedLoopbackPort()));
      smtp.SetTimeOut(10);
      bool opened = false;
      smtp.OnOpen = [&](TObject*) { opened = true; };
      TqmMessage m(nullptr);
      Fill(m);
      m.Body.Add("x");
      if (where == 0) m.Sender.SetAddress(c.address);
      else m.BCC.Items(0)->SetAddress(c.address);
      smtp.MailMessage = &m;
      try {
        smtp.Send();
        ADD_FAILURE() << "accepted";
      } catch (const EMessageError& e) {
        EXPECT_EQ(std::string(e.what()), c.error + "; the mail was not sent");
      }
      EXPECT_FALSE(opened);
    }
  }
}

TEST_F(ScriptedSmtpTest, OddButValidDialogues) {
  // A two-line greeting, EHLO unknown, HELO with the name refused and bare
  // HELO accepted, a "250" alone, and a QUIT that fails after the data was
  // accepted: the mail counts as sent.
  TLoopbackPeer peer({PeerSend("220-first\r\n220 ready\r\n"), PeerExpect("EHLO "), PeerSend("500 what\r\n"),
                      PeerExpect("HELO "), PeerSend("501 bad name\r\n"),
                      PeerExpect("HELO\r\n"), PeerSend("250\r\n"), PeerExpect("MAIL FROM:<ann@example.org>\r\n"),
                      PeerSend("250 ok\r\n"), PeerExpect("RCPT TO:<bob@example.org>\r\n"), PeerSend("250 ok\r\n"),
                      PeerExpect("DATA\r\n"), PeerSend("354 go\r\n"), PeerExpect("\r\n.\r\n"),
                      PeerSend("250 queued\r\n"), PeerExpect("QUIT\r\n"), PeerSend("451 oops\r\n"), PeerClose()});
  auto smtp = Client(peer);
  TqmMessage m(nullptr);
  AnnToBob(m);
  m.Body.SetText(".lead\r\nx");
  smtp->MailMessage = &m;
  bool sent = false;
  smtp->OnMailSent = [&](TObject*) { sent = true; };
  EXPECT_NO_THROW(smtp->Send());
  EXPECT_TRUE(sent);
  EXPECT_FALSE(smtp->IsOpen());
  std::string received = peer.Finish();
  EXPECT_TRUE(peer.ExpectsMet());
  // The leading dot went out doubled; the data ends with the text's last
  // line and "." (no empty line between).
  EXPECT_NE(received.find("\r\n..lead\r\n"), std::string::npos);
  size_t data = received.find("DATA\r\n") + 6;
  std::string stuffed;
  bool start = true;
  for (char c : FileBytes(m)) {
    if (start && c == '.') stuffed += '.';
    stuffed += c;
    start = c == '\n';
  }
  ASSERT_EQ(stuffed.substr(stuffed.size() - 4), "\nx\r\n");
  EXPECT_EQ(received.substr(data, received.find("QUIT") - data), stuffed + ".\r\n");
}

TEST_F(ScriptedSmtpTest, EightBitTextIsAnnouncedOnlyWhenTheServerOffersIt) {
  const std::string offers = "250-sink.test\r\n250-SIZE 0\r\n250-8bitmime\r\n250 HELP\r\n";
  struct TCase {
    const char* name;
    std::string ehloReply;
    std::string body;
    std::string mailFrom;
  } cases[] = {
      {"offered, 8-bit text", offers, "Gr\xFC\xDF Gott", "MAIL FROM:<ann@example.org> BODY=8BITMIME\r\n"},
      {"offered, 7-bit text", offers, "hello", "MAIL FROM:<ann@example.org>\r\n"},
      {"not offered, 8-bit text", "250-sink.test\r\n250 HELP\r\n", "Gr\xFC\xDF Gott",
       "MAIL FROM:<ann@example.org>\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLoopbackPeer peer({PeerSend("220 hi\r\n"), PeerExpect("EHLO "), PeerSend(c.ehloReply), PeerExpect("MAIL FROM"),
                        PeerSend("250 ok\r\n"), PeerExpect("RCPT"), PeerSend("250 ok\r\n"), PeerExpect("DATA\r\n"),
                        PeerSend("354 go\r\n"), PeerExpect("\r\n.\r\n"), PeerSend("250 queued\r\n"),
                        PeerExpect("QUIT"), PeerSend("221 bye\r\n"), PeerClose()});
    auto smtp = Client(peer);
    TqmMessage m(nullptr);
    AnnToBob(m);
    // The writer encodes 8-bit text and parts; a header line of the
    // mail's own is carried as it stands.
    m.Headers.Add("X-Note: " + c.body);
    m.Body.Add("x");
    smtp->MailMessage = &m;
    EXPECT_NO_THROW(smtp->Send());
    std::string received = peer.Finish();
    EXPECT_TRUE(peer.ExpectsMet());
    EXPECT_NE(received.find("\r\n" + c.mailFrom), std::string::npos) << received;
  }
}

TEST_F(ScriptedSmtpTest, FailuresKeepTheFirstError) {
  struct TCase {
    const char* name;
    std::vector<TPeerStep> steps;
    std::string error;
  } cases[] = {
      {"refused greeting", {PeerSend("554 no\r\n"), PeerExpect("QUIT")},
       "The server answered \"554 no\"; the mail was not sent"},
      {"close in the greeting", {PeerSend("220-a\r\n"), PeerClose()},
       "The server closed the connection; the mail was not sent"},
      {"refused DATA", {PeerSend("220 hi\r\n"), PeerExpect("EHLO"), PeerSend("250 ok\r\n"), PeerExpect("MAIL"),
                        PeerSend("250 ok\r\n"), PeerExpect("RCPT"), PeerSend("250 ok\r\n"), PeerExpect("DATA"),
                        PeerSend("503 no\r\n"), PeerExpect("QUIT"), PeerSend("500 what\r\n")},
       "The server answered \"503 no\"; the mail was not sent"},
      {"refused sender", {PeerSend("220 hi\r\n"), PeerExpect("EHLO"), PeerSend("250 ok\r\n"), PeerExpect("MAIL"),
                          PeerSend("550 not you\r\n"), PeerExpect("QUIT"), PeerClose()},
       "The server answered \"550 not you\"; the mail was not sent"},
      // The client learns of the close while it writes the data or when
      // it reads the answer to it: either way the server took nothing.
      {"close in the data", {PeerSend("220 hi\r\n"), PeerExpect("EHLO"), PeerSend("250 ok\r\n"), PeerExpect("MAIL"),
                             PeerSend("250 ok\r\n"), PeerExpect("RCPT"), PeerSend("250 ok\r\n"), PeerExpect("DATA"),
                             PeerSend("354 go\r\n"), PeerExpect("Subject"), PeerReset()},
       "The server closed the connection; the mail was not sent"},
      // The server read the whole mail with its "." and closed without
      // a word: it may have taken the mail.
      {"close after the closing dot", {PeerSend("220 hi\r\n"), PeerExpect("EHLO"), PeerSend("250 ok\r\n"),
                                       PeerExpect("MAIL"), PeerSend("250 ok\r\n"), PeerExpect("RCPT"),
                                       PeerSend("250 ok\r\n"), PeerExpect("DATA"), PeerSend("354 go\r\n"),
                                       PeerExpect("\r\n.\r\n")},
       "The server closed the connection; the server may have received the mail"},
      {"a reply that looks like markup", {PeerSend("220 hi\r\n"), PeerExpect("EHLO"), PeerSend("250 ok\r\n"),
                                          PeerExpect("MAIL"), PeerSend("250 ok\r\n"), PeerExpect("RCPT"),
                                          PeerSend("501 Syntax: RCPT TO: <address> [SP <mail-parameters>]\r\n"),
                                          PeerExpect("QUIT"), PeerClose()},
       "The server answered \"501 Syntax: RCPT TO: <address> [SP <mail-parameters>]\"; the mail was not sent"},
  };
  for (auto& c : cases) {
    c.steps.push_back(PeerClose());
    TLoopbackPeer peer(c.steps);
    auto smtp = Client(peer);
    TqmMessage m(nullptr);
    AnnToBob(m);
    smtp->MailMessage = &m;
    try {
      smtp->Send();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
    EXPECT_FALSE(smtp->IsOpen()) << c.name;
  }
}

// A pump that runs its step at the first turn it is given once armed: what
// the user does while the client waits (a Cancel, a question answered).
class TLastStretchPump : public TEventPump {
 public:
  bool Armed = false;
  std::function<void()> Step;
  void ProcessMessages() override { Turn(); }
  void HandleMessage(int) override { Turn(); }
  bool Terminated() const override { return false; }

 private:
  void Turn() {
    if (!Armed || !Step) return;
    auto step = std::move(Step);
    Step = nullptr;
    step();
  }
};

// A server that stops reading (a slow one) while the end of a large mail
// is on its way: the client's last stretch. Whatever the user does then
// (a cancel at once; a question that stays open while the system's queue
// drains to the server, answered Yes or No), the server never sees the
// closing "." of a mail the user took back: the end stays in the program
// until the answer, and a cancel resets the connection.
TEST_F(ScriptedSmtpTest, TheLastStretchKeepsTheEndUntilTheUserLetsItGo) {
  const std::vector<TPeerStep> greeted = {PeerSend("220 hi\r\n"), PeerExpect("EHLO"), PeerSend("250 ok\r\n"),
                                          PeerExpect("MAIL"), PeerSend("250 ok\r\n"), PeerExpect("RCPT"),
                                          PeerSend("250 ok\r\n"), PeerExpect("DATA"), PeerSend("354 go\r\n"),
                                          PeerExpect("Subject")};
  struct TCase {
    const char* name;
    bool drain;   // the question stays open until the server has read all the client gave the system
    bool cancel;  // the answer: Yes (cancel) or No (the send goes on)
  } cases[] = {
      {"cancel at once", false, true},
      {"question open while the queue drains, Yes", true, true},
      {"question open while the queue drains, No", true, false},
  };
  std::string data;
  for (int i = 0; i < 150000; ++i) data += static_cast<char>(i * 7);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> reading{false};
    std::vector<TPeerStep> steps = greeted;
    steps.push_back(PeerHold(reading));
    if (c.cancel) {
      steps.push_back(PeerStall());
    } else {
      for (TPeerStep step : {PeerExpect("\r\n.\r\n"), PeerSend("250 queued\r\n"), PeerExpect("QUIT"),
                             PeerSend("221 bye\r\n"), PeerClose()})
        steps.push_back(step);
    }
    TLoopbackPeer peer(steps, 4096);
    auto smtp = Client(peer);
    TqmMessage m(nullptr);
    AnnToBob(m);
    m.Body.Add("see attached");
    auto* big = new TqmAttItem;
    big->SetFileName("big.bin");
    big->Data().WriteText(data);
    m.Attachments.Add(big);
    smtp->MailMessage = &m;
    TLastStretchPump pump;
    TEventPumpScope scope(pump);
    // The last stretch: every byte of the mail has been read for sending.
    smtp->OnProgress = [&](TObject*, int perc, int) {
      if (perc == 100) pump.Armed = true;
    };
    bool endedAtAnswer = true;
    pump.Step = [&] {
      if (c.drain) {
        // The question is open: the client waits beneath it while the
        // server reads everything the client handed to the system.
        reading = true;
        for (int i = 0; i < 2000 && !(smtp->QueuedBytes() == 0 && peer.Unread() == 0); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(smtp->QueuedBytes(), 0) << "the system's queue drained";
      }
      endedAtAnswer = smtp->EndReleased();
      if (c.cancel) smtp->Cancel();
    };
    if (c.cancel) {
      try {
        smtp->Send();
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Operation has been canceled; the mail was not sent");
      }
    } else {
      EXPECT_NO_THROW(smtp->Send());
    }
    EXPECT_TRUE(pump.Armed);
    EXPECT_FALSE(endedAtAnswer) << "the mail counted as gone while its end was still here";
    reading = true;
    const std::string received = peer.Finish();
    EXPECT_NE(received.find("Subject"), std::string::npos);
    if (c.cancel) {
      EXPECT_FALSE(smtp->DataEnded());
      EXPECT_EQ(received.find("\r\n.\r\n"), std::string::npos) << "the server got the whole mail";
    } else {
      EXPECT_TRUE(peer.ExpectsMet());
      // The mail arrived whole, once: the data up to its closing boundary,
      // then ".".
      const size_t start = received.find("DATA\r\n") + 6;
      const size_t end = received.find("\r\n.\r\n", start);
      ASSERT_NE(end, std::string::npos);
      EXPECT_EQ(received.find("\r\n.\r\n", end + 1), std::string::npos);
      const size_t b = received.find("boundary=\"", start) + 10;
      const std::string boundary = received.substr(b, received.find('"', b) - b);
      EXPECT_EQ(received.find("\r\n--" + boundary + "--\r\n.\r\n", start), end - boundary.size() - 6);
    }
  }
}

TEST_F(ScriptedSmtpTest, NoMessageNoServer) {
  TqmSMTP smtp(nullptr);
  EXPECT_THROW(smtp.Send(), ESocketError);  // no server
  TLoopbackPeer peer({PeerSend("220 hi\r\n"), PeerExpect("EHLO"), PeerSend("250 ok\r\n"), PeerExpect("QUIT"),
                      PeerSend("221 bye\r\n")});
  auto c = Client(peer);
  try {
    c->Send();
    ADD_FAILURE() << "sent without a message";
  } catch (const ESocketError& e) {
    EXPECT_EQ(std::string(e.what()), "MailMessage property must be assigned; the mail was not sent");
  }
}

}  // namespace
