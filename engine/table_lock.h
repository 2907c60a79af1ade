// Byte ranges through which programs sharing a table coordinate. The locks
// lie beyond any real data (every table file stays below 2,000,000,000
// bytes) and are taken with the platform's byte-range locks, which conflict
// between any two handles, in one process or in two.
//
//   data file   header lock          0x7FFFFFFF                 1 byte
//               record lock of n     0x7FFFFFFE - n              1 byte each
//               table lock           2,047,483,645 .. 2,147,483,645
//                                    (every record-lock byte of records 1 to 100,000,001)
//   index file, user slot s          0x7FFFFFFF - s  (s = 1 .. 65,534, drawn at random)
//   blob file   file range lock      0x7FFF0000 .. 0x7FFFFFFE (every user-slot byte)
//
// The table lock conflicts with every record lock, the range lock with every
// user slot. On the index and blob files this is a readers-writer scheme:
// readers hold distinct random user slots, a writer's range lock waits until
// every reader has let go; writers are serialised by the data file's header
// lock. Record locks keep two cursors from editing one record at once.
#ifndef QN_ENGINE_TABLE_LOCK_H
#define QN_ENGINE_TABLE_LOCK_H

#include <algorithm>
#include <cstdint>
#include <functional>

constexpr uint32_t kHeaderLockByte = 0x7FFFFFFF;
constexpr uint32_t kTableLockFirst = 2047483645;
constexpr uint32_t kTableLockLength = 100000001;
constexpr uint32_t kRangeLockFirst = 0x7FFF0000;
constexpr uint32_t kRangeLockLength = 0xFFFF;
constexpr uint32_t kMaxUserSlot = 65534;
// Record numbers a record lock can name (the table lock covers exactly these).
constexpr uint32_t kMaxLockableRecord = 100000001;

inline uint32_t RecordLockByte(uint32_t recordNumber) { return 0x7FFFFFFE - recordNumber; }
inline uint32_t UserSlotByte(uint32_t slot) { return 0x7FFFFFFF - slot; }

// Attempts and pauses. The header, user-slot and range locks try 8,193
// times, 3 ms apart; record and table locks wait up to lock retry count x
// lock wait time (15 x 100 ms by default), trying every few milliseconds
// (RetryLockBackingOff). Every pause sleeps: a lock that never frees costs
// no processor time, and the wait ends (a retry count of 255 too).
constexpr int kPrimitiveLockAttempts = 8193;
constexpr unsigned kPrimitiveLockWaitMs = 3;
constexpr uint8_t kDefaultLockRetryCount = 15;
constexpr uint16_t kDefaultLockWaitTime = 100;

// Tries up to `attempts` times; between two tries (never after the last)
// calls pause(). Answers whether a try succeeded.
template <class TryFn, class PauseFn>
bool RetryLock(int attempts, TryFn tryOnce, PauseFn pause) {
  for (int i = 0; i < attempts; ++i) {
    if (tryOnce()) return true;
    if (i + 1 < attempts) pause();
  }
  return false;
}

// Record and table locks: a first try, then tries after pauses that start
// at 1 ms and double up to 8 ms (or the lock wait time when shorter), until
// the pauses add up to retry count x wait time, the wait the settings allow
// (and at least retry count + 1 tries, so that a wait time of 0 still tries
// that often). A lock let go between two of another program's holds is
// caught within a few milliseconds: the byte-range locks queue nobody, and
// a waiter that slept through every short gap would lose the lock to the
// programs taking it again and again (eight statements taking the table
// lock in turn, writers taking record locks) until its wait ran out. Retry
// count 0 means one try. sleep(ms) pauses; answers whether a try succeeded.
constexpr uint32_t kLongestLockPauseMs = 8;

template <class TryFn, class SleepFn>
bool RetryLockBackingOff(uint8_t retryCount, uint16_t waitMs, TryFn tryOnce, SleepFn sleep) {
  const uint64_t allowed = uint64_t{retryCount} * waitMs;
  const uint32_t longest = std::min<uint32_t>(kLongestLockPauseMs, waitMs);
  uint64_t waited = 0;
  uint32_t pause = 1;
  for (int tries = 1;; ++tries) {
    if (tryOnce()) return true;
    if (waited >= allowed && tries > retryCount) return false;
    const uint32_t step = static_cast<uint32_t>(
        std::min<uint64_t>({pause, longest, allowed > waited ? allowed - waited : 0}));
    sleep(step);
    waited += step;
    pause = std::min<uint32_t>(pause * 2, longest);
  }
}

// Lock state of an index or blob file: the user slot it holds and whether
// it holds the file range lock. The file classes keep one each.
struct TSharedLockState {
  bool UserSlotHeld = false;
  uint32_t UserSlot = 0;
  bool RangeHeld = false;
};

class TFileHandler;

// The primitive locks of an index or blob file. Taking a lock already held
// succeeds at once; a release of one not held does nothing. Each answers
// success; the callers turn a failure into 10249.
// A user slot: a fresh random slot for every attempt, 8,193 attempts.
bool LockUserSlot(TFileHandler& file, TSharedLockState& state, int attempts = kPrimitiveLockAttempts);
bool UnlockUserSlot(TFileHandler& file, TSharedLockState& state);
// The file range lock over every user slot, 8,193 attempts.
bool LockRange(TFileHandler& file, TSharedLockState& state, int attempts = kPrimitiveLockAttempts);
bool UnlockRange(TFileHandler& file, TSharedLockState& state);

// An index or blob file as the data file's lock protocol sees it: its user
// slot and its range lock. Empty when the file is not open.
struct TLockCompanion {
  std::function<bool()> LockUserSlot;
  std::function<bool()> UnlockUserSlot;
  std::function<bool()> LockRange;
  std::function<bool()> UnlockRange;
  explicit operator bool() const { return static_cast<bool>(LockUserSlot); }
};

// The companion of any file class with the four lock methods.
// REQUIRES: file outlives the companion's use.
template <class File>
TLockCompanion LockCompanionOf(File& file) {
  return TLockCompanion{[&file] { return file.LockUserSlot(); }, [&file] { return file.UnlockUserSlot(); },
                        [&file] { return file.LockRange(); }, [&file] { return file.UnlockRange(); }};
}

#endif  // QN_ENGINE_TABLE_LOCK_H
