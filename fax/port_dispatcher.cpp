// The port table, opening and closing, the three threads of a port, line
// settings and the input and output operations. Triggers and handlers are
// in port_triggers.cpp, the trace and dispatch log in port_trace.cpp.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "fax/port_dispatcher.h"
#include "fax/port_record.h"
#include "fax/qc_timing.h"

namespace {

struct TSlot {
  TPortPtr Record;    // set while the slot is claimed
  bool InUse = false;
  bool Open = false;  // opened and its threads running
  int ThreadState = 0;
};

// Guards the slots only; nobody takes a port lock while holding it.
std::mutex slotLock;
TSlot slots[kMaxPortHandles + 1];

// Threads of ports that freed themselves from their own dispatch thread;
// they are joined by the next open or close, or at exit.
std::mutex endedLock;
std::vector<std::thread> endedThreads;

// Ports whose close waits for the end of a handler's pass. An open waits
// for them (briefly) first: the device they hold may be the one it wants.
std::mutex pendingLock;
std::condition_variable pendingDone;
int pendingReleases = 0;

thread_local const TPortRecord* dispatchThreadOf = nullptr;
thread_local const TPortRecord* outputThreadOf = nullptr;

void FreeSlot(int16_t handle) {
  std::lock_guard<std::mutex> guard(slotLock);
  slots[handle] = TSlot{};
}

int32_t UnreadOf(uint16_t head, uint16_t tail, bool full, int32_t size) {
  if (head > tail) return head - tail;
  if (head < tail) return head + size - tail;
  return full ? size : 0;
}

// Writes the control block, honouring output lines that are wanted off.
int32_t WriteState(TPortRecord& p, TDcb dcb) {
  if (!p.DtrOn) dcb.fDtrControl = DTR_CONTROL_DISABLE;
  if (!p.RtsOn) dcb.fRtsControl = RTS_CONTROL_DISABLE;
  if (p.Device.WriteDeviceState(p.DeviceHandle, dcb) != 0) return -3002;
  p.Dcb = dcb;
  return 0;
}

int32_t ConfigureLocked(TPortRecord& p, int32_t baud, int32_t parity, int32_t dataBits, int32_t stopBits) {
  TDcb dcb = p.Dcb;
  if (baud != 0) dcb.BaudRate = static_cast<uint32_t>(baud);
  if (parity != 5) {
    if (parity < 0 || parity > 4) return -3002;
    dcb.Parity = static_cast<uint8_t>(parity);
    dcb.fParity = parity != 0;
  }
  if (dataBits != 9) {
    if (dataBits < 5 || dataBits > 8) return -3002;
    dcb.ByteSize = static_cast<uint8_t>(dataBits);
  }
  if (stopBits != 3) {
    int s = std::clamp(stopBits, 1, 2);
    // Five data bits go with one and a half stop bits, not two.
    dcb.StopBits = s == 1 ? ONESTOPBIT : (dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS);
  }
  return WriteState(p, dcb);
}

uint32_t CurrentModemStatus(TPortRecord& p) {
  uint32_t status = p.Device.ReadModemStatus(p.DeviceHandle) & 0xF0;
  // A line whose far side went away has no carrier, whatever the device says.
  if (p.HungUp) status &= ~MS_RLSD_ON;
  return status;
}

uint8_t ReadShadowLocked(TPortRecord& p, uint8_t keepMask) {
  uint8_t v = static_cast<uint8_t>((p.Shadow & 0x0F) | CurrentModemStatus(p));
  if (p.RingTrailingEdge) {
    p.RingTrailingEdge = false;
    v |= 4;
  }
  p.Shadow = static_cast<uint8_t>(keepMask & v);
  return v;
}

void FillInputBuffer(TPortRecord& p) {
  TCriticalSectionGuard guard(p.Lock);
  if (p.InputFull) return;
  RefreshStatus(p);
  int32_t n = static_cast<int32_t>(p.Status.cbInQue);
  if (n <= 0) return;
  int32_t free = kInputRingSize - UnreadInput(p);
  int32_t contiguous = p.InHead >= p.InTail ? kInputRingSize - p.InHead : p.InTail - p.InHead;
  int32_t count = std::min(n, free);
  int32_t second = std::max(0, count - contiguous);
  int32_t parts[2] = {count - second, second};
  for (int32_t want : parts) {
    if (want <= 0) break;
    int32_t got = p.Device.ReadDevice(p.DeviceHandle, p.InRing.data() + p.InHead, want);
    if (got < 0) {
      got = 0;
      p.Device.ClearEventWord(p.DeviceHandle, -1);
    }
    if (p.LogOn) RecordLog(p, dtDispatch, dstReadCom, static_cast<uint16_t>(got), p.InRing.data() + p.InHead, static_cast<uint16_t>(got));
    p.InHead = static_cast<uint16_t>((p.InHead + got) % kInputRingSize);
    p.Arrived += static_cast<uint32_t>(got);
    if (got > 0) p.InputFull = p.InHead == p.InTail;
    if (got < want) break;
  }
}

void RunStatusScans(const TPortPtr& p) {
  while (ScanStatusTriggers(p)) {
    TCriticalSectionGuard guard(p->Lock);
    if (p->ClosePending) break;
  }
  TCriticalSectionGuard guard(p->Lock);
  if (p->PassFlag) ClearFiredMarks(*p);
}

bool Busy(const TPortPtr& p) {
  TCriticalSectionGuard guard(p->Lock);
  return p->DispatchBusy;
}

void HandleEventWord(const TPortPtr& p, uint32_t word) {
  if (word & (EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_RING_TE)) {
    {
      TCriticalSectionGuard guard(p->Lock);
      uint8_t now = static_cast<uint8_t>(CurrentModemStatus(*p));
      uint8_t changes = static_cast<uint8_t>(((p->Shadow ^ now) >> 4) & 0x0F);
      if (p->RingTrailingEdge) {
        p->RingTrailingEdge = false;
        changes |= 4;
      }
      p->Shadow = static_cast<uint8_t>((p->Shadow & 0x0F) | changes | now);
    }
    if (!Busy(p)) RunStatusScans(p);
  }
  if (word & (EV_BREAK | EV_ERR)) {
    {
      TCriticalSectionGuard guard(p->Lock);
      RefreshStatus(*p);
    }
    if (!Busy(p)) RunStatusScans(p);
  }
  if (word & EV_RXCHAR) {
    FillInputBuffer(*p);
    if (!Busy(p)) {
      while (ScanInputTriggers(p)) {
        TCriticalSectionGuard guard(p->Lock);
        if (p->ClosePending) break;
      }
    }
  }
  TCriticalSectionGuard guard(p->Lock);
  if (!p->ClosePending) p->EventHandled.Set();
}

void ReleasePortSlot(const TPortPtr& p);

void CommEventThread(TPortPtr p) {
  uint32_t previous = p->Device.ReadModemStatus(p->DeviceHandle);
  p->Ready.Set();
  while (!p->Stop.load()) {
    bool wantRead;
    {
      TCriticalSectionGuard guard(p->Lock);
      wantRead = !p->HungUp && !p->InputFull;
    }
    // Lines and errors are looked at after every wake-up and at least every
    // 50 ms; a full input ring leaves bytes in the device until there is
    // room, without waking for them meanwhile.
    uint32_t seen = p->Device.WaitDevice(p->DeviceHandle, wantRead, false, p->StopEvent.Fd(), -1, 50);
    if (p->Stop.load()) break;
    uint32_t word = 0;
    if (seen & swReadable) word |= EV_RXCHAR;
    uint32_t status;
    {
      TCriticalSectionGuard guard(p->Lock);
      if ((seen & swHangUp) && !p->HungUp) {
        // Reported once: the carrier drops and the line shows a break.
        p->HungUp = true;
        p->LineErrors |= CE_BREAK;
        word |= EV_RLSD | EV_BREAK;
      }
      status = CurrentModemStatus(*p);
      TComStat stat;
      int32_t errors = p->Device.ReadDeviceErrors(p->DeviceHandle, stat);
      if (errors > 0) {
        p->Status = stat;
        p->LineErrors |= static_cast<uint32_t>(errors) & 0x1F;
        if (errors & CE_BREAK) word |= EV_BREAK;
        if (errors & 0x0F) word |= EV_ERR;
      }
      uint32_t changed = status ^ previous;
      if (changed & MS_CTS_ON) word |= EV_CTS;
      if (changed & MS_DSR_ON) word |= EV_DSR;
      if (changed & MS_RLSD_ON) word |= EV_RLSD;
      if (changed & MS_RING_ON) {
        word |= EV_RING;
        if (previous & MS_RING_ON) {
          word |= EV_RING_TE;
          p->RingTrailingEdge = true;
        }
      }
    }
    previous = status;
    if (word == 0) continue;
    p->EventWord.store(word);
    p->CommEvent.Set();
    WaitForAnyEvent({&p->EventHandled, &p->StopEvent}, -1);
  }
}

void DispatchThread(TPortPtr p) {
  dispatchThreadOf = p.get();
  p->Ready.Set();
  for (;;) {
    int which = WaitForAnyEvent({&p->CommEvent, &p->StopEvent}, 50);
    if (p->Stop.load()) break;
    if (which == 0) {
      HandleEventWord(p, p->EventWord.load());
    } else if (which < 0) {
      bool idle;
      {
        TCriticalSectionGuard guard(p->Lock);
        idle = !p->ClosePending && !p->DispatchBusy;
        if (idle) p->PassFlag = false;
      }
      if (idle) {
        // Bytes that came while no one was listening (the threshold was 0,
        // or triggers were suspended) are announced once the line is quiet;
        // a full ring would otherwise wait for arrivals that cannot come.
        while (ScanInputTriggers(p)) {
          TCriticalSectionGuard guard(p->Lock);
          if (p->ClosePending) break;
        }
        for (;;) {
          bool fired = ScanStatusTriggers(p);
          if (!fired) fired = ScanTimerTriggers(p);
          TCriticalSectionGuard guard(p->Lock);
          if (!fired || p->ClosePending) break;
        }
        TCriticalSectionGuard guard(p->Lock);
        if (p->PassFlag) ClearFiredMarks(*p);
      }
    }
    bool closing;
    {
      TCriticalSectionGuard guard(p->Lock);
      closing = p->ClosePending && !p->DispatchBusy;
    }
    if (closing) {
      ReleasePortSlot(p);
      break;
    }
  }
  dispatchThreadOf = nullptr;
}

void OutputThread(TPortPtr p) {
  outputThreadOf = p.get();
  p->OutputRunning.store(true);
  p->Ready.Set();
  std::vector<uint8_t> segment;
  while (!p->Stop.load()) {
    int which = WaitForAnyEvent({&p->OutputReady, &p->PurgeOutput, &p->StopEvent}, -1);
    if (p->Stop.load()) break;
    if (which == 1) {
      p->Ready.Set();
      continue;
    }
    // The write loop: one segment (tail to head, or tail to the ring's end)
    // at a time; a partial write advances tail by what was written, so no
    // byte is ever handed to the device twice.
    while (!p->Stop.load()) {
      if (p->PurgeOutput.Wait(0)) {
        p->Ready.Set();
        break;
      }
      uint16_t start, length;
      {
        TCriticalSectionGuard guard(p->Lock);
        if (!p->OutFull && p->OutHead == p->OutTail) break;
        start = p->OutTail;
        length = static_cast<uint16_t>(p->OutTail < p->OutHead ? p->OutHead - p->OutTail
                                                               : p->OutRing.size() - p->OutTail);
        segment.assign(p->OutRing.begin() + start, p->OutRing.begin() + start + length);
      }
      int32_t written = p->Device.TransmitDevice(p->DeviceHandle, segment.data(), length);
      if (written > 0) {
        TCriticalSectionGuard guard(p->Lock);
        // A purge from another thread would have waited for this thread.
        p->OutTail = static_cast<uint16_t>((start + written) % p->OutRing.size());
        p->OutFull = false;
        continue;
      }
      if (written == 0) {
        // The device takes nothing now: wait until it does, or for a purge
        // or the stop (seen at the top of the loop).
        p->Device.WaitDevice(p->DeviceHandle, false, true, p->PurgeOutput.Fd(), p->StopEvent.Fd(), 60000);
      } else {
        // A failing device (the far side gone): try again a little later
        // rather than spinning, until the port is purged or closed.
        WaitForAnyEvent({&p->StopEvent}, 50);
      }
    }
  }
  p->OutputRunning.store(false);
  p->OutputEnded.Set();
  outputThreadOf = nullptr;
}

void JoinOrKeep(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    std::lock_guard<std::mutex> guard(endedLock);
    endedThreads.push_back(std::move(t));
  } else {
    t.join();
  }
}

// Stops the threads (joining them; the dispatch thread, when it is the
// caller, is joined later), closes the device and frees the slot.
void ReleasePortSlot(const TPortPtr& p) {
  p->Stop.store(true);
  p->StopEvent.Set();
  p->OutputReady.Set();
  p->EventHandled.Set();
  JoinOrKeep(p->OutputThread);
  JoinOrKeep(p->CommThread);
  JoinOrKeep(p->DispatchThread);
  {
    TCriticalSectionGuard guard(p->Lock);
    if (p->DeviceHandle >= 0) p->Device.CloseDevice(p->DeviceHandle);
    p->DeviceHandle = -1;
    p->Handlers.clear();
  }
  FreeSlot(p->Handle);
  bool deferred;
  {
    TCriticalSectionGuard guard(p->Lock);
    deferred = p->ClosePending;
  }
  if (deferred) {
    std::lock_guard<std::mutex> guard(pendingLock);
    --pendingReleases;
    p->Released.store(true);
    pendingDone.notify_all();
  } else {
    p->Released.store(true);
  }
}

// Closes the ports still open when the program ends, so that no thread
// outlives the table. It runs from an exit handler registered with the
// first open: that is after every static of the program was made, so it
// runs before any of them (the device tables of the lower layers among
// them) is destroyed.
void ShutdownPorts() {
  for (int16_t h = 1; h <= kMaxPortHandles; ++h) ClosePortSlot(h);
  {
    // A close made during a handler's pass ends on the dispatch thread.
    std::unique_lock<std::mutex> guard(pendingLock);
    pendingDone.wait_for(guard, std::chrono::seconds(10), [] { return pendingReleases == 0; });
  }
  JoinEndedPortThreads();
}

}  // namespace

bool IsOutputThreadOf(const TPortRecord* p) { return outputThreadOf == p; }

TPortPtr PortOf(int16_t handle) {
  if (handle < 1 || handle > kMaxPortHandles) return nullptr;
  std::lock_guard<std::mutex> guard(slotLock);
  return slots[handle].Open ? slots[handle].Record : nullptr;
}

TPortRecord* FindPortByDevice(TDeviceHandle device) {
  const TDeviceFunctions& linux = LinuxDeviceFunctions();
  std::lock_guard<std::mutex> guard(slotLock);
  for (int h = 1; h <= kMaxPortHandles; ++h) {
    TPortRecord* p = slots[h].Record.get();
    if (p && p->DeviceHandle == device && p->Device.OpenDevice == linux.OpenDevice) return p;
  }
  return nullptr;
}

int32_t UnreadInput(const TPortRecord& p) { return UnreadOf(p.InHead, p.InTail, p.InputFull, kInputRingSize); }

int32_t OutputWaiting(const TPortRecord& p) {
  return UnreadOf(p.OutHead, p.OutTail, p.OutFull, static_cast<int32_t>(p.OutRing.size()));
}

void RefreshStatus(TPortRecord& p) {
  TComStat stat;
  int32_t errors = p.Device.ReadDeviceErrors(p.DeviceHandle, stat);
  if (errors < 0) return;
  p.Status = stat;
  p.LineErrors |= static_cast<uint32_t>(errors) & 0x1F;
}

void JoinEndedPortThreads() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> guard(endedLock);
    ended.swap(endedThreads);
  }
  for (std::thread& t : ended)
    if (t.joinable()) {
      if (t.get_id() == std::this_thread::get_id()) {
        std::lock_guard<std::mutex> guard(endedLock);
        endedThreads.push_back(std::move(t));
      } else {
        t.join();
      }
    }
}

int32_t OpenPortSlot(int16_t& handle, const std::string& deviceName, int32_t baud, int32_t parity,
                     int32_t dataBits, int32_t stopBits, uint16_t inSize, uint16_t outSize) {
  static const bool shutdownRegistered = std::atexit(ShutdownPorts) == 0;
  (void)shutdownRegistered;
  JoinEndedPortThreads();
  handle = 0;
  if (inSize == 0 || outSize == 0) return -1002;
  if (!dispatchThreadOf) {
    std::unique_lock<std::mutex> guard(pendingLock);
    pendingDone.wait_for(guard, std::chrono::seconds(3), [] { return pendingReleases == 0; });
  }
  int16_t h = 0;
  {
    std::lock_guard<std::mutex> guard(slotLock);
    for (int16_t i = 1; i <= kMaxPortHandles && h == 0; ++i)
      if (!slots[i].InUse) h = i;
    if (h == 0) return -2009;
    slots[h].InUse = true;
  }
  TPortPtr p;
  try {
    p = std::make_shared<TPortRecord>();
    p->InRing.assign(kInputRingSize, 0);
    p->OutRing.assign(outSize, 0);
  } catch (const std::bad_alloc&) {
    FreeSlot(h);
    return -8;
  }
  for (TEvent* e : {&p->CommEvent, &p->EventHandled, &p->Ready, &p->OutputEnded, &p->OutputReady,
                    &p->PurgeOutput, &p->StopEvent})
    if (!e->Valid()) {
      FreeSlot(h);
      return -8;
    }
  p->Device = CurrentDeviceFunctions();
  p->Handle = h;
  {
    std::lock_guard<std::mutex> guard(slotLock);
    slots[h].Record = p;
  }
  SetLastDeviceError(0);
  int32_t device = p->Device.OpenDevice(deviceName.c_str(), inSize, outSize);
  if (device < 0) {
    FreeSlot(h);
    if (device == -8) return -8;
    uint32_t error = LastDeviceError();
    return error != 0 ? -static_cast<int32_t>(error) : (device == -1 ? -2 : device);
  }
  auto fail = [&](int32_t code) {
    p->Device.CloseDevice(device);
    FreeSlot(h);
    return code;
  };
  {
    TCriticalSectionGuard guard(p->Lock);
    p->DeviceHandle = device;
    if (p->Device.SizeDeviceQueues(device, inSize, outSize) == 0) return fail(-1002);
    p->InSize = inSize;
    p->OutSize = outSize;
    p->Device.ReadDeviceState(device, p->Dcb);
    p->DtrOn = p->RtsOn = true;
    ClearTriggers(*p);
    p->Options = poConsumeImmediately;
    ReadShadowLocked(*p, 0xF0);
    int32_t r = ConfigureLocked(*p, baud, parity, dataBits, stopBits);
    if (r != 0) return fail(r);
    RefreshStatus(*p);
    ClearTraceAndLog(*p);
    p->LogTimeBase = MillisecondClock();
  }
  // Each thread reports ready before the next starts; they wake from their
  // events at once, so the waits end quickly.
  p->CommThread = std::thread(CommEventThread, p);
  p->Ready.Wait(3000);
  p->DispatchThread = std::thread(DispatchThread, p);
  p->Ready.Wait(3000);
  p->OutputThread = std::thread(OutputThread, p);
  p->Ready.Wait(3000);
  {
    std::lock_guard<std::mutex> guard(slotLock);
    slots[h].Open = true;
    slots[h].ThreadState = 4;
  }
  handle = h;
  return 0;
}

int32_t ClosePortSlot(int16_t handle) {
  JoinEndedPortThreads();
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  {
    TCriticalSectionGuard guard(p->Lock);
    if (p->ClosePending) return 0;
  }
  // Pending output is discarded first (the output thread never waits for
  // a handler, so this is safe from inside one too).
  p->Device.PurgeDevice(p->DeviceHandle, false);
  bool deferred = false;
  {
    TCriticalSectionGuard guard(p->Lock);
    if (p->ClosePending) return 0;
    if (p->DispatchBusy) {
      p->ClosePending = deferred = true;
      std::lock_guard<std::mutex> pending(pendingLock);
      ++pendingReleases;
    } else {
      // No pass can start from here on: NotifyHandlers checks the flag
      // under the lock, so the threads can be joined without waiting on a
      // handler.
      p->Stop.store(true);
    }
  }
  if (deferred && dispatchThreadOf == p.get()) return 0;
  if (deferred) {
    // A handler's pass is under way: the dispatch thread releases the port
    // when the pass is over (at once, the pass ending early). A close from
    // elsewhere waits for that, so that the device, its lock file and the
    // threads are gone when the close returns: a port looked at right after
    // (is it busy? is the lock file there?) must not still be held by a
    // close in flight. A pass stuck past the limit releases later.
    {
      std::unique_lock<std::mutex> pending(pendingLock);
      pendingDone.wait_for(pending, std::chrono::seconds(10), [&] { return p->Released.load(); });
    }
    JoinEndedPortThreads();
    return 0;
  }
  {
    // The slot answers no more operations.
    std::lock_guard<std::mutex> guard(slotLock);
    slots[handle].Open = false;
  }
  ReleasePortSlot(p);
  return 0;
}

int32_t ConfigureLine(int16_t handle, int32_t baud, int32_t parity, int32_t dataBits, int32_t stopBits) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  return ConfigureLocked(*p, baud, parity, dataBits, stopBits);
}

int32_t ChangeLineRate(int16_t handle, int32_t baud) { return ConfigureLine(handle, baud, 5, 9, 3); }

int32_t ReadLineConfig(int16_t handle, int32_t& baud, int32_t& parity, int32_t& dataBits, int32_t& stopBits) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  TDcb dcb = p->Dcb;
  if (p->Device.ReadDeviceState(p->DeviceHandle, dcb) != 0) return -3002;
  uint32_t rate = dcb.BaudRate;
  // The legacy rate indices of the class library.
  static constexpr int32_t kLegacy[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 0, 0, 38400,
                                        0, 0, 0, 56000, 0, 0, 0, 128000, 0, 0, 0, 256000};
  if (rate >= 0xFF10 && rate <= 0xFF27 && kLegacy[rate - 0xFF10] != 0)
    baud = kLegacy[rate - 0xFF10];
  else if (rate == 0xFEFF)
    baud = 115200;
  else
    baud = static_cast<int32_t>(rate);
  parity = dcb.Parity;
  dataBits = dcb.ByteSize;
  stopBits = dcb.StopBits == ONESTOPBIT ? 1 : 2;
  return 0;
}

int32_t DriveDtr(int16_t handle, bool on) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  int32_t r = p->Device.EscapeDevice(p->DeviceHandle, on ? SETDTR : CLRDTR);
  if (r == 0) p->DtrOn = on;
  return r;
}

int32_t DriveRts(int16_t handle, bool on) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  int32_t r = p->Device.EscapeDevice(p->DeviceHandle, on ? SETRTS : CLRRTS);
  if (r == 0) p->RtsOn = on;
  return r;
}

int32_t DriveModemLines(int16_t handle, bool dtr, bool rts) {
  int32_t r = DriveDtr(handle, dtr);
  return r == 0 ? DriveRts(handle, rts) : r;
}

int32_t EnableHardwareFlow(int16_t handle, uint16_t fullLevel, uint16_t resumeLevel, uint16_t options) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  if (fullLevel < resumeLevel || p->InSize < fullLevel) return -1002;
  TDcb dcb = p->Dcb;
  if (options & 3) {
    dcb.fDtrControl = (options & 1) ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = (options & 2) ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    dcb.XoffLim = static_cast<uint16_t>(p->InSize - fullLevel);
    dcb.XonLim = resumeLevel;
  }
  if (options & 12) {
    dcb.fOutxDsrFlow = (options & 4) != 0;
    dcb.fOutxCtsFlow = (options & 8) != 0;
  }
  return WriteState(*p, dcb);
}

int32_t DisableHardwareFlow(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  TDcb dcb = p->Dcb;
  if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) dcb.fDtrControl = DTR_CONTROL_ENABLE;
  if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutxDsrFlow = dcb.fOutxCtsFlow = false;
  return WriteState(*p, dcb);
}

int32_t EnableSoftwareFlow(int16_t handle, uint16_t fullLevel, uint16_t resumeLevel, uint16_t options) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  if (fullLevel < resumeLevel || p->InSize < fullLevel) return -1002;
  TDcb dcb = p->Dcb;
  if (options & 2) {
    dcb.fInX = true;
    dcb.XoffLim = static_cast<uint16_t>(p->InSize - fullLevel);
    dcb.XonLim = resumeLevel;
  }
  if (options & 1) dcb.fOutX = true;
  if (options & 3) {
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
  }
  return WriteState(*p, dcb);
}

int32_t DisableSoftwareFlow(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  TDcb dcb = p->Dcb;
  dcb.fInX = dcb.fOutX = false;
  return WriteState(*p, dcb);
}

int32_t SetFlowChars(int16_t handle, char xon, char xoff) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  TDcb dcb = p->Dcb;
  dcb.XonChar = xon;
  dcb.XoffChar = xoff;
  return WriteState(*p, dcb);
}

int32_t ResizeDeviceQueues(int16_t handle, uint16_t inSize, uint16_t outSize) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  if (p->Device.SizeDeviceQueues(p->DeviceHandle, inSize, outSize) == 0) return -1002;
  p->InSize = inSize;
  return 0;
}

uint8_t ReadModemShadow(int16_t handle, uint8_t keepMask) {
  TPortPtr p = PortOf(handle);
  if (!p) return 0;
  TCriticalSectionGuard guard(p->Lock);
  return ReadShadowLocked(*p, keepMask);
}

bool CarrierDetected(int16_t handle) { return (ReadModemShadow(handle, 0xF7) & 0x80) != 0; }

int32_t TakeLineError(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  static constexpr std::pair<uint32_t, int32_t> kOrder[] = {
      {CE_RXOVER, 1}, {CE_OVERRUN, 2}, {CE_RXPARITY, 3}, {CE_FRAME, 4}, {CE_BREAK, 9}};
  for (auto [bit, code] : kOrder)
    if (p->LineErrors & bit) {
      p->LineErrors &= ~0x0Fu;
      return code;
    }
  return 0;
}

bool TakeBreakFlag(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return false;
  TCriticalSectionGuard guard(p->Lock);
  bool set = (p->LineErrors & CE_BREAK) != 0;
  p->LineErrors &= ~CE_BREAK;
  return set;
}

int32_t ServicePort(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  FillInputBuffer(*p);
  return 0;
}

bool InputWaiting(int16_t handle) { return InputCount(handle) > 0; }

int32_t InputCount(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  return std::max(0, UnreadInput(*p) - (p->PeekMode ? p->PeekCount : 0));
}

int32_t PeekInput(int16_t handle, uint8_t& byte, int32_t n) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  int32_t skip = p->PeekMode ? p->PeekCount : 0;
  if (n < 1 || UnreadInput(*p) - skip < n) return -3007;
  byte = p->InRing[(p->InTail + skip + n - 1) % kInputRingSize];
  return 0;
}

int32_t ReadInputChar(int16_t handle, uint8_t& byte) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  if (p->PeekMode) {
    if (p->PeekCount >= UnreadInput(*p)) return -3007;
    ++p->PeekCount;
    byte = p->InRing[(p->InTail + p->PeekCount - 1) % kInputRingSize];
  } else {
    if (UnreadInput(*p) == 0) return -3007;
    byte = p->InRing[p->InTail];
    p->InTail = static_cast<uint16_t>((p->InTail + 1) % kInputRingSize);
    p->InputFull = false;
  }
  if (p->TraceOn) RecordTrace(*p, 'R', byte);
  return 0;
}

int32_t DiscardInput(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  int32_t error = p->Device.PurgeDevice(p->DeviceHandle, true);
  if (p->PeekMode) {
    p->PeekCount = static_cast<uint16_t>(UnreadInput(*p));
  } else {
    p->InTail = p->InHead;
    p->PeekCount = 0;
    p->InputFull = false;
  }
  return error > 0 ? -error : error;
}

int32_t SendBlock(int16_t handle, const void* data, int32_t length) {
  if (length == 0) return 0;
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  if (length < 0) return -1002;
  TCriticalSectionGuard guard(p->Lock);
  RefreshStatus(*p);
  int32_t room = static_cast<int32_t>(p->OutRing.size()) - OutputWaiting(*p);
  if (length > room) return -3006;
  if (length == room) p->OutFull = true;
  int32_t result = p->Device.WriteDevice(p->DeviceHandle, data, length);
  int32_t code = 0;
  if (result <= 0) {
    if (length == room) p->OutFull = false;
    p->LastWriteCount = result < 0 ? -result : 0;
    code = -3004;
    RefreshStatus(*p);
  }
  p->OutputSent = true;
  int32_t written = result > 0 ? result : 0;
  if (p->LogOn) RecordLog(*p, dtDispatch, dstWriteCom, static_cast<uint16_t>(written), data, static_cast<uint16_t>(written));
  if (p->TraceOn)
    for (int32_t i = 0; i < written; ++i) RecordTrace(*p, 'T', static_cast<const uint8_t*>(data)[i]);
  return code;
}

int32_t SendChar(int16_t handle, uint8_t byte) { return SendBlock(handle, &byte, 1); }

int32_t SendString(int16_t handle, const std::string& text) {
  return SendBlock(handle, text.data(), static_cast<int32_t>(text.size()));
}

int32_t OutputCount(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return 0;
  TCriticalSectionGuard guard(p->Lock);
  RefreshStatus(*p);
  return static_cast<int32_t>(p->Status.cbOutQue);
}

int32_t OutputRoom(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return 0;
  TCriticalSectionGuard guard(p->Lock);
  return static_cast<int32_t>(p->OutRing.size()) - OutputWaiting(*p);
}

int32_t DiscardOutput(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  int32_t error = p->Device.PurgeDevice(p->DeviceHandle, false);
  return error > 0 ? -error : error;
}

int32_t LastWriteCount(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  return p->LastWriteCount;
}
