/*
 * Both functions read the /proc/self/exe link; readlink adds no terminating zero, so its result
 * sets the string's length. A program /opt/app/run gives the folder /opt/app/.
 */
#include "platform/os/program_folder.h"

#include <unistd.h>

#include <climits>

std::string OsProgramFolder() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  std::string exe(path, static_cast<size_t>(n));
  size_t slash = exe.find_last_of('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

std::string OsProgramFile() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n <= 0 ? std::string() : std::string(path, static_cast<size_t>(n));
}
