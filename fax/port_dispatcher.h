// The port dispatcher: every open serial port of the process, addressed by
// a port handle 1..50. Each open port has an input ring (8192 bytes), an
// output ring (OutSize bytes), its line and modem state, triggers and
// handlers, an optional trace and dispatch log, one re-entrant lock and
// three threads:
//   - the comm-event thread waits on the device and reports received bytes,
//     modem-line changes, line errors and a hang-up as an event word;
//   - the dispatch thread moves received bytes into the input ring and calls
//     the handlers of the triggers that hold (never with the lock held, so a
//     handler may call any operation here, including a close, which is then
//     deferred to the end of the handler's pass);
//   - the output thread writes the output ring to the device.
//
// Every operation answers 0 or a positive value for success and a negative
// error code (fax/qc_errors.h) for failure; a handle that is not open gives
// -1001 unless said otherwise. Nothing here raises.
#ifndef QN_FAX_PORT_DISPATCHER_H
#define QN_FAX_PORT_DISPATCHER_H

#include <cstdint>
#include <string>

#include "platform/core/messages.h"

inline constexpr int kMaxPortHandles = 50;
inline constexpr int kInputRingSize = 8192;
inline constexpr int kTimerTriggers = 10;
inline constexpr int kStatusTriggers = 10;
inline constexpr int kTriggerHandles = 41;  // 1 (input available) and 2..41

// Trigger messages (also the window messages a window handler receives).
// The high word of lParam is always the port handle.
inline constexpr uint16_t MsgTriggerAvail = 32257;   // wParam: unread bytes
inline constexpr uint16_t MsgTriggerData = 32258;    // never produced
inline constexpr uint16_t MsgTriggerTimer = 32259;   // wParam: trigger handle
inline constexpr uint16_t MsgTriggerStatus = 32260;  // wParam: trigger handle;
                                                     // lParam low: room (kind 3) or count (kind 4)

// Status trigger kinds.
enum : uint16_t {
  skModemLines = 1,   // a watched modem shadow bit differs from its state at arming
  skLineError = 2,    // a line error of the watched kinds
  skOutputRoom = 3,   // OutputRoom >= level
  skOutputLevel = 4,  // OutputCount <= level
  skOutputSent = 5,   // a block was sent since the flag was last consumed
};

// Dispatcher option bits; only poConsumeImmediately has an effect: reads
// during an input-available pass consume at once instead of peeking.
enum : uint16_t { poUseMSRShadow = 1, poConsumeImmediately = 2, poUseEventWord = 4 };

// A procedure handler: value is 0; lParam's high word is the port handle.
using TPortHandlerProc = void (*)(uint32_t value, uint16_t message, uint16_t wParam, int32_t lParam);

// The trigger tables of a port, as SaveTriggerState copies them.
struct TTimerTriggerSlot {
  uint16_t Handle = 0;
  int32_t StartTicks = 0, ExpireTicks = 0;
  int32_t Duration = 0;
  bool InUse = false;
  bool Armed = false;
};
struct TStatusTriggerSlot {
  uint16_t Handle = 0;
  uint16_t Kind = 0;  // 0: free
  bool Armed = false;
  uint16_t Value = 0;
};
struct TTriggerHandleEntry {
  uint16_t Slot = 0;  // 1..10
  uint8_t Kind = 0;   // 2 timer, 4 status, 0 free
};
struct TTriggerState {
  uint16_t AvailThreshold = 0;
  TTriggerHandleEntry Handles[kTriggerHandles + 1];  // [1..41]
  TTimerTriggerSlot Timers[kTimerTriggers + 1];      // [1..10]
  TStatusTriggerSlot Statuses[kStatusTriggers + 1];  // [1..10]
};

// Opening and closing. The name is a device name ("COM3", "\\.\COM3", or a
// device path); parity 0..4 none, odd, even, mark, space; stop bits 1 or 2.
int32_t OpenPortSlot(int16_t& handle, const std::string& deviceName, int32_t baud, int32_t parity,
                     int32_t dataBits, int32_t stopBits, uint16_t inSize, uint16_t outSize);
// Discards pending output, closes the device and frees the port; called from
// inside a handler's pass it answers 0 at once and the port is freed when
// the pass ends (no further handler is called).
int32_t ClosePortSlot(int16_t handle);
// Joins the threads of ports that freed themselves after a deferred close.
// The dispatcher also does this at every open and close and at exit.
void JoinEndedPortThreads();

// Line settings: baud 0, parity 5, data bits 9 and stop bits 3 keep the
// current value. A setting the device refuses gives -3002.
int32_t ConfigureLine(int16_t handle, int32_t baud, int32_t parity, int32_t dataBits, int32_t stopBits);
int32_t ChangeLineRate(int16_t handle, int32_t baud);
int32_t ReadLineConfig(int16_t handle, int32_t& baud, int32_t& parity, int32_t& dataBits,
                       int32_t& stopBits);
int32_t DriveDtr(int16_t handle, bool on);
int32_t DriveRts(int16_t handle, bool on);
int32_t DriveModemLines(int16_t handle, bool dtr, bool rts);
// Options: 1 DTR handshake, 2 RTS handshake, 4 require DSR, 8 require CTS.
// REQUIRES (else -1002): fullLevel >= resumeLevel and InSize >= fullLevel.
int32_t EnableHardwareFlow(int16_t handle, uint16_t fullLevel, uint16_t resumeLevel, uint16_t options);
int32_t DisableHardwareFlow(int16_t handle);
// Options: 2 XON/XOFF on input, 1 on output. Same level checks.
int32_t EnableSoftwareFlow(int16_t handle, uint16_t fullLevel, uint16_t resumeLevel, uint16_t options);
int32_t DisableSoftwareFlow(int16_t handle);
int32_t SetFlowChars(int16_t handle, char xon, char xoff);
int32_t ResizeDeviceQueues(int16_t handle, uint16_t inSize, uint16_t outSize);

// Modem and line status. The shadow's bits: 0 CTS changed, 1 DSR changed,
// 2 ring trailing edge, 3 DCD changed, 4 CTS, 5 DSR, 6 RI, 7 DCD.
uint8_t ReadModemShadow(int16_t handle, uint8_t keepMask);
bool CarrierDetected(int16_t handle);
// 1 receive overflow, 2 overrun, 3 parity, 4 framing, 9 break, 0 none.
int32_t TakeLineError(int16_t handle);
bool TakeBreakFlag(int16_t handle);

// Input.
bool InputWaiting(int16_t handle);
int32_t InputCount(int16_t handle);
// The n-th unread byte (1 = next); -3007 when fewer are unread.
int32_t PeekInput(int16_t handle, uint8_t& byte, int32_t n);
int32_t ReadInputChar(int16_t handle, uint8_t& byte);
int32_t DiscardInput(int16_t handle);

// Output. A block larger than the room left gives -3006 and queues nothing.
int32_t SendBlock(int16_t handle, const void* data, int32_t length);
int32_t SendChar(int16_t handle, uint8_t byte);
int32_t SendString(int16_t handle, const std::string& text);
int32_t OutputCount(int16_t handle);  // 0 for a bad handle
int32_t OutputRoom(int16_t handle);   // 0 for a bad handle
int32_t DiscardOutput(int16_t handle);
// Bytes accepted by the last failed SendBlock.
int32_t LastWriteCount(int16_t handle);

// Handlers: a non-zero window makes a window handler (sent each message
// with a 1000 ms limit), otherwise a procedure handler. The newest handler
// is called first; with passOn clear no older handler gets the message.
int32_t AddPortHandler(int16_t handle, HWND window, TPortHandlerProc procedure, bool passOn);
// Marks the first handler with that window (or, window 0, that procedure)
// deleted; it is freed after the next pass.
int32_t RemovePortHandler(int16_t handle, HWND window, TPortHandlerProc procedure);

// Triggers.
int32_t SetAvailThreshold(int16_t handle, uint16_t count);
int32_t NewTimerTrigger(int16_t handle);
int32_t NewStatusTrigger(int16_t handle, uint16_t kind);
int32_t DropTrigger(int16_t handle, int32_t triggerHandle);
// Ticks 0 re-arms with the previous duration.
int32_t ArmTimerTrigger(int16_t handle, int32_t triggerHandle, int32_t ticks, bool arm);
// Value by kind: 1 the modem-line mask; 2 line error bits (1 overrun,
// 2 parity, 4 framing, 8 break); 3 room level; 4 count level; 5 none.
int32_t ArmStatusTrigger(int16_t handle, int32_t triggerHandle, uint16_t value, bool arm);
int32_t SaveTriggerState(int16_t handle, TTriggerState& block);
int32_t LoadTriggerState(int16_t handle, const TTriggerState& block);
int32_t SetSlotPointer(int16_t handle, void* pointer, int32_t slot);
int32_t GetSlotPointer(int16_t handle, void*& pointer, int32_t slot);
int32_t SetPortOptions(int16_t handle, uint16_t bits);
int32_t ClearPortOptions(int16_t handle, uint16_t bits);
uint16_t PortOptions(int16_t handle);
// Answers the dispatch-busy flag in wasBusy and sets it to busy. While it
// is set received bytes still reach the input ring, no trigger fires and a
// close is deferred.
int32_t SuspendTriggers(int16_t handle, bool& wasBusy, bool busy);
// Moves what the device holds into the input ring now. The dispatch thread
// does this between handler passes; a handler that waits for input inside
// its own pass (nothing else moves it meanwhile) calls this while it waits.
int32_t ServicePort(int16_t handle);
// The kind of a status trigger handle, 0 when it is none.
uint16_t StatusTriggerKind(int16_t handle, int32_t triggerHandle);

// Trace: every byte users read ("R") or write ("T"), up to `entries`.
int32_t OpenTraceBuffer(int16_t handle, int32_t entries);
int32_t ResetTraceBuffer(int16_t handle);
int32_t DropTraceBuffer(int16_t handle);
int32_t ResumeTrace(int16_t handle);
int32_t PauseTrace(int16_t handle);
int32_t RecordTraceChar(int16_t handle, char kind, uint8_t byte);
// 0 or minus the I/O error; the buffer is dropped.
int32_t WriteTraceFile(int16_t handle, const std::string& fileName, bool append, bool hex);

// Dispatch log: device reads and writes and trigger firings with times.
enum : uint8_t { dtNone = 0, dtDispatch = 1, dtTrigger = 2, dtError = 3, dtThread = 4 };
enum : uint8_t {
  dstNone = 0, dstReadCom = 1, dstWriteCom = 2, dstLineStatus = 3, dstModemStatus = 4,
  dstAvail = 5, dstTimer = 6, dstData = 7, dstStatus = 8, dstStart = 9, dstExit = 10,
  dstSleep = 11, dstWake = 12
};
int32_t OpenDispatchLog(int16_t handle, int32_t bytes);
int32_t ResetDispatchLog(int16_t handle);
int32_t DropDispatchLog(int16_t handle);
int32_t ResumeDispatchLog(int16_t handle);
int32_t PauseDispatchLog(int16_t handle);
int32_t RecordDispatchEvent(int16_t handle, uint8_t type, uint8_t subtype, uint16_t count,
                            const void* bytes, uint16_t data);
int32_t WriteDispatchLogFile(int16_t handle, const std::string& fileName, bool append, bool hex);

#endif  // QN_FAX_PORT_DISPATCHER_H
