#include "engine/table_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(TableLockRanges, TableAndRangeLocksCoverRecordsAndSlots) {
  EXPECT_EQ(RecordLockByte(1), kTableLockFirst + kTableLockLength - 1);
  EXPECT_EQ(RecordLockByte(kMaxLockableRecord), kTableLockFirst);
  EXPECT_LT(RecordLockByte(1), kHeaderLockByte);
  EXPECT_GE(UserSlotByte(kMaxUserSlot), kRangeLockFirst);
  EXPECT_EQ(UserSlotByte(1), kRangeLockFirst + kRangeLockLength - 1);
}

TEST(TableLockRetry, AttemptsAndPauses) {
  struct Case {
    int attempts;
    int succeedAt;  // 0 = never
    bool result;
    int tries;
    int pauses;
  } cases[] = {{1, 0, false, 1, 0}, {16, 0, false, 16, 15}, {16, 3, true, 3, 2}, {256, 0, false, 256, 255}};
  for (const Case& c : cases) {
    int tries = 0, pauses = 0;
    bool ok = RetryLock(c.attempts, [&] { return ++tries == c.succeedAt; }, [&] { ++pauses; });
    EXPECT_EQ(ok, c.result);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(pauses, c.pauses);
  }
}

// Record and table locks wait the time the settings allow (retry count x
// wait time) in pauses that grow from 1 ms to 8 ms (the wait time when
// shorter), so that a lock let go briefly between two holds of a busy
// writer is caught; at
// least retry count + 1 tries are made, and retry count 0 is one try.
TEST(TableLockRetry, BackingOffWithinTheAllowedWait) {
  struct Case {
    uint8_t retryCount;
    uint16_t waitMs;
    int succeedAt;  // 0 = never
    bool result;
    int tries;
    std::vector<uint32_t> pauses;  // empty: not compared, only summed
    uint64_t waited;
  } cases[] = {
      {0, 100, 0, false, 1, {}, 0},
      {15, 0, 0, false, 16, {}, 0},
      {2, 5, 0, false, 5, {1, 2, 4, 3}, 10},
      {15, 100, 3, true, 3, {1, 2}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.retryCount) + " x " + std::to_string(c.waitMs) + " ms");
    int tries = 0;
    std::vector<uint32_t> pauses;
    bool ok = RetryLockBackingOff(c.retryCount, c.waitMs, [&] { return ++tries == c.succeedAt; },
                                  [&](uint32_t ms) { pauses.push_back(ms); });
    EXPECT_EQ(ok, c.result);
    EXPECT_EQ(tries, c.tries);
    if (!c.pauses.empty()) {
      EXPECT_EQ(pauses, c.pauses);
    }
    uint64_t waited = 0;
    for (uint32_t p : pauses) waited += p;
    EXPECT_EQ(waited, c.waited);
  }
  // The defaults: 1.5 s in all, the pauses never above 8 ms, many more
  // tries than the 16 of fixed pauses.
  int tries = 0;
  uint64_t waited = 0;
  uint32_t longest = 0;
  EXPECT_FALSE(RetryLockBackingOff(15, 100, [&] { return ++tries == 0; }, [&](uint32_t ms) {
    waited += ms;
    longest = std::max(longest, ms);
  }));
  EXPECT_EQ(waited, 1500u);
  EXPECT_EQ(longest, kLongestLockPauseMs);
  EXPECT_GT(tries, 1500 / 8);
}
