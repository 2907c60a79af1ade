/*
 * Keeps the current device table and supplies the two built-in sets, the stubs and the Linux
 * entries. Outgoing data takes two steps: LxWrite copies it into the port's output ring and
 * signals OutputReady, and LxTransmit hands bytes to the device itself. LxPurge and LxReadErrors
 * therefore have to deal with the ring as well as the device. The table and the list of open
 * handles are shared between threads, each under its own mutex.
 */
#include "fax/device_layer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fax/port_record.h"
#include "platform/core/files.h"
#include "platform/os/com_ports.h"

namespace {

std::mutex tableLock;
TDeviceFunctions current;
// False until the first SetDeviceFunctions; CurrentDeviceFunctions answers the Linux set until
// then.
bool currentSet = false;

std::mutex handleLock;
std::vector<TDeviceHandle> deviceHandles;

// One per thread, so that a failed open on one thread does not overwrite the error another is
// about to read.
thread_local uint32_t lastDeviceError = 0;

// The default stubs.
int32_t StubBuildDcb(const char*, TDcb&) { return -3001; }
int32_t StubHandle(TDeviceHandle) { return -3001; }
int32_t StubEscape(TDeviceHandle, int32_t) { return -3001; }
int32_t StubPurge(TDeviceHandle, bool) { return -3001; }
int32_t StubErrors(TDeviceHandle, TComStat&) { return -3001; }
int32_t StubClearEventWord(TDeviceHandle, int32_t) { return 3001; }
int32_t StubReadState(TDeviceHandle, TDcb&) { return -3001; }
int32_t StubOpen(const char*, uint16_t, uint16_t) { return -3001; }
int32_t StubRead(TDeviceHandle, void*, int32_t) { return -3001; }
int32_t StubZero(TDeviceHandle) { return 0; }
int32_t StubWriteState(TDeviceHandle, const TDcb&) { return -3001; }
int32_t StubImmediate(TDeviceHandle, char) { return -3001; }
int32_t StubWrite(TDeviceHandle, const void*, int32_t) { return -3001; }
void StubFlag(TDeviceHandle, bool) {}
int32_t StubSize(TDeviceHandle, uint16_t, uint16_t) { return 0; }
uint32_t StubModemStatus(TDeviceHandle) { return 0; }
int32_t StubTransmit(TDeviceHandle, const void*, int32_t) { return -1; }
// Passes -1 for the device and wants neither reading nor writing, which leaves the two wake
// descriptors and the timeout to end the wait.
uint32_t StubWait(TDeviceHandle, bool, bool, int wakeFd, int wakeFd2, int timeoutMs) {
  return SerialWait(-1, false, false, wakeFd, wakeFd2, timeoutMs);
}

// The entries are matched to the fields of TDeviceFunctions by position. Several slots share one
// signature, so two of them swapped would still compile.
const TDeviceFunctions kDefault{
    StubBuildDcb, StubHandle, StubHandle, StubEscape, StubPurge, StubErrors, StubClearEventWord,
    StubReadState, StubOpen, StubRead, StubHandle, StubZero, StubWriteState, StubImmediate,
    StubHandle, StubWrite, StubFlag, StubFlag, StubSize, StubModemStatus, StubTransmit, StubWait};

// The Linux set.

// "COMn" and "\\.\COMn" name the device file of port n; anything else is
// taken as a device path.
std::string DevicePathOf(const std::string& name) {
  // The prefix is four characters long: "\\.\COM12" becomes "COM12", which is then looked up as a
  // port number.
  std::string bare = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
  int port = ComPortNumber(bare);
  return port > 0 ? ComDevicePath(port) : bare;
}

int32_t LxBuildDcb(const char* definition, TDcb& dcb) {
  return SerialBuildDcb(definition ? definition : "", dcb) ? 0 : -1;
}
int32_t LxClearBreak(TDeviceHandle d) { return SerialSetBreak(d, false) ? 0 : -1; }
int32_t LxSetBreak(TDeviceHandle d) { return SerialSetBreak(d, true) ? 0 : -1; }

int32_t LxClose(TDeviceHandle d) {
  {
    // The handle leaves the list before the descriptor is closed. Once closed, its number can be
    // given to another thread's open, and a later erase would remove that new entry.
    std::lock_guard<std::mutex> guard(handleLock);
    deviceHandles.erase(std::remove(deviceHandles.begin(), deviceHandles.end(), d), deviceHandles.end());
  }
  return SerialClose(d) ? 0 : -1;
}

int32_t LxEscape(TDeviceHandle d, int32_t function) {
  SerialEscape(d, function);
  return 0;
}

// IsOutputThreadOf has external linkage and so is declared outside this unnamed namespace, further
// down; this forward declaration lets LxPurge reach it from here.
bool OnThreadOf(const TPortRecord* p);

// Input is discarded in the device alone. Output is discarded in order: the output thread is
// brought to a pause, the ring is emptied under the port's lock, and then the device drops what it
// had already taken.
int32_t LxPurge(TDeviceHandle d, bool input) {
  if (input) return static_cast<int32_t>(SerialPurge(d, true));
  TPortRecord* p = FindPortByDevice(d);
  if (!p) return static_cast<int32_t>(ERROR_INVALID_HANDLE);
  // The output thread acknowledges a purge once no write of its own is
  // under way; it is waited for only while it runs, and never by itself.
  if (p->OutputRunning.load() && !OnThreadOf(p)) {
    p->PurgeOutput.Set();
    // OutputEnded is waited for too, because the thread may end after the check above and then
    // never acknowledge the purge.
    WaitForAnyEvent({&p->Ready, &p->OutputEnded}, -1);
  }
  TCriticalSectionGuard guard(p->Lock);
  // Equal head and tail alone do not tell an empty ring from a full one, so OutFull is cleared
  // with them.
  p->OutHead = p->OutTail = 0;
  p->OutFull = false;
  return static_cast<int32_t>(SerialPurge(d, false));
}

int32_t LxReadErrors(TDeviceHandle d, TComStat& stat) {
  uint32_t errors = SerialClearError(d, stat);
  TPortRecord* p = FindPortByDevice(d);
  if (!p) return -103;
  TCriticalSectionGuard guard(p->Lock);
  // Bytes not yet sent wait in the port's ring, so the ring's count replaces the output count the
  // device reported.
  stat.cbOutQue = static_cast<uint32_t>(OutputWaiting(*p));
  return static_cast<int32_t>(errors);
}

int32_t LxClearEventWord(TDeviceHandle, int32_t) { return 0; }
int32_t LxReadState(TDeviceHandle d, TDcb& dcb) { return SerialGetState(d, dcb) ? 0 : -1; }
int32_t LxWriteState(TDeviceHandle d, const TDcb& dcb) { return SerialSetState(d, dcb) ? 0 : -1; }

// The queue sizes are ignored here; LxSize is the entry that applies them. On failure the system
// error is left for the calling thread in LastDeviceError.
int32_t LxOpen(const char* name, uint16_t, uint16_t) {
  uint32_t error = 0;
  int fd = SerialOpen(DevicePathOf(name ? name : ""), error);
  if (fd < 0) {
    SetLastDeviceError(error);
    return -1;
  }
  std::lock_guard<std::mutex> guard(handleLock);
  deviceHandles.push_back(fd);
  return fd;
}

int32_t LxRead(TDeviceHandle d, void* buffer, int32_t count) {
  // A handle that is no longer listed is refused, since its descriptor number may by now belong to
  // another open file.
  if (!DeviceHandleListed(d)) return -103;
  int n = SerialRead(d, buffer, count);
  return n < 0 ? -103 : n;
}

int32_t LxImmediate(TDeviceHandle d, char c) { return SerialTransmitChar(d, c) ? 0 : -1; }
int32_t LxEnableNotify(TDeviceHandle) { return -3002; }

// Requires count to be between 0 and the free room of the ring. The answer means the bytes are
// queued, not that the device has sent them.
int32_t LxWrite(TDeviceHandle d, const void* data, int32_t count) {
  TPortRecord* p = FindPortByDevice(d);
  if (!p) return -103;
  {
    TCriticalSectionGuard guard(p->Lock);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t size = p->OutRing.size();
    size_t head = p->OutHead;
    size_t n = static_cast<size_t>(count);
    // The copy is split where the ring ends. With size 10, head 8 and 5 bytes, 2 go to positions 8
    // and 9, the other 3 to positions 0 to 2, and the head becomes 13 % 10 = 3.
    size_t first = std::min(n, size - head);
    std::memcpy(p->OutRing.data() + head, bytes, first);
    std::memcpy(p->OutRing.data(), bytes + first, n - first);
    p->OutHead = static_cast<uint16_t>((head + n) % size);
  }
  // Signalled after the lock is released, so the woken output thread does not run straight into
  // it.
  p->OutputReady.Set();
  return count;
}

void LxOptionsChanged(TDeviceHandle, bool) {}

void LxAttach(TDeviceHandle d, bool attach) {
  std::lock_guard<std::mutex> guard(handleLock);
  if (attach) {
    deviceHandles.push_back(d);
  } else {
    auto it = std::find(deviceHandles.begin(), deviceHandles.end(), d);
    // Detaching a handle that is not listed does nothing; in particular it does not close the
    // descriptor.
    if (it == deviceHandles.end()) return;
    deviceHandles.erase(it);
    SerialClose(d);
  }
}

// Success is 1 and failure 0 here, unlike the neighbouring entries, which answer 0 and -1.
int32_t LxSize(TDeviceHandle d, uint16_t in, uint16_t out) { return SerialSetupComm(d, in, out) ? 1 : 0; }
uint32_t LxModemStatus(TDeviceHandle d) { return SerialModemStatus(d); }
int32_t LxTransmit(TDeviceHandle d, const void* data, int32_t count) { return SerialWrite(d, data, count); }
uint32_t LxWait(TDeviceHandle d, bool wantRead, bool wantWrite, int wakeFd, int wakeFd2, int timeoutMs) {
  return SerialWait(d, wantRead, wantWrite, wakeFd, wakeFd2, timeoutMs);
}

const TDeviceFunctions kLinux{
    LxBuildDcb, LxClearBreak, LxClose, LxEscape, LxPurge, LxReadErrors, LxClearEventWord,
    LxReadState, LxOpen, LxRead, LxSetBreak, StubZero, LxWriteState, LxImmediate,
    LxEnableNotify, LxWrite, LxOptionsChanged, LxAttach, LxSize, LxModemStatus, LxTransmit, LxWait};

}  // namespace

// Defined with the port threads.
bool IsOutputThreadOf(const TPortRecord* p);

namespace {
bool OnThreadOf(const TPortRecord* p) { return IsOutputThreadOf(p); }
}  // namespace

TDeviceFunctions CurrentDeviceFunctions() {
  std::lock_guard<std::mutex> guard(tableLock);
  // Returned by value, so the caller's table stays whole while another thread installs a new one.
  return currentSet ? current : kLinux;
}

void SetDeviceFunctions(const TDeviceFunctions& functions) {
  std::lock_guard<std::mutex> guard(tableLock);
  current = functions;
  currentSet = true;
}

const TDeviceFunctions& DefaultDeviceFunctions() { return kDefault; }
const TDeviceFunctions& LinuxDeviceFunctions() { return kLinux; }
void InstallWin32Layer() { SetDeviceFunctions(kLinux); }

uint32_t LastDeviceError() { return lastDeviceError; }
void SetLastDeviceError(uint32_t error) { lastDeviceError = error; }

int DeviceHandleCount() {
  std::lock_guard<std::mutex> guard(handleLock);
  return static_cast<int>(deviceHandles.size());
}

bool DeviceHandleListed(TDeviceHandle device) {
  std::lock_guard<std::mutex> guard(handleLock);
  return std::find(deviceHandles.begin(), deviceHandles.end(), device) != deviceHandles.end();
}
