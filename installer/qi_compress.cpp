#include "installer/qi_compress.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "installer/part_file.h"
#include "platform/core/event_pump.h"
#include "platform/core/paths.h"
#include "platform/os/beneath_file.h"
#include "platform/os/drive_a.h"
#include "platform/os/file_times.h"
#include "platform/os/regular_file.h"

namespace {

constexpr int64_t kMaxPosition = 0x7FFFFFFF;  // the fields are 32 bits wide
constexpr size_t kInflateInput = 65536;
constexpr size_t kInflateOutput = 4096;
constexpr size_t kDeflateBuffer = 65536;
constexpr size_t kCopyBlock = 8192;

// An archive whose headers or data are not what they claim: named, as the
// user may hold several.
EQiDamaged Corrupt(const std::string& archive) {
  return EQiDamaged(Format(
      "Could not read the file headers for the compressed file %s. The Archive file could possible be corrupt",
      ShownPath(archive)));
}

void Put32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
uint32_t Get32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

uint8_t Percent(uint64_t part, uint64_t whole) {
  if (whole == 0) return 0;
  return static_cast<uint8_t>(std::min<uint64_t>(100, (part * 100 + whole / 2) / whole));
}

// 100 - compressed/uncompressed in percent, as the progress shows it.
uint8_t Ratio(uint64_t compressed, uint64_t size) {
  if (size == 0 || compressed >= size) return 0;
  return static_cast<uint8_t>(100 - Percent(compressed, size));
}

// Raises EQiFolder when the folder cannot be made.
void ForceDirectories(const std::string& dir) {
  if (dir.empty() || DirectoryExists(dir)) return;
  std::string parent = ExtractFileDir(ExcludeTrailingPathDelimiter(dir));
  if (!parent.empty() && parent != dir) ForceDirectories(parent);
  if (const uint32_t error = CreateDirectoryAt(dir); error != 0) {
    // The reason is the refused call's, taken before the folder is looked
    // for: that look leaves a reason of its own (ENOENT), and a read-only
    // file system would be reported as "Permission denied".
    const std::string reason = SystemReason(error);
    if (DirectoryExists(dir)) return;
    const std::string line =
        Format("Cannot create the folder %s: %s", ShownPath(ExcludeTrailingPathDelimiter(dir)), reason);
    throw EQiFolder(line, line);
  }
}

// The archive file (named file) could not be read: the system's reason,
// never taken for damage, which a new copy of the file would mend.
EQiCompress ReadFailure(const std::string& file, uint32_t code) {
  return EQiCompress(Format("Cannot read the compressed file %s: %s", ShownPath(file), SystemReason(code)));
}

// False unless all count bytes at at were read: a file shorter than that.
// Raises ReadFailure (naming file) when the system refuses the read.
bool ReadExact(OSFile& f, int64_t at, void* buffer, size_t count, const std::string& file) {
  int64_t pos = 0;
  size_t done = 0;
  if (const uint32_t error = f.Seek(at, 0, &pos); error != 0) throw ReadFailure(file, error);
  if (const uint32_t error = f.Read(buffer, count, &done); error != 0) throw ReadFailure(file, error);
  return done == count;
}

// file: the name f was opened by, for the message.
void SeekTo(OSFile& f, int64_t at, const std::string& file) {
  int64_t pos = 0;
  if (f.Seek(at, 0, &pos) != 0) throw Corrupt(file);
}

int64_t PositionOf(OSFile& f) {
  int64_t pos = 0;
  f.Seek(0, 1, &pos);
  return pos;
}

// "2 of the 3 files were not extracted", in the grammar of its numbers.
std::string NotExtracted(int failed, int total) {
  if (total == 1) return "the file was not extracted";
  return Format("%d of the %d files %s not extracted", failed, total, failed == 1 ? "was" : "were");
}

std::string EntryPath(const std::string& entry) { return entry.substr(0, entry.find(';')); }

// text with its ASCII capitals made small; false when it holds any byte
// outside ASCII.
bool AsciiFolded(const std::string& text, std::string& folded) {
  folded = text;
  bool ascii = true;
  for (char& c : folded) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ascii;
}

// Reads the header table of the archive at offset in f (named file in
// messages) into table and answers its flag. Every header is checked
// against the file before it is taken: its data and the next header lie
// inside the file and after it, in the order the flag says.
uint8_t ReadTable(OSFile& f, int64_t offset, const std::string& file, std::vector<TFileHeader>& table) {
  table.clear();
  int64_t size = 0;
  f.Size(&size);
  int64_t avail = size - offset;
  char head[5];
  const std::string noCount =
      Format("Could not read the file header count for the compressed file %s", ShownPath(file));
  if (offset < 0 || avail < 5) throw EQiDamaged(noCount);
  if (!ReadExact(f, offset, head, 5, file)) throw EQiDamaged(noCount);
  int32_t count = static_cast<int32_t>(Get32(head));
  uint8_t flag = static_cast<uint8_t>(head[4]);
  if (count < 0 || count > (avail - 5) / kFileHeaderSize || flag > 1) throw Corrupt(file);
  // The headers are read a block at a time: a split archive's table is
  // one run, and an unsplit one's small members lie many to a block.
  std::vector<char> block;
  int64_t blockAt = 0;
  auto header = [&](int64_t at) -> const char* {
    if (block.empty() || at < blockAt || at + kFileHeaderSize > blockAt + static_cast<int64_t>(block.size())) {
      block.resize(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(kFileHeaderSize, 65536), avail - at)));
      if (!ReadExact(f, offset + at, block.data(), block.size(), file)) throw Corrupt(file);
      blockAt = at;
    }
    return block.data() + (at - blockAt);
  };
  table.reserve(static_cast<size_t>(count));
  int64_t pos = 5;
  for (int32_t i = 0; i < count; ++i) {
    if (pos + kFileHeaderSize > avail) throw Corrupt(file);
    const char* raw = header(pos);
    TFileHeader h;
    h.FromArchive = true;
    if (!TFileHeaderData::Decode(raw, h.Data)) throw Corrupt(file);
    const TFileHeaderData& d = h.Data;
    int sv = std::max<int>(1, d.StartVolume), ev = std::max<int>(1, d.EndVolume);
    int64_t next = d.NextHeader, first = d.DataStart, last = d.LastDataByte;
    bool ok = next >= pos + kFileHeaderSize && next <= avail && sv <= ev;
    if (flag == 0) {
      // Unsplit: the data follows its header and ends where the next begins.
      ok = ok && ev == 1 && first >= pos + kFileHeaderSize && last + 1 >= first && last < avail &&
           last + 1 - first == d.CompressedSize && next >= last + 1;
    } else {
      // Data on volume 1 follows the whole table; a member that begins on
      // a later volume may begin anywhere on it.
      if (sv == 1) ok = ok && first >= 5 + int64_t{kFileHeaderSize} * count && first <= avail;
      if (ev == 1) ok = ok && last < avail && last + 1 >= first;
    }
    if (!ok || d.Size > kMaxPosition) throw Corrupt(file);
    table.push_back(std::move(h));
    pos = next;
  }
  return flag;
}

}  // namespace

std::string PrintableMemberName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ReasonNotOpened(const std::string& path, uint32_t code) {
  // Taken first: looking for the folder sets the system's last error anew.
  std::string reason = SystemReason(code);
  return code == ERROR_ACCESS_DENIED && DirectoryExists(path) ? "it is a folder" : reason;
}

std::string SafeMemberName(const std::string& name) {
  size_t p = name.find_last_of("\\/:");
  std::string base = p == std::string::npos ? name : name.substr(p + 1);
  // The system ends a name at a zero byte: "a\0b" would write over "a".
  if (base.empty() || base == "." || base == ".." || name.find('\0') != std::string::npos)
    throw EQiCompress(Format("Cannot create the file %s", PrintableMemberName(name)));
  return base;
}

// --- Headers ---------------------------------------------------------------------------

std::array<char, kFileHeaderSize> TFileHeaderData::Encode() const {
  std::array<char, kFileHeaderSize> b{};
  Put32(&b[0], static_cast<uint32_t>(Ordinal));
  std::memcpy(&b[4], &FileDate, 8);
  b[12] = static_cast<char>(EndVolume);
  Put32(&b[16], LastDataByte);
  std::string path = Path.substr(0, 100);
  b[20] = static_cast<char>(path.size());
  std::memcpy(&b[21], path.data(), path.size());
  Put32(&b[124], NextHeader);
  Put32(&b[128], Size);
  Put32(&b[132], DataStart);
  Put32(&b[136], CompressedSize);
  b[140] = static_cast<char>(StartVolume);
  Put32(&b[144], static_cast<uint32_t>(Id));
  std::string version = Version.substr(0, 20);
  b[148] = static_cast<char>(version.size());
  std::memcpy(&b[149], version.data(), version.size());
  return b;
}

bool TFileHeaderData::Decode(const char* b, TFileHeaderData& h) {
  uint8_t pathLen = static_cast<uint8_t>(b[20]), versionLen = static_cast<uint8_t>(b[148]);
  if (pathLen > 100 || versionLen > 20) return false;
  h.Ordinal = static_cast<int32_t>(Get32(b));
  std::memcpy(&h.FileDate, b + 4, 8);
  h.EndVolume = static_cast<uint8_t>(b[12]);
  h.LastDataByte = Get32(b + 16);
  h.Path.assign(b + 21, pathLen);
  h.NextHeader = Get32(b + 124);
  h.Size = Get32(b + 128);
  h.DataStart = Get32(b + 132);
  h.CompressedSize = Get32(b + 136);
  h.StartVolume = static_cast<uint8_t>(b[140]);
  h.Id = static_cast<int32_t>(Get32(b + 144));
  h.Version.assign(b + 149, versionLen);
  return true;
}

TFileHeader& TFileHeaders::Items(int index) {
  if (index < 0 || index >= Count())
    throw EQiCompress(Format("%d is an invalid TFileHeader index in TFileHeaders.GetFileHeaders", index));
  Changed();  // the caller may change it
  return items_[static_cast<size_t>(index)];
}

const TFileHeader& TFileHeaders::Items(int index) const {
  if (index < 0 || index >= Count())
    throw EQiCompress(Format("%d is an invalid TFileHeader index in TFileHeaders.GetFileHeaders", index));
  return items_[static_cast<size_t>(index)];
}

void TFileHeaders::Add(const TFileHeader& header) {
  if (Trim(header.Data.Path).empty()) throw EQiCompress("Tried to add an invalid file header");
  items_.push_back(header);
  Changed();
}

int TFileHeaders::IndexByName(const std::string& path, int* caseBlind) const {
  // An extraction looks up each of its members: a scan per lookup would
  // make a large archive quadratic. The case-blind table is made only when
  // a name is not found as it stands, which an archive's own names are.
  if (!byNameMade_) {
    byName_.clear();
    byLowerName_.clear();
    for (size_t i = 0; i < items_.size(); ++i) byName_[items_[i].Data.Path] = static_cast<int>(i);  // keeps the last
    byNameMade_ = true;
  }
  auto exact = byName_.find(path);
  if (exact != byName_.end() && !caseBlind) return exact->second;
  if (byLowerName_.empty())
    for (size_t i = 0; i < items_.size(); ++i) {
      const std::string& p = items_[i].Data.Path;
      if (byName_.at(p) != static_cast<int>(i)) continue;  // the same path again
      TCaseBlind& c = byLowerName_[AnsiLowerCase(p)];
      if (c.Paths++ == 0) c.First = static_cast<int>(i);
    }
  auto lower = byLowerName_.find(AnsiLowerCase(path));
  if (caseBlind) *caseBlind = lower == byLowerName_.end() ? 0 : lower->second.Paths;
  if (exact != byName_.end()) return exact->second;
  return lower != byLowerName_.end() && lower->second.Paths == 1 ? lower->second.First : -1;
}

// The totals go into every status report, one per chunk: summed once.
int64_t TFileHeaders::TotalSize() const {
  if (!totalsKnown_) {
    totalSize_ = totalCompressed_ = 0;
    for (const auto& h : items_) {
      totalSize_ += h.Data.Size;
      totalCompressed_ += h.Data.CompressedSize;
    }
    totalsKnown_ = true;
  }
  return totalSize_;
}

int64_t TFileHeaders::TotalCompressed() const {
  TotalSize();
  return totalCompressed_;
}

// --- TQiCompress ------------------------------------------------------------------------

TQiCompress::TQiCompress(TComponent* owner) : TComponent(owner) { ids_.fill(-1); }
TQiCompress::~TQiCompress() = default;

void TQiCompress::SetCompressedFile(const std::string& path) {
  if (!AnsiSameText(ChangeFileExt(path, ".1"), ChangeFileExt(compressedFile_, ".1"))) loaded_ = false;
  compressedFile_ = path;
}

void TQiCompress::SetFilesToProcess(const TStrings& list) {
  files_.Clear();
  for (int i = 0; i < list.Count(); ++i)
    if (!Trim(list.Get(i)).empty()) files_.Add(list.Get(i));
}

void TQiCompress::LoadHeaders() {
  // A FIFO or a device would block the read or never end; a change a kill
  // cut short is taken back before a byte is read.
  const std::string native = ResolveFileName(compressedFile_);
  if (IsSpecialFile(native))
    throw EQiCompress(Format("Cannot open the compressed file %s: it is not a regular file (a FIFO, a device or a socket)",
                             ShownPath(compressedFile_)));
  if (std::string why; TakeBackCutChange(native, &why) != 0)
    throw EQiCompress(Format("Cannot open the compressed file %s: %s", ShownPath(compressedFile_), why));
  OSFile f;
  if (const uint32_t error = f.Open(compressedFile_, FileOpenOptions{}); error != 0)
    throw EQiCompress(Format("Cannot open the compressed file %s: %s", ShownPath(compressedFile_),
                             ReasonNotOpened(compressedFile_, error)));
  ids_.fill(-1);
  headers_.Clear();
  loaded_ = false;
  std::vector<TFileHeader> table;
  flag_ = ReadTable(f, Offset, compressedFile_, table);
  for (size_t i = 0; i < table.size(); ++i) {
    headers_.Add(table[i]);
    const int32_t id = table[i].Data.Id;
    if (id >= 0 && id < kIdTableSize) ids_[static_cast<size_t>(id)] = static_cast<int>(i);
  }
  loaded_ = true;
}

int TQiCompress::Count() {
  if (!loaded_ && mode_ != TMode::Adding) LoadHeaders();
  return headers_.Count();
}

int TQiCompress::IndexById(int id) {
  if (!loaded_) LoadHeaders();
  return id >= 0 && id < kIdTableSize ? ids_[static_cast<size_t>(id)] : -1;
}

void TQiCompress::FillStats(int index, TlzhFileStats& s, uint64_t fileDone, uint64_t totalDone) {
  const TFileHeaderData& d = std::as_const(headers_).Items(index).Data;
  s.Header = d;
  s.FileName = d.Path;
  s.FileSize = d.Size;
  s.FileCompressedSize = d.CompressedSize;
  s.FileBytesDone = static_cast<uint32_t>(fileDone);
  s.FilePercent = Percent(fileDone, d.Size);
  s.FileRatio = Ratio(d.CompressedSize, d.Size);
  s.FileDone = 0;
  uint64_t total = static_cast<uint64_t>(headers_.TotalSize());
  uint64_t compressed = static_cast<uint64_t>(headers_.TotalCompressed());
  s.TotalSize = static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFF));
  s.TotalCompressedSize = static_cast<uint32_t>(std::min<uint64_t>(compressed, 0xFFFFFFFF));
  s.TotalBytesDone = static_cast<uint32_t>(std::min<uint64_t>(totalDone, 0xFFFFFFFF));
  s.TotalPercent = Percent(totalDone, total);
  s.TotalRatio = Ratio(compressed, total);
}

void TQiCompress::GetFileStats(int index, TlzhFileStats& stats) {
  if (!loaded_ && mode_ != TMode::Adding) LoadHeaders();
  if (index < 0 || index >= headers_.Count())
    throw EQiCompress(Format("Tried to access the %dth file. This file is not defined", index));
  FillStats(index, stats, 0, 0);
}

void TQiCompress::Status(const TlzhFileStats& stats) {
  if (OnStatus) OnStatus(this, stats);
}

void TQiCompress::Pump() {
  if (Abort) throw EpcAborted("Operation aborted by user");
  EventPump().ProcessMessages();
}

void TQiCompress::DiskFull(const std::string& file) {
  if (OnFullDisk) {
    OnFullDisk(this);
    throw EAbort("");
  }
  throw EpcDiskFull(Format("The disk is full: %s could not be written", ShownPath(file)));
}

void TQiCompress::WriteAll(OSFile& f, const void* data, size_t count, const std::string& file) {
  size_t done = 0;
  const uint32_t error = f.Write(data, count, &done);
  if (error == 0 && done == count) return;
  if (error != 0 && error != ERROR_DISK_FULL)
    throw EQiCompress(Format("Cannot write the file %s: %s", ShownPath(file), SystemReason(error)));
  DiskFull(file);
}

void TQiCompress::FlushAll(OSFile& f, const std::string& file) {
  const uint32_t error = f.Flush();
  if (error == 0) return;
  if (error != ERROR_DISK_FULL)
    throw EQiCompress(Format("Cannot write the file %s: %s", ShownPath(file), SystemReason(error)));
  DiskFull(file);
}

template <typename F>
void TQiCompress::Guarded(F body) {
  try {
    body();
  } catch (const EpcAborted&) {
    mode_ = TMode::Idle;
    if (OnAborted) OnAborted(this);
    return;
  } catch (const EAbort&) {
    mode_ = TMode::Idle;
    return;
  } catch (...) {
    mode_ = TMode::Idle;
    Abort = true;
    throw;
  }
  mode_ = TMode::Idle;
}

// --- Adding -------------------------------------------------------------------------------

void TQiCompress::Add(bool append, int id) {
  Guarded([&] {
    const int asked = files_.Count();
    const bool existed = FileExists(compressedFile_);
    try {
      Abort = false;
      mode_ = TMode::Adding;
      flag_ = 0;
      Offset = 0;
      const std::string shownArchive = ShownPath(compressedFile_);
      // The archive is built beside the old one and takes its name only when
      // whole: every failure below (a file that cannot be read, one too
      // large, a full disk, a kill) leaves the old archive as it was.
      OSFile old;
      int64_t oldEnd = 0;
      if (append && FileExists(compressedFile_)) {
        LoadHeaders();
        if (flag_ != 0)
      throw EQiCompress(Format("Cannot open the compressed file %s: it is split into volumes", ShownPath(compressedFile_)));
        // Held to the end: a second writer of the same archive is refused
        // rather than losing one of the two.
        FileOpenOptions held;
        held.share = FileShare::Exclusive;
        if (const uint32_t error = old.Open(compressedFile_, held); error != 0)
          throw EQiCompress(
              Format("Cannot open the compressed file %s: %s", shownArchive, ReasonNotOpened(compressedFile_, error)));
        // The new members follow the last old one, where its header says
        // the next begins: bytes after it (a cut copy, anything appended)
        // belong to no member, and a header written past them would not be
        // where the chain leads. They are not kept, as zip -u keeps none
        // after an archive's end.
        oldEnd = headers_.Count() == 0 ? 5 : std::as_const(headers_).Items(headers_.Count() - 1).Data.NextHeader;
      } else {
        headers_.Clear();
        ids_.fill(-1);
      }
      loaded_ = false;
      int first = headers_.Count();
      for (int i = 0; i < files_.Count(); ++i) {
        std::string path = EntryPath(files_.Get(i));
        // A longer path does not fit its field; a cut one might name another file.
        if (path.size() > 100)
          throw EQiCompress(Format("Cannot add the file %s: its name has %d characters, and an archive holds names "
                                   "of at most 100",
                                   ShownPath(path), static_cast<int>(path.size())));
        // A FIFO, a device or a socket could block the add for ever or
        // never end: refused before anything is written.
        if (IsSpecialFile(ResolveFileName(path)))
          throw EQiCompress(Format("Cannot add the file %s: it is not a regular file (a FIFO, a device or a socket)",
                                   ShownPath(path)));
        int64_t size = 0;
        TDateTime date = 0;
        if (const uint32_t error = GetFileSizeOf(path, &size); error != 0)
          throw EQiCompress(Format("Cannot open the file %s: %s", ShownPath(path), SystemReason(error)));
        if (!FileExists(path)) throw EQiCompress(Format("Cannot open the file %s: it is a folder", ShownPath(path)));
        if (const uint32_t error = GetFileDate(path, &date); error != 0)
          throw EQiCompress(Format("Cannot open the file %s: %s", ShownPath(path), SystemReason(error)));
        if (size > kMaxPosition)
          throw EQiCompress(Format("The file %s is too large for the archive (2 GB or more)", path));
        TFileHeader h;
        h.Data.Ordinal = i + 1;
        h.Data.Path = path;
        h.Data.FileDate = date;
        h.Data.Size = static_cast<uint32_t>(size);
        h.Data.Version = FileVersionOf(path).substr(0, 20);
        h.Data.Id = id;
        headers_.Add(h);
      }
      ForceDirectories(ExtractFileDir(compressedFile_));
      TPartFile part = PartOfOneFile(compressedFile_);
      OSFile& arc = part.File();
      // Every byte of the old archive's members is kept, then its count
      // made anew.
      std::vector<char> block(kDeflateBuffer);
      for (int64_t copied = 0; copied < oldEnd;) {
        size_t got = 0;
        const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), oldEnd - copied));
        if (const uint32_t error = old.Read(block.data(), want, &got); error != 0)
          throw EQiCompress(Format("Cannot read the compressed file %s: %s", shownArchive, SystemReason(error)));
        if (got == 0)
          throw EQiCompress(Format("Cannot read the compressed file %s: it became shorter while it was read",
                                   shownArchive));
        WriteAll(arc, block.data(), got, compressedFile_);
        copied += static_cast<int64_t>(got);
      }
      char head[5];
      Put32(head, static_cast<uint32_t>(headers_.Count()));
      head[4] = 0;
      SeekTo(arc, 0, compressedFile_);
      WriteAll(arc, head, 5, compressedFile_);
      SeekTo(arc, oldEnd < 5 ? 5 : oldEnd, compressedFile_);
      uint64_t totalDone = 0;
      std::vector<char> in(kDeflateBuffer), out(kDeflateBuffer);
      static const int levels[] = {0, 1, Z_DEFAULT_COMPRESSION, 9};
      // One compression stream serves every member (reset in between): its
      // window and tables are made once, not once per file.
      z_stream z{};
      if (deflateInit(&z, levels[CompressionLevel]) != Z_OK) throw EQiCompress("Cannot start the compression");
      struct End {
        z_stream* z;
        ~End() { deflateEnd(z); }
      } endGuard{&z};
      for (int i = first; i < headers_.Count(); ++i) {
        TFileHeaderData& d = headers_.Items(i).Data;
        OSFile src;
        if (const uint32_t error = src.Open(d.Path, FileOpenOptions{}); error != 0)
          throw EQiCompress(Format("Cannot open the file %s: %s", ShownPath(d.Path), SystemReason(error)));
        TlzhFileStats stats;
        FillStats(i, stats, 0, totalDone);
        if (OnBeforeAdding) OnBeforeAdding(this, stats);
        int64_t headerAt = PositionOf(arc);
        if (headerAt + kFileHeaderSize > kMaxPosition)
          throw EQiCompress(Format("The archive %s would grow past 2 GB", shownArchive));
        auto placeholder = d.Encode();
        WriteAll(arc, placeholder.data(), placeholder.size(), compressedFile_);
        d.DataStart = static_cast<uint32_t>(headerAt + kFileHeaderSize);
        int64_t pos = d.DataStart;
        if (deflateReset(&z) != Z_OK) throw EQiCompress("Cannot start the compression");
        uint64_t fileDone = 0;
        int flush = Z_NO_FLUSH;
        do {
          size_t got = 0;
          if (const uint32_t error = src.Read(in.data(), in.size(), &got); error != 0)
            throw EQiCompress(Format("Cannot read the file %s: %s", ShownPath(d.Path), SystemReason(error)));
          fileDone += got;
          flush = (got == 0 || fileDone >= d.Size) ? Z_FINISH : Z_NO_FLUSH;
          z.next_in = reinterpret_cast<Bytef*>(in.data());
          z.avail_in = static_cast<uInt>(got);
          do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            size_t produced = out.size() - z.avail_out;
            if (pos + static_cast<int64_t>(produced) > kMaxPosition)
              throw EQiCompress(Format("The archive %s would grow past 2 GB", shownArchive));
            WriteAll(arc, out.data(), produced, compressedFile_);
            pos += static_cast<int64_t>(produced);
          } while (z.avail_out == 0);
          FillStats(i, stats, fileDone, totalDone + fileDone);
          Pump();
          Status(stats);
        } while (flush != Z_FINISH);
        if (fileDone != d.Size)
          throw EQiCompress(Format("Cannot read the file %s: it changed while it was added", ShownPath(d.Path)));
        totalDone += fileDone;
        d.LastDataByte = static_cast<uint32_t>(pos - 1);
        d.NextHeader = static_cast<uint32_t>(pos);
        d.CompressedSize = static_cast<uint32_t>(pos - d.DataStart);
        headers_.Changed();
        if (d.Id >= 0 && d.Id < kIdTableSize) ids_[static_cast<size_t>(d.Id)] = i;
        auto final = d.Encode();
        SeekTo(arc, headerAt, compressedFile_);
        WriteAll(arc, final.data(), final.size(), compressedFile_);
        SeekTo(arc, pos, compressedFile_);
        FillStats(i, stats, fileDone, totalDone);
        stats.FileDone = 1;
        if (OnAfterAdding) OnAfterAdding(this, stats);
      }
      FlushAll(arc, compressedFile_);
      if (!ReadsBack(arc, PositionOf(arc)))
        throw EQiCompress(Format("Cannot write the compressed file %s: what was written does not read back as an "
                                 "archive, and %s",
                                 shownArchive, existed ? "the file stays as it was" : "the file was not made"));
      part.Commit();
      loaded_ = false;
      files_.Clear();
    } catch (const EpcDiskFull& e) {
      throw EpcDiskFull(Format("%s; %s, and %s %s", e.Message(),
                               asked == 1 ? std::string("the file was not added")
                                          : Format("none of the %d files were added", asked),
                               ShownPath(compressedFile_), existed ? "stays as it was" : "was not made"));
    }
  });
}

bool TQiCompress::ReadsBack(OSFile& written, int64_t end) {
  // The archive takes its name only once a reader finds in it the table
  // just written: every member where its header stands, the chain ending
  // at the file's end. Anything else would be a change that ends well and
  // leaves an archive nobody can list.
  std::vector<TFileHeader> table;
  bool same = false;
  try {
    int64_t size = 0;
    same = written.Size(&size) == 0 && size == end && ReadTable(written, 0, compressedFile_, table) == 0 &&
           static_cast<int>(table.size()) == headers_.Count() &&
           (table.empty() ? size == 5 : static_cast<int64_t>(table.back().Data.NextHeader) == size);
    for (size_t i = 0; same && i < table.size(); ++i)
      same = table[i].Data.Encode() == std::as_const(headers_).Items(static_cast<int>(i)).Data.Encode();
  } catch (const EQiCompress&) {
    same = false;
  }
  return same;
}

// --- Extracting ---------------------------------------------------------------------------

// What the members of one extraction share: the volume last read, open,
// with a block of it in memory (small members lie many to a block, so one
// read serves several), the inflate stream (reset, not made anew, for each
// member), the output buffer, the last folder made, and the file systems
// the members are written on. Each member takes its name as soon as it is
// whole; all of them reach the disk together, in one flush of each file
// system, before the extraction ends (as the zip tool's do): a flush per
// member would cost an extraction of many small files most of its time. A
// power cut during the extraction may leave members without their bytes,
// as with unzip; a failed or killed extraction never leaves a cut file
// under a member's name.
class TQiCompress::TExtraction {
 public:
  static constexpr size_t kBlock = 256 * 1024;
  // Output is written in runs of this many bytes, inflated kInflateOutput
  // at a time.
  static constexpr size_t kOutputRun = 64 * 1024;

  TExtraction() : output(kOutputRun), block_(kBlock) {
    if (inflateInit(&z) != Z_OK) throw EQiCompress("Cannot start the decompression");
  }
  ~TExtraction() { inflateEnd(&z); }
  TExtraction(const TExtraction&) = delete;
  TExtraction& operator=(const TExtraction&) = delete;

  // Makes volume the open one (asking for its disk as OpenVolume does).
  void Use(TQiCompress& owner, int volume) {
    if (volume_ == volume && file_.Handle() >= 0) return;
    volume_ = 0;
    blockLength_ = 0;
    unreadable_ = true;
    owner.OpenVolume(volume, file_, path_);
    unreadable_ = false;
    volume_ = volume;
  }
  // A volume could not be opened or read: the archive, not one member,
  // failed, and the extraction ends there.
  bool Unreadable() const { return unreadable_; }
  // The bytes of the open volume from pos on, at most want of them and at
  // most to the end of the block that holds pos; empty at the end of the
  // volume. A read the system refuses raises ReadFailure, naming the
  // volume.
  std::string_view Bytes(int64_t pos, size_t want) {
    if (pos < blockStart_ || pos >= blockStart_ + static_cast<int64_t>(blockLength_)) {
      blockLength_ = 0;
      SeekTo(file_, pos, path_);
      if (const uint32_t error = file_.Read(block_.data(), block_.size(), &blockLength_); error != 0) {
        blockLength_ = 0;
        unreadable_ = true;
        throw ReadFailure(path_, error);
      }
      blockStart_ = pos;
    }
    const size_t at = static_cast<size_t>(pos - blockStart_);
    return std::string_view(block_.data() + at, std::min(want, blockLength_ - at));
  }
  // Makes the folder unless it was the last one made.
  void MakeFolder(const std::string& dir) {
    if (dir == lastFolder_) return;
    if (!DirectoryExists(dir)) {
      ForceDirectories(dir);
      made_.insert(dir);
    }
    lastFolder_ = dir;
    unnoted_ = true;
  }
  // Notes the file system of the first part made in a folder (by the
  // part's own name, which this user can open where the folder may not be
  // readable), before a byte is written to it: the flush at the end
  // reports every write to that file system that failed from then on.
  void NoteFileSystem(const std::string& part) {
    if (std::exchange(unnoted_, false)) fileSystems_.Note(ResolveFileName(part));
  }
  // A member took its name in folder; flushed: its bytes reached the disk
  // before it did.
  void Placed(const std::string& folder, bool flushed) {
    ++placed_;
    placedIn_ = folder;
    if (!flushed) unflushed_ = true;
  }
  // Brings every member placed since the last call to the disk: "", or the
  // reason a flush failed (those members may not be on the disk). Of one
  // member flushed before it took its name only its folder's entry is
  // left; any other takes one flush of each file system written on.
  std::string Flush() {
    const int placed = std::exchange(placed_, 0);
    const bool unflushed = std::exchange(unflushed_, false);
    if (placed == 0) return std::string();
    if (placed == 1 && !unflushed) {
      const uint32_t error = FlushFolder(placedIn_.empty() ? std::string(".") : placedIn_);
      return error == 0 ? std::string() : SystemReason(error);
    }
    const int error = fileSystems_.Flush();
    return error == 0 ? std::string() : std::strerror(error);
  }
  // Whether a file may stand at target before this member is written. In a
  // folder this extraction made, only what it wrote can: a name it has not
  // written, nor one that differs from such a name in the case of its
  // ASCII letters alone, is not looked for, which spares a look-up per
  // member of a fresh extraction. (A name with other letters is looked for:
  // the file system may fold their case in ways of its own.)
  bool MayExist(const std::string& target) const {
    if (!made_.count(ExtractFileDir(target))) return true;
    std::string folded;
    if (!AsciiFolded(target, folded)) return true;
    return writtenFolded_.count(folded) != 0;
  }
  // A member written whole as the file id (its part file, which keeps what
  // it is when it takes the target's name).
  void Written(const TFileIdentity& id, const std::string& target, const std::string& member) {
    if (id.Known) written_[{id.Device, id.Inode}] = target;
    writtenBy_.emplace(target, member);
    std::string folded;
    AsciiFolded(target, folded);
    writtenFolded_.insert(folded);
  }
  // Raises when the name target leads to a file this extraction wrote under
  // another name: a file system that does not tell letter cases apart
  // takes "A" for "a", and writing it would replace the member before.
  void RefuseTakenName(const std::string& target, const TFileIdentity& id) const {
    if (!id.Known) return;
    auto it = written_.find({id.Device, id.Inode});
    if (it == written_.end() || it->second == target) return;
    throw EQiCompress(Format("Cannot create the file %s: this file system takes that name for %s, extracted before it",
                             PrintableMemberName(ShownPath(target)), PrintableMemberName(ShownPath(it->second))));
  }

  // Raises when this extraction wrote target for a member of another stored
  // name ("dir1\a" and "dir2\a" both land on "a"): the later would replace
  // the earlier in silence.
  void RefuseOtherMember(const std::string& target, const std::string& member) const {
    auto it = writtenBy_.find(target);
    if (it == writtenBy_.end() || it->second == member) return;
    throw EQiCompress(Format("Cannot create the file %s: the member %s, extracted before it, has that name",
                             PrintableMemberName(ShownPath(target)), PrintableMemberName(it->second)));
  }

  z_stream z{};
  std::vector<char> output;

 private:
  OSFile file_;
  std::string path_;
  int volume_ = 0;
  std::vector<char> block_;
  int64_t blockStart_ = 0;
  size_t blockLength_ = 0;
  std::string lastFolder_;
  bool unreadable_ = false;
  std::set<std::string> made_;
  TBeneathFolders fileSystems_;
  bool unnoted_ = false;
  int placed_ = 0;
  bool unflushed_ = false;
  std::string placedIn_;
  std::unordered_set<std::string> writtenFolded_;
  std::map<std::pair<uint64_t, uint64_t>, std::string> written_;
  std::unordered_map<std::string, std::string> writtenBy_;  // target: the stored name written there
};

std::string TQiCompress::VolumePath(int volume) const {
  // Volume 1 is the file the table was read from, whatever its name.
  if (flag_ != 1 || volume == 1) return compressedFile_;
  return ChangeFileExt(compressedFile_, "." + std::to_string(volume));
}

void TQiCompress::OpenVolume(int volume, OSFile& f, std::string& path) {
  f.Close();
  path = VolumePath(volume);
  std::string name = ExtractFileName(path);
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (FileExists(path)) {
      if (const uint32_t error = f.Open(path, FileOpenOptions{}); error != 0)
        throw EQiCompress(
            Format("Cannot open the compressed file %s: %s", ShownPath(path), ReasonNotOpened(path, error)));
      return;
    }
    if (!OnNewDisk) throw EQiCompress(Format("Could not open the correct disk file %d", volume));
    std::string dir = ExcludeTrailingPathDelimiter(ExtractFileDir(path));
    OnNewDisk(this, volume, dir);
    // A cancelled disk ends the extraction at once: asking again would
    // only repeat the question the user has answered.
    if (Abort) throw EpcAborted("Operation aborted by user");
    path = AddTrailingBackslash(dir) + name;
  }
  throw EQiCompress(Format("Cannot open the compressed file %s", ShownPath(path)));
}

void TQiCompress::ExtractMember(TExtraction& x, int index, const std::string& target, uint64_t& totalDone,
                                bool alone) {
  const TFileHeaderData d = std::as_const(headers_).Items(index).Data;
  // Made only when raised: a message per member would cost an extraction
  // of many small files more than some of their bytes do.
  const auto mismatch = [&d] {
    return EQiDamaged(Format(
        "The decompressed file's size does not match with the actual size of the file.  The file is %s", d.Path));
  };
  int volume = std::max<int>(1, d.StartVolume), endVolume = std::max<int>(1, d.EndVolume);
  if (endVolume > 255) throw Corrupt(compressedFile_);
  x.Use(*this, volume);
  int64_t base = volume == 1 ? Offset : 0;
  int64_t pos = base + d.DataStart;

  x.MakeFolder(ExtractFileDir(target));
  // A part of ours in the way is shown first: where the file system takes
  // its name for that of a member this extraction wrote, this member is
  // refused by that member's name.
  // A member is placed: whatever stands at its name in the folder (a link,
  // a file with other names, a read-only file) is replaced, never written
  // through, so nothing outside the folder changes.
  TPartFile part(
      target,
      [&x, &target](const std::string& inTheWay) {
        x.RefuseTakenName(target, FileIdentityOf(ResolveFileName(inTheWay)));
      },
      TPartKind::Placing);
  OSFile& outFile = part.File();
  x.NoteFileSystem(part.Path());

  z_stream& z = x.z;
  if (inflateReset(&z) != Z_OK) throw mismatch();
  z.next_in = nullptr;
  z.avail_in = 0;
  std::vector<char>& out = x.output;
  size_t filled = 0;  // inflated bytes in out not yet written
  uint64_t written = 0;
  bool ended = false;
  TlzhFileStats stats;
  for (;;) {
    int64_t limit = volume == endVolume ? base + static_cast<int64_t>(d.LastDataByte) + 1 : INT64_MAX;
    for (;;) {
      if (z.avail_in == 0) {
        size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kInflateInput), limit - pos));
        std::string_view got = want == 0 ? std::string_view() : x.Bytes(pos, want);
        if (got.empty()) break;
        pos += static_cast<int64_t>(got.size());
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(got.data()));
        z.avail_in = static_cast<uInt>(got.size());
      }
      if (filled + kInflateOutput > out.size()) {
        WriteAll(outFile, out.data(), filled, target);
        filled = 0;
      }
      z.next_out = reinterpret_cast<Bytef*>(out.data() + filled);
      z.avail_out = static_cast<uInt>(kInflateOutput);
      int r = inflate(&z, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) throw mismatch();
      size_t n = kInflateOutput - z.avail_out;
      if (written + n > d.Size) throw mismatch();
      if (n) {
        Pump();
        filled += n;
        written += n;
        FillStats(index, stats, written, totalDone + written);
        Status(stats);
      }
      if (r == Z_STREAM_END) {
        ended = true;
        break;
      }
    }
    if (ended || volume >= endVolume) break;
    ++volume;
    x.Use(*this, volume);
    base = 0;
    pos = 0;
  }
  // The stream must end exactly at the member's last byte with every byte.
  int64_t last = base + static_cast<int64_t>(d.LastDataByte) + 1;
  if (!ended || z.avail_in != 0 || volume != endVolume || pos != last || written != d.Size)
    throw mismatch();
  WriteAll(outFile, out.data(), filled, target);
  if (SetFileDateOf(outFile.Handle(), d.FileDate) != 0)
    throw EQiCompress("Cannot set the date of the file just extracted.");
  if (alone) FlushAll(outFile, target);
  x.Written(TFileIdentity{outFile.Device(), outFile.Inode(), true}, target, d.Path);
  if (OnExtracted) {
    part.Close();
    OnExtracted(this, part.Path());
  }
  part.Finish();
  x.Placed(ExtractFileDir(target), alone);
  totalDone += written;
}

bool TQiCompress::FileBefore(TExtraction& x, const std::string& target) {
  // Every member written before stands under its own name by now: what
  // stands at target is the user's, or one of them where the file system
  // takes target for its name.
  if (!x.MayExist(target)) return false;
  if (!FileExists(target)) return false;
  x.RefuseTakenName(target, FileIdentityOf(ResolveFileName(target)));
  return true;
}

bool TQiCompress::Replaces(uint8_t decision, TlzhFileStats& stats, std::string& target) {
  if (decision == kDecideFailed) throw EQiCompress("Error comparing file versions in TQiCompress");
  if (decision != kDecideReplace) {
    stats.FileDone = 1;
    Status(stats);
    return false;
  }
  if (OnReplace) OnReplace(this, stats);
  target = AddTrailingBackslash(ExtractDirectory) + SafeMemberName(DestName);
  return true;
}

void TQiCompress::ExtractAll() {
  if (!loaded_) LoadHeaders();
  // An appended copy of a member is its update: of two with one stored
  // name the later is written, and the earlier not at all.
  std::unordered_map<std::string, int> last;
  for (int i = 0; i < headers_.Count(); ++i) last[std::as_const(headers_).Items(i).Data.Path] = i;
  files_.Clear();
  places_.clear();
  for (int i = 0; i < headers_.Count(); ++i) {
    const std::string& path = std::as_const(headers_).Items(i).Data.Path;
    if (last.at(path) != i) continue;
    files_.Add(path);
    places_.push_back(i);
  }
  Extract();
}

void TQiCompress::Extract() {
  // Members by their place, when ExtractAll gave them; cleared however the
  // extraction ends.
  struct TForget {
    std::vector<int>& places;
    ~TForget() { places.clear(); }
  } forget{places_};
  const bool byPlace = !places_.empty() && static_cast<int>(places_.size()) == files_.Count();
  Guarded([&] {
    Abort = false;
    mode_ = TMode::Extracting;
    if (!loaded_) LoadHeaders();
    uint64_t totalDone = 0;
    TExtraction x;
    // One member asked for is flushed before it takes its name; several
    // take theirs at once and reach the disk together at the end. Members
    // placed before a failure that ends the extraction (a full disk, an
    // abort, an archive that cannot be read) reach it too.
    const bool alone = files_.Count() == 1;
    struct TFlushAnyway {
      TExtraction& x;
      ~TFlushAnyway() { x.Flush(); }
    } flushAnyway{x};
    // A member that cannot be written is passed over: the others are still
    // written, and the error names each member that was not.
    struct TFailure {
      int Order;
      std::string Message;
    };
    std::vector<TFailure> notWritten;
    std::exception_ptr onlyFailure;
    // A member failed the archive's checks: the archive is damaged, whatever
    // else went wrong with the others.
    bool damaged = false;
    // The members a folder's own cause kept out, by that cause: said once.
    struct TFolderFailure {
      int Order = 0;
      int Members = 0;
      std::string First;  // the first member's own message
    };
    std::map<std::string, TFolderFailure> folderFailures;
    for (int i = 0; i < files_.Count(); ++i) {
      const std::string listed = files_.Get(i);
      std::string name = listed;
      try {
        int index = byPlace ? places_[static_cast<size_t>(i)] : FindMember(name);
        const TFileHeaderData& d = std::as_const(headers_).Items(index).Data;
        name = d.Path;
        TlzhFileStats stats;
        FillStats(index, stats, 0, totalDone);
        DestName = SafeMemberName(d.Path);
        if (OnBeforeExtracting) OnBeforeExtracting(this, stats);
        std::string target = AddTrailingBackslash(ExtractDirectory) + SafeMemberName(DestName);
        x.RefuseOtherMember(target, d.Path);
        if (FileBefore(x, target)) {
          if (!Replaces(DecideMemberAgainstFile(d.Version, target, Overwrite, d.FileDate), stats, target)) continue;
          x.RefuseOtherMember(target, d.Path);
          FileBefore(x, target);
        }
        ExtractMember(x, index, target, totalDone, alone);
        FillStats(index, stats, d.Size, totalDone);
        stats.FileDone = 1;
        Status(stats);
      } catch (const EpcDiskFull& e) {
        // Nothing more fits: this member and those after it are not
        // written, nor those named before.
        int left = files_.Count() - i + static_cast<int>(notWritten.size());
        for (const auto& f : folderFailures) left += f.second.Members;
        throw EpcDiskFull(Format("%s; %s", e.Message(), NotExtracted(left, files_.Count())));
      } catch (const EpcAborted&) {
        throw;
      } catch (const EQiFolder& e) {
        if (!onlyFailure) onlyFailure = std::current_exception();
        TFolderFailure& f = folderFailures[e.FolderLine];
        if (f.Members++ == 0) {
          f.Order = i;
          f.First = e.Message();
        }
      } catch (const EQiCompress& e) {
        if (x.Unreadable()) throw;
        if (!onlyFailure) onlyFailure = std::current_exception();
        if (dynamic_cast<const EQiDamaged*>(&e)) damaged = true;
        const std::string shown = PrintableMemberName(name);
        std::string message = e.Message();
        if (message.find(name) == std::string::npos && message.find(shown) == std::string::npos)
          message += " (" + shown + ")";
        notWritten.push_back({i, message});
      }
    }
    // A success is said only once what was written is on the disk; a
    // flush that fails is said once, for every member it may have lost.
    const std::string unflushed = x.Flush();
    const std::string folder = ExcludeTrailingPathDelimiter(ExtractDirectory);
    const std::string flushLine =
        unflushed.empty() ? std::string()
                          : Format("The %s extracted into %s could not be written to the disk: %s",
                                   alone ? "file" : "files", ShownPath(folder.empty() ? std::string(".") : folder),
                                   unflushed);
    int failed = static_cast<int>(notWritten.size());
    for (const auto& [line, f] : folderFailures) {
      failed += f.Members;
      notWritten.push_back({f.Order, f.Members == 1 ? f.First : Format("%s (%d files)", line, f.Members)});
    }
    std::stable_sort(notWritten.begin(), notWritten.end(),
                     [](const auto& a, const auto& b) { return a.Order < b.Order; });
    // One member asked for: its own error, as it was raised.
    if (files_.Count() == 1 && onlyFailure) std::rethrow_exception(onlyFailure);
    if (!notWritten.empty()) {
      std::string message = NotExtracted(failed, files_.Count()) + ":";
      for (const auto& f : notWritten) message += "\n" + f.Message;
      if (!flushLine.empty()) message += "\n" + flushLine;
      if (damaged) throw EQiDamaged(message);
      throw EQiCompress(message);
    }
    if (!flushLine.empty()) throw EQiCompress(flushLine);
    files_.Clear();
  });
}

int TQiCompress::FindMember(std::string& entry) {
  int index = headers_.IndexByName(entry);
  if (index >= 0) return index;
  int caseBlind = 0;
  headers_.IndexByName(entry, &caseBlind);
  // An entry names its member up to its first ";". A stored name may hold
  // ";" itself (the whole names are what "extract every member" asks for),
  // so the whole entry is looked up first: cut, "a;b" would fetch the
  // member "a" and leave "a;b" out in silence.
  if (caseBlind == 0 && entry.find(';') != std::string::npos) {
    entry = EntryPath(entry);
    index = headers_.IndexByName(entry, &caseBlind);
    if (index >= 0) return index;
  }
  if (caseBlind > 1)
    throw EQiCompress(Format("The file <%s> was not found in the archive <%s>: %d files there have that name in "
                             "other letter cases; name one exactly",
                             entry, compressedFile_, caseBlind));
  throw EQiCompress(Format("The file <%s> was not found in the archive <%s>", entry, compressedFile_));
}

// --- Splitting -----------------------------------------------------------------------------

void TQiCompress::Split(const std::string& targetDirectory, const std::string& fileName) {
  const std::string target = MapDriveAPath(AddTrailingBackslash(targetDirectory) + fileName);
  const bool existed = FileExists(target);
  try {
    SplitVolumes(targetDirectory, fileName);
  } catch (const EpcDiskFull& e) {
    // A disk of drive a: may hold its volume already; elsewhere the one
    // volume takes its name only when whole.
    if (DriveARoom(target) >= 0) throw;
    throw EpcDiskFull(Format("%s; %s was not split, and %s %s", e.Message(), ShownPath(compressedFile_),
                             ShownPath(target), existed ? "stays as it was" : "was not made"));
  }
}

void TQiCompress::SplitVolumes(const std::string& targetDirectory, const std::string& fileName) {
  Guarded([&] {
    Abort = false;
    if (!loaded_) LoadHeaders();
    if (flag_ != 0)
      throw EQiCompress(Format("Cannot open the compressed file %s: it is split into volumes", ShownPath(compressedFile_)));
    OSFile src;
    if (const uint32_t error = src.Open(compressedFile_, FileOpenOptions{}); error != 0)
      throw EQiCompress(Format("Cannot open the compressed file %s: %s", ShownPath(compressedFile_),
                               ReasonNotOpened(compressedFile_, error)));
    int volume = 1;
    const std::string firstPath = MapDriveAPath(AddTrailingBackslash(targetDirectory) + fileName);
    // Each volume is written beside its target and takes its name only when
    // the split is whole, volume 1 (which holds the table, rewritten once
    // every member has its place) last: a failed split leaves the files it
    // would replace as they were. A disk of drive a: is the exception: it
    // leaves the drive when the next is asked for and must hold its volume
    // by then. Volume 1 then goes in place marked unfinished (a flag no
    // archive has, so that it reads as damaged) and stays open until the
    // table is rewritten at the end, even once its disk is out of the drive.
    TPartFile first = PartOfOneFile(firstPath);
    const bool removable = DriveARoom(first.Path()) >= 0;
    bool firstInPlace = false;
    std::unique_ptr<TPartFile> other;
    std::vector<std::unique_ptr<TPartFile>> waiting;  // full volumes, not in place yet
    OSFile* out = &first.File();
    std::string outPath = first.Path(), outTarget = firstPath;
    std::vector<TFileHeaderData> table;
    for (int i = 0; i < headers_.Count(); ++i) table.push_back(headers_.Items(i).Data);
    auto writeTable = [&](uint8_t flag) {
      std::string bytes(5, '\0');
      Put32(bytes.data(), static_cast<uint32_t>(table.size()));
      bytes[4] = static_cast<char>(flag);
      for (size_t i = 0; i < table.size(); ++i) {
        table[i].NextHeader = static_cast<uint32_t>(5 + kFileHeaderSize * (i + 1));
        auto h = table[i].Encode();
        bytes.append(h.data(), h.size());
      }
      SeekTo(first.File(), 0, firstPath);
      if (!removable) return WriteAll(first.File(), bytes.data(), bytes.size(), firstPath);
      size_t done = 0;
      if (first.File().Write(bytes.data(), bytes.size(), &done) != 0 || done != bytes.size())
        throw EQiCompress("There is too little space on this disk to operate");
    };
    constexpr uint8_t kUnfinished = 0xFF;
    writeTable(kUnfinished);
    int64_t pos = 5 + int64_t{kFileHeaderSize} * static_cast<int64_t>(table.size());
    // Writes as much as the disk of drive a: takes (it has a fixed size),
    // the rest going on the next disk. Only drive a: has a next disk: a
    // folder elsewhere that takes fewer bytes is full, and said to be.
    auto writeSome = [&](const char* data, size_t count) -> size_t {
      if (!removable) {
        WriteAll(*out, data, count, outTarget);
        return count;
      }
      int64_t room = DriveARoom(outPath);
      size_t want = room >= 0 ? static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(count))) : count;
      size_t done = 0;
      out->Write(data, want, &done);
      return done;
    };
    std::vector<char> block(kCopyBlock);
    uint64_t totalDone = 0;
    for (size_t i = 0; i < table.size(); ++i) {
      TFileHeaderData& d = table[i];
      int64_t remaining = static_cast<int64_t>(d.LastDataByte) + 1 - d.DataStart;
      SeekTo(src, Offset + d.DataStart, compressedFile_);
      d.DataStart = static_cast<uint32_t>(pos);
      d.StartVolume = static_cast<uint8_t>(volume);
      while (remaining > 0) {
        size_t n = static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(kCopyBlock)));
        size_t got = 0;
        if (const uint32_t error = src.Read(block.data(), n, &got); error != 0) throw ReadFailure(compressedFile_, error);
        if (got != n) throw Corrupt(compressedFile_);
        size_t done = writeSome(block.data(), n);
        pos += static_cast<int64_t>(done);
        if (done < n) {
          if (volume >= 255) throw EQiCompress("An archive cannot have more than 255 volumes");
          if (!OnNewDisk)
            throw EQiCompress("There was no event handler for the OnNewDisk event, therefore no new disk could be inserted");
          FlushAll(*out, outTarget);
          if (other && removable) {
            other->Commit();
          } else if (other) {
            other->Close();
            waiting.push_back(std::move(other));
          } else if (removable) {
            first.PutInPlaceOpen();
            FlushFolder(ExtractFileDir(firstPath));
            firstInPlace = true;
          }
          ++volume;
          std::string dir = targetDirectory;
          OnNewDisk(this, volume, dir);
          outTarget = MapDriveAPath(AddTrailingBackslash(dir) + ChangeFileExt(fileName, "." + std::to_string(volume)));
          other = std::make_unique<TPartFile>(outTarget);
          out = &other->File();
          outPath = other->Path();
          size_t rest = n - done;
          if (writeSome(block.data() + done, rest) != rest)
            throw EQiCompress("There is too little space on this disk to operate");
          pos = static_cast<int64_t>(rest);
        }
        if (pos > kMaxPosition) throw EQiCompress("A volume cannot grow past 2 GB");
        remaining -= static_cast<int64_t>(n);
        totalDone += n;
        Pump();
        TlzhFileStats stats;
        FillStats(static_cast<int>(i), stats, 0, totalDone);
        Status(stats);
      }
      d.LastDataByte = static_cast<uint32_t>(pos - 1);
      d.EndVolume = static_cast<uint8_t>(volume);
    }
    if (other) {
      FlushAll(other->File(), outTarget);
      other->Close();
      waiting.push_back(std::move(other));
    }
    for (auto& part : waiting) part->Commit();
    writeTable(1);
    FlushAll(first.File(), firstPath);
    if (firstInPlace) FlushFolder(ExtractFileDir(firstPath));
    else first.Commit();
  });
}

// --- Plain copy ------------------------------------------------------------------------------

void TQiCompress::CopyFile(const std::string& source, const std::string& destination) {
  Guarded([&] {
    Abort = false;
    ExtractDirectory = ExtractFileDir(destination);
    DestName = SafeMemberName(destination);
    std::string target = AddTrailingBackslash(ExtractDirectory) + DestName;
    TlzhFileStats stats;
    stats.FileName = source;
    if (FileExists(target) && !Replaces(DecideFileAgainstFile(source, target, Overwrite), stats, target)) return;
    OSFile src;
    if (const uint32_t error = src.Open(source, FileOpenOptions{}); error != 0)
      throw EQiCompress(Format("Cannot open the file %s: %s", ShownPath(source), ReasonNotOpened(source, error)));
    int64_t size = 0;
    src.Size(&size);
    TDateTime date = 0;
    GetFileDate(source, &date);
    ForceDirectories(ExtractDirectory);
    // An installed file is placed, as an extracted one is.
    TPartFile part = PartOfOneFile(target, TPartKind::Placing);
    OSFile& dst = part.File();
    std::vector<char> block(kCopyBlock);
    uint64_t done = 0;
    stats.FileSize = static_cast<uint32_t>(std::min<int64_t>(size, 0xFFFFFFFF));
    stats.TotalSize = stats.FileSize;
    for (;;) {
      size_t got = 0;
      if (const uint32_t error = src.Read(block.data(), block.size(), &got); error != 0)
        throw EQiCompress(Format("Cannot read the file %s: %s", ShownPath(source), SystemReason(error)));
      if (Abort) return;  // the copy stops quietly; the target stays as it was
      WriteAll(dst, block.data(), got, target);
      done += got;
      stats.FileBytesDone = stats.TotalBytesDone = static_cast<uint32_t>(std::min<uint64_t>(done, 0xFFFFFFFF));
      stats.FilePercent = stats.TotalPercent = Percent(done, static_cast<uint64_t>(size));
      Status(stats);
      EventPump().ProcessMessages();
      if (got < block.size()) break;
    }
    FlushAll(dst, target);
    SetFileDateOf(dst.Handle(), date);
    part.Finish();
    stats.FileDone = 1;
    Status(stats);
  });
}
