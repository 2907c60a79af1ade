// The record of one open port, shared by the dispatcher's files and the
// device layer. Every field below the lock is read and changed only under
// it, except where a comment says otherwise.
#ifndef QN_FAX_PORT_RECORD_H
#define QN_FAX_PORT_RECORD_H

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "fax/device_layer.h"
#include "fax/port_dispatcher.h"
#include "platform/core/sync.h"
#include "platform/os/events.h"

// Event word bits the comm-event thread reports.
enum : uint32_t {
  EV_RXCHAR = 0x0001, EV_CTS = 0x0008, EV_DSR = 0x0010, EV_RLSD = 0x0020, EV_BREAK = 0x0040,
  EV_ERR = 0x0080, EV_RING = 0x0100, EV_RING_TE = 0x2000
};

struct THandlerNode {
  uint8_t Kind = 0;  // 1 window, 2 procedure
  TPortHandlerProc Procedure = nullptr;
  HWND Window = 0;
  bool PassOn = false;
  bool Deleted = false;
};

struct TPortRecord {
  TDeviceFunctions Device{};
  int16_t Handle = 0;
  std::atomic<TDeviceHandle> DeviceHandle{-1};  // also read by FindPortByDevice without the lock
  int32_t LastWriteCount = 0;
  uint32_t LineErrors = 0;  // CE_* bits
  uint16_t InSize = 0, OutSize = 0;
  uint8_t Shadow = 0;
  TComStat Status;
  TDcb Dcb;
  uint16_t Options = 0;
  bool DtrOn = true, RtsOn = true;

  // Triggers and handlers.
  std::list<THandlerNode> Handlers;  // newest first
  TTriggerState Triggers;
  bool PassFlag = false;
  bool Fired[kStatusTriggers + 1] = {};
  void* Slots[11] = {};
  bool PeekMode = false;
  uint16_t PeekCount = 0, LargestPeek = 0;
  bool CleanupNeeded = false;
  bool Reallocated[kTriggerHandles + 1] = {};
  // Bytes moved into the input ring since the last input-available
  // message: a ring that filled up completely brings head back to where it
  // was, so positions alone cannot tell that bytes arrived.
  uint32_t Arrived = 0;

  // Input ring: head == tail means full when InputFull is set.
  std::vector<uint8_t> InRing;
  uint16_t InHead = 0, InTail = 0;
  bool InputFull = false;

  // Output ring, filled at head by WriteDevice, sent from tail.
  std::vector<uint8_t> OutRing;
  uint16_t OutHead = 0, OutTail = 0;
  bool OutFull = false;

  bool DispatchBusy = false;
  bool ClosePending = false;
  // Set once the device is closed and the slot freed (the release's last step).
  std::atomic<bool> Released{false};
  bool OutputSent = false;
  bool HungUp = false;  // the far side went away; reported once
  bool RingTrailingEdge = false;  // seen by the comm-event thread, not yet in the shadow

  // Trace.
  bool TraceOn = false;
  std::vector<std::pair<char, uint8_t>> Trace;
  uint16_t TracePos = 0;
  bool TraceWrapped = false;

  // Dispatch log: a byte ring of whole entries.
  bool LogOn = false;
  std::vector<uint8_t> Log;
  uint16_t LogHead = 0, LogTail = 0, LogFree = 0;
  int32_t LogTimeBase = 0;

  TCriticalSection Lock;

  // Thread control; set and read without the lock.
  std::atomic<bool> Stop{false};
  std::atomic<uint32_t> EventWord{0};
  std::atomic<bool> OutputRunning{false};
  std::thread CommThread, DispatchThread, OutputThread;
  std::thread::id DispatchId, OutputId;  // written before the threads start

  TEvent CommEvent{false};
  TEvent EventHandled{false};
  TEvent Ready{false};
  TEvent OutputEnded{true};  // stays set once the output thread has ended
  TEvent OutputReady{false};
  TEvent PurgeOutput{false};
  TEvent StopEvent{true};
};

using TPortPtr = std::shared_ptr<TPortRecord>;

// The open port of a handle (nullptr when the handle is not 1..50 or not
// open). The pointer keeps the record alive while the caller uses it.
TPortPtr PortOf(int16_t handle);

// Under the port lock:
int32_t UnreadInput(const TPortRecord& p);
int32_t OutputWaiting(const TPortRecord& p);
void RefreshStatus(TPortRecord& p);
void RecordTrace(TPortRecord& p, char kind, uint8_t byte);
void RecordLog(TPortRecord& p, uint8_t type, uint8_t subtype, uint16_t count, const void* bytes,
               uint16_t data);
void ClearTriggers(TPortRecord& p);
void ClearTraceAndLog(TPortRecord& p);

// On the dispatch thread, without the lock: the scans of the triggers.
// Each answers true when it fired a trigger and the pass was complete.
bool ScanInputTriggers(const TPortPtr& p);
bool ScanStatusTriggers(const TPortPtr& p);
bool ScanTimerTriggers(const TPortPtr& p);
void ClearFiredMarks(TPortRecord& p);

#endif  // QN_FAX_PORT_RECORD_H
