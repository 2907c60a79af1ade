// A file with other names left cut short, as a kill part-way through the
// copy of new content into it leaves it, for the tests of every reader and
// writer of such files.
#ifndef QN_TESTS_COMMON_CUT_WRITE_H
#define QN_TESTS_COMMON_CUT_WRITE_H

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

#endif
