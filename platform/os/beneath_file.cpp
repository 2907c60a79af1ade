/*
 * Opens the folders beneath a root one step at a time and writes a file into the last one through
 * a placement. The constructor does the walk; Begin, any number of Write calls and Commit then
 * follow in that order, and the destructor abandons a file that was not committed. With a shared
 * TBeneathFolders the last folder's descriptor passes to its cache, so the next file in the same
 * folder skips the walk, and Flush later syncs the file systems noted along the way.
 */
#include "platform/os/beneath_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Takes the reason from errno as it stands, so a caller holding a returned error code stores it
// there first.
[[noreturn]] void Raise(const std::string& what) {
  throw EInOutError(what + ": " + std::strerror(errno), 5);
}

}  // namespace

TBeneathFolders::~TBeneathFolders() {
  if (fd_ >= 0) ::close(fd_);
  for (const auto& f : fileSystems_) ::close(f.second);
}

void TBeneathFolders::Note(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return;
  for (const auto& f : fileSystems_)
    if (f.first == st.st_dev) return;
  // Duplicated because the caller closes or replaces its own descriptor, while this one must last
  // until Flush.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own >= 0) fileSystems_.emplace_back(st.st_dev, own);
}

void TBeneathFolders::Note(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  Note(fd);
  ::close(fd);
}

int TBeneathFolders::Flush() {
  int failed = 0;
  // A failure does not stop the loop: the other file systems are still synced, and the first error
  // is the one returned.
  for (const auto& f : fileSystems_)
    if (::syncfs(f.second) != 0 && failed == 0) failed = errno;
  return failed;
}

TBeneathFile::TBeneathFile(const std::string& root, const std::string& relative, bool makeFolders,
                           TBeneathFolders* folders)
    : folders_(folders) {
  const size_t cut = relative.find_last_of('/');
  const std::string folder = cut == std::string::npos ? std::string() : relative.substr(0, cut);
  folderPath_ = folder.empty() ? root : root + "/" + folder;
  // The cached descriptor is only borrowed here, and only when both root and folder match as text.
  if (folders && folders->fd_ >= 0 && folders->root_ == root && folders->folder_ == folder) {
    dir_ = folders->fd_;
    ownsDir_ = false;
    name_ = relative.substr(cut == std::string::npos ? 0 : cut + 1);
    return;
  }
  // The root itself may be a link, as O_NOFOLLOW is used only for the steps beneath it.
  dir_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) Raise("Cannot open the folder " + root);
  if (folders) folders->Note(dir_);
  size_t start = 0;
  // dir_ is the folder reached so far. For "a/b/c.txt" the loop opens a, then b within it, and
  // leaves start at 4, where the file name begins.
  for (;;) {
    const size_t slash = relative.find('/', start);
    if (slash == std::string::npos) break;
    const std::string part = relative.substr(start, slash - start);
    start = slash + 1;
    int next = ::openat(dir_, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && makeFolders) {
      // EEXIST is accepted because another process may have just made the folder; the second
      // openat still refuses a link.
      if (::mkdirat(dir_, part.c_str(), 0777) != 0 && errno != EEXIST) {
        ::close(dir_);
        dir_ = -1;
        Raise("Cannot make the folder " + part);
      }
      // The new folder's entry lies in its parent's file system.
      if (folders) folders->Note(dir_);
      next = ::openat(dir_, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      // close may change errno, so it is saved first. The closing is done here because a
      // destructor does not run when its constructor throws.
      const int err = errno;
      ::close(dir_);
      dir_ = -1;
      errno = err;
      if (err == ELOOP || err == ENOTDIR) throw EUnsafePath(part + " is a link or not a folder", 5);
      Raise("Cannot open the folder " + part);
    }
    ::close(dir_);
    dir_ = next;
  }
  name_ = relative.substr(start);
  if (folders) {
    folders->Note(dir_);
    // The previous folder is closed here, so finish a file made through this cache before starting
    // one in another folder.
    if (folders->fd_ >= 0) ::close(folders->fd_);
    folders->fd_ = dir_;
    folders->root_ = root;
    folders->folder_ = folder;
    ownsDir_ = false;
  }
}

TBeneathFile::~TBeneathFile() {
  // Comes before the close because the placement was started with dir_.
  placement_.Abandon();
  if (dir_ >= 0 && ownsDir_) ::close(dir_);
}

bool TBeneathFile::Exists() const {
  struct stat st{};
  // The link itself is examined, so one that points nowhere still counts as existing.
  return ::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void TBeneathFile::Begin() {
  if (const int e = placement_.Begin(dir_, folderPath_, name_, nullptr, 0600); e != 0) {
    errno = e;
    // A part of a write under way in the way is named, as qnarc names it.
    const std::string& failed = placement_.FailedPath();
    // The longer path is the target plus a suffix; only that suffix is added to the short name in
    // the message.
    if (e == EBUSY && failed.size() > placement_.Target().size() && failed.starts_with(placement_.Target()))
      Raise("Cannot write " + name_ + ": " + name_ + failed.substr(placement_.Target().size()) +
            ", the part of another write of it under way, is in the way");
    Raise((e == EISDIR ? "Cannot replace " : "Cannot write ") + name_);
  }
}

void TBeneathFile::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  // write may take fewer bytes than asked: if 4 of 10 are taken, p moves on by 4 and 6 remain.
  while (size > 0) {
    const ssize_t n = ::write(placement_.Fd(), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Raise("Cannot write " + name_);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void TBeneathFile::Commit(int64_t mtime, uint32_t mode) {
  if (mode == 0) {
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives mode
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  const int fd = placement_.Fd();
  // Done before the placement commits, so the name appears with its final permissions. The mask
  // drops file type bits: 0100644 becomes 0644.
  if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) Raise("Cannot set the attributes of " + name_);
  const struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  ::futimens(fd, times);
  // A file never takes the place of a folder. Its name is given only once
  // every byte is written, so a kill never leaves a cut file there.
  if (const int e = placement_.Commit(folders_ == nullptr); e != 0) {
    errno = e;
    Raise((e == EISDIR ? "Cannot replace " : "Cannot write ") + name_);
  }
}

uint64_t FreeBytesIn(const std::string& folder) {
  struct statvfs st{};
  if (::statvfs(folder.c_str(), &st) != 0) return UINT64_MAX;
  // A file system that reports no size at all (ramfs, a tmpfs without a
  // limit) cannot tell its space: it fills only when it is full.
  if (st.f_blocks == 0) return UINT64_MAX;
  // Widened before multiplying; f_bavail counts the blocks open to ordinary users, in units of
  // f_frsize, so 1000 blocks of 4096 give 4096000.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}
