// A port under a modem that misbehaves: endless garbage while the port is
// opened and closed, and a far side that goes away in the middle of a
// transfer.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "fax/port_dispatcher.h"
#include "fax/qc_com_port.h"
#include "pty_line.h"

namespace {

// A fixed pseudo-random byte stream, so that what arrives can be checked.
uint8_t StreamByte(uint64_t i) {
  // The result depends on the index alone, so the sender and the check build the same stream
  // without sharing state. The product wraps modulo 2^64 and the top byte is kept; index 0 leaves
  // just the added constant and gives 20.
  uint64_t x = i * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<uint8_t>(x >> 56);
}

std::mutex receivedLock;
std::string received;

// The port handle travels in the high word of lParam. Reading ends after count bytes or at the
// first nonzero code. The lock is held only for the append, so no port call is made under it.
void ReadsEverything(uint32_t, uint16_t msg, uint16_t count, int32_t lParam) {
  if (msg != MsgTriggerAvail) return;
  int16_t h = static_cast<int16_t>(lParam >> 16);
  std::string got;
  uint8_t b;
  for (uint16_t i = 0; i < count && ReadInputChar(h, b) == 0; ++i) got += static_cast<char>(b);
  std::lock_guard<std::mutex> guard(receivedLock);
  received += got;
}

size_t ReceivedSize() {
  std::lock_guard<std::mutex> guard(receivedLock);
  return received.size();
}

TEST(BadInput, GarbageFromTheModemArrivesWholeAndInOrder) {
  TPtyLine line(51);
  const size_t total = 300000;
  std::string sent;
  for (size_t i = 0; i < total; ++i) sent += static_cast<char>(StreamByte(i));
  int16_t h = 0;
  ASSERT_EQ(OpenPortSlot(h, "COM51", 115200, 0, 8, 1, 4096, 4096), 0);
  received.clear();
  AddPortHandler(h, 0, ReadsEverything, true);
  // With this option off, what a handler read leaves the ring only after the pass, so a miscount
  // there would show as repeated or missing bytes.
  ClearPortOptions(h, poConsumeImmediately);
  SetAvailThreshold(h, 1);
  std::thread modem([&] {
    // The last piece is short: 300 pieces of 997 make 299100, and substr cuts the final one to
    // 900.
    for (size_t i = 0; i < total; i += 997) line.Send(sent.substr(i, 997));
  });
  bool all = WaitFor([] { return ReceivedSize() >= total; }, 60000);
  modem.join();
  EXPECT_TRUE(all);
  EXPECT_EQ(ClosePortSlot(h), 0);
  // Taken only after the close, because a close waits for a running pass and that pass may itself
  // be waiting for this lock in ReadsEverything.
  std::lock_guard<std::mutex> guard(receivedLock);
  EXPECT_TRUE(received == sent);
}

TEST(BadInput, OpeningAndClosingUnderAFloodEndsCleanly) {
  TPtyLine line(52);
  std::atomic<bool> stop{false};
  std::atomic<bool> modemDone{false};
  std::thread modem([&] {
    std::string chunk;
    uint64_t i = 0;
    while (!stop) {
      chunk.clear();
      for (int k = 0; k < 512; ++k) chunk += static_cast<char>(StreamByte(i++));
      line.Send(chunk);
    }
    modemDone = true;
  });
  for (int round = 0; round < 20; ++round) {
    int16_t h = 0;
    ASSERT_EQ(OpenPortSlot(h, "COM52", 115200, 0, 8, 1, 4096, 4096), 0) << round;
    AddPortHandler(h, 0, ReadsEverything, true);
    // Thresholds 1, 2 and 3 against the option on and off repeat every six rounds, so 20 rounds
    // meet each pairing at least three times.
    SetAvailThreshold(h, static_cast<uint16_t>(1 + round % 3));
    if (round % 2) ClearPortOptions(h, poConsumeImmediately);
    SendString(h, "ATZ\r");
    // The buffer is never cleared between rounds, so progress is measured against its size at this
    // point.
    size_t before = ReceivedSize();
    EXPECT_TRUE(WaitFor([&] { return ReceivedSize() > before; })) << round;
    ASSERT_EQ(ClosePortSlot(h), 0) << round;
  }
  stop = true;
  // The modem may be blocked on a full line: read until it has ended.
  int16_t h = 0;
  ASSERT_EQ(OpenPortSlot(h, "COM52", 115200, 0, 8, 1, 4096, 4096), 0);
  AddPortHandler(h, 0, ReadsEverything, true);
  SetAvailThreshold(h, 1);
  EXPECT_TRUE(WaitFor([&] { return modemDone.load(); }, 30000));
  EXPECT_EQ(ClosePortSlot(h), 0);
  modem.join();
}

// User and system time of the whole process, so the port's own threads are counted too.
double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(BadInput, AHangUpIsReportedOnceAndTheCloseIsPrompt) {
  TPtyLine line(53);
  TQcComPort port(nullptr);
  port.SetComNumber(53);
  int lineErrors = 0;
  bool sawBreak = false;
  port.OnTriggerLineError = [&](TObject*, uint16_t, bool lineBreak) {
    ++lineErrors;
    sawBreak = sawBreak || lineBreak;
  };
  port.SetOpen(true);
  int16_t h = port.PortHandle();
  int32_t t = NewStatusTrigger(h, skLineError);
  ASSERT_EQ(ArmStatusTrigger(h, t, 15, true), 0);
  // The modem takes part of a long block, then goes away.
  std::string block(4000, 'F');
  // The results are ignored, since a block without room is refused whole. At most 1000 bytes are
  // taken below, so output is still pending at the hang-up.
  for (int i = 0; i < 10; ++i) SendString(h, block);
  line.Receive(1000);
  line.HangUp();
  ASSERT_TRUE(WaitFor([&] { return lineErrors == 1; }));
  EXPECT_TRUE(sawBreak);
  // Armed again to give a second report its chance; the count must still be 1 after the wait.
  ASSERT_EQ(ArmStatusTrigger(h, t, 15, true), 0);
  double before = CpuSeconds();
  // The condition never holds, so this pumps messages for the full 500 ms. One spinning thread
  // would use about 0.5 s of processor time, twice the limit below.
  WaitFor([] { return false; }, 500);
  EXPECT_LT(CpuSeconds() - before, 0.25) << "the port's threads spin after the hang-up";
  EXPECT_EQ(lineErrors, 1);
  EXPECT_FALSE(CarrierDetected(h));
  port.SetOpen(false);
  EXPECT_FALSE(port.Open());
}

}  // namespace
