// Runs a shell command in a child process readied first in a way the
// caller picks (a filter on its calls, another user), for the tests of
// programs that must meet such a process.
#ifndef QN_TESTS_COMMON_CHILD_SHELL_H
#define QN_TESTS_COMMON_CHILD_SHELL_H

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

// Runs `sh -c command` in a child process once `ready()` has readied the
// child, and answers its exit status: `unready` when ready() answered
// false (the child then runs nothing), -1 when it did not exit normally.
template <class Ready>
int ShellInChild(const std::string& command, Ready ready, int unready) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!ready()) ::_exit(unready);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  pid_t got;
  do got = ::waitpid(pid, &status, 0);
  while (got < 0 && errno == EINTR);
  return got == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif
