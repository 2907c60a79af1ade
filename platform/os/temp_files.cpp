/*
 * Appends six X's to folder and prefix, has mkstemp create the file, and hands back only its path.
 */
#include "platform/os/temp_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <vector>

std::string OsCreateTempFile(const std::string& prefix) {
  const char* dir = getenv("TMPDIR");
  std::string folder = dir && *dir ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  std::string pattern = folder + prefix + "XXXXXX";
  // mkstemp writes the final name over the X's, so it needs a modifiable, terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp makes the file exclusively with mode 0600.
  int fd = mkstemp(name.data());
  if (fd < 0) return {};
  close(fd);
  return name.data();
}
