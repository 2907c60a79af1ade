// Triggers and handlers of the port dispatcher: the conditions on which the
// dispatch thread calls the code that uses a port, and the passes that call
// it. Every handler of one input-available pass sees the same unread bytes
// from the same start (reads peek); after the pass the ring advances by the
// most bytes any one handler read.
#include <algorithm>
#include <iterator>

#include "fax/port_dispatcher.h"
#include "fax/port_record.h"
#include "fax/qc_timing.h"

namespace {

// Handle 1 stands for the input-available trigger, which has no table entry (see DropTrigger), so
// table handles start at 2.
bool HandleInRange(int32_t triggerHandle) { return triggerHandle >= 2 && triggerHandle <= kTriggerHandles; }

// The slot of an allocated trigger handle of the kind, 0 when none.
uint16_t SlotOf(const TPortRecord& p, int32_t triggerHandle, uint8_t kind) {
  // The range check comes first because the handle comes from a caller and indexes the table next.
  if (!HandleInRange(triggerHandle)) return 0;
  const TTriggerHandleEntry& e = p.Triggers.Handles[triggerHandle];
  // The kind must match too: a timer's handle passed to a status function gives 0, not a slot
  // number that would be looked up in the wrong table.
  if (e.Kind != kind || e.Slot < 1 || e.Slot > 10) return 0;
  return e.Slot;
}

// Gives a free handle 2..41 to the slot; 0 when none is free.
int32_t AllocateHandle(TPortRecord& p, uint16_t slot, uint8_t kind) {
  // The lowest free handle wins, so one dropped a moment ago can be given out again at once.
  for (int32_t h = 2; h <= kTriggerHandles; ++h) {
    TTriggerHandleEntry& e = p.Triggers.Handles[h];
    if (e.Kind == 0) {
      e.Slot = slot;
      e.Kind = kind;
      // A pass in progress reads this mark to see that the handle in its message now names another
      // trigger.
      p.Reallocated[h] = true;
      return h;
    }
  }
  return 0;
}

// Calls every live handler of the port with one message, newest first,
// without the port lock. False when the pass was cut short by a close, or
// when an input-available pass consumed other than the announced count.
bool NotifyHandlers(const TPortPtr& p, uint16_t message, uint16_t wParam, uint16_t lParamLow) {
  std::list<THandlerNode>::iterator node;
  {
    TCriticalSectionGuard guard(p->Lock);
    // A pass that doesn't start returns before it touches the busy flag or the peek state, so
    // there is nothing to undo.
    if (p->Stop.load() || p->ClosePending) return false;
    p->DispatchBusy = true;
    p->PeekMode = (message == MsgTriggerAvail || message == MsgTriggerData) &&
                  !(p->Options & poConsumeImmediately);
    p->LargestPeek = 0;
    // Cleared at the start of each pass, so a mark seen later means the handle was given out while
    // this pass ran.
    std::fill(std::begin(p->Reallocated), std::end(p->Reallocated), false);
    // New handlers go in at the front, so one added during the pass lies behind this position and
    // first runs in the next pass.
    node = p->Handlers.begin();
  }
  bool result = true;
  // The port handle fills the high word and the detail the low word: port 3 with 20 bytes of room
  // gives 0x00030014.
  const LPARAM lParam = static_cast<LPARAM>((static_cast<uint32_t>(p->Handle) << 16) | lParamLow);
  for (;;) {
    THandlerNode call;
    {
      TCriticalSectionGuard guard(p->Lock);
      if (node == p->Handlers.end()) break;
      // Each handler starts its peek count at zero, so it sees the unread bytes from the start
      // whatever the one before it read.
      p->PeekCount = 0;
      // Works on a copy so the call can run without the lock; a handler may then use the port
      // functions, which take that lock themselves.
      call = *node;
    }
    if (!call.Deleted) {
      if (call.Kind == 1) {
        LRESULT ignored;
        // The wait is bounded to 1000 ms and given up early for a hung window, so an unresponsive
        // window cannot hold the dispatch thread forever.
        SendMessageTimeout(call.Window, message, wParam, lParam, SMTO_BLOCK | SMTO_ABORTIFHUNG, 1000, &ignored);
      } else if (call.Procedure) {
        try {
          call.Procedure(0, message, wParam, static_cast<int32_t>(lParam));
        } catch (...) {
          // A procedure handler answers for its own errors; one that escapes
          // ends nothing but its own call, and is noted in the log.
          TCriticalSectionGuard guard(p->Lock);
          if (p->LogOn) RecordLog(*p, dtError, dstNone, 0, nullptr, message);
        }
      }
    }
    TCriticalSectionGuard guard(p->Lock);
    // The step to the next node is taken only now, under the lock, when the call is over. A
    // handler without PassOn ends the chain; a deleted node is skipped, but its PassOn still
    // decides.
    node = call.PassOn ? std::next(node) : p->Handlers.end();
    if (p->ClosePending) {
      result = false;
      break;
    }
    // The maximum, not the sum, because the handlers read the same bytes: reads of 4 and 10
    // advance the ring by 10.
    p->LargestPeek = std::max(p->LargestPeek, p->PeekCount);
    // A handler dropped the trigger and a new one took its handle: the old
    // trigger's message goes no further.
    if (message != MsgTriggerAvail && wParam <= kTriggerHandles && p->Reallocated[wParam]) break;
  }
  TCriticalSectionGuard guard(p->Lock);
  // Nodes marked by RemovePortHandler during the pass are freed here, once no iterator of the pass
  // needs them.
  if (p->CleanupNeeded) p->Handlers.remove_if([](const THandlerNode& n) { return n.Deleted; });
  if (p->PeekMode) {
    p->PeekMode = false;
    p->InTail = static_cast<uint16_t>((p->InTail + p->LargestPeek) % kInputRingSize);
    // After the whole ring is read the tail is back where it was, and only clearing this flag
    // turns "full" into "empty". With nothing read, a full ring must stay full.
    if (p->LargestPeek != 0) p->InputFull = false;
    // With 10 bytes announced and 6 read, the bytes are still taken from the ring but the pass
    // counts as incomplete.
    if (message == MsgTriggerAvail && p->LargestPeek != wParam) result = false;
  }
  p->CleanupNeeded = false;
  p->DispatchBusy = false;
  p->PeekCount = 0;
  return result;
}

// Tests one armed trigger under the port lock. For the two output-queue kinds lParamLow receives
// the measured number, otherwise 0.
bool StatusHolds(TPortRecord& p, TStatusTriggerSlot& s, uint16_t& lParamLow) {
  lParamLow = 0;
  switch (s.Kind) {
    case skModemLines: {
      // The high byte selects the lines and the low byte holds their state at arming. With Value
      // 0x3010 and a shadow of 0x30, the XOR under the mask leaves 0x20, so a line changed.
      uint8_t mask = static_cast<uint8_t>(s.Value >> 8);
      return ((static_cast<uint8_t>(s.Value) ^ p.Shadow) & mask) != 0;
    }
    case skLineError:
      return (p.LineErrors & s.Value) != 0;
    case skOutputRoom: {
      int32_t room = static_cast<int32_t>(p.OutRing.size()) - OutputWaiting(p);
      lParamLow = static_cast<uint16_t>(room);
      return room >= s.Value;
    }
    case skOutputLevel: {
      RefreshStatus(p);
      int32_t count = static_cast<int32_t>(p.Status.cbOutQue);
      lParamLow = static_cast<uint16_t>(count);
      return count <= s.Value;
    }
    case skOutputSent:
      if (!p.OutputSent) return false;
      // Testing consumes the event, so of several armed triggers of this kind the lowest slot gets
      // it.
      p.OutputSent = false;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Handlers, slot pointers and options stay; only trigger state goes. Resetting Arrived means bytes
// already in the ring cause no message until more come in.
void ClearTriggers(TPortRecord& p) {
  p.Triggers = TTriggerState{};
  p.PassFlag = false;
  std::fill(std::begin(p.Fired), std::end(p.Fired), false);
  std::fill(std::begin(p.Reallocated), std::end(p.Reallocated), false);
  p.Arrived = 0;
}

// Until this runs, a status trigger that has fired is skipped by ScanStatusTriggers, even if its
// handler arms it again.
void ClearFiredMarks(TPortRecord& p) {
  std::fill(std::begin(p.Fired), std::end(p.Fired), false);
  p.PassFlag = false;
}

bool ScanInputTriggers(const TPortPtr& p) {
  uint16_t count;
  {
    TCriticalSectionGuard guard(p->Lock);
    uint16_t threshold = p->Triggers.AvailThreshold;
    int32_t waiting = UnreadInput(*p);
    // At most one message per arrival of new bytes.
    if (threshold == 0 || p->Arrived == 0 || waiting < threshold) return false;
    // Reset before the handlers run, so bytes that arrive during the pass count towards the next
    // message.
    p->Arrived = 0;
    count = static_cast<uint16_t>(waiting);
    if (p->LogOn) RecordLog(*p, dtTrigger, dstAvail, 0, nullptr, count);
  }
  return NotifyHandlers(p, MsgTriggerAvail, count, 0);
}

// Fires at most one trigger per call, the lowest slot that holds. The state changes under the
// lock, and the handlers are called after it is released.
bool ScanStatusTriggers(const TPortPtr& p) {
  int32_t handle = 0;
  uint16_t lParamLow = 0;
  {
    TCriticalSectionGuard guard(p->Lock);
    for (int slot = 1; slot <= kStatusTriggers && handle == 0; ++slot) {
      TStatusTriggerSlot& s = p->Triggers.Statuses[slot];
      if (s.Kind == 0 || !s.Armed || p->Fired[slot]) continue;
      if (!StatusHolds(*p, s, lParamLow)) continue;
      // Disarmed before the call, so a handler can arm the trigger again without having that
      // undone afterwards.
      s.Armed = false;
      p->PassFlag = true;
      p->Fired[slot] = true;
      handle = s.Handle;
      if (p->LogOn) RecordLog(*p, dtTrigger, dstStatus, 0, nullptr, static_cast<uint16_t>(handle));
    }
  }
  if (handle == 0) return false;
  return NotifyHandlers(p, MsgTriggerStatus, static_cast<uint16_t>(handle), lParamLow);
}

// Like the status scan, one trigger per call, but without a fired mark: a timer that its handler
// arms again can fire as soon as it expires.
bool ScanTimerTriggers(const TPortPtr& p) {
  int32_t handle = 0;
  {
    TCriticalSectionGuard guard(p->Lock);
    for (int slot = 1; slot <= kTimerTriggers && handle == 0; ++slot) {
      TTimerTriggerSlot& t = p->Triggers.Timers[slot];
      if (!t.InUse || !t.Armed) continue;
      if (!TickTimerExpired(TTickTimer{t.StartTicks, t.ExpireTicks})) continue;
      t.Armed = false;
      handle = t.Handle;
      if (p->LogOn) RecordLog(*p, dtTrigger, dstTimer, 0, nullptr, static_cast<uint16_t>(handle));
    }
  }
  if (handle == 0) return false;
  return NotifyHandlers(p, MsgTriggerTimer, static_cast<uint16_t>(handle), 0);
}

int32_t AddPortHandler(int16_t handle, HWND window, TPortHandlerProc procedure, bool passOn) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  THandlerNode n;
  // A window takes precedence: when both are given, the procedure is dropped.
  n.Kind = window != 0 ? 1 : 2;
  n.Window = window;
  n.Procedure = window != 0 ? nullptr : procedure;
  n.PassOn = passOn;
  p->Handlers.push_front(n);
  return 0;
}

int32_t RemovePortHandler(int16_t handle, HWND window, TPortHandlerProc procedure) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  for (THandlerNode& n : p->Handlers) {
    if (n.Deleted) continue;
    if ((window != 0 && n.Window == window) || (window == 0 && procedure && n.Procedure == procedure)) {
      n.Deleted = true;
      // One registration goes per call, the newest match, so a handler added twice must be removed
      // twice. No match still returns 0.
      break;
    }
  }
  p->CleanupNeeded = true;
  // Outside a pass the nodes can go now; inside one the pass frees them.
  if (!p->DispatchBusy) {
    p->Handlers.remove_if([](const THandlerNode& n) { return n.Deleted; });
    p->CleanupNeeded = false;
  }
  return 0;
}

int32_t SetAvailThreshold(int16_t handle, uint16_t count) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  // A threshold of 0 turns input-available messages off.
  p->Triggers.AvailThreshold = count;
  return 0;
}

int32_t NewTimerTrigger(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  for (uint16_t slot = 1; slot <= kTimerTriggers; ++slot) {
    TTimerTriggerSlot& t = p->Triggers.Timers[slot];
    if (t.InUse) continue;
    // Slot and handle are numbered separately: slot 1 may carry handle 5. The handle is taken
    // first, so a failure leaves the slot free.
    int32_t h = AllocateHandle(*p, slot, 2);
    if (h == 0) return -5001;
    t = TTimerTriggerSlot{};
    t.Handle = static_cast<uint16_t>(h);
    t.InUse = true;
    return h;
  }
  return -5001;
}

int32_t NewStatusTrigger(int16_t handle, uint16_t kind) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  if (kind == 0 || kind > 5) return -1002;
  TCriticalSectionGuard guard(p->Lock);
  for (uint16_t slot = 1; slot <= kStatusTriggers; ++slot) {
    TStatusTriggerSlot& s = p->Triggers.Statuses[slot];
    if (s.Kind != 0) continue;
    // Kind 4 tags status triggers in the handle table, as 2 tags timers; this is not the condition
    // kind the caller passes.
    int32_t h = AllocateHandle(*p, slot, 4);
    if (h == 0) return -5001;
    s = TStatusTriggerSlot{};
    s.Handle = static_cast<uint16_t>(h);
    s.Kind = kind;
    return h;
  }
  return -5001;
}

int32_t DropTrigger(int16_t handle, int32_t triggerHandle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  // Handle 1 is dropped by zeroing its threshold. For the rest, both the slot and the table entry
  // are cleared, so the two never disagree. An unknown handle is ignored and returns 0.
  if (triggerHandle == 1) {
    p->Triggers.AvailThreshold = 0;
  } else if (HandleInRange(triggerHandle)) {
    TTriggerHandleEntry& e = p->Triggers.Handles[triggerHandle];
    if (e.Slot >= 1 && e.Slot <= 10) {
      if (e.Kind == 2) p->Triggers.Timers[e.Slot] = TTimerTriggerSlot{};
      if (e.Kind == 4) p->Triggers.Statuses[e.Slot] = TStatusTriggerSlot{};
    }
    e = TTriggerHandleEntry{};
  }
  return 0;
}

int32_t ArmTimerTrigger(int16_t handle, int32_t triggerHandle, int32_t ticks, bool arm) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  uint16_t slot = SlotOf(*p, triggerHandle, 2);
  if (slot == 0) return -5003;
  TTimerTriggerSlot& t = p->Triggers.Timers[slot];
  t.Armed = arm;
  if (arm) {
    // Zero ticks repeats the last duration, so a periodic timer can be armed again without
    // restating it.
    if (ticks != 0) t.Duration = ticks;
    TTickTimer timer;
    StartTickTimer(timer, t.Duration);
    t.StartTicks = timer.StartTicks;
    t.ExpireTicks = timer.ExpireTicks;
  }
  return 0;
}

int32_t ArmStatusTrigger(int16_t handle, int32_t triggerHandle, uint16_t value, bool arm) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  uint16_t slot = SlotOf(*p, triggerHandle, 4);
  if (slot == 0) return -5003;
  TStatusTriggerSlot& s = p->Triggers.Statuses[slot];
  s.Armed = arm;
  if (!arm) return 0;
  switch (s.Kind) {
    case skModemLines: {
      uint8_t mask = static_cast<uint8_t>(value);
      // Stores the mask with the lines' present state, so the trigger fires on a change from now
      // on: mask 0x30 with shadow 0x10 gives 0x3010.
      s.Value = static_cast<uint16_t>((mask << 8) | (mask & p->Shadow));
      break;
    }
    case skLineError: {
      uint16_t bits = 0;
      // Translates the caller's bits to CE_ flags: 5 selects overrun and framing errors.
      if (value & 1) bits |= CE_OVERRUN;
      if (value & 2) bits |= CE_RXPARITY;
      if (value & 4) bits |= CE_FRAME;
      if (value & 8) bits |= CE_BREAK;
      s.Value = bits;
      break;
    }
    case skOutputRoom:
    case skOutputLevel:
      s.Value = value;
      break;
    default:
      s.Value = 0;
      break;
  }
  return 0;
}

int32_t SaveTriggerState(int16_t handle, TTriggerState& block) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  block = p->Triggers;
  return 0;
}

int32_t LoadTriggerState(int16_t handle, const TTriggerState& block) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  // Replaces the handle table with the slots it refers to, so handles given out since the save no
  // longer count. Timers return with their saved ticks and are not restarted.
  p->Triggers = block;
  return 0;
}

int32_t SetSlotPointer(int16_t handle, void* pointer, int32_t slot) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  // Index 0 of the array stays unused. The pointer is only kept, never freed here.
  if (slot < 1 || slot > 10) return -1002;
  TCriticalSectionGuard guard(p->Lock);
  p->Slots[slot] = pointer;
  return 0;
}

int32_t GetSlotPointer(int16_t handle, void*& pointer, int32_t slot) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  if (slot < 1 || slot > 10) return -1002;
  TCriticalSectionGuard guard(p->Lock);
  pointer = p->Slots[slot];
  return 0;
}

int32_t SetPortOptions(int16_t handle, uint16_t bits) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  // The poUseMSRShadow bit is not stored in Options but handed to the device layer as a flag.
  p->Options |= static_cast<uint16_t>(bits & ~poUseMSRShadow);
  p->Device.DeviceOptionsChanged(p->DeviceHandle, (bits & poUseMSRShadow) != 0);
  return 0;
}

int32_t ClearPortOptions(int16_t handle, uint16_t bits) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  p->Options &= static_cast<uint16_t>(~bits);
  p->Device.DeviceOptionsChanged(p->DeviceHandle, true);
  return 0;
}

uint16_t PortOptions(int16_t handle) {
  TPortPtr p = PortOf(handle);
  // A port that is not open looks the same as one with no options set.
  if (!p) return 0;
  TCriticalSectionGuard guard(p->Lock);
  return p->Options;
}

int32_t SuspendTriggers(int16_t handle, bool& wasBusy, bool busy) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  // The old flag is handed back so the caller can restore it later. While the flag is set,
  // RemovePortHandler only marks nodes and leaves freeing them to a pass.
  wasBusy = p->DispatchBusy;
  p->DispatchBusy = busy;
  return 0;
}

uint16_t StatusTriggerKind(int16_t handle, int32_t triggerHandle) {
  TPortPtr p = PortOf(handle);
  if (!p) return 0;
  TCriticalSectionGuard guard(p->Lock);
  uint16_t slot = SlotOf(*p, triggerHandle, 4);
  // Returns 0 for a free handle or a timer's as well, since no status trigger has kind 0.
  return slot == 0 ? 0 : p->Triggers.Statuses[slot].Kind;
}
