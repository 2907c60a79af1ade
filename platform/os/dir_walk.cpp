#include "platform/os/dir_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <ctime>

#include "platform/core/datetime.h"

TDirHandle::TDirHandle(int fd) : fd_(fd) {
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  } else if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

TDirHandle::~TDirHandle() {
  if (fd_ >= 0) ::close(fd_);
}

TDirHandle::TDirHandle(TDirHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_), listed_(other.listed_) {}

TDirHandle& TDirHandle::operator=(TDirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
    listed_ = other.listed_;
  }
  return *this;
}

TDirHandle TDirHandle::Open(const std::string& path) {
  return TDirHandle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

TDirHandle TDirHandle::OpenChild(const std::string& name) const {
  if (fd_ < 0) return TDirHandle();
  return TDirHandle(::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool TDirHandle::ReadEntries(std::vector<TDirEntryInfo>& entries, const std::function<bool()>& stop) const {
  if (fd_ < 0) return false;
  // The listing is read straight from this descriptor in large batches,
  // from the start whatever was read before: no second descriptor and no
  // stream buffer per directory, which a walk over a whole file system
  // would pay for in every folder.
  if (listed_ && ::lseek(fd_, 0, SEEK_SET) != 0) return false;
  listed_ = true;
  alignas(8) char buffer[32768];
  for (;;) {
    const ssize_t got = ::getdents64(fd_, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Each record: inode (8), offset (8), record length (2), type (1), then
    // the name with its terminating zero, padded to the record length.
    for (ssize_t at = 0; at < got;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += d->d_reclen;
      if (stop && stop()) return true;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      // The directory entry's type spares an lstat for what is left out anyway.
      if (d->d_type != DT_UNKNOWN && d->d_type != DT_REG && d->d_type != DT_DIR) continue;
      struct stat st {};
      if (::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
      TDirEntryInfo& e = entries.emplace_back();
      e.Name = name;
      e.IsDir = S_ISDIR(st.st_mode);
      e.Size = e.IsDir ? 0 : static_cast<int64_t>(st.st_size);
      e.MTime = static_cast<int64_t>(st.st_mtim.tv_sec);
      e.Device = st.st_dev;
      e.Inode = st.st_ino;
    }
  }
}

TDateTime LocalFileDateTime(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (!::localtime_r(&t, &local) || local.tm_year + 1900 >= 2300 || local.tm_year + 1900 < 100) return 0;
  TDateTime date;
  if (!TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date)) return 0;
  return date + (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
}
