/*
 * Folders and files get their narrow mode in the very call that creates them, so a new one never
 * stands open to other users before a chmod.
 */
#include "platform/os/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/files.h"

bool EnsurePrivateFolder(const std::string& name) {
  const std::string path = ResolveFileName(name);
  if (path.empty()) return false;
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // A folder at 0755 has 055 in these bits and is narrowed; one at 0700 has none and is left
  // alone.
  if (st.st_uid == ::getuid() && (st.st_mode & 077) != 0) ::chmod(path.c_str(), 0700);
  return true;
}

uint32_t WritePrivateFile(const std::string& name, const std::string& bytes) {
  const std::string path = ResolveFileName(name);
  // The mode given to open counts only for a file it creates, so the old one must go first; ENOENT
  // just means there was none.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return WinErrorFromErrno(errno);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return WinErrorFromErrno(errno);
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept now, since close and unlink may change errno.
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return WinErrorFromErrno(err);
    }
    at += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return WinErrorFromErrno(err);
  }
  return ERROR_SUCCESS;
}
