/*
 * Resolves a name and asks stat about it, so a link to a regular file counts.
 */
#include "platform/os/file_kinds.h"

#include <sys/stat.h>

#include <string>

#include "platform/core/files.h"

bool RegularFileExists(std::string_view name) {
  std::string path = ResolveFileName(name);
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
