// The dial-up component over a scripted dial-up service, and the pppd
// backend's listing over a temporary peers folder and a given interface
// list (no test dials: that needs root and a modem).
#include <gtest/gtest.h>

#include <memory>

#include "loopback_peer.h"
#include "mail/pop.h"
#include "mail/ras.h"
#include "platform/core/event_pump.h"
#include "platform/core/strings.h"
#include "platform/os/dialup.h"
#include "platform/ui/scripted_prompts.h"
#include "server_peers.h"

namespace {

// A dial-up service whose states come from a script: each Poll takes the
// next state (the last one stays).
class TScriptedDialUp : public TDialUpBackend {
 public:
  bool present = true;
  std::vector<std::string> entries{"Home", "Office"};
  std::vector<TDialUpLink> links;
  std::vector<int> states{kDialDialing, kDialConnected};
  // failAt counts polls from 0 within one dial, so 3 means the fourth poll; -1 matches no poll.
  int failAt = -1, failure = 0;  // the poll that reports failure
  int dialError = 0;
  bool dropped = false;  // Poll reports error 16 once connected
  std::vector<std::string> log;
  size_t polls = 0;

  bool Present() override { return present; }
  int Entries(std::vector<std::string>& names) override {
    names = entries;
    return 0;
  }
  int Links(std::vector<TDialUpLink>& out) override {
    out = links;
    return 0;
  }
  int Dial(const std::string& entry, int64_t& handle) override {
    log.push_back("dial " + entry);
    if (dialError) return dialError;
    handle = 7;
    // Each accepted dial replays the script from its first state, so one fixture can connect
    // several times.
    polls = 0;
    return 0;
  }
  void Poll(int64_t, int& state, int& error) override {
    // With two states, polls 0, 1, 2 read indexes 0, 1, 1. The script must hold at least one
    // state, since size() - 1 would wrap on an empty one.
    size_t i = std::min(polls, states.size() - 1);
    state = states[i];
    error = static_cast<int>(polls) == failAt ? failure : 0;
    // Applied last, so a drop overrides failAt, and only in the connected state: setting dropped
    // early still lets the dialing states pass without error 16.
    if (dropped && state == kDialConnected) error = 16;
    ++polls;
  }
  int HangUp(int64_t handle) override {
    log.push_back("hangup " + IntToStr(handle));
    return 0;
  }
  // The empty text for other codes lets a test reach the component's own wording, built from the
  // number.
  std::string ErrorText(int error) override { return error == 16 ? "pppd: the modem hung up" : ""; }
};

class RasTest : public ::testing::Test {
 protected:
  // The scopes take references to backend_ and prompts_, so those members must stay declared
  // before them: they are then built first and destroyed last.
  RasTest() : scope_(backend_), prompts_scope_(prompts_) {
    prompts_.OnFailure = [](const std::string& f) { ADD_FAILURE() << f; };
  }
  // Undoes the clock set by the time-out test, so that later tests do not run on it.
  void TearDown() override { TTimeCounter::SetClock(nullptr); }
  TScriptedDialUp backend_;
  TDialUpBackendScope scope_;
  TScriptedPrompts prompts_;
  TPromptsScope prompts_scope_;
};

TEST_F(RasTest, ServiceBoxes) {
  TqsRas ras(nullptr);
  EXPECT_TRUE(ras.RasPresent());
  EXPECT_EQ(ras.GetEntries().Count(), 2);
  ras.SetService("Office");
  EXPECT_EQ(ras.Service(), "Office");
  prompts_.Answer(mrOk, "Invalid service name");
  // An unknown name clears Service instead of keeping "Office". A change while connected, further
  // down, is refused and keeps "Home".
  ras.SetService("Nowhere");
  EXPECT_EQ(ras.Service(), "");
  ras.SetService("Home");
  ras.Connect();
  ASSERT_TRUE(ras.Connected());
  prompts_.Answer(mrOk, "This property can be set only before\restablishing the connection");
  ras.SetService("Office");
  EXPECT_EQ(ras.Service(), "Home");
  ras.HangUp();
  ras.SetService("");
  EXPECT_EQ(ras.Service(), "");

  backend_.present = false;
  TqsRas none(nullptr);
  EXPECT_FALSE(none.RasPresent());
  prompts_.Answer(mrOk, "TqsRas component was unable to detect\rRAS on your system.");
  none.SetService("Home");
  EXPECT_EQ(none.Service(), "");
  EXPECT_EQ(prompts_.Unused(), 0u);
  // Three refusals, three prompts: the unknown name, the change while connected and the absent
  // service. Clearing the name with "" showed none.
  EXPECT_EQ(prompts_.Shown().size(), 3u);
  for (const TShownPrompt& p : prompts_.Shown()) EXPECT_EQ(p.Type, mtError);
}

TEST_F(RasTest, DialReportsStatesAndLinksThatAreUpServe) {
  TqsRas ras(nullptr);
  std::vector<std::string> texts;
  ras.OnStatusChange = [&](TObject*, const std::string& t) { texts.push_back(t); };
  ras.SetService("Home");
  ras.Connect();
  EXPECT_TRUE(ras.Connected());
  EXPECT_TRUE(ras.Dialed());
  // The first text comes from the component before any scripted state; the other two follow from
  // the dialing and connected states.
  EXPECT_EQ(texts, (std::vector<std::string>{"Initializing...", "Dialing...", "Successfully connected"}));
  int disconnected = 0;
  ras.OnDisconnected = [&](TObject*) { ++disconnected; };
  ras.Cancel();
  EXPECT_EQ(disconnected, 1);
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"dial Home", "hangup 7"}));

  // A link of another entry serves only when ForceService is false.
  backend_.log.clear();
  backend_.links = {{"Office", "ppp0", "10.0.0.2"}};
  EXPECT_EQ(ras.GetConnections().Count(), 1);
  ras.ForceService = false;
  ras.Connect();
  EXPECT_TRUE(ras.Connected());
  EXPECT_FALSE(ras.Dialed());
  ras.Cancel();  // hangs up nothing it did not dial
  ras.ForceService = true;
  ras.Connect();
  EXPECT_TRUE(ras.Dialed());
  // One entry covers three calls: the Office link was used without dialing, its Cancel added no
  // hangup, and ForceService then dialed Home although the Office link was still up.
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"dial Home"}));

  // No Service: nothing is dialled, the network serves as it is.
  TqsRas plain(nullptr);
  plain.Connect();
  EXPECT_TRUE(plain.Connected());
  EXPECT_FALSE(plain.Dialed());
}

TEST_F(RasTest, FailureCancelAndTimeOutHangUp) {
  TqsRas ras(nullptr);
  ras.SetService("Home");
  // With this single state the dial never connects, so each attempt below can end only through a
  // failure, a cancel or the time-out.
  backend_.states = {kDialDialing};
  backend_.failAt = 3;
  backend_.failure = 16;
  try {
    ras.Connect();
    FAIL() << "a failed dial passed";
  } catch (const ERASError& e) {
    EXPECT_EQ(e.ErrorCode, 16);
    EXPECT_EQ(std::string(e.what()), "pppd: the modem hung up");
  }
  // The handle was already given out when the poll failed, so it has to be released even though
  // Connect throws.
  EXPECT_EQ(backend_.log.back(), "hangup 7");

  backend_.failAt = -1;
  // Here Dial itself refuses, before any poll. ErrorText has nothing for 19, so the message falls
  // back to the number.
  backend_.dialError = 19;
  try {
    ras.Connect();
    FAIL() << "a refused dial passed";
  } catch (const ERASError& e) {
    EXPECT_EQ(std::string(e.what()), "RAS error no 19");
  }
  backend_.dialError = 0;

  // Cancel from a pump step.
  backend_.log.clear();
  TScriptedEventPump pump;
  TEventPumpScope pumpScope(pump);
  // An empty first step lets the dial wait once before the second step cancels it from inside
  // Connect.
  pump.Then([] {});
  pump.Then([&] { ras.Cancel(); });
  EXPECT_THROW(ras.Connect(), ECanceledError);
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"dial Home", "hangup 7"}));

  // Time-out by the test clock.
  backend_.log.clear();
  static int64_t now = 0;
  // Each reading moves the clock on by 1000, so the time-out is reached without real waiting. The
  // counter is static because a lambda without captures can still use it.
  TTimeCounter::SetClock([] { return now += 1000; });
  ras.SetTimeOut(3);
  EXPECT_THROW(ras.Connect(), ETimedOutError);
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"dial Home", "hangup 7"}));
  EXPECT_FALSE(ras.Connected());
}

TEST_F(RasTest, InertWithoutService) {
  backend_.present = false;
  TqsRas ras(nullptr);
  EXPECT_EQ(ras.GetEntries().Count(), 0);
  EXPECT_EQ(ras.GetConnections().Count(), 0);
  ras.Connect();  // nothing to dial with: the session goes on without
  EXPECT_TRUE(backend_.log.empty());
}

TEST_F(RasTest, ADroppedLineEndsTheRetrieval) {
  Winsock().Load();
  std::string body(400000, 'x');
  // The peer announces 400000 bytes but sends only 1000 of them and then stalls, which leaves the
  // client waiting in the middle of the message when the line drops.
  TLoopbackPeer peer({PeerSend("+OK\r\n"), PeerExpect("USER"), PeerSend("+OK\r\n"), PeerExpect("PASS"),
                      PeerSend("+OK\r\n"), PeerExpect("STAT"), PeerSend("+OK 1 400000\r\n"), PeerExpect("LIST 1"),
                      PeerSend("+OK 1 400000\r\n"), PeerExpect("RETR 1"), PeerSend("+OK\r\n" + body.substr(0, 1000)),
                      PeerStall()});
  TqsRas ras(nullptr);
  ras.SetService("Home");
  TqmPOP pop(nullptr);
  pop.RAS = &ras;
  pop.SetServer("127.0.0.1:" + IntToStr(peer.Port()));
  pop.UserName = "u";
  pop.Password = "p";
  pop.SetTimeOut(20);
  // The drop is switched on only once retrieval has begun, so dialing and login finish normally
  // and the error must be noticed during the transfer.
  pop.OnRetrieving = [&](TObject*, int) { backend_.dropped = true; };
  try {
    pop.RetrieveAll(false);
    FAIL() << "the drop went unnoticed";
  } catch (const ERASError& e) {
    EXPECT_EQ(e.ErrorCode, 16);
  }
  // The partial message is not kept, the session is closed, and no DELE was sent, so the client
  // never asked the server to remove the mail.
  EXPECT_EQ(pop.Messages().Count(), 0);
  EXPECT_FALSE(pop.IsOpen());
  EXPECT_EQ(peer.Finish().find("DELE"), std::string::npos);
}

TEST(PppBackendTest, ListsPeersAndLinks) {
  TScratchDir peers, run;
  // Only the first two names should be listed: one of the others starts with a dot and one
  // contains a space.
  for (const char* name : {"isp", "work-line", ".hidden", "bad name"}) WriteBytes(peers.Path() + "/" + name, "");
  WriteBytes(run.Path() + "/ppp-isp.pid", "4242\nppp1\n");
  TPppBackend ppp;
  ppp.PeersDir = peers.Path();
  ppp.RunDir = run.Path();
  ppp.Interfaces = [] {
    return std::vector<TInterfaceAddress>{{"lo", "127.0.0.1"}, {"ppp0", "10.1.1.1"}, {"ppp1", "10.2.2.2"}};
  };
  std::vector<std::string> names;
  EXPECT_EQ(ppp.Entries(names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"isp", "work-line"}));
  std::vector<TDialUpLink> links;
  EXPECT_EQ(ppp.Links(links), 0);
  // Three interfaces go in and two links come out: lo is not a dial-up link.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].Entry, "ppp0");  // a link no entry of ours made
  EXPECT_EQ(links[1].Entry, "isp");
  EXPECT_EQ(links[1].Address, "10.2.2.2");
  int64_t handle = 0;
  // Both dials must fail before anything is started: the first name leads out of the peers folder,
  // the second has no file in it.
  EXPECT_NE(ppp.Dial("../etc/passwd", handle), 0);
  EXPECT_NE(ppp.Dial("missing", handle), 0);
  EXPECT_EQ(ppp.ErrorText(10), "pppd: the PPP negotiation failed");

  TPppBackend empty;
  // A peers folder that does not exist counts as no dial-up service at all.
  empty.PeersDir = run.Path() + "/none";
  EXPECT_FALSE(empty.Present());
}

}  // namespace
