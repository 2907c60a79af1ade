// The serial device layer: the only code that touches a serial device. It is
// a table of entry points; the port dispatcher copies the current table into
// each port when the port opens and reaches the device only through that
// copy, so a table installed later leaves open ports alone.
//
// Two sets exist: the default stubs (every entry answers -3001, "No device
// layer specified") and the Linux set over a terminal device. The Linux set
// keeps outgoing data in the port's output ring, from which the port's
// output thread writes it. Tests install sets of their own that wrap the
// Linux set (to add line errors and modem-line changes a pseudo-terminal
// cannot make).
#ifndef QN_FAX_DEVICE_LAYER_H
#define QN_FAX_DEVICE_LAYER_H

#include <cstdint>

#include "platform/os/serial_device.h"

struct TPortRecord;

// A device handle as OpenDevice answers it (a descriptor for the Linux set).
using TDeviceHandle = int32_t;

struct TDeviceFunctions {
  // Slots 0..18, in the class library's order.
  int32_t (*BuildDeviceDcb)(const char* definition, TDcb& dcb);
  int32_t (*ClearDeviceBreak)(TDeviceHandle device);
  int32_t (*CloseDevice)(TDeviceHandle device);
  int32_t (*EscapeDevice)(TDeviceHandle device, int32_t function);
  // 0 or a (positive) system error code.
  int32_t (*PurgeDevice)(TDeviceHandle device, bool input);
  // The device's new line error bits (CE_*), or -103.
  int32_t (*ReadDeviceErrors)(TDeviceHandle device, TComStat& stat);
  int32_t (*ClearEventWord)(TDeviceHandle device, int32_t mask);
  int32_t (*ReadDeviceState)(TDeviceHandle device, TDcb& dcb);
  // A device handle (0 or above), -1 with the system error in
  // LastDeviceError(), or -8.
  int32_t (*OpenDevice)(const char* name, uint16_t inSize, uint16_t outSize);
  // Bytes read (0 when none wait), or -103.
  int32_t (*ReadDevice)(TDeviceHandle device, void* buffer, int32_t count);
  int32_t (*SetDeviceBreak)(TDeviceHandle device);
  int32_t (*SetEventWordMask)(TDeviceHandle device);
  int32_t (*WriteDeviceState)(TDeviceHandle device, const TDcb& dcb);
  int32_t (*SendDeviceImmediate)(TDeviceHandle device, char c);
  int32_t (*EnableDeviceNotify)(TDeviceHandle device);
  // Queues the bytes in the port's output ring: count, or -103.
  int32_t (*WriteDevice)(TDeviceHandle device, const void* data, int32_t count);
  void (*DeviceOptionsChanged)(TDeviceHandle device, bool flag);
  void (*AttachDevice)(TDeviceHandle device, bool attach);
  // Non-zero on success.
  int32_t (*SizeDeviceQueues)(TDeviceHandle device, uint16_t inSize, uint16_t outSize);

  // What the port's threads need of the device beyond the class library's
  // entries (its threads called the communications functions directly):
  // The modem status bits (MS_*).
  uint32_t (*ReadModemStatus)(TDeviceHandle device);
  // Writes what the device takes now from data: the count (0 when it takes
  // nothing now), or -1 when the device fails.
  int32_t (*TransmitDevice)(TDeviceHandle device, const void* data, int32_t count);
  // Waits as SerialWait does (sw* bits), also waking on wakeFd2.
  uint32_t (*WaitDevice)(TDeviceHandle device, bool wantRead, bool wantWrite, int wakeFd,
                         int wakeFd2, int timeoutMs);
};

// The current table (what the next open copies).
TDeviceFunctions CurrentDeviceFunctions();
void SetDeviceFunctions(const TDeviceFunctions& functions);
// The default stubs.
const TDeviceFunctions& DefaultDeviceFunctions();
// The Linux set: the entries of a terminal device.
const TDeviceFunctions& LinuxDeviceFunctions();
// Makes the Linux set the current table.
void InstallWin32Layer();

// The system error of the calling thread's last failed OpenDevice.
uint32_t LastDeviceError();
void SetLastDeviceError(uint32_t error);

// The open port whose record holds this device handle and whose device set
// is the Linux one; nullptr when none.
TPortRecord* FindPortByDevice(TDeviceHandle device);

// The device handles the Linux set opened, in the order opened.
int DeviceHandleCount();
bool DeviceHandleListed(TDeviceHandle device);

#endif  // QN_FAX_DEVICE_LAYER_H
