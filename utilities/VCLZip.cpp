#include "utilities/VCLZip.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "platform/core/files.h"
#include "platform/core/strings.h"
#include "platform/os/beneath_file.h"
#include "platform/os/regular_file.h"
#include "platform/os/zip_store.h"

namespace {

std::string LowerText(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool MatchFrom(const std::string& name, size_t n, const std::string& mask, size_t m) {
  while (m < mask.size()) {
    if (mask[m] == '*') {
      while (m < mask.size() && mask[m] == '*') ++m;
      if (m == mask.size()) return true;
      for (size_t k = n; k <= name.size(); ++k)
        if (MatchFrom(name, k, mask, m)) return true;
      return false;
    }
    if (n == name.size()) return false;
    if (mask[m] != '?' && mask[m] != name[n]) return false;
    ++n;
    ++m;
  }
  return n == name.size();
}

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF): the only names besides CP437 an archive can hold.
bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t extra = b < 0x80 ? 0 : b >= 0xC2 && b < 0xE0 ? 1 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xF0 && b < 0xF5 ? 3 : 9;
    if (extra == 9 || i + extra >= s.size()) return false;
    uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// An entry name as the suite shows it. '\' in an archive is another
// system's separator, so it stays itself rather than being kept as part of
// a name.
std::string EntryText(const std::string& utf8) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t slash = utf8.find('\\', start);
    out += FileNameFromUtf8(utf8.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return out;
    out += '\\';
    start = slash + 1;
  }
}

std::string AfterSlash(const std::string& name) {
  const size_t cut = name.find_last_of('/');
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::string FolderOf(const std::string& name) {
  const size_t cut = name.find_last_of('/');
  return cut == std::string::npos ? std::string() : name.substr(0, cut);
}

// The name an entry is written under, beneath the destination, or "" when
// it would leave it: an absolute name, a drive, "..", "." or an empty part,
// or a zero byte anywhere (the system would end the name there, so "..\0x"
// would reach the folder above).
std::string SafeRelative(const std::string& stored, bool keepFolders) {
  if (stored.find('\0') != std::string::npos) return "";
  std::string name = stored;
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!keepFolders) name = AfterSlash(name);
  if (name.empty() || name[0] == '/' || (name.size() >= 2 && name[1] == ':')) return "";
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return "";
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return name;
}

// Whether a part of the name is longer than a folder entry may be (the
// system's NAME_MAX, 255 bytes).
bool PartTooLong(const std::string& relative) {
  size_t start = 0;
  for (;;) {
    const size_t slash = relative.find('/', start);
    const size_t end = slash == std::string::npos ? relative.size() : slash;
    if (end - start > 255) return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

// The DOS 8.3 form of one name: at most eight characters, a dot and three,
// upper case, without spaces or further dots.
std::string ShortForm(const std::string& part) {
  const size_t dot = part.find_last_of('.');
  std::string base = dot == std::string::npos || dot == 0 ? part : part.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : part.substr(dot + 1);
  auto clean = [](const std::string& s, size_t most) {
    std::string out;
    for (char c : s)
      if (c != ' ' && c != '.' && out.size() < most) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  };
  base = clean(base, 8);
  ext = clean(ext, 3);
  return ext.empty() ? base : base + "." + ext;
}

TDateTime FromUnixTime(int64_t t) {
  const time_t when = static_cast<time_t>(t);
  std::tm tm{};
  localtime_r(&when, &tm);
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, date)) return 0;
  TryEncodeTime(tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59), 0, time);
  return date + time;
}

// Why an entry of an archive cut short while it was listed is not written.
constexpr const char* kCutShort = "The zip file was cut short while it was open: it now ends before this file's data";


int RateOf(int64_t size, int64_t compressed) {
  if (size <= 0) return 0;
  return static_cast<int>(std::llround(static_cast<double>(size - compressed) * 100.0 / static_cast<double>(size)));
}

}  // namespace

bool MatchesMask(const std::string& name, const std::string& mask) {
  std::string m = LowerText(mask);
  // "*.*" takes names without a dot too, as it always has.
  if (m == "*.*") m = "*";
  return MatchFrom(LowerText(name), 0, m, 0);
}

TVCLZip::TVCLZip() = default;
TVCLZip::~TVCLZip() = default;

void TVCLZip::CheckCancel() {
  if (cancel_) {
    cancel_ = false;
    throw EUserCanceled("Cancel");
  }
}

void TVCLZip::ReadZip() {
  std::unique_ptr<TZipStore> previous = std::move(store_);
  entries_.clear();
  comment_.clear();
  if (ZipName.empty() || ZipName.back() == '?') return;
  const std::string path = ResolveFileName(ZipName);
  // The names the file's directory gave when it was read last, by where
  // each entry's header stands: an archive cut since, inside a header,
  // names that entry by them.
  std::map<uint64_t, std::string> listed;
  if (previous && previous->Path() == path)
    for (size_t i = 0; i < previous->Items().size(); ++i) listed.emplace(previous->HeaderAt(i), previous->Items()[i].Name);
  previous.reset();
  if (!FileStateOf(path).Exists) return;
  try {
    store_ = std::make_unique<TZipStore>(path, TZipStore::Change);
  } catch (const EZipIncomplete&) {
    const TIncompleteZipMode mode = OnInCompleteZip ? OnInCompleteZip() : izAssumeBad;
    if (mode == izAssumeBad) {
      store_ = TZipStore::Recover(path);
      const TZipStore::TUnread& unread = store_->Unread();
      // A name the file cuts off is no name: the directory's is given
      // where it was read, else none ("an entry whose name is cut off").
      std::string name = unread.NameCut ? std::string() : unread.Name;
      if (const auto it = listed.find(unread.At); unread.Header && it != listed.end()) name = it->second;
      if (unread.Bytes > 0 && OnPartNotRead)
        OnPartNotRead(EntryText(name), unread.Header, static_cast<int64_t>(unread.Bytes));
    } else if (mode == izAssumeMulti) {
      throw EInOutError(ZipName + " is not complete. Zip files spanning several disks are not available.", 5);
    } else {
      throw EInOutError(ZipName + " is not a zip file", 5);
    }
  }
  Adopt(std::move(store_));
}

void TVCLZip::Adopt(std::unique_ptr<TZipStore> store) {
  store_ = std::move(store);
  entries_.clear();
  comment_ = FileNameFromUtf8(store_->Comment());
  entries_.reserve(store_->Items().size());
  for (size_t i = 0; i < store_->Items().size(); ++i) entries_.push_back(TEntry{i});
  Sort(SortMode);
}

void TVCLZip::Sort(TZipSortMode mode) {
  SortMode = mode;
  if (!store_) return;
  const auto& items = store_->Items();
  // The texts compared, made once per entry rather than once per comparison.
  std::vector<std::string> first(items.size()), second(items.size());
  for (const TEntry& e : entries_) {
    const std::string& name = items[e.Index].Name;
    switch (mode) {
      case ByName: first[e.Index] = LowerText(name); break;
      case ByFileName:
        first[e.Index] = LowerText(AfterSlash(name));
        second[e.Index] = LowerText(name);
        break;
      case ByDirectoryName:
        first[e.Index] = LowerText(FolderOf(name));
        second[e.Index] = LowerText(AfterSlash(name));
        break;
      default: break;
    }
  }
  auto less = [&](const TEntry& a, const TEntry& b) {
    const TZipItem& x = items[a.Index];
    const TZipItem& y = items[b.Index];
    switch (mode) {
      case ByName: return first[a.Index] < first[b.Index];
      case ByFileName:
      case ByDirectoryName:
        return first[a.Index] != first[b.Index] ? first[a.Index] < first[b.Index] : second[a.Index] < second[b.Index];
      case ByDate: return x.MTime < y.MTime;
      case ByCompressedSize: return x.CompressedSize < y.CompressedSize;
      case ByUnCompressedSize: return x.Size < y.Size;
      case ByRate:
        return RateOf(static_cast<int64_t>(x.Size), static_cast<int64_t>(x.CompressedSize)) <
               RateOf(static_cast<int64_t>(y.Size), static_cast<int64_t>(y.CompressedSize));
      case ByNone: return a.Index < b.Index;
    }
    return false;
  };
  std::stable_sort(entries_.begin(), entries_.end(), [&](const TEntry& a, const TEntry& b) {
    if (mode != ByNone && !less(a, b) && !less(b, a)) return a.Index < b.Index;
    return less(a, b);
  });
}

void TVCLZip::FillList(std::vector<std::string>& list) const {
  list.clear();
  for (int i = 0; i < Count(); ++i) list.push_back(FullName(i));
}

int64_t TVCLZip::ZipSize() const {
  if (!store_) return 0;
  return FileStateOf(ResolveFileName(ZipName)).Size;
}

std::string TVCLZip::FullName(int i) const {
  return EntryText(store_->Items().at(entries_.at(static_cast<size_t>(i)).Index).Name);
}
std::string TVCLZip::Filename(int i) const { return AfterSlash(FullName(i)); }
std::string TVCLZip::Pathname(int i) const {
  const std::string folder = FolderOf(FullName(i));
  return folder.empty() ? folder : folder + "/";
}
TDateTime TVCLZip::DateTime(int i) const {
  return FromUnixTime(store_->Items().at(entries_.at(static_cast<size_t>(i)).Index).MTime);
}
int64_t TVCLZip::CompressedSize(int i) const {
  return static_cast<int64_t>(store_->Items().at(entries_.at(static_cast<size_t>(i)).Index).CompressedSize);
}
int64_t TVCLZip::UnCompressedSize(int i) const {
  return static_cast<int64_t>(store_->Items().at(entries_.at(static_cast<size_t>(i)).Index).Size);
}
bool TVCLZip::IsEncrypted(int i) const { return store_->Items().at(entries_.at(static_cast<size_t>(i)).Index).Encrypted; }
bool TVCLZip::HasComment(int i) const { return !FileComment(i).empty(); }
std::string TVCLZip::FileComment(int i) const {
  return FileNameFromUtf8(store_->Items().at(entries_.at(static_cast<size_t>(i)).Index).Comment);
}
void TVCLZip::SetFileComment(int i, const std::string& comment) {
  store_->SetItemComment(entries_.at(static_cast<size_t>(i)).Index, FileNameToUtf8(comment));
}
void TVCLZip::SetZipComment(const std::string& comment) {
  if (!store_) throw EInOutError("No zip file is open", 5);
  store_->SetComment(FileNameToUtf8(comment));
  comment_ = comment;
}
std::string TVCLZip::CompressMethodName(int i) const {
  switch (store_->Items().at(entries_.at(static_cast<size_t>(i)).Index).Method) {
    case 0: return "Stored";
    case 1: return "Shrunk";
    case 6: return "Imploded";
    case 8: return "Deflated";
    case 9: return "Deflate64";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "XZ";
    default: return "Unknown";
  }
}

void TVCLZip::SetSelected(int i, bool on) { entries_.at(static_cast<size_t>(i)).Selected = on; }
void TVCLZip::ClearSelected() {
  for (TEntry& e : entries_) e.Selected = false;
}

void TVCLZip::SaveModifiedZipFile() {
  if (!store_) return;
  store_->Save();
  ReadZip();
}

bool TVCLZip::WantedForUnzip(int i) const {
  if (DoAll || entries_.at(static_cast<size_t>(i)).Selected) return true;
  const std::string full = FullName(i);
  for (const std::string& mask : FilesList) {
    const bool withFolder = mask.find_first_of("/\\") != std::string::npos;
    std::string m = mask;
    std::replace(m.begin(), m.end(), '\\', '/');
    if (MatchesMask(withFolder ? full : AfterSlash(full), m)) return true;
  }
  return false;
}

int TVCLZip::UnZip() {
  done_ = 0;
  cancel_ = false;
  if (!store_) ReadZip();
  if (!store_) return 0;
  const auto& items = store_->Items();
  std::vector<int> wanted;
  int64_t total = 0;
  for (int i = 0; i < Count(); ++i) {
    if (!WantedForUnzip(i)) continue;
    wanted.push_back(i);
    total += UnCompressedSize(i);
  }
  std::string dest = DestDir.empty() ? "." : DestDir;
  const std::string root = ResolveFileName(dest);
  if (!DirectoryExists(dest)) throw EInOutError("The folder " + dest + " does not exist", 3);
  // The directory's sizes are checked against the space first, so that an
  // archive that claims more than the disk holds stops before writing; an
  // entry that inflates past its claimed size stops at that size.
  if (static_cast<uint64_t>(total) > FreeBytesIn(root))
    throw EInOutError("Not enough free space in " + dest + " to unzip " + std::to_string(total) + " bytes", 112);
  int files = 0;
  for (int i : wanted)
    if (!items[entries_[static_cast<size_t>(i)].Index].Directory) ++files;
  if (OnStartUnZipInfo) OnStartUnZipInfo(files, total);
  int64_t processed = 0;
  // Resolved once: each entry is written beneath this folder.
  unzipRoot_ = root;
  // Each file takes its name once it is whole; all of them reach the disk
  // together before the extraction ends, however it ends.
  TBeneathFolders folders;
  const auto flush = [&folders, &dest] {
    if (const int e = folders.Flush(); e != 0)
      throw EInOutError("The files unzipped into " + dest + " could not be written to the disk: " + std::strerror(e), 5);
  };
  try {
    for (int i : wanted) {
      CheckCancel();
      if (ExtractOne(i, processed, total, folders)) ++done_;
    }
  } catch (...) {
    folders.Flush();
    throw;
  }
  flush();
  return done_;
}

bool TVCLZip::ReadEntry(const TZipItem& item, TZipItemReader& reader, TBeneathFile& file, const std::string& shown,
                        uint32_t& crcOut, std::string& damage, bool& archiveAtFault, int64_t& processed,
                        int64_t total) {
  damage.clear();
  archiveAtFault = false;
  file.Begin();
  std::vector<unsigned char>& buffer = buffer_;
  buffer.resize(1 << 16);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t written = 0;
  bool damaged = false;
  for (;;) {
    size_t n = 0;
    try {
      n = reader.Read(buffer.data(), buffer.size());
    } catch (const EZipMisplaced& e) {
      damage = e.what();
      damaged = archiveAtFault = true;
      break;
    } catch (const EInOutError& e) {
      damage = e.what();
      damaged = true;
      break;
    }
    if (n == 0) break;
    if (written + n > item.Size) {
      // More than the directory claims: the entry is not what it says.
      damage = "The data inflates past its stated size of " + Grouped(item.Size) + " bytes";
      damaged = true;
      break;
    }
    crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
    file.Write(buffer.data(), n);
    written += n;
    processed += static_cast<int64_t>(n);
    if (OnFilePercentDone) OnFilePercentDone(shown, item.Size ? static_cast<int>(written * 100 / item.Size) : 100);
    if (OnTotalPercentDone && total > 0) OnTotalPercentDone(static_cast<int>(processed * 100 / total));
    CheckCancel();
  }
  if (!damaged && written < item.Size) {
    damage = "The data ends after " + Grouped(written) + " of its stated " + Grouped(item.Size) + " bytes";
    damaged = true;
  }
  // An archive cut short under the reader reads short or not at all; that
  // is no fault of the entry's bytes, and is told as what it is.
  if (damaged && store_->CutShort()) {
    damage = kCutShort;
    archiveAtFault = true;
  }
  crcOut = static_cast<uint32_t>(crc);
  // Only data that came whole, to its stated size, has a CRC to compare.
  return !damaged && crcOut == item.Crc;
}

bool TVCLZip::ExtractOne(int i, int64_t& processed, int64_t total, TBeneathFolders& folders) {
  const TZipItem& item = store_->Items()[entries_[static_cast<size_t>(i)].Index];
  const std::string shown = FullName(i);
  // A folder entry matters only when folders are recreated; its name is
  // checked without the closing '/'.
  if (item.Directory && !RecreateDirs) return false;
  const std::string relative =
      SafeRelative(item.Directory ? item.Name.substr(0, item.Name.size() - 1) : item.Name, RecreateDirs);
  if (relative.empty()) {
    if (OnSkippingFile) OnSkippingFile(shown, srUnsafePath);
    return false;
  }
  if (item.Overlaps) {
    if (OnSkippingFile) OnSkippingFile(shown, srOverlap);
    return false;
  }
  if (PartTooLong(relative)) {
    if (OnSkippingFile) OnSkippingFile(shown, srNameTooLong);
    return false;
  }
  std::string dest = DestDir.empty() ? "." : DestDir;
  if (dest.back() != '/' && dest.back() != '\\') dest += "/";
  std::string root = unzipRoot_;
  std::string rel = relative;
  if (item.Directory) {
    // Folders are made beneath the destination; they are not counted.
    try {
      TBeneathFile folder(root, rel + "/x", true, &folders);
    } catch (const EUnsafePath&) {
      if (OnSkippingFile) OnSkippingFile(shown, srUnsafePath);
    }
    return false;
  }
  std::string target = dest + FileNameFromUtf8(rel);
  bool skip = false;
  if (OnStartUnZip) OnStartUnZip(i, target, skip);
  if (skip) return false;
  std::unique_ptr<TBeneathFile> file;
  bool makeFolders = RecreateDirs;
  TBeneathFolders* cache = &folders;
  for (;;) {
    try {
      file = std::make_unique<TBeneathFile>(root, rel, makeFolders, cache);
    } catch (const EUnsafePath&) {
      if (OnSkippingFile) OnSkippingFile(shown, srUnsafePath);
      return false;
    }
    if (OverwriteMode == Always || !file->Exists()) break;
    if (OverwriteMode == Never) {
      if (OnSkippingFile) OnSkippingFile(target, srNoOverwrite);
      return false;
    }
    bool overwrite = false;
    std::string asked = target;
    if (OnPromptForOverwrite) OnPromptForOverwrite(asked, overwrite);
    if (!overwrite) {
      if (OnSkippingFile) OnSkippingFile(target, srNoOverwrite);
      return false;
    }
    if (asked == target) break;
    // Another name was chosen: the file goes there instead (a folder the
    // user picked, so it is taken as the new root).
    std::replace(asked.begin(), asked.end(), '\\', '/');
    const size_t cut = asked.find_last_of('/');
    root = ResolveFileName(cut == std::string::npos ? "." : asked.substr(0, cut + 1));
    rel = FileNameToUtf8(cut == std::string::npos ? asked : asked.substr(cut + 1));
    target = asked;
    makeFolders = false;
    cache = nullptr;
    file = std::make_unique<TBeneathFile>(root, rel, makeFolders, cache);
    break;
  }
  // The encryption header checks a password by one byte, so one wrong
  // password in 256 passes it and yields bytes that fail the CRC (or do not
  // inflate). Such a failure of an encrypted entry is asked about as a wrong
  // password; the entry is called damaged only when a password it failed
  // with is given again, which the user does who knows it to be right.
  std::vector<std::string> failedWith;
  bool againAsked = false;
  for (;;) {
    if (againAsked) {
      // The bytes of the failed attempt went with their file.
      try {
        file = std::make_unique<TBeneathFile>(root, rel, makeFolders, cache);
      } catch (const EUnsafePath&) {
        if (OnSkippingFile) OnSkippingFile(shown, srUnsafePath);
        return false;
      }
    }
    std::unique_ptr<TZipItemReader> reader;
    for (;;) {
      try {
        reader = store_->Open(entries_[static_cast<size_t>(i)].Index, Password);
        break;
      } catch (const EZipOverlap&) {
        if (OnSkippingFile) OnSkippingFile(shown, srOverlap);
        return false;
      } catch (const EZipMisplaced& e) {
        // The archive's fault, not the password's: this entry alone fails.
        if (OnDamagedData) OnDamagedData(shown, store_->CutShort() ? kCutShort : e.what(), false);
        return false;
      } catch (const EZipBadPassword&) {
        std::string password = Password;
        if (OnBadPassword && OnBadPassword(shown, password)) {
          Password = password;
          continue;
        }
        if (OnSkippingFile) OnSkippingFile(shown, srBadPassword);
        return false;
      } catch (const EInOutError&) {
        // The archive cut short under the list fails this entry alone,
        // told as what it is; any other failure to open stops the run.
        if (!store_->CutShort()) throw;
        if (OnDamagedData) OnDamagedData(shown, kCutShort, false);
        return false;
      }
    }
    const int64_t before = processed;
    uint32_t crc = 0;
    std::string damage;
    bool archiveAtFault = false;
    if (ReadEntry(item, *reader, *file, shown, crc, damage, archiveAtFault, processed, total)) break;
    processed = before;
    // Whatever is told or asked next, nothing of the entry stays.
    file.reset();
    // An archive cut short, or one whose directory points to the wrong
    // place, is no password's fault: it is told at once, as what it is.
    if (!item.Encrypted || !OnBadPassword || archiveAtFault || store_->CutShort() ||
        std::find(failedWith.begin(), failedWith.end(), Password) != failedWith.end()) {
      // Data that did not come whole has no CRC to tell.
      if (!damage.empty()) {
        if (OnDamagedData) OnDamagedData(shown, damage, item.Encrypted && !archiveAtFault);
      } else if (OnBadCRC) {
        OnBadCRC(shown, item.Crc, crc, item.Encrypted);
      }
      return false;
    }
    failedWith.push_back(Password);
    if (OnBadCRCPassword) OnBadCRCPassword(shown);
    std::string password = Password;
    if (!OnBadPassword(shown, password)) {
      if (OnSkippingFile) OnSkippingFile(shown, srBadPassword);
      return false;
    }
    Password = password;
    againAsked = true;
  }
  if (OnFilePercentDone) OnFilePercentDone(shown, 100);
  // A link is written as a plain file of the link's text, never as a link
  // nor with the link's own bits (0777). A stored mode gives its permission
  // bits only: set-user-id, set-group-id and sticky bits are dropped, as
  // unzip drops them, so that an archive never makes a program that runs
  // as its owner (root, when root extracts it).
  file->Commit(item.MTime, item.Link ? 0644 : RetainAttributes ? item.Mode & 0777 : 0);
  if (item.Link && OnLinkAsFile) OnLinkAsFile(shown);
  return true;
}

namespace {

// A file to add, as the search found it.
struct TFile {
  std::string Path;  // Windows-1252
  TFileState State;  // links followed
};

struct TFound {
  std::string Path;  // Windows-1252
  std::string Name;  // the entry name, Windows-1252
  TFileState State;
};

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The regular files of folder matching mask, and with recurse those of its
// folders, the folders' order kept. Links are followed as zip follows them:
// a link to a file adds the file's bytes under the link's name, a link to a
// folder is searched like a folder, except a link back to a folder the
// search is inside of, which would never end.
void Search(const std::string& folder, const std::string& mask, bool recurse, std::vector<TFile>& out) {
  struct TPending {
    std::string Path;
    std::vector<std::string> Inside;  // the real paths of the folders above, and its own
  };
  std::vector<TPending> stack{{folder, {}}};
  while (!stack.empty()) {
    const std::string at = stack.back().Path;
    std::vector<std::string> inside = std::move(stack.back().Inside);
    stack.pop_back();
    std::error_code ec;
    const std::string real = std::filesystem::canonical(ResolveFileName(at), ec).string();
    if (!ec) {
      if (std::find(inside.begin(), inside.end(), real) != inside.end()) continue;
      inside.push_back(real);
    }
    std::vector<std::string> names;
    if (ListDirectory(at, &names) != 0) continue;
    std::sort(names.begin(), names.end());
    std::vector<std::string> folders;
    for (const std::string& n : names) {
      std::string full = at + "/" + n;
      const TFileState state = FollowedFileStateOf(ResolveFileName(full));
      if (state.Regular && MatchesMask(n, mask)) out.push_back({std::move(full), state});
      else if (recurse && DirectoryExists(full)) folders.push_back(full);
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) stack.push_back({*it, inside});
  }
}

}  // namespace

int TVCLZip::Zip() {
  done_ = 0;
  cancel_ = false;
  if (MultiZipInfo.MultiMode == mmSpan)
    throw EInOutError("Zip files spanning several disks are not available: clear \"Span Disks\"", 50);
  if (ZipName.empty()) throw EInOutError("No zip file name", 2);
  std::string root = RootDir;
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  const std::string archivePath = ResolveFileName(ZipName);
  std::vector<TFile> files;
  for (std::string spec : FilesList) {
    std::replace(spec.begin(), spec.end(), '\\', '/');
    if (spec.empty()) continue;
    if (spec[0] != '/') spec = (root.empty() ? std::string(".") : root) + "/" + spec;
    const size_t cut = spec.find_last_of('/');
    const std::string folder = spec.substr(0, cut == 0 ? 1 : cut), last = spec.substr(cut + 1);
    if (HasWildcard(last)) {
      Search(folder, last, Recurse, files);
    } else if (DirectoryExists(spec)) {
      Search(spec, "*", Recurse, files);
    } else if (const TFileState state = FollowedFileStateOf(ResolveFileName(spec)); state.Regular) {
      files.push_back({spec, state});
    } else if (OnSkippingFile) {
      OnSkippingFile(spec, srFileOpenError);
    }
  }
  // Names given twice are added once; the archive never takes itself.
  std::vector<TFound> found;
  std::unordered_set<std::string> names;
  found.reserve(files.size());
  names.reserve(files.size());
  for (const auto& [f, state] : files) {
    const std::string path = ResolveFileName(f);
    if (path == archivePath) continue;
    std::string name;
    if (!StorePaths) name = AfterSlash(f);
    else if (RelativePaths && !root.empty() && f.rfind(root + "/", 0) == 0) name = f.substr(root.size() + 1);
    else name = f.substr(f.find_first_not_of('/'));
    if (Store83Names) {
      std::string shortName;
      size_t start = 0;
      for (;;) {
        const size_t slash = name.find('/', start);
        shortName += ShortForm(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        shortName += '/';
        start = slash + 1;
      }
      name = shortName;
    }
    if (!names.insert(path).second) continue;
    // Refused before the archive is touched: libzip would fail half-way.
    if (!IsUtf8(FileNameToUtf8(name)))
      throw EInOutError("The name of " + f + " is not UTF-8 text; a zip file cannot hold it", 87);
    found.push_back({f, name, state});
  }
  const bool exists = FileStateOf(archivePath).Exists && !fresh_;
  fresh_ = false;
  store_.reset();
  entries_.clear();
  auto store = std::make_unique<TZipStore>(archivePath, exists ? TZipStore::Change : TZipStore::Create);
  std::vector<TFound> adding;
  int64_t bytes = 0;
  for (const TFound& f : found) {
    const int64_t at = store->Find(FileNameToUtf8(f.Name));
    // The archive keeps times to two seconds.
    const bool newer = at < 0 || f.State.MTime > store->Items()[static_cast<size_t>(at)].MTime + 1;
    if (ZipAction == zaFreshen && (at < 0 || !newer)) continue;
    if (ZipAction == zaUpdate && !newer) continue;
    adding.push_back(f);
    bytes += f.State.Size;
  }
  if (OnStartZipInfo) OnStartZipInfo(static_cast<int>(adding.size()), bytes);
  std::vector<const TFound*> added;
  for (const TFound& f : adding) {
    bool skip = false;
    if (OnStartZip) OnStartZip(f.Path, skip);
    if (skip) continue;
    store->AddFile(FileNameToUtf8(f.Name), ResolveFileName(f.Path), f.State.MTime, f.State.Mode, PackLevel, Password);
    added.push_back(&f);
  }
  if (!added.empty()) {
    std::vector<std::string> unreadable;
    try {
      store->Save(
          [this](double done) {
            if (OnTotalPercentDone) OnTotalPercentDone(static_cast<int>(done * 100));
            return !cancel_;
          },
          &unreadable);
    } catch (const EZipCancelled&) {
      cancel_ = false;
      throw EUserCanceled("Cancel");
    }
    // A file deleted (or made unreadable) since it was found is left out
    // and named, as zip does; the rest is written.
    if (!unreadable.empty()) {
      const std::unordered_set<std::string> gone(unreadable.begin(), unreadable.end());
      std::erase_if(added, [&](const TFound* f) {
        if (!gone.count(ResolveFileName(f->Path))) return false;
        if (OnSkippingFile) OnSkippingFile(f->Path, srFileOpenError);
        return true;
      });
    }
    for (const TFound* f : added) {
      const std::string& name = f->Name;
      const int64_t at = store->Find(FileNameToUtf8(name));
      if (at < 0) continue;
      const TZipItem& item = store->Items()[static_cast<size_t>(at)];
      if (OnEndZip)
        OnEndZip(name, static_cast<int64_t>(item.Size), static_cast<int64_t>(item.CompressedSize),
                 RateOf(static_cast<int64_t>(item.Size), static_cast<int64_t>(item.CompressedSize)));
    }
  }
  done_ = static_cast<int>(added.size());
  // The store holds the archive as saved (or as it was): it is kept rather
  // than read again, unless no archive was written at all.
  if (added.empty() && !exists) ReadZip();
  else Adopt(std::move(store));
  return done_;
}

int TVCLZip::DeleteEntries() {
  if (!store_) return 0;
  int count = 0;
  for (const TEntry& e : entries_)
    if (e.Selected) {
      if (OnDisposeFile) OnDisposeFile(EntryText(store_->Items()[e.Index].Name));
      store_->Delete(e.Index);
      ++count;
    }
  if (count == 0) return 0;
  store_->Save();
  ReadZip();
  return count;
}

std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}
