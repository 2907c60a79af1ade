/*
 * Takes and releases the two shared-file locks by retrying single byte-range requests and
 * recording the outcome in the caller's TSharedLockState. That state makes repeated calls
 * harmless, and changes only after LockBytes succeeds.
 */
#include "engine/table_lock.h"

#include "engine/file_handler.h"
#include "platform/core/system.h"

#include <random>

namespace {

// Slots are drawn at random so that readers of different programs rarely
// meet; the generator is seeded per process.
uint32_t DrawUserSlot() {
  static std::minstd_rand generator(GetCurrentProcessId() * 2654435761u ^ GetTickCount());
  uint32_t slot = static_cast<uint32_t>(generator() % (kMaxUserSlot + 1));
  // Slot 0 would map to 0x7FFFFFFF, one past the range lock's last byte 0x7FFFFFFE, so a writer's
  // range lock would not conflict with it.
  return slot == 0 ? 1 : slot;
}

void PrimitivePause() { Sleep(kPrimitiveLockWaitMs); }

}  // namespace

bool LockUserSlot(TFileHandler& file, TSharedLockState& state, int attempts) {
  if (state.UserSlotHeld) return true;
  uint32_t slot = 0;
  bool ok = RetryLock(
      attempts,
      [&] {
        // Captured by reference, so after success slot names the byte actually locked.
        slot = DrawUserSlot();
        return file.LockBytes(UserSlotByte(slot), 1, true);
      },
      PrimitivePause);
  if (ok) {
    state.UserSlotHeld = true;
    state.UserSlot = slot;
  }
  return ok;
}

bool UnlockUserSlot(TFileHandler& file, TSharedLockState& state) {
  if (!state.UserSlotHeld) return true;
  // On failure the state still says held, keeping the slot number for another release attempt.
  if (!file.LockBytes(UserSlotByte(state.UserSlot), 1, false)) return false;
  state.UserSlotHeld = false;
  state.UserSlot = 0;
  return true;
}

bool LockRange(TFileHandler& file, TSharedLockState& state, int attempts) {
  if (state.RangeHeld) return true;
  state.RangeHeld = RetryLock(
      attempts, [&] { return file.LockBytes(kRangeLockFirst, kRangeLockLength, true); },
      PrimitivePause);
  return state.RangeHeld;
}

bool UnlockRange(TFileHandler& file, TSharedLockState& state) {
  if (!state.RangeHeld) return true;
  if (!file.LockBytes(kRangeLockFirst, kRangeLockLength, false)) return false;
  state.RangeHeld = false;
  return true;
}
