#include "platform/os/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/core/files.h"

uint32_t WriteFileReplacing(const std::string& name, const std::string& bytes) {
  const std::string target = ResolveFileName(name);
  if (target.empty()) return ERROR_PATH_NOT_FOUND;
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string temp = folder + ".qn-save-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return WinErrorFromErrno(errno);
  // A replaced file keeps the permissions the old one had.
  struct stat old;
  if (::stat(target.c_str(), &old) == 0) {
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  int err = 0;
  size_t at = 0;
  while (at < bytes.size() && err == 0) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : ENOSPC;
    else at += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return WinErrorFromErrno(err);
  }
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ERROR_SUCCESS;
}

uint32_t OsReplaceFileContents(std::string_view target, std::string_view data) {
  return WriteFileReplacing(std::string(target), std::string(data));
}
