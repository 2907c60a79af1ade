#include "platform/os/pending_renames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/files.h"
#include "platform/core/process.h"
#include "platform/os/command_line.h"
#include "platform/os/place_file.h"
#include "platform/os/registry_store.h"
#include "platform/os/replace_file.h"
#include "platform/os/user_dirs.h"

namespace {

std::string Native(const std::string& path) { return FileNameToUtf8(path); }

// Holds the flock of the pending renames for its lifetime.
class TRenamesLock {
 public:
  TRenamesLock() {
    std::string dir = XdgConfigHome() + "/qninstall";
    ::mkdir(Native(XdgConfigHome()).c_str(), 0700);
    ::mkdir(Native(dir).c_str(), 0700);
    fd_ = ::open(Native(dir + "/pending-renames.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~TRenamesLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

std::string PendingRenamesFile() { return XdgConfigHome() + "/qninstall/pending-renames"; }

uint32_t ReadRenamesList(const std::string& path, std::vector<TRenamePair>* pairs) {
  pairs->clear();
  std::string bytes;
  if (!FileExists(path)) return 0;
  if (uint32_t e = ReadWholeFile(path, &bytes)) return e;
  if (bytes.empty()) return 0;
  if (bytes.back() != '\0') return ERROR_FILE_CORRUPT;
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\0') {
      fields.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  if (fields.size() % 2 != 0) return ERROR_FILE_CORRUPT;
  for (size_t i = 0; i < fields.size(); i += 2) {
    if (fields[i].empty() || fields[i + 1].empty()) return ERROR_FILE_CORRUPT;
    pairs->emplace_back(fields[i], fields[i + 1]);
  }
  return 0;
}

uint32_t WriteRenamesList(const std::string& path, const std::vector<TRenamePair>& pairs) {
  if (pairs.empty()) {
    uint32_t e = DeleteFileAt(path);
    return e == ERROR_FILE_NOT_FOUND ? 0 : e;
  }
  std::string bytes;
  for (const auto& p : pairs) {
    bytes += p.first;
    bytes += '\0';
    bytes += p.second;
    bytes += '\0';
  }
  return WriteFileReplacing(path, bytes);
}

uint32_t AddPendingRename(const std::string& temporary, const std::string& target) {
  TRenamesLock lock;
  if (!lock.Held()) return ERROR_ACCESS_DENIED;
  std::vector<TRenamePair> pairs;
  if (uint32_t e = ReadRenamesList(PendingRenamesFile(), &pairs)) return e;
  pairs.emplace_back(temporary, target);
  return WriteRenamesList(PendingRenamesFile(), pairs);
}

bool OsFileInUse(const std::string& path) {
  const std::string n = Native(path);
  int fd = ::open(n.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ETXTBSY;
  bool inUse = false;
  struct flock l;
  std::memset(&l, 0, sizeof l);
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK) inUse = true;
  if (!inUse) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
      inUse = errno == EWOULDBLOCK;
    else
      ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return inUse;
}

namespace {

// A file by its device and inode: the program's own file is known by what
// it is, whatever path names it.
struct TFileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
  bool operator==(const TFileId& o) const { return known && o.known && dev == o.dev && ino == o.ino; }
};

TFileId IdOf(const std::string& path) {
  struct stat st {};
  if (::stat(Native(path).c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

// True when a process other than this one runs the file.
bool RunByAnotherProcess(const TFileId& id) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;  // unknown: treated as in use, the pair waits
  const std::string own = std::to_string(::getpid());
  bool found = false;
  while (const dirent* e = ::readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == own) continue;
    struct stat st {};
    if (::stat(("/proc/" + pid + "/exe").c_str(), &st) == 0 && TFileId{st.st_dev, st.st_ino, true} == id) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// The waiting file takes the target's name, placed as the installer places
// every file: a link or a file with other names standing there is
// replaced, never written through. So a running program's file, whatever
// its other names, is renamed over (the program runs on from the old one)
// rather than copied into, which the system refuses while it runs.
bool PutInPlace(const std::string& waiting, const std::string& target) {
  return PlaceWrittenFile(Native(waiting), Native(target)) == 0;
}

// own: the running program's file, or nullptr. That file is in use by this
// process itself, yet it may be renamed over (this process keeps running
// the old one): its pair waits only while another process runs it.
uint32_t ApplyPairs(std::vector<TRenamePair>& pairs, int* applied, const TFileId* own = nullptr,
                    bool* ownReplaced = nullptr) {
  std::vector<TRenamePair> waiting;
  for (const auto& p : pairs) {
    if (!FileExists(p.first)) continue;
    const bool isOwn = own && IdOf(p.second) == *own;
    if (FileExists(p.second) && (isOwn ? RunByAnotherProcess(*own) : OsFileInUse(p.second))) {
      waiting.push_back(p);
      continue;
    }
    if (!PutInPlace(p.first, p.second)) {
      waiting.push_back(p);
      continue;
    }
    if (applied) ++*applied;
    if (isOwn && ownReplaced) *ownReplaced = true;
  }
  pairs = std::move(waiting);
  return 0;
}

}  // namespace

uint32_t ApplyPendingRenames(int* applied) {
  if (applied) *applied = 0;
  if (!FileExists(PendingRenamesFile())) return 0;
  TRenamesLock lock;
  if (!lock.Held()) return ERROR_ACCESS_DENIED;
  std::vector<TRenamePair> pairs;
  if (uint32_t e = ReadRenamesList(PendingRenamesFile(), &pairs)) return e;
  if (pairs.empty()) return WriteRenamesList(PendingRenamesFile(), pairs);
  ApplyPairs(pairs, applied);
  return WriteRenamesList(PendingRenamesFile(), pairs);
}

bool ApplyPendingRenamesOfProgram(const std::string& programFile, int* applied) {
  if (applied) *applied = 0;
  if (!FileExists(PendingRenamesFile())) return false;
  TRenamesLock lock;
  if (!lock.Held()) return false;
  std::vector<TRenamePair> pairs;
  if (ReadRenamesList(PendingRenamesFile(), &pairs) != 0) return false;
  const TFileId own = IdOf(programFile);
  bool replaced = false;
  ApplyPairs(pairs, applied, own.known ? &own : nullptr, &replaced);
  WriteRenamesList(PendingRenamesFile(), pairs);
  return replaced;
}

uint32_t ApplyRenamesListFile(const std::string& path, int* applied) {
  if (applied) *applied = 0;
  std::vector<TRenamePair> pairs;
  if (uint32_t e = ReadRenamesList(path, &pairs)) return e;
  ApplyPairs(pairs, applied);
  return WriteRenamesList(path, pairs);
}

namespace {

bool EndsWithBat(const std::string& s) {
  if (s.size() < 4) return false;
  std::string e = s.substr(s.size() - 4);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e == ".bat";
}

// Each RunOnce value of HKEY_LOCAL_MACHINE is deleted and its command
// started (a renames list is applied instead). Returns the number started.
int RunRunOnceCommands(const TStartupRunner& start) {
  std::vector<std::string> names;
  if (RegEnumValues(TRegRoot::LocalMachine, kRunOnceValuesKey, &names) != 0) return 0;
  int started = 0;
  for (const auto& name : names) {
    TRegValue v;
    if (RegQueryValue(TRegRoot::LocalMachine, kRunOnceValuesKey, name, &v) != 0) continue;
    // A value is removed before its command starts, so a command that fails
    // or hangs is never started twice.
    if (RegDeleteValue(TRegRoot::LocalMachine, kRunOnceValuesKey, name) != 0) continue;
    if (v.kind != TRegValue::TKind::String) continue;
    std::vector<std::string> argv = SplitCommandLine(v.data);
    if (argv.empty()) continue;
    if (EndsWithBat(argv[0])) {
      ApplyRenamesListFile(argv[0]);
      continue;
    }
    if (start)
      start(argv);
    else
      StartProcessDetached(argv, "");
    ++started;
  }
  return started;
}

}  // namespace

int RunStartupWork(const TStartupRunner& start) {
  ApplyPendingRenames();
  return RunRunOnceCommands(start);
}

int FinishPendingInstall(const TStartupRunner& start) {
  if (FileExists(PendingRenamesFile())) {
    TRenamesLock lock;
    if (!lock.Held()) return 0;
    std::vector<TRenamePair> pairs;
    if (ReadRenamesList(PendingRenamesFile(), &pairs) != 0 || !pairs.empty()) return 0;
  }
  return RunRunOnceCommands(start);
}
