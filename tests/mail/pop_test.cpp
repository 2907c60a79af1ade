// The POP3 clients against dovecot (and a scripted peer for the replies no
// real server gives).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tests/common/peer_unavailable.h"
#include "fault_proxy.h"
#include "loopback_peer.h"
#include "mail/pop.h"
#include "mail_models.h"
#include "platform/core/event_pump.h"
#include "platform/core/strings.h"
#include "python_peer.h"
#include "server_peers.h"

namespace {

// Built by joining adjacent string literals, so QN_TEST_SOURCE_DIR must expand to a quoted
// literal; a macro giving anything else would not compile here.
const char* const kModelScript = QN_TEST_SOURCE_DIR "/tests/mail/pymodel.py";

// The empty line after the headers is what separates them from the body, and the body goes in as
// given: a caller that wants a final line end writes it itself. With an empty id the whole
// Message-ID line is left out instead of being sent without a value.
std::string Mail(const std::string& subject, const std::string& body, const std::string& id = "") {
  std::string id_line = id.empty() ? "" : "Message-ID: <" + id + ">\r\n";
  return "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: " + subject + "\r\n" + id_line +
         "\r\n" + body;
}

// A pump that runs an action at every turn (a user pressing Cancel).
class TActionPump : public TEventPump {
 public:
  // Runs inside the client's own wait, on its call stack, once for each call of either pump
  // method. An action that must happen just once therefore has to keep its own flag. It may stay
  // empty, in which case a turn does nothing.
  std::function<void()> Action;
  void ProcessMessages() override {
    if (Action) Action();
  }
  void HandleMessage(int) override {
    if (Action) Action();
  }
  bool Terminated() const override { return false; }
};

// Real-server fixture. GoogleTest builds a new object for every test, so each one starts with a
// dovecot and mailbox of its own, and no mail or deletion carries over to the next.
class DovecotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Winsock().Load();
    if (!server_.Start()) QN_PEER_UNAVAILABLE(server_.WhyNot);
  }
  // The replaced clock belongs to the type, not to one client, so it would outlive the test that
  // set it. Resetting it here also covers a test that an ASSERT ended early.
  void TearDown() override { TTimeCounter::SetClock(nullptr); }
  // Makes a client of either kind that is ready to log in. Port 0 stands for dovecot's own port; a
  // test that wants a fault between the two passes the port of its proxy, which itself connects to
  // server_.Port().
  template <typename T>
  std::unique_ptr<T> Client(uint16_t port = 0) {
    auto c = std::make_unique<T>(nullptr);
    c->SetServer("127.0.0.1:" + IntToStr(port ? port : server_.Port()));
    c->UserName = TDovecot::kUser;
    c->Password = TDovecot::kPassword;
    c->SetTimeOut(20);
    return c;
  }
  TDovecot server_;
};

TEST_F(DovecotTest, RetrieveAllGivesPythonsModelAndLeaveOnServerDecidesDeletion) {
  if (!PythonAvailable()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  TScratchDir corpus;
  // The script writes the corpus into the scratch folder and prints one name a line. Each name
  // gives the file name + ".eml", which is both modelled by Python and put on the server, so the
  // two sides start from the same bytes.
  std::istringstream names(RunPython(kModelScript, {"corpus", corpus.Path()}));
  std::vector<std::vector<std::string>> expected;
  std::string name;
  int n = 0;
  while (std::getline(names, name)) {
    std::string file = corpus.Path() + "/" + name + ".eml";
    expected.push_back(PythonModel(kModelScript, file));
    server_.PutMail(IntToStr(++n) + ".mail", ReadBytes(file));
  }
  // An empty corpus would compare two empty lists and pass without testing anything.
  ASSERT_GT(n, 0);
  // Both lists of models are sorted before the comparison, so it depends on the set of mails and
  // not on the order in which the server numbers them.
  std::sort(expected.begin(), expected.end());

  auto pop = Client<TqmPOP>();
  std::vector<std::string> events;
  pop->OnRetrieving = [&](TObject*, int i) { events.push_back("retrieving " + IntToStr(i)); };
  // The handler stays set for the second run too, where its count check also proves that the list
  // was emptied: with the n old messages still there, the first new one would make Count() n + 1
  // instead of 1.
  pop->OnRetrieved = [&](TObject*, int i) {
    // The message just stored is the list's last.
    EXPECT_EQ(pop->Messages().Count(), i + 1);
    events.push_back("retrieved " + IntToStr(i));
  };
  pop->OnDeleting = [&](TObject*, int i) { events.push_back("deleting " + IntToStr(i)); };
  // Starts below zero so that the later check for at least 0 fails if OnProgress was not called at
  // all.
  int lastPercent = -2;
  pop->OnProgress = [&](TObject*, int percent, int) { lastPercent = percent; };
  std::vector<std::string> sent;
  pop->OnLineSent = [&](TObject*, const std::string& line) { sent.push_back(line); };

  pop->RetrieveAll(true);
  EXPECT_EQ(pop->MessageCount(), n);
  EXPECT_GT(pop->MailboxSize(), 0);
  EXPECT_FALSE(pop->IsOpen());
  EXPECT_GE(lastPercent, 0);
  ASSERT_EQ(pop->Messages().Count(), n);
  std::vector<std::vector<std::string>> ours;
  for (int i = 0; i < n; ++i) ours.push_back(OurModel(*pop->Messages().Items(i)));
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, expected);
  EXPECT_EQ(events.front(), "retrieving 0");
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.rfind("deleting", 0) == 0; }), 0);
  EXPECT_EQ(server_.Mails().size(), static_cast<size_t>(n));
  // The password never reaches the line log.
  EXPECT_NE(std::find(sent.begin(), sent.end(), "PASS ****"), sent.end());
  for (const std::string& line : sent) EXPECT_EQ(line.find(TDovecot::kPassword), std::string::npos) << line;

  // A second run starts a fresh list and, without LeaveOnServer, empties
  // the mailbox: LIST, RETR, DELE for each, in order.
  events.clear();
  pop->RetrieveAll(false);
  EXPECT_EQ(pop->Messages().Count(), n);
  EXPECT_EQ(events[0], "retrieving 0");
  EXPECT_EQ(events[1], "retrieved 0");
  EXPECT_EQ(events[2], "deleting 0");
  EXPECT_EQ(events[3], "retrieving 1");
  EXPECT_TRUE(server_.Mails().empty());
}

// A session cut before its QUIT leaves stored messages on the server, and
// "Leave On Server" leaves them by choice. A message its owner knows as
// stored (by the unique id the header listing also gives) is not retrieved
// again: kept on the server, it stays; with deletion asked, it is deleted.
// Without a handler to ask, no UIDL is asked and every message comes.
TEST_F(DovecotTest, AMessageStoredBeforeIsNotRetrievedAgain) {
  // Numbered from 1 on the server and from 0 in the clients: index 1, whose id is kept as the
  // known one, is the second message.
  for (int i = 1; i <= 3; ++i) server_.PutMail(IntToStr(i) + ".mail", Mail("s" + IntToStr(i), "b"));
  auto remote = Client<TqmRemotePOP>();
  remote->UpdateInfo();
  ASSERT_EQ(remote->Info().Count(), 3);
  const std::string known = remote->Info().Items(1)->UIDL;
  ASSERT_FALSE(known.empty());

  // First run, with no OnStoredBefore set: the client must not send UIDL, so HasUIDLs() stays
  // false and all three messages are fetched. The same object then gets the handler and is used
  // for both later runs.
  auto pop = Client<TqmPOP>();
  std::vector<int> retrieved;
  pop->OnRetrieving = [&](TObject*, int i) { retrieved.push_back(i); };
  std::vector<std::string> sent;
  pop->OnLineSent = [&](TObject*, const std::string& line) { sent.push_back(line); };
  pop->RetrieveAll(true);
  EXPECT_EQ(retrieved, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(std::find(sent.begin(), sent.end(), "UIDL"), sent.end());
  EXPECT_FALSE(pop->HasUIDLs());
  EXPECT_EQ(pop->RetrievedCount(), 3);

  std::vector<std::string> asked;
  pop->OnStoredBefore = [&](TObject*, const std::string& id) {
    asked.push_back(id);
    return id == known;
  };
  // The order matters: the run that leaves the mails must come first, since the deleting run
  // empties the mailbox and a later one would find nothing to ask about.
  for (bool leaveOnServer : {true, false}) {
    SCOPED_TRACE(leaveOnServer ? "left on the server" : "deleted");
    retrieved.clear();
    asked.clear();
    pop->RetrieveAll(leaveOnServer);
    // The events carry the position in the mailbox, not in the list. Position 1 is skipped, so
    // positions 0 and 2 are fetched, and the third mail, "s3", stands at index 1 of Messages().
    EXPECT_EQ(retrieved, (std::vector<int>{0, 2}));
    ASSERT_EQ(pop->Messages().Count(), 2);
    EXPECT_EQ(pop->Messages().Items(1)->Subject, "s3");
    EXPECT_EQ(pop->RetrievedCount(), 2);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_TRUE(pop->AllUIDLsKnown());
    // UIDLOf goes by mailbox position and so has an entry for the skipped message as well. That
    // both clients report the same id for a position is what lets an id from the header listing be
    // recognised here.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pop->UIDLOf(i), remote->Info().Items(i)->UIDL);
    EXPECT_TRUE(pop->QuitAccepted());
    EXPECT_EQ(server_.Mails().size(), leaveOnServer ? 3u : 0u) << "the known message goes with the others";
  }
}

TEST_F(DovecotTest, DotLinesArriveAsTheSenderWroteThem) {
  // POP3 puts an extra dot before a line that starts with one, so these lines travel as "..",
  // "...", "..x", "....", "end" and "..", followed by the closing ".". The last line of the mail
  // is a single dot on purpose: only the added dot tells it from the end mark.
  const std::string mail = Mail("dots", ".\r\n..\r\n.x\r\n...\r\nend\r\n.");
  server_.PutMail("1.mail", mail);
  auto remote = Client<TqmRemotePOP>();
  std::string saved;
  // The text is copied out within the handler, as the stream is the client's and is only lent for
  // the call.
  remote->OnUserMessageSave = [&](TObject*, int, TMemoryStream& s) { saved = s.ReadAllText(); };
  remote->UpdateInfo();
  ASSERT_EQ(remote->Info().Count(), 1);
  EXPECT_EQ(remote->Info().Items(0)->Headers.GetFieldValue("Subject"), "dots");
  EXPECT_FALSE(remote->Info().Items(0)->UIDL.empty());
  // UpdateInfo fetches only the listing; the flag selects the message, and ProcessInfo then acts
  // on it.
  remote->Info().Items(0)->Flags = rifRetrieve;
  remote->ProcessInfo();
  // dovecot ends a last line that has no line end with one.
  EXPECT_EQ(saved, mail + "\r\n");

  auto pop = Client<TqmPOP>();
  pop->RetrieveAll(true);
  ASSERT_EQ(pop->Messages().Count(), 1);
  const TStringList& body = pop->Messages().Items(0)->Body;
  ASSERT_GE(body.Count(), 5);
  EXPECT_EQ(body[0], ".");
  EXPECT_EQ(body[1], "..");
  EXPECT_EQ(body[2], ".x");
  EXPECT_EQ(body[3], "...");
}

// Zero messages is a valid answer and no error: MessageCount() is 0 here, as against the -1 that
// stands when the server's STAT reply gives no count.
TEST_F(DovecotTest, EmptyMailbox) {
  auto pop = Client<TqmPOP>();
  pop->RetrieveAll(false);
  EXPECT_EQ(pop->MessageCount(), 0);
  EXPECT_EQ(pop->Messages().Count(), 0);
  auto remote = Client<TqmRemotePOP>();
  std::vector<std::string> events;
  remote->OnUpdatingInfo = [&](TObject*) { events.push_back("updating"); };
  remote->OnInfoUpdated = [&](TObject*) { events.push_back("updated"); };
  remote->OnTransferringData = [&](TObject*) { events.push_back("transferring"); };
  remote->UpdateInfo();
  remote->ProcessInfo();  // nothing listed: no session
  EXPECT_EQ(events, (std::vector<std::string>{"updating", "updated"}));
}

TEST_F(DovecotTest, WrongPasswordClosesTheSessionAndTheNextLoginWorks) {
  server_.PutMail("1.mail", Mail("one", "x\r\n"));
  auto pop = Client<TqmPOP>();
  pop->Password = "wrong";
  try {
    pop->RetrieveAll(false);
    FAIL() << "a wrong password was accepted";
  } catch (const EServerError& e) {
    // The server's own reply line must come through as the start of the exception's text.
    EXPECT_EQ(std::string(e.what()).rfind("-ERR", 0), 0u) << e.what();
  }
  EXPECT_FALSE(pop->IsOpen());
  EXPECT_EQ(pop->Messages().Count(), 0);
  // The same object is used again, so a refused login must leave nothing behind that hinders the
  // next connection.
  pop->Password = TDovecot::kPassword;
  pop->RetrieveAll(true);
  EXPECT_EQ(pop->Messages().Count(), 1);

  auto remote = Client<TqmRemotePOP>();
  remote->UserName = "nobody-here";
  EXPECT_THROW(remote->UpdateInfo(), EServerError);
  EXPECT_FALSE(remote->IsOpen());
}

// Marks go by zero-based index: 1 and 3 are "mail 2" and "mail 4", leaving "mail 1" and "mail 3".
// Message numbers do not move up within a POP3 session, so deleting the second message must not
// shift the index of the fourth.
TEST_F(DovecotTest, ProcessInfoDeletesExactlyTheMarkedMessages) {
  for (int i = 1; i <= 4; ++i) server_.PutMail(IntToStr(i) + ".mail", Mail("mail " + IntToStr(i), "body\r\n", IntToStr(i) + "@x"));
  auto remote = Client<TqmRemotePOP>();
  std::vector<int> listed;
  remote->OnNextInfoUpdated = [&](TObject*, int i) { listed.push_back(i); };
  remote->UpdateInfo();
  ASSERT_EQ(remote->Info().Count(), 4);
  EXPECT_EQ(listed, (std::vector<int>{0, 1, 2, 3}));
  std::vector<int> deleted;
  remote->OnDeleting = [&](TObject*, int i) { deleted.push_back(i); };
  remote->MarkForDeletion(1);
  remote->MarkForDeletion(3);
  remote->ProcessInfo();
  EXPECT_EQ(deleted, (std::vector<int>{1, 3}));
  std::vector<std::string> left = server_.Mails();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_NE(left[0].find("Subject: mail 1"), std::string::npos);
  EXPECT_NE(left[1].find("Subject: mail 3"), std::string::npos);
}

// Listing and processing are separate sessions, and POP3 numbers its messages anew in each. Used
// blindly, the old number 2 would now delete "mail 3" in place of "mail 2". The expected result is
// that both marked mails stay, not that they are looked up under their new numbers.
TEST_F(DovecotTest, AMailRemovedBetweenTheSessionsShiftsNothingOntoTheWrongMail) {
  for (int i = 1; i <= 3; ++i) server_.PutMail(IntToStr(i) + ".mail", Mail("mail " + IntToStr(i), "body\r\n"));
  auto remote = Client<TqmRemotePOP>();
  remote->UpdateInfo();
  ASSERT_EQ(remote->Info().Count(), 3);
  remote->MarkForDeletion(1);  // "mail 2"
  remote->MarkForDeletion(2);  // "mail 3"
  // Another client takes mail 1: mail 2 is now number 1, mail 3 number 2.
  server_.RemoveMail("1.mail");
  remote->ProcessInfo();
  std::vector<std::string> left = server_.Mails();
  ASSERT_EQ(left.size(), 2u) << "a mail was deleted in place of another";
  EXPECT_NE(left[0].find("Subject: mail 2"), std::string::npos);
  EXPECT_NE(left[1].find("Subject: mail 3"), std::string::npos);
}

TEST_F(DovecotTest, RemoteStoreWritesNumberedFiles) {
  server_.PutMail("1.mail", Mail("one", "x\r\n"));
  TScratchDir folder;
  auto remote = Client<TqmRemotePOP>();
  remote->SetMessageDirectory(folder.Path());
  remote->UpdateInfo();
  remote->Info().Items(0)->Flags = rifRetrieve;
  remote->ProcessInfo();
  // The file is numbered by the zero-based index in Info(), hence msg_0 for the first message.
  // Retrieving alone does not delete, so the mail is still on the server.
  EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"msg_0.eml"}));
  EXPECT_EQ(server_.Mails().size(), 1u);
}

// Each line has 42 characters besides its number, line end included, so 20000 lines make about
// 929,000 bytes. That puts the 200000 given to the fault proxies well inside this message, long
// after the login is done.
std::string BigMail() {
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "line " + IntToStr(i) + " of a long mail that goes on and on\r\n";
  return Mail("big", body);
}

// The run asks for deletion, so the mail surviving shows that DELE depends on a complete message.
// The part that did arrive must not show up in Messages() either.
TEST_F(DovecotTest, DropDuringRetrieveStoresNothingAndDeletesNothing) {
  server_.PutMail("1.mail", BigMail());
  TFaultProxy proxy(server_.Port(), 200000, TFaultProxy::Drop);
  auto pop = Client<TqmPOP>(proxy.Port());
  int retrieved = 0, deleting = 0;
  pop->OnRetrieved = [&](TObject*, int) { ++retrieved; };
  pop->OnDeleting = [&](TObject*, int) { ++deleting; };
  EXPECT_THROW(pop->RetrieveAll(false), ESocketError);
  EXPECT_EQ(retrieved, 0);
  EXPECT_EQ(deleting, 0);
  EXPECT_EQ(pop->Messages().Count(), 0);
  EXPECT_FALSE(pop->IsOpen());
  EXPECT_EQ(server_.Mails().size(), 1u);
}

TEST_F(DovecotTest, StallDuringRetrieveTimesOut) {
  server_.PutMail("1.mail", BigMail());
  TFaultProxy proxy(server_.Port(), 200000, TFaultProxy::Stall);
  auto pop = Client<TqmPOP>(proxy.Port());
  // Once the retrieval runs, each reading of the clock is a second later:
  // the silence outlasts the time-out within a few pumps.
  pop->OnRetrieving = [](TObject*, int) {
    static int64_t now = 0;
    TTimeCounter::SetClock([] { return now += 1000; });
  };
  EXPECT_THROW(pop->RetrieveAll(false), ETimedOutError);
  EXPECT_FALSE(pop->IsOpen());
  EXPECT_EQ(pop->Messages().Count(), 0);
  EXPECT_EQ(server_.Mails().size(), 1u);
}

TEST_F(DovecotTest, CancelFromThePumpDuringRetrieveKeepsTheMail) {
  server_.PutMail("1.mail", BigMail());
  server_.PutMail("2.mail", Mail("two", "x\r\n"));
  auto pop = Client<TqmPOP>();
  // Declared before the scope that installs it, and so destroyed after it: the client cannot be
  // left with a pump that is gone.
  TActionPump pump;
  TEventPumpScope scope(pump);
  bool retrieving = false, canceled = false;
  pop->OnRetrieving = [&](TObject*, int) { retrieving = true; };
  pump.Action = [&] {
    // Waiting for retrieving puts the cancel after the login, and canceled keeps it to one call,
    // as the pump runs the action at every turn.
    if (retrieving && !canceled) {
      canceled = true;
      pop->Cancel();
    }
  };
  EXPECT_THROW(pop->RetrieveAll(false), ECanceledError);
  EXPECT_TRUE(canceled);
  EXPECT_FALSE(pop->IsOpen());
  EXPECT_EQ(server_.Mails().size(), 2u);
}

// A server without UIDL: nothing tells the next session which messages a
// cancelled one stored. The cancel ends the session with QUIT once the
// server has sent the rest of what it was sending, so that the stored
// messages' deletions take effect; a server that does not answer, or a
// second cancel, drops the connection and nothing is deleted. Where the
// server gives its ids, the owner keeps them and the cancel drops the
// connection at once.
TEST_F(DovecotTest, ACancelAfterDeletionsOnAServerWithoutUidlEndsTheSession) {
  // kAnswers holds the data back and releases it after the cancel; the other three stall for good.
  // kSilent then runs into the time-out, kTwice cancels again, and kWithUidl differs by letting
  // the UIDL request through.
  enum TWay { kAnswers, kSilent, kTwice, kWithUidl };
  struct TCase {
    const char* name;
    TWay way;
    bool quit;    // the QUIT was accepted
    // POP3 carries out deletions only when QUIT is accepted. The first two mails have been stored
    // and marked by the time of the cancel, so 4 - 2 = 2 remain after a QUIT and all 4 without
    // one.
    size_t left;  // mails on the server afterwards
  } cases[] = {
      {"the server answers", kAnswers, true, 2},
      {"the server is silent", kSilent, false, 4},
      {"cancelled twice", kTwice, false, 4},
      {"the server gives ids", kWithUidl, false, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A mailbox of its own, read in the order the mails came.
    TDovecot server;
    ASSERT_TRUE(server.Start()) << server.WhyNot;
    server.PutMail("1.mail", Mail("one", "x\r\n"));
    server.PutMail("2.mail", Mail("two", "x\r\n"));
    server.PutMail("3.mail", BigMail());
    server.PutMail("4.mail", Mail("four", "x\r\n"));
    // The first two mails are tiny, so the fault falls in the third, the big one, and the fourth
    // is not reached. This is why every case counts two retrieved messages.
    TFaultProxy proxy(server.Port(), 200000, c.way == kAnswers ? TFaultProxy::Pause : TFaultProxy::Stall);
    if (c.way != kWithUidl) proxy.RefuseUidl();
    auto pop = Client<TqmPOP>(proxy.Port());
    // Setting a handler is what makes the client ask for UIDL; answering false keeps every message
    // wanted, so no case skips one.
    pop->OnStoredBefore = [](TObject*, const std::string&) { return false; };
    std::vector<std::string> sent;
    pop->OnLineSent = [&](TObject*, const std::string& line) { sent.push_back(line); };
    TActionPump pump;
    TEventPumpScope scope(pump);
    int cancels = 0;
    pump.Action = [&] {
      // Acting before the fault could cancel while the small mails are still being fetched, with
      // fewer deletions pending than the table expects.
      if (!proxy.Faulted()) return;
      if (cancels == 0) {
        ++cancels;
        // Cancel comes before Resume so that the rest of the message arrives with the cancel
        // already pending. Released first, the retrieval could simply carry on.
        pop->Cancel();
        if (c.way == kAnswers) proxy.Resume();
        // Each reading of the clock is a second later: a silent server
        // outlasts the time-out within a few turns.
        static int64_t now = 0;
        if (c.way == kSilent) TTimeCounter::SetClock([] { return now += 1000; });
      } else if (cancels == 1 && c.way == kTwice) {
        ++cancels;
        pop->Cancel();
      }
    };
    EXPECT_THROW(pop->RetrieveAll(false), ECanceledError);
    // TearDown would be too late: the cases after the silent one must run on the real clock.
    TTimeCounter::SetClock(nullptr);
    EXPECT_EQ(cancels, c.way == kTwice ? 2 : 1);
    EXPECT_EQ(pop->HasUIDLs(), c.way == kWithUidl);
    EXPECT_EQ(pop->RetrievedCount(), 2);
    EXPECT_EQ(pop->QuitAccepted(), c.quit);
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "QUIT") != sent.end(), c.way == kAnswers)
        << "a QUIT is sent only once what the server owed has come";
    EXPECT_FALSE(pop->IsOpen());
    EXPECT_EQ(server.Mails().size(), c.left);
  }
}

// --- replies no real server gives ------------------------------------------

class ScriptedPopTest : public ::testing::Test {
 protected:
  void SetUp() override { Winsock().Load(); }
  void TearDown() override { TTimeCounter::SetClock(nullptr); }
};

// The opening of a session up to the answer to STAT; the caller appends what follows. The user and
// password here must match those ConnectTo sets, or the peer's expected lines do not come.
std::vector<TPeerStep> Login(const std::string& stat) {
  return {PeerSend("+OK ready\r\n"), PeerExpect("USER u\r\n"), PeerSend("+OK\r\n"), PeerExpect("PASS p\r\n"),
          PeerSend("+OK\r\n"),       PeerExpect("STAT\r\n"),   PeerSend(stat)};
}

// Points pop at the scripted peer, as the user and password Login expects.
void ConnectTo(TqmPOP& pop, TLoopbackPeer& peer) {
  pop.SetServer("127.0.0.1:" + IntToStr(peer.Port()));
  pop.UserName = "u";
  pop.Password = "p";
}

TEST_F(ScriptedPopTest, BrokenRepliesEndInAClearError) {
  std::string huge(1 << 20, 'x');
  std::string endless(300000, 'y');
  struct TCase {
    const char* name;
    std::vector<TPeerStep> steps;
    // Compared as a prefix, so a row can leave out the long or variable rest of the message.
    std::string error;  // the exception's text starts with it
  } cases[] = {
      {"greeting without line end", {PeerSend("+OK ready"), PeerClose()}, "[10054]"},
      {"close before the greeting", {PeerClose()}, "[10054]"},
      {"refused greeting", {PeerSend("-ERR go away\r\n"), PeerExpect("QUIT")}, "-ERR go away"},
      {"1 MB line", {PeerSend("-ERR " + huge + "\r\n"), PeerExpect("QUIT")}, "-ERR xxxx"},
      {"binary greeting", {PeerSend(std::string("\x01\xff\x00\x02\r\n", 6)), PeerExpect("QUIT")}, "\x01\xff"},
      {"close after USER", {PeerSend("+OK\r\n"), PeerExpect("USER"), PeerClose()}, "[10054]"},
      {"STAT not a number", Login("+OK x 10\r\n"), "'x' is not a valid integer value"},
      {"STAT too big", Login("+OK 99999999999 1\r\n"), "'99999999999' is not a valid integer value"},
      {"close after STAT", Login(""), "[10054]"},
  };
  for (auto& c : cases) {
    // Closes the connection for the rows that only wait for a QUIT; in the others the peer has
    // closed already.
    c.steps.push_back(PeerClose());
    TLoopbackPeer peer(c.steps);
    TqmPOP pop(nullptr);
    ConnectTo(pop, peer);
    pop.SetTimeOut(10);
    try {
      pop.RetrieveAll(false);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Exception& e) {
      // The text from what() ends at its first zero byte, so the row with the binary greeting can
      // expect only the two bytes before it.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << c.name << ": " << e.what();
    }
    EXPECT_FALSE(pop.IsOpen()) << c.name;
    std::string received = peer.Finish();
    EXPECT_EQ(received.find("DELE"), std::string::npos) << c.name;
  }
}

TEST_F(ScriptedPopTest, StatAndListOddities) {
  // "+OK" alone leaves the counts; odd sizes still retrieve; a negative
  // count retrieves nothing.
  std::vector<TPeerStep> steps = Login("+OK\r\n");
  steps.push_back(PeerExpect("QUIT"));
  steps.push_back(PeerSend("+OK bye\r\n"));
  {
    TLoopbackPeer peer(steps);
    TqmPOP pop(nullptr);
    ConnectTo(pop, peer);
    pop.RetrieveAll(false);
    // With no numbers in the reply, -1 stays as "not told", and the session goes straight on to
    // QUIT.
    EXPECT_EQ(pop.MessageCount(), -1);
    EXPECT_EQ(pop.MailboxSize(), -1);
  }
  // The size in a LIST reply is not needed to fetch the message, so a word, a negative number and
  // one too large for an int must all be tolerated. In a STAT reply the same kind of value ends
  // the session with an error.
  for (const char* size : {"abc", "-5", "99999999999"}) {
    std::vector<TPeerStep> s = Login("+OK 1 4500 octets\r\n");
    for (TPeerStep step : {PeerExpect("LIST 1\r\n"), PeerSend(std::string("+OK 1 ") + size + "\r\n"),
                           PeerExpect("RETR 1\r\n"), PeerSend("+OK\r\nSubject: s\r\n\r\n..x\r\n.\r\n"),
                           PeerExpect("DELE 1\r\n"), PeerSend("+OK\r\n"), PeerExpect("QUIT"), PeerSend("+OK\r\n")})
      s.push_back(step);
    TLoopbackPeer peer(s);
    TqmPOP pop(nullptr);
    ConnectTo(pop, peer);
    pop.RetrieveAll(false);
    EXPECT_EQ(pop.MessageCount(), 1);
    EXPECT_EQ(pop.MailboxSize(), 4500);
    ASSERT_EQ(pop.Messages().Count(), 1) << size;
    EXPECT_EQ(pop.Messages().Items(0)->Body[0], ".x");
    // Proves that the session went through to DELE and QUIT, which the message list alone would
    // not show.
    EXPECT_TRUE(peer.ExpectsMet()) << size;
  }
}

TEST_F(ScriptedPopTest, EndlessOrCutMessagesAreNeitherStoredNorDeleted) {
  // Three times 100,000 characters without a line end, for a message announced as 100 bytes. The
  // peer then stalls, so the client has to give up because of the length and not because the
  // connection ended.
  std::string endless(300000, 'y');
  struct TCase {
    const char* name;
    std::vector<TPeerStep> tail;
    const char* error;
  } cases[] = {
      {"endless", {PeerSend("+OK\r\n" + endless), PeerStall()}, "Reply longer than"},
      {"cut", {PeerSend("+OK\r\nSubject: s\r\n\r\nhalf"), PeerClose()}, "[10054]"},
      {"refused", {PeerSend("-ERR no such message\r\n"), PeerExpect("QUIT"), PeerSend("+OK\r\n")}, "-ERR no such"},
  };
  for (auto& c : cases) {
    std::vector<TPeerStep> s = Login("+OK 1 100\r\n");
    s.push_back(PeerExpect("LIST 1\r\n"));
    s.push_back(PeerSend("+OK 1 100\r\n"));
    s.push_back(PeerExpect("RETR 1\r\n"));
    for (auto& t : c.tail) s.push_back(t);
    TLoopbackPeer peer(s);
    TqmPOP pop(nullptr);
    ConnectTo(pop, peer);
    pop.SetTimeOut(10);
    int stored = 0;
    pop.OnRetrieved = [&](TObject*, int) { ++stored; };
    try {
      pop.RetrieveAll(false);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << c.name << ": " << e.what();
    }
    // In each case RETR was sent but no whole message came back, so neither the stored event nor a
    // DELE may follow, even though deletion was asked for.
    EXPECT_EQ(stored, 0);
    EXPECT_FALSE(pop.IsOpen());
    EXPECT_EQ(peer.Finish().find("DELE"), std::string::npos) << c.name;
  }
}

// A cancel while the server's answer to a DELE is awaited: the answer is
// read and the session ends with QUIT.
TEST_F(ScriptedPopTest, ACancelAwaitingTheAnswerToADeleEndsWithQuit) {
  // The mailbox claims two messages, but the script goes from the answer to the first DELE
  // straight to QUIT: a client that went on to message 2 would send LIST 2 and miss the expected
  // line.
  std::vector<TPeerStep> s = Login("+OK 2 100\r\n");
  for (TPeerStep step : {PeerExpect("LIST 1\r\n"), PeerSend("+OK 1 50\r\n"), PeerExpect("RETR 1\r\n"),
                         PeerSend("+OK\r\nSubject: s\r\n\r\n.\r\n"), PeerExpect("DELE 1\r\n"),
                         PeerSend("+OK\r\n"), PeerExpect("QUIT\r\n"), PeerSend("+OK bye\r\n")})
    s.push_back(step);
  TLoopbackPeer peer(s);
  TqmPOP pop(nullptr);
  ConnectTo(pop, peer);
  pop.SetTimeOut(10);
  bool deleting = false, canceled = false;
  pop.OnDeleting = [&](TObject*, int) { deleting = true; };
  TActionPump pump;
  TEventPumpScope scope(pump);
  pump.Action = [&] {
    if (deleting && !canceled) {
      canceled = true;
      pop.Cancel();
    }
  };
  EXPECT_THROW(pop.RetrieveAll(false), ECanceledError);
  EXPECT_TRUE(canceled);
  // The caller still gets ECanceledError, yet the QUIT was accepted, so the deletion of message 1
  // stands. An owner can tell the two outcomes of a cancel apart by this.
  EXPECT_TRUE(pop.QuitAccepted());
  EXPECT_FALSE(pop.IsOpen());
  peer.Finish();
  EXPECT_TRUE(peer.ExpectsMet());
}

// The input includes the closing "." line, which is dropped. Only a dot at the start of a line is
// removed, and only one: "..." becomes "..", while "a.b" is left as it is.
TEST(UnstuffDotLinesTest, Cases) {
  EXPECT_EQ(UnstuffDotLines(".\r\n"), "");
  EXPECT_EQ(UnstuffDotLines("a\r\n.\r\n"), "a\r\n");
  EXPECT_EQ(UnstuffDotLines("..\r\n..x\r\n.\r\n"), ".\r\n.x\r\n");
  EXPECT_EQ(UnstuffDotLines("a.b\r\n...\r\n.\r\n"), "a.b\r\n..\r\n");
}

}  // namespace
