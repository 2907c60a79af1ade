#include "platform/os/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/files.h"

void (*g_BeforeReplacing)(const std::string& part) = nullptr;
void (*g_CopyingInto)(const std::string& target) = nullptr;

namespace {

// The parts being written, for the signal handler: a fixed table it can
// read without taking a lock or allocating. A slot is claimed by setting
// its state to kFilling, filled, then published as kLive; the handler only
// reads live slots of its own process (a child made by fork inherits the
// table but not the parts). Slots are claimed only while the signals are
// held (see g_holding), so the handler never reads a path being written.
constexpr int kSlots = 512;
enum : int { kFree = 0, kFilling = 1, kLive = 2 };
struct TLivePart {
  std::atomic<int> state{kFree};
  pid_t owner = 0;
  char path[PATH_MAX];
};
TLivePart g_live[kSlots];
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A thread putting a part in place holds the three signals back, but the
// system may hand one to another thread of the program meanwhile. The
// handler there must not end the program under the writer: it leaves the
// signal for the last writer to send again once its part is in place.
// g_ending closes the gap between the handler's look at g_holding and a
// writer starting: a writer seeing it set steps back until the handler has
// either ended the program or left the signal for later.
std::atomic<int> g_holding{0};   // threads holding the signals back
std::atomic<int> g_ending{0};    // a handler is deciding
std::atomic<int> g_deferred{0};  // the signal a handler left for later

// A child made by fork has only the thread that forked, which held nothing.
[[maybe_unused]] const int g_resetInChild = ::pthread_atfork(nullptr, nullptr, [] {
  g_holding.store(0);
  g_ending.store(0);
  g_deferred.store(0);
});

void RemoveLiveParts(int signal);

void InstallFor(int s) {
  struct sigaction act{};
  act.sa_handler = RemoveLiveParts;
  ::sigemptyset(&act.sa_mask);
  for (int t : kSignals) ::sigaddset(&act.sa_mask, t);
  act.sa_flags = SA_RESETHAND;
  ::sigaction(s, &act, nullptr);
}

void RemoveLiveParts(int signal) {
  g_ending.store(1);
  if (g_holding.load() > 0) {
    g_deferred.store(signal);
    InstallFor(signal);  // the reset on delivery undone: the next one comes here too
    g_ending.store(0);
    return;
  }
  const pid_t self = ::getpid();
  for (TLivePart& p : g_live)
    if (p.state.load(std::memory_order_acquire) == kLive && p.owner == self) ::unlink(p.path);
  // The signal then does what it would have done: the program ends by it.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(signal, &dfl, nullptr);
  ::raise(signal);
}

// Installed once, for each of the signals the program left at its default:
// a program that handles one itself keeps its handler (and its own way of
// ending, which runs the writers' destructors or not as it chooses).
void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int s : kSignals) {
      struct sigaction old{};
      if (::sigaction(s, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
      InstallFor(s);
    }
  });
}

int Register(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  InstallHandler();
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_live[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) continue;
    g_live[i].owner = ::getpid();
    std::memcpy(g_live[i].path, path.c_str(), path.size() + 1);
    g_live[i].state.store(kLive, std::memory_order_release);
    return i;
  }
  return -1;  // more parts at once than slots: a kill's rule still holds
}

void Unregister(int& slot) {
  if (slot >= 0) g_live[slot].state.store(kFree, std::memory_order_release);
  slot = -1;
}

// While the part takes the target's place the three signals wait: a
// linked file being copied into is never left half-written by them, on
// this thread or (see g_holding) another.
class TSignalsHeld {
 public:
  TSignalsHeld() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int s : kSignals) ::sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
    for (;;) {
      g_holding.fetch_add(1);
      if (g_ending.load() == 0) break;
      g_holding.fetch_sub(1);
      while (g_ending.load() != 0) ::sched_yield();
    }
  }
  ~TSignalsHeld() {
    const bool last = g_holding.fetch_sub(1) == 1;
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    // Sent to the program, not this thread, which may hold it back itself.
    if (last)
      if (const int s = g_deferred.exchange(0); s != 0) ::kill(::getpid(), s);
  }
  TSignalsHeld(const TSignalsHeld&) = delete;
  TSignalsHeld& operator=(const TSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The file a chain of symbolic links ends at (which may not exist yet);
// ELOOP for a chain that does not end.
int FollowLinks(const std::string& path, std::string* result) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *result = at;
      return 0;
    }
    std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(at.c_str(), buffer.data(), buffer.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) >= buffer.size()) return ENAMETOOLONG;
    std::string next(buffer.data(), static_cast<size_t>(n));
    if (next.empty()) return ENOENT;
    if (next[0] != '/') {
      const size_t slash = at.find_last_of('/');
      next = slash == std::string::npos ? next : at.substr(0, slash + 1) + next;
    }
    at = std::move(next);
  }
  return ELOOP;
}

int WriteAllAt(int fd, const char* p, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    p += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return 0;
}

// Copies the whole of from into to from offset 0 on and cuts to at that
// length; its bytes reach the disk.
int CopyWhole(int from, int to) {
  std::vector<char> block(1 << 20);
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(from, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    if (int e = WriteAllAt(to, block.data(), static_cast<size_t>(n), at)) return e;
    at += n;
  }
  if (::ftruncate(to, at) != 0 || ::fsync(to) != 0) return errno;
  return 0;
}

// A file with other names takes the new content in its own inode. The old
// content is first copied to "<target>.qnoldpart" and, once whole and on
// the disk, renamed "<target>.qnold" before the target is touched, so that
// a failure part-way writes it back, and a kill part-way leaves it for the
// next write to put back. Only a whole copy ever bears the name ".qnold":
// one cut by a kill while it was made is never put back over the file.
int CopyInto(const std::string& target, const std::string& part) {
  const int in = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  // Two writes through two names of one file each have a part of their
  // own; the file itself takes one content at a time, whole. (A record
  // lock: the archive writers' whole-file locks are of the other kind.) A
  // file system that keeps no such locks is written as before, unlocked.
  struct flock whole{};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  while (::fcntl(out, F_OFD_SETLKW, &whole) != 0 && errno == EINTR) {
  }
  struct stat newSt{}, oldSt{};
  int e = ::fstat(in, &newSt) == 0 && ::fstat(out, &oldSt) == 0 ? 0 : errno;
  // The room the new content needs is taken before anything is written, so
  // a full disk refuses here with the file untouched (where the file
  // system can say so ahead).
  if (e == 0 && newSt.st_size > oldSt.st_size) {
    const int r = ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, newSt.st_size);
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) e = errno;
  }
  const std::string oldCopy = target + ".qnold";
  const std::string oldPart = oldCopy + "part";
  int keep = -1;
  if (e == 0) {
    ::unlink(oldPart.c_str());  // a copy a kill cut short: never put back
    keep = ::open(oldPart.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (keep < 0) {
      e = errno;
      ::ftruncate(out, oldSt.st_size);
    }
  }
  if (e == 0) {
    e = CopyWhole(out, keep);
    if (e == 0 && ::rename(oldPart.c_str(), oldCopy.c_str()) != 0) e = errno;
    if (e != 0) {
      // Nothing of the file was written: it gives back the room taken for
      // the new content, and the unfinished copy goes.
      ::ftruncate(out, oldSt.st_size);
      ::close(keep);
      ::unlink(oldPart.c_str());
      ::close(out);
      ::close(in);
      return e;
    }
    SyncFolder(FolderOf(target));
    if (g_CopyingInto) g_CopyingInto(target);
    e = CopyWhole(in, out);
    // The old content goes back in place of a cut new one.
    if (e != 0 && CopyWhole(keep, out) != 0) {
      // The old content stays in ".qnold" for the next write to put back.
      ::close(keep);
      ::close(out);
      ::close(in);
      return e;
    }
    ::close(keep);
    ::unlink(oldCopy.c_str());
  }
  ::close(out);
  ::close(in);
  return e;
}

// A copy-in a kill cut short: the old content goes back into the file.
int PutBackOldContent(const std::string& target) {
  const std::string oldCopy = target + ".qnold";
  ::unlink((oldCopy + "part").c_str());  // cut while it was made: the file was not touched
  const int keep = ::open(oldCopy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (keep < 0) return errno == ENOENT ? 0 : errno;
  int e = 0;
  const int out = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (out >= 0) {
    e = CopyWhole(keep, out);
    ::close(out);
  } else if (errno != ENOENT) {
    e = errno;
  }
  ::close(keep);
  if (e == 0) ::unlink(oldCopy.c_str());
  return e;
}

}  // namespace

TFileReplacement::~TFileReplacement() { Abandon(); }

int TFileReplacement::ReleaseFd() {
  ownsFd_ = false;
  return fd_;
}

void TFileReplacement::Abandon() {
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
  ownsFd_ = false;
  fd_ = -1;
  if (made_) {
    // Only the part this object made: another write may have its own by now.
    struct stat st{};
    if (::lstat(part_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) ::unlink(part_.c_str());
    made_ = false;
  }
  Unregister(slot_);
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

int TFileReplacement::Begin(const std::string& target,
                            const std::function<void(const std::string& part)>& beforeRemoving, mode_t newMode) {
  Abandon();
  failed_ = target;
  if (int e = FollowLinks(target, &target_)) return e;
  failed_ = target_;
  part_ = target_ + ".qnpart";
  // The user's right to write the file is the system's to judge, before
  // anything is made: a replaced file would otherwise lose its protection.
  // Only a regular file is replaced (never a device or a FIFO by a file).
  struct stat st{};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    // Only a folder on the way keeps a file from being looked at.
    const int e = errno;
    failed_ = FolderOf(target_);
    return e;
  }
  if (exists) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EPERM;
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  }
  // From the part's making until the signal handler knows it, the three
  // signals wait: one coming between the two would leave the part behind.
  std::optional<TSignalsHeld> held;
  held.emplace();
  for (int tries = 0;; ++tries) {
    const int fd = ::open(part_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, exists ? 0600 : newMode);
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
      failed_ = errno == EEXIST ? part_ : FolderOf(part_);
      return e == EEXIST ? EBUSY : e;
    }
    if (beforeRemoving) beforeRemoving(part_);
    // A part in the way is a live write's while its writer holds its lock,
    // else left by a write that was killed: removed while this write holds
    // its lock, so two writers never remove each other's.
    const int stale = ::open(part_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (stale < 0) {
      if (errno == ENOENT) continue;
      // A link or a folder of that name is no part a write left: its own
      // reason, rather than "in use" however often it is tried.
      failed_ = part_;
      return errno;
    }
    if (::flock(stale, LOCK_EX | LOCK_NB) != 0) {
      ::close(stale);
      failed_ = part_;
      return EBUSY;
    }
    struct stat a{}, b{};
    if (::fstat(stale, &a) == 0 && ::lstat(part_.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
        ::unlink(part_.c_str()) != 0) {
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
  slot_ = Register(part_);
  held.reset();
  // The lock on the part lasts until it is in place, whoever closes the
  // descriptor handed on: while it holds, no other write of this file runs.
  lockFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  // A copy into a linked file that a kill cut short is undone first.
  if (exists) {
    if (int e = PutBackOldContent(target_)) {
      failed_ = target_ + ".qnold";
      Abandon();
      return e;
    }
  }
  // The new file keeps the mode and owner of the one it replaces; a new
  // one is made as any new file.
  if (exists) {
    ::fchmod(fd_, st.st_mode & 07777);
    if (st.st_uid != made.st_uid || st.st_gid != made.st_gid) {
      if (::fchown(fd_, st.st_uid, st.st_gid) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
      ::fchmod(fd_, st.st_mode & 07777);  // a change of owner drops set-id bits
    }
  }
  return 0;
}

int TFileReplacement::Commit(bool sync) {
  if (!made_) return EBADF;
  if (g_BeforeReplacing) g_BeforeReplacing(part_);
  int e = 0;
  renamed_ = false;
  {
    TSignalsHeld held;
    if (sync) {
      const bool own = ownsFd_ && fd_ >= 0;
      const int fd = own ? fd_ : ::open(part_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::fsync(fd) != 0) e = errno;
      if (fd >= 0 && !own) ::close(fd);
    }
    // The part must still be this write's own.
    struct stat pst{};
    if (e == 0 && ::lstat(part_.c_str(), &pst) != 0) e = errno;
    if (e == 0 && (pst.st_dev != device_ || pst.st_ino != inode_)) e = ENOENT;
    struct stat st{};
    if (e == 0) {
      if (::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
        e = CopyInto(target_, part_);
        if (e == 0) ::unlink(part_.c_str());
      } else if (::rename(part_.c_str(), target_.c_str()) != 0) {
        e = errno;
      } else {
        renamed_ = true;
      }
    }
    if (e == 0) {
      made_ = false;
      Unregister(slot_);
      if (sync) SyncFolder(FolderOf(target_));
    }
  }
  if (e != 0) {
    failed_ = target_;
    Abandon();
    return e;
  }
  Abandon();  // closes what is left open; the part is in place
  return 0;
}

uint32_t WriteFileReplacing(const std::string& name, const std::string& bytes) {
  const std::string target = ResolveFileName(name);
  if (target.empty()) return ERROR_PATH_NOT_FOUND;
  TFileReplacement part;
  if (int e = part.Begin(target)) {
    errno = e;
    return e == EBUSY ? ERROR_SHARING_VIOLATION : WinErrorFromErrno(e);
  }
  if (int e = WriteAllAt(part.Fd(), bytes.data(), bytes.size(), 0)) {
    errno = e;
    return WinErrorFromErrno(e);
  }
  if (int e = part.Commit()) {
    errno = e;
    return WinErrorFromErrno(e);
  }
  return ERROR_SUCCESS;
}

uint32_t OsReplaceFileContents(std::string_view target, std::string_view data) {
  return WriteFileReplacing(std::string(target), std::string(data));
}

bool IsSpecialFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

int ListLivePart(const std::string& path) { return Register(path); }

void UnlistLivePart(int& slot) { Unregister(slot); }
