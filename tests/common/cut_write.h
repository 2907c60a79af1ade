// A file with other names left cut short, as a kill part-way through the
// copy of new content into it leaves it, for the tests of every reader and
// writer of such files.
#ifndef QN_TESTS_COMMON_CUT_WRITE_H
#define QN_TESTS_COMMON_CUT_WRITE_H

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/os/file_part.h"
#include "platform/os/replace_file.h"

inline std::string g_cutWith;

// The copy-in's hook: the first half of the new content written over the
// old from the start, as the copy-in writes it, then the kill.
inline void CutWithHalfAndKill(const std::string& target) {
  const int fd = ::open(target.c_str(), O_WRONLY);
  (void)!::pwrite(fd, g_cutWith.data(), g_cutWith.size() / 2, 0);
  ::raise(SIGKILL);
}

// Writes next into path (which has another name) through the replace
// routine in a child process, as the user uid when the test runs as root
// (0: as the test), killed once the file holds the first half of next.
// The part the kill leaves stays, as a kill leaves it: it holds the new
// content that proves what the cut write could have left. True when the
// child was killed there, leaving "<path>.qnold".
inline bool CutByKill(const std::string& path, const std::string& next, uid_t uid = 0) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (uid != 0 && ::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
      ::_exit(3);
    g_cutWith = next;
    g_CopyingInto = CutWithHalfAndKill;
    WriteFileReplacing(path, next);
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && ::access((path + ".qnold").c_str(), F_OK) == 0;
}

// What an earlier version of the replace routine left where a kill cut its
// copy into path (a file with another name) short, made as it made it:
// "<path>.qnold" in its shorter form (its record of the file: device,
// inode, birth time, flags, length; then the old content), the mark on the
// file naming that copy (where the file system keeps one), its part
// "<path>.qnpart" holding next with no record, and the file holding the
// first half of next over its old content. halfWritten false: killed
// before the copy-in wrote a byte. Made as the user uid when the test runs
// as root (0: as the test). True when all of it is there.
inline bool CutByEarlierVersion(const std::string& path, const std::string& next, uid_t uid = 0,
                                bool halfWritten = true) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (uid != 0 && ::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
      ::_exit(3);
    const int file = ::open(path.c_str(), O_RDWR);
    struct stat st{};
    TInodeIdentity id;
    if (file < 0 || ::fstat(file, &st) != 0 || InodeIdentityOf(file, &id) != 0) ::_exit(4);
    std::string old(static_cast<size_t>(st.st_size), '\0');
    if (::pread(file, old.data(), old.size(), 0) != static_cast<ssize_t>(old.size())) ::_exit(5);
    const int part = ::open((path + ".qnpart").c_str(), O_RDWR | O_CREAT | O_EXCL, st.st_mode & 07777);
    if (part < 0 || ::pwrite(part, next.data(), next.size(), 0) != static_cast<ssize_t>(next.size())) ::_exit(6);
    char probe;
    const bool marked = !(::fgetxattr(file, "user.quillion.cut", &probe, 0) < 0 && errno == EOPNOTSUPP);
    unsigned char h[56] = {'Q', 'N', 'O', 'L', 'D', 0, 1, 0};
    const auto put = [&h](int at, uint64_t v) {
      for (int i = 0; i < 8; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(8, id.device);
    put(16, id.inode);
    put(24, id.birth);
    put(32, id.birthNanos);
    put(40, marked ? 1 : 0);
    put(48, old.size());
    const std::string copyPath = path + ".qnold";
    const int copy = ::open(copyPath.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (copy < 0 || ::pwrite(copy, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) ||
        ::pwrite(copy, old.data(), old.size(), sizeof h) != static_cast<ssize_t>(old.size()))
      ::_exit(7);
    if (marked) {
      struct stat cst{};
      ::fstat(copy, &cst);
      unsigned char m[16];
      for (int i = 0; i < 8; ++i) {
        m[i] = static_cast<unsigned char>(static_cast<uint64_t>(cst.st_dev) >> (8 * i));
        m[8 + i] = static_cast<unsigned char>(static_cast<uint64_t>(cst.st_ino) >> (8 * i));
      }
      std::string absolute = copyPath;
      if (absolute[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) absolute = std::string(cwd) + "/" + absolute;
      }
      const std::string value = std::string(reinterpret_cast<char*>(m), sizeof m) + absolute;
      if (::fsetxattr(file, "user.quillion.cut", value.data(), value.size(), 0) != 0) ::_exit(8);
    }
    if (halfWritten) (void)!::pwrite(file, next.data(), next.size() / 2, 0);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif
