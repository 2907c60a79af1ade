#include "platform/os/com_port_busy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/os/com_ports.h"
#include "platform/os/serial_device.h"

bool ComPortBusy(int port) {
  if (port < 1) return true;
  const std::string device = ComDevicePath(port);
  // A live lock file marks the port as taken, by another program or by this
  // one's fax session; the device is then not opened at all.
  if (SerialLockHeld(device)) return true;
  // Not blocking: a modem line without carrier must not hold the caller.
  int fd = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  const bool held = SerialHeldExclusive(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!held) ::flock(fd, LOCK_UN);
  ::close(fd);
  return held;
}
