// The trace and the dispatch log of a port, and the text files they are
// written to.
//
// Trace: a ring of (kind, byte) pairs; "R" for a byte a user read, "T" for
// one a user wrote. Its file shows each run of one kind under a header line
// ("Transmit: ", "Receive: ", "Special-x: "), runs separated by an empty
// line, printable bytes (32..126; with hex 33..126) as themselves and the
// rest as "[n]" (decimal) or "[XX]" (hex), lines broken before column 79;
// the last line has no line end.
//
// Dispatch log: a byte ring of whole entries, each a 10-byte header and its
// data bytes, the oldest removed to make room:
//   type u8 | subtype u8 | time u32 (ms since open) | data u16 | count u16 | count bytes
// An entry larger than the ring is not stored at all. Its file:
//   Time      Type      SubType       Data  OtherData
//   ----      ----      -------       ----  ---------
//   00000012  dispatch  readcom       0003  abc
// with the data bytes from column 41, continuation lines indented by 40
// spaces. Both files end lines with CR LF.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "fax/port_dispatcher.h"
#include "fax/port_record.h"
#include "fax/qc_timing.h"
#include "platform/core/files.h"

namespace {

constexpr size_t kLogHeader = 10;

const char* const kTypeNames[] = {"no event", "dispatch", "trigger", "error", "thread"};
const char* const kSubtypeNames[] = {"", "readcom", "writecom", "line status", "modem status", "avail",
                                     "timer", "data", "status", "start", "exit", "sleep", "wake"};

std::string ByteText(uint8_t b, bool hex) {
  if (b >= (hex ? 33 : 32) && b <= 126) return std::string(1, static_cast<char>(b));
  char text[8];
  if (hex)
    std::snprintf(text, sizeof text, "[%02X]", b);
  else
    std::snprintf(text, sizeof text, "[%u]", b);
  return text;
}

std::string Padded(const char* text, size_t width) {
  std::string s = text;
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Writes text to the file, replacing it or appending to an existing plain
// file. 0 or minus the system's error code.
int32_t WriteTextFile(const std::string& fileName, const std::string& text, bool append) {
  OSFile file;
  FileOpenOptions options;
  options.access = FileAccess::ReadWrite;
  bool appending = append && PlainFileExists(fileName);
  options.create = appending ? FileCreate::OpenAlways : FileCreate::CreateAlways;
  uint32_t error = file.Open(fileName, options);
  if (error == 0 && appending) error = file.Seek(0, 2, nullptr);
  size_t done = 0;
  if (error == 0) error = file.Write(text.data(), text.size(), &done);
  if (error == 0 && done != text.size()) error = ERROR_DISK_FULL;
  return error == 0 ? 0 : -static_cast<int32_t>(error);
}

void LogCopyOut(const TPortRecord& p, size_t from, uint8_t* to, size_t count) {
  size_t size = p.Log.size();
  for (size_t i = 0; i < count; ++i) to[i] = p.Log[(from + i) % size];
}

void LogCopyIn(TPortRecord& p, const uint8_t* from, size_t count) {
  size_t size = p.Log.size();
  for (size_t i = 0; i < count; ++i) p.Log[(p.LogHead + i) % size] = from[i];
  p.LogHead = static_cast<uint16_t>((p.LogHead + count) % size);
  p.LogFree = static_cast<uint16_t>(p.LogFree - count);
}

bool LogEmpty(const TPortRecord& p) { return p.LogFree == p.Log.size(); }

// The entry at the ring's tail: its header and data.
struct TLogEntry {
  uint8_t Type = 0, Subtype = 0;
  uint32_t Time = 0;
  uint16_t Data = 0;
  std::string Bytes;
};

TLogEntry ReadOldest(const TPortRecord& p) {
  uint8_t h[kLogHeader];
  LogCopyOut(p, p.LogTail, h, kLogHeader);
  TLogEntry e;
  e.Type = h[0];
  e.Subtype = h[1];
  e.Time = static_cast<uint32_t>(h[2] | (h[3] << 8) | (h[4] << 16) | (static_cast<uint32_t>(h[5]) << 24));
  e.Data = static_cast<uint16_t>(h[6] | (h[7] << 8));
  uint16_t count = static_cast<uint16_t>(h[8] | (h[9] << 8));
  e.Bytes.resize(count);
  LogCopyOut(p, (p.LogTail + kLogHeader) % p.Log.size(), reinterpret_cast<uint8_t*>(e.Bytes.data()), count);
  return e;
}

void DropOldest(TPortRecord& p) {
  TLogEntry e = ReadOldest(p);
  size_t length = kLogHeader + e.Bytes.size();
  p.LogTail = static_cast<uint16_t>((p.LogTail + length) % p.Log.size());
  p.LogFree = static_cast<uint16_t>(p.LogFree + length);
}

void DropTrace(TPortRecord& p) {
  p.TraceOn = false;
  std::vector<std::pair<char, uint8_t>>().swap(p.Trace);
  p.TracePos = 0;
  p.TraceWrapped = false;
}

void DropLog(TPortRecord& p) {
  p.LogOn = false;
  std::vector<uint8_t>().swap(p.Log);
  p.LogHead = p.LogTail = p.LogFree = 0;
}

}  // namespace

void RecordTrace(TPortRecord& p, char kind, uint8_t byte) {
  if (p.Trace.empty()) return;
  p.Trace[p.TracePos] = {kind, byte};
  if (++p.TracePos >= p.Trace.size()) {
    p.TracePos = 0;
    p.TraceWrapped = true;
  }
}

void RecordLog(TPortRecord& p, uint8_t type, uint8_t subtype, uint16_t count, const void* bytes, uint16_t data) {
  if (p.Log.empty()) return;
  // The entry goes in whole or not at all: a header never claims data bytes
  // the ring does not hold.
  size_t length = kLogHeader + count;
  if (length >= p.Log.size()) return;
  while (p.LogFree < length && !LogEmpty(p)) DropOldest(p);
  uint32_t time = static_cast<uint32_t>(MillisecondClock() - p.LogTimeBase);
  uint8_t h[kLogHeader] = {type,
                           subtype,
                           static_cast<uint8_t>(time),
                           static_cast<uint8_t>(time >> 8),
                           static_cast<uint8_t>(time >> 16),
                           static_cast<uint8_t>(time >> 24),
                           static_cast<uint8_t>(data),
                           static_cast<uint8_t>(data >> 8),
                           static_cast<uint8_t>(count),
                           static_cast<uint8_t>(count >> 8)};
  LogCopyIn(p, h, kLogHeader);
  if (count) LogCopyIn(p, static_cast<const uint8_t*>(bytes), count);
}

void ClearTraceAndLog(TPortRecord& p) {
  DropTrace(p);
  DropLog(p);
}

int32_t OpenTraceBuffer(int16_t handle, int32_t entries) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  if (entries >= 32761 || entries <= 0) return -1002;
  TCriticalSectionGuard guard(p->Lock);
  if (p->Trace.empty()) {
    try {
      p->Trace.assign(static_cast<size_t>(entries), {0, 0});
    } catch (const std::bad_alloc&) {
      return -8;
    }
  }
  p->TracePos = 0;
  p->TraceWrapped = false;
  p->TraceOn = true;
  return 0;
}

int32_t ResetTraceBuffer(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  p->TracePos = 0;
  p->TraceWrapped = false;
  return 0;
}

int32_t DropTraceBuffer(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  DropTrace(*p);
  return 0;
}

int32_t ResumeTrace(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  p->TraceOn = !p->Trace.empty();
  return 0;
}

int32_t PauseTrace(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  p->TraceOn = false;
  return 0;
}

int32_t RecordTraceChar(int16_t handle, char kind, uint8_t byte) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  RecordTrace(*p, kind, byte);
  return 0;
}

int32_t WriteTraceFile(int16_t handle, const std::string& fileName, bool append, bool hex) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  if (p->Trace.empty()) return 0;
  if (p->TracePos == 0 && !p->TraceWrapped) {
    DropTrace(*p);
    return 0;
  }
  size_t size = p->Trace.size();
  size_t count = p->TraceWrapped ? size : p->TracePos;
  size_t first = p->TraceWrapped ? p->TracePos : 0;
  std::string out;
  char previous = 0;
  size_t column = 0;
  for (size_t i = 0; i < count; ++i) {
    auto [kind, byte] = p->Trace[(first + i) % size];
    if (i == 0 || kind != previous) {
      if (i != 0) out += "\r\n\r\n";
      column = 0;
      if (kind == 'T')
        out += "Transmit: ";
      else if (kind == 'R')
        out += "Receive: ";
      else
        out += std::string("Special-") + kind + ": ";
      out += "\r\n";
      previous = kind;
    }
    std::string text = ByteText(byte, hex);
    column += text.size();
    if (column > 78) {
      out += "\r\n";
      column = text.size();
    }
    out += text;
  }
  int32_t result = WriteTextFile(fileName, out, append);
  DropTrace(*p);
  return result;
}

int32_t OpenDispatchLog(int16_t handle, int32_t bytes) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  if (bytes <= static_cast<int32_t>(kLogHeader) || bytes > 65535) return -1002;
  TCriticalSectionGuard guard(p->Lock);
  if (p->Log.empty()) {
    try {
      p->Log.assign(static_cast<size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
      return -8;
    }
  }
  p->LogHead = p->LogTail = 0;
  p->LogFree = static_cast<uint16_t>(p->Log.size());
  p->LogOn = true;
  return 0;
}

int32_t ResetDispatchLog(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  p->LogHead = p->LogTail = 0;
  p->LogFree = static_cast<uint16_t>(p->Log.size());
  return 0;
}

int32_t DropDispatchLog(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  DropLog(*p);
  return 0;
}

int32_t ResumeDispatchLog(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  p->LogOn = !p->Log.empty();
  return 0;
}

int32_t PauseDispatchLog(int16_t handle) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  p->LogOn = false;
  return 0;
}

int32_t RecordDispatchEvent(int16_t handle, uint8_t type, uint8_t subtype, uint16_t count,
                            const void* bytes, uint16_t data) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  RecordLog(*p, type, subtype, count, bytes, data);
  return 0;
}

int32_t WriteDispatchLogFile(int16_t handle, const std::string& fileName, bool append, bool hex) {
  TPortPtr p = PortOf(handle);
  if (!p) return -1001;
  TCriticalSectionGuard guard(p->Lock);
  if (p->Log.empty() || LogEmpty(*p)) {
    DropLog(*p);
    return 0;
  }
  std::string out =
      "Time      Type      SubType       Data  OtherData\r\n"
      "----      ----      -------       ----  ---------\r\n";
  while (!LogEmpty(*p)) {
    TLogEntry e = ReadOldest(*p);
    DropOldest(*p);
    char head[64];
    std::snprintf(head, sizeof head, "%08u  %s  %s  %04X  ", e.Time,
                  Padded(e.Type < 5 ? kTypeNames[e.Type] : "", 8).c_str(),
                  Padded(e.Subtype < 13 ? kSubtypeNames[e.Subtype] : "", 12).c_str(), e.Data);
    out += head;
    size_t column = 41;
    for (char c : e.Bytes) {
      std::string text = ByteText(static_cast<uint8_t>(c), hex);
      column += text.size();
      if (column > 78) {
        out += "\r\n" + std::string(40, ' ');
        column = text.size() + 41;
      }
      out += text;
    }
    out += "\r\n";
  }
  int32_t result = WriteTextFile(fileName, out, append);
  DropLog(*p);
  return result;
}
