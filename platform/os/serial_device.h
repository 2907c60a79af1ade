// Serial devices (a modem line) in the form the class library's
// communications calls have: a device control block for the line settings,
// a status record with the error bits and queue sizes, the modem status
// bits, and Windows error codes for failures. Underneath is a terminal
// device driven through termios, opened non-blocking and exclusive, so that
// a second open (from this process or another) fails like a port in use.
//
// What a device lacks is answered as a plain modem line would answer: on a
// pseudo-terminal DTR and RTS changes succeed without effect, CTS and DSR
// read on, DCD and RI off.
#ifndef QN_PLATFORM_OS_SERIAL_DEVICE_H
#define QN_PLATFORM_OS_SERIAL_DEVICE_H

#include <cstdint>
#include <string>

// Device control block. Fields termios cannot hold (DTR handshake, DSR
// flow, the XON/XOFF limits, one and a half stop bits) are kept with the
// open device and read back as written.
enum : uint8_t { NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4 };
enum : uint8_t { ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2 };
enum : uint8_t { DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2 };
enum : uint8_t {
  RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2, RTS_CONTROL_TOGGLE = 3
};

struct TDcb {
  uint32_t BaudRate = 9600;
  bool fBinary = true;
  bool fParity = false;
  bool fOutxCtsFlow = false;
  bool fOutxDsrFlow = false;
  uint8_t fDtrControl = DTR_CONTROL_ENABLE;
  bool fDsrSensitivity = false;
  bool fTXContinueOnXoff = false;
  bool fOutX = false;
  bool fInX = false;
  uint8_t fRtsControl = RTS_CONTROL_ENABLE;
  uint16_t XonLim = 2048;
  uint16_t XoffLim = 512;
  uint8_t ByteSize = 8;
  uint8_t Parity = NOPARITY;
  uint8_t StopBits = ONESTOPBIT;
  char XonChar = 17;
  char XoffChar = 19;
};

// Line error bits.
enum : uint32_t { CE_RXOVER = 1, CE_OVERRUN = 2, CE_RXPARITY = 4, CE_FRAME = 8, CE_BREAK = 16 };

struct TComStat {
  uint32_t Flags = 0;
  uint32_t cbInQue = 0;   // bytes waiting in the device's input queue
  uint32_t cbOutQue = 0;  // bytes waiting for output
};

// Modem status bits.
enum : uint32_t { MS_CTS_ON = 0x10, MS_DSR_ON = 0x20, MS_RING_ON = 0x40, MS_RLSD_ON = 0x80 };

// Escape functions of the output lines.
enum : int { SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6 };

// Opens the device file read-write, raw, non-blocking and exclusive.
// Answers the descriptor, or -1 with error set: 2 (file not found) or 3
// (path not found) when there is no such device (a folder is none), 5
// (access denied) when it is in use or may not be opened.
//
// A port is in use when another program holds it the ways Linux serial
// programs do: a UUCP lock file of a live process (see SerialLockHeld), an
// flock lock, or the exclusive-use mode (TIOCEXCL), which is honoured even
// where the kernel would let this process through it (root). While open,
// the port carries this process's lock file (where the lock folder is
// writable), its flock lock and the exclusive-use mode; SerialClose drops
// what this open set and nothing else.
int SerialOpen(const std::string& path, uint32_t& error);
bool SerialClose(int fd);

// UUCP lock files: "<folder>/LCK..<name>", where name is the device's path
// below /dev with every "/" made "_" (ttyS0, pts_3), holding the owner's
// process id as ten ASCII characters, right-aligned, and a newline. A file
// that names no living process (its process is gone, or it holds no id:
// empty, partly written, garbage) is stale and taken over once it is ten
// seconds old; younger, it is taken for one being written. The folder is /var/lock; tests may point it
// elsewhere.
void SetSerialLockFolder(const std::string& folder);
std::string SerialLockFile(const std::string& path);
// True when the device's lock file is live (a living process, this one
// included, or one this user may not read) or being written: the open then
// refuses the port.
bool SerialLockHeld(const std::string& path);
// True when another descriptor holds the device in the exclusive-use mode.
bool SerialHeldExclusive(int fd);

// Reads what is there, at most count bytes: the count (0 when nothing), or
// -1 with the device gone or failing.
int SerialRead(int fd, void* buffer, int count);
// Writes what the device takes now: the count written (0 when it takes
// nothing now), or -1 on failure.
int SerialWrite(int fd, const void* data, int count);

// Empties the device's input or output queue: 0 or a Windows error code.
uint32_t SerialPurge(int fd, bool input);

bool SerialGetState(int fd, TDcb& dcb);
// False (nothing changed) for a speed the device does not support.
bool SerialSetState(int fd, const TDcb& dcb);
// Fills dcb from "baud=19200 parity=N data=8 stop=1" (also "xon=on",
// "dtr=on|off|hs", "rts=on|off|hs|tg", "octs=on", "odsr=on"); false for a
// key or value it does not know.
bool SerialBuildDcb(const std::string& definition, TDcb& dcb);
bool SerialSetBreak(int fd, bool on);
bool SerialTransmitChar(int fd, char c);
// SETRTS, CLRRTS, SETDTR, CLRDTR; true also where the device has no lines.
bool SerialEscape(int fd, int function);
// MS_* bits.
uint32_t SerialModemStatus(int fd);
// The line error bits that arose since the last call (0 where the device
// counts none) and the queue sizes of the device.
uint32_t SerialClearError(int fd, TComStat& stat);
// Stores the queue sizes asked for; devices here size their own queues.
bool SerialSetupComm(int fd, uint32_t inSize, uint32_t outSize);

// What SerialWait saw.
enum : uint32_t {
  swReadable = 1,   // bytes arrived
  swWritable = 2,   // the device takes output
  swHangUp = 4,     // the far side went away
  swWoken = 8,      // the wake descriptor was signalled
};
// Waits at most timeoutMs (negative: without limit) for the device to
// become readable (wantRead) or writable (wantWrite), for a hang-up, or for
// wakeFd or wakeFd2 (-1: none) to become readable. Answers the sw* bits
// seen, 0 after the time-out. Without wantRead or wantWrite the device is
// not watched at all (a hung-up device would wake the wait at once).
uint32_t SerialWait(int fd, bool wantRead, bool wantWrite, int wakeFd, int wakeFd2, int timeoutMs);

#endif  // QN_PLATFORM_OS_SERIAL_DEVICE_H
