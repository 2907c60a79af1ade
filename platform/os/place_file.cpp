#include "platform/os/place_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

void (*g_BeforePlacing)(const std::string& part) = nullptr;

namespace {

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
  own_.ownsFd = false;
  return own_.fd;
}

void TFilePlacement::Abandon() {
  own_.Abandon(folder_, partName_);
  taking_.Release();
  if (folder_ >= 0) ::close(folder_);
  folder_ = AT_FDCWD;
}

int TFilePlacement::Begin(const std::string& target,
                          const std::function<void(const std::string& part)>& beforeRemoving, mode_t newMode) {
  // Reached by its path: no descriptor held per file while many wait to
  // take their names.
  return Start(AT_FDCWD, ParentFolderOf(target), target, target, beforeRemoving, newMode);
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
  if (int e = own_.Make(folder_, partName_, part_, folderPath, newMode, beforeRemoving, &failed_)) return e;
  partName_ = own_.partName;
  part_ = own_.partPath;
  taking_.Hold(folder_, name_);
  return 0;
}

int TFilePlacement::Commit(bool sync) {
  if (!own_.made) return EBADF;
  if (g_BeforePlacing) g_BeforePlacing(part_);
  int e = 0;
  if (sync) {
    const bool own = own_.ownsFd && own_.fd >= 0;
    const int fd = own ? own_.fd : ::openat(folder_, partName_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::fsync(fd) != 0) e = errno;
    if (fd >= 0 && !own) ::close(fd);
  }
  // The part must still be this write's own.
  if (e == 0) e = own_.StillOwn(folder_, partName_);
  // A folder made at the name meanwhile stays: the rename of a file over a
  // folder, empty or not, is refused (EISDIR).
  if (e == 0) own_.DropRecord();
  if (e == 0 && ::renameat(folder_, partName_.c_str(), folder_, name_.c_str()) != 0) e = errno;
  if (e != 0) {
    failed_ = target_;
    Abandon();
    return e;
  }
  own_.Placed();
  if (sync) {
    const int folder = folder_ >= 0 ? folder_ : ::open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) ::fsync(folder);
    if (folder >= 0 && folder != folder_) ::close(folder);
  }
  Abandon();  // closes what is left open; the part is in place
  return 0;
}

int PlaceWrittenFile(const std::string& from, const std::string& target) {
  const std::string folderPath = ParentFolderOf(target);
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
