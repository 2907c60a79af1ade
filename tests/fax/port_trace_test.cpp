// The trace and dispatch log files of a port, byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fax/port_dispatcher.h"
#include "fax/qc_timing.h"
#include "pty_line.h"

namespace {

// Atomic because the port's threads may ask for the time while a test moves it forward.
std::atomic<uint32_t> fakeMs{0};
uint32_t FakeClock() { return fakeMs.load(); }

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PortTrace : public ::testing::Test {
 protected:
  // The clock is replaced before the port is opened, so its times come from the fake one from the
  // start. The process number in the folder name keeps parallel runs apart.
  void SetUp() override {
    fakeMs = 100000;
    SetMillisecondClockSource(FakeClock);
    dir_ = std::filesystem::temp_directory_path() / ("qn_trace_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(line_.Ok());
    ASSERT_EQ(OpenPortSlot(h_, "COM41", 19200, 0, 8, 1, 4096, 4096), 0);
  }
  // The port is closed first, while the fake clock and the folder are still there for it.
  void TearDown() override {
    ClosePortSlot(h_);
    SetMillisecondClockSource(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // Feeds the trace directly, with nothing sent over the line, so the kinds and their order are
  // exactly those the test chose.
  void Record(char kind, const std::string& bytes) {
    for (char c : bytes) RecordTraceChar(h_, kind, static_cast<uint8_t>(c));
  }
  std::string dir_;
  TPtyLine line_{41};
  int16_t h_ = 0;
};

TEST_F(PortTrace, SectionsBytesAndLines) {
  for (bool hex : {false, true}) {
    // Opened anew in each round, because writing the file also releases the buffer.
    ASSERT_EQ(OpenTraceBuffer(h_, 100), 0);
    Record('R', std::string("a \x07", 3));
    Record('T', "b\r");
    Record('R', "c");
    std::string name = dir_ + "/t.trc";
    ASSERT_EQ(WriteTraceFile(h_, name, false, hex), 0);
    // A new heading starts whenever the kind changes. Unprintable bytes appear in brackets, as two
    // hex digits or in plain decimal; the space is bracketed only in the hex form.
    EXPECT_EQ(ReadFile(name), hex ? "Receive: \r\na[20][07]\r\n\r\nTransmit: \r\nb[0D]\r\n\r\nReceive: \r\nc"
                                  : "Receive: \r\na [7]\r\n\r\nTransmit: \r\nb[13]\r\n\r\nReceive: \r\nc");
  }
  ASSERT_EQ(OpenTraceBuffer(h_, 200), 0);
  Record('T', std::string(80, 'x'));
  Record('Q', std::string(1, '\xC8'));
  std::string name = dir_ + "/wrap.trc";
  ASSERT_EQ(WriteTraceFile(h_, name, false, false), 0);
  // Lines break after 78 characters, so 80 leave two on the next line. The kind Q has no name of
  // its own and is shown as Special-Q, and byte 0xC8 is 200 in decimal.
  EXPECT_EQ(ReadFile(name), "Transmit: \r\n" + std::string(78, 'x') + "\r\nxx\r\n\r\nSpecial-Q: \r\n[200]");
  // Appending adds to what is there.
  ASSERT_EQ(OpenTraceBuffer(h_, 10), 0);
  Record('R', "z");
  ASSERT_EQ(WriteTraceFile(h_, name, true, false), 0);
  // The heading with its line end is 11 characters and the z makes 12. The tail alone is compared,
  // since earlier text stays in front of it.
  EXPECT_EQ(ReadFile(name).substr(ReadFile(name).size() - 12), "Receive: \r\nz");
}

TEST_F(PortTrace, AFullTraceKeepsTheNewestEntries) {
  ASSERT_EQ(OpenTraceBuffer(h_, 32761), -1002);
  ASSERT_EQ(OpenTraceBuffer(h_, 10000), 0);
  std::string all;
  for (int i = 0; i < 12000; ++i) all += static_cast<char>('0' + i % 10);
  Record('R', all);
  std::string name = dir_ + "/big.trc";
  ASSERT_EQ(WriteTraceFile(h_, name, false, false), 0);
  std::string want = "Receive: \r\n";
  // 12000 entries into room for 10000 push out the first 2000.
  std::string kept = all.substr(2000);
  for (size_t i = 0; i < kept.size(); i += 78) {
    // The break goes before each line except the first, so the last one, 16 characters long, ends
    // without a line end.
    if (i) want += "\r\n";
    want += kept.substr(i, 78);
  }
  EXPECT_EQ(ReadFile(name), want);
  // The buffer went with the file; nothing more is written.
  EXPECT_EQ(WriteTraceFile(h_, dir_ + "/none.trc", false, false), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/none.trc"));
}

TEST_F(PortTrace, DispatchLogFile) {
  ASSERT_EQ(OpenDispatchLog(h_, 1000), 0);
  fakeMs += 12;
  // Times count from the opening of the log: 12 ms here, and 1012 after the next step, not the
  // clock's own 100012.
  RecordDispatchEvent(h_, dtDispatch, dstReadCom, 3, "a\x01 ", 3);
  fakeMs += 1000;
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += static_cast<char>('A' + i % 26);
  RecordDispatchEvent(h_, dtDispatch, dstWriteCom, 60, sixty.data(), 60);
  // Without data bytes the last argument is itself the value shown, 002A. For the entries above
  // the column shows the length, so 60 appears as 003C.
  RecordDispatchEvent(h_, dtTrigger, dstTimer, 0, nullptr, 0x2A);
  std::string name = dir_ + "/d.log";
  ASSERT_EQ(WriteDispatchLogFile(h_, name, false, true), 0);
  std::string indent(40, ' ');
  EXPECT_EQ(ReadFile(name),
            "Time      Type      SubType       Data  OtherData\r\n"
            "----      ----      -------       ----  ---------\r\n"
            "00000012  dispatch  readcom       0003  a[01][20]\r\n"
            "00001012  dispatch  writecom      003C  " +
                sixty.substr(0, 37) + "\r\n" + indent + sixty.substr(37) + "\r\n" +
                "00001012  trigger   timer         002A  \r\n");
}

TEST_F(PortTrace, TheLogDropsTheOldestAndNeverHalfAnEntry) {
  ASSERT_EQ(OpenDispatchLog(h_, 50), 0);
  for (int i = 0; i < 5; ++i) RecordDispatchEvent(h_, dtTrigger, dstAvail, 0, nullptr, static_cast<uint16_t>(i));
  // Too large for the ring: not stored at all, and nothing else lost for it.
  std::string big(45, 'x');
  // 45 bytes fit into 50 by themselves but not with the entry's own overhead. The entry must be
  // refused before older ones are dropped to make room for it.
  RecordDispatchEvent(h_, dtDispatch, dstReadCom, 45, big.data(), 45);
  RecordDispatchEvent(h_, dtDispatch, dstReadCom, 3, "abc", 3);
  std::string name = dir_ + "/r.log";
  ASSERT_EQ(WriteDispatchLogFile(h_, name, false, false), 0);
  std::string log = ReadFile(name);
  EXPECT_EQ(log.find("avail         0000"), std::string::npos) << log;
  EXPECT_EQ(log.find("avail         0001"), std::string::npos) << log;
  EXPECT_EQ(log.find("xxx"), std::string::npos) << log;
  // Entry 3 survives both the refused block and the small entry after it, while 0 and 1 have made
  // way.
  EXPECT_NE(log.find("trigger   avail         0003"), std::string::npos) << log;
  EXPECT_NE(log.find("0003  abc\r\n"), std::string::npos) << log;
}

TEST_F(PortTrace, AFileThatCannotBeWrittenGivesItsError) {
  ASSERT_EQ(OpenTraceBuffer(h_, 10), 0);
  Record('T', "x");
  EXPECT_EQ(WriteTraceFile(h_, dir_ + "/missing/t.trc", false, false), -3);
  // A failed trace file must not disturb the port, which still sends.
  EXPECT_EQ(SendString(h_, "ok"), 0);
  EXPECT_EQ(line_.Receive(2), "ok");
}

}  // namespace
