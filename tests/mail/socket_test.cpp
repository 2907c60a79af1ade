// The TCP client against scripted peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <memory>

#include "loopback_peer.h"
#include "mail/qs_socket.h"
#include "platform/core/event_pump.h"
#include "platform/core/strings.h"

namespace {

// Drives the mail client's socket over real loopback connections to peers that follow a scripted
// list of steps, and checks replies, stream transfers, error texts, time-outs and cancellation. A
// test hands its steps to Peer, connects with Open, then reads or sends through the client. The
// clock, the event pump and the socket library are shared by the whole process, so a test that
// replaces one has to put it back before the next runs. The last tests leave the fixture aside and
// work the library wrapper and the seconds counter directly.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Winsock().Load();
    sock_ = std::make_unique<TqsSocket>(nullptr);
    sock_->SetTimeOut(5);
  }
  void TearDown() override {
    // The client goes before the peer, so it never outlives the other end of its connection. The
    // clock is put back for every test, whether or not it called FastClock.
    sock_.reset();
    peer_.reset();
    TTimeCounter::SetClock(nullptr);
  }
  // Connects to the peer's port and opens the connection.
  void Open(const TLoopbackPeer& peer) {
    sock_->SetServer("127.0.0.1:" + IntToStr(peer.Port()));
    sock_->Connect();
    sock_->OpenConnection();
  }
  // A clock that runs a second ahead at every reading: waits time out
  // after a few pumps, without a test that sleeps.
  static void FastClock() {
    // Static, so the lambda below can use it without a capture. It keeps climbing from test to
    // test, and only the differences between readings matter.
    static int64_t now = 0;
    TTimeCounter::SetClock([] { return now += 1000; });
  }
  // A peer that lives until the client is gone.
  TLoopbackPeer& Peer(std::vector<TPeerStep> steps) {
    peer_ = std::make_unique<TLoopbackPeer>(std::move(steps));
    return *peer_;
  }
  std::unique_ptr<TqsSocket> sock_;
  std::unique_ptr<TLoopbackPeer> peer_;
};

TEST(MailErrorTextTest, NumberedSocketAndUnknownCodes) {
  EXPECT_EQ(MailErrorText(10061), "[10061] Connection refused");
  EXPECT_EQ(MailErrorText(11001), "[11001] Host not found");
  // A code without a text of its own keeps its number in the message, while 57000 gives the same
  // words that the time-out test expects from its exception.
  EXPECT_EQ(MailErrorText(12345), "Error #12345");
  EXPECT_EQ(MailErrorText(57000), "Operation timed out");
}

TEST_F(SocketTest, RepliesSingleMultiLineAndCodeOnly) {
  // A hyphen after the code marks a line with more to follow, so the first ReadReply has to take
  // three lines and stop at the one with a space. TCP may deliver several sends as one block, so
  // replies must be told apart by their lines.
  TLoopbackPeer& peer = Peer({PeerSend("250-first\r\n250-second\r\n250 last\r\n"), PeerSend("220-a\r\n220\r\n"),
                      PeerSend("+OK ready\r\r\n"), PeerSend("+OK x\r\n"), PeerClose()});
  Open(peer);
  EXPECT_EQ(sock_->ReadReply(), 250);
  EXPECT_EQ(sock_->LastReply, "250 last");
  EXPECT_EQ(sock_->ReadReply(), 220);  // a final line of the code alone ends the reply
  EXPECT_EQ(sock_->LastReply, "220");
  std::string line;
  EXPECT_EQ(sock_->ReadLine(line), -1);  // "+OK" has no numeric code
  // The peer sent two carriage returns before the line feed, and neither may stay in the line.
  EXPECT_EQ(line, "+OK ready");
  EXPECT_EQ(sock_->ReadLine(line), -1);
  EXPECT_EQ(line, "+OK x");
  // The peer closed: no line is completed.
  EXPECT_EQ(sock_->ReadLine(line), -1);
  // The old "+OK x" must be gone: -1 alone cannot tell a closed connection from a complete line
  // without a code.
  EXPECT_EQ(line, "");
}

TEST_F(SocketTest, LongLineIsCutAndZeroBytesKeepTheLine) {
  std::string longLine(2000, 'x');
  // The length is needed, because a string built from the bare literal would end at the zero byte
  // and hold just "ab".
  std::string zero("ab\0cd", 5);
  TLoopbackPeer& peer = Peer({PeerSend(longLine + "\r\n" + zero + "\r\n" + "next\r\n"), PeerClose()});
  Open(peer);
  std::vector<std::string> seen;
  sock_->OnLineReceived = [&](TObject*, const std::string& l) { seen.push_back(l); };
  std::string line;
  sock_->ReadLine(line);
  // Of the 2000 characters 1024 are kept. The other 976 are dropped and do not turn up as a line
  // of their own, as the next read shows.
  EXPECT_EQ(line, std::string(1024, 'x'));
  sock_->ReadLine(line);
  EXPECT_EQ(line, zero);
  sock_->ReadLine(line);
  EXPECT_EQ(line, "next");
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(SocketTest, SendLineAndStreamReachThePeer) {
  std::string bulk;
  for (int i = 0; i < 10000; ++i) bulk += static_cast<char>('a' + i % 26);
  TLoopbackPeer& peer = Peer({PeerExpect("HELO there\r\n"), PeerExpect("END\r\n"), PeerClose()});
  Open(peer);
  std::vector<int> percents;
  sock_->OnProgress = [&](TObject*, int perc, int) { percents.push_back(perc); };
  sock_->SendLine("HELO there");
  TStringStream data(bulk);
  sock_->SendStream(data);
  // Copied before "END" is sent, so progress reported by that later send cannot shift the last two
  // entries.
  auto streamed = percents;
  sock_->SendLine("END");
  std::string got = peer.Finish();
  EXPECT_TRUE(peer.ExpectsMet());
  EXPECT_EQ(got, "HELO there\r\n" + bulk + "END\r\n");
  // Guards the index below: with fewer than two entries, size() - 2 would wrap round to a huge
  // number.
  ASSERT_GE(streamed.size(), 2u);
  EXPECT_EQ(streamed[streamed.size() - 2], 100);
  EXPECT_EQ(streamed.back(), 0);
}

TEST_F(SocketTest, ReceiveUntilDotEndsAtTheTerminatorAndReportsProgress) {
  // ".x" starts with a dot but must not end the read. The whole is 10 + 4 + 900 + 5 = 919 bytes,
  // and the stream must hold all of them, the closing dot line included.
  std::string body = "line one\r\n.x\r\n" + std::string(900, 'b') + "\r\n.\r\n";
  // The final stall keeps the connection open, so the reads can end through the terminator alone
  // and not through a close.
  TLoopbackPeer& peer = Peer({PeerSend(body), PeerExpect("RETR 2\r\n"), PeerSend(".\r\n"), PeerStall()});
  Open(peer);
  std::vector<int> percents;
  sock_->OnProgress = [&](TObject*, int perc, int) { percents.push_back(perc); };
  TMemoryStream stream;
  // The size given is an estimate: 919 bytes arrive, and the read returns at the dot without
  // waiting for 1000.
  sock_->ReceiveUntilDot(stream, 1000);
  EXPECT_TRUE(std::string(stream.Memory(), static_cast<size_t>(stream.Size())) == body);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  // An empty message is the terminating line alone.
  sock_->SendLine("RETR 2");
  TMemoryStream empty;
  sock_->ReceiveUntilDot(empty, -1);
  EXPECT_EQ(std::string(empty.Memory(), 3), ".\r\n");
}

TEST_F(SocketTest, CloseBeforeTheDotIsAnErrorAtOnce) {
  TLoopbackPeer& peer = Peer({PeerSend("half a message\r\n"), PeerClose()});
  Open(peer);
  TMemoryStream stream;
  try {
    sock_->ReceiveUntilDot(stream, -1);
    FAIL() << "a cut message was taken as complete";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Message(), "[10054] Connection reset by peer");
  }
  EXPECT_FALSE(sock_->IsOpen());
}

TEST_F(SocketTest, CountedReadToCloseAndCutCount) {
  {
    // This peer dies with its block while the client lives on, so the client disconnects before
    // the block ends.
    TLoopbackPeer peer({PeerSend(std::string(20000, 'z')), PeerClose()});
    Open(peer);
    int closed = 0;
    sock_->OnClosed = [&](TObject*) { ++closed; };
    TMemoryStream stream;
    sock_->ReceiveCounted(stream, -1);
    EXPECT_EQ(stream.Size(), 20000);
    EXPECT_EQ(closed, 1);
    sock_->Disconnect();
    sock_->OnClosed = nullptr;  // `closed` ends with this block
  }
  {
    TLoopbackPeer peer({PeerSend(std::string(50, 'z')), PeerClose()});
    // The client is used again after a finished connection here, and after a failed one in the
    // next block, so its state is reset before each new Open.
    sock_->ResetState();
    Open(peer);
    TMemoryStream stream;
    // With a count given, a close after 50 of 100 bytes is an error; with -1 above, the close was
    // the normal end.
    EXPECT_THROW(sock_->ReceiveCounted(stream, 100), ESocketError);
  }
  {
    // The line after the counted bytes can arrive in the same block, so the client must hold back
    // what it read beyond 100.
    TLoopbackPeer peer({PeerSend(std::string(100, 'z') + "more\r\n"), PeerStall()});
    sock_->ResetState();
    Open(peer);
    TMemoryStream stream;
    sock_->ReceiveCounted(stream, 100);
    EXPECT_EQ(stream.Size(), 100);
    std::string line;
    sock_->ReadLine(line);  // the rest stays for the next read
    EXPECT_EQ(line, "more");
    sock_->Disconnect();
  }
}

TEST_F(SocketTest, RefusedConnectRaisesTheRefusalAtOnce) {
  sock_->SetServer("127.0.0.1:" + IntToStr(ClosedLoopbackPort()));
  // Stands outside the try block: Connect must get through, and the refusal has to come from
  // OpenConnection.
  sock_->Connect();
  try {
    sock_->OpenConnection();
    FAIL() << "connect succeeded";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Message(), "[10061] Connection refused");
  }
  EXPECT_FALSE(sock_->IsOpen());
}

TEST_F(SocketTest, TimeOutByTheClockDisconnectsAndKeepsItsText) {
  TLoopbackPeer& peer = Peer({PeerStall()});
  Open(peer);
  std::vector<std::string> told;
  sock_->OnError = [&](TObject*, std::string& msg) {
    told.push_back(msg);
    // Has no effect on the exception: a time-out keeps its own text, unlike the socket error in
    // OnErrorChangesTheSocketErrorText.
    msg = "changed";
  };
  // Switched on after Open, so that connecting still runs on the real clock.
  FastClock();
  std::string line;
  try {
    sock_->ReadLine(line);
    FAIL() << "no time-out";
  } catch (const ETimedOutError& e) {
    EXPECT_EQ(e.Message(), "Operation timed out");
  }
  EXPECT_EQ(told, std::vector<std::string>{"Operation timed out"});
  EXPECT_FALSE(sock_->IsOpen());
}

TEST_F(SocketTest, OnErrorChangesTheSocketErrorText) {
  sock_->SetServer("127.0.0.1:" + IntToStr(ClosedLoopbackPort()));
  sock_->OnError = [](TObject*, std::string& msg) { msg = "No mail server there (" + msg + ")"; };
  sock_->Connect();
  try {
    sock_->OpenConnection();
    FAIL();
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Message(), "No mail server there ([10061] Connection refused)");
  }
}

TEST_F(SocketTest, CancelFromAPumpStepEndsTheWait) {
  TLoopbackPeer& peer = Peer({PeerStall()});
  Open(peer);
  TScriptedEventPump pump;
  // Installed after Open, so that connecting does not use up the scripted steps.
  TEventPumpScope scope(pump);
  int canceled = 0;
  sock_->OnCancel = [&](TObject*) { ++canceled; };
  // One empty step first: the wait must go on through a pump that brings nothing, then end at the
  // cancel.
  pump.Then([] {});
  pump.Then([&] { sock_->Cancel(); });
  std::string line;
  EXPECT_THROW(sock_->ReadLine(line), ECanceledError);
  EXPECT_EQ(canceled, 1);
  EXPECT_FALSE(sock_->IsOpen());
}

TEST_F(SocketTest, ServerPortAndServiceLookup) {
  TLoopbackPeer peer({PeerSend("hi\r\n"), PeerClose()});
  sock_->SetServer("localhost:" + IntToStr(peer.Port()));  // named host, port given: no service lookup
  sock_->Connect();
  EXPECT_EQ(sock_->Port(), peer.Port());
  EXPECT_EQ(sock_->DottedAddress(), "127.0.0.1");
  sock_->OpenConnection();
  std::string line;
  sock_->ReadLine(line);
  EXPECT_EQ(line, "hi");
  sock_->Disconnect();

  struct TCase {
    const char* server;
    const char* service;
    uint16_t port;
  };
  // ":0" and ":x" fall to the service lookup; an unknown service to the
  // default port.
  for (TCase c : {TCase{"127.0.0.1:0", "pop3", 110}, TCase{"127.0.0.1:x", "smtp", 25},
                  TCase{"127.0.0.1", "no-such-service", 4321}}) {
    class TNamed : public TqsSocket {
     public:
      TNamed(const char* service) : TqsSocket(nullptr) { ServiceName = service; }
    } s(c.service);
    // Every case has this default, so 110 and 25 show that a successful service lookup wins over
    // it.
    s.SetDefaultPort(4321);
    s.SetServer(c.server);
    s.Connect();
    EXPECT_EQ(s.Port(), c.port) << c.server;
    EXPECT_FALSE(s.TimedOut());
  }
  // No port and no service name.
  TqsSocket bare(nullptr);
  bare.SetServer("127.0.0.1");
  EXPECT_THROW(bare.Connect(), ESocketError);
}

// A library whose name lookups never answer or answer "host not found".
TLookupHandle SilentLookup(TNotifyQueue, uint32_t, const char*, char*, int) { return 77; }
TLookupHandle NoHostLookup(TNotifyQueue queue, uint32_t message, const char*, char*, int) {
  // The answer is posted before the handle is returned, so it can already be queued when the
  // caller starts to wait.
  OsPostNotification(queue, message, MakeSelectReply(0, kHostNotFound));
  return 78;
}
int CancelNothing(TLookupHandle) { return 0; }

TEST_F(SocketTest, HostLookupFailureAndCancel) {
  TSocketProcTable table = OsDefaultSocketLibrary();
  table["WSAAsyncGetHostByName"] = reinterpret_cast<TSocketProc>(&NoHostLookup);
  table["WSACancelAsyncRequest"] = reinterpret_cast<TSocketProc>(&CancelNothing);
  // SetUp loaded the library from the default table, so it is unloaded here for the Load below to
  // bind to the altered one.
  Winsock().Unload();
  {
    TSocketLibraryOverride library(&table);
    Winsock().Load();
    sock_->SetServer("mail.invalid:110");
    try {
      sock_->Connect();
      FAIL();
    } catch (const ESocketError& e) {
      EXPECT_EQ(e.Message(), "[11001] Host not found");
    }
    EXPECT_FALSE(sock_->IsOpen());

    // Changed without another Load. Connect must reach the new function at once, or it would fail
    // with "Host not found" and never be canceled.
    table["WSAAsyncGetHostByName"] = reinterpret_cast<TSocketProc>(&SilentLookup);
    TScriptedEventPump pump;
    TEventPumpScope scope(pump);
    pump.Then([&] { sock_->Cancel(); });
    sock_->ResetState();
    EXPECT_THROW(sock_->Connect(), ECanceledError);
    EXPECT_FALSE(sock_->IsOpen());
    // The client goes while the altered library is still loaded, and the library is unloaded
    // before the override ends.
    sock_.reset();
    Winsock().Unload();
  }
}

TEST(WinsockTest, MissingLibraryAndFunction) {
  Winsock().Unload();
  {
    TSocketLibraryOverride none(nullptr);
    EXPECT_FALSE(Winsock().IsAvailable());
    EXPECT_FALSE(Winsock().IsLoaded());
    try {
      Winsock().Load();
      FAIL();
    } catch (const EWinsockDLLError& e) {
      EXPECT_EQ(e.Message(), "Winsock not found");
    }
  }
  EXPECT_TRUE(Winsock().IsAvailable());
  EXPECT_FALSE(Winsock().IsLoaded());  // the probe leaves it unloaded
  try {
    Winsock().socket();
    FAIL();
  } catch (const EWinsockDLLError& e) {
    EXPECT_EQ(e.Message(), "Winsock is not loaded");
  }
  try {
    Winsock().inet_addr("1.2.3.4");
    FAIL();
  } catch (const EWinsockDLLError& e) {
    EXPECT_EQ(e.Message(), "Function inet_addr not found");
  }

  TSocketProcTable table = OsDefaultSocketLibrary();
  // Load still succeeds with an entry missing; the error comes when that function is called.
  table.erase("recv");
  TSocketLibraryOverride partial(&table);
  Winsock().Load();
  // The address is in network order, bytes 1, 2, 3, 4, which a little-endian machine reads as
  // 0x04030201.
  EXPECT_EQ(Winsock().inet_addr("1.2.3.4"), 0x04030201u);
  try {
    char c;
    Winsock().recv(kInvalidSocket, &c, 1);
    FAIL();
  } catch (const EWinsockDLLError& e) {
    EXPECT_EQ(e.Message(), "Function recv not found");
  }
  Winsock().Unload();
}

TEST(TimeCounterTest, CountsWholeSecondsAndKeepsTimedOut) {
  int64_t now = 0;
  TTimeCounter::SetClock([&] { return now; });
  TTimeCounter c;
  c.TimeOut = 3;
  c.Start();
  now = 2999;
  c.Tick();
  EXPECT_FALSE(c.TimedOut);
  // 2999 ms make two whole seconds, so 3 - 2 = 1 remains.
  EXPECT_EQ(c.Remaining(), 1);
  c.Start();  // reloads
  now = 5998;
  c.Tick();
  EXPECT_FALSE(c.TimedOut);
  // Counted from the restart at 2999 this is 3001 ms, three whole seconds; 5998 was 2999 ms and
  // still fell short.
  now = 6000;
  c.Tick();
  EXPECT_TRUE(c.TimedOut);
  c.Start();
  EXPECT_TRUE(c.TimedOut);  // only the owner's reset clears it
  TTimeCounter::SetClock(nullptr);
}

}  // namespace
