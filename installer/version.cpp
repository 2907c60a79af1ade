/*
 * Reads a version record from the ".qnversion" section of an ELF file, presents it as text, and
 * decides from versions and dates whether a new file replaces an existing one. ReadVersionRecord
 * finds the section and ParseRecord decodes it; TVersionResource::Read turns the numbers into
 * texts. The Decide functions get versions through FileVersionOf, which points one process-wide
 * resource at each file in turn, so what that resource holds lasts only until the next call.
 */
#include "installer/version.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/os/file_times.h"

namespace cmp_TVersion {
// The enum's order is the mapping: 0 to 32 run on from 0x401 to 0x421, and 33 to 44 index the
// table, so 33 gives 2052. A language inserted in the middle would shift all that follow.
uint16_t LanguageId(TLanguage language) {
  static const uint16_t later[] = {2052, 2055, 2057, 2058, 2060, 2064, 2067, 2068, 2070, 2074, 3084, 4108};
  int v = static_cast<int>(language);
  if (v >= 0 && v < 33) return static_cast<uint16_t>(0x401 + v);
  if (v >= 33 && v < 45) return later[v - 33];
  throw Exception("");
}
}  // namespace cmp_TVersion

uint16_t CodePage(TCharacterSet set) {
  // Indexed by the enum's value, so both orders must agree: 5 gives 1250. A value outside the 12
  // entries raises, which SetCharacterSet uses as its check.
  static const uint16_t pages[] = {0, 932, 949, 950, 1200, 1250, 1251, 1252, 1253, 1254, 1255, 1256};
  int v = static_cast<int>(set);
  if (v < 0 || v >= 12) throw Exception("");
  return pages[v];
}

// --- The record ------------------------------------------------------------------

namespace {

uint32_t Get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  // Goes from the highest byte down, so 78 56 34 12 reads as 0x12345678 on any host. The cast
  // keeps a byte above 0x7F from being sign-extended. There is no bounds check; callers make sure
  // four bytes are there.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}
uint16_t Get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint64_t Get64(const std::string& b, size_t at) {
  return static_cast<uint64_t>(Get32(b, at)) | static_cast<uint64_t>(Get32(b, at + 4)) << 32;
}
void Put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
}
void Put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v);
  b += static_cast<char>(v >> 8);
}

bool ParseRecord(const std::string& b, TVersionRecord* r) {
  // 38 is the fixed part: 4 bytes of mark, seven 32-bit fields (28) and three 16-bit ones (6).
  // This one test covers all the fixed reads below.
  if (b.size() < 38 || b.compare(0, 4, "QNVI") != 0) return false;
  r->fileMS = Get32(b, 4);
  r->fileLS = Get32(b, 8);
  r->productMS = Get32(b, 12);
  r->productLS = Get32(b, 16);
  r->fileOS = Get32(b, 20);
  r->fileType = Get32(b, 24);
  r->fileSubType = Get32(b, 28);
  r->language = Get16(b, 32);
  r->codePage = Get16(b, 34);
  size_t count = Get16(b, 36), at = 38;
  r->strings.clear();
  for (size_t i = 0; i < count; ++i) {
    std::string parts[2];
    for (auto& p : parts) {
      // Must pass before the length is read, and it also keeps at within the data, so the
      // subtraction in the next test cannot wrap below zero. A failure here leaves the record
      // partly filled, so callers must not use it after false.
      if (at + 2 > b.size()) return false;
      size_t len = Get16(b, at);
      at += 2;
      if (len > b.size() - at) return false;
      p = b.substr(at, len);
      at += len;
    }
    r->strings.emplace_back(parts[0], parts[1]);
  }
  return true;
}

bool ReadAt(OSFile& f, int64_t size, uint64_t offset, uint64_t count, std::string& out) {
  // Written as a subtraction because offset + count could overflow with values taken from a file.
  // With size 100 and offset 90, a count of 20 exceeds the 10 left and is refused, before any
  // memory is set aside for it.
  if (offset > static_cast<uint64_t>(size) || count > static_cast<uint64_t>(size) - offset) return false;
  out.assign(count, '\0');
  int64_t pos = 0;
  size_t done = 0;
  return f.Seek(static_cast<int64_t>(offset), 0, &pos) == 0 && f.Read(out.data(), count, &done) == 0 &&
         done == count;
}

}  // namespace

// The counterpart of ParseRecord: field order and widths must change in both together. The number
// of strings and each length take 16 bits, so each has to stay below 65536.
std::string EncodeVersionRecord(const TVersionRecord& r) {
  std::string b = "QNVI";
  for (uint32_t v : {r.fileMS, r.fileLS, r.productMS, r.productLS, r.fileOS, r.fileType, r.fileSubType}) Put32(b, v);
  Put16(b, r.language);
  Put16(b, r.codePage);
  Put16(b, static_cast<uint16_t>(r.strings.size()));
  for (const auto& [name, value] : r.strings) {
    Put16(b, static_cast<uint16_t>(name.size()));
    b += name;
    Put16(b, static_cast<uint16_t>(value.size()));
    b += value;
  }
  return b;
}

bool ReadVersionRecord(std::string_view fileName, TVersionRecord* record) {
  OSFile f;
  if (f.Open(fileName, FileOpenOptions{}) != 0) return false;
  int64_t size = 0;
  if (f.Size(&size) != 0) return false;
  std::string h;
  // ELF64, little-endian.
  if (!ReadAt(f, size, 0, 64, h) || h.compare(0, 4, "\x7f" "ELF") != 0 || h[4] != 2 || h[5] != 1) return false;
  uint64_t shoff = Get64(h, 0x28);
  uint16_t shentsize = Get16(h, 0x3A), shnum = Get16(h, 0x3C), shstrndx = Get16(h, 0x3E);
  // header() takes 64 bytes of each entry, so shorter entries are refused; longer ones are fine,
  // since shentsize is the stride. shstrndx has to name an entry that exists, as it leads to the
  // section names.
  if (shentsize < 64 || shnum == 0 || shstrndx >= shnum) return false;
  std::string table;
  if (!ReadAt(f, size, shoff, static_cast<uint64_t>(shentsize) * shnum, table)) return false;
  auto header = [&](size_t i) { return table.substr(i * shentsize, 64); };
  std::string strs = header(shstrndx);
  std::string names;
  if (!ReadAt(f, size, Get64(strs, 0x18), Get64(strs, 0x20), names)) return false;
  for (size_t i = 0; i < shnum; ++i) {
    std::string s = header(i);
    uint32_t nameAt = Get32(s, 0);
    // An offset outside the name table skips just this section. A name that runs to the table's
    // end is still terminated, because c_str() ends with a zero.
    if (nameAt >= names.size()) continue;
    if (std::strcmp(names.c_str() + nameAt, ".qnversion") != 0) continue;
    uint64_t size64 = Get64(s, 0x20);
    std::string data;
    // Once the section is found the search is over: one that is larger than 64 KiB or cannot be
    // read gives false, the same answer as a file with no version section.
    if (size64 > 65536 || !ReadAt(f, size, Get64(s, 0x18), size64, data)) return false;
    return ParseRecord(data, record);
  }
  return false;
}

// --- TVersionResource ---------------------------------------------------------------

void TVersionInfo::Clear() {
  // Read relies on this to wipe the previous file's values, so a text field added to the struct
  // must be added here too, or it would carry over to the next file.
  for (std::string* s : {&Comment, &CompanyName, &FileDescription, &FileVersion, &InternalName, &LegalCopyright,
                         &LegalTradeMarks, &OriginalFileName, &PrivateBuild, &ProductName, &ProductVersion,
                         &SpecialBuild, &FileOS, &FileType, &FileSubType})
    s->clear();
  PrimaryLanguage = 0;
}

TVersionResource::TVersionResource(TComponent* owner) : TComponent(owner) {}

void TVersionResource::SetFileName(const std::string& name) {
  // Reads again even when the name is unchanged, so setting the same name picks up a file that was
  // replaced meanwhile.
  fileName_ = name;
  Read();
}
void TVersionResource::SetLanguage(cmp_TVersion::TLanguage language) {
  // Called only for the exception it raises on an unknown value, before anything is stored, so a
  // refused language leaves the old one and its texts in place.
  cmp_TVersion::LanguageId(language);
  language_ = language;
  Read();
}
void TVersionResource::SetCharacterSet(TCharacterSet set) {
  CodePage(set);
  charset_ = set;
  Read();
}

namespace {

std::string Dotted(uint32_t ms, uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

// The high half names the system and the low half what runs on it: 0x10004 joins MS-Dos (0x10000)
// with 32 bit Windows (4). Only the listed pairs have a text.
std::string OsText(uint32_t os) {
  switch (os) {
    case 1: return "Windows 3.0 or later";
    case 2: return "16 bit OS/2 Presentation Manager";
    case 3: return "32 bit OS/2 Presentation Manager";
    case 4: return "32 bit Windows";
    case 0x10000: return "MS-Dos";
    case 0x10001: return "Windows 3.0 or later with MS-Dos";
    case 0x10004: return "32 bit Windows with MS-Dos";
    case 0x20000: return "16 bit OS/2";
    case 0x20002: return "16 bit OS/2 with Presentation Manager";
    case 0x30000: return "32 bit OS/2";
    case 0x30003: return "32 bit OS/2 with Presentation Manager";
    case 0x40000: return "Windows NT";
    case 0x40004: return "Windows NT with 32 bit Windows";
    default: return "Unknown";
  }
}

std::string TypeText(uint32_t type) {
  switch (type) {
    case 1: return "Application";
    case 2: return "Dynamic-Link Library";
    case 3: return "Device Driver";
    case 4: return "Font";
    case 5: return "Virtual Device Driver";
    case 7: return "Static-Link Library";
    default: return "Unknown";
  }
}

std::string SubTypeText(uint32_t type, uint32_t sub) {
  static const char* drivers[] = {"Printer", "Keyboard", "Language", "Display", "Mouse",
                                  "Network", "System",   "Installable", "Sound", "Communications"};
  static const char* fonts[] = {"Raster", "Vector", "TrueType"};
  // Subtypes count from 1 and the tables from 0, so driver subtype 4 is "Display". Types other
  // than driver and font have no subtypes and give an empty text, not "Unknown".
  if (type == 3) return sub >= 1 && sub <= 10 ? drivers[sub - 1] : "Unknown";
  if (type == 4) return sub >= 1 && sub <= 3 ? fonts[sub - 1] : "Unknown";
  return "";
}

}  // namespace

void TVersionResource::Read() {
  info_.Clear();
  TVersionRecord r;
  // A missing name or an unreadable record is no error here: the info just stays cleared, and an
  // empty FileVersion tells the caller.
  if (fileName_.empty() || !ReadVersionRecord(fileName_, &r)) return;
  info_.FileVersion = Dotted(r.fileMS, r.fileLS);
  info_.ProductVersion = Dotted(r.productMS, r.productLS);
  // The low ten bits are the primary language and the rest the variant: 2057 is 0x809 and gives 9.
  info_.PrimaryLanguage = r.language & 0x3FF;
  info_.FileOS = OsText(r.fileOS);
  info_.FileType = TypeText(r.fileType);
  info_.FileSubType = SubTypeText(r.fileType, r.fileSubType);
  // The strings are used only if the record has the chosen language and code page. The numeric
  // fields above are set before this test, so versions are known whatever language is chosen.
  if (r.language != cmp_TVersion::LanguageId(language_) || r.codePage != CodePage(charset_)) return;
  // FileVersion is not in this list, so it stays the dotted number that CompareVersions works on,
  // while a "ProductVersion" string does replace the dotted one.
  const std::pair<const char*, std::string*> keys[] = {
      {"Comment", &info_.Comment},           {"CompanyName", &info_.CompanyName},
      {"FileDescription", &info_.FileDescription}, {"InternalName", &info_.InternalName},
      {"LegalCopyright", &info_.LegalCopyright}, {"LegalTradeMarks", &info_.LegalTradeMarks},
      {"OriginalFileName", &info_.OriginalFileName}, {"PrivateBuild", &info_.PrivateBuild},
      {"ProductName", &info_.ProductName},   {"ProductVersion", &info_.ProductVersion},
      {"SpecialBuild", &info_.SpecialBuild}};
  for (const auto& [name, field] : keys)
    for (const auto& [n, v] : r.strings)
      if (n == name) {
        *field = v;
        // The first string of a name wins if the record holds it twice.
        break;
      }
}

TVersionResource& ProcessVersionResource() {
  static TVersionResource resource(nullptr);
  return resource;
}

std::string FileVersionOf(const std::string& fileName) {
  TVersionResource& r = ProcessVersionResource();
  r.SetFileName(fileName);
  return r.VersionInfo().FileVersion;
}

// --- Comparison ---------------------------------------------------------------------

namespace {

// Counts fields from 1: field 2 of "1.2.3" starts at 2 and ends at 3, giving "2". A field past the
// end comes back empty, just like one between two dots.
std::string VersionField(const std::string& v, int n) {
  size_t start = 0;
  for (int i = 1; i < n; ++i) {
    size_t p = v.find('.', start);
    if (p == std::string::npos) return {};
    start = p + 1;
  }
  size_t end = v.find('.', start);
  return v.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A field reads as an integer when it is decimal digits after an optional
// sign, of any length: a field is compared by its value whatever its width
// (read as text, 10000000000 would come out older than 9999999999).
bool ReadsAsInteger(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // Refuses an empty text and a lone sign, which also makes s[0] valid for CompareIntegers.
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Magnitudes of any length: leading zeros dropped, then longer is larger.
int CompareMagnitudes(std::string a, std::string b) {
  // For a number of zeros only the search gives npos, and the minimum turns that into erasing all
  // of it, so "0" and "000" both become empty and compare equal.
  a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
  b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int CompareIntegers(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s, bool& negative) {
    negative = s[0] == '-';
    std::string digits = (s[0] == '+' || s[0] == '-') ? s.substr(1) : s;
    if (digits.find_first_not_of('0') == std::string::npos) negative = false;  // -0 is 0
    return digits;
  };
  bool negA = false, negB = false;
  const std::string da = split(a, negA), db = split(b, negB);
  if (negA != negB) return negA ? -1 : 1;
  const int c = CompareMagnitudes(da, db);
  // Among negative numbers the larger magnitude is the smaller value, so the sign flips: -5
  // against -3 compares as 1 by magnitude and returns -1.
  return negA ? -c : c;
}

}  // namespace

// Field by field: the first field that is empty on both sides ends the
// comparison as equal (so "1..5" and "1..7" are equal), a field empty on
// one side only makes the other version newer, numbers compare by value,
// anything else by character codes.
int CompareVersions(const std::string& first, const std::string& second) {
  // Takes the field count of the longer version, so "1.2" against "1.2.3" runs to field 3, where
  // the first is empty and the result is 2. Results are 0 for equal, 1 for the first newer and 2
  // for the second newer.
  const int fields = static_cast<int>(std::max(std::count(first.begin(), first.end(), '.'),
                                               std::count(second.begin(), second.end(), '.'))) + 1;
  for (int n = 1; n <= fields; ++n) {
    const std::string a = VersionField(first, n), b = VersionField(second, n);
    if (a.empty() && b.empty()) return 0;
    if (a.empty() != b.empty()) return a.empty() ? 2 : 1;
    // If either field is not a number, the common length is compared by bytes and then the longer
    // one is newer: "1a" beats "1".
    int c = (ReadsAsInteger(a) && ReadsAsInteger(b))
                ? CompareIntegers(a, b)
                : (std::memcmp(a.data(), b.data(), std::min(a.size(), b.size())) != 0
                       ? std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()))
                       : static_cast<int>(a.size()) - static_cast<int>(b.size()));
    if (c > 0) return 1;
    if (c < 0) return 2;
  }
  return 0;
}

namespace {

uint8_t FromCompare(int c) { return c == 0 ? kDecideKeepSame : (c == 1 ? kDecideReplace : kDecideKeepNewer); }

// The file's date when it opens for reading, else false.
bool OpenDate(const std::string& file, TDateTime& date) {
  OSFile f;
  if (f.Open(file, FileOpenOptions{}) != 0) return false;
  return GetFileDate(file, &date) == 0;
}

uint8_t ByDates(TDateTime newer, TDateTime existing) {
  // Dates count in days, so this turns them into whole seconds. Rounding keeps tiny floating-point
  // differences between two equal times from making one look newer.
  long long a = std::llround(newer * 86400.0), b = std::llround(existing * 86400.0);
  return a > b ? kDecideReplace : (a == b ? kDecideKeepSame : kDecideKeepNewer);
}

uint8_t Decide(TOverwriteType rule, const std::string& newVersion, const std::string& existing,
               bool newDateKnown, TDateTime newDate) {
  switch (rule) {
    case owAlways: return kDecideReplace;
    // "Never" protects only a file that is there; with nothing at the path the new file is still
    // written.
    case owNever: return (!existing.empty() && FileExists(existing)) ? kDecideKeepNewer : kDecideReplace;
    // A file without a version record counts as an empty version: a new file that has a version
    // replaces it, and two without one compare as the same.
    case owVersion: return FromCompare(CompareVersions(newVersion, FileVersionOf(existing)));
    case owDate:
    case owVersionDate: {
      if (rule == owVersionDate) {
        int c = CompareVersions(newVersion, FileVersionOf(existing));
        // A difference in version settles it; only equal versions go on to the dates.
        if (c != 0) return FromCompare(c);
      }
      TDateTime old = 0;
      // Both dates are needed. If either is unknown the answer is kDecideFailed and not a guess,
      // so callers must handle that value apart from keep and replace.
      if (!newDateKnown || !OpenDate(existing, old)) return kDecideFailed;
      return ByDates(newDate, old);
    }
  }
  return kDecideFailed;
}

}  // namespace

uint8_t DecideFileAgainstFile(const std::string& newFile, const std::string& existing, TOverwriteType rule) {
  TDateTime date = 0;
  bool known = OpenDate(newFile, date);
  // FileVersionOf returns its own string, so the new file's version stays valid when Decide points
  // the shared resource at the existing file.
  return Decide(rule, FileVersionOf(newFile), existing, known, date);
}

uint8_t DecideMemberAgainstFile(const std::string& storedVersion, const std::string& existing, TOverwriteType rule,
                                TDateTime storedDate) {
  // The new side's version and date come from the caller, so no new file is opened and its date
  // counts as known.
  return Decide(rule, storedVersion, existing, true, storedDate);
}
