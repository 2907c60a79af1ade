#include "platform/os/place_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/replace_file.h"

void (*g_BeforePlacing)(const std::string& part) = nullptr;

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool IsFolderAt(int folder, const std::string& name) {
  struct stat st{};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TFilePlacement::~TFilePlacement() { Abandon(); }

int TFilePlacement::ReleaseFd() {
  ownsFd_ = false;
  return fd_;
}

void TFilePlacement::Abandon() {
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
  ownsFd_ = false;
  fd_ = -1;
  if (made_) {
    // Only the part this object made: another write may have its own by now.
    struct stat st{};
    if (::fstatat(folder_, partName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device_ &&
        st.st_ino == inode_)
      ::unlinkat(folder_, partName_.c_str(), 0);
    made_ = false;
  }
  UnlistLivePart(slot_);
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
  if (folder_ >= 0) ::close(folder_);
  folder_ = AT_FDCWD;
}

int TFilePlacement::Begin(const std::string& target,
                          const std::function<void(const std::string& part)>& beforeRemoving, mode_t newMode) {
  // Reached by its path: no descriptor held per file while many wait to
  // take their names.
  return Start(AT_FDCWD, FolderOf(target), target, target, beforeRemoving, newMode);
}

int TFilePlacement::Begin(int folder, const std::string& folderPath, const std::string& name,
                          const std::function<void(const std::string& part)>& beforeRemoving, mode_t newMode) {
  Abandon();
  failed_ = target_ = Join(folderPath, name);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return EINVAL;
  const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return errno;
  return Start(own, folderPath, name, target_, beforeRemoving, newMode);
}

int TFilePlacement::Start(int folder, const std::string& folderPath, const std::string& name,
                          const std::string& target,
                          const std::function<void(const std::string& part)>& beforeRemoving, mode_t newMode) {
  Abandon();
  target_ = failed_ = target;
  part_ = target + ".qnpart";
  folderPath_ = folderPath;
  name_ = name;
  partName_ = name + ".qnpart";
  // Held from here until Abandon, a descriptor of the caller's folder.
  folder_ = folder;
  // A folder standing at the name stays, and says so before anything is made.
  if (IsFolderAt(folder_, name_)) return EISDIR;
  for (int tries = 0;; ++tries) {
    const int fd = ::openat(folder_, partName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, newMode);
    if (fd >= 0) {
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another write took it between the creation and the lock: it is
        // not this write's to remove.
        ::close(fd);
        failed_ = part_;
        return EBUSY;
      }
      fd_ = fd;
      ownsFd_ = true;
      break;
    }
    if (errno != EEXIST || tries >= 3) {
      const int e = errno;
      failed_ = errno == EEXIST ? part_ : folderPath;
      return e == EEXIST ? EBUSY : e;
    }
    if (beforeRemoving) beforeRemoving(part_);
    // A part in the way is a live write's while its writer holds its lock,
    // else left by a write that was killed: removed while this write holds
    // its lock, so two writers never remove each other's. A link of that
    // name holds nothing and goes; a folder is no part and stays.
    const int stale = ::openat(folder_, partName_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (stale < 0) {
      if (errno == ENOENT) continue;
      if (errno == ELOOP && ::unlinkat(folder_, partName_.c_str(), 0) == 0) continue;
      failed_ = part_;
      return errno;
    }
    struct stat a{}, b{};
    if (::fstat(stale, &a) == 0 && S_ISDIR(a.st_mode)) {
      ::close(stale);
      failed_ = part_;
      return EISDIR;
    }
    if (::flock(stale, LOCK_EX | LOCK_NB) != 0) {
      ::close(stale);
      failed_ = part_;
      return EBUSY;
    }
    if (::fstatat(folder_, partName_.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino && ::unlinkat(folder_, partName_.c_str(), 0) != 0) {
      const int e = errno;
      ::close(stale);
      failed_ = part_;
      return e;
    }
    ::close(stale);
  }
  struct stat made{};
  ::fstat(fd_, &made);
  device_ = made.st_dev;
  inode_ = made.st_ino;
  made_ = true;
  slot_ = ListLivePart(part_);
  // The lock on the part lasts until it is in place, whoever closes the
  // descriptor handed on: while it holds, no other placing of this name
  // takes the part away.
  lockFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  return 0;
}

int TFilePlacement::Commit(bool sync) {
  if (!made_) return EBADF;
  if (g_BeforePlacing) g_BeforePlacing(part_);
  int e = 0;
  if (sync) {
    const bool own = ownsFd_ && fd_ >= 0;
    const int fd = own ? fd_ : ::openat(folder_, partName_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::fsync(fd) != 0) e = errno;
    if (fd >= 0 && !own) ::close(fd);
  }
  // The part must still be this write's own.
  struct stat st{};
  if (e == 0 && ::fstatat(folder_, partName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) e = errno;
  if (e == 0 && (st.st_dev != device_ || st.st_ino != inode_)) e = ENOENT;
  // A folder made at the name meanwhile stays (rename would take an empty one).
  if (e == 0 && IsFolderAt(folder_, name_)) e = EISDIR;
  if (e == 0 && ::renameat(folder_, partName_.c_str(), folder_, name_.c_str()) != 0) e = errno;
  if (e != 0) {
    failed_ = target_;
    Abandon();
    return e;
  }
  made_ = false;
  UnlistLivePart(slot_);
  if (sync) {
    const int folder = folder_ >= 0 ? folder_ : ::open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) ::fsync(folder);
    if (folder >= 0 && folder != folder_) ::close(folder);
  }
  Abandon();  // closes what is left open; the part is in place
  return 0;
}

int PlaceWrittenFile(const std::string& from, const std::string& target) {
  const std::string folderPath = FolderOf(target);
  const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno;
  int e = IsFolderAt(folder, NameOf(target)) ? EISDIR : 0;
  if (e == 0) {
    // Its bytes reach the disk before its name does.
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::fsync(fd) != 0) e = errno;
    if (fd >= 0) ::close(fd);
  }
  if (e == 0 && ::renameat(AT_FDCWD, from.c_str(), folder, NameOf(target).c_str()) != 0) e = errno;
  if (e == 0) ::fsync(folder);
  ::close(folder);
  return e;
}
