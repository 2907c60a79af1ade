// The tick clock, timers across the wrap of the tick count, the wait that
// pumps messages, the name routines and the byte inverter.
#include "fax/qc_timing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/core/messages.h"

namespace {

// Runs the tick clock, its timers and the message-pumping wait on a millisecond count that the
// tests set by hand, so that time moves only when a test says so. TFakeClock installs the count as
// the clock source and takes it out again at the end of its scope. The remaining tests cover
// routines that need no clock: splitting and extending DOS-style file names, telling plain files
// from other paths, and inverting bytes in place.
std::atomic<uint32_t> fakeMs{0};
uint32_t FakeClock() { return fakeMs.load(); }

struct TFakeClock {
  explicit TFakeClock(uint32_t ms) {
    // The count is set before the source is installed, so the first reading already gives the
    // wanted time.
    fakeMs = ms;
    SetMillisecondClockSource(FakeClock);
  }
  ~TFakeClock() { SetMillisecondClockSource(nullptr); }
  // One tick is 55 ms here, so tick 1000 is millisecond 55000.
  void SetTicks(int32_t ticks) { fakeMs = static_cast<uint32_t>(ticks) * 55; }
};

TEST(TickClock, ConversionsAndTheClock) {
  // There are 18.2 ticks to a second: 30 * 18.2 = 546. Going back, the result is rounded: 10 /
  // 18.2 = 0.55 gives 1 and 9 / 18.2 = 0.49 gives 0.
  EXPECT_EQ(SecondsToTicks(30), 546);
  EXPECT_EQ(SecondsToTicks(1), 18);
  EXPECT_EQ(TicksToSeconds(546), 30);
  EXPECT_EQ(TicksToSeconds(10), 1);
  EXPECT_EQ(TicksToSeconds(9), 0);
  TFakeClock clock(0xFFFFFFFFu);
  // The top bit of the source's count is dropped, so the signed result cannot be negative.
  EXPECT_EQ(MillisecondClock(), 0x7FFFFFFF);
  EXPECT_EQ(CurrentTicks(), kMaxTicks);
}

TEST(TickClock, TimersBeforeAndAcrossTheWrap) {
  TFakeClock clock(0);
  clock.SetTicks(1000);
  TTickTimer zero;
  StartTickTimer(zero, 0);
  // A timer of 0 ticks has not expired in the tick it was started in; the clock must first pass
  // the expiry tick.
  EXPECT_FALSE(TickTimerExpired(zero));
  clock.SetTicks(1001);
  EXPECT_TRUE(TickTimerExpired(zero));

  TTickTimer t;
  clock.SetTicks(1000);
  StartTickTimer(t, 100);
  clock.SetTicks(1060);
  EXPECT_FALSE(TickTimerExpired(t));
  EXPECT_EQ(TickTimerElapsed(t), 60);
  EXPECT_EQ(TickTimerRemaining(t), 40);
  clock.SetTicks(1101);
  EXPECT_TRUE(TickTimerExpired(t));
  EXPECT_EQ(TickTimerRemaining(t), 0);

  // Started 5 ticks before the count starts again at 0, for 18 ticks.
  clock.SetTicks(kMaxTicks - 5);
  StartTickTimer(t, 18);
  // The expiry is stored without wrapping: kMaxTicks - 5 + 18 = kMaxTicks + 13, a value the clock
  // itself does not reach.
  EXPECT_EQ(t.ExpireTicks, kMaxTicks + 13);
  clock.SetTicks(3);
  EXPECT_FALSE(TickTimerExpired(t));
  // 5 ticks up to the wrap and 3 after it make 8, which leaves 18 - 8 = 10. At tick 14 the elapsed
  // time is 19, past the 18 asked for.
  EXPECT_EQ(TickTimerElapsed(t), 8);
  EXPECT_EQ(TickTimerRemaining(t), 10);
  clock.SetTicks(14);
  EXPECT_TRUE(TickTimerExpired(t));
  EXPECT_EQ(TickTimerRemaining(t), 0);

  StartTickTimer(t, kMaxTicks + 100);
  // A longer time is cut to kMaxTicks, one full round of the clock, since a longer span could not
  // be told from a shorter one after the wrap.
  EXPECT_EQ(t.ExpireTicks - t.StartTicks, kMaxTicks);
  StartTickTimerSecs(t, 30);
  EXPECT_EQ(t.ExpireTicks - t.StartTicks, 546);
  EXPECT_EQ(TickTimerRemainingSecs(t), 30);
}

TEST(TickClock, WaitTicksEndsOnAQuitMessageAndLeavesItQueued) {
  TFakeClock clock(5000);
  EXPECT_EQ(WaitTicks(0, true), 0u);
  PostQuitMessage(3);
  // The fake clock stands still, so the quit message alone can end this wait. It must stay queued,
  // exit code included, for the caller's own message loop.
  EXPECT_EQ(WaitTicks(100, true), WM_QUIT);
  TMsg msg;
  ASSERT_TRUE(PeekMessage(msg, true));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessage(msg, true));

  // Other messages are dispatched, and the wait ends when the clock runs out.
  int handled = 0;
  HWND w = CreateMessageWindow([&](HWND, uint32_t m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_USER) {
      ++handled;
      // The handler moves the clock 50 ticks on, past the 10 of the wait. Without this the wait
      // would not end.
      clock.SetTicks(CurrentTicks() + 50);
    }
    return 0;
  });
  PostMessage(w, WM_USER, 0, 0);
  uint32_t r = WaitTicks(10, true);
  EXPECT_EQ(handled, 1);
  EXPECT_NE(r, WM_QUIT);
  DestroyWindow(w);
}

TEST(NameRoutines, FileNames) {
  // The directory part loses its closing backslash except for a root, where "C:\" and "C:" mean
  // different places.
  struct {
    const char* name;
    const char* directory;
    const char* file;
  } cases[] = {
      {"FAX.QFX", "", "FAX.QFX"},
      {"C:\\FAX.QFX", "C:\\", "FAX.QFX"},
      {"C:\\DATA\\FAX.QFX", "C:\\DATA", "FAX.QFX"},
      {"C:FAX.QFX", "C:", "FAX.QFX"},
      {"\\FAX.QFX", "\\", "FAX.QFX"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectoryPart(c.name), c.directory) << c.name;
    EXPECT_EQ(FileNamePart(c.name), c.file) << c.name;
  }
  int32_t dot = 0;
  EXPECT_TRUE(FindExtension("A.B.TXT", dot));
  EXPECT_EQ(dot, 3);
  // A dot in a folder name is not an extension, yet its position, 6, is still stored. Callers must
  // go by the answer, not by dot.
  EXPECT_FALSE(FindExtension("C:\\DIR.X\\FILE", dot));
  EXPECT_EQ(dot, 6);
  EXPECT_FALSE(FindExtension("FILE", dot));
  EXPECT_EQ(dot, kNotFound);
  EXPECT_EQ(ReplaceExtension("C:\\DIR.X\\FILE", "QFX"), "C:\\DIR.X\\FILE.QFX");
  EXPECT_EQ(ReplaceExtension("FAX.TXT", "QFX"), "FAX.QFX");
  EXPECT_EQ(ReplaceExtension("", "QFX"), "");
  EXPECT_EQ(SupplyExtension("FAX.TXT", "QFX"), "FAX.TXT");
  EXPECT_EQ(SupplyExtension("FAX", "QFX"), "FAX.QFX");
  // "C:" stays as it is, because "C:\" would turn the drive's current folder into its root.
  EXPECT_EQ(AppendBackslash("C:"), "C:");
  EXPECT_EQ(AppendBackslash("C:\\DIR"), "C:\\DIR\\");
  EXPECT_EQ(AppendBackslash("C:\\DIR\\"), "C:\\DIR\\");
  EXPECT_EQ(AppendBackslash(""), "");
  // Positions count from 0, and a count beyond the end is cut to what is there.
  EXPECT_EQ(CopySubstring("ABCDEF", 2, 3), "CDE");
  EXPECT_EQ(CopySubstring("ABCDEF", 4, 10), "EF");
  EXPECT_EQ(CopySubstring("ABCDEF", 6, 1), "");
  EXPECT_EQ(CharIndex("ABCB", 'B'), 1);
  EXPECT_EQ(CharIndex("ABC", 'X'), kNotFound);
  EXPECT_EQ(FileNamePart(std::string(300, 'x')).size(), 255u);
}

TEST(NameRoutines, PlainFilesAndInvertedBytes) {
  std::string dir = std::filesystem::temp_directory_path() / ("qn_plain_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string file = dir + "/f.txt";
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fclose(f);
  EXPECT_TRUE(PlainFileExists(file));
  EXPECT_FALSE(PlainFileExists(dir));
  EXPECT_FALSE(PlainFileExists("/dev/null"));
  EXPECT_FALSE(PlainFileExists(dir + "/none"));
  std::filesystem::remove_all(dir);

  // The two 0x77 bytes lie behind the 5 to be inverted and must come out unchanged.
  unsigned char bytes[7] = {0x00, 0xFF, 0x0F, 0xA5, 0x01, 0x77, 0x77};
  InvertBytes(bytes, 5);
  const unsigned char want[7] = {0xFF, 0x00, 0xF0, 0x5A, 0xFE, 0x77, 0x77};
  EXPECT_EQ(0, std::memcmp(bytes, want, 7));
}

}  // namespace
