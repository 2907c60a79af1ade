#include "engine/table_lock.h"

#include <gtest/gtest.h>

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
