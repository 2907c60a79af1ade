// The port dispatcher on pseudo-terminals: the test holds the master side as
// the modem, the port opens the slave.
#include "fax/port_dispatcher.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fax/device_layer.h"
#include "fax/qc_timing.h"
#include "platform/os/serial_device.h"
#include "pty_line.h"

namespace {

// The line is declared before the port is opened in the constructor body, because it sets the
// QN_COM variable the open needs. On the way out the body closes the port first and the line goes
// last. A test that closes the port itself must set handle to 0, or the destructor would close
// that number again.
struct TOpenPort {
  explicit TOpenPort(int port, uint16_t outSize = 4096) : line(port) {
    result = OpenPortSlot(handle, "COM" + std::to_string(port), 19200, 0, 8, 1, 4096, outSize);
  }
  ~TOpenPort() {
    if (handle > 0) ClosePortSlot(handle);
  }
  TPtyLine line;
  int16_t handle = 0;
  int32_t result = -1;
};

// Reads until the first nonzero code, which for an empty ring is -3007. Bytes arriving meanwhile
// are taken too, so callers first wait for the count they expect.
std::string ReadAll(int16_t h) {
  std::string s;
  uint8_t b;
  while (ReadInputChar(h, b) == 0) s += static_cast<char>(b);
  return s;
}

TEST(PortDispatcher, CarriesDataBothWays) {
  TOpenPort p(11);
  ASSERT_TRUE(p.line.Ok());
  ASSERT_EQ(p.result, 0);
  ASSERT_GE(p.handle, 1);
  EXPECT_EQ(SendString(p.handle, "ATZ\r"), 0);
  EXPECT_EQ(p.line.Receive(4), "ATZ\r");
  p.line.Send("OK\r\n");
  ASSERT_TRUE(WaitFor([&] { return InputCount(p.handle) == 4; }));
  uint8_t b;
  // Positions count from 1: the second of the four waiting bytes is K, and position 5 lies past
  // the end. Peeking removes nothing, as the full read below shows.
  EXPECT_EQ(PeekInput(p.handle, b, 2), 0);
  EXPECT_EQ(b, 'K');
  EXPECT_EQ(PeekInput(p.handle, b, 5), -3007);
  EXPECT_EQ(ReadAll(p.handle), "OK\r\n");
  EXPECT_EQ(ReadInputChar(p.handle, b), -3007);
  EXPECT_FALSE(InputWaiting(p.handle));
}

TEST(PortDispatcher, OpenFailuresGiveTheSystemsCodes) {
  int16_t h = 0;
  // The variable redirects the port name to a path. A missing file in an existing folder gives -2
  // and a missing folder -3, the negated Windows codes for file and path not found.
  setenv("QN_COM12", "/tmp/no-such-device-here", 1);
  EXPECT_EQ(OpenPortSlot(h, "COM12", 19200, 0, 8, 1, 4096, 4096), -2);
  setenv("QN_COM12", "/no-such-folder/tty", 1);
  EXPECT_EQ(OpenPortSlot(h, "\\\\.\\COM12", 19200, 0, 8, 1, 4096, 4096), -3);
  unsetenv("QN_COM12");

  TOpenPort p(13);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(OpenPortSlot(h, "COM13", 19200, 0, 8, 1, 4096, 4096), -5);
  // Another process sees the port in use as well.
  pid_t child = fork();
  // The child leaves with _exit, so neither the destructor of p nor the test framework's cleanup
  // runs a second time in the copied process. It passes the device path itself, and its exit
  // status carries the verdict.
  if (child == 0) {
    int16_t ch = 0;
    _exit(OpenPortSlot(ch, p.line.SlavePath(), 19200, 0, 8, 1, 4096, 4096) == -5 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ClosePortSlot(0), -1001);
  EXPECT_EQ(InputCount(51), -1001);
}

TEST(PortDispatcher, FiftyPortsAtMost) {
  std::vector<std::unique_ptr<TOpenPort>> ports;
  for (int i = 0; i < kMaxPortHandles; ++i) {
    // Each port stays in the vector, so its slot remains taken while the next is opened. The extra
    // open must fail on the slot count, not on its line, which exists.
    ports.push_back(std::make_unique<TOpenPort>(100 + i, 64));
    ASSERT_EQ(ports.back()->result, 0) << i;
  }
  TPtyLine extra(199);
  int16_t h = 0;
  EXPECT_EQ(OpenPortSlot(h, "COM199", 19200, 0, 8, 1, 4096, 64), -2009);
  EXPECT_EQ(SendString(ports[49]->handle, "x"), 0);
  EXPECT_EQ(ports[49]->line.Receive(1), "x");
}

// A device that takes no output: what is queued stays in the ring.
TDeviceFunctions StalledOutput() {
  TDeviceFunctions f = LinuxDeviceFunctions();
  // Zero means that nothing was accepted, not that the device failed, so queued bytes stay where
  // they are.
  f.TransmitDevice = [](TDeviceHandle, const void*, int32_t) { return 0; };
  // The wish to wait for writing is replaced by false. A pty with room reports itself writable at
  // once, so with a transmit that takes nothing the wait would return again and again without
  // progress.
  f.WaitDevice = [](TDeviceHandle d, bool wantRead, bool, int wake, int wake2, int timeoutMs) {
    return LinuxDeviceFunctions().WaitDevice(d, wantRead, false, wake, wake2, timeoutMs);
  };
  return f;
}

// The device functions are shared by the whole program, so this must be declared before the port
// in a test. Destruction then runs in reverse, and the port is closed while the functions it was
// opened with are still installed.
struct TDeviceSetScope {
  explicit TDeviceSetScope(const TDeviceFunctions& f) { SetDeviceFunctions(f); }
  ~TDeviceSetScope() { InstallWin32Layer(); }
};

TEST(PortDispatcher, ABlockFillsTheRoomExactlyOrIsRefusedWhole) {
  TDeviceSetScope stalled(StalledOutput());
  TOpenPort p(14, 100);
  ASSERT_EQ(p.result, 0);
  std::string block(60, 'a');
  EXPECT_EQ(SendString(p.handle, block), 0);
  EXPECT_EQ(OutputRoom(p.handle), 40);
  // With 60 of 100 bytes queued, 41 is one too many. The count must stay at 60, which shows that
  // no part of the block was stored, and 40 then fits exactly.
  EXPECT_EQ(SendString(p.handle, std::string(41, 'b')), -3006);
  EXPECT_EQ(OutputCount(p.handle), 60);
  EXPECT_EQ(SendString(p.handle, std::string(40, 'c')), 0);
  EXPECT_EQ(OutputRoom(p.handle), 0);
  EXPECT_EQ(OutputCount(p.handle), 100);
  EXPECT_EQ(SendChar(p.handle, 'd'), -3006);
  EXPECT_EQ(DiscardOutput(p.handle), 0);
  EXPECT_EQ(OutputCount(p.handle), 0);
  EXPECT_EQ(OutputRoom(p.handle), 100);
}

TEST(PortDispatcher, AFullInputRingLeavesTheRestInTheDevice) {
  TOpenPort p(15);
  ASSERT_EQ(p.result, 0);
  std::string first;
  for (int i = 0; i < 8190; ++i) first += static_cast<char>('A' + i % 26);
  p.line.Send(first);
  // The ring holds 8192 bytes although the open asked for 4096. After 8190 only two of the next
  // ten fit, and the other eight stay in the terminal until something is read.
  ASSERT_TRUE(WaitFor([&] { return InputCount(p.handle) == 8190; }));
  p.line.Send("0123456789");
  ASSERT_TRUE(WaitFor([&] { return InputCount(p.handle) == 8192; }));
  // The rest comes in as soon as there is room, even while this reads:
  // exactly the ring's worth is read first.
  std::string got;
  uint8_t b;
  while (got.size() < 8192 && ReadInputChar(p.handle, b) == 0) got += static_cast<char>(b);
  EXPECT_EQ(got, first + "01");
  ASSERT_TRUE(WaitFor([&] { return InputCount(p.handle) == 8; }));
  EXPECT_EQ(ReadAll(p.handle), "23456789");
}

TEST(PortDispatcher, LineSettingsReachTheTerminal) {
  TOpenPort p(16);
  ASSERT_EQ(p.result, 0);
  termios t;
  ASSERT_EQ(ConfigureLine(p.handle, 9600, 3, 5, 2), 0);
  ASSERT_EQ(tcgetattr(p.line.Slave(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  // A pty keeps eight data bits and clears the parity-enable bit whatever
  // it is told; the rest of the settings stay, and the port reports what
  // it was set to.
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  // Linux expresses mark parity (3) as PARODD together with CMSPAR, and space parity (4, set
  // below) as CMSPAR alone.
  EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), static_cast<tcflag_t>(PARODD | CMSPAR));
  int32_t baud, parity, data, stop;
  ASSERT_EQ(ReadLineConfig(p.handle, baud, parity, data, stop), 0);
  EXPECT_EQ(baud, 9600);
  EXPECT_EQ(parity, 3);
  EXPECT_EQ(data, 5);
  EXPECT_EQ(stop, 2);

  // A rate of 0 leaves the speed alone, so the terminal still reports 9600 while parity, data and
  // stop bits change.
  ASSERT_EQ(ConfigureLine(p.handle, 0, 4, 8, 1), 0);
  tcgetattr(p.line.Slave(), &t);
  EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), static_cast<tcflag_t>(CMSPAR));
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  // Linux has no speed constant for 14400, so the rate is refused.
  EXPECT_EQ(ChangeLineRate(p.handle, 14400), -3002);
  EXPECT_EQ(ChangeLineRate(p.handle, 57600), 0);

  // Two refusals: a first mark of 5000, and a second mark of 4000 above a first of 3000. The
  // accepted pair is about nine tenths and one tenth of the 4096 asked for at open.
  EXPECT_EQ(EnableHardwareFlow(p.handle, 5000, 100, 2 | 8), -1002);
  EXPECT_EQ(EnableHardwareFlow(p.handle, 3000, 4000, 2 | 8), -1002);
  ASSERT_EQ(EnableHardwareFlow(p.handle, 3686, 409, 2 | 8), 0);
  tcgetattr(p.line.Slave(), &t);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  ASSERT_EQ(DisableHardwareFlow(p.handle), 0);
  tcgetattr(p.line.Slave(), &t);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);

  ASSERT_EQ(EnableSoftwareFlow(p.handle, 3000, 1000, 3), 0);
  tcgetattr(p.line.Slave(), &t);
  EXPECT_TRUE(t.c_iflag & IXON);
  EXPECT_TRUE(t.c_iflag & IXOFF);
  // 17 and 19 are the usual XON and XOFF characters, in place before SetFlowChars is called. The
  // change below reaches the terminal while flow control is on, without enabling it again.
  EXPECT_EQ(t.c_cc[VSTART], 17);
  EXPECT_EQ(t.c_cc[VSTOP], 19);
  ASSERT_EQ(SetFlowChars(p.handle, 1, 2), 0);
  tcgetattr(p.line.Slave(), &t);
  EXPECT_EQ(t.c_cc[VSTART], 1);
  EXPECT_EQ(t.c_cc[VSTOP], 2);
  ASSERT_EQ(DisableSoftwareFlow(p.handle), 0);
  tcgetattr(p.line.Slave(), &t);
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
  // A pty has no modem lines: they read as a cable without a carrier.
  EXPECT_EQ(DriveModemLines(p.handle, false, false), 0);
  // In the high half of the modem status, 0x10 is CTS and 0x20 is DSR. Ring and carrier, 0x40 and
  // 0x80, are clear.
  EXPECT_EQ(ReadModemShadow(p.handle, 0xF0) & 0xF0, 0x30);
  EXPECT_FALSE(CarrierDetected(p.handle));
}

// Handlers of the trigger tests record what they saw here.
std::mutex seenLock;
// Handlers append on the dispatch thread while the test polls, so access goes through Note, Seen
// and ResetSeen, which take seenLock.
std::vector<std::string> seen;
std::atomic<int16_t> testPort{0};
std::atomic<int> calls{0};

void Note(const std::string& s) {
  std::lock_guard<std::mutex> guard(seenLock);
  seen.push_back(s);
}

// Returns a copy, so a test can compare it after the lock is released.
std::vector<std::string> Seen() {
  std::lock_guard<std::mutex> guard(seenLock);
  return seen;
}

// Call this before adding handlers, or a late clear could wipe an entry the test is waiting for.
void ResetSeen(int16_t port) {
  std::lock_guard<std::mutex> guard(seenLock);
  seen.clear();
  testPort = port;
  calls = 0;
}

// Stops early at the first nonzero code, so a result shorter than n means that the ring ran out.
std::string ReadN(int16_t h, int n) {
  std::string s;
  uint8_t b;
  for (int i = 0; i < n && ReadInputChar(h, b) == 0; ++i) s += static_cast<char>(b);
  return s;
}

void Reads3(uint32_t, uint16_t msg, uint16_t, int32_t lParam) {
  if (msg != MsgTriggerAvail) return;
  Note("3:" + ReadN(static_cast<int16_t>(lParam >> 16), 3));
}

void Reads5(uint32_t, uint16_t msg, uint16_t, int32_t lParam) {
  if (msg != MsgTriggerAvail) return;
  Note("5:" + ReadN(static_cast<int16_t>(lParam >> 16), 5));
}

TEST(PortTriggers, HandlersOfOnePassSeeTheSameBytesAndTheLargestReadIsConsumed) {
  TOpenPort p(17);
  ASSERT_EQ(p.result, 0);
  ResetSeen(p.handle);
  ClearPortOptions(p.handle, poConsumeImmediately);
  ASSERT_EQ(AddPortHandler(p.handle, 0, Reads3, true), 0);
  ASSERT_EQ(AddPortHandler(p.handle, 0, Reads5, true), 0);
  // The threshold equals the length of the text, so the bytes are announced together, and the
  // three left over afterwards cannot start another pass.
  SetAvailThreshold(p.handle, 8);
  bool was = true;
  // The second argument receives the previous state: false here, true when the triggers are
  // released below. Holding them back makes sure that both handlers meet the complete text in one
  // pass.
  ASSERT_EQ(SuspendTriggers(p.handle, was, true), 0);
  EXPECT_FALSE(was);
  p.line.Send("abcdefgh");
  ASSERT_TRUE(WaitFor([&] { return InputCount(p.handle) == 8; }));
  EXPECT_TRUE(Seen().empty());
  // Once triggers run again the waiting bytes are announced, once.
  SuspendTriggers(p.handle, was, false);
  EXPECT_TRUE(was);
  ASSERT_TRUE(WaitFor([&] { return Seen().size() == 2; }));
  // The handler added last runs first. Both reads start at the letter a, since nothing is consumed
  // between handlers; afterwards the longer read counts, 5 of 8 bytes, and fgh remains.
  EXPECT_EQ(Seen(), (std::vector<std::string>{"5:abcde", "3:abc"}));
  // The second note is written before the pass ends, and the bytes are consumed only then, so the
  // count has to be waited for.
  ASSERT_TRUE(WaitFor([&] { return InputCount(p.handle) == 3; }));
  EXPECT_EQ(ReadAll(p.handle), "fgh");
  EXPECT_EQ(Seen().size(), 2u);
}

// Leaves the waiting byte unread, so that CountsAvail can still find it in the same pass.
void RemovesItself(uint32_t, uint16_t msg, uint16_t, int32_t lParam) {
  if (msg != MsgTriggerAvail) return;
  ++calls;
  RemovePortHandler(static_cast<int16_t>(lParam >> 16), 0, RemovesItself);
}

void CountsAvail(uint32_t, uint16_t msg, uint16_t, int32_t lParam) {
  if (msg != MsgTriggerAvail) return;
  Note("count:" + ReadN(static_cast<int16_t>(lParam >> 16), 100));
}

TEST(PortTriggers, AHandlerThatRemovesItselfIsNotCalledAgain) {
  TOpenPort p(18);
  ASSERT_EQ(p.result, 0);
  ResetSeen(p.handle);
  AddPortHandler(p.handle, 0, CountsAvail, true);
  // Added last, so it runs first. CountsAvail must still be reached although the handler ahead of
  // it has just been removed from the list.
  AddPortHandler(p.handle, 0, RemovesItself, true);
  SetAvailThreshold(p.handle, 1);
  p.line.Send("x");
  ASSERT_TRUE(WaitFor([&] { return Seen().size() == 1; }));
  p.line.Send("y");
  ASSERT_TRUE(WaitFor([&] { return Seen().size() == 2; }));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"count:x", "count:y"}));
}

// For a timer message wParam is the trigger's handle. The freed handle is given out again at once,
// so the note is new:1, and a dispatcher that compared handle numbers alone could not tell the new
// trigger from the old.
void ReallocatesTimer(uint32_t, uint16_t msg, uint16_t wParam, int32_t lParam) {
  if (msg != MsgTriggerTimer) return;
  int16_t h = static_cast<int16_t>(lParam >> 16);
  DropTrigger(h, wParam);
  int32_t again = NewTimerTrigger(h);
  Note("new:" + std::to_string(again == wParam));
}

void SeesTimer(uint32_t, uint16_t msg, uint16_t, int32_t) {
  if (msg == MsgTriggerTimer) Note("older");
}

TEST(PortTriggers, ATriggerReallocatedInAHandlerGoesNoFurther) {
  TOpenPort p(19);
  ASSERT_EQ(p.result, 0);
  ResetSeen(p.handle);
  AddPortHandler(p.handle, 0, SeesTimer, true);
  // Must be added after SeesTimer to run before it; only then would a message that travels on
  // leave the note older.
  AddPortHandler(p.handle, 0, ReallocatesTimer, true);
  int32_t t = NewTimerTrigger(p.handle);
  ASSERT_GE(t, 2);
  ASSERT_EQ(ArmTimerTrigger(p.handle, t, 1, true), 0);
  ASSERT_TRUE(WaitFor([&] { return !Seen().empty(); }));
  // The old trigger's message stopped at the handler that reallocated it;
  // the new trigger is unarmed and fires nothing.
  EXPECT_EQ(Seen(), (std::vector<std::string>{"new:1"}));
  // Ticks 0 re-arms the new trigger with its own (0) duration.
  ASSERT_EQ(ArmTimerTrigger(p.handle, t, 1, true), 0);
  // The newly armed trigger fires and is reallocated in the same way, which adds the second note.
  ASSERT_TRUE(WaitFor([&] { return Seen().size() == 2; }));
}

void ClosesPort(uint32_t, uint16_t msg, uint16_t, int32_t lParam) {
  if (msg != MsgTriggerAvail) return;
  int16_t h = static_cast<int16_t>(lParam >> 16);
  // Inside a pass the close only marks the port and returns 0 without waiting; waiting for the
  // pass here would be waiting for itself.
  Note("close:" + std::to_string(ClosePortSlot(h)));
  // The port is released only after the pass: it still answers here.
  Note("still:" + std::to_string(InputCount(h) >= 0));
}

void NeverAfterClose(uint32_t, uint16_t msg, uint16_t, int32_t) {
  if (msg == MsgTriggerAvail) Note("older");
}

TEST(PortTriggers, ACloseFromAHandlerIsDeferredToTheEndOfThePass) {
  TOpenPort p(20);
  ASSERT_EQ(p.result, 0);
  ResetSeen(p.handle);
  AddPortHandler(p.handle, 0, NeverAfterClose, true);
  AddPortHandler(p.handle, 0, ClosesPort, true);
  SetAvailThreshold(p.handle, 1);
  p.line.Send("z");
  // The code -1001 appears once the slot is released, which happens on the dispatch thread after
  // the handler has returned.
  ASSERT_TRUE(WaitFor([&] { return InputCount(p.handle) == -1001; }));
  EXPECT_EQ(Seen(), (std::vector<std::string>{"close:0", "still:1"}));
  // The port is free again.
  int16_t again = 0;
  ASSERT_EQ(OpenPortSlot(again, "COM20", 19200, 0, 8, 1, 4096, 4096), 0);
  EXPECT_EQ(ClosePortSlot(again), 0);
  // The slot is already closed, so the destructor must not close that number again.
  p.handle = 0;
}

// A handler that holds its pass for a while (as a fax engine's hang-up
// dialogue does).
std::atomic<bool> inSlowPass{false};
void SlowHandler(uint32_t, uint16_t msg, uint16_t, int32_t) {
  if (msg != MsgTriggerAvail) return;
  inSlowPass = true;
  // Long enough for the test to see the flag and call the close while this handler is still
  // running.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  inSlowPass = false;
}

// A close from the window's thread while a handler's pass runs: the pass
// ends first, and when the close returns the device is let go (its lock
// file gone, the port free to open), not some time later on the dispatch
// thread, where a port check right after the close would find it held.
TEST(PortTriggers, ACloseDuringAPassReturnsWithTheDeviceLetGo) {
  TOpenPort p(21);
  ASSERT_EQ(p.result, 0);
  AddPortHandler(p.handle, 0, SlowHandler, true);
  SetAvailThreshold(p.handle, 1);
  p.line.Send("z");
  // Without this wait the close could come before the pass, and the test would pass without having
  // tried the overlap.
  ASSERT_TRUE(WaitFor([] { return inSlowPass.load(); }));
  EXPECT_EQ(ClosePortSlot(p.handle), 0);
  p.handle = 0;
  EXPECT_FALSE(inSlowPass.load()) << "the close did not wait for the pass";
  EXPECT_FALSE(SerialLockHeld(p.line.SlavePath()));
  uint32_t error = 0;
  // Opens the device directly, past the dispatcher, so a slot that is merely marked free cannot
  // hide a descriptor or lock still held.
  const int fd = SerialOpen(p.line.SlavePath(), error);
  EXPECT_GE(fd, 0) << "the device is still held: " << error;
  if (fd >= 0) SerialClose(fd);
}

TEST(PortTriggers, TriggerTablesAndTheirLimits) {
  TOpenPort p(21);
  ASSERT_EQ(p.result, 0);
  std::vector<int32_t> timers;
  for (int i = 0; i < 10; ++i) timers.push_back(NewTimerTrigger(p.handle));
  EXPECT_EQ(NewTimerTrigger(p.handle), -5001);
  EXPECT_EQ(timers.front(), 2);
  EXPECT_EQ(NewStatusTrigger(p.handle, 6), -1002);
  EXPECT_EQ(NewStatusTrigger(p.handle, 0), -1002);
  int32_t s = NewStatusTrigger(p.handle, skOutputSent);
  // Timers and status triggers share one numbering: ten timers starting at 2 take 2 to 11, so the
  // next trigger is 12.
  EXPECT_EQ(s, 12);
  EXPECT_EQ(StatusTriggerKind(p.handle, s), skOutputSent);
  // Arming checks the kind as well as the handle: a status trigger is no timer, nor the reverse,
  // and 1 lies below the first handle given out.
  EXPECT_EQ(ArmTimerTrigger(p.handle, s, 1, true), -5003);
  EXPECT_EQ(ArmStatusTrigger(p.handle, timers[0], 1, true), -5003);
  EXPECT_EQ(ArmTimerTrigger(p.handle, 1, 1, true), -5003);
  EXPECT_EQ(DropTrigger(p.handle, timers[3]), 0);
  // A dropped handle is the next one given out, so a stale copy of it may later name a different
  // trigger.
  EXPECT_EQ(NewTimerTrigger(p.handle), timers[3]);
  void* ptr = nullptr;
  int x = 0;
  EXPECT_EQ(SetSlotPointer(p.handle, &x, 2), 0);
  EXPECT_EQ(GetSlotPointer(p.handle, ptr, 2), 0);
  EXPECT_EQ(ptr, &x);
  EXPECT_EQ(SetSlotPointer(p.handle, &x, 11), -1002);
  TTriggerState saved;
  ASSERT_EQ(SaveTriggerState(p.handle, saved), 0);
  EXPECT_EQ(saved.Handles[s].Kind, 4);
}

}  // namespace
