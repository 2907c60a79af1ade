// A test body run in a child process (one that mounts, changes user or
// enters a namespace, which the test process itself must not), whose
// findings come back as text through a pipe.
#ifndef QN_TESTS_COMMON_CHILD_REPORT_H
#define QN_TESTS_COMMON_CHILD_REPORT_H

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// What the child reported, and its wait status (-1 where no child ran).
struct TChildReport {
  std::string text;
  int status = -1;
};

// Runs body() in a child process, which exits 0 once it has written the
// text body answers; answers that text and how the child ended.
template <class Body>
TChildReport ReportFromChild(Body body) {
  TChildReport report;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    report.text = "no pipe for the child's report";
    return report;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    const std::string found = body();
    (void)!::write(pipeFds[1], found.data(), found.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  char buffer[4096];
  if (pid > 0)
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
      report.text.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  if (pid < 0) {
    report.text = "no child process for the report";
    return report;
  }
  ::waitpid(pid, &report.status, 0);
  return report;
}

#endif
