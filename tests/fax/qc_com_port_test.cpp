// The com port component on pseudo-terminals: settings, opening and
// closing, trigger events on the component's thread, trace and log files.
#include "fax/qc_com_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "fax/device_layer.h"
#include "pty_line.h"

namespace {

// A device set that adds line errors and modem-line changes to a pty.
std::atomic<uint32_t> injectedErrors{0};

// Replaces one function of the Linux device set, the error read, so the port under test still
// talks to a real pty. A test passes this function to SetDeviceLayerInstaller together with the
// layer dlOther.
void InstallInjectingLayer() {
  TDeviceFunctions f = LinuxDeviceFunctions();
  f.ReadDeviceErrors = [](TDeviceHandle d, TComStat& stat) -> int32_t {
    // A negative result is a failure and goes back as it is. Returning before the exchange keeps
    // the pending flags for the next read that succeeds.
    int32_t r = LinuxDeviceFunctions().ReadDeviceErrors(d, stat);
    if (r < 0) return r;
    // The exchange takes and clears the flags in one step, so one injection is seen by one read
    // and cannot raise the same line error twice.
    return r | static_cast<int32_t>(injectedErrors.exchange(0));
  };
  SetDeviceFunctions(f);
}

// Binary mode keeps the \r\n pairs that the trace and log comparisons spell out. A file that
// cannot be opened gives an empty text, which then fails the caller's comparison.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test programs running side by side out of each other's
    // folder.
    dir_ = std::filesystem::temp_directory_path() / ("qn_comport_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // A test may leave its own device functions or exception handler installed, so both are
    // replaced here. The handler captures locals of the test body by reference, and those are gone
    // once TearDown runs.
    InstallWin32Layer();
    SetApplicationExceptionHandler(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(ComPortTest, OpeningNeedsAPortThatExistsAndIsFree) {
  TQcComPort port(nullptr);
  // Without a port number the error differs from the one for a numbered port whose device cannot
  // be opened, EBadId below.
  EXPECT_THROW(port.SetOpen(true), ENoPortSelected);
  EXPECT_FALSE(port.Open());
  // A missing path and a folder are both no port.
  for (const std::string& path : {dir_ + "/no-such-modem", dir_}) {
    setenv("QN_COM31", path.c_str(), 1);
    port.SetComNumber(31);
    EXPECT_THROW(port.SetOpen(true), EBadId) << path;
    EXPECT_FALSE(port.Open());
  }
  unsetenv("QN_COM31");

  TPtyLine line(32);
  port.SetComNumber(32);
  // With AutoOpen off, asking for the handle of a closed port answers 0; with it on, the same
  // question opens the port and answers a handle of at least 1.
  port.SetAutoOpen(false);
  EXPECT_EQ(port.PortHandle(), 0);
  port.SetAutoOpen(true);
  int16_t h = port.PortHandle();
  EXPECT_GE(h, 1);
  EXPECT_TRUE(port.Open());
  TQcComPort second(nullptr);
  second.SetComNumber(32);
  EXPECT_THROW(second.SetOpen(true), EAlreadyOpen);
  // The component's open turns peeking on (consume-immediately off).
  EXPECT_EQ(PortOptions(h) & poConsumeImmediately, 0);
  EXPECT_EQ(SendString(h, "AT\r"), 0);
  EXPECT_EQ(line.Receive(3), "AT\r");
  port.SetOpen(false);
  EXPECT_EQ(port.PortHandle(), h);  // AutoOpen reopens on request
  port.SetOpen(false);

  TQcComPort other(nullptr);
  other.SetDeviceLayer(dlOther);
  other.SetDeviceLayerInstaller(nullptr);
  other.SetComNumber(32);
  EXPECT_THROW(other.SetOpen(true), ENullApi);
}

TEST_F(ComPortTest, FlowLevelsAreCorrected) {
  TQcComPort port(nullptr);
  port.SetInSize(4096);
  port.SetBufferFull(9000);
  // 8100 is nine tenths of the 9000 asked for. Once hardware flow control is on, the level is held
  // to nine tenths of the 4096-byte buffer: 3686.4, cut to 3686. The resume level becomes a tenth
  // of it, 409.
  EXPECT_EQ(port.BufferFull(), 8100);
  port.SetHWFlowOptions({hwfUseRTS, hwfRequireCTS});
  EXPECT_EQ(port.BufferFull(), 3686);
  EXPECT_EQ(port.BufferResume(), 409);
  port.SetBufferResume(5000);
  // A resume level above the full level cannot work, so 5000 is replaced by a tenth of the full
  // level: 368.6, cut to 368.
  EXPECT_EQ(port.BufferResume(), 368);
  TQcComPort sw(nullptr);
  sw.SetSWFlowOptions(swfBoth);
  EXPECT_EQ(sw.BufferFull(), 3072);
  EXPECT_EQ(sw.BufferResume(), 1024);
}

TEST_F(ComPortTest, TriggersSurviveACloseAndTheSettingsReachTheLine) {
  TPtyLine line(33);
  TQcComPort port(nullptr);
  port.SetComNumber(33);
  port.SetTriggerLength(3);
  port.SetHWFlowOptions({hwfUseRTS, hwfRequireCTS});
  port.SetOpen(true);
  int16_t h = port.PortHandle();
  int32_t timer = NewTimerTrigger(h);
  int32_t status = NewStatusTrigger(h, skOutputSent);
  // The long time of 5000 ticks keeps the timer from running out during the test, so it must still
  // be armed after the reopen.
  ASSERT_EQ(ArmTimerTrigger(h, timer, 5000, true), 0);
  TTriggerState before;
  SaveTriggerState(h, before);
  EXPECT_EQ(before.AvailThreshold, 3);
  port.SetOpen(false);
  port.SetOpen(true);
  // The handle is asked for again after each reopen or port change, while the trigger numbers from
  // before the close stay valid and index the saved Handles table.
  h = port.PortHandle();
  TTriggerState after;
  SaveTriggerState(h, after);
  EXPECT_EQ(after.AvailThreshold, 3);
  EXPECT_EQ(after.Handles[timer].Kind, 2);
  EXPECT_EQ(after.Handles[status].Kind, 4);
  EXPECT_TRUE(after.Timers[after.Handles[timer].Slot].Armed);
  EXPECT_EQ(StatusTriggerKind(h, status), skOutputSent);
  // Changing the port number while open moves the port and its triggers.
  TPtyLine line2(34);
  port.SetComNumber(34);
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(StatusTriggerKind(port.PortHandle(), status), skOutputSent);
  // The byte arriving at the second pty shows that the open port really moved to the new line and
  // did not just change its number.
  EXPECT_EQ(SendString(port.PortHandle(), "x"), 0);
  EXPECT_EQ(line2.Receive(1), "x");
}

TEST_F(ComPortTest, ALineErrorRaisesItsThreeEventsInOrder) {
  TPtyLine line(35);
  TQcComPort port(nullptr);
  port.SetDeviceLayer(dlOther);
  port.SetDeviceLayerInstaller(InstallInjectingLayer);
  port.SetComNumber(35);
  std::vector<std::string> events;
  port.OnTrigger = [&](TObject* cp, uint16_t msg, uint16_t t, uint16_t) {
    EXPECT_EQ(cp, &port);
    events.push_back("trigger " + std::to_string(msg) + " " + std::to_string(t));
  };
  port.OnTriggerStatus = [&](TObject*, uint16_t t) { events.push_back("status " + std::to_string(t)); };
  port.OnTriggerLineError = [&](TObject*, uint16_t error, bool lineBreak) {
    events.push_back("line error " + std::to_string(error) + (lineBreak ? " break" : ""));
  };
  port.SetOpen(true);
  int16_t h = port.PortHandle();
  int32_t t = NewStatusTrigger(h, skLineError);
  ASSERT_EQ(ArmStatusTrigger(h, t, 4 | 8, true), 0);
  // The flags are set after the trigger is armed, because the device function hands them out once
  // and an earlier read would use them up.
  injectedErrors = CE_FRAME | CE_BREAK;
  ASSERT_TRUE(WaitFor([&] { return events.size() >= 3; }));
  std::string ts = std::to_string(t);
  // One status trigger calls the general handler first, then the status handler, then the line
  // error handler. The break comes as the separate flag and is not added to the error number 4.
  EXPECT_EQ(events, (std::vector<std::string>{"trigger 32260 " + ts, "status " + ts, "line error 4 break"}));
}

TEST_F(ComPortTest, AnEventHandlersErrorGoesToTheApplicationAndTriggersGoOn) {
  TPtyLine line(36);
  TQcComPort port(nullptr);
  port.SetComNumber(36);
  std::vector<std::string> reported;
  SetApplicationExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      reported.push_back(x.what());
    }
  });
  std::string got;
  int avail = 0;
  port.OnTriggerAvail = [&](TObject*, uint16_t count) {
    ++avail;
    for (uint16_t i = 0; i < count; ++i) {
      uint8_t b;
      if (ReadInputChar(port.PortHandle(), b) == 0) got += static_cast<char>(b);
    }
    // The bytes are read before the throw, so "A" is already in got. The second call must still
    // come for "B", which shows that the exception did not stop the dispatching of triggers.
    if (avail == 1) throw EModemNotResponding();
  };
  port.SetOpen(true);
  line.Send("A");
  ASSERT_TRUE(WaitFor([&] { return avail == 1; }));
  line.Send("B");
  ASSERT_TRUE(WaitFor([&] { return avail == 2; }));
  EXPECT_EQ(got, "AB");
  EXPECT_EQ(reported, std::vector<std::string>{"Modem is not responding"});
}

TEST_F(ComPortTest, CloseWritesTheTraceAndAFailedWriteLeavesThePortUsable) {
  TPtyLine line(37);
  TQcComPort port(nullptr);
  port.SetComNumber(37);
  port.SetTraceName(dir_ + "/QCOM.TRC");
  port.SetLogName(dir_ + "/QCOM.LOG");
  port.SetTracing(tlOn);
  port.SetLogging(tlOn);
  port.SetOpen(true);
  int16_t h = port.PortHandle();
  SendString(h, "AT\r");
  EXPECT_EQ(line.Receive(3), "AT\r");
  line.Send("OK");
  // InputCount leaves the bytes in the buffer, so waiting for 2 makes sure that both reads below
  // find a character.
  ASSERT_TRUE(WaitFor([&] { return InputCount(h) == 2; }));
  uint8_t b;
  ReadInputChar(h, b);
  ReadInputChar(h, b);
  port.SetOpen(false);
  // Transmitted and received bytes stand in separate blocks, and the carriage return is written as
  // its hex code in brackets.
  EXPECT_EQ(ReadFile(dir_ + "/QCOM.TRC"), "Transmit: \r\nAT[0D]\r\n\r\nReceive: \r\nOK");
  std::string log = ReadFile(dir_ + "/QCOM.LOG");
  EXPECT_NE(log.find("dispatch  writecom      0003  AT[0D]\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("dispatch  readcom       0002  OK\r\n"), std::string::npos) << log;
  // The last digit of the count is left open: "OK" may arrive as one trigger of two bytes or as
  // two of one byte.
  EXPECT_NE(log.find("trigger   avail         000"), std::string::npos) << log;

  // Tracing was ended by the close; a new session with a folder that does
  // not exist fails to write, and the port goes on.
  port.SetTraceName(dir_ + "/missing/QCOM.TRC");
  port.SetTracing(tlOn);
  port.SetOpen(true);
  h = port.PortHandle();
  SendString(h, "X");
  EXPECT_EQ(line.Receive(1), "X");
  // The close reports the failed trace write as an exception. The component can still send
  // afterwards, and the second close below succeeds because the trace is not tried again.
  EXPECT_THROW(port.SetOpen(false), EInOutError);
  EXPECT_EQ(SendString(port.PortHandle(), "Y"), 0);
  EXPECT_EQ(line.Receive(1), "Y");
  port.SetOpen(false);
  EXPECT_FALSE(port.Open());
}

TEST_F(ComPortTest, FindsTheFirstComPortOfAnOwner) {
  TComponent owner(nullptr);
  TComponent* group = new TComponent(&owner);
  auto* inner = new TQcComPort(group);
  auto* outer = new TQcComPort(&owner);
  // The search goes down into a child before it looks at the next one: inner sits inside group,
  // which was added before outer. Deleting group also deletes inner, which it owns, and leaves
  // outer as the first match.
  EXPECT_EQ(FindComPortComponent(&owner), inner);
  delete group;
  EXPECT_EQ(FindComPortComponent(&owner), outer);
  TComponent empty(nullptr);
  EXPECT_EQ(FindComPortComponent(&empty), nullptr);
}

}  // namespace
