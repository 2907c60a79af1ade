// The fax receiver against simulated modems: Class 2 and 2.0 calls page for
// page, Class 1 calls frame by frame, and the error cases of a call (a data
// call, a refused call, a rejected page, a line that dies, a full folder).
#include "fax/receive_fax.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fax/fax_figures.h"
#include "fax/fax_unpacker.h"
#include "fax/port_dispatcher.h"
#include "fax/qc_timing.h"
#include "fax_image_support.h"
#include "pty_line.h"
#include "receive_harness.h"
#include "simmodem.h"

namespace {

// The engine's clock runs four times as fast as the wall clock, so that its
// pauses and time-outs take a quarter of their length.
uint32_t FastClock() {
  using namespace std::chrono;
  static const auto start = steady_clock::now();
  return static_cast<uint32_t>(1000 + duration_cast<milliseconds>(steady_clock::now() - start).count() * 4);
}

struct TClockScope {
  TClockScope() { SetMillisecondClockSource(&FastClock); }
  ~TClockScope() { SetMillisecondClockSource(nullptr); }
};

// A receiving session on a simulated modem.
struct TReceiveRig : TReceiveHarness {
  TReceiveRig(int port, TFaxClass faxClass) : TReceiveHarness(port, faxClass), sim(port) {}
  bool Start() {
    sim.Start();
    return TReceiveHarness::Start();
  }
  TSimModem sim;
};

// A Class 1 session at up to 14,400 bit/s whose far end calls once the
// receiver waits (two set-up commands in the start, then the call's own).
TSimScript& Class1Call(TReceiveRig& rig) {
  rig.engine.Modem.DesiredBPS = 14400;
  TSimScript& script = rig.sim.Script();
  script.RingAfter = "AT+FCLASS=1";
  script.RingAfterNth = 3;
  return script;
}

// The types of the frames the terminal sent, in order ("64 128 132 ...").
std::string FrameTypes(const TSimModem& sim) {
  std::string types;
  for (const std::string& f : sim.Frames()) types += std::to_string(static_cast<uint8_t>(f[2])) + " ";
  return types;
}

TEST(ReceiveFax, Class2And20CallsReceiveTwoPages) {
  TClockScope fast;
  TPages sent(true);
  for (TFaxClass c : {fcClass2, fcClass2_0}) {
    SCOPED_TRACE(c == fcClass2 ? "Class 2" : "Class 2.0");
    TReceiveRig rig(71, c);
    rig.sim.Script().RingAfter = c == fcClass2 ? "AT+FDCC" : "AT+FNR";
    rig.sim.Script().Rings = 2;
    rig.engine.Modem.AnswerOnRing = 2;
    rig.sim.Script().IncomingPages = sent.streams;
    rig.sim.Script().RemoteId = "+1 555 0100\x07";
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.WaitFinished());
    EXPECT_EQ(rig.finishCode, 0);
    EXPECT_EQ(rig.Logs(), (std::vector<int>{lcReceiveStart, lcReceiveOk}));
    ASSERT_EQ(rig.files.size(), 1u);
    ExpectSamePages(rig.files[0], sent, 2);
    TQfxFileHeader header{};
    std::string bytes = ReadFileBytes(rig.files[0]);
    ASSERT_GE(bytes.size(), sizeof header);
    std::memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(std::string(header.SenderId, 20), "+1 555 0100         ");
    EXPECT_EQ(rig.sim.StationId(), "QUILLION TEST");
    EXPECT_EQ(rig.engine.Session.RemoteId, "+1 555 0100");
  }
}

TEST(ReceiveFax, Class2PageReportedBadIsReplacedByItsResend) {
  TClockScope fast;
  TPages sent(false);
  TReceiveRig rig(72, fcClass2);
  rig.sim.Script().RingAfter = "AT+FDCC";
  rig.sim.Script().IncomingPages = sent.streams;
  rig.sim.Script().PageStatus = {1, 2, 2, 1};
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.WaitFinished());
  EXPECT_EQ(rig.finishCode, 0);
  EXPECT_EQ(rig.sim.PagesDelivered(), 4);
  EXPECT_EQ(rig.engine.Session.PageNumber, 2);
  ASSERT_EQ(rig.files.size(), 1u);
  ExpectSamePages(rig.files[0], sent, 2);
}

TEST(ReceiveFax, Class1CallReceivesTwoPages) {
  TClockScope fast;
  for (bool fine : {false, true}) {
    SCOPED_TRACE(fine ? "fine" : "normal");
    TPages sent(fine);
    TReceiveRig rig(fine ? 81 : 82, fcClass1);
    TSimScript& script = Class1Call(rig);
    // The demodulator's noise after the return to control is not kept.
    script.IncomingPages = sent.streams;
    for (std::string& page : script.IncomingPages) page += std::string("\xFF\x7E\x00\x00\x55\xAA\x01\x80", 8);
    script.IncomingFine = fine;
    script.IncomingRate = fine ? 0x04 : 0x20;  // V.29 9600, V.17 14400
    script.TrainingFaults = 1;                  // the first check fails: FTT, a new DCS
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.WaitFinished());
    EXPECT_EQ(rig.finishCode, 0);
    EXPECT_EQ(rig.Logs(), (std::vector<int>{lcReceiveStart, lcReceiveOk}));
    ASSERT_EQ(rig.files.size(), 1u);
    ExpectSamePages(rig.files[0], sent, 2);
    TQfxPageHeader header{};
    ASSERT_EQ(FindQfxPage(rig.files[0], 1, header), 0);
    EXPECT_EQ(header.ImgFlags & ffHighRes, fine ? ffHighRes : 0);
    EXPECT_EQ(rig.engine.Modem.ModCode, fine ? "96" : "145");
    EXPECT_EQ(rig.engine.Session.RemoteId, "SIM REMOTE 1");
    // CSI, DIS, FTT, CFR, MCF, MCF: the terminal's frames in order.
    const std::string types = FrameTypes(rig.sim);
    EXPECT_EQ(types, "64 128 68 132 140 140 ");
  }
}

// What the receiver asks of a training check and of a page before it
// confirms them: a check with a lone non-zero byte every 300 (under a tenth,
// but no second of zeros in a row) is refused with FTT; a page with damaged
// rows is answered RTN, and kept, as is the page the sender sends next, the
// end of the call telling the damaged page apart from the pages received. A
// retrain after the RTN that the line garbles too is refused with FTT as
// any check is (the NO CARRIER ending it is no hang-up): the call goes on.
TEST(ReceiveFax, Class1ChecksAndPagesAreJudgedBeforeTheyAreConfirmed) {
  TClockScope fast;
  TPages sent(false);
  // Page 1 with a band of its rows damaged: undecodable codes after every
  // EOL in the middle third of the stream.
  std::string damaged = sent.streams[0];
  for (size_t i = damaged.size() / 3; i < 2 * damaged.size() / 3; i += 7) damaged[i] = '\xFF';
  static constexpr const char* kKeptDamaged =
      "OK: 1 page received; the file also keeps 1 damaged page the other fax machine was asked to send again";
  struct {
    const char* name;
    int spikes;
    int retrainFaults;
    std::vector<std::string> pages;
    const char* frames;  // the terminal's frames: CSI DIS [FTT] CFR, then per page MCF or RTN
    const char* told;
  } cases[] = {
      {"spiked check", 1, 0, sent.streams, "64 128 68 132 140 140 ", "OK"},
      {"damaged page", 0, 0, {damaged, sent.streams[1]}, "64 128 132 76 132 140 ", kKeptDamaged},
      {"damaged page, its retrain garbled", 0, 1, {damaged, sent.streams[1]}, "64 128 132 76 68 132 140 ",
       kKeptDamaged},
  };
  int port = 83;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TReceiveRig rig(port++, fcClass1);
    TSimScript& script = Class1Call(rig);
    script.IncomingPages = c.pages;
    script.TrainingSpikes = c.spikes;
    script.RetrainFaults = c.retrainFaults;
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.WaitFinished());
    EXPECT_EQ(rig.finishCode, 0);
    EXPECT_EQ(rig.Logs(), (std::vector<int>{lcReceiveStart, lcReceiveOk}));
    const std::string types = FrameTypes(rig.sim);
    EXPECT_EQ(types, c.frames);
    ASSERT_FALSE(rig.logFigures.empty());
    EXPECT_EQ(FaxDoneText(rig.logFigures.back()), c.told);
    ASSERT_EQ(rig.files.size(), 1u);
    TQfxFileHeader header{};
    ASSERT_EQ(ReadQfxHeader(rig.files[0], header), 0);
    EXPECT_EQ(header.PageCount, 2);
    int32_t sound = 0, bad = 0;
    EXPECT_EQ(ReceivedPageGood(rig.files[0], 1, &sound, &bad), c.spikes > 0);
    EXPECT_EQ(bad > 0, c.spikes == 0) << bad;
    EXPECT_TRUE(ReceivedPageGood(rig.files[0], 2));
  }
}

// Moments a Class 1 call goes on from: a ring while the modem is being set
// up (no answer to the set-up command); a training check the modem missed,
// reported as +FCERROR (it heard the sender's repeated frames), NO CARRIER
// or an empty DLE ETX and OK (its receive began too late), after which the receiver takes the sender's repeated TSI and DCS
// and trains on the next check; a page the modem missed, whose post-page
// command is answered RTN (never MCF), so that the sender trains again and
// sends it again. The pages arrive whole.
TEST(ReceiveFax, Class1CallGoesOnAfterARingInSetUpOrAMissedCarrier) {
  TClockScope fast;
  TPages sent(false);
  struct {
    const char* name;
    bool ringInSetUp;
    std::deque<std::string> missed;
    std::deque<std::string> missedPages;
    const char* frames;  // the terminal's frames: CSI DIS CFR, then per page MCF or RTN (and CFR)
  } cases[] = {
      {"ring in set-up", true, {}, {}, "64 128 132 140 140 "},
      {"check, +FCERROR", false, {"+FCERROR"}, {}, "64 128 132 140 140 "},
      {"check, NO CARRIER", false, {"NO CARRIER"}, {}, "64 128 132 140 140 "},
      {"two checks", false, {"+FCERROR", "NO CARRIER"}, {}, "64 128 132 140 140 "},
      {"check, DLE ETX OK", false, {"\x10\x03\r\nOK"}, {}, "64 128 132 140 140 "},
      {"first page", false, {}, {"+FCERROR"}, "64 128 132 76 132 140 140 "},
      {"first page, DLE ETX OK", false, {}, {"\x10\x03\r\nOK"}, "64 128 132 76 132 140 140 "},
  };
  int port = 95;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TReceiveRig rig(port++, fcClass1);
    TSimScript& script = Class1Call(rig);
    script.IncomingPages = sent.streams;
    script.MissedTrainings = c.missed;
    script.MissedPages = c.missedPages;
    if (c.ringInSetUp) script.Replies["AT+FCLASS=1"] = {"OK", "OK", "RING\r\n\r\nOK"};
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.WaitFinished());
    EXPECT_EQ(rig.finishCode, 0);
    EXPECT_EQ(rig.Logs(), (std::vector<int>{lcReceiveStart, lcReceiveOk}));
    EXPECT_EQ(rig.engine.Session.RemoteId, "SIM REMOTE 1");
    ASSERT_EQ(rig.files.size(), 1u);
    ExpectSamePages(rig.files[0], sent, 2);
    // One AT+FRM=145 per check the far end sent.
    size_t checks = 0;
    for (const std::string& command : rig.sim.Commands()) checks += command == "AT+FRM=145";
    EXPECT_EQ(checks, c.missed.size() + c.missedPages.size() + 1);
    const std::string types = FrameTypes(rig.sim);
    EXPECT_EQ(types, c.frames);
  }
}

// A call that rings while the modem is being set up is answered: a ring
// (or the caller's number) is no answer to a set-up command, whose answer
// still follows. A modem that echoes commands at power-up echoes the first
// init, which is sent again after a reset; the ring of a call may come
// right after the first answer (wherever it lands, before the reset
// empties the input or after), before the second answer, before the class
// list, or with the caller's number before the answer to the last set-up
// command. The modem's bytes come in the order given, whatever the timing.
TEST(ReceiveFax, RingsDuringTheModemsSetUpAreNoAnswers) {
  TClockScope fast;
  TPages sent(false);
  const std::string init = "ATE0Q0V1X4S0=0S2=43";
  struct {
    const char* name;
    std::map<std::string, std::vector<std::string>> replies;
  } cases[] = {
      {"a ring after the first answer", {{init, {"OK\r\n\r\nRING", "OK"}}}},
      {"a ring before the second answer", {{init, {"OK", "RING\r\n\r\nOK", "OK"}}}},
      {"a ring before the class list", {{"AT+FCLASS=?", {"RING\r\n\r\n0,1\r\n\r\nOK"}}}},
      {"two rings and the caller's number in the set-up",
       {{init, {"OK", "RING\r\n\r\nOK", "OK"}},
        {"AT+FCLASS=1", {"OK", "OK", "RING\r\n\r\nDATE = 1218\r\n\r\nNMBR = 5550100\r\n\r\nOK"}}}},
  };
  int port = 140;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TReceiveRig rig(port++, fcDetect);
    TSimScript& script = Class1Call(rig);
    script.Echo = true;
    script.ClassList = "0,1";
    script.IncomingPages = sent.streams;
    script.Replies = c.replies;
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.WaitFinished());
    EXPECT_EQ(rig.finishCode, 0);
    EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
    EXPECT_EQ(rig.Logs(), (std::vector<int>{lcReceiveStart, lcReceiveOk}));
    const std::vector<std::string> commands = rig.sim.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "ATA"), commands.end());
    // The echoed first init is sent again once the echo is off.
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], init);
    EXPECT_EQ(commands[1], init);
    ASSERT_EQ(rig.files.size(), 1u);
    ExpectSamePages(rig.files[0], sent, 2);
  }
}

// Bits in line order, packed first bit in the low bit as the modem hands them over.
std::string LineBits(const std::string& bits) {
  std::string out((bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i / 8] = static_cast<char>(out[i / 8] | (1 << (i % 8)));
  return out;
}

TEST(ReceiveFax, PageEndIsSixEolsWithNothingCodedBetween) {
  const std::string eol = "000000000001";
  std::string rtc, rtc2d, broken;
  for (int i = 0; i < 6; ++i) rtc += eol, rtc2d += eol + "1";
  for (int i = 0; i < 6; ++i) broken += eol + (i == 3 ? "0111" : "");
  struct TCase {
    const char* name;
    std::string bits;
    bool ends;
  } cases[] = {
      {"one-dimensional", "1111" + eol + "0011010110011011" + "0000" + rtc, true},
      {"two-dimensional, tag bits", eol + "1" + "0011010110011011" + rtc2d, true},
      {"a line inside the run", broken, false},
      {"five only", eol + eol + eol + eol, false},  // with the EOL added below
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPageEndWatch watch;
    for (char byte : LineBits(c.bits + eol + "0000")) EXPECT_FALSE(watch.Take(static_cast<uint8_t>(byte)));
    EXPECT_EQ(watch.Ended, c.ends);
    // After the end, anything coded is noise; before it, a line is a line.
    EXPECT_EQ(watch.Take(0x55), c.ends);
  }
}

struct TErrorCase {
  const char* name;
  TFaxClass faxClass;
  int32_t code;
  std::vector<int> logs;
};

TEST(ReceiveFax, CallsThatEndBadly) {
  TClockScope fast;
  TPages sent(false);
  const TErrorCase cases[] = {
      {"data call", fcClass2, -8076, {}},
      {"refused", fcClass2_0, -6011, {lcReceiveSkip}},
      {"refused class 1", fcClass1, -6011, {lcReceiveSkip}},
      {"name taken", fcClass2, -6012, {lcReceiveSkip}},
      {"line drop", fcClass2, -6006, {lcReceiveStart, lcReceiveFail}},
      {"error line", fcClass2, -8071, {lcReceiveStart, lcReceiveFail}},
      {"hang-up report", fcClass2_0, -8079, {lcReceiveStart, lcReceiveFail}},
      // Answered calls that end before any page are logged all the same.
      {"silent sender", fcClass1, -6006, {lcReceiveStart, lcReceiveFail}},
      {"sender ends before any page", fcClass1, -6005, {lcReceiveStart, lcReceiveFail}},
  };
  int port = 73;
  for (const TErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    TReceiveRig rig(port++, c.faxClass);
    TSimScript& script = rig.sim.Script();
    script.IncomingPages = sent.streams;
    script.RingAfter = c.faxClass == fcClass1 ? "AT+FCLASS=1" : c.faxClass == fcClass2 ? "AT+FDCC" : "AT+FNR";
    std::string name = c.name;
    if (name == "data call") {
      script.Rings = 0;
      script.Replies["AT+FDCC"] = {"OK\r\n\r\nCONNECT 2400"};
    } else if (name.rfind("refused", 0) == 0) {
      rig.accept = false;
    } else if (name == "name taken") {
      rig.nameTaken = rig.folder.Path("TAKEN.QFX");
      ASSERT_TRUE(WriteFileBytes(rig.nameTaken, "keep me"));
    } else if (name == "line drop") {
      script.DropInPage = 2;
      script.DropAfterBytes = 300;
      // Far beyond the wait: only the port's hang-up report ends it in time.
      rig.engine.Modem.ResponseTimeout = rig.engine.Modem.DataTimeout = 60000;
    } else if (name == "error line") {
      script.Replies["AT+FDR"] = {"ERROR"};
    } else if (name == "hang-up report") {
      script.Replies["AT+FDR"] = {"+FHS:70"};
    } else if (name == "silent sender") {
      script.OnReceive = {{TSimStep::Silence, "", true}};
    } else if (name == "sender ends before any page") {
      script.OnReceive = {{TSimStep::Frame, simframe::Control(simframe::kDCN)}};
    }
    if (c.faxClass == fcClass1) script.RingAfterNth = 3;  // two in the start, one per call
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.WaitFinished());
    EXPECT_EQ(rig.finishCode, c.code);
    EXPECT_EQ(rig.Logs(), c.logs);
    if (name == "name taken") {
      EXPECT_EQ(ReadFileBytes(rig.nameTaken), "keep me");
    }
    if (name == "line drop") {
      ASSERT_EQ(rig.files.size(), 1u);
      // The first page is whole; the broken second one is kept as far as it came.
      EXPECT_EQ(QfxPageStream(rig.files[0], 1), sent.streams[0]);
      std::string partial = QfxPageStream(rig.files[0], 2);
      EXPECT_EQ(partial, sent.streams[1].substr(0, partial.size()));
      EXPECT_GE(partial.size(), 300u);
      // Told as what it was (the modem's end of the line closed in the
      // middle of a page), with the cut-off page named.
      ASSERT_FALSE(rig.logFigures.empty());
      EXPECT_EQ(FaxFailureText(rig.logFigures.back()),
                "The modem went away (its port was closed or unplugged): 1 page received; page 2 is incomplete in "
                "the file");
    }
    if (name == "sender ends before any page") {
      // Told as the far end's doing, with no page to count.
      ASSERT_FALSE(rig.errorFigures.empty());
      EXPECT_EQ(FaxFailureText(rig.errorFigures.back()), "The other fax machine ended the call before any page arrived");
    }
    if (name == "silent sender") {
      // CSI and DIS, then three times again after each unanswered wait.
      EXPECT_EQ(rig.sim.Frames().size(), 8u);
    }
    EXPECT_FALSE(rig.engine.File.IsOpen());
  }
}

// The disk fills up in the middle of the second page: the first page,
// stored and confirmed, stays as it was; the second goes from the file
// (none of its bytes are left); the user is told that the disk is full and
// which page could not be stored. The test runs itself again in a mount
// namespace of its own, on a small file system made there.
TEST(ReceiveFax, AFullDiskKeepsWhatWasStoredAndSaysWhichPageFailed) {
  const char* small = std::getenv("QN_FAX_SMALL_DISK");
  if (small == nullptr) {
    TTempFolder top;
    const std::string disk = top.Path("small");
    ASSERT_TRUE(std::filesystem::create_directory(disk));
    const std::string out = top.Path("out.txt");
    const std::string inner = "mount -t tmpfs -o size=256k tmpfs '" + disk + "' || exit 77; QN_FAX_SMALL_DISK='" + disk +
                              "' exec /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=ReceiveFax.AFullDiskKeepsWhatWasStoredAndSaysWhichPageFailed";
    const int status = RunShell(std::string(geteuid() == 0 ? "unshare -m" : "unshare -rm") + " sh -c \"" + inner +
                                "\" > '" + out + "' 2>&1");
    const std::string said = ReadFileBytes(out);
    if (status == 77 || said.rfind("unshare:", 0) == 0) GTEST_SKIP() << "no small file system can be made here: " << said;
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("[  PASSED  ] 1 test."), std::string::npos) << said;
    return;
  }
  TClockScope fast;
  TPages sent(false);
  TTempFolder pages;
  const std::string big = pages.Path("big.qfx");
  ASSERT_FALSE(MakeQfxPages(big, 1, 3000, false).empty());
  const std::string first = sent.streams[0], second = QfxPageStream(big, 1);
  const std::string name = std::string(small) + "/FAX0001.QFX";
  // The disk is filled, then as much given back as the file header, the
  // first page and the second page's header need.
  const std::string filler = std::string(small) + "/filler";
  {
    FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  const uintmax_t full = std::filesystem::file_size(filler);
  const uintmax_t wanted = (sizeof(TQfxFileHeader) + 2 * sizeof(TQfxPageHeader) + first.size() + 4095) / 4096 * 4096;
  ASSERT_GT(second.size(), wanted) << "the second page would fit";
  ASSERT_GT(full, wanted);
  std::filesystem::resize_file(filler, full - wanted);

  TReceiveRig rig(130, fcClass2);
  rig.sim.Script().RingAfter = "AT+FDCC";
  rig.sim.Script().IncomingPages = {first, second};
  rig.nameTaken = name;
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.WaitFinished());
  EXPECT_EQ(rig.finishCode, -112);
  EXPECT_EQ(rig.Logs(), (std::vector<int>{lcReceiveStart, lcReceiveFail}));
  TQfxFileHeader header{};
  ASSERT_EQ(ReadQfxHeader(name, header), 0);
  EXPECT_EQ(header.PageCount, 1);
  EXPECT_EQ(QfxPageStream(name, 1), first);
  EXPECT_EQ(std::filesystem::file_size(name), sizeof(TQfxFileHeader) + sizeof(TQfxPageHeader) + first.size());
  ASSERT_FALSE(rig.logFigures.empty());
  const std::string told = "The disk is full: page 2 could not be stored; 1 page received before it is kept";
  EXPECT_EQ(FaxFailureText(rig.logFigures.back()), told);
  EXPECT_NE(FaxLogEntry(lcReceiveFail, rig.logFigures.back(), "now").find("  (" + told + ")"), std::string::npos);
}

}  // namespace

namespace {

// A modem that answers everything with random bytes, lines and frames: the
// receiver ends with a code or goes on, and a cancel always ends it with
// the port and the file closed.
TEST(ReceiveFaxBadInput, RandomModemAnswers) {
  TClockScope fast;
  const TFaxClass classes[] = {fcClass1, fcClass2, fcClass2_0};
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    int port = 90 + static_cast<int>(seed);
    {
      TReceiveRig rig(port, classes[seed % 3]);
      rig.engine.OneFax = false;
      rig.engine.Session.Flags = 0;  // errors go back to waiting for calls
      rig.sim.Script().Random = true;
      rig.sim.Script().Seed = seed;
      ASSERT_TRUE(rig.Start());
      WaitFor([&] { return rig.finished; }, 2000);
      if (!rig.finished) RequestFaxCancel(rig.engine);
      ASSERT_TRUE(rig.WaitFinished(30000)) << "the session hangs";
      if (!rig.finished) continue;
      EXPECT_NE(rig.finishCode, 0);
      EXPECT_FALSE(rig.engine.File.IsOpen());
      rig.sim.Stop();
      EXPECT_EQ(ClosePortSlot(rig.handle), 0);
      rig.handle = 0;
    }
    // The port is free again.
    TPtyLine line(port);
    int16_t h = 0;
    EXPECT_EQ(OpenPortSlot(h, "COM" + std::to_string(port), 19200, 0, 8, 1, 4096, 4096), 0);
    if (h > 0) ClosePortSlot(h);
  }
}

}  // namespace
