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
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_) {}

TDirHandle& TDirHandle::operator=(TDirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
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
  // The listing gets its own descriptor (closedir closes it), positioned at
  // the start whatever this handle read before.
  int listFd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return false;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return false;
  }
  bool ok = true;
  for (;;) {
    if (stop && stop()) break;
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      ok = errno == 0;
      break;
    }
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    // The directory entry's type spares an lstat for what is left out anyway.
    if (d->d_type != DT_UNKNOWN && d->d_type != DT_REG && d->d_type != DT_DIR) continue;
    struct stat st {};
    if (::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    TDirEntryInfo e;
    e.Name = name;
    e.IsDir = S_ISDIR(st.st_mode);
    e.Size = e.IsDir ? 0 : static_cast<int64_t>(st.st_size);
    e.MTime = static_cast<int64_t>(st.st_mtim.tv_sec);
    e.Device = st.st_dev;
    e.Inode = st.st_ino;
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  return ok;
}

TDateTime LocalFileDateTime(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (!::localtime_r(&t, &local) || local.tm_year + 1900 >= 2300 || local.tm_year + 1900 < 100) return 0;
  TDateTime date;
  if (!TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date)) return 0;
  return date + (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
}
