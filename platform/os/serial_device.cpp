#include "platform/os/serial_device.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/core/files.h"

namespace {

// What an open device keeps beside its descriptor: the control block as
// last written (for the fields termios has no place for) and the line
// error counters as last read, so that each status read reports only the
// errors that arose since.
struct TDeviceState {
  TDcb dcb;
  bool haveDcb = false;
  serial_icounter_struct counts{};
  bool haveCounts = false;
  bool setExclusive = false;  // this open put the device in exclusive-use mode
  std::string lockFile;       // the UUCP lock file this open wrote, if any
};

std::mutex stateLock;
std::map<int, TDeviceState> states;

struct TSpeed {
  uint32_t baud;
  speed_t code;
};

// The standard speeds. The class library also names 14400, 28800, 56000,
// 128000 and 256000; no terminal device here runs at those.
constexpr TSpeed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}};

bool SpeedCode(uint32_t baud, speed_t& code) {
  for (const TSpeed& s : kSpeeds)
    if (s.baud == baud) {
      code = s.code;
      return true;
    }
  return false;
}

uint32_t SpeedBaud(speed_t code) {
  for (const TSpeed& s : kSpeeds)
    if (s.code == code) return s.baud;
  return 0;
}

std::mutex lockFolderLock;
std::string lockFolder = "/var/lock";

std::string LockFolder() {
  std::lock_guard<std::mutex> guard(lockFolderLock);
  return lockFolder;
}

bool LockBlank(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// Whether the bytes read as a process id in text: ASCII digits with blanks,
// CR and LF around them and nothing else (" 302\r", "1048", "       302\n").
// The id, 0 when the digits say none or do not fit.
bool ReadLockText(const char* bytes, size_t count, pid_t& pid) {
  size_t i = 0;
  while (i < count && LockBlank(bytes[i])) ++i;
  const size_t first = i;
  int64_t value = 0;
  while (i < count && bytes[i] >= '0' && bytes[i] <= '9') {
    value = value * 10 + (bytes[i] - '0');
    if (value > INT32_MAX) value = INT32_MAX + int64_t{1};
    ++i;
  }
  if (i == first) return false;
  while (i < count && LockBlank(bytes[i])) ++i;
  if (i != count) return false;
  pid = value > 0 && value <= INT32_MAX ? static_cast<pid_t>(value) : 0;
  return true;
}

// The process id a lock file names: in text (ten ASCII digits with leading
// spaces and a newline, as HDB UUCP writes them; fewer, or with a CR, from
// some programs), or, from older programs, the id as four binary bytes. A
// four-byte file is text when it reads as text: a binary id of a real
// process always holds a byte that is no digit or blank (its high byte is
// 0). 0 when the file names none (empty, partly written, or anything else).
pid_t ReadLockOwner(int fd) {
  char text[32];
  const ssize_t n = ::read(fd, text, sizeof text);
  if (n <= 0) return 0;
  pid_t pid = 0;
  if (ReadLockText(text, static_cast<size_t>(n), pid)) return pid;
  if (n == 4) {
    int32_t binary = 0;
    std::memcpy(&binary, text, 4);
    return binary > 0 ? static_cast<pid_t>(binary) : 0;
  }
  return 0;
}

// The owner a lock file names; 0 when it cannot be read or names none.
pid_t LockOwner(const std::string& lockFile) {
  int fd = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  const pid_t owner = ReadLockOwner(fd);
  ::close(fd);
  return owner;
}

bool ProcessAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A lock file that names no living process is taken for one being written
// for this many seconds after its last change: programs that create the
// file first and write their id after it leave it empty, or with part of
// the id (which may read as another process, or as a binary id), for a
// moment. Older than that, it is stale.
constexpr time_t kFreshLockSeconds = 10;

// What a device's lock file says. The port check and the open both judge by
// this, so that a port the check calls free is one the open takes.
enum TLockState {
  lsAbsent,  // no lock file
  lsLive,    // names a living process (this one included), or may not be read here
  lsFresh,   // names no living process and was changed just now: being written
  lsStale    // names no living process and is not fresh
};

TLockState JudgeLock(const std::string& lockFile) {
  struct stat st;
  if (::lstat(lockFile.c_str(), &st) != 0) return lsAbsent;
  int fd = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // Another user's lock this one may not read: not ours to judge or remove.
  if (fd < 0 && errno == EACCES) return lsLive;
  pid_t owner = 0;
  if (fd >= 0) {
    owner = ReadLockOwner(fd);
    ::close(fd);
  }
  if (owner > 0 && ProcessAlive(owner)) return lsLive;
  const time_t age = ::time(nullptr) - st.st_mtime;
  return age > -kFreshLockSeconds && age < kFreshLockSeconds ? lsFresh : lsStale;
}

enum TLockResult { lrTaken, lrNoFolder, lrHeld };

// Writes this process's lock file for the device: the content goes into a
// file of its own first and is linked in whole, so that no reader ever sees
// a lock file without its id. A stale one is replaced; a live or fresh one
// is left alone. A lock folder that is missing or not writable here means
// ports are shared without lock files; so does a stale lock file this user
// may not remove (another user's, in a sticky folder): the port's
// exclusive-use mode and flock lock still keep other programs out.
TLockResult TakeLock(const std::string& lockFile) {
  const std::string folder = lockFile.substr(0, lockFile.rfind('/'));
  char content[16];
  std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(::getpid()));
  const std::string temp = folder + "/LTMP." + std::to_string(::getpid()) + "." + std::to_string(::gettid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return lrNoFolder;
  ::fchmod(fd, 0644);
  const bool written = ::write(fd, content, 11) == 11;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return lrNoFolder;
  }
  TLockResult result = lrHeld;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::link(temp.c_str(), lockFile.c_str()) == 0) {
      result = lrTaken;
      break;
    }
    if (errno != EEXIST) {
      result = lrNoFolder;
      break;
    }
    const TLockState state = JudgeLock(lockFile);
    if (state == lsLive || state == lsFresh) break;
    if (state == lsStale && ::unlink(lockFile.c_str()) != 0 && errno != ENOENT) {
      result = lrNoFolder;
      break;
    }
  }
  ::unlink(temp.c_str());
  return result;
}

// Removes the lock file when it still names this process.
void DropLock(const std::string& lockFile) {
  if (!lockFile.empty() && LockOwner(lockFile) == ::getpid()) ::unlink(lockFile.c_str());
}

bool DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  struct stat st;
  return stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void SetSerialLockFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(lockFolderLock);
  lockFolder = folder;
}

std::string SerialLockFile(const std::string& path) {
  // One device reached by two names (a link such as /dev/modem) has one lock.
  std::string device = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    device = real;
    std::free(real);
  }
  if (device.rfind("/dev/", 0) == 0) device.erase(0, 5);
  while (!device.empty() && device[0] == '/') device.erase(0, 1);
  for (char& c : device)
    if (c == '/') c = '_';
  return LockFolder() + "/LCK.." + device;
}

bool SerialLockHeld(const std::string& path) {
  const TLockState state = JudgeLock(SerialLockFile(path));
  return state == lsLive || state == lsFresh;
}

bool SerialHeldExclusive(int fd) {
  int exclusive = 0;
  return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

int SerialOpen(const std::string& path, uint32_t& error) {
  error = 0;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR)
      error = DirectoryOf(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    else
      error = WinErrorFromErrno(e);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    error = ERROR_FILE_NOT_FOUND;  // a folder is no port
    return -1;
  }
  // The lock file comes first, as with every program that keeps them: a
  // port another program has marked is not even opened.
  const std::string lockFile = SerialLockFile(path);
  const TLockResult lock = TakeLock(lockFile);
  if (lock == lrHeld) {
    error = ERROR_ACCESS_DENIED;
    return -1;
  }
  auto fail = [&](int fd, uint32_t code) {
    if (fd >= 0) close(fd);
    if (lock == lrTaken) DropLock(lockFile);
    error = code;
    return -1;
  };
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR || e == EISDIR)
      return fail(-1, DirectoryOf(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    if (e == EBUSY || e == EACCES || e == EPERM) return fail(-1, ERROR_ACCESS_DENIED);
    return fail(-1, WinErrorFromErrno(e));
  }
  if (!isatty(fd)) return fail(fd, ERROR_FILE_NOT_FOUND);
  // Another program's exclusive-use mode stops others at the open, except
  // a process allowed through it (root): that one stays out all the same.
  // flock conflicts between any two opens of the device, also within one
  // process; TIOCEXCL keeps out programs that do not take the lock.
  if (SerialHeldExclusive(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(fd, ERROR_ACCESS_DENIED);
  const bool setExclusive = ioctl(fd, TIOCEXCL) == 0;
  termios t;
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
  }
  std::lock_guard<std::mutex> guard(stateLock);
  TDeviceState& state = states[fd] = TDeviceState{};
  state.setExclusive = setExclusive;
  if (lock == lrTaken) state.lockFile = lockFile;
  return fd;
}

bool SerialClose(int fd) {
  TDeviceState state;
  bool known = false;
  {
    std::lock_guard<std::mutex> guard(stateLock);
    auto it = states.find(fd);
    if (it != states.end()) {
      state = std::move(it->second);
      known = true;
      states.erase(it);
    }
  }
  // The exclusive-use mode belongs to the device, not to this descriptor:
  // clearing it where another program set it would let a third one in.
  if (known && state.setExclusive) ioctl(fd, TIOCNXCL);
  const bool closed = close(fd) == 0;
  DropLock(state.lockFile);
  return closed;
}

int SerialRead(int fd, void* buffer, int count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = read(fd, buffer, static_cast<size_t>(count));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

int SerialWrite(int fd, const void* data, int count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = write(fd, data, static_cast<size_t>(count));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

uint32_t SerialPurge(int fd, bool input) {
  if (tcflush(fd, input ? TCIFLUSH : TCOFLUSH) == 0) return 0;
  return WinErrorFromErrno(errno);
}

bool SerialGetState(int fd, TDcb& dcb) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  {
    // The device is held exclusively, so what was last written is its
    // state; this also answers the settings a device cannot hold (a
    // pseudo-terminal keeps eight data bits and no parity whatever it is
    // told).
    std::lock_guard<std::mutex> guard(stateLock);
    auto it = states.find(fd);
    if (it != states.end() && it->second.haveDcb) {
      dcb = it->second.dcb;
      return true;
    }
    dcb = TDcb{};
  }
  if (uint32_t baud = SpeedBaud(cfgetospeed(&t)); baud != 0) dcb.BaudRate = baud;
  switch (t.c_cflag & CSIZE) {
    case CS5: dcb.ByteSize = 5; break;
    case CS6: dcb.ByteSize = 6; break;
    case CS7: dcb.ByteSize = 7; break;
    default: dcb.ByteSize = 8; break;
  }
  if (!(t.c_cflag & PARENB))
    dcb.Parity = NOPARITY;
  else if (t.c_cflag & CMSPAR)
    dcb.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
  else
    dcb.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
  dcb.fParity = (t.c_cflag & PARENB) != 0;
  if (!(t.c_cflag & CSTOPB))
    dcb.StopBits = ONESTOPBIT;
  else if (dcb.StopBits != ONE5STOPBITS)
    dcb.StopBits = TWOSTOPBITS;
  bool rtscts = (t.c_cflag & CRTSCTS) != 0;
  if (!rtscts) {
    if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutxCtsFlow = false;
  } else if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE && !dcb.fOutxCtsFlow) {
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fOutxCtsFlow = true;
  }
  dcb.fOutX = (t.c_iflag & IXON) != 0;
  dcb.fInX = (t.c_iflag & IXOFF) != 0;
  dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
  return true;
}

bool SerialSetState(int fd, const TDcb& dcb) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  speed_t speed;
  if (!SpeedCode(dcb.BaudRate, speed)) return false;
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS)
    return false;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag = (t.c_cflag & ~CSIZE) | kSizes[dcb.ByteSize - 5];
  t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  switch (dcb.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // One and a half stop bits exist only with five data bits; termios
  // writes them as two.
  if (dcb.StopBits == ONESTOPBIT)
    t.c_cflag &= ~CSTOPB;
  else
    t.c_cflag |= CSTOPB;
  // One flag serves RTS handshake and CTS output flow alike.
  if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fOutxCtsFlow)
    t.c_cflag |= CRTSCTS;
  else
    t.c_cflag &= ~CRTSCTS;
  t.c_cflag |= CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (dcb.fOutX) t.c_iflag |= IXON;
  if (dcb.fInX) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  const termios before = t;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    // A pseudo-terminal holds eight data bits without parity whatever it
    // is told, and then refuses a request that names other ones: the rest
    // of the settings are applied with those bits as the device has them.
    termios now;
    if (errno != EINVAL || tcgetattr(fd, &now) != 0) return false;
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | (now.c_cflag & (CSIZE | PARENB));
    if (t.c_cflag == before.c_cflag || tcsetattr(fd, TCSANOW, &t) != 0) return false;
  }
  std::lock_guard<std::mutex> guard(stateLock);
  auto it = states.find(fd);
  if (it != states.end()) {
    it->second.dcb = dcb;
    it->second.haveDcb = true;
  }
  return true;
}

bool SerialBuildDcb(const std::string& definition, TDcb& dcb) {
  std::istringstream in(definition);
  std::string item;
  TDcb d = dcb;
  auto onOff = [](const std::string& v, bool& out) {
    if (v == "on") out = true;
    else if (v == "off") out = false;
    else return false;
    return true;
  };
  while (in >> item) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (value.empty()) return false;
    if (key == "baud") {
      for (char c : value)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      d.BaudRate = static_cast<uint32_t>(std::stoul(value));
    } else if (key == "parity") {
      static const char kLetters[] = "noems";
      const char* p = value.size() == 1 ? std::char_traits<char>::find(kLetters, 5, value[0]) : nullptr;
      if (!p) return false;
      d.Parity = static_cast<uint8_t>(p - kLetters);
      d.fParity = d.Parity != NOPARITY;
    } else if (key == "data") {
      if (value.size() != 1 || value[0] < '5' || value[0] > '8') return false;
      d.ByteSize = static_cast<uint8_t>(value[0] - '0');
    } else if (key == "stop") {
      if (value == "1") d.StopBits = ONESTOPBIT;
      else if (value == "1.5") d.StopBits = ONE5STOPBITS;
      else if (value == "2") d.StopBits = TWOSTOPBITS;
      else return false;
    } else if (key == "xon") {
      bool on;
      if (!onOff(value, on)) return false;
      d.fOutX = d.fInX = on;
    } else if (key == "octs") {
      if (!onOff(value, d.fOutxCtsFlow)) return false;
    } else if (key == "odsr") {
      if (!onOff(value, d.fOutxDsrFlow)) return false;
    } else if (key == "dtr") {
      if (value == "on") d.fDtrControl = DTR_CONTROL_ENABLE;
      else if (value == "off") d.fDtrControl = DTR_CONTROL_DISABLE;
      else if (value == "hs") d.fDtrControl = DTR_CONTROL_HANDSHAKE;
      else return false;
    } else if (key == "rts") {
      if (value == "on") d.fRtsControl = RTS_CONTROL_ENABLE;
      else if (value == "off") d.fRtsControl = RTS_CONTROL_DISABLE;
      else if (value == "hs") d.fRtsControl = RTS_CONTROL_HANDSHAKE;
      else if (value == "tg") d.fRtsControl = RTS_CONTROL_TOGGLE;
      else return false;
    } else {
      return false;
    }
  }
  dcb = d;
  return true;
}

bool SerialSetBreak(int fd, bool on) { return ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0; }

bool SerialTransmitChar(int fd, char c) { return SerialWrite(fd, &c, 1) == 1; }

bool SerialEscape(int fd, int function) {
  int bits = (function == SETRTS || function == CLRRTS) ? TIOCM_RTS : TIOCM_DTR;
  bool set = function == SETRTS || function == SETDTR;
  if (function < SETRTS || function > CLRDTR) return false;
  // A device without modem lines (a pseudo-terminal) refuses the call; the
  // line then simply has no such wire.
  ioctl(fd, set ? TIOCMBIS : TIOCMBIC, &bits);
  return true;
}

uint32_t SerialModemStatus(int fd) {
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) != 0) return MS_CTS_ON | MS_DSR_ON;
  uint32_t status = 0;
  if (lines & TIOCM_CTS) status |= MS_CTS_ON;
  if (lines & TIOCM_DSR) status |= MS_DSR_ON;
  if (lines & TIOCM_RI) status |= MS_RING_ON;
  if (lines & TIOCM_CD) status |= MS_RLSD_ON;
  return status;
}

uint32_t SerialClearError(int fd, TComStat& stat) {
  stat = TComStat{};
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) == 0 && n > 0) stat.cbInQue = static_cast<uint32_t>(n);
  n = 0;
  if (ioctl(fd, TIOCOUTQ, &n) == 0 && n > 0) stat.cbOutQue = static_cast<uint32_t>(n);
  serial_icounter_struct now{};
  if (ioctl(fd, TIOCGICOUNT, &now) != 0) return 0;
  std::lock_guard<std::mutex> guard(stateLock);
  auto it = states.find(fd);
  if (it == states.end()) return 0;
  TDeviceState& s = it->second;
  uint32_t errors = 0;
  if (s.haveCounts) {
    if (now.buf_overrun != s.counts.buf_overrun) errors |= CE_RXOVER;
    if (now.overrun != s.counts.overrun) errors |= CE_OVERRUN;
    if (now.parity != s.counts.parity) errors |= CE_RXPARITY;
    if (now.frame != s.counts.frame) errors |= CE_FRAME;
    if (now.brk != s.counts.brk) errors |= CE_BREAK;
  }
  s.counts = now;
  s.haveCounts = true;
  stat.Flags = errors;
  return errors;
}

bool SerialSetupComm(int, uint32_t, uint32_t) { return true; }

uint32_t SerialWait(int fd, bool wantRead, bool wantWrite, int wakeFd, int wakeFd2, int timeoutMs) {
  pollfd fds[3];
  short events = 0;
  if (wantRead) events |= POLLIN;
  if (wantWrite) events |= POLLOUT;
  nfds_t count = 0;
  int deviceAt = -1, wakeAt = -1, wake2At = -1;
  if (fd >= 0 && events != 0) {
    deviceAt = static_cast<int>(count);
    fds[count++] = {fd, events, 0};
  }
  if (wakeFd >= 0) {
    wakeAt = static_cast<int>(count);
    fds[count++] = {wakeFd, POLLIN, 0};
  }
  if (wakeFd2 >= 0) {
    wake2At = static_cast<int>(count);
    fds[count++] = {wakeFd2, POLLIN, 0};
  }
  int n;
  do {
    n = poll(fds, count, timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  uint32_t seen = 0;
  if (deviceAt >= 0) {
    short r = fds[deviceAt].revents;
    if (r & (POLLHUP | POLLERR | POLLNVAL)) seen |= swHangUp;
    if (r & POLLIN) seen |= swReadable;
    if (r & POLLOUT) seen |= swWritable;
  }
  if (wakeAt >= 0 && (fds[wakeAt].revents & POLLIN)) seen |= swWoken;
  if (wake2At >= 0 && (fds[wake2At].revents & POLLIN)) seen |= swWoken;
  return seen;
}
