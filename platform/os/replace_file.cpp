#include "platform/os/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <tuple>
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
  char path[PATH_MAX]{};
};
// Some two megabytes, mapped when the first part is registered and kept:
// a program that writes no part gives them none of its address space (a
// limit on it may need every megabyte), and the system brings in only the
// pages of the slots a program uses. The mapping comes all zeros, each
// slot free; null until it is made.
std::atomic<TLivePart*> g_live{nullptr};
std::mutex g_liveMapping;

// The table, mapped on the first call; null when the system refuses it.
TLivePart* LiveTable() {
  if (TLivePart* table = g_live.load(std::memory_order_acquire)) return table;
  std::lock_guard<std::mutex> lock(g_liveMapping);
  if (TLivePart* table = g_live.load(std::memory_order_acquire)) return table;
  void* p = ::mmap(nullptr, sizeof(TLivePart) * kSlots, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* table = static_cast<TLivePart*>(p);
  g_live.store(table, std::memory_order_release);
  return table;
}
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
  if (TLivePart* table = g_live.load(std::memory_order_acquire))
    for (TLivePart* p = table; p != table + kSlots; ++p)
      if (p->state.load(std::memory_order_acquire) == kLive && p->owner == self) ::unlink(p->path);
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
  // No table, or more parts at once than slots: a kill's rule still holds.
  TLivePart* table = LiveTable();
  if (!table) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!table[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) continue;
    table[i].owner = ::getpid();
    std::memcpy(table[i].path, path.c_str(), path.size() + 1);
    table[i].state.store(kLive, std::memory_order_release);
    return i;
  }
  return -1;
}

void Unregister(int& slot) {
  if (slot >= 0) g_live.load(std::memory_order_acquire)[slot].state.store(kFree, std::memory_order_release);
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
// taken from and to the part the new content comes from (all numbers
// little-endian):
//
//   offset  size  field
//        0     8  "QNOLD\0\2\0"
//        8    32  the file the content was taken from: device, inode,
//                 birth time seconds and nanos (0 and 0 where the file
//                 system keeps none), 8 bytes each
//       40     8  flags: 1 = the file is marked while it is cut (below)
//       48     8  length n of the old content
//       56     8  length m of the new content
//       64    32  the part holding the new content: device, inode, birth
//       96     8  length p of the part's name (1..255)
//      104   256  the part's name in the copy's folder, zero-padded
//      360     n  the old content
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
// (the file may be cut). A copy whose record names another file (another
// inode, a file made anew in its place) or that has none is never put
// back. Nor is one whose file is in no state the cut copy-in could have
// left: the copy-in writes the new content over the old from the start, so
// a file it cut holds the old content with one run of the new content's
// bytes, each at its own offset, in it (a run that may reach past the old
// end); that is proved against the part, which holds the new content until
// the copy-in ends. A file written since in any other way (through another
// name, by another program) fails the proof and is never rolled back.
//
// An earlier version of the suite wrote its copies in a shorter form that
// names no part ("QNOLD\0\1\0", the file's identity at 8, the flags at 40,
// n at 48, the old content from 56 on) and gave its part, always
// "<file>.qnpart" beside the copy, no record. Such a copy is still ours by
// its record of the file, and is read to the same rules: what its copy-in
// could have left is proved against the file at its part's name, where
// that file holds what the copy-in was writing (see OpenEarlierPart).
constexpr char kOldMagic[8] = {'Q', 'N', 'O', 'L', 'D', 0, 2, 0};
constexpr off_t kOldHeader = 360;
constexpr char kEarlierMagic[8] = {'Q', 'N', 'O', 'L', 'D', 0, 1, 0};
constexpr off_t kEarlierHeader = 56;
constexpr size_t kPartNameRoom = 256;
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
void PutIdentity(unsigned char* p, const TInodeIdentity& id) {
  Put64(p, id.device);
  Put64(p + 8, id.inode);
  Put64(p + 16, id.birth);
  Put64(p + 24, id.birthNanos);
}
TInodeIdentity GetIdentity(const unsigned char* p) {
  TInodeIdentity id;
  id.device = Get64(p);
  id.inode = Get64(p + 8);
  id.birth = Get64(p + 16);
  id.birthNanos = Get64(p + 24);
  return id;
}

// What a copy's record says.
struct TOldRecord {
  TInodeIdentity file;  // the file the old content was taken from
  bool marked = false;  // the file was marked while it took the new content
  uint64_t oldLength = 0, newLength = 0;
  TInodeIdentity part;   // the part that held the new content
  std::string partName;  // in the copy's folder
  off_t header = kOldHeader;  // where the old content starts in the copy
  bool earlier = false;  // the earlier form: no part named (newLength and part unknown)
};

std::string OldHeader(const TOldRecord& r) {
  unsigned char h[kOldHeader] = {};
  std::memcpy(h, kOldMagic, 8);
  PutIdentity(h + 8, r.file);
  Put64(h + 40, r.marked ? kOldMarked : 0);
  Put64(h + 48, r.oldLength);
  Put64(h + 56, r.newLength);
  PutIdentity(h + 64, r.part);
  Put64(h + 96, r.partName.size());
  std::memcpy(h + 104, r.partName.data(), std::min(r.partName.size(), kPartNameRoom - 1));
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

// A copy's record: false when it has none that can be trusted (not ours, or
// its lengths are not what it says).
bool ReadOldHeader(int fd, TOldRecord* r) {
  unsigned char h[kOldHeader];
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  const ssize_t got = ::pread(fd, h, sizeof h, 0);
  if (got >= kEarlierHeader && std::memcmp(h, kEarlierMagic, 8) == 0) {
    r->file = GetIdentity(h + 8);
    r->marked = (Get64(h + 40) & kOldMarked) != 0;
    r->oldLength = Get64(h + 48);
    r->header = kEarlierHeader;
    r->earlier = true;
    return r->oldLength == static_cast<uint64_t>(st.st_size - kEarlierHeader);
  }
  if (got != static_cast<ssize_t>(sizeof h) || std::memcmp(h, kOldMagic, 8) != 0) return false;
  r->file = GetIdentity(h + 8);
  r->marked = (Get64(h + 40) & kOldMarked) != 0;
  r->oldLength = Get64(h + 48);
  r->newLength = Get64(h + 56);
  r->part = GetIdentity(h + 64);
  const uint64_t p = Get64(h + 96);
  if (p == 0 || p >= kPartNameRoom) return false;
  r->partName.assign(reinterpret_cast<const char*>(h + 104), p);
  if (r->partName.find('/') != std::string::npos || r->partName.find('\0') != std::string::npos ||
      r->partName == "." || r->partName == "..")
    return false;
  return r->oldLength == static_cast<uint64_t>(st.st_size - kOldHeader);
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
// content is first copied to a part of its own ("<target>.qnoldpart") and,
// once whole and on the disk, named "<target>.qnold" (never over anything
// standing there) and the target marked before it is touched, so that a
// failure part-way writes it back, and a kill part-way leaves it for
// whoever opens the file next to put back. Only a whole copy ever bears the
// name ".qnold": one cut by a kill while it was made is never put back
// over the file. *failed names what refused, where that is not the target.
int CopyInto(const std::string& target, const std::string& part, std::string* failed, std::string* reason) {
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
  TOldRecord record;
  int e = ::fstat(in, &newSt) == 0 && ::fstat(out, &oldSt) == 0 ? InodeIdentityOf(out, &record.file) : errno;
  if (e == 0) e = InodeIdentityOf(in, &record.part);
  // The room the new content needs is taken before anything is written, so
  // a full disk refuses here with the file untouched (where the file
  // system can say so ahead).
  if (e == 0 && newSt.st_size > oldSt.st_size) {
    const int r = ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, newSt.st_size);
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) e = errno;
  }
  const std::string oldCopy = target + ".qnold";
  const bool marked = e == 0 && CanMark(out);
  TFilePart keep;
  if (e == 0) {
    e = keep.Make(AT_FDCWD, oldCopy + "part", oldCopy + "part", ParentFolderOf(target), 0600, nullptr, failed);
    if (e != 0) {
      ::ftruncate(out, oldSt.st_size);
      *reason = keep.blocked;
    }
  }
  if (e == 0) {
    record.marked = marked;
    record.oldLength = static_cast<uint64_t>(oldSt.st_size);
    record.newLength = static_cast<uint64_t>(newSt.st_size);
    const size_t slash = part.find_last_of('/');
    record.partName = slash == std::string::npos ? part : part.substr(slash + 1);
    const std::string header = OldHeader(record);
    e = WriteAllAt(keep.fd, header.data(), header.size(), 0);
    if (e == 0) e = CopyWhole(out, keep.fd, 0, kOldHeader);
    if (e == 0) {
      keep.DropRecord();
      if (::renameat2(AT_FDCWD, keep.partPath.c_str(), AT_FDCWD, oldCopy.c_str(), RENAME_NOREPLACE) != 0) {
        // Something of the user's at that name (a folder, a file put there
        // since the file was opened) stays, and says what refused.
        e = errno;
        *failed = oldCopy;
      } else {
        keep.Placed();
      }
    }
    if (e == 0) SyncFolder(ParentFolderOf(target));
    if (e == 0 && marked) {
      const std::string mark = MarkValue(keep.fd, oldCopy);
      if (::fsetxattr(out, kCutMark, mark.data(), mark.size(), 0) != 0 || ::fsync(out) != 0) {
        e = errno;
        ::unlink(oldCopy.c_str());
      }
    }
    if (e != 0) {
      // Nothing of the file was written: it gives back the room taken for
      // the new content, and the unfinished copy goes.
      ::ftruncate(out, oldSt.st_size);
      keep.Abandon(AT_FDCWD, keep.partPath);
      ::close(out);
      ::close(in);
      return e;
    }
    if (g_CopyingInto) g_CopyingInto(target);
    e = CopyWhole(in, out);
    // The old content goes back in place of a cut new one.
    if (e != 0 && CopyWhole(keep.fd, out, kOldHeader, 0) != 0) {
      // The old content stays in ".qnold", and the mark on the file, for
      // whoever opens it next to put back.
      keep.Abandon(AT_FDCWD, keep.partPath);
      ::close(out);
      ::close(in);
      return e;
    }
    keep.Abandon(AT_FDCWD, keep.partPath);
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
int OpenOwnCopy(const std::string& path, const TInodeIdentity& id, const struct stat* named, TOldRecord* record) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadOldHeader(fd, record) && record->file == id &&
      (!named || (st.st_dev == named->st_dev && st.st_ino == named->st_ino)))
    return fd;
  ::close(fd);
  return -1;
}

// The part a copy's record names, open and held against removal while it
// is looked at, when it is that very part, whole, and no live write holds
// it; else -1.
int OpenRecordedPart(const std::string& path, const TOldRecord& record) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOATIME);
  const int any = fd >= 0 ? fd : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (any < 0) return -1;
  TInodeIdentity id;
  struct stat st{};
  if (::fstat(any, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == record.newLength &&
      InodeIdentityOf(any, &id) == 0 && id == record.part && ::flock(any, LOCK_SH | LOCK_NB) == 0)
    return any;
  ::close(any);
  return -1;
}

// The file at an earlier copy's part name ("<file>.qnpart" beside it),
// open and held against removal while it is looked at, as the proof of
// what that copy-in was writing: a regular file with one name, not the
// file itself, without a record of ours (a part of this version's is
// another write's) and that no live write holds; else -1. Its size and
// identity fill record's newLength and part: it proves a state only by
// its bytes (StateOf), and is removed only where the file holds it whole.
int OpenEarlierPart(const std::string& path, int file, TOldRecord* record) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOATIME);
  const int any = fd >= 0 ? fd : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (any < 0) return -1;
  struct stat st{}, fileSt{};
  if (::fstat(any, &st) == 0 && ::fstat(file, &fileSt) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
      !(st.st_dev == fileSt.st_dev && st.st_ino == fileSt.st_ino) && !IsOwnPart(any) &&
      InodeIdentityOf(any, &record->part) == 0 && ::flock(any, LOCK_SH | LOCK_NB) == 0) {
    record->newLength = static_cast<uint64_t>(st.st_size);
    return any;
  }
  ::close(any);
  return -1;
}

// Removes the copy being made at path (a ".qnoldpart" without a part
// record) where its header, whole or cut, is a copy's record of the file id
// and no live write holds it: the file was not touched while it was made
// (the mark comes only after the copy has its name). Anything else stays.
void RemoveCopyCutWhileMade(const std::string& path, const TInodeIdentity& id) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  unsigned char h[40];
  struct stat a{}, b{};
  if (::fstat(fd, &a) == 0 && S_ISREG(a.st_mode) && a.st_nlink == 1 &&
      ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) &&
      (std::memcmp(h, kOldMagic, 8) == 0 || std::memcmp(h, kEarlierMagic, 8) == 0) && GetIdentity(h + 8) == id &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino)
    ::unlink(path.c_str());
  ::close(fd);
}

// What a file a copy-in may have cut holds.
enum class TCutState {
  Old,    // the old content, whole: nothing of the change reached it
  New,    // the new content, whole: the change ended
  Cut,    // a state the copy-in itself leaves part-way
  Other,  // anything else: written since, or no proof (the part is gone)
};

bool ReadWhole(int fd, char* p, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    at += got;
  }
  return true;
}

// file against the old content (in copy, from copyAt on, oldLength
// bytes) and the new (in part, newLength bytes; part -1 where there is no
// proof of it). The copy-in writes the new content over the old from
// offset 0 and cuts the file to the new length last; a failure part-way
// writes the old content back from offset 0. So a file it left holds the
// old content except in one run [first, last] that holds the new
// content's bytes at their own offsets, and is no shorter than the old
// content unless it is the new one, whole.
TCutState StateOf(int file, int copy, off_t copyAt, uint64_t oldLength, int part, uint64_t newLength) {
  struct stat st{};
  if (::fstat(file, &st) != 0) return TCutState::Other;
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  constexpr size_t kBlock = 1 << 20;
  std::vector<char> a(kBlock), b(kBlock);
  // Equal ranges of two files, block by block.
  const auto same = [&](int x, off_t xAt, int y, off_t yAt, uint64_t n) {
    for (uint64_t done = 0; done < n;) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(kBlock, n - done));
      if (!ReadWhole(x, a.data(), step, xAt + static_cast<off_t>(done)) ||
          !ReadWhole(y, b.data(), step, yAt + static_cast<off_t>(done)) || std::memcmp(a.data(), b.data(), step) != 0)
        return false;
      done += step;
    }
    return true;
  };
  if (part >= 0 && length == newLength && same(file, 0, part, 0, length)) return TCutState::New;
  if (length < oldLength) return TCutState::Other;
  // The first and last offsets where the file is not the old content.
  uint64_t first = UINT64_MAX, last = 0;
  for (uint64_t at = 0; at < oldLength;) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(kBlock, oldLength - at));
    if (!ReadWhole(file, a.data(), step, static_cast<off_t>(at)) ||
        !ReadWhole(copy, b.data(), step, copyAt + static_cast<off_t>(at)))
      return TCutState::Other;
    for (size_t i = 0; i < step; ++i)
      if (a[i] != b[i]) {
        if (first == UINT64_MAX) first = at + i;
        last = at + i;
      }
    at += step;
  }
  if (length > oldLength) {
    if (first == UINT64_MAX) first = oldLength;
    last = length - 1;
  }
  if (first == UINT64_MAX) return TCutState::Old;
  if (part < 0 || last >= newLength) return TCutState::Other;
  return same(file, static_cast<off_t>(first), part, static_cast<off_t>(first), last - first + 1) ? TCutState::Cut
                                                                                                   : TCutState::Other;
}

}  // namespace

int InodeIdentityOf(int fd, TInodeIdentity* id) {
  struct statx sx{};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0) return errno;
  id->device = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  id->inode = sx.stx_ino;
  id->birth = (sx.stx_mask & STATX_BTIME) ? static_cast<uint64_t>(sx.stx_btime.tv_sec) : 0;
  id->birthNanos = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_nsec : 0;
  return 0;
}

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
  TInodeIdentity id;
  if (InodeIdentityOf(fd, &id) != 0) {
    ::close(fd);
    return 0;
  }
  // A copy a kill cut while it was made: the file was not touched. One
  // without a part record (an earlier version's, or one killed between
  // dropping its record and taking its name) is known by its own record of
  // this very file.
  if (writable && !RemoveStalePart(AT_FDCWD, beside + "part")) RemoveCopyCutWhileMade(beside + "part", id);
  // The mark says the file is cut and names the copy that puts it right,
  // through whichever name the copy was made.
  std::vector<char> mark(PATH_MAX + 16);
  const ssize_t markSize = ::fgetxattr(fd, kCutMark, mark.data(), mark.size());
  const bool cut = markSize >= 16;
  std::string copyPath;
  int copy = -1;
  TOldRecord record;
  if (cut) {
    struct stat namedCopy{};
    namedCopy.st_dev = static_cast<dev_t>(Get64(reinterpret_cast<unsigned char*>(mark.data())));
    namedCopy.st_ino = static_cast<ino_t>(Get64(reinterpret_cast<unsigned char*>(mark.data()) + 8));
    for (const std::string& at : {beside, std::string(mark.data() + 16, static_cast<size_t>(markSize - 16))}) {
      copy = OpenOwnCopy(at, id, &namedCopy, &record);
      if (copy >= 0) {
        copyPath = at;
        break;
      }
    }
  } else {
    copy = OpenOwnCopy(beside, id, nullptr, &record);
    if (copy >= 0) copyPath = beside;
  }
  // The mark goes with a decision made: the file is as it is to stay.
  const auto unmark = [&] {
    if (cut) {
      ::fremovexattr(fd, kCutMark);
      ::fsync(fd);
    }
  };
  std::string told, tell;  // tell: said once the file's lock is let go
  // A regular file at the copy's name that is not a copy to put back is
  // kept aside under a name of its own, never written over; why says what
  // it is not.
  const auto keepBesideAside = [&](const char* why) {
    struct stat cst{};
    if (writable && ::lstat(beside.c_str(), &cst) == 0 && S_ISREG(cst.st_mode)) {
      const std::string kept = KeptName(beside);
      if (!kept.empty() && ::renameat2(AT_FDCWD, beside.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0)
        tell = beside + " is not a copy of " + path + why + "; it is kept as " + kept +
               " (delete it once you no longer need it)";
    }
  };
  int e = 0;
  if (copy >= 0) {
    // The killed writer's part, beside the copy: its new content is the
    // proof of what the copy-in could have left, and it goes with the copy.
    // An earlier version's part has no record: it goes only where the file
    // holds it whole (nothing is lost with it), else it stays, named.
    std::string partPath = ParentFolderOf(copyPath) + "/" + record.partName;
    if (record.earlier)
      partPath = (copyPath.ends_with(".qnold") ? copyPath.substr(0, copyPath.size() - 6) : copyPath) + ".qnpart";
    TCutState state = TCutState::Other;
    if (record.earlier || cut || !record.marked) {
      const int part = record.earlier ? OpenEarlierPart(partPath, fd, &record) : OpenRecordedPart(partPath, record);
      state = StateOf(fd, copy, record.header, record.oldLength, part, record.newLength);
      if (part >= 0) ::close(part);
    }
    bool partStays = false;  // an earlier version's part stays: said
    const auto removePart = [&] {
      struct stat pst{};
      if (!record.earlier || state == TCutState::New)
        RemoveStalePart(AT_FDCWD, partPath, &record.part);
      else if (::lstat(partPath.c_str(), &pst) == 0 && S_ISREG(pst.st_mode))
        partStays = true;
    };
    const auto done = [&] {
      ::close(copy);
      copy = -1;
      ::unlink(copyPath.c_str());
      removePart();
      SyncFolder(ParentFolderOf(copyPath));
    };
    if (!cut && record.marked) {
      // The change it was kept for ended whole, or never began: not needed.
      if (writable) done();
    } else if (!writable) {
      // Only a file the copy-in left cut is kept from its reader.
      if (state == TCutState::Cut) {
        e = EACCES;
        told = path + " was left cut short by a change that was stopped; its content from before that change is in " +
               copyPath + ", but you may not write " + path + " to put it back";
      }
    } else if (state == TCutState::Old || state == TCutState::New) {
      // Whole, old or new: nothing to put back.
      unmark();
      done();
    } else if (state == TCutState::Cut) {
      if ((e = CopyWhole(copy, fd, record.header, 0)) != 0) {
        told = path + " was left cut short by a change that was stopped, and its content from before that change (in " +
               copyPath + ") could not be put back: " + std::strerror(e);
      } else {
        unmark();
        done();
        tell = path + " was left cut short by a change that was stopped part-way; its content from before that "
                      "change is back";
      }
    } else {
      // Written since (through another name, by another program), or no
      // proof of what the change could have left: never rolled back.
      const std::string kept = KeptName(copyPath);
      if (!kept.empty() && ::renameat2(AT_FDCWD, copyPath.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
        unmark();
        removePart();
        tell = path + " is not as a change that was stopped part-way could have left it (written since, or "
                      "the new content it was copying is gone), so its content from before that change was not put "
                      "back over it; that content is kept as " +
               kept + " (delete it once you no longer need it)";
      }
    }
    if (partStays)
      tell += (tell.empty() ? "" : "; ") + partPath + ", which an earlier version of this program left beside it, may " +
              "hold the new content of " +
              (tell.empty() ? "a change to " + path + " that was stopped part-way" : std::string("that change")) +
              "; nothing shows it is a part of ours (that version marked none), so it stays (delete it once you no "
              "longer need it)";
  } else if (cut) {
    e = ENOENT;
    told = path + " is marked as left cut short by a change that was stopped part-way (a copy of a file, such as "
                  "cp -a makes, carries that mark along), and no copy of its content from before that change is left "
                  "to put back, so its content may be incomplete; write it anew as a whole (a new archive with "
                  "qnarc add, without -a; a document saved over it) and the mark goes with the old content";
    // A file beside it at the copy's name that no record shows to be a
    // copy of this file is kept aside, so that the whole write can keep
    // the old content there while it copies in.
    keepBesideAside(" that can be put back, so it was not");
  } else {
    // A copy beside the file that is not of this file (another file of
    // that name before, one made anew, or none of ours): never put over
    // it, kept aside under a name of its own.
    keepBesideAside(" as it is now, so it was not put back");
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
  reason_.clear();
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
  // A copy into a linked file that a kill cut short is undone first (its
  // writer's reads came before: each opened the file through
  // TakeBackCutChange, which found it then), while the killed writer's part
  // is still there to prove what it could have left. A file whose copy of
  // its old content is gone is written all the same: the new content is
  // whole and needs nothing of the old, and the mark goes with the old.
  if (exists) {
    if (int e = TakeBackCutChange(target_, &reason_); e != 0 && e != ENOENT) {
      failed_ = target_;
      return e;
    }
    reason_.clear();
  }
  // From the part's making until the signal handler knows it, the three
  // signals wait: one coming between the two would leave the part behind.
  {
    TSignalsHeld held;
    if (int e = own_.Make(AT_FDCWD, part_, part_, ParentFolderOf(part_), exists ? 0600 : newMode, beforeRemoving,
                          &failed_)) {
      reason_ = own_.blocked;
      return e;
    }
    part_ = own_.partPath;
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
  reason_.clear();
  std::string refused;  // what refused, where not the target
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
        e = CopyInto(target_, part_, &refused, &reason_);
        if (e == 0) ::unlink(part_.c_str());
      } else if (own_.DropRecord(), ::rename(part_.c_str(), target_.c_str()) != 0) {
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
    failed_ = refused.empty() ? target_ : refused;
    Abandon();
    return e;
  }
  Abandon();  // closes what is left open; the part is in place
  return 0;
}

namespace {

// The part of name made and filled with bytes; with sync, its bytes on the
// disk too. why, where given, takes what stands in the way of a part that
// could not be made.
uint32_t WritePart(TFileReplacement& part, const std::string& name, std::string_view bytes, bool sync,
                   std::string* why) {
  const std::string target = ResolveFileName(name);
  if (target.empty()) return ERROR_PATH_NOT_FOUND;
  if (int e = part.Begin(target)) {
    if (why) *why = part.Reason();
    errno = e;
    return e == EBUSY ? ERROR_SHARING_VIOLATION : WinErrorFromErrno(e);
  }
  int e = WriteAllAt(part.Fd(), bytes.data(), bytes.size(), 0);
  if (e == 0 && sync && ::fsync(part.Fd()) != 0) e = errno;
  if (e != 0) {
    part.Abandon();
    errno = e;
    return WinErrorFromErrno(e);
  }
  return ERROR_SUCCESS;
}

}  // namespace

uint32_t WriteFileReplacing(const std::string& name, const std::string& bytes, std::string* why) {
  if (why) why->clear();
  TFileReplacement part;
  if (const uint32_t error = WritePart(part, name, bytes, false, why)) return error;
  if (int e = part.Commit()) {
    if (why) *why = part.Reason();
    errno = e;
    return WinErrorFromErrno(e);
  }
  return ERROR_SUCCESS;
}

uint32_t TPreparedFile::Prepare(const std::string& name, std::string_view bytes) {
  return WritePart(part_, name, bytes, true, nullptr);
}

uint32_t TPreparedFile::Place() {
  if (int e = part_.Commit()) {
    errno = e;
    return WinErrorFromErrno(e);
  }
  return ERROR_SUCCESS;
}

void RemoveLeftoverPart(const std::string& name) {
  const std::string path = ResolveFileName(name);
  std::string target;
  if (path.empty() || FollowLinks(path, &target) != 0) return;
  const std::string part = target + ".qnpart";
  if (RemoveStalePart(AT_FDCWD, part)) return;
  // A regular file there that carries no record of ours (a write stopped
  // between making its part and marking it, or between taking the mark off
  // and the rename, leaves it so; or a user's own file of that name) stays:
  // the user is told where it is. A part being written holds its lock, and
  // one of ours that could not go is said nothing of.
  const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st{};
  const bool unproved = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !IsOwnPart(fd) &&
                        ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  if (!unproved) return;
  Teller()(part + ", beside " + path + ", may hold part of a write of it that was stopped; nothing shows it is a " +
           "part this program left (a write stopped before it could mark its part, or after it took the mark off, " +
           "leaves it so), so it stays (delete it once you no longer need it)");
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

namespace {

// A part's record: "QNPART\0\1" and its device, inode and birth time.
constexpr size_t kPartRecordSize = 40;
std::string PartRecordOf(const TInodeIdentity& id) {
  unsigned char h[kPartRecordSize] = {'Q', 'N', 'P', 'A', 'R', 'T', 0, 1};
  PutIdentity(h + 8, id);
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

// Closes a descriptor at the end of a scope, whichever way it ends.
struct TClosing {
  int fd = -1;
  ~TClosing() {
    if (fd >= 0) ::close(fd);
  }
};

// The part for name, made with O_EXCL and locked at once, then given its
// record; where the file system keeps none (ramfs) it has none. Another
// write that finds it between the two (a moment of one system call) sees
// it locked and takes it for a live write's. Answers its descriptor, else
// -errno (-EEXIST: the name is taken).
int MakeRecordedPart(int folder, const std::string& name, mode_t mode) {
  const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return -errno;
  // Waits out a look at it by another write, which holds the lock only
  // while it looks.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  TInodeIdentity id;
  if (InodeIdentityOf(fd, &id) == 0) {
    const std::string record = PartRecordOf(id);
    (void)::fsetxattr(fd, kPartRecord, record.data(), record.size(), 0);
  }
  return fd;
}

// Names tried for one part: "<name>", "<name>2"... "<name>100".
constexpr int kPartNames = 100;

// The folder name lies in, as device and inode (false where it cannot be
// looked at), and the last part of name.
bool FolderOf(int folder, const std::string& name, uint64_t* device, uint64_t* inode, std::string* last) {
  struct stat st{};
  const size_t slash = name.find_last_of('/');
  const int r = folder == AT_FDCWD ? ::stat(ParentFolderOf(name).c_str(), &st) : ::fstat(folder, &st);
  if (r != 0) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  *last = slash == std::string::npos ? name : name.substr(slash + 1);
  return true;
}

std::mutex g_targetsLock;
std::multiset<std::tuple<uint64_t, uint64_t, std::string>> g_targets;

}  // namespace

void TTargetName::Hold(int folder, const std::string& name) {
  Release();
  if (!FolderOf(folder, name, &device_, &inode_, &name_)) return;
  std::lock_guard<std::mutex> lock(g_targetsLock);
  g_targets.insert({device_, inode_, name_});
  held_ = true;
}

void TTargetName::Release() {
  if (!held_) return;
  std::lock_guard<std::mutex> lock(g_targetsLock);
  if (auto it = g_targets.find({device_, inode_, name_}); it != g_targets.end()) g_targets.erase(it);
  held_ = false;
}

bool TTargetName::Held(int folder, const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(g_targetsLock);
    if (g_targets.empty()) return false;
  }
  uint64_t device = 0, inode = 0;
  std::string last;
  if (!FolderOf(folder, name, &device, &inode, &last)) return false;
  std::lock_guard<std::mutex> lock(g_targetsLock);
  return g_targets.count({device, inode, last}) > 0;
}

bool IsOwnPart(int fd) {
  char value[kPartRecordSize + 1];
  const ssize_t n = ::fgetxattr(fd, kPartRecord, value, sizeof value);
  TInodeIdentity id;
  return n == static_cast<ssize_t>(kPartRecordSize) && InodeIdentityOf(fd, &id) == 0 &&
         std::string(value, kPartRecordSize) == PartRecordOf(id);
}

bool RemoveStalePart(int folder, const std::string& name, const TInodeIdentity* id) {
  TClosing there{::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (there.fd < 0) return false;
  struct stat a{}, b{};
  TInodeIdentity is;
  if (::fstat(there.fd, &a) != 0 || !S_ISREG(a.st_mode)) return false;
  if (id ? InodeIdentityOf(there.fd, &is) != 0 || !(is == *id) : !IsOwnPart(there.fd)) return false;
  if (::flock(there.fd, LOCK_EX | LOCK_NB) != 0) return false;  // a live write's
  return ::fstatat(folder, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino && ::unlinkat(folder, name.c_str(), 0) == 0;
}

int TFilePart::Make(int folder, const std::string& name, const std::string& path, const std::string& folderPath,
                    mode_t mode, const std::function<void(const std::string& part)>& beforeRemoving,
                    std::string* failed) {
  blocked.clear();
  for (int n = 1; n <= kPartNames && fd < 0; ++n) {
    const std::string suffix = n == 1 ? std::string() : std::to_string(n);
    const std::string tryName = name + suffix, tryPath = path + suffix;
    if (TTargetName::Held(folder, tryName)) continue;
    for (int tries = 0;; ++tries) {
      const int made = MakeRecordedPart(folder, tryName, mode);
      if (made >= 0) {
        fd = made;
        ownsFd = true;
        partName = tryName;
        partPath = tryPath;
        break;
      }
      if (made != -EEXIST || tries >= 3) {
        *failed = made == -EEXIST ? tryPath : folderPath;
        return made == -EEXIST ? EBUSY : -made;
      }
      // Something stands at the name. Only a part of ours is looked at
      // further: anything else (a user's file of that name, a folder, a
      // link, a file this user may not read) stays, and the next name is
      // tried.
      TClosing there{::openat(folder, tryName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
      if (there.fd < 0 && errno == ENOENT) continue;  // gone meanwhile
      struct stat a{}, b{};
      if (there.fd < 0 && errno == ELOOP) {
        // A link stays; where it leads to a part of ours, the caller is
        // shown that part (a name this write's own earlier part holds).
        TClosing led{::openat(folder, tryName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
        if (led.fd >= 0 && ::fstat(led.fd, &a) == 0 && S_ISREG(a.st_mode) && IsOwnPart(led.fd) && beforeRemoving)
          beforeRemoving(tryPath);
        break;
      }
      if (there.fd < 0 || ::fstat(there.fd, &a) != 0 || !S_ISREG(a.st_mode)) break;
      if (!IsOwnPart(there.fd)) {
        // A file without a record that a writer holds locked is a part
        // being made (or, where no record can be kept, a live one): in use.
        if (::flock(there.fd, LOCK_SH | LOCK_NB) != 0) {
          *failed = tryPath;
          return EBUSY;
        }
        break;
      }
      // Shown first: the caller may know it as a part it holds itself.
      if (beforeRemoving) beforeRemoving(tryPath);
      if (::flock(there.fd, LOCK_EX | LOCK_NB) != 0) {
        *failed = tryPath;
        return EBUSY;  // a live write of the same file
      }
      // Left by a write that was killed: removed while this write holds
      // its lock.
      if (::fstatat(folder, tryName.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
          a.st_ino == b.st_ino && ::unlinkat(folder, tryName.c_str(), 0) != 0)
        break;  // not this user's to remove (another user's, in a shared folder): it stays
    }
  }
  if (fd < 0) {
    // Each of those names holds something nothing proves a part of ours:
    // a user's file, or a part of ours that never got its record (a write
    // stopped between making it and giving it one, or any write stopped on
    // a file system that keeps no extended attributes). It stays, and the
    // user is told where, to look at and delete.
    *failed = path;
    blocked = "the names a write of it takes beside it, " + path + " to " + path + std::to_string(kPartNames) +
              ", are all taken by files nothing shows to be parts this program left (a write stopped before it could "
              "mark its part, or on a file system without extended attributes, leaves them so); delete those you do "
              "not need and try again";
    return EEXIST;
  }
  struct stat st{};
  ::fstat(fd, &st);
  device = st.st_dev;
  inode = st.st_ino;
  made = true;
  slot = Register(partPath);
  // The lock on the part lasts until it is in place, whoever closes the
  // descriptor handed on: while it holds, no other write of the name takes
  // the part away.
  lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return 0;
}

void TFilePart::DropRecord() {
  const int at = lockFd >= 0 ? lockFd : fd;
  if (at >= 0) ::fremovexattr(at, kPartRecord);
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
