#include "platform/os/make_path.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/core/files.h"
#include "platform/core/paths.h"

bool MakePath(const std::string& dir) {
  const std::string native = FileNameToUtf8(NativePath(dir));
  if (native.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos <= native.size()) {
    size_t next = native.find('/', pos);
    if (next == std::string::npos) next = native.size();
    partial = native.substr(0, next);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    pos = next + 1;
  }
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SetFileMode(const std::string& path, unsigned mode) {
  return ::chmod(FileNameToUtf8(NativePath(path)).c_str(), static_cast<mode_t>(mode)) == 0;
}
