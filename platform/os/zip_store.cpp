#include "platform/os/zip_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>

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
        // The library's own checksum test fails at the end of the data;
        // the caller makes its own and reports both values.
        if (zip_error_code_zip(zip_file_get_error(file_)) == ZIP_ER_CRC) {
          done_ = true;
          break;
        }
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

// An entry of a recovered archive: stored or deflated bytes read from
// their place in the file.
class TRawReader : public TZipItemReader {
 public:
  TRawReader(const std::string& path, uint64_t offset, uint64_t length, uint16_t method)
      : offset_(offset), left_(length), method_(method) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw EInOutError("Cannot open " + path + ": " + std::strerror(errno), 5);
    if (method_ == 8 && inflateInit2(&z_, -MAX_WBITS) != Z_OK) {
      ::close(fd_);
      throw EInOutError("Cannot inflate the entry", 5);
    }
  }
  ~TRawReader() override {
    if (method_ == 8) inflateEnd(&z_);
    ::close(fd_);
  }
  size_t Read(void* buffer, size_t size) override {
    if (method_ == 0) return Fill(buffer, size);
    z_.next_out = static_cast<Bytef*>(buffer);
    z_.avail_out = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    while (z_.avail_out > 0 && !ended_) {
      if (z_.avail_in == 0) {
        const size_t n = Fill(in_, sizeof in_);
        if (n == 0) break;
        z_.next_in = in_;
        z_.avail_in = static_cast<uInt>(n);
      }
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) ended_ = true;
      else if (r != Z_OK && r != Z_BUF_ERROR) throw EInOutError("The entry's data is damaged", 5);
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
    return static_cast<size_t>(n);
  }

  int fd_ = -1;
  uint64_t offset_, left_;
  uint16_t method_;
  z_stream z_{};
  unsigned char in_[65536];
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

}  // namespace

TZipStore::TZipStore(const std::string& path, TMode mode) : path_(path) {
  int flags = 0;
  if (mode == ReadOnly) flags = ZIP_RDONLY;
  if (mode == Create) flags = ZIP_CREATE | ZIP_TRUNCATE;
  int error = 0;
  zip_ = zip_open(path.c_str(), flags, &error);
  if (!zip_) {
    if (error == ZIP_ER_INCONS || (error == ZIP_ER_NOZIP && StartsLikeZip(path)))
      throw EZipIncomplete(path + " is not a complete zip file", 5);
    if (error == ZIP_ER_NOZIP) throw EInOutError(path + " is not a zip file", 5);
    throw EInOutError("Cannot open " + path + ": " + ZipErrorText(error), 5);
  }
  Load();
}

TZipStore::~TZipStore() {
  if (zip_) zip_discard(zip_);
}

void TZipStore::Fail(const std::string& what) const {
  throw EInOutError(what + ": " + zip_strerror(zip_), 5);
}

void TZipStore::Load() {
  items_.clear();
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
}

std::unique_ptr<TZipStore> TZipStore::Recover(const std::string& path) {
  std::unique_ptr<TZipStore> store(new TZipStore());
  store->path_ = path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw EInOutError("Cannot open " + path + ": " + std::strerror(errno), 5);
  struct stat st{};
  ::fstat(fd, &st);
  const uint64_t end = static_cast<uint64_t>(st.st_size);
  uint64_t at = 0;
  unsigned char h[30];
  while (at + 30 <= end && ::pread(fd, h, 30, static_cast<off_t>(at)) == 30 && Le(h, 4) == 0x04034b50) {
    const uint32_t flags = Le(h + 6, 2);
    const uint64_t csize = Le(h + 18, 4);
    const uint32_t nameLength = Le(h + 26, 2), extraLength = Le(h + 28, 2);
    // Without sizes in the header (they follow the data) the next header
    // cannot be found; the walk ends there.
    if (flags & 8) break;
    const uint64_t data = at + 30 + nameLength + extraLength;
    if (data + csize > end) break;
    TZipItem item;
    item.Name.resize(nameLength);
    if (::pread(fd, item.Name.data(), nameLength, static_cast<off_t>(at + 30)) != static_cast<ssize_t>(nameLength)) break;
    item.Method = static_cast<uint16_t>(Le(h + 8, 2));
    item.MTime = DosTime(Le(h + 10, 2), Le(h + 12, 2));
    item.Crc = Le(h + 14, 4);
    item.CompressedSize = csize;
    item.Size = Le(h + 22, 4);
    item.Encrypted = flags & 1;
    item.Directory = !item.Name.empty() && item.Name.back() == '/';
    store->items_.push_back(std::move(item));
    store->recovered_.push_back(data);
    at = data + csize;
  }
  ::close(fd);
  return store;
}

int64_t TZipStore::Find(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Name == name) return static_cast<int64_t>(i);
  return -1;
}

std::unique_ptr<TZipItemReader> TZipStore::Open(size_t index, const std::string& password) {
  const TZipItem& item = items_.at(index);
  if (!zip_) {
    if (item.Encrypted) throw EInOutError("An encrypted entry of a damaged archive cannot be read", 5);
    if (item.Method != 0 && item.Method != 8) throw EInOutError("The entry's compression method is not supported", 5);
    return std::make_unique<TRawReader>(path_, recovered_.at(index), item.CompressedSize, item.Method);
  }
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
  if (zip_set_archive_comment(zip_, comment.data(), static_cast<zip_uint16_t>(std::min<size_t>(comment.size(), 65535))) != 0)
    Fail("Cannot set the comment");
  comment_ = comment;
}

void TZipStore::SetItemComment(size_t index, const std::string& comment) {
  if (zip_file_set_comment(zip_, index, comment.data(), static_cast<zip_uint16_t>(std::min<size_t>(comment.size(), 65535)),
                           ZIP_FL_ENC_UTF_8) != 0)
    Fail("Cannot set the comment");
  items_.at(index).Comment = comment;
}

void TZipStore::Delete(size_t index) {
  if (zip_delete(zip_, index) != 0) Fail("Cannot delete " + items_.at(index).Name);
}

void TZipStore::AddFile(const std::string& name, const std::string& source, int64_t mtime, uint32_t mode,
                        int level, const std::string& password) {
  zip_source_t* data = zip_source_file(zip_, source.c_str(), 0, -1);
  if (!data) Fail("Cannot read " + source);
  const zip_int64_t index = zip_file_add(zip_, name.c_str(), data, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(data);
    Fail("Cannot add " + source);
  }
  const auto at = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(zip_, at, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level)) != 0) Fail("Cannot compress " + source);
  if (!password.empty() && zip_file_set_encryption(zip_, at, ZIP_EM_TRAD_PKWARE, password.c_str()) != 0)
    Fail("Cannot encrypt " + source);
  zip_file_set_mtime(zip_, at, static_cast<time_t>(mtime), 0);
  zip_file_set_external_attributes(zip_, at, 0, ZIP_OPSYS_UNIX, (S_IFREG | (mode & 07777)) << 16);
}

void TZipStore::AddDirectory(const std::string& name) {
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

void TZipStore::Save(const std::function<bool(double)>& progress) {
  TSaveState state{&progress};
  zip_register_progress_callback_with_state(zip_, 0.01, SaveProgress, nullptr, &state);
  zip_register_cancel_callback_with_state(zip_, SaveCancel, nullptr, &state);
  if (zip_close(zip_) != 0) {
    zip_register_progress_callback_with_state(zip_, 0, nullptr, nullptr, nullptr);
    zip_register_cancel_callback_with_state(zip_, nullptr, nullptr, nullptr);
    if (state.stopped) throw EZipCancelled("Cancel", 5);
    Fail("Cannot write " + path_);
  }
  // An archive left with no entries is not written at all (the library
  // removes the file); it then reads as empty.
  int error = 0;
  zip_ = zip_open(path_.c_str(), 0, &error);
  Load();
}
