/*
 * Turns the numeric codes of the serial, fax and telephony functions into texts and exceptions,
 * and back into codes. IdByRule computes a text id from a code, and LoadResString finds the text
 * in a table that TQcStringTexts objects fill when they are constructed. RaiseOnError uses a
 * second table, from code to exception class, and falls back on ranges of codes. Separately,
 * TQcStringResource reads packed string tables from a named registry and caches what it finds. The
 * shared tables are built on first use, and a mutex guards the text table and the resource
 * registry.
 */
#include "fax/qc_errors.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/core/classes.h"

namespace {

// Guards StringTable, which may be filled and read from different threads.
std::mutex tableLock;

// A function-local static is built at its first use, so a TQcStringTexts object in another source
// file can add texts during static start-up, whatever the order of initialisation.
std::map<uint16_t, std::string>& StringTable() {
  static std::map<uint16_t, std::string> table;
  return table;
}

// The texts of the serial and fax codes. The telephony texts come with
// their classes in the header.
const TQcStringTexts kErrorTexts{
    {11020, "OK"},
    {11121, "Bad handle passed to com function"},
    {11122, "Bad argument passed to function"},
    {11123, "Got quit message"},
    {11124, "Terminal buffer greater than 65521"},
    {11125, "ComPort component not assigned"},
    {11126, "Internal error creating window class"},
    {11127, "Modem component not assigned"},
    {11128, "Phonebook component not assigned"},
    {11129, "Component not compatible with WinSock"},
    {11221, "ie_BadId - Specified comport doesn't exist"},
    {11222, "ie_Baudrate - unsupported baud rate"},
    {11223, "ie_Bytesize - invalid byte size"},
    {11224, "ie_Default - error in default parameters"},
    {11225, "ie_Hardware - Specified comport in use"},
    {11226, "ie_Memory - unable to allocate queues"},
    {11227, "ie_NOpen - device not open"},
    {11228, "ie_Open - device already open"},
    {11229, "No more handles, can't open port"},
    {11230, "No timers available"},
    {11231, "The ComNumber property of the TQcComPort has not been set"},
    {11321, "No device layer specified"},
    {11322, "Function not supported by driver"},
    {11323, "EnableCommNotification failed"},
    {11324, "Failed to put entire block"},
    {11325, "Failed to get entire block"},
    {11326, "Output buffer too small for block"},
    {11327, "Buffer is empty"},
    {11328, "Tracing not enabled"},
    {11329, "Logging not enabled"},
    {11421, "StartModem has not been called"},
    {11422, "Modem is busy elsewhere"},
    {11423, "Modem is not currently dialing"},
    {11424, "Dialer is not dialing"},
    {11425, "Dialer is already dialing"},
    {11426, "Modem is not responding"},
    {11427, "Invalid command sent to modem"},
    {11428, "Wrong modem status requested"},
    {11521, "No more trigger slots"},
    {11522, "Data trigger too long"},
    {11523, "Bad trigger handle"},
    {11621, "Bad format in file list"},
    {11622, "No search mask specified during transmit"},
    {11623, "No files matched search mask"},
    {11624, "Directory in search mask doesn't exist"},
    {11625, "Cancel requested"},
    {11626, "Fatal time out"},
    {11627, "Unrecoverable event during protocol"},
    {11628, "Too many errors during protocol"},
    {11629, "Block sequence error in Xmodem"},
    {11630, "No filename specified in protocol receive"},
    {11631, "File was rejected"},
    {11632, "Cant write file"},
    {11633, "Kermit window table is full, fatal error"},
    {11634, "Aborting due to carrier loss"},
    {11635, "Function not supported by protocol"},
    {11721, "Key too long"},
    {11722, "Data too large"},
    {11723, "Internal INI database error"},
    {11724, "Error writing INI database"},
    {11725, "Error reading INI database"},
    {11726, "Internal INI database error"},
    {11727, "Record already exists"},
    {11728, "Record not found"},
    {11729, "Bad INI database name"},
    {11730, "INI database is full"},
    {11731, "INI database is empty"},
    {11732, "Internal INI database error"},
    {11733, "Bad field list"},
    {11734, "Bad field for index"},
    {11821, "File is not a QFX file"},
    {11822, "Unsupported graphics file format"},
    {11823, "User aborted fax conversion"},
    {11824, "User aborted fax unpack"},
    {11825, "CreateBitmapIndirect API failure"},
    {11870, "no image loaded into viewer"},
    {11871, "no block of image marked"},
    {11890, "Fax incompatible with remote fax"},
    {11891, "Bad response from modem"},
    {11892, "Modems failed to train"},
    {11893, "Error while initializing modem"},
    {11894, "Called fax number was busy"},
    {11895, "Called fax number answered with voice"},
    {11896, "Incoming data call"},
    {11897, "No dial tone"},
    {11898, "Failed to connect to remote fax"},
    {11899, "Fax failed in mid-session"},
    {11900, "Fax failed at page end"},
    {11902, "Multiple resolutions per session not supported"},
    {11022, "File not found"},
    {11023, "Path not found"},
    {11024, "Too many open files"},
    {11025, "File access denied"},
    {11026, "Invalid file handle"},
    {11028, "Insufficient memory"},
    {11035, "Invalid drive"},
    {11038, "No more files"},
    {11920, "Attempt to read beyond end of file"},
    {11921, "Disk is full"},
    {11922, "File/device not assigned"},
    {11923, "File/device not open"},
    {11924, "File/device not open for input"},
    {11925, "File/device not open for output"},
    {11970, "Disk is write-protected"},
    {11971, "Unknown disk unit"},
    {11972, "Drive is not ready"},
    {11973, "Unknown command"},
    {11974, "Data error"},
    {11975, "Bad request structure length"},
    {11976, "Seek error"},
    {11977, "Unknown media type"},
    {11978, "Disk sector not found"},
    {11979, "Printer is out of paper"},
    {11980, "Device write error"},
    {11981, "Device read error"},
    {11982, "General failure"},
#define QN_QC_TAPI_TEXT(Name, Code, Text) {static_cast<uint16_t>(-(Code)), Text},
    QN_QC_TAPI_LEAVES(QN_QC_TAPI_TEXT)
#undef QN_QC_TAPI_TEXT
    {13934, "Unexpected TAPI error"},
};

uint16_t IdByRule(int32_t code, bool telephony) {
  // Widened before negation, because the lowest int32_t has no positive counterpart in 32 bits.
  uint32_t n = static_cast<uint32_t>(code < 0 ? -static_cast<int64_t>(code) : code);
  // Telephony ids are the code without its sign, so -13800 has id 13800.
  if (telephony && n >= 13800 && n <= 13934) return static_cast<uint16_t>(n);
  // This range needs its own offset: the general rule would send 101 to 11121, the id that 1001
  // already has. Instead 150 becomes 11970, "Disk is write-protected".
  if (n >= 100 && n <= 199) return static_cast<uint16_t>(n + 11820);
  // Each thousand is squeezed into a block of 100 ids: -2008 gives 8 + 200 + 11020 = 11228,
  // "device already open".
  return static_cast<uint16_t>((n % 1000) + (n / 1000) * 100 + 11020);
}

using TRaise = void (*)(int32_t code);

// One instance per exception class gives them all the signature TRaise, so the table can hold
// plain function pointers.
template <typename E>
[[noreturn]] void Raise(int32_t code) {
  throw E(code);
}

const std::map<int32_t, TRaise>& RaiseTable() {
  static const std::map<int32_t, TRaise> table = [] {
    std::map<int32_t, TRaise> t;
#define QN_QC_RAISE(Name, Group, Code) t[Code] = &Raise<Name>;
#define QN_QC_RAISE_TAPI(Name, Code, Text) t[Code] = &Raise<Name>;
    QN_QC_LEAVES(QN_QC_RAISE)
    QN_QC_TAPI_LEAVES(QN_QC_RAISE_TAPI)
#undef QN_QC_RAISE_TAPI
#undef QN_QC_RAISE
    t[-7003] = t[-7006] = t[-7012] = &Raise<EInternal>;
    // These codes share a class, but Raise passes on the code that was looked up, not one fixed
    // for the class. Being assigned after the macros, they replace any entry with the same key.
    t[-6006] = t[-6008] = t[-6009] = &Raise<EProtocol>;
    return t;
  }();
  return table;
}

// The texts of TQcStringResource itself, and the socket error table that
// the program carries but does not read.
std::string BuildTable(std::initializer_list<std::pair<uint16_t, const char*>> records) {
  // A record is the id in two bytes, low byte first, then the text and a zero byte: id 1 starts
  // with 01 00. Lookup reads this same layout.
  std::string bytes;
  for (const auto& [id, text] : records) {
    bytes += static_cast<char>(id & 0xFF);
    bytes += static_cast<char>(id >> 8);
    bytes += text;
    bytes += '\0';
  }
  return bytes;
}

std::mutex resourceLock;

// Callers keep pointers to the strings in here. A std::map does not move its elements when others
// are added, so those pointers stay valid.
std::map<std::string, std::string>& Resources() {
  static std::map<std::string, std::string> resources{
      {"QCSTRES_STRINGS", BuildTable({{1, "String not found: %d"},
                                      {2, "Cannot lock resource"},
                                      {3, "String resource not found: %s"},
                                      {4, "Unable to open string resource: %s"}})},
      {"QCSOCK_ERROR_STRINGS_ENGLISH", BuildTable({})},
  };
  return resources;
}

std::string ResourceText(uint16_t id) {
  static TQcStringResource own("QCSTRES_STRINGS");
  static std::mutex ownLock;
  // GetString changes the cache of the shared object, so callers must take turns.
  std::lock_guard<std::mutex> guard(ownLock);
  return own.GetString(id);
}

// Replaces the first %s only; a pattern without one comes back unchanged.
std::string Format(const std::string& pattern, const std::string& s) {
  std::string out = pattern;
  size_t p = out.find("%s");
  if (p != std::string::npos) out.replace(p, 2, s);
  return out;
}

}  // namespace

EQcException::EQcException(int32_t code)
    : Exception(LoadResString(ErrorStringId(code))), ErrorCode(code) {}

TQcStringTexts::TQcStringTexts(std::initializer_list<std::pair<uint16_t, const char*>> texts) {
  std::lock_guard<std::mutex> guard(tableLock);
  // A later text for the same id replaces the earlier one.
  for (const auto& [id, text] : texts) StringTable()[id] = text;
}

std::string LoadResString(uint16_t id) {
  std::lock_guard<std::mutex> guard(tableLock);
  // An unknown id gives an empty string, not an error. The text is copied while the lock is held.
  auto it = StringTable().find(id);
  return it == StringTable().end() ? std::string() : it->second;
}

uint16_t ErrorStringId(int32_t code) { return IdByRule(code, true); }

// Without the telephony rule, code -13800 is folded like the rest, to 800 + 1300 + 11020 = 13120.
// The text is cut to 79 characters.
std::string ErrorCodeText(int32_t code) { return LoadResString(IdByRule(code, false)).substr(0, 79); }

int32_t RaiseOnError(const TComponent* component, int32_t code) {
  // Zero and positive values are results, not errors, and go back to the caller. While the
  // component is loading a negative code is returned too, so callers cannot count on an exception
  // then. The component may be null.
  if (code >= 0 || (component && component->IsLoading())) return code;
  auto it = RaiseTable().find(code);
  // Does not return, because each function in the table throws.
  if (it != RaiseTable().end()) it->second(code);
  // -8 lies inside the range tested next, so it must be picked out first to become EOutOfMemory.
  if (code == -8) throw EOutOfMemory(LoadResString(ErrorStringId(code)));
  // The exception carries the positive number, so -2 is raised with 2; ExceptionToCode puts the
  // sign back.
  if (code >= -162 && code <= -2) throw EInOutError(LoadResString(ErrorStringId(code)), -code);
  throw EQcException(std::string("Comms exception"));
}

// The reverse of RaiseOnError for exceptions that carry a code; an exception of any other type
// becomes -9999.
int32_t ExceptionToCode(const std::exception& e) {
  if (auto* qc = dynamic_cast<const EQcException*>(&e)) return qc->ErrorCode;
  if (auto* io = dynamic_cast<const EInOutError*>(&e)) return -io->ErrorCode;
  if (dynamic_cast<const EOutOfMemory*>(&e)) return -8;
  return -9999;
}

const std::string* FindRcDataResource(const std::string& name) {
  std::lock_guard<std::mutex> guard(resourceLock);
  auto it = Resources().find(name);
  // The pointer is used after the lock is released. Registering the same name again changes the
  // string it points to.
  return it == Resources().end() ? nullptr : &it->second;
}

TQcStringResource::TQcStringResource(const char* resourceName) {
  // A null name makes an object without data, in which Lookup finds nothing.
  if (!resourceName) return;
  data_ = FindRcDataResource(resourceName);
  if (!data_) throw EApStringResourceError(Format(ResourceText(3), resourceName));
}

bool TQcStringResource::Lookup(uint16_t id, std::string& text) const {
  if (!data_) return false;
  const std::string& d = *data_;
  size_t p = 0;
  // Stops when fewer than two bytes are left, too few for another id.
  while (p + 2 <= d.size()) {
    // The bytes go through unsigned char, because a signed char of 0x80 or more would be extended
    // and spoil the other half of the id.
    uint16_t recordId = static_cast<uint16_t>(static_cast<unsigned char>(d[p]) |
                                              (static_cast<unsigned char>(d[p + 1]) << 8));
    p += 2;
    size_t end = d.find('\0', p);
    // A last record without its zero byte runs to the end of the data.
    if (end == std::string::npos) end = d.size();
    // An empty text ends the search, even if its id matches; records behind it are not reached.
    if (end == p) return false;
    if (recordId == id) {
      text = d.substr(p, end - p);
      return true;
    }
    p = end + 1;
  }
  return false;
}

std::string TQcStringResource::GetString(uint16_t id) {
  // A hit does not move the entry, so the cache drops the texts added first, not those used least
  // recently.
  for (const auto& [cachedId, text] : cache_)
    if (cachedId == id) return text;
  std::string text;
  if (!Lookup(id, text)) {
    if (RaiseWhenMissing) {
      std::string pattern = ResourceText(1);
      size_t p = pattern.find("%d");
      if (p != std::string::npos) pattern.replace(p, 2, std::to_string(id));
      throw EApStringResourceError(pattern);
    }
    return {};
  }
  // Clearing several entries at once saves doing it for each new text: with a limit of 20, a full
  // cache shrinks to 14 and then takes the new one. For limits of 5 or less the threshold is never
  // passed, and the test for empty ends the loop.
  if (static_cast<int>(cache_.size()) >= CacheLimit)
    while (!cache_.empty() && static_cast<int>(cache_.size()) >= CacheLimit - 5) cache_.pop_front();
  cache_.emplace_back(id, text);
  return text;
}

void RegisterRcDataResource(const std::string& name, std::string bytes) {
  std::lock_guard<std::mutex> guard(resourceLock);
  Resources()[name] = std::move(bytes);
}
