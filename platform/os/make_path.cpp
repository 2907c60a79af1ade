#include "platform/os/make_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/core/files.h"
#include "platform/core/paths.h"

bool MakePath(const std::string& dir, std::string* reason) {
  // The reason is the refused call's own, taken before anything else may
  // set errno.
  const auto refused = [reason](int err) {
    if (reason) *reason = std::generic_category().message(err);
    return false;
  };
  const std::string native = FileNameToUtf8(NativePath(dir));
  if (native.empty()) return refused(ENOENT);
  std::string partial;
  size_t pos = 0;
  while (pos <= native.size()) {
    size_t next = native.find('/', pos);
    if (next == std::string::npos) next = native.size();
    partial = native.substr(0, next);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return refused(errno);
    pos = next + 1;
  }
  // mkdir says EEXIST for a file of that name as for a folder.
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return refused(errno);
  return S_ISDIR(st.st_mode) || refused(EEXIST);
}

bool SetFileMode(const std::string& path, unsigned mode) {
  return ::chmod(FileNameToUtf8(NativePath(path)).c_str(), static_cast<mode_t>(mode)) == 0;
}
