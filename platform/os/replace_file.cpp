#include "platform/os/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <vector>

#include "platform/core/files.h"
#include "platform/os/file_part.h"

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

}  // namespace

void InstallPartSignalHandler() { InstallHandler(); }

namespace {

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

// Copies from from offset fromAt on into to at toAt on, and cuts to at the
// end of what was copied; its bytes reach the disk.
int CopyWhole(int from, int to, off_t fromAt = 0, off_t toAt = 0) {
  std::vector<char> block(1 << 20);
  for (;;) {
    const ssize_t n = ::pread(from, block.data(), block.size(), fromAt);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    if (int e = WriteAllAt(to, block.data(), static_cast<size_t>(n), toAt)) return e;
    fromAt += n;
    toAt += n;
  }
  if (::ftruncate(to, toAt) != 0 || ::fsync(to) != 0) return errno;
  return 0;
}

// "<file>.qnold" holds the old content of a file with other names while
// that file takes new content in its own inode, bound to the file it was
// taken from (all numbers little-endian):
//
//   offset  size  field
//        0     8  "QNOLD\0\1\0"
//        8     8  device of the file the content was taken from
//       16     8  its inode
//       24     8  its birth time, seconds  } 0 and 0 where the file system
//       32     8  its birth time, nanos    } keeps none
//       40     4  flags: 1 = the file is marked while it is cut (below)
//       44     4  0
//       48     8  length n of the old content
//       56     n  the old content
//
// While the new content is copied in, the file itself carries the mark
// kCutMark (an extended attribute, so it is seen through every name of the
// file, wherever that name lies):
//
//        0     8  device of the ".qnold" copy
//        8     8  its inode
//       16     m  its path, absolute
//
// The mark is set only once the copy is whole and named, and removed only
// once the new content is whole and on the disk, so a kill at any point
// leaves one of: no copy (the file untouched); a copy and no mark (the file
// untouched or whole: the copy is no longer needed); the mark and its copy
// (the file may be cut: the copy goes back). A copy whose record names
// another file (another inode, a file made anew in its place) or that has
// none is never put back.
constexpr char kOldMagic[8] = {'Q', 'N', 'O', 'L', 'D', 0, 1, 0};
constexpr off_t kOldHeader = 56;
constexpr uint32_t kOldMarked = 1;
constexpr const char* kCutMark = "user.quillion.cut";

void Put64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t Get64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// What binds a copy to a file: the file's device, inode and birth time.
struct TFileIdentity {
  uint64_t device = 0, inode = 0, birth = 0, birthNanos = 0;
  bool operator==(const TFileIdentity&) const = default;
};

int IdentityOf(int fd, TFileIdentity* id) {
  struct statx sx{};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0) return errno;
  id->device = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  id->inode = sx.stx_ino;
  id->birth = (sx.stx_mask & STATX_BTIME) ? static_cast<uint64_t>(sx.stx_btime.tv_sec) : 0;
  id->birthNanos = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_nsec : 0;
  return 0;
}

// The header of a copy of the old content of the file with identity id.
std::string OldHeader(const TFileIdentity& id, bool marked, uint64_t length) {
  unsigned char h[kOldHeader] = {};
  std::memcpy(h, kOldMagic, 8);
  Put64(h + 8, id.device);
  Put64(h + 16, id.inode);
  Put64(h + 24, id.birth);
  Put64(h + 32, id.birthNanos);
  Put64(h + 40, marked ? kOldMarked : 0);
  Put64(h + 48, length);
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

// A copy's record: false when it has none that can be trusted (not ours, or
// its length is not the length it says).
bool ReadOldHeader(int fd, TFileIdentity* id, bool* marked) {
  unsigned char h[kOldHeader];
  struct stat st{};
  if (::pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) || std::memcmp(h, kOldMagic, 8) != 0 ||
      ::fstat(fd, &st) != 0)
    return false;
  id->device = Get64(h + 8);
  id->inode = Get64(h + 16);
  id->birth = Get64(h + 24);
  id->birthNanos = Get64(h + 32);
  *marked = (Get64(h + 40) & kOldMarked) != 0;
  return Get64(h + 48) == static_cast<uint64_t>(st.st_size - kOldHeader);
}

std::string MarkValue(int copy, const std::string& copyPath) {
  struct stat st{};
  ::fstat(copy, &st);
  unsigned char h[16];
  Put64(h, st.st_dev);
  Put64(h + 8, st.st_ino);
  std::string path = copyPath;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  return std::string(reinterpret_cast<const char*>(h), sizeof h) + path;
}

// Whether the file system keeps the mark on this file.
bool CanMark(int fd) {
  char c;
  return !(::fgetxattr(fd, kCutMark, &c, 0) < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP));
}

// A file with other names takes the new content in its own inode. The old
// content is first copied to "<target>.qnoldpart" and, once whole and on
// the disk, renamed "<target>.qnold" and the target marked before it is
// touched, so that a failure part-way writes it back, and a kill part-way
// leaves it for whoever opens the file next to put back. Only a whole copy
// ever bears the name ".qnold": one cut by a kill while it was made is
// never put back over the file.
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
  TFileIdentity id;
  int e = ::fstat(in, &newSt) == 0 && ::fstat(out, &oldSt) == 0 ? IdentityOf(out, &id) : errno;
  // The room the new content needs is taken before anything is written, so
  // a full disk refuses here with the file untouched (where the file
  // system can say so ahead).
  if (e == 0 && newSt.st_size > oldSt.st_size) {
    const int r = ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, newSt.st_size);
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) e = errno;
  }
  const std::string oldCopy = target + ".qnold";
  const std::string oldPart = oldCopy + "part";
  const bool marked = e == 0 && CanMark(out);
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
    const std::string header = OldHeader(id, marked, static_cast<uint64_t>(oldSt.st_size));
    e = WriteAllAt(keep, header.data(), header.size(), 0);
    if (e == 0) e = CopyWhole(out, keep, 0, kOldHeader);
    if (e == 0 && ::rename(oldPart.c_str(), oldCopy.c_str()) != 0) e = errno;
    if (e == 0) SyncFolder(ParentFolderOf(target));
    if (e == 0 && marked) {
      const std::string mark = MarkValue(keep, oldCopy);
      if (::fsetxattr(out, kCutMark, mark.data(), mark.size(), 0) != 0 || ::fsync(out) != 0) {
        e = errno;
        ::unlink(oldCopy.c_str());
      }
    }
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
    if (g_CopyingInto) g_CopyingInto(target);
    e = CopyWhole(in, out);
    // The old content goes back in place of a cut new one.
    if (e != 0 && CopyWhole(keep, out, kOldHeader, 0) != 0) {
      // The old content stays in ".qnold", and the mark on the file, for
      // whoever opens it next to put back.
      ::close(keep);
      ::close(out);
      ::close(in);
      return e;
    }
    ::close(keep);
    // The mark goes first: a copy without it is never put back.
    if (marked && (::fremovexattr(out, kCutMark) != 0 || ::fsync(out) != 0) && errno != ENODATA) {
      if (e == 0) e = errno;
    } else {
      ::unlink(oldCopy.c_str());
    }
  }
  ::close(out);
  ::close(in);
  return e;
}

std::function<void(const std::string&)>& Teller() {
  static std::function<void(const std::string&)> tell = [](const std::string& text) { std::cerr << text << "\n"; };
  return tell;
}

// "<name>.qnold-kept", or with a number where that is taken; empty when
// every name is (nothing kept earlier is ever put over).
std::string KeptName(const std::string& copy) {
  for (int n = 1; n <= 1000; ++n) {
    std::string name = copy + "-kept" + (n == 1 ? std::string() : std::to_string(n));
    struct stat st{};
    if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
  }
  return "";
}

// The copy at path, open, when its record names the file id (and, where
// the mark gave them, is the copy the mark names).
int OpenOwnCopy(const std::string& path, const TFileIdentity& id, const struct stat* named, bool* marked) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st{};
  TFileIdentity recorded;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadOldHeader(fd, &recorded, marked) && recorded == id &&
      (!named || (st.st_dev == named->st_dev && st.st_ino == named->st_ino)))
    return fd;
  ::close(fd);
  return -1;
}

}  // namespace

void SetCutChangeTeller(std::function<void(const std::string& text)> tell) {
  Teller() = tell ? std::move(tell) : [](const std::string&) {};
}

int TakeBackCutChange(const std::string& path, std::string* why) {
  std::string target;
  if (FollowLinks(path, &target) != 0) return 0;  // its reader reports the name
  const std::string beside = target + ".qnold";
  // Only a regular file is ever copied into.
  const int named = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (named < 0) return 0;
  struct stat st{};
  if (::fstat(named, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(named);
    return 0;
  }
  ::close(named);
  // Opened for writing where the user may, to put the content back; else
  // only to look. The lock waits for a copy-in under way.
  bool writable = true;
  int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    writable = false;
    fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return 0;
  }
  // Nothing to look into (no mark on the file, no copy beside it): no lock
  // is waited for, so a file another program holds locked opens as ever.
  char probe;
  struct stat any{};
  if (::fgetxattr(fd, kCutMark, &probe, 0) < 0 && ::lstat(beside.c_str(), &any) != 0 &&
      ::lstat((beside + "part").c_str(), &any) != 0) {
    ::close(fd);
    return 0;
  }
  struct flock whole{};
  whole.l_type = writable ? F_WRLCK : F_RDLCK;
  whole.l_whence = SEEK_SET;
  while (::fcntl(fd, F_OFD_SETLKW, &whole) != 0 && errno == EINTR) {
  }
  TFileIdentity id;
  if (IdentityOf(fd, &id) != 0) {
    ::close(fd);
    return 0;
  }
  if (writable) ::unlink((beside + "part").c_str());  // cut while it was made: the file was not touched
  // The mark says the file is cut and names the copy that puts it right,
  // through whichever name the copy was made.
  std::vector<char> mark(PATH_MAX + 16);
  const ssize_t markSize = ::fgetxattr(fd, kCutMark, mark.data(), mark.size());
  const bool cut = markSize >= 16;
  std::string copyPath;
  int copy = -1;
  bool copyMarked = false;
  if (cut) {
    struct stat namedCopy{};
    namedCopy.st_dev = static_cast<dev_t>(Get64(reinterpret_cast<unsigned char*>(mark.data())));
    namedCopy.st_ino = static_cast<ino_t>(Get64(reinterpret_cast<unsigned char*>(mark.data()) + 8));
    for (const std::string& at : {beside, std::string(mark.data() + 16, static_cast<size_t>(markSize - 16))}) {
      copy = OpenOwnCopy(at, id, &namedCopy, &copyMarked);
      if (copy >= 0) {
        copyPath = at;
        break;
      }
    }
  } else {
    copy = OpenOwnCopy(beside, id, nullptr, &copyMarked);
    if (copy >= 0) copyPath = beside;
  }
  std::string told, tell;  // tell: said once the file's lock is let go
  int e = 0;
  if (copy >= 0 && !cut && copyMarked) {
    // The change it was kept for ended whole, or never began: not needed.
    if (writable) ::unlink(copyPath.c_str());
  } else if (copy >= 0) {
    // Cut (or, on a file system that keeps no mark, possibly cut): the old
    // content goes back.
    if (!writable) {
      e = EACCES;
      told = path + " was left cut short by a change that was stopped; its content from before that change is in " +
             copyPath + ", but you may not write " + path + " to put it back";
    } else if ((e = CopyWhole(copy, fd, kOldHeader, 0)) != 0) {
      told = path + " was left cut short by a change that was stopped, and its content from before that change (in " +
             copyPath + ") could not be put back: " + std::strerror(e);
    } else {
      if (cut) {
        ::fremovexattr(fd, kCutMark);
        ::fsync(fd);
      }
      ::unlink(copyPath.c_str());
      SyncFolder(ParentFolderOf(copyPath));
      tell = path + " was left cut short by a change that was stopped part-way; its content from before that change "
                    "is back";
    }
  } else if (cut) {
    e = ENOENT;
    told = path + " was left cut short by a change that was stopped part-way, and the copy of its content from before "
                  "that change (" + beside + ") is gone";
  } else {
    // A copy beside the file that is not of this file (another file of
    // that name before, one made anew, or none of ours): never put over
    // it, kept aside under a name of its own.
    struct stat cst{};
    if (writable && ::lstat(beside.c_str(), &cst) == 0 && S_ISREG(cst.st_mode)) {
      const std::string kept = KeptName(beside);
      if (!kept.empty() && ::renameat2(AT_FDCWD, beside.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0)
        tell = beside + " is not a copy of " + path + " as it is now, so it was not put back; it is kept as " + kept;
    }
  }
  if (copy >= 0) ::close(copy);
  ::close(fd);
  if (!tell.empty()) Teller()(tell);
  if (why) *why = told;
  return e;
}

TFileReplacement::~TFileReplacement() { Abandon(); }

int TFileReplacement::ReleaseFd() {
  own_.ownsFd = false;
  return own_.fd;
}

void TFileReplacement::Abandon() { own_.Abandon(AT_FDCWD, part_); }

int TFileReplacement::Begin(const std::string& target,
                            const std::function<void(const std::string& part)>& beforeRemoving, mode_t newMode) {
  Abandon();
  failed_ = target;
  cutReason_.clear();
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
    failed_ = ParentFolderOf(target_);
    return e;
  }
  if (exists) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EPERM;
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  }
  // From the part's making until the signal handler knows it, the three
  // signals wait: one coming between the two would leave the part behind.
  {
    TSignalsHeld held;
    // A link of the part's name is no part a write left: its own reason,
    // rather than "in use" however often it is tried.
    if (int e = own_.Make(AT_FDCWD, part_, part_, ParentFolderOf(part_), exists ? 0600 : newMode, false, beforeRemoving,
                          &failed_))
      return e;
  }
  // A copy into a linked file that a kill cut short is undone first (its
  // writer's reads came before: each opened the file through
  // TakeBackCutChange, which found it then).
  if (exists) {
    if (int e = TakeBackCutChange(target_, &cutReason_)) {
      failed_ = target_;
      Abandon();
      return e;
    }
  }
  // The new file keeps the mode and owner of the one it replaces; a new
  // one is made as any new file.
  if (exists) {
    struct stat made{};
    ::fstat(own_.fd, &made);
    ::fchmod(own_.fd, st.st_mode & 07777);
    if (st.st_uid != made.st_uid || st.st_gid != made.st_gid) {
      if (::fchown(own_.fd, st.st_uid, st.st_gid) != 0) (void)::fchown(own_.fd, static_cast<uid_t>(-1), st.st_gid);
      ::fchmod(own_.fd, st.st_mode & 07777);  // a change of owner drops set-id bits
    }
  }
  return 0;
}

int TFileReplacement::Commit(bool sync) {
  if (!own_.made) return EBADF;
  if (g_BeforeReplacing) g_BeforeReplacing(part_);
  int e = 0;
  renamed_ = false;
  {
    TSignalsHeld held;
    if (sync) {
      const bool own = own_.ownsFd && own_.fd >= 0;
      const int fd = own ? own_.fd : ::open(part_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::fsync(fd) != 0) e = errno;
      if (fd >= 0 && !own) ::close(fd);
    }
    // The part must still be this write's own.
    if (e == 0) e = own_.StillOwn(AT_FDCWD, part_);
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
      own_.Placed();
      if (sync) SyncFolder(ParentFolderOf(target_));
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

std::string ParentFolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int TFilePart::Make(int folder, const std::string& name, const std::string& path, const std::string& folderPath,
                    mode_t mode, bool linkGoes, const std::function<void(const std::string& part)>& beforeRemoving,
                    std::string* failed) {
  for (int tries = 0;; ++tries) {
    const int made = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (made >= 0) {
      if (::flock(made, LOCK_EX | LOCK_NB) != 0) {
        // Another write took it between the creation and the lock: it is
        // not this write's to remove.
        ::close(made);
        *failed = path;
        return EBUSY;
      }
      fd = made;
      ownsFd = true;
      break;
    }
    if (errno != EEXIST || tries >= 3) {
      const int e = errno;
      *failed = errno == EEXIST ? path : folderPath;
      return e == EEXIST ? EBUSY : e;
    }
    if (beforeRemoving) beforeRemoving(path);
    const int stale = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (stale < 0) {
      if (errno == ENOENT) continue;
      if (errno == ELOOP && linkGoes && ::unlinkat(folder, name.c_str(), 0) == 0) continue;
      *failed = path;
      return errno;
    }
    struct stat a{}, b{};
    if (::fstat(stale, &a) == 0 && S_ISDIR(a.st_mode)) {
      ::close(stale);
      *failed = path;
      return EISDIR;
    }
    if (::flock(stale, LOCK_EX | LOCK_NB) != 0) {
      ::close(stale);
      *failed = path;
      return EBUSY;
    }
    if (::fstatat(folder, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino && ::unlinkat(folder, name.c_str(), 0) != 0) {
      const int e = errno;
      ::close(stale);
      *failed = path;
      return e;
    }
    ::close(stale);
  }
  struct stat st{};
  ::fstat(fd, &st);
  device = st.st_dev;
  inode = st.st_ino;
  made = true;
  slot = Register(path);
  // The lock on the part lasts until it is in place, whoever closes the
  // descriptor handed on: while it holds, no other write of the name takes
  // the part away.
  lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return 0;
}

int TFilePart::StillOwn(int folder, const std::string& name) const {
  struct stat st{};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return st.st_dev == device && st.st_ino == inode ? 0 : ENOENT;
}

void TFilePart::Placed() {
  made = false;
  Unregister(slot);
}

void TFilePart::Abandon(int folder, const std::string& name) {
  if (ownsFd && fd >= 0) ::close(fd);
  ownsFd = false;
  fd = -1;
  if (made && StillOwn(folder, name) == 0) ::unlinkat(folder, name.c_str(), 0);
  made = false;
  Unregister(slot);
  if (lockFd >= 0) ::close(lockFd);
  lockFd = -1;
}
