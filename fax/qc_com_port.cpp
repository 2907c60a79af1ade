/*
 * Drives one serial port through the dispatcher's functions, with property setters that store a
 * value and pass it on only while the port is open. OpenSequence picks the device layer, gets a
 * handle, sends the stored settings again through the same setters and then hooks up a message
 * window. Trigger messages reach ComWindowProc, which finds the component by handle in a locked
 * table and lets HandleTrigger turn them into events. ClosePort undoes this in reverse and keeps
 * the trigger state, which the next open loads again. Failures come back as negative codes, and
 * Check turns them into exceptions.
 */
#include "fax/qc_com_port.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "fax/device_layer.h"
#include "platform/core/system.h"

namespace {

// Port handles 1..100 to the component that opened them.
std::mutex tableLock;
// Slot 0 stays empty, so a handle is its own index and 0 can mean "no port".
TQcCustomComPort* comPorts[101] = {};

// The program's main thread: the one that runs static start-up.
const uint32_t mainThread = GetCurrentThreadId();

// The lock covers the table only, not the component behind the returned pointer.
TQcCustomComPort* ComPortOf(int handle) {
  if (handle < 1 || handle > 100) return nullptr;
  std::lock_guard<std::mutex> guard(tableLock);
  return comPorts[handle];
}

// A null port clears the slot, after which messages still queued for that handle fall through to
// DefWindowProc.
void Enter(int handle, TQcCustomComPort* port) {
  if (handle < 1 || handle > 100) return;
  std::lock_guard<std::mutex> guard(tableLock);
  comPorts[handle] = port;
}

// Drops the fraction: 4096 * 0.9 = 3686.4 becomes 3686. Callers pass a uint16_t scaled by less
// than 1, so the result fits.
uint16_t Truncated(double value) { return static_cast<uint16_t>(value); }

}  // namespace

LRESULT ComWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // The high word of lParam carries the port handle and the low word the trigger's data:
  // 0x00050012 is handle 5 with data 0x12.
  int handle = static_cast<int>((static_cast<uint32_t>(lParam) >> 16) & 0xFFFF);
  TQcCustomComPort* port = ComPortOf(handle);
  if (!port || message < MsgTriggerAvail || message > MsgTriggerStatus)
    return DefWindowProc(window, message, wParam, lParam);
  // A C++ exception must not leave a window procedure and unwind through the system's frames that
  // called it.
  try {
    port->HandleTrigger(message, wParam, lParam);
  } catch (...) {
    // An event handler's error goes to the application's handler on the
    // main thread; elsewhere nobody could show it.
    if (GetCurrentThreadId() == mainThread) ApplicationHandleException();
  }
  return 0;
}

// The Win32 layer is the installer from the start, so dlOther works even before
// SetDeviceLayerInstaller is called.
TQcCustomComPort::TQcCustomComPort(TComponent* owner) : TComponent(owner), installer_(InstallWin32Layer) {}

// Inside a destructor the virtual ClosePort resolves to this class's version, so an override in a
// descendant does not run here. open_ without portOpen_ happens when Open was only stored during
// loading or designing.
TQcCustomComPort::~TQcCustomComPort() {
  if (open_ || portOpen_) {
    try {
      ClosePort();
    } catch (...) {
      // A trace or log that cannot be written must not stop the port from
      // being freed with its component.
      tracing_ = logging_ = tlOff;
      // With both states at tlOff the dump steps write nothing, so this second pass goes on to
      // release the window and the slot.
      try {
        ClosePort();
      } catch (...) {
      }
    }
  }
}

void TQcCustomComPort::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TQcCustomComPort*>(source);
  if (!other) {
    TComponent::Assign(source);
    return;
  }
  // The fields are set directly, not through the setters, so nothing is sent to a device; the next
  // open sends them. autoOpen_, dispatcherMode_, useMSRShadow_, useEventWord_,
  // commNotificationLevel_ and the events from OnTriggerLineError on are not copied.
  deviceLayer_ = other->deviceLayer_;
  installer_ = other->installer_;
  handle_ = other->handle_;
  comNumber_ = other->comNumber_;
  baud_ = other->baud_;
  parity_ = other->parity_;
  dataBits_ = other->dataBits_;
  stopBits_ = other->stopBits_;
  inSize_ = other->inSize_;
  outSize_ = other->outSize_;
  dtr_ = other->dtr_;
  rts_ = other->rts_;
  bufferFull_ = other->bufferFull_;
  bufferResume_ = other->bufferResume_;
  hwFlow_ = other->hwFlow_;
  swFlow_ = other->swFlow_;
  xon_ = other->xon_;
  xoff_ = other->xoff_;
  tracing_ = other->tracing_;
  traceSize_ = other->traceSize_;
  traceName_ = other->traceName_;
  traceHex_ = other->traceHex_;
  logging_ = other->logging_;
  logSize_ = other->logSize_;
  logName_ = other->logName_;
  logHex_ = other->logHex_;
  triggerLength_ = other->triggerLength_;
  tapiMode_ = other->tapiMode_;
  OnTrigger = other->OnTrigger;
  OnTriggerAvail = other->OnTriggerAvail;
  OnTriggerData = other->OnTriggerData;
  OnTriggerStatus = other->OnTriggerStatus;
  OnTriggerTimer = other->OnTriggerTimer;
  // This component has no port of its own yet: the copied handle belongs
  // to the other one and must not be closed from here.
  portOpen_ = false;
  handle_ = 0;
  open_ = false;
  // The state is read through the other port's handle, so this works only while that one is open.
  // OpenSequence loads it into this port later.
  if (other->portOpen_) {
    SaveTriggerState(other->handle_, saveBlock_);
    triggerSaved_ = true;
  }
}

void TQcCustomComPort::SetDeviceLayer(TDeviceLayer value) {
  if (portOpen_) return;
  // Other layers are ignored without an error. dlNone is accepted here, but opening with it raises
  // ENullApi in SelectDeviceLayer.
  if (value != dlNone && value != dlWin32 && value != dlOther) return;
  deviceLayer_ = value;
  DeviceLayerChanged();
}

void TQcCustomComPort::SetComNumber(uint16_t value) {
  if (!portOpen_) {
    comNumber_ = value;
    return;
  }
  if (value == comNumber_) return;
  TTriggerState saved;
  SaveTriggerState(handle_, saved);
  // Closing writes both recordings and leaves their states at tlOff, so the old states are kept
  // here and stored again before reopening. On the closed port the setters keep only tlOn; a
  // paused recording comes back as off.
  TTraceLogState tracing = tracing_, logging = logging_;
  SetOpen(false);
  comNumber_ = value;
  SetTracing(tracing);
  SetLogging(logging);
  // If the new port cannot be opened this raises, and the component stays closed with the new
  // number already stored.
  SetOpen(true);
  if (portOpen_) Check(LoadTriggerState(handle_, saved));
}

// The dispatcher takes all four line values at once, so changing one resends the other three.
// While closed nothing is sent, because OpenThroughDispatcher passes them when the port is opened.
void TQcCustomComPort::ApplyLine() {
  if (portOpen_) Check(ConfigureLine(handle_, baud_, parity_, dataBits_, stopBits_));
}

void TQcCustomComPort::SetBaud(int32_t value) {
  if (Take(baud_, value)) ApplyLine();
}

void TQcCustomComPort::SetParity(TParity value) {
  if (Take(parity_, value)) ApplyLine();
}

void TQcCustomComPort::SetDataBits(uint16_t value) {
  if (Take(dataBits_, value)) ApplyLine();
}

void TQcCustomComPort::SetStopBits(uint16_t value) {
  if (Take(stopBits_, value)) ApplyLine();
}

void TQcCustomComPort::SetInSize(uint16_t value) {
  if (Take(inSize_, value) && portOpen_) ResizeDeviceQueues(handle_, inSize_, outSize_);
}

void TQcCustomComPort::SetOutSize(uint16_t value) {
  if (Take(outSize_, value) && portOpen_) ResizeDeviceQueues(handle_, inSize_, outSize_);
}

void TQcCustomComPort::SetDispatcherMode(TDispatcherMode value) {
  if (portOpen_) return;
  if (value == dNone || value == dWin32) dispatcherMode_ = value;
}

void TQcCustomComPort::SetOpen(bool value) {
  // While properties are still being read, the port number or speed may not have arrived yet, so
  // the wish to open is only noted and Loaded acts on it.
  if (IsLoading() || IsDesigning()) {
    open_ = value;
    if (value) openWhenLoaded_ = true;
    return;
  }
  if (value) {
    if (!portOpen_) OpenSequence();
  } else {
    ClosePort();
  }
}

void TQcCustomComPort::SetDTR(bool value) {
  if (Take(dtr_, value) && portOpen_) Check(DriveDtr(handle_, dtr_));
}

void TQcCustomComPort::SetRTS(bool value) {
  if (Take(rts_, value) && portOpen_) Check(DriveRts(handle_, rts_));
}

void TQcCustomComPort::SetHWFlowOptions(THWFlowOptionSet value) {
  if (!Take(hwFlow_, value)) return;
  // One bit per option: hwfUseDTR with hwfRequireCTS gives 1 | 8 = 9. No bits means that hardware
  // flow control is switched off.
  uint16_t bits = 0;
  if (value.Contains(hwfUseDTR)) bits |= 1;
  if (value.Contains(hwfUseRTS)) bits |= 2;
  if (value.Contains(hwfRequireDSR)) bits |= 4;
  if (value.Contains(hwfRequireCTS)) bits |= 8;
  if (bits != 0) {
    // A mark that is 0 or out of range gets a default. With inSize_ 4096 and both marks 0, the
    // port stops the sender at 3686 bytes and resumes at 409.
    if (bufferFull_ == 0 || bufferFull_ > inSize_) bufferFull_ = Truncated(inSize_ * 0.9);
    if (bufferResume_ == 0 || bufferResume_ > bufferFull_) bufferResume_ = Truncated(inSize_ * 0.1);
  }
  if (portOpen_)
    Check(bits == 0 ? DisableHardwareFlow(handle_) : EnableHardwareFlow(handle_, bufferFull_, bufferResume_, bits));
}

void TQcCustomComPort::SetSWFlowOptions(TSWFlowOptions value) {
  if (!Take(swFlow_, value)) return;
  uint16_t bits = value == swfReceive ? 2 : value == swfTransmit ? 1 : value == swfBoth ? 3 : 0;
  if (bits != 0) {
    // Here the defaults for 4096 are 3072 and 1024. ApplyAll sets the hardware options first, so
    // when both kinds are on, the marks chosen there are already valid and stay.
    if (bufferFull_ == 0 || bufferFull_ > inSize_) bufferFull_ = Truncated(inSize_ * 0.75);
    if (bufferResume_ == 0 || bufferResume_ > bufferFull_) bufferResume_ = Truncated(inSize_ * 0.25);
  }
  if (portOpen_)
    Check(bits == 0 ? DisableSoftwareFlow(handle_) : EnableSoftwareFlow(handle_, bufferFull_, bufferResume_, bits));
}

void TQcCustomComPort::SetXOnChar(char value) {
  if (Take(xon_, value) && portOpen_) Check(SetFlowChars(handle_, xon_, xoff_));
}

void TQcCustomComPort::SetXOffChar(char value) {
  if (Take(xoff_, value) && portOpen_) Check(SetFlowChars(handle_, xon_, xoff_));
}

void TQcCustomComPort::SetBufferFull(uint16_t value) {
  bufferFull_ = value > inSize_ ? Truncated(value * 0.9) : value;
  // The options themselves have not changed, so without reapply_ Take would stop both setters and
  // the new mark would not reach the port. The former value is put back, also on an exception,
  // because a leftover true would make later setters resend unchanged values.
  bool was = reapply_;
  reapply_ = true;
  try {
    SetHWFlowOptions(hwFlow_);
    SetSWFlowOptions(swFlow_);
  } catch (...) {
    reapply_ = was;
    throw;
  }
  reapply_ = was;
}

void TQcCustomComPort::SetBufferResume(uint16_t value) {
  // The resume mark may not lie above the full mark: with bufferFull_ 3686, a value of 4000
  // becomes 368. While bufferFull_ is 0 the result is 0, which the flow setters treat as not set.
  bufferResume_ = value > bufferFull_ ? Truncated(bufferFull_ * 0.1) : value;
  bool was = reapply_;
  reapply_ = true;
  try {
    SetHWFlowOptions(hwFlow_);
    SetSWFlowOptions(swFlow_);
  } catch (...) {
    reapply_ = was;
    throw;
  }
  reapply_ = was;
}

namespace {

// The state change of a trace or log property on an open port, through the
// given operations of the dispatcher.
struct TRecorderOps {
  int32_t (*open)(int16_t, int32_t);
  int32_t (*drop)(int16_t);
  int32_t (*resume)(int16_t);
  int32_t (*pause)(int16_t);
  int32_t (*reset)(int16_t);
  int32_t (*write)(int16_t, const std::string&, bool, bool);
};

// The initialisers must follow the field order of TRecorderOps. drop, resume, pause and reset
// share one signature, so a swap would still compile.
const TRecorderOps kTraceOps{OpenTraceBuffer, DropTraceBuffer, ResumeTrace, PauseTrace, ResetTraceBuffer, WriteTraceFile};
const TRecorderOps kLogOps{OpenDispatchLog, DropDispatchLog, ResumeDispatchLog, PauseDispatchLog, ResetDispatchLog,
                           WriteDispatchLogFile};

// Answers the code of the first failing operation; state gets the new state.
int32_t ChangeRecorder(const TRecorderOps& ops, int16_t handle, TTraceLogState old, TTraceLogState value,
                       TTraceLogState& state, int32_t size, const std::string& fileName, bool hex) {
  // old is passed by value because state refers to the same field and is overwritten below.
  bool recording = old == tlOn || old == tlPause;
  switch (value) {
    case tlOff:
      if (recording) ops.drop(handle);
      state = tlOff;
      return 0;
    case tlOn:
      state = tlOn;
      // On a fresh open ApplyAll calls this with old and value both tlOn, which lands in open and
      // so starts the recording.
      return old == tlPause ? ops.resume(handle) : ops.open(handle, size);
    case tlDump:
    case tlAppend:
      // The state is off before the file is written, so if the write fails and raises, a repeated
      // close does not try it again.
      state = tlOff;
      if (!recording) return 0;
      ops.resume(handle);
      return ops.write(handle, fileName, value == tlAppend, hex);
    case tlClear:
      // Clearing empties the recording but leaves the state as it was.
      return recording ? ops.reset(handle) : 0;
    case tlPause:
      if (old == tlOn) ops.pause(handle);
      state = tlPause;
      return 0;
  }
  return 0;
}

}  // namespace

void TQcCustomComPort::SetTracing(TTraceLogState value) {
  if (!portOpen_) {
    // A closed port has nothing to dump, clear or pause, so any request but tlOn is stored as off.
    // The recording itself starts in ApplyAll.
    tracing_ = value == tlOn ? tlOn : tlOff;
    return;
  }
  if (value == tracing_ && !reapply_) return;
  Check(ChangeRecorder(kTraceOps, handle_, tracing_, value, tracing_, traceSize_, traceName_, traceHex_));
}

void TQcCustomComPort::SetLogging(TTraceLogState value) {
  if (!portOpen_) {
    logging_ = value == tlOn ? tlOn : tlOff;
    return;
  }
  if (value == logging_ && !reapply_) return;
  Check(ChangeRecorder(kLogOps, handle_, logging_, value, logging_, logSize_, logName_, logHex_));
}

void TQcCustomComPort::SetTraceSize(uint16_t value) {
  traceSize_ = value > 32760 ? 32760 : value;
  if (portOpen_ && (tracing_ == tlOn || tracing_ == tlPause)) {
    // The size is given only when the buffer is opened, so a running trace is dropped, with what
    // it held, and started anew. tracing_ must be tlOff first, or SetTracing would see no change
    // and return.
    TTraceLogState old = tracing_;
    DropTraceBuffer(handle_);
    tracing_ = tlOff;
    SetTracing(old);
  }
}

void TQcCustomComPort::SetLogSize(uint16_t value) {
  logSize_ = value > 65520 ? 65520 : value;
  if (portOpen_ && (logging_ == tlOn || logging_ == tlPause)) {
    TTraceLogState old = logging_;
    DropDispatchLog(handle_);
    logging_ = tlOff;
    SetLogging(old);
  }
}

void TQcCustomComPort::ApplyOptionBit(uint16_t bit, bool on) {
  if (portOpen_) Check(on ? SetPortOptions(handle_, bit) : ClearPortOptions(handle_, bit));
}

void TQcCustomComPort::SetUseMSRShadow(bool value) {
  if (Take(useMSRShadow_, value)) ApplyOptionBit(poUseMSRShadow, value);
}

void TQcCustomComPort::SetUseEventWord(bool value) {
  if (Take(useEventWord_, value)) ApplyOptionBit(poUseEventWord, value);
}

// consumeImmediately_ keeps its default of false, so each open clears this option.
void TQcCustomComPort::ApplyHiddenOption() { ApplyOptionBit(poConsumeImmediately, consumeImmediately_); }

void TQcCustomComPort::SetTriggerLength(uint16_t value) {
  if (Take(triggerLength_, value) && portOpen_) Check(SetAvailThreshold(handle_, triggerLength_));
}

int16_t TQcCustomComPort::PortHandle() {
  if (!IsDesigning() && !IsLoading() && !portOpen_ && autoOpen_) SetOpen(true);
  return handle_;
}

void TQcCustomComPort::Loaded() {
  TComponent::Loaded();
  if (IsDesigning()) return;
  if (openWhenLoaded_) open_ = true;
  if (open_) {
    openWhenLoaded_ = false;
    // open_ turns true again only when OpenSequence succeeds; if it raises, Open reads false.
    open_ = false;
    OpenSequence();
  }
}

void TQcCustomComPort::SelectDeviceLayer() {
  if (deviceLayer_ == dlWin32)
    InstallWin32Layer();
  else if (deviceLayer_ == dlOther && installer_)
    installer_();
  else
    throw ENullApi();
}

int32_t TQcCustomComPort::OpenThroughDispatcher(int16_t& handle) {
  char name[32];
  std::snprintf(name, sizeof name, "\\\\.\\COM%d", comNumber_);
  return OpenPortSlot(handle, name, baud_, parity_, dataBits_, stopBits_, inSize_, outSize_);
}

void TQcCustomComPort::CheckComNumber() {
  if (comNumber_ == 0) throw ENoPortSelected();
}

void TQcCustomComPort::OpenSequence() {
  CheckComNumber();
  SelectDeviceLayer();
  int16_t handle = 0;
  int32_t r = OpenThroughDispatcher(handle);
  // These codes would otherwise read as file errors. -5 becomes -2008, "device already open", and
  // -2 or -3 becomes -2001, "Specified comport doesn't exist".
  if (r == -5) r = -2008;
  if (r == -2 || r == -3) r = -2001;
  if (r != 0 || handle < 1 || handle > 100) {
    // A zero result with a handle outside 1..100 is reported as -1001, since the table has no slot
    // for it. Check does not raise while the component is loading, hence the return.
    Check(r != 0 ? r : -1001);
    return;
  }
  handle_ = handle;
  // With tmOn the line values in force on the port replace the stored ones; if they cannot be
  // read, the stored ones stay.
  if (tapiMode_ == tmOn) {
    int32_t baud, parity, dataBits, stopBits;
    if (ReadLineConfig(handle_, baud, parity, dataBits, stopBits) == 0) {
      baud_ = baud;
      parity_ = static_cast<TParity>(parity);
      dataBits_ = static_cast<uint16_t>(dataBits);
      stopBits_ = static_cast<uint16_t>(stopBits);
    }
  }
  // This must precede ApplyAll, because the setters reach the port only when portOpen_ is true.
  portOpen_ = true;
  try {
    ApplyAll();
  } catch (...) {
    // A setting the port refuses leaves it closed, not half set up.
    reapply_ = false;
    ClosePortSlot(handle_);
    portOpen_ = false;
    handle_ = 0;
    tracing_ = logging_ = tlOff;
    throw;
  }
  open_ = true;
  // The component is entered before the window exists and the handler is added, so that the first
  // trigger message already finds it.
  Enter(handle_, this);
  window_ = CreateMessageWindow(ComWindowProc);
  AddPortHandler(handle_, window_, nullptr, true);
  if (triggerSaved_) {
    triggerSaved_ = false;
    LoadTriggerState(handle_, saveBlock_);
  }
}

void TQcCustomComPort::ApplyAll() {
  // Makes Take accept unchanged values, since a newly opened port has not been sent them yet.
  reapply_ = true;
  SetTracing(tracing_);
  SetLogging(logging_);
  SetHWFlowOptions(hwFlow_);
  SetSWFlowOptions(swFlow_);
  SetXOnChar(xon_);
  SetXOffChar(xoff_);
  SetTriggerLength(triggerLength_);
  SetDTR(dtr_);
  if (deviceLayer_ != dlFossil) SetRTS(rts_);
  ApplyUseMSRShadow(useMSRShadow_);
  ApplyHiddenOption();
  SetUseEventWord(useEventWord_);
  SetCommNotificationLevel(commNotificationLevel_);
  reapply_ = false;
}

void TQcCustomComPort::ClosePort() {
  if (portOpen_) {
    // Both files are written before anything is released. If one fails, the exception leaves the
    // port open with a valid handle, and ClosePort can be called again.
    SetTracing(tlDump);
    SetLogging(tlDump);
    // The trigger state can be read only while the slot is open.
    SaveTriggerState(handle_, saveBlock_);
    triggerSaved_ = true;
    // The handler goes before its window, so the dispatcher is not left with a destroyed window to
    // post to.
    RemovePortHandler(handle_, window_, nullptr);
    DestroyWindow(window_);
    window_ = 0;
    ClosePortSlot(handle_);
    Enter(handle_, nullptr);
    portOpen_ = false;
    handle_ = 0;
  }
  open_ = false;
}

void TQcCustomComPort::ServiceComPort() { Check(ServicePort(handle_)); }

void TQcCustomComPort::HandleTrigger(uint32_t msg, WPARAM wParam, LPARAM lParam) {
  uint16_t w = static_cast<uint16_t>(wParam);
  // An avail message has the byte count in wParam, so OnTrigger gets it both as trigger handle and
  // as data.
  uint16_t data = msg == MsgTriggerAvail ? w : static_cast<uint16_t>(lParam & 0xFFFF);
  FireTrigger(static_cast<uint16_t>(msg), w, data);
  switch (msg) {
    case MsgTriggerAvail: FireTriggerAvail(w); break;
    case MsgTriggerData: FireTriggerData(w); break;
    case MsgTriggerTimer: FireTriggerTimer(w); break;
    case MsgTriggerStatus: {
      FireTriggerStatus(w);
      switch (StatusTriggerKind(handle_, w)) {
        case skModemLines: FireTriggerModemStatus(); break;
        case skLineError: {
          // An event handler that ran just before may have closed the port, so it is checked
          // again. A negative answer is an error code and counts as 0; cast directly, -1001 would
          // show up as 64535.
          uint16_t error = portOpen_ ? static_cast<uint16_t>(std::max(0, TakeLineError(handle_))) : 0;
          bool lineBreak = portOpen_ && TakeBreakFlag(handle_);
          FireTriggerLineError(error, lineBreak);
          break;
        }
        case skOutputRoom: FireTriggerOutbuffFree(); break;
        case skOutputLevel: FireTriggerOutbuffUsed(); break;
        case skOutputSent: FireTriggerOutSent(); break;
        default: break;
      }
      break;
    }
    default: break;
  }
}

// The Fire methods are virtual, so a descendant can act before the event or in place of it.
// Calling an empty std::function would throw, hence the test in each.
void TQcCustomComPort::FireTrigger(uint16_t msg, uint16_t triggerHandle, uint16_t data) {
  if (OnTrigger) OnTrigger(this, msg, triggerHandle, data);
}
void TQcCustomComPort::FireTriggerAvail(uint16_t count) {
  if (OnTriggerAvail) OnTriggerAvail(this, count);
}
void TQcCustomComPort::FireTriggerData(uint16_t triggerHandle) {
  if (OnTriggerData) OnTriggerData(this, triggerHandle);
}
void TQcCustomComPort::FireTriggerStatus(uint16_t triggerHandle) {
  if (OnTriggerStatus) OnTriggerStatus(this, triggerHandle);
}
void TQcCustomComPort::FireTriggerTimer(uint16_t triggerHandle) {
  if (OnTriggerTimer) OnTriggerTimer(this, triggerHandle);
}
void TQcCustomComPort::FireTriggerLineError(uint16_t error, bool lineBreak) {
  if (OnTriggerLineError) OnTriggerLineError(this, error, lineBreak);
}
void TQcCustomComPort::FireTriggerModemStatus() {
  if (OnTriggerModemStatus) OnTriggerModemStatus(this);
}
void TQcCustomComPort::FireTriggerOutbuffFree() {
  if (OnTriggerOutbuffFree) OnTriggerOutbuffFree(this);
}
void TQcCustomComPort::FireTriggerOutbuffUsed() {
  if (OnTriggerOutbuffUsed) OnTriggerOutbuffUsed(this);
}
void TQcCustomComPort::FireTriggerOutSent() {
  if (OnTriggerOutSent) OnTriggerOutSent(this);
}
void TQcCustomComPort::FireWaitChar(char c) {
  if (OnWaitChar) OnWaitChar(this, c);
}

TQcCustomComPort* FindComPortComponent(TComponent* owner) {
  if (!owner) return nullptr;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    TComponent* c = owner->Components(i);
    // The cast also matches descendants such as TQcComPort. A component is tested before its own
    // children, so an outer port wins over one nested in it.
    if (auto* port = dynamic_cast<TQcCustomComPort*>(c)) return port;
    if (TQcCustomComPort* inner = FindComPortComponent(c)) return inner;
  }
  return nullptr;
}
