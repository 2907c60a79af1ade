// The fax modem simulator, driven from the terminal's side of its line by
// hand: what a terminal sends and what it must get back, per class.
#include "simmodem.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

// The terminal's end: the pty slave the simulator's line keeps open.
class TTerminal {
 public:
  // The descriptor is borrowed. Nothing here closes it, so the simulator must outlive the
  // terminal.
  explicit TTerminal(int fd) : fd_(fd) {}
  // A short write counts as a failure. ASSERT_EQ returns from Send only, so the calling test runs
  // on after it and fails later as well.
  void Send(const std::string& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Reads until the text read ends with end (or 5 s passed).
  std::string Until(const std::string& end, int timeoutMs = 5000) {
    // Reads one byte at a time so that nothing after end is taken; later text stays in the pty for
    // the next call. A timeout is no failure here: the caller gets what came so far and must check
    // it.
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline &&
           (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0)) {
      // The short poll lets the loop look at the deadline about every 20 ms even when the line is
      // quiet.
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char c;
      if (read(fd_, &c, 1) == 1) got += c;
    }
    return got;
  }
  // A reply that doesn't close with end, such as ERROR when OK is awaited, costs the full 5 s
  // before it is returned. Text left over from an earlier exchange comes first in the result.
  std::string Command(const std::string& command, const std::string& end = "OK\r\n") {
    Send(command + "\r");
    return Until(end);
  }

 private:
  int fd_;
};

const std::string kDleEtx("\x10\x03", 2);

// The script rejects the first page (status 2) and accepts the second (1). Both rounds send the
// same page and the same AT+FET=2, so only the status decides whether the call ends.
TEST(SimModem, Class2SendingCallKeepsThePagesAndReportsTheirStatus) {
  TSimModem sim(61);
  ASSERT_TRUE(sim.Ok());
  sim.Script().RemoteId = "FAR END";
  sim.Script().PageStatus = {2, 1};
  sim.Start();
  TTerminal t(sim.TerminalFd());
  EXPECT_NE(t.Command("AT+FCLASS=?").find("0,1,2,2.0\r\n"), std::string::npos);
  t.Command("AT+FCLASS=2");
  t.Command("AT+FLID=\"MY ID\"");
  EXPECT_EQ(sim.StationId(), "MY ID");
  std::string call = t.Command("ATDT555");
  EXPECT_NE(call.find("+FCON\r\n"), std::string::npos) << call;
  EXPECT_NE(call.find("+FCSI:\"FAR END\"\r\n"), std::string::npos) << call;
  EXPECT_NE(call.find("+FDIS:1,5,0,2,0,0,0,0"), std::string::npos) << call;
  EXPECT_EQ(sim.Dialled(), std::vector<std::string>{"T555"});

  // The page holds a 0x10, which has to be doubled on the line and come back single in Pages().
  // The explicit length keeps the string independent of its byte values.
  const std::string page("\x01\x10\x02\x80", 4);
  for (int round = 0; round < 2; ++round) {
    // The wait runs past CONNECT to the XON (0x11), so page data starts only once the modem has
    // asked for it.
    std::string connect = t.Command("AT+FDT", "CONNECT\r\n\x11");
    EXPECT_NE(connect.find("+FDCS:"), std::string::npos);
    t.Send(TSimModem::Stuffed(page) + kDleEtx);
    EXPECT_NE(t.Until("OK\r\n").find("OK"), std::string::npos);
    std::string status = t.Command("AT+FET=2");
    if (round == 0) {
      EXPECT_NE(status.find("+FPTS:2\r\n"), std::string::npos) << status;
      EXPECT_EQ(status.find("+FHNG"), std::string::npos) << "no hang-up after a rejected page";
    } else {
      EXPECT_NE(status.find("+FPTS:1\r\n\r\n+FHNG:0\r\n\r\nOK"), std::string::npos) << status;
    }
  }
  // The rejected page is kept too, so the same four bytes appear twice.
  EXPECT_EQ(sim.Pages(), (std::vector<std::string>{page, page}));
}

TEST(SimModem, Class20ReceivingCallDeliversPagesAfterDc2) {
  for (const char* cls : {"2.0", "2"}) {
    SCOPED_TRACE(cls);
    TSimModem sim(62);
    sim.Script().RingAfter = "AT+FNR";
    sim.Script().Rings = 2;
    sim.Script().IncomingPages = {std::string("\x01\x10\xF0", 3), "\x02"};
    // Three results for two pages: the 2 makes the second page come again, and the last 1 accepts
    // the repeat.
    sim.Script().PageStatus = {1, 2, 1};
    sim.Start();
    TTerminal t(sim.TerminalFd());
    t.Command(std::string("AT+FCLASS=") + cls);
    EXPECT_NE(t.Command("AT+FNR=1,1,1,0", "RING\r\n\r\nRING\r\n").find("RING"), std::string::npos);
    bool c20 = std::string(cls) == "2.0";
    std::string answer = t.Command("ATA");
    EXPECT_NE(answer.find(c20 ? "+FCO\r\n" : "+FCON\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find(c20 ? "+FTI:\"SIM REMOTE 1\"" : "+FTSI:\"SIM REMOTE 1\""), std::string::npos);
    EXPECT_NE(answer.find(c20 ? "+FCS:" : "+FDCS:"), std::string::npos);
    // Page 1 good, page 2 bad and sent again.
    const std::string want[] = {std::string("\x01\x10\xF0", 3), "\x02", "\x02"};
    const char* status[] = {"1", "2", "1"};
    const char* fet[] = {"0", "0", "2"};
    for (int i = 0; i < 3; ++i) {
      t.Command("AT+FDR", "CONNECT\r\n");
      // DC2 (0x12) tells the modem that the terminal is ready. The page is read only after it has
      // been sent.
      t.Send("\x12");
      std::string data = t.Until(kDleEtx);
      ASSERT_GE(data.size(), 2u);
      // Drops the DLE ETX. The size check before it is needed because a timed-out read may return
      // less than two bytes, and the subtraction would then wrap.
      data.resize(data.size() - 2);
      EXPECT_EQ(data, TSimModem::Stuffed(c20 ? want[i] : TSimModem::Reversed(want[i]))) << i;
      std::string end = t.Until("OK\r\n");
      EXPECT_NE(end.find(std::string(c20 ? "+FPS:" : "+FPTS:") + status[i]), std::string::npos) << end;
      EXPECT_NE(end.find(std::string("+FET:") + fet[i]), std::string::npos) << end;
    }
    // With no page left, a further AT+FDR gives the hang-up status instead of CONNECT. The
    // delivery count below includes the repeat, hence 3.
    EXPECT_NE(t.Command("AT+FDR").find(c20 ? "+FHS:0" : "+FHNG:0"), std::string::npos);
    EXPECT_EQ(sim.PagesDelivered(), 3);
  }
}

TEST(SimModem, Class1FarEndAnswersFrameByFrame) {
  TSimModem sim(63);
  // Each training or post-page command uses up one scripted step. The list has a single FTT, so
  // the second training below gets the normal CFR.
  sim.Script().OnTraining = {{TSimStep::Frame, simframe::Control(simframe::kFTT)}};
  sim.Script().OnPostPage = {{TSimStep::Error}, {TSimStep::Frame, simframe::Control(simframe::kRTN)}};
  sim.Start();
  TTerminal t(sim.TerminalFd());
  t.Command("AT+FCLASS=1");
  EXPECT_NE(t.Command("AT+FTM=?").find("24,48,72,96,121,145"), std::string::npos);
  std::string csi = t.Command("ATDT1");
  ASSERT_NE(csi.find("CONNECT\r\n\xFF\x03\x40", 0), std::string::npos) << csi;
  std::string dis = t.Command("AT+FRH=3");
  // The length is given because the frame contains a zero byte, at which a plain literal would be
  // cut.
  EXPECT_NE(dis.find(std::string("\xFF\x13\x80\x00\x6E\x70", 6)), std::string::npos);
  // TSI (not final), then DCS (final) in one transmission.
  t.Command("AT+FTH=3", "CONNECT\r\n");
  // The low bit is the one T.30 has a station set once it has received the other's DIS. The same
  // bit shows on the DCS and EOP here.
  t.Send(simframe::Id(simframe::kTSI | 1, "ME") + kDleEtx);
  t.Until("CONNECT\r\n");
  t.Send(simframe::Dcs(0x20, false, false) + kDleEtx);
  t.Until("OK\r\n");
  t.Command("AT+FTM=145", "CONNECT\r\n");
  t.Send(std::string(100, '\0') + kDleEtx);
  t.Until("OK\r\n");
  EXPECT_NE(t.Command("AT+FRH=3").find("\xFF\x13\x44"), std::string::npos) << "FTT";
  // The next training is good; then the page and its post-page frames.
  t.Command("AT+FTH=3", "CONNECT\r\n");
  t.Send(simframe::Dcs(0x04, false, false) + kDleEtx);
  t.Until("OK\r\n");
  t.Command("AT+FTM=96", "CONNECT\r\n");
  t.Send(std::string(10, '\0') + kDleEtx);
  t.Until("OK\r\n");
  EXPECT_NE(t.Command("AT+FRH=3").find("\xFF\x13\x84"), std::string::npos) << "CFR";
  t.Command("AT+FTM=96", "CONNECT\r\n");
  // The doubled 0x10 stands for one data byte, so three bytes sent are stored as the two checked
  // at the end.
  t.Send(std::string("\x10\x10\x55", 3) + kDleEtx);
  t.Until("OK\r\n");
  // The first EOP meets the scripted error, so the terminal repeats it and then gets RTN (0x4C).
  // The two replies end differently, which is why the awaited ending is chosen for each pass.
  for (const char* want : {"ERROR", "\xFF\x13\x4C"}) {
    t.Command("AT+FTH=3", "CONNECT\r\n");
    t.Send(simframe::Control(simframe::kEOP | 1) + kDleEtx);
    t.Until("OK\r\n");
    t.Send("AT+FRH=3\r");
    EXPECT_NE(t.Until(std::string(want) == "ERROR" ? "ERROR\r\n" : "OK\r\n").find(want), std::string::npos);
  }
  EXPECT_EQ(sim.Pages(), std::vector<std::string>{std::string("\x10\x55", 2)});
  // TSI, two DCS and two EOP make five; training and page data don't count as frames. In each,
  // byte 2 follows the address and control bytes. The cast is needed because a signed char of 0x83
  // would compare as negative.
  ASSERT_EQ(sim.Frames().size(), 5u);
  EXPECT_EQ(static_cast<uint8_t>(sim.Frames()[1][2]), simframe::kDCS | 1);
}

TEST(SimModem, Class1FarEndSendsAfterTheAnswer) {
  TSimModem sim(64);
  sim.Script().IncomingPages = {"PAGE1", "PAGE2"};
  sim.Start();
  TTerminal t(sim.TerminalFd());
  t.Command("AT+FCLASS=1");
  t.Send("ATA\r");
  t.Until("CONNECT\r\n");
  t.Send(simframe::Id(simframe::kCSI, "ME") + kDleEtx);
  t.Until("CONNECT\r\n");
  t.Send(simframe::Dis(0x6E, 0x70) + kDleEtx);
  t.Until("OK\r\n");
  EXPECT_NE(t.Command("AT+FRH=3").find("\xFF\x03\x43"), std::string::npos) << "TSI";
  EXPECT_NE(t.Command("AT+FRH=3").find("\xFF\x13\x83\x00\x22"), std::string::npos) << "DCS at 14400";
  // Training lasts 1.5 s: 14400 bit/s x 1.5 s / 8 = 2700 zero bytes. NO CARRIER marks the end of
  // the signal.
  std::string tcf = t.Command("AT+FRM=145", "NO CARRIER\r\n");
  EXPECT_NE(tcf.find(std::string(2700, '\0') + kDleEtx), std::string::npos);
  for (const char* page : {"PAGE1", "PAGE2"}) {
    t.Command("AT+FTH=3", "CONNECT\r\n");
    t.Send(simframe::Control(simframe::kCFR) + kDleEtx);
    t.Until("OK\r\n");
    EXPECT_NE(t.Command("AT+FRM=145", "NO CARRIER\r\n").find(std::string(page) + kDleEtx), std::string::npos);
    std::string post = t.Command("AT+FRH=3");
    // The post-page command tells whether more follows: MPS (0x4F) after PAGE1, EOP (0x2F) after
    // PAGE2.
    EXPECT_NE(post.find(std::string("\xFF\x13") + (std::string(page) == "PAGE1" ? "\x4F" : "\x2F")),
              std::string::npos);
  }
  t.Command("AT+FTH=3", "CONNECT\r\n");
  t.Send(simframe::Control(simframe::kMCF) + kDleEtx);
  t.Until("OK\r\n");
  EXPECT_NE(t.Command("AT+FRH=3").find("\xFF\x13\xFB"), std::string::npos) << "DCN";
}

TEST(SimModem, RandomModeRepeatsItselfForASeed) {
  auto run = [](uint64_t seed) {
    TSimModem sim(65);
    sim.Script().Random = true;
    sim.Script().Seed = seed;
    sim.Start();
    TTerminal t(sim.TerminalFd());
    std::string got;
    for (int i = 0; i < 5; ++i) {
      t.Send("AT\r");
      // This ending is not expected to arrive, so each call collects whatever comes for the full
      // 100 ms, about half a second a run.
      got += t.Until("\x01never", 100);
    }
    return got;
  };
  // Idle bursts may add to a run, so compare what the commands drew first.
  std::string a = run(7), b = run(7);
  size_t n = std::min(a.size(), b.size());
  // Without this, two silent runs would compare equal and pass.
  ASSERT_GT(n, 0u);
  EXPECT_EQ(a.substr(0, n / 2), b.substr(0, n / 2));
}

}  // namespace
