#include "platform/os/zip_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "platform/os/replace_file.h"
#include "platform/os/zip_replacing.h"

namespace {

std::string ZipErrorText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// Whether the file starts as a zip archive's first entry does: an archive
// with that start but no readable directory is incomplete, not foreign.
bool StartsLikeZip(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  unsigned char head[4] = {};
  const bool ok = ::read(fd, head, 4) == 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
  ::close(fd);
  return ok;
}

// What Read raises for deflated data that does not inflate.
constexpr const char* kDoesNotInflate = "The compressed data does not inflate";
constexpr const char* kMisplaced =
    "The zip file's directory points to the wrong place for this file: no entry starts where it says";
constexpr const char* kDamagedLocalHeader =
    "The zip file's local header for this file is damaged: where its data starts is not known";

class TLibZipReader : public TZipItemReader {
 public:
  explicit TLibZipReader(zip_file_t* file) : file_(file) {}
  ~TLibZipReader() override { zip_fclose(file_); }
  size_t Read(void* buffer, size_t size) override {
    if (done_) return 0;
    size_t got = 0;
    while (got < size) {
      const zip_int64_t n = zip_fread(file_, static_cast<char*>(buffer) + got, size - got);
      if (n < 0) {
        // The library's own checksum and length tests fail at the end of
        // the data; the caller makes its own and tells both values.
        const int code = zip_error_code_zip(zip_file_get_error(file_));
        if (code == ZIP_ER_CRC || code == ZIP_ER_INCONS) {
          done_ = true;
          break;
        }
        if (code == ZIP_ER_ZLIB || code == ZIP_ER_COMPRESSED_DATA) throw EInOutError(kDoesNotInflate, 5);
        throw EInOutError(std::string("Cannot read the entry: ") + zip_file_strerror(file_), 5);
      }
      if (n == 0) {
        done_ = true;
        break;
      }
      got += static_cast<size_t>(n);
    }
    return got;
  }

 private:
  zip_file_t* file_;
  bool done_ = false;
};

// The traditional zip encryption: three keys stepped by each plain byte;
// each byte of the data is the plain byte xor a byte drawn from the keys.
class TZipCrypto {
 public:
  explicit TZipCrypto(const std::string& password) {
    for (unsigned char c : password) Update(c);
  }
  unsigned char Decrypt(unsigned char c) {
    const uint32_t t = (keys_[2] | 2) & 0xFFFF;
    const auto plain = static_cast<unsigned char>(c ^ ((t * (t ^ 1)) >> 8));
    Update(plain);
    return plain;
  }

 private:
  static uint32_t Crc(uint32_t crc, unsigned char b) { return table_[(crc ^ b) & 0xFF] ^ (crc >> 8); }
  void Update(unsigned char c) {
    keys_[0] = Crc(keys_[0], c);
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
    keys_[2] = Crc(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
  }
  static inline const z_crc_t* table_ = get_crc_table();
  uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

// Stored or deflated bytes read from their place in the archive's file
// (borrowed descriptor), decrypted first when the entry is encrypted: the
// entries of a recovered archive, and plain entries of any archive (the
// library's own reader costs more than a small file).
class TRawReader : public TZipItemReader {
 public:
  // An encrypted entry needs password; its 12-byte header must decrypt to
  // end in check, or EZipBadPassword is raised.
  TRawReader(int fd, uint64_t offset, uint64_t length, uint16_t method, bool encrypted,
             const std::string& password, uint8_t check)
      : fd_(fd), offset_(offset), left_(length), method_(method),
        // No more than the entry's data: small entries are most of a
        // large archive, and a large buffer each would go back and forth
        // to the system.
        in_(static_cast<size_t>(std::clamp<uint64_t>(length, 1, 65536))) {
    if (encrypted) {
      if (password.empty()) throw EZipBadPassword("Wrong password", 5);
      crypto_ = std::make_unique<TZipCrypto>(password);
      unsigned char header[12];
      if (Fill(header, sizeof header) != sizeof header) throw EInOutError("The entry's data is damaged", 5);
      if (header[11] != check) throw EZipBadPassword("Wrong password", 5);
    }
    if (method_ == 8 && inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw EInOutError("Cannot inflate the entry", 5);
  }
  ~TRawReader() override {
    if (method_ == 8) inflateEnd(&z_);
  }
  size_t Read(void* buffer, size_t size) override {
    if (method_ == 0) return Fill(buffer, size);
    z_.next_out = static_cast<Bytef*>(buffer);
    z_.avail_out = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    while (z_.avail_out > 0 && !ended_) {
      if (z_.avail_in == 0) {
        const size_t n = Fill(in_.data(), in_.size());
        if (n == 0) break;
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(n);
      }
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) ended_ = true;
      else if (r != Z_OK && r != Z_BUF_ERROR) throw EInOutError(kDoesNotInflate, 5);
      else if (r == Z_BUF_ERROR && z_.avail_in == 0 && left_ == 0) break;
    }
    return static_cast<size_t>(z_.next_out - static_cast<Bytef*>(buffer));
  }

 private:
  size_t Fill(void* buffer, size_t size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, left_));
    if (want == 0) return 0;
    const ssize_t n = ::pread(fd_, buffer, want, static_cast<off_t>(offset_));
    if (n < 0) throw EInOutError(std::string("Cannot read the archive: ") + std::strerror(errno), 5);
    if (n == 0) {
      left_ = 0;
      return 0;
    }
    offset_ += static_cast<uint64_t>(n);
    left_ -= static_cast<uint64_t>(n);
    if (crypto_) {
      auto* bytes = static_cast<unsigned char*>(buffer);
      for (ssize_t i = 0; i < n; ++i) bytes[i] = crypto_->Decrypt(bytes[i]);
    }
    return static_cast<size_t>(n);
  }

  int fd_ = -1;
  uint64_t offset_, left_;
  uint16_t method_;
  std::unique_ptr<TZipCrypto> crypto_;
  z_stream z_{};
  std::vector<unsigned char> in_;
  bool ended_ = false;
};

uint32_t Le(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

int64_t DosTime(uint32_t time, uint32_t date) {
  std::tm tm{};
  tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}


uint64_t Le64(const unsigned char* p) { return (static_cast<uint64_t>(Le(p + 4, 4)) << 32) | Le(p, 4); }

bool ReadAt(int fd, uint64_t at, void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(at));
    if (n <= 0) return false;
    p += n;
    at += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The archive's end, all numbers little-endian. The end record:
//    0  50 4B 05 06
//    4  this disk (2)            6  the directory's disk (2)
//    8  entries on this disk (2) 10 entries in all (2)
//   12  directory size (4)      16  directory offset (4)
//   20  comment length (2)      22  comment
// An archive too large for those fields has, just before the end record, a
// zip64 locator:
//    0  50 4B 06 07   4  disk (4)   8  zip64 end record offset (8)   16  disks (4)
// pointing at the zip64 end record:
//    0  50 4B 06 06   4  size of the rest (8)   12  versions (2 + 2)
//   16  disks (4 + 4)  24  entries on this disk (8)   32  entries in all (8)
//   40  directory size (8)   48  directory offset (8)
// The directory ends where the zip64 end record, else the end record,
// starts. Its offsets count from the archive's start: where the directory
// is found against where it says it is gives the bytes before the archive.
// A directory entry:
//    0  50 4B 01 02   4  versions (2 + 2)   8  flags (2)   10  method (2)
//   12  time (2)      14  date (2)          16  CRC-32 (4)
//   20  compressed size (4)   24  size (4)
//   28  name length (2)   30  extra length (2)   32  comment length (2)
//   34  disk (2)   36  internal attributes (2)   38  external attributes (4)
//   42  local header offset (4)   46  name, extra field, comment
// A size or offset of 0xFFFFFFFF is in the extra field's zip64 record
// (tag 1): size, compressed size, offset, 8 bytes each, only those that
// overflowed, in that order.
// No entry's data starts in the first 30 bytes of a file: 0 and 1 stand for
// the two ways an entry's data is not found.
constexpr uint64_t kNoHeader = 0, kDamagedHeader = 1;
constexpr uint32_t kEndRecord = 0x06054b50, kZip64Locator = 0x07064b50, kZip64End = 0x06064b50,
                   kDirectoryEntry = 0x02014b50, kLocalHeaderMark = 0x04034b50;

struct TDirectoryScan {
  bool FoundEnd = false;  // an end record, whether or not its directory holds together
  uint64_t Prefix = 0;
  uint64_t Lead = 0;  // the bytes before the first entry (or the directory): Prefix, or more after zip -A
  std::vector<std::pair<uint64_t, uint64_t>> Spans;  // each entry's header and data in the file
  // Where each entry's data starts; kNoHeader where no local header
  // stands where the directory says, kDamagedHeader where the entry's
  // header stands damaged so that its data cannot be found.
  std::vector<uint64_t> DataAt;
  uint64_t DirAt = 0, DirSize = 0;  // the directory in the file
  std::string Comment;              // the end record's comment, as stored
  std::vector<unsigned char> Directory;  // the directory's bytes
  // One end record in the file's tail, nothing after its comment, and a
  // zip64 end record (if any) where its locator says and agreeing with the
  // end record: an archive every reader finds the same directory in.
  bool Plain = false;
};

// Whether a field of the end record agrees with the zip64 end record's:
// the same, or the mark that sends the reader there.
bool AgreesWith(uint64_t field, uint64_t value, uint64_t mark) { return field == value || field == mark; }

// The directory the end record at endAt describes, when it holds together.
bool ReadDirectory(int fd, uint64_t size, uint64_t endAt, const unsigned char* end, TDirectoryScan& out) {
  uint64_t entries = Le(end + 10, 2), dirSize = Le(end + 12, 4), dirOffset = Le(end + 16, 4);
  uint64_t dirEnd = endAt;
  out.Plain = Le(end + 4, 2) == 0 && Le(end + 6, 2) == 0 && Le(end + 8, 2) == entries;
  unsigned char locator[20];
  if (endAt >= 20 && ReadAt(fd, endAt - 20, locator, 20) && Le(locator, 4) == kZip64Locator) {
    // The zip64 end record is where the locator says, or, behind a prefix,
    // right before the locator.
    unsigned char record[56];
    bool found = false;
    for (const uint64_t at : {Le64(locator + 8), endAt - 20 >= 56 ? endAt - 20 - 56 : UINT64_MAX}) {
      if (at > endAt - 20 || endAt - 20 - at < 56) continue;
      if (ReadAt(fd, at, record, 56) && Le(record, 4) == kZip64End) {
        entries = Le64(record + 32);
        dirSize = Le64(record + 40);
        dirOffset = Le64(record + 48);
        dirEnd = at;
        found = true;
        out.Plain = at == Le64(locator + 8) && Le(locator + 4, 4) == 0 && Le(locator + 16, 4) == 1 &&
                    Le(record + 16, 4) == 0 && Le(record + 20, 4) == 0 &&
                    Le64(record + 24) == entries && AgreesWith(Le(end + 8, 2), entries, 0xFFFF) &&
                    AgreesWith(Le(end + 10, 2), entries, 0xFFFF) && AgreesWith(Le(end + 12, 4), dirSize, 0xFFFFFFFF) &&
                    AgreesWith(Le(end + 16, 4), dirOffset, 0xFFFFFFFF) && AgreesWith(Le(end + 4, 2), 0, 0xFFFF) &&
                    AgreesWith(Le(end + 6, 2), 0, 0xFFFF);
        break;
      }
    }
    if (!found) return false;
  }
  if (dirSize > dirEnd || dirOffset > dirEnd - dirSize || entries > dirSize / 46) return false;
  const uint64_t dirAt = dirEnd - dirSize;
  std::vector<unsigned char> dir(static_cast<size_t>(dirSize));
  if (!ReadAt(fd, dirAt, dir.data(), dir.size())) return false;
  out.Prefix = dirAt - dirOffset;
  out.DirAt = dirAt;
  out.DirSize = dirSize;
  out.Spans.clear();
  out.Spans.reserve(static_cast<size_t>(entries));
  out.DataAt.assign(static_cast<size_t>(entries), 0);
  std::vector<uint64_t> dataLength;
  dataLength.reserve(static_cast<size_t>(entries));
  std::vector<size_t> entryAt;  // each entry's record in the directory
  entryAt.reserve(static_cast<size_t>(entries));
  size_t p = 0;
  for (uint64_t k = 0; k < entries; ++k) {
    if (dir.size() - p < 46) return false;
    const unsigned char* c = dir.data() + p;
    entryAt.push_back(p);
    if (Le(c, 4) != kDirectoryEntry) return false;
    uint64_t compressed = Le(c + 20, 4), length = Le(c + 24, 4), offset = Le(c + 42, 4);
    const size_t nameLength = Le(c + 28, 2), extraLength = Le(c + 30, 2), commentLength = Le(c + 32, 2);
    if (dir.size() - p - 46 < nameLength + extraLength + commentLength) return false;
    const unsigned char* extra = c + 46 + nameLength;
    for (size_t e = 0; e + 4 <= extraLength;) {
      const size_t tag = Le(extra + e, 2), fieldLength = Le(extra + e + 2, 2), fieldEnd = e + 4 + fieldLength;
      if (fieldEnd > extraLength) break;
      if (tag == 1) {
        size_t f = e + 4;
        for (uint64_t* value : {&length, &compressed, &offset})
          if (*value == 0xFFFFFFFFu && f + 8 <= fieldEnd) *value = Le64(extra + f), f += 8;
      }
      e = fieldEnd;
    }
    p += 46 + nameLength + extraLength + commentLength;
    if (offset > size - out.Prefix) return false;
    out.Spans.push_back({out.Prefix + offset, 0});
    dataLength.push_back(compressed);
  }
  out.Plain = out.Plain && p == dir.size();
  out.Directory = std::move(dir);
  // Each entry's local header gives the length of its name and extra
  // field; read in file order through one buffer.
  std::vector<size_t> order(out.Spans.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return out.Spans[a].first < out.Spans[b].first; });
  std::vector<unsigned char> window(1 << 20);
  uint64_t windowAt = 0, windowLength = 0;
  for (const size_t i : order) {
    const uint64_t at = out.Spans[i].first;
    uint64_t headerLength = 30;
    if (at + 30 > windowAt + windowLength || at < windowAt) {
      windowAt = at;
      windowLength = std::min<uint64_t>(window.size(), size - at);
      if (!ReadAt(fd, windowAt, window.data(), static_cast<size_t>(windowLength))) windowLength = 0;
    }
    if (at + 30 <= windowAt + windowLength) {
      const unsigned char* h = window.data() + (at - windowAt);
      const unsigned char* c = out.Directory.data() + entryAt[i];
      if (Le(h, 4) == kLocalHeaderMark) {
        headerLength += Le(h + 26, 2) + Le(h + 28, 2);
        out.DataAt[i] = at + headerLength;
      } else if (Le(h + 6, 2) == Le(c + 8, 2) && Le(h + 8, 2) == Le(c + 10, 2) && Le(h + 10, 4) == Le(c + 12, 4)) {
        // No signature, but the flags, method, time and date of this
        // entry: its local header, damaged. Where the header also holds
        // the entry's name, the data follows it as from a sound header
        // (the directory's sizes and CRC-32 then prove what is read);
        // else where the data starts is not known.
        const size_t nameLength = Le(c + 28, 2);
        std::vector<unsigned char> name(nameLength);
        if (Le(h + 26, 2) == nameLength && ReadAt(fd, at + 30, name.data(), nameLength) &&
            std::equal(name.begin(), name.end(), c + 46)) {
          headerLength += nameLength + Le(h + 28, 2);
          out.DataAt[i] = at + headerLength;
        } else {
          out.DataAt[i] = kDamagedHeader;
        }
      }
    }
    const uint64_t room = UINT64_MAX - at - headerLength;
    out.Spans[i].second = at + headerLength + std::min(dataLength[i], room);
  }
  // Data running into the directory lies over it too.
  out.Lead = dirAt;
  for (auto& span : out.Spans) {
    if (span.second > dirAt) span.second = UINT64_MAX;
    out.Lead = std::min(out.Lead, span.first);
  }
  return true;
}

// Finds the end record from the file's end (its comment may follow it) and
// reads the directory it describes.
bool ScanDirectory(int fd, uint64_t size, TDirectoryScan& out) {
  if (size < 22) return false;
  const uint64_t tailAt = size > 22 + 65535 ? size - (22 + 65535) : 0;
  std::vector<unsigned char> tail(static_cast<size_t>(size - tailAt));
  if (!ReadAt(fd, tailAt, tail.data(), tail.size())) return false;
  for (size_t i = tail.size() - 22 + 1; i-- > 0;) {
    const unsigned char* end = tail.data() + i;
    if (Le(end, 4) != kEndRecord || i + 22 + Le(end + 20, 2) > tail.size()) continue;
    out.FoundEnd = true;
    if (ReadDirectory(fd, size, tailAt + i, end, out)) {
      out.Comment.assign(reinterpret_cast<const char*>(end) + 22, Le(end + 20, 2));
      out.Plain = out.Plain && i + 22 + out.Comment.size() == tail.size();
      for (size_t k = 0; out.Plain && k + 4 <= tail.size(); ++k)
        if (k != i && Le(tail.data() + k, 4) == kEndRecord) out.Plain = false;
      return true;
    }
  }
  return false;
}

// An entry overlaps when its span starts before another's ends (the spans
// taken in file order): both are marked.
void MarkOverlaps(const std::vector<std::pair<uint64_t, uint64_t>>& spans, std::vector<TZipItem>& items) {
  std::vector<size_t> order(spans.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return spans[a].first < spans[b].first; });
  uint64_t reach = 0;
  size_t owner = SIZE_MAX;
  for (const size_t i : order) {
    if (i >= items.size()) continue;
    if (owner != SIZE_MAX && spans[i].first < reach) {
      items[i].Overlaps = true;
      items[owner].Overlaps = true;
    }
    if (owner == SIZE_MAX || spans[i].second > reach) {
      reach = spans[i].second;
      owner = i;
    }
    if (spans[i].second == UINT64_MAX) items[i].Overlaps = true;
  }
}

// Lists a plain archive's directory as the zip library reads it: answers
// false, listing nothing, for any entry the library might read otherwise or
// refuse (encrypted, zip64 fields, names or comments past ASCII, extra
// fields that do not parse, fields the library reads into names).
bool ListDirectory(const std::vector<unsigned char>& dir, size_t count, std::vector<TZipItem>& items) {
  auto ascii = [](const unsigned char* p, size_t length, unsigned char low) {
    return std::all_of(p, p + length, [&](unsigned char b) { return b >= low && b < 0x7F; });
  };
  std::vector<TZipItem> list;
  list.reserve(count);
  // Archives written in one go share a few stamps: each is converted once.
  std::unordered_map<uint32_t, int64_t> times;
  size_t p = 0;
  for (size_t k = 0; k < count; ++k) {
    if (dir.size() - p < 46) return false;
    const unsigned char* c = dir.data() + p;
    const size_t nameLength = Le(c + 28, 2), extraLength = Le(c + 30, 2), commentLength = Le(c + 32, 2);
    if (dir.size() - p - 46 < nameLength + extraLength + commentLength) return false;
    const uint32_t flags = Le(c + 8, 2), compressed = Le(c + 20, 4), length = Le(c + 24, 4), offset = Le(c + 42, 4);
    if ((flags & 0x41) != 0 || compressed == 0xFFFFFFFFu || length == 0xFFFFFFFFu || offset == 0xFFFFFFFFu ||
        Le(c + 34, 2) != 0)
      return false;
    const unsigned char* name = c + 46;
    const unsigned char* extra = name + nameLength;
    const unsigned char* comment = extra + extraLength;
    if (!ascii(name, nameLength, 0x20) || !ascii(comment, commentLength, 1)) return false;
    size_t e = 0;
    while (e + 4 <= extraLength) {
      const uint32_t tag = Le(extra + e, 2);
      if (tag == 0x0001 || tag == 0x7075 || tag == 0x6375 || tag == 0x9901) return false;
      e += 4 + Le(extra + e + 2, 2);
    }
    if (e != extraLength) return false;
    TZipItem item;
    item.Name.assign(reinterpret_cast<const char*>(name), nameLength);
    item.Size = length;
    item.CompressedSize = compressed;
    const uint32_t stamp = Le(c + 12, 4);
    const auto [at, fresh] = times.try_emplace(stamp, 0);
    if (fresh) at->second = DosTime(stamp & 0xFFFF, stamp >> 16);
    item.MTime = at->second;
    item.Crc = Le(c + 16, 4);
    item.Method = static_cast<uint16_t>(Le(c + 10, 2));
    item.Directory = !item.Name.empty() && item.Name.back() == '/';
    if (c[5] == ZIP_OPSYS_UNIX) {
      const uint32_t unixMode = Le(c + 38, 4) >> 16;
      item.Link = S_ISLNK(unixMode);
      item.Mode = unixMode & 07777;
    }
    item.Comment.assign(reinterpret_cast<const char*>(comment), commentLength);
    list.push_back(std::move(item));
    p += 46 + nameLength + extraLength + commentLength;
  }
  items = std::move(list);
  return true;
}

}  // namespace

TZipStore::TZipStore(const std::string& path, TMode mode) : path_(path) { OpenArchive(mode); }

void TZipStore::OpenArchive(TMode mode) {
  if (mode != Create) {
    // A FIFO or a device is no archive to read; a change a kill cut short
    // is taken back before a byte is read.
    if (IsSpecialFile(path_))
      throw EInOutError("Cannot open " + path_ + ": it is not a regular file (a FIFO, a device or a socket)", 5);
    if (std::string why; TakeBackCutChange(path_, &why) != 0) throw EInOutError("Cannot open " + path_ + ": " + why, 5);
  }
  added_.clear();
  newFiles_.clear();
  newByName_.clear();
  unread_ = TUnread();
  toLibrary_ = false;
  libraryClosed_ = false;
  created_ = mode == Create;
  appendable_ = created_;
  dirAt_ = dirSize_ = 0;
  rawComment_.clear();
  prefix_ = 0;
  lead_ = 0;
  spans_.clear();
  dataAt_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  bool scanned = false, foundEnd = false, plain = false;
  uint64_t size = 0;
  std::vector<TZipItem> listed;
  if (mode != Create) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      struct stat st{};
      TDirectoryScan scan;
      size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
      scanned = size > 0 && ScanDirectory(fd, size, scan);
      foundEnd = scan.FoundEnd;
      ::close(fd);
      // A file that starts with an entry is an archive from its first
      // byte: an end record found further on belongs to an archive stored
      // inside it, whose own directory is missing.
      if (scanned && scan.Prefix > 0 && StartsLikeZip(path_)) scanned = false;
      if (scanned) {
        plain = scan.Plain && scan.Prefix == 0 &&
                std::all_of(scan.Comment.begin(), scan.Comment.end(), [](char b) { return b > 0 && b < 0x7F; }) &&
                ListDirectory(scan.Directory, scan.Spans.size(), listed);
        prefix_ = scan.Prefix;
        lead_ = scan.Lead;
        spans_ = std::move(scan.Spans);
        dataAt_ = std::move(scan.DataAt);
        dirAt_ = scan.DirAt;
        dirSize_ = scan.DirSize;
        rawComment_ = std::move(scan.Comment);
        appendable_ = prefix_ == 0 && lead_ == 0 &&
                      std::all_of(spans_.begin(), spans_.end(), [&](const auto& span) { return span.second <= dirAt_; });
      }
    }
  }
  readOnly_ = mode == ReadOnly;
  if (plain) {
    // The store lists the archive from its own reading; the library opens
    // it only when a change or an entry needs it.
    OpenRead();
    items_ = std::move(listed);
    byName_.clear();
    byNameMade_ = false;
    comment_ = rawComment_;
    libraryClosed_ = true;
    MarkOverlaps(spans_, items_);
    return;
  }
  int error = 0;
  if (prefix_ > 0) {
    // The library reads offsets from the file's start: it is given the
    // file from the archive's own start on, and only to read (a save would
    // drop the prefix).
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* source = size > prefix_ ? zip_source_file_create(path_.c_str(), prefix_,
                                                                   static_cast<zip_int64_t>(size - prefix_), &e)
                                          : nullptr;
    if (source) {
      zip_ = zip_open_from_source(source, ZIP_RDONLY, &e);
      if (!zip_) zip_source_free(source);
    }
    error = zip_error_code_zip(&e);
    zip_error_fini(&e);
    if (!zip_) throw EZipIncomplete(path_ + " is not a complete zip file", 5);
  } else {
    int flags = 0;
    if (mode == ReadOnly) flags = ZIP_RDONLY;
    if (mode == Create) flags = ZIP_CREATE | ZIP_TRUNCATE;
    zip_ = flags == ZIP_RDONLY ? zip_open(path_.c_str(), flags, &error) : OpenZipReplacing(path_, flags, &error, &writeWhy_);
  }
  if (!zip_) {
    // A file that starts as an archive or ends as one is a damaged archive.
    if (error == ZIP_ER_INCONS || (error == ZIP_ER_NOZIP && (StartsLikeZip(path_) || foundEnd)))
      throw EZipIncomplete(path_ + " is not a complete zip file", 5);
    if (error == ZIP_ER_NOZIP) throw EInOutError(path_ + " is not a zip file", 5);
    throw EInOutError("Cannot open " + path_ + ": " + ZipErrorText(error), 5);
  }
  // What the library reads must be what was scanned, or the overlap test
  // would judge other entries than those extracted.
  if (mode != Create && (!scanned || spans_.size() != static_cast<size_t>(zip_get_num_entries(zip_, 0)))) {
    zip_discard(zip_);
    zip_ = nullptr;
    throw EZipIncomplete(path_ + " is not a complete zip file", 5);
  }
  if (mode != Create) OpenRead();
  Load();
}

void TZipStore::OpenRead() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  openedSize_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool TZipStore::CutShort() const {
  struct stat st{};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) < openedSize_;
}

TZipStore::~TZipStore() {
  if (zip_) zip_discard(zip_);
  if (fd_ >= 0) ::close(fd_);
}

void TZipStore::CheckWritable() const {
  // The library writes an archive from its first entry on: whatever lies
  // before it would be lost, whether the offsets count from the archive
  // (prefix_) or were adjusted to count from the file's start (lead_ only).
  if (lead_ > 0)
    throw EInOutError(path_ + " has " + std::to_string(lead_) +
                          " bytes before the archive (a self-extracting file?): it can be read, not changed", 5);
  if (!zip_ && !libraryClosed_) throw EInOutError(path_ + " can be read, not changed", 5);
}

void TZipStore::Library() {
  if (zip_ || !libraryClosed_) return;
  int error = 0;
  zip_ = readOnly_ ? zip_open(path_.c_str(), ZIP_RDONLY, &error) : OpenZipReplacing(path_, 0, &error, &writeWhy_);
  if (!zip_) throw EInOutError("Cannot open " + path_ + ": " + ZipErrorText(error), 5);
  if (static_cast<size_t>(zip_get_num_entries(zip_, 0)) != items_.size()) {
    zip_discard(zip_);
    zip_ = nullptr;
    throw EZipIncomplete(path_ + " is not a complete zip file", 5);
  }
  libraryClosed_ = false;
}

void TZipStore::Fail(const std::string& what) const {
  throw EInOutError(what + ": " + zip_strerror(zip_), 5);
}

void TZipStore::Load() {
  items_.clear();
  byName_.clear();
  byNameMade_ = false;
  comment_.clear();
  if (!zip_) return;
  int length = 0;
  if (const char* c = zip_get_archive_comment(zip_, &length, ZIP_FL_ENC_GUESS)) comment_.assign(c, static_cast<size_t>(length));
  const zip_int64_t count = zip_get_num_entries(zip_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, index, 0, &st) != 0) Fail("Cannot read the zip directory");
    TZipItem item;
    item.Name = st.name ? st.name : "";
    item.Size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    item.CompressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    item.MTime = (st.valid & ZIP_STAT_MTIME) ? static_cast<int64_t>(st.mtime) : 0;
    item.Crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
    item.Method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
    item.Encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    item.Directory = !item.Name.empty() && item.Name.back() == '/';
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip_, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
      const uint32_t unixMode = attributes >> 16;
      item.Link = S_ISLNK(unixMode);
      item.Mode = unixMode & 07777;
    }
    zip_uint32_t clen = 0;
    if (const char* c = zip_file_get_comment(zip_, index, &clen, ZIP_FL_ENC_GUESS)) item.Comment.assign(c, clen);
    items_.push_back(std::move(item));
  }
  MarkOverlaps(spans_, items_);
}

namespace {

// What a damaged archive's walk reads. A local header, all numbers
// little-endian:
//    0  50 4B 03 04
//    4  version needed (2)       6  flags (2): bit 0 encrypted,
//                                   bit 3 CRC and sizes follow the data
//    8  method (2)              10  time (2)   12  date (2)
//   14  CRC-32 (4)              18  compressed size (4)   22  size (4)
//   26  name length (2)         28  extra length (2)
//   30  name, extra field (tag (2), length (2), data ...), then the data
// An encrypted entry's data starts with a 12-byte encryption header, which
// its compressed size counts. With bit 3 a data descriptor follows the data:
//   [50 4B 07 08] CRC-32 (4) compressed size (4) size (4)
// with 8-byte sizes when the extra field holds a zip64 record (tag 1).
constexpr uint32_t kLocalHeader = 0x04034b50, kDescriptor = 0x08074b50;

// Whether the four bytes start a zip record of any kind (the "PK" marks).
bool IsZipMark(const unsigned char* p) {
  if (p[0] != 'P' || p[1] != 'K') return false;
  return (p[2] == 1 && p[3] == 2) || (p[2] == 3 && p[3] == 4) || (p[2] == 5 && p[3] == 6) ||
         (p[2] == 6 && p[3] == 6) || (p[2] == 6 && p[3] == 7) || (p[2] == 7 && p[3] == 8);
}

// Answers whether [from, from + length) of fd, as method, gives size bytes
// whose CRC-32 is crc; deflated data must also end exactly there.
bool DataHolds(int fd, uint64_t from, uint64_t length, uint16_t method, uint64_t size, uint32_t crc) {
  std::vector<unsigned char> in(65536), out(method == 8 ? 65536 : 0);
  z_stream z{};
  if (method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  uLong sum = crc32(0, nullptr, 0);
  uint64_t produced = 0;
  bool ended = method != 8, ok = true;
  while (ok && length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(in.size(), length));
    if (::pread(fd, in.data(), want, static_cast<off_t>(from)) != static_cast<ssize_t>(want)) {
      ok = false;
      break;
    }
    from += want;
    length -= want;
    if (method != 8) {
      sum = crc32(sum, in.data(), static_cast<uInt>(want));
      produced += want;
      continue;
    }
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(want);
    while (ok && z.avail_in > 0) {
      if (ended) {
        ok = false;  // bytes after the end of the stream
        break;
      }
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int r = inflate(&z, Z_NO_FLUSH);
      const size_t n = out.size() - z.avail_out;
      sum = crc32(sum, out.data(), static_cast<uInt>(n));
      produced += n;
      if (produced > size) ok = false;
      if (r == Z_STREAM_END) ended = true;
      else if (r != Z_OK) ok = false;
    }
  }
  if (method == 8) inflateEnd(&z);
  return ok && ended && produced == size && static_cast<uint32_t>(sum) == crc;
}

struct TDescriptor {
  uint64_t Length = 0;  // of the data before it
  uint64_t Size = 0;
  uint32_t Crc = 0;
  uint64_t Next = 0;  // where the next record starts
};

// Looks from data on for the data descriptor of an entry whose sizes follow
// its data: one that gives the distance from data as the compressed size,
// either with its mark or followed by another zip record or the end of the
// file. A candidate must also be the entry's data as far as can be told
// (checkData: sizes and CRC-32 agree with what the data gives).
bool FindDescriptor(int fd, uint64_t data, uint64_t end, bool zip64,
                    const std::function<bool(const TDescriptor&)>& checkData, TDescriptor& found) {
  const size_t sizeBytes = zip64 ? 8 : 4, body = 4 + 2 * sizeBytes;  // CRC and the two sizes
  constexpr size_t kChunk = 65536, kLook = 4 + 4 + 16 + 4;          // the longest record looked at
  std::vector<unsigned char> buf(kChunk + kLook);
  for (uint64_t base = data; base < end; base += kChunk) {
    const size_t got = static_cast<size_t>(std::min<uint64_t>(buf.size(), end - base));
    if (::pread(fd, buf.data(), got, static_cast<off_t>(base)) != static_cast<ssize_t>(got)) return false;
    for (size_t i = 0; i < kChunk && i < got; ++i) {
      const uint64_t at = base + i, length = at - data;
      const unsigned char* p = buf.data() + i;
      const size_t left = got - i;
      auto size = [&](const unsigned char* q) { return zip64 ? Le64(q) : Le(q, 4); };
      for (int marked = 1; marked >= 0; --marked) {
        const size_t start = marked ? 4 : 0, whole = start + body;
        if (left < whole) continue;
        if (marked && Le(p, 4) != kDescriptor) continue;
        if (size(p + start + 4) != length) continue;
        // An unmarked one is believed only before another record or the end.
        if (!marked && !(left == whole || (left >= whole + 4 && IsZipMark(p + whole)))) continue;
        TDescriptor d{length, size(p + start + 4 + sizeBytes), Le(p + start, 4), at + whole};
        if (checkData(d)) {
          found = d;
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

std::unique_ptr<TZipStore> TZipStore::Recover(const std::string& path) {
  std::unique_ptr<TZipStore> store(new TZipStore());
  store->path_ = path;
  // The store keeps the descriptor to read the entries with.
  const int fd = store->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw EInOutError("Cannot open " + path + ": " + std::strerror(errno), 5);
  struct stat st{};
  ::fstat(fd, &st);
  const uint64_t end = static_cast<uint64_t>(st.st_size);
  store->openedSize_ = end;
  // The walk starts at the first local header: an archive may follow a
  // prefix (a self-extracting program).
  uint64_t at = end;
  {
    std::vector<unsigned char> chunk(65536 + 3);
    for (uint64_t base = 0; base < end && at == end; base += 65536) {
      const size_t got = static_cast<size_t>(std::min<uint64_t>(chunk.size(), end - base));
      if (!ReadAt(fd, base, chunk.data(), got)) break;
      for (size_t i = 0; i + 4 <= got && i < 65536; ++i)
        if (Le(chunk.data() + i, 4) == kLocalHeader) {
          at = base + i;
          break;
        }
    }
  }
  unsigned char h[30];
  while (at + 30 <= end && ::pread(fd, h, 30, static_cast<off_t>(at)) == 30 && Le(h, 4) == kLocalHeader) {
    const uint32_t flags = Le(h + 6, 2);
    const uint32_t nameLength = Le(h + 26, 2), extraLength = Le(h + 28, 2);
    const uint64_t data = at + 30 + nameLength + extraLength;
    if (data > end) break;
    std::string head(nameLength + extraLength, '\0');
    if (::pread(fd, head.data(), head.size(), static_cast<off_t>(at + 30)) != static_cast<ssize_t>(head.size())) break;
    TZipItem item;
    // A name ends at its first zero byte, as the directory's names do.
    item.Name = head.substr(0, std::min<size_t>(nameLength, head.find('\0')));
    item.Method = static_cast<uint16_t>(Le(h + 8, 2));
    item.MTime = DosTime(Le(h + 10, 2), Le(h + 12, 2));
    item.Crc = Le(h + 14, 4);
    item.CompressedSize = Le(h + 18, 4);
    item.Size = Le(h + 22, 4);
    item.Encrypted = flags & 1;
    item.Directory = !item.Name.empty() && item.Name.back() == '/';
    bool zip64 = false;
    const auto* extra = reinterpret_cast<const unsigned char*>(head.data()) + nameLength;
    for (size_t e = 0; e + 4 <= extraLength;) {
      const uint32_t tag = Le(extra + e, 2), length = Le(extra + e + 2, 2);
      if (e + 4 + length > extraLength) break;
      if (tag == 1) {
        zip64 = true;
        // The sizes are here when the header's fields say 0xFFFFFFFF.
        size_t f = e + 4;
        if (item.Size == 0xFFFFFFFFu && f + 8 <= e + 4 + length) item.Size = Le64(extra + f), f += 8;
        if (item.CompressedSize == 0xFFFFFFFFu && f + 8 <= e + 4 + length) item.CompressedSize = Le64(extra + f);
      }
      e += 4 + length;
    }
    // The byte the decrypted encryption header ends with: the CRC's top
    // byte, or the time's when the CRC was not known before the data.
    const uint8_t check = static_cast<uint8_t>((flags & 8) ? Le(h + 10, 2) >> 8 : item.Crc >> 24);
    uint64_t next = 0;
    if (flags & 8) {
      // The sizes follow the data: the descriptor that holds together with
      // the data before it ends the entry. Encrypted data cannot be
      // checked without the password; its sizes must still agree.
      const uint16_t method = item.Method;
      const bool encrypted = item.Encrypted;
      auto checkData = [&](const TDescriptor& d) {
        if (encrypted) return d.Length >= 12 && (method != 0 || d.Size == d.Length - 12);
        if (method == 0 && d.Size != d.Length) return false;
        if (method != 0 && method != 8) return true;
        return DataHolds(fd, data, d.Length, method, d.Size, d.Crc);
      };
      TDescriptor d;
      if (!FindDescriptor(fd, data, end, zip64, checkData, d)) break;
      item.CompressedSize = d.Length;
      item.Size = d.Size;
      item.Crc = d.Crc;
      next = d.Next;
    } else {
      if (item.CompressedSize > end - data) break;
      next = data + item.CompressedSize;
    }
    store->items_.push_back(std::move(item));
    store->recovered_.push_back({data, check});
    at = next;
  }
  // Where the walk stopped short of the end, what stands there is named:
  // an entry's header (its data cut off, or its sizes found nowhere) with
  // its name, or bytes of no record. The directory, or its end, is no loss.
  if (at < end) {
    TUnread& unread = store->unread_;
    unsigned char mark[30] = {};
    const size_t got = static_cast<size_t>(std::min<uint64_t>(sizeof mark, end - at));
    const bool read = ReadAt(fd, at, mark, got);
    const uint32_t sign = read && got >= 4 ? Le(mark, 4) : 0;
    if (sign != kDirectoryEntry && sign != kEndRecord && sign != kZip64End) {
      unread.At = at;
      unread.Bytes = end - at;
      unread.Header = sign == kLocalHeader;
      if (unread.Header && got == sizeof mark) {
        // As much of the name as the file still holds.
        const uint64_t nameLength = std::min<uint64_t>(Le(mark + 26, 2), end - std::min(end, at + 30));
        unread.NameCut = nameLength < Le(mark + 26, 2);
        std::string name(static_cast<size_t>(nameLength), '\0');
        if (ReadAt(fd, at + 30, name.data(), name.size())) unread.Name = name.substr(0, name.find('\0'));
      }
    }
  }
  return store;
}

int64_t TZipStore::Find(const std::string& name) const {
  if (!byNameMade_) {
    byNameMade_ = true;
    // Made on the first look-up after a load; a name stored twice answers
    // its first entry.
    byName_.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) byName_.emplace(items_[i].Name, i);
  }
  const auto it = byName_.find(name);
  return it == byName_.end() ? -1 : static_cast<int64_t>(it->second);
}

std::unique_ptr<TZipItemReader> TZipStore::Open(size_t index, const std::string& password) {
  const TZipItem& item = items_.at(index);
  if (item.Overlaps) throw EZipOverlap("The entry's data lies over another entry's (a zip bomb)", 5);
  if (!zip_ && !libraryClosed_) {
    if (item.Method != 0 && item.Method != 8) throw EInOutError("The entry's compression method is not supported", 5);
    if (fd_ < 0) throw EInOutError("Cannot open " + path_ + ": " + std::strerror(errno), 5);
    const TRecovered& at = recovered_.at(index);
    return std::make_unique<TRawReader>(fd_, at.Data, item.CompressedSize, item.Method, item.Encrypted, password,
                                        at.Check);
  }
  if (fd_ >= 0 && !item.Encrypted && (item.Method == 0 || item.Method == 8) && index < dataAt_.size() &&
      dataAt_[index] > kDamagedHeader)
    return std::make_unique<TRawReader>(fd_, dataAt_[index], item.CompressedSize, item.Method, false, password, 0);
  Library();
  // An encryption the library cannot undo is refused here: its failure to
  // open such an entry with a password loses memory.
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_, index, 0, &st) == 0 && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
      st.encryption_method != ZIP_EM_NONE && !zip_encryption_method_supported(st.encryption_method, 0))
    throw EInOutError("The entry's encryption method is not supported", 5);
  // The scan of the directory found no local header where it says this
  // entry's is: whatever stands there is no entry's data. (The library
  // would read it as the data and fail with "Invalid argument", a data
  // error or a password that seems wrong, none of which is what happened.)
  // Or it found the entry's header too damaged to tell where the data
  // starts.
  if (index < spans_.size() && index < dataAt_.size() && dataAt_[index] == kNoHeader)
    throw EZipMisplaced(kMisplaced, 5);
  if (index < spans_.size() && index < dataAt_.size() && dataAt_[index] == kDamagedHeader)
    throw EZipMisplaced(kDamagedLocalHeader, 5);
  zip_file_t* file = zip_fopen_index_encrypted(zip_, index, 0, password.empty() ? nullptr : password.c_str());
  if (!file) {
    const int code = zip_error_code_zip(zip_get_error(zip_));
    if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD) {
      zip_error_clear(zip_);
      throw EZipBadPassword("Wrong password", 5);
    }
    const std::string text = zip_strerror(zip_);
    zip_error_clear(zip_);
    throw EInOutError("Cannot read the entry: " + text, 5);
  }
  return std::make_unique<TLibZipReader>(file);
}

void TZipStore::SetComment(const std::string& comment) {
  CheckWritable();
  ToLibrary();
  if (zip_set_archive_comment(zip_, comment.data(), static_cast<zip_uint16_t>(std::min<size_t>(comment.size(), 65535))) != 0)
    Fail("Cannot set the comment");
  comment_ = comment;
}

void TZipStore::SetItemComment(size_t index, const std::string& comment) {
  CheckWritable();
  ToLibrary();
  if (zip_file_set_comment(zip_, index, comment.data(), static_cast<zip_uint16_t>(std::min<size_t>(comment.size(), 65535)),
                           ZIP_FL_ENC_UTF_8) != 0)
    Fail("Cannot set the comment");
  items_.at(index).Comment = comment;
}

void TZipStore::Delete(size_t index) {
  CheckWritable();
  ToLibrary();
  if (zip_delete(zip_, index) != 0) Fail("Cannot delete " + items_.at(index).Name);
}

void TZipStore::AddFile(const std::string& name, const std::string& source, int64_t mtime, uint32_t mode,
                        int level, const std::string& password) {
  CheckWritable();
  // An entry whose bytes lie over another's is replaced by the library:
  // leaving out its bytes would take the other's too.
  const int64_t old = Find(name);
  if (!toLibrary_ && appendable_ && password.empty() && (old < 0 || !items_[static_cast<size_t>(old)].Overlaps)) {
    const auto [at, fresh] = newByName_.emplace(name, newFiles_.size());
    if (fresh) newFiles_.push_back({name, source, mtime, mode, level, old});
    else newFiles_[at->second] = {name, source, mtime, mode, level, old};
    return;
  }
  ToLibrary();
  LibraryAdd(name, source, mtime, mode, level, password);
}

void TZipStore::ToLibrary() {
  Library();
  toLibrary_ = true;
  std::vector<TNewFile> files = std::move(newFiles_);
  newFiles_.clear();
  newByName_.clear();
  for (const TNewFile& f : files) LibraryAdd(f.Name, f.Source, f.MTime, f.Mode, f.Level, "");
}

void TZipStore::LibraryAdd(const std::string& name, const std::string& source, int64_t mtime, uint32_t mode,
                           int level, const std::string& password) {
  zip_source_t* data = zip_source_file(zip_, source.c_str(), 0, -1);
  if (!data) Fail("Cannot read " + source);
  const zip_int64_t index = zip_file_add(zip_, name.c_str(), data, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(data);
    Fail("Cannot add " + source);
  }
  const auto at = static_cast<zip_uint64_t>(index);
  added_.push_back({at, at < items_.size(), source});
  if (zip_set_file_compression(zip_, at, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level)) != 0) Fail("Cannot compress " + source);
  if (!password.empty() && zip_file_set_encryption(zip_, at, ZIP_EM_TRAD_PKWARE, password.c_str()) != 0)
    Fail("Cannot encrypt " + source);
  zip_file_set_mtime(zip_, at, static_cast<time_t>(mtime), 0);
  zip_file_set_external_attributes(zip_, at, 0, ZIP_OPSYS_UNIX, (S_IFREG | (mode & 07777)) << 16);
}

void TZipStore::AddDirectory(const std::string& name) {
  CheckWritable();
  ToLibrary();
  if (zip_name_locate(zip_, name.c_str(), ZIP_FL_ENC_UTF_8) >= 0) return;
  if (zip_dir_add(zip_, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) Fail("Cannot add the folder " + name);
}

namespace {
struct TSaveState {
  const std::function<bool(double)>* progress;
  bool stopped = false;
};
void SaveProgress(zip_t*, double done, void* state) {
  auto* s = static_cast<TSaveState*>(state);
  if (!s->stopped && *s->progress && !(*s->progress)(done)) s->stopped = true;
}
int SaveCancel(zip_t*, void* state) { return static_cast<TSaveState*>(state)->stopped ? 1 : 0; }
}  // namespace

namespace {

// What the store's own writer adds, all numbers little-endian. A local
// header (drawn above, before the walk of a damaged archive) with
//    version needed: 10 stored, 20 deflated, 45 with a zip64 record
//    flags: bit 11 for a name that is not plain ASCII (UTF-8); for a
//           deflated entry bits 1-2 tell the level: 01 for 8 and 9 (and
//           any level outside 1 to 9, which deflates at 9), 10 for 1 and 2,
//           00 for the rest
//    the time and date of the file's change, in local time
// then the name and the data; a zip64 record (tag 1, 16 bytes: size,
// compressed size) follows the name only where the file may pass 4 GiB,
// and then both sizes say 0xFFFFFFFF. A directory entry (drawn at the top)
// for each, made by 63 on Unix (0x033F), with the file's type and
// permission bits in the high half of the external attributes and a zip64
// record holding those of size, compressed size and offset that overflow.
// After the directory, a zip64 end record and locator when the entries
// reach 65,535 or the directory's size or offset overflows, then the end
// record with the archive's comment.
void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void Put64(std::string& s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
}

constexpr uint64_t kNeeds64 = 0xFFFFFFFFu;  // a 4-byte field holding this or more is in the zip64 record

// The DOS time and date of t, local time, and the time they stand for when
// read back as local time: t to the even second below, taken without asking
// the system (which looks at the time zone file each time) where that is
// sure, that is with no change of the clock within two hours.
void DosTimeOf(int64_t t, uint32_t& time, uint32_t& date, int64_t& stored) {
  const auto when = static_cast<time_t>(t);
  std::tm tm{};
  localtime_r(&when, &tm);
  // The format holds the years 1980 to 2107.
  const int year = std::clamp(tm.tm_year, 80, 207);
  date = static_cast<uint32_t>(((year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec >> 1));
  std::tm before{}, after{};
  const time_t early = when - 7200, late = when + 7200;
  localtime_r(&early, &before);
  localtime_r(&late, &after);
  if (year == tm.tm_year && before.tm_gmtoff == after.tm_gmtoff) stored = t - (tm.tm_sec & 1);
  else stored = DosTime(time, date);
}

// The new archive's file, built through the platform's one way to replace a
// file: it takes the archive's place only when Commit is reached, and is
// removed otherwise.
class TNewArchive {
 public:
  explicit TNewArchive(const std::string& path) : path_(path) {
    if (const int e = part_.Begin(path)) {
      errno = e == EBUSY ? EWOULDBLOCK : e;
      Failed();
    }
  }
  TNewArchive(const TNewArchive&) = delete;
  TNewArchive& operator=(const TNewArchive&) = delete;
  int Fd() const { return part_.Fd(); }
  // Where the system's code alone would not say what stands in the way
  // (every name beside the archive a write takes held by files not provably
  // ours), the replacement's own words say it.
  [[noreturn]] void Failed() const {
    const std::string& why = part_.Reason();
    throw EInOutError("Cannot write " + path_ + ": " + (why.empty() ? std::string(std::strerror(errno)) : why), 5);
  }
  // Writes size bytes at offset at, all of them or fails.
  void WriteAt(const char* p, size_t size, uint64_t at) const {
    while (size > 0) {
      const ssize_t n = ::pwrite(Fd(), p, size, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        Failed();
      }
      p += n;
      size -= static_cast<size_t>(n);
      at += static_cast<uint64_t>(n);
    }
  }
  // The new archive's bytes reach the disk before it takes the archive's
  // place, and the name after: a power cut leaves the old archive or the
  // whole new one.
  void Commit() {
    if (const int e = part_.Commit(true)) {
      errno = e;
      Failed();
    }
  }

 private:
  std::string path_;
  TFileReplacement part_;
};

// The archive's bytes on their way to its file from a given offset on,
// gathered into large writes; a header written before its data's sizes
// are known is mended in place.
class TArchiveOut {
 public:
  TArchiveOut(TNewArchive& file, uint64_t at) : file_(file), flushed_(at) { buffer_.reserve(kFlushAt + 65536); }
  uint64_t At() const { return flushed_ + buffer_.size(); }
  void Put(const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    buffer_.insert(buffer_.end(), p, p + size);
    if (buffer_.size() >= kFlushAt) Flush();
  }
  void Put(const std::string& bytes) { Put(bytes.data(), bytes.size()); }
  void Patch(uint64_t at, const std::string& bytes) {
    if (at >= flushed_) {
      std::memcpy(buffer_.data() + (at - flushed_), bytes.data(), bytes.size());
      return;
    }
    Flush();
    file_.WriteAt(bytes.data(), bytes.size(), at);
  }
  void Flush() {
    file_.WriteAt(buffer_.data(), buffer_.size(), flushed_);
    flushed_ += buffer_.size();
    buffer_.clear();
  }

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  TNewArchive& file_;
  uint64_t flushed_;
  std::vector<char> buffer_;
};

// Copies size bytes of from at fromAt to to at toAt.
void CopyRange(int from, uint64_t fromAt, TNewArchive& to, uint64_t toAt, uint64_t size) {
  auto in = static_cast<loff_t>(fromAt), out = static_cast<loff_t>(toAt);
  size += fromAt;
  while (in < static_cast<loff_t>(size)) {
    const ssize_t n = ::copy_file_range(from, &in, to.Fd(), &out, static_cast<size_t>(size - static_cast<uint64_t>(in)), 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    // Between file systems (or where the call is missing) the bytes go
    // through memory.
    std::vector<char> buffer(1 << 20);
    while (in < static_cast<loff_t>(size)) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - static_cast<uint64_t>(in)));
      if (!ReadAt(from, static_cast<uint64_t>(in), buffer.data(), want))
        throw EInOutError("Cannot read the archive: " + std::string(std::strerror(errno)), 5);
      to.WriteAt(buffer.data(), want, static_cast<uint64_t>(out));
      out += static_cast<loff_t>(want);
      in += static_cast<loff_t>(want);
    }
  }
}

// Reads into buffer until it is full or the file ends; answers the bytes read.
size_t ReadFull(int fd, const std::string& source, char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EInOutError("Cannot read " + source + ": " + std::strerror(errno), 5);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// Deflates entries one after another through one raw deflate stream, reset
// between them, and writes each with its local header.
class TEntryPacker {
 public:
  TEntryPacker() : in_(kWhole) {}
  ~TEntryPacker() {
    if (level_ >= 0) deflateEnd(&z_);
  }
  TEntryPacker(const TEntryPacker&) = delete;
  TEntryPacker& operator=(const TEntryPacker&) = delete;

  // An entry as written: its directory entry, the entry as the store lists
  // it, and where its header, data and end are.
  struct TWritten {
    std::string Record;
    TZipItem Item;
    uint64_t At = 0, DataAt = 0, End = 0;
  };
  // Writes the file open at fd (its bytes from where it stands to its end).
  TWritten Write(const std::string& name, const std::string& source, int fd, int64_t mtime, uint32_t mode, int level,
                 TArchiveOut& out) {
    if (name.size() > 0xFFFF) throw EInOutError("The name of " + source + " is too long for a zip file", 5);
    Begin(level);
    const uint64_t at = out.At();
    uint64_t dataAt = 0;
    TEntry e;
    e.Flags = std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) ? 0x800 : 0;
    int64_t stored = 0;
    DosTimeOf(mtime, e.Time, e.Date, stored);
    const size_t got = ReadFull(fd, source, in_.data(), in_.size());
    if (got < in_.size()) {
      // The whole file is in memory: it is deflated at once, and stored
      // instead when deflate does not make it smaller.
      e.Size = got;
      e.Crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(in_.data()), static_cast<uInt>(got)));
      packed_.resize(deflateBound(&z_, static_cast<uLong>(got)));
      z_.next_in = reinterpret_cast<Bytef*>(in_.data());
      z_.avail_in = static_cast<uInt>(got);
      z_.next_out = reinterpret_cast<Bytef*>(packed_.data());
      z_.avail_out = static_cast<uInt>(packed_.size());
      if (deflate(&z_, Z_FINISH) != Z_STREAM_END) throw EInOutError("Cannot compress " + source, 5);
      const size_t length = packed_.size() - z_.avail_out;
      const bool deflated = got > 0 && length < got;
      e.Method = deflated ? 8 : 0;
      e.Packed = deflated ? length : got;
      if (deflated) e.Flags |= LevelFlags(level);
      out.Put(LocalHeader(name, e, false));
      dataAt = out.At();
      out.Put(deflated ? packed_.data() : in_.data(), static_cast<size_t>(e.Packed));
    } else {
      // A large file streams through, deflated; its header is mended once
      // the sizes are known, with a zip64 record when it may pass 4 GiB.
      struct stat st{};
      const uint64_t expected = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : got;
      const bool zip64 = deflateBound(&z_, static_cast<uLong>(expected)) >= kNeeds64;
      e.Method = 8;
      e.Flags |= LevelFlags(level);
      out.Put(LocalHeader(name, e, zip64));
      dataAt = out.At();
      uLong crc = crc32(0, nullptr, 0);
      packed_.resize(1 << 20);
      size_t n = got;
      for (;;) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(in_.data()), static_cast<uInt>(n));
        e.Size += n;
        z_.next_in = reinterpret_cast<Bytef*>(in_.data());
        z_.avail_in = static_cast<uInt>(n);
        const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        int r = Z_OK;
        do {
          z_.next_out = reinterpret_cast<Bytef*>(packed_.data());
          z_.avail_out = static_cast<uInt>(packed_.size());
          r = deflate(&z_, flush);
          if (r == Z_STREAM_ERROR) throw EInOutError("Cannot compress " + source, 5);
          const size_t length = packed_.size() - z_.avail_out;
          out.Put(packed_.data(), length);
          e.Packed += length;
        } while (z_.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
        if (n == 0) break;
        n = ReadFull(fd, source, in_.data(), in_.size());
      }
      e.Crc = static_cast<uint32_t>(crc);
      if (!zip64 && (e.Size >= kNeeds64 || e.Packed >= kNeeds64))
        throw EInOutError(source + " grew past 4 GiB while it was added", 5);
      out.Patch(at, LocalHeader(name, e, zip64));
    }
    TWritten w{DirectoryEntry(name, e, mode, at), {}, at, dataAt, out.At()};
    // As the archive's directory gives it when read.
    w.Item.Name = name;
    w.Item.Size = e.Size;
    w.Item.CompressedSize = e.Packed;
    w.Item.MTime = stored;
    w.Item.Crc = e.Crc;
    w.Item.Method = static_cast<uint16_t>(e.Method);
    w.Item.Mode = mode & 07777;
    return w;
  }

 private:
  static constexpr size_t kWhole = 1 << 22;  // files up to this size are deflated in one step
  struct TEntry {
    uint32_t Flags = 0, Method = 0, Time = 0, Date = 0, Crc = 0;
    uint64_t Size = 0, Packed = 0;
  };
  static uint32_t LevelFlags(int level) { return level == 1 || level == 2 ? 4 : level >= 3 && level <= 7 ? 0 : 2; }
  static uint32_t Version(const TEntry& e, bool zip64) { return zip64 ? 45 : e.Method == 8 ? 20 : 10; }
  // Levels outside 1 to 9 deflate at 9.
  void Begin(int level) {
    if (level < 1 || level > 9) level = 9;
    if (level == level_) {
      deflateReset(&z_);
      return;
    }
    if (level_ >= 0) deflateEnd(&z_);
    level_ = -1;
    if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw EInOutError("Cannot compress", 5);
    level_ = level;
  }
  static std::string LocalHeader(const std::string& name, const TEntry& e, bool zip64) {
    std::string h;
    h.reserve(30 + name.size() + 20);
    Put32(h, kLocalHeaderMark);
    Put16(h, Version(e, zip64));
    Put16(h, e.Flags);
    Put16(h, e.Method);
    Put16(h, e.Time);
    Put16(h, e.Date);
    Put32(h, e.Crc);
    Put32(h, zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(e.Packed));
    Put32(h, zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(e.Size));
    Put16(h, static_cast<uint32_t>(name.size()));
    Put16(h, zip64 ? 20 : 0);
    h += name;
    if (zip64) {
      Put16(h, 1);
      Put16(h, 16);
      Put64(h, e.Size);
      Put64(h, e.Packed);
    }
    return h;
  }
  static std::string DirectoryEntry(const std::string& name, const TEntry& e, uint32_t mode, uint64_t at) {
    std::string extra;
    for (const uint64_t value : {e.Size, e.Packed, at})
      if (value >= kNeeds64) Put64(extra, value);
    std::string d;
    d.reserve(46 + name.size() + 28);
    Put32(d, kDirectoryEntry);
    Put16(d, 0x033F);
    Put16(d, Version(e, !extra.empty()));
    Put16(d, e.Flags);
    Put16(d, e.Method);
    Put16(d, e.Time);
    Put16(d, e.Date);
    Put32(d, e.Crc);
    Put32(d, static_cast<uint32_t>(std::min(e.Packed, kNeeds64)));
    Put32(d, static_cast<uint32_t>(std::min(e.Size, kNeeds64)));
    Put16(d, static_cast<uint32_t>(name.size()));
    Put16(d, extra.empty() ? 0 : static_cast<uint32_t>(4 + extra.size()));
    Put16(d, 0);  // comment
    Put16(d, 0);  // disk
    Put16(d, 0);  // internal attributes
    Put32(d, (S_IFREG | (mode & 07777)) << 16);
    Put32(d, static_cast<uint32_t>(std::min(at, kNeeds64)));
    d += name;
    if (!extra.empty()) {
      Put16(d, 1);
      Put16(d, static_cast<uint32_t>(extra.size()));
      d += extra;
    }
    return d;
  }

  std::vector<char> in_, packed_;
  z_stream z_{};
  int level_ = -1;
};

// The directory's end: a zip64 end record and locator where the plain end
// record cannot hold the numbers, then the end record.
std::string DirectoryEnd(uint64_t entries, uint64_t dirAt, uint64_t dirSize, const std::string& comment) {
  std::string end;
  if (entries >= 0xFFFF || dirAt >= kNeeds64 || dirSize >= kNeeds64) {
    const uint64_t recordAt = dirAt + dirSize;
    Put32(end, kZip64End);
    Put64(end, 44);
    Put16(end, 45);
    Put16(end, 45);
    Put32(end, 0);
    Put32(end, 0);
    Put64(end, entries);
    Put64(end, entries);
    Put64(end, dirSize);
    Put64(end, dirAt);
    Put32(end, kZip64Locator);
    Put32(end, 0);
    Put64(end, recordAt);
    Put32(end, 1);
  }
  Put32(end, kEndRecord);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, static_cast<uint32_t>(std::min<uint64_t>(entries, 0xFFFF)));
  Put16(end, static_cast<uint32_t>(std::min<uint64_t>(entries, 0xFFFF)));
  Put32(end, static_cast<uint32_t>(std::min(dirSize, kNeeds64)));
  Put32(end, static_cast<uint32_t>(std::min(dirAt, kNeeds64)));
  Put16(end, static_cast<uint32_t>(comment.size()));
  end += comment;
  return end;
}

// Points a directory entry at where its entry's bytes now are (no further
// than before): in its offset field, or in its zip64 record when that field
// says 0xFFFFFFFF.
void SetOffset(std::string& record, uint64_t at) {
  auto* c = reinterpret_cast<unsigned char*>(record.data());
  auto put = [](unsigned char* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
  };
  if (Le(c + 42, 4) != 0xFFFFFFFFu) {
    put(c + 42, at, 4);
    return;
  }
  const size_t nameLength = Le(c + 28, 2), extraLength = Le(c + 30, 2);
  unsigned char* extra = c + 46 + nameLength;
  for (size_t e = 0; e + 4 <= extraLength;) {
    const size_t fieldEnd = e + 4 + Le(extra + e + 2, 2);
    if (fieldEnd > extraLength) break;
    if (Le(extra + e, 2) == 1) {
      size_t f = e + 4;
      if (Le(c + 24, 4) == 0xFFFFFFFFu) f += 8;
      if (Le(c + 20, 4) == 0xFFFFFFFFu) f += 8;
      if (f + 8 <= fieldEnd) put(extra + f, at, 8);
      return;
    }
    e = fieldEnd;
  }
}

}  // namespace

bool TZipStore::WriteAdded(const std::function<bool(double)>& progress, std::vector<std::string>* unreadable) {
  TNewArchive file(path_);
  const size_t count = created_ ? 0 : spans_.size();
  // The new file written in each old entry's place. A file that replaces an
  // entry but cannot be opened leaves that entry as it is: that is known
  // before the old entries are copied.
  std::vector<size_t> newFor(count, SIZE_MAX);
  for (size_t k = 0; k < newFiles_.size(); ++k) {
    const TNewFile& f = newFiles_[k];
    if (f.Replaces < 0) continue;
    const int fd = ::open(f.Source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (!unreadable) throw EInOutError("Cannot read " + f.Source + ": " + std::strerror(errno), 5);
      unreadable->push_back(f.Source);
      continue;
    }
    ::close(fd);
    newFor[static_cast<size_t>(f.Replaces)] = k;
  }
  // The old entries kept are copied as they are, in runs in file order, each
  // entry's bytes running from its header to the next entry's (a data
  // descriptor or a gap goes with the entry before it); those replaced are
  // left out, and the entries after them move down.
  std::vector<uint64_t> movedTo(count);
  uint64_t at = 0;
  {
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return spans_[a].first < spans_[b].first; });
    uint64_t runFrom = 0, runLength = 0;
    for (size_t k = 0; k < count; ++k) {
      const size_t i = order[k];
      const uint64_t from = spans_[i].first, to = k + 1 < count ? spans_[order[k + 1]].first : dirAt_;
      if (newFor[i] != SIZE_MAX) continue;
      if (runLength > 0 && runFrom + runLength != from) {
        CopyRange(fd_, runFrom, file, at, runLength);
        at += runLength;
        runLength = 0;
      }
      if (runLength == 0) runFrom = from;
      movedTo[i] = at + (from - runFrom);
      runLength += to - from;
    }
    if (runLength > 0) CopyRange(fd_, runFrom, file, at, runLength);
    at += runLength;
  }
  TArchiveOut out(file, at);
  TEntryPacker packer;
  std::vector<TEntryPacker::TWritten> written(newFiles_.size());
  bool added = false;
  int percent = -1;
  for (size_t k = 0; k < newFiles_.size(); ++k) {
    const int now = static_cast<int>(k * 100 / newFiles_.size());
    if (progress && now != percent) {
      percent = now;
      if (!progress(static_cast<double>(k) / static_cast<double>(newFiles_.size()))) throw EZipCancelled("Cancel", 5);
    }
    const TNewFile& f = newFiles_[k];
    if (f.Replaces >= 0 && newFor[static_cast<size_t>(f.Replaces)] != k) continue;
    const int fd = ::open(f.Source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // Deleted (or made unreadable) since it was found. A replacement that
      // could be opened a moment ago fails the save: its old entry is gone
      // from the new archive already, and the old archive stays as it was.
      if (!unreadable || f.Replaces >= 0) throw EInOutError("Cannot read " + f.Source + ": " + std::strerror(errno), 5);
      unreadable->push_back(f.Source);
      continue;
    }
    try {
      written[k] = packer.Write(f.Name, f.Source, fd, f.MTime, f.Mode, f.Level, out);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    added = true;
  }
  if (!added) {
    // Nothing was written: an archive stays as it was; a new one with no
    // entries is not written, and replaces nothing but an old file.
    newFiles_.clear();
    newByName_.clear();
    if (created_ && ::unlink(path_.c_str()) != 0 && errno != ENOENT)
      throw EInOutError("Cannot remove " + path_ + ": " + std::strerror(errno), 5);
    return false;
  }
  // The directory: the old entries in their order, each pointing at where
  // its bytes are now or replaced by its new file's entry, then the new
  // entries.
  std::string directory;
  uint64_t entries = count;
  if (count > 0) {
    std::string old(static_cast<size_t>(dirSize_), '\0');
    if (!ReadAt(fd_, dirAt_, old.data(), old.size()))
      throw EInOutError("Cannot read the archive: " + std::string(std::strerror(errno)), 5);
    directory.reserve(old.size());
    size_t p = 0;
    for (size_t i = 0; i < count; ++i) {
      const auto* c = reinterpret_cast<const unsigned char*>(old.data()) + p;
      const size_t length = old.size() - p < 46 ? SIZE_MAX : 46 + Le(c + 28, 2) + Le(c + 30, 2) + Le(c + 32, 2);
      if (length > old.size() - p) throw EZipIncomplete(path_ + " is not a complete zip file", 5);
      if (newFor[i] != SIZE_MAX) {
        directory += written[newFor[i]].Record;
      } else {
        std::string record = old.substr(p, length);
        SetOffset(record, movedTo[i]);
        directory += record;
      }
      p += length;
    }
  }
  for (size_t k = 0; k < newFiles_.size(); ++k)
    if (newFiles_[k].Replaces < 0 && !written[k].Record.empty()) {
      directory += written[k].Record;
      ++entries;
    }
  const uint64_t dirAt = out.At();
  out.Put(directory);
  out.Put(DirectoryEnd(entries, dirAt, directory.size(), created_ ? std::string() : rawComment_));
  out.Flush();
  file.Commit();
  // The store now lists the archive written, in its directory's order, as
  // reading it would.
  std::vector<TZipItem> items;
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  std::vector<uint64_t> dataAt;
  items.reserve(static_cast<size_t>(entries));
  spans.reserve(static_cast<size_t>(entries));
  dataAt.reserve(static_cast<size_t>(entries));
  auto take = [&](TEntryPacker::TWritten& w) {
    items.push_back(std::move(w.Item));
    spans.push_back({w.At, w.End});
    dataAt.push_back(w.DataAt);
  };
  for (size_t i = 0; i < count; ++i) {
    if (newFor[i] != SIZE_MAX) {
      take(written[newFor[i]]);
      continue;
    }
    items.push_back(std::move(items_[i]));
    spans.push_back({movedTo[i], movedTo[i] + (spans_[i].second - spans_[i].first)});
    dataAt.push_back(dataAt_[i] <= kDamagedHeader ? dataAt_[i] : movedTo[i] + (dataAt_[i] - spans_[i].first));
  }
  for (size_t k = 0; k < newFiles_.size(); ++k)
    if (newFiles_[k].Replaces < 0 && !written[k].Record.empty()) take(written[k]);
  newFiles_.clear();
  newByName_.clear();
  items_ = std::move(items);
  spans_ = std::move(spans);
  dataAt_ = std::move(dataAt);
  byName_.clear();
  byNameMade_ = false;
  dirAt_ = dirAt;
  dirSize_ = directory.size();
  created_ = false;
  appendable_ = true;
  // The library's view is of the old archive: it is opened again only when
  // a change or an entry needs it.
  if (zip_) zip_discard(zip_);
  zip_ = nullptr;
  libraryClosed_ = true;
  OpenRead();
  if (progress) progress(1.0);
  return true;
}

void TZipStore::Save(const std::function<bool(double)>& progress, std::vector<std::string>* unreadable) {
  CheckWritable();
  if (!newFiles_.empty()) {
    if (!WriteAdded(progress, unreadable)) ReopenSaved();
    return;
  }
  // Nothing changed since the store wrote the archive.
  if (!zip_) return;
  TSaveState state{&progress};
  zip_register_progress_callback_with_state(zip_, 0.01, SaveProgress, nullptr, &state);
  zip_register_cancel_callback_with_state(zip_, SaveCancel, nullptr, &state);
  // The library opens each added file only while it writes the archive; a
  // file gone (or unreadable) by then fails the whole write. Such files are
  // left out (a replaced entry keeps its old data) and the write is made
  // again, each time without at least one more file.
  writeWhy_.clear();
  while (zip_close(zip_) != 0) {
    std::vector<TAdded> gone;
    if (!state.stopped && unreadable) {
      for (const TAdded& a : added_) {
        const int fd = ::open(a.Source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        else gone.push_back(a);
      }
    }
    if (gone.empty()) {
      zip_register_progress_callback_with_state(zip_, 0, nullptr, nullptr, nullptr);
      zip_register_cancel_callback_with_state(zip_, nullptr, nullptr, nullptr);
      if (state.stopped) throw EZipCancelled("Cancel", 5);
      if (!writeWhy_.empty()) throw EInOutError("Cannot write " + path_ + ": " + writeWhy_, 5);
      Fail("Cannot write " + path_);
    }
    zip_error_clear(zip_);
    for (const TAdded& a : gone) {
      if ((a.Replaced ? zip_unchange(zip_, a.Index) : zip_delete(zip_, a.Index)) != 0) Fail("Cannot leave out " + a.Source);
      unreadable->push_back(a.Source);
      std::erase_if(added_, [&](const TAdded& x) { return x.Index == a.Index; });
    }
  }
  added_.clear();
  zip_ = nullptr;
  ReopenSaved();
}

void TZipStore::ReopenSaved() {
  // An archive left with no entries is not written at all (the file is
  // removed); it then reads as empty.
  if (zip_) zip_discard(zip_);
  zip_ = nullptr;
  struct stat st{};
  if (::stat(path_.c_str(), &st) == 0) {
    OpenArchive(Change);
  } else {
    spans_.clear();
    Load();
  }
}
