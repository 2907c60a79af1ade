#include "platform/core/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/core/files.h"

extern char** environ;

namespace {

// The argument vector in the file system's encoding; the program keeps a
// path of ours (resolved) or a bare name that is looked up in PATH.
std::vector<std::string> NativeArguments(const std::vector<std::string>& argv) {
  std::vector<std::string> args;
  args.reserve(argv.size());
  args.push_back(argv[0].find_first_of("/\\") == std::string::npos ? FileNameToUtf8(argv[0])
                                                                    : ResolveFileName(argv[0]));
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(FileNameToUtf8(argv[i]));
  return args;
}

std::vector<char*> Pointers(std::vector<std::string>& args) {
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The executable file a program name stands for: the name itself when it
// holds a separator, else the first executable of that name in PATH. ""
// when there is none.
std::string FindExecutable(const std::string& program) {
  auto executable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) return executable(program) ? program : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    const size_t length = (end == std::string::npos ? dirs.size() : end) - start;
    std::string candidate;
    if (length == 0) {
      candidate = ".";
    } else {
      candidate.assign(dirs, start, length);
    }
    candidate.push_back('/');
    candidate.append(program);
    if (executable(candidate)) return candidate;
    if (end == std::string::npos) return std::string();
    start = end + 1;
  }
}

// One end of a socket pair for the child (moved above the standard and the
// secret's descriptors, close-on-exec until the spawn places it) and ours.
// A socket rather than a pipe: writing to a program that has gone sends no
// signal with MSG_NOSIGNAL.
struct TFeed {
  int Child = -1, Ours = -1;
  bool Open() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    Child = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
    ::close(fds[0]);
    Ours = fds[1];
    return Child >= 0;
  }
  void Feed(const std::string& bytes) {
    ::close(Child);
    Child = -1;
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(Ours, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the program stopped reading: it has what it wanted
      at += static_cast<size_t>(n);
    }
    ::close(Ours);
    Ours = -1;
  }
  ~TFeed() {
    if (Child >= 0) ::close(Child);
    if (Ours >= 0) ::close(Ours);
  }
};

uint32_t Spawn(const std::vector<std::string>& argv, std::string_view workDir, int* exitCode,
               const TRunOptions& options) {
  *exitCode = -1;
  if (argv.empty() || argv[0].empty()) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> args = NativeArguments(argv);
  std::vector<char*> pointers = Pointers(args);

  std::vector<std::string> env;
  for (const std::string& e : options.Environment) env.push_back(FileNameToUtf8(e));
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& x : env) {
      const size_t eq = x.find('=');
      if (eq != std::string::npos && entry.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1))
        replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  std::vector<char*> envPointers = Pointers(env);

  TFeed input, secret;
  if (options.HasInput && !input.Open()) return WinErrorFromErrno(errno);
  const bool hasSecret = options.SecretFd > 2;
  if (hasSecret && !secret.Open()) return WinErrorFromErrno(errno);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string dir;
  if (!workDir.empty()) {
    dir = ResolveFileName(workDir);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  }
  if (options.HasInput) {
    posix_spawn_file_actions_adddup2(&actions, input.Child, STDIN_FILENO);
  } else if (!options.InheritInput) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (hasSecret) posix_spawn_file_actions_adddup2(&actions, secret.Child, options.SecretFd);
  std::string output;
  if (!options.OutputFile.empty()) {
    output = ResolveFileName(options.OutputFile);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return WinErrorFromErrno(rc);
  // The secret first: it is small, and a program reads it before its input.
  if (hasSecret) secret.Feed(options.Secret);
  if (options.HasInput) input.Feed(options.Input);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return WinErrorFromErrno(errno);
  }
  if (WIFEXITED(status)) {
    *exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    *exitCode = 128 + WTERMSIG(status);
  }
  return ERROR_SUCCESS;
}

}  // namespace

uint32_t RunProcessAndWait(const std::vector<std::string>& argv, std::string_view workDir,
                           int* exitCode) {
  TRunOptions options;
  options.InheritInput = true;
  return Spawn(argv, workDir, exitCode, options);
}

uint32_t RunProcessAndWait(const std::vector<std::string>& argv, std::string_view workDir,
                           int* exitCode, const std::string& outputFile) {
  TRunOptions options;
  options.InheritInput = true;
  options.OutputFile = outputFile;
  return Spawn(argv, workDir, exitCode, options);
}

uint32_t RunProcessAndWait(const std::vector<std::string>& argv, std::string_view workDir,
                           int* exitCode, const TRunOptions& options) {
  return Spawn(argv, workDir, exitCode, options);
}

std::string ReadInheritedDescriptor(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

namespace {

// The detached start of both forms. With exitReport the program is started
// by a watcher of its own (orphaned like the program, so nothing is left to
// reap here) that writes the program's exit status, one int, into the pipe
// whose reading end goes to *exitReport.
uint32_t StartDetached(const std::vector<std::string>& argv, std::string_view workDir, int* exitReport) {
  if (argv.empty() || argv[0].empty()) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> args = NativeArguments(argv);
  const std::string program = FindExecutable(args[0]);
  if (program.empty()) return ERROR_FILE_NOT_FOUND;
  std::vector<char*> pointers = Pointers(args);
  const std::string dir = workDir.empty() ? std::string() : ResolveFileName(workDir);

  // The grandchild reports a failed start through the pipe (its errno);
  // a successful exec closes the pipe with nothing written. Between fork
  // and exec only async-signal-safe calls run, since other threads of this
  // process may hold locks the child would inherit.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return WinErrorFromErrno(errno);
  int exits[2] = {-1, -1};
  if (exitReport && ::pipe2(exits, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return WinErrorFromErrno(err);
  }
  const auto closeExits = [&exits] {
    for (int& fd : exits) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  };
  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    closeExits();
    return WinErrorFromErrno(err);
  }
  if (child == 0) {
    ::close(report[0]);
    if (exits[0] >= 0) ::close(exits[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild < 0) {
        int err = errno;
        (void)!::write(report[1], &err, sizeof err);
      }
      ::_exit(0);
    }
    if (exits[1] >= 0) {
      // The watcher: the program is its child; it waits and reports.
      const pid_t started = ::fork();
      if (started < 0) {
        int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
      }
      if (started > 0) {
        ::close(report[1]);  // the starter's read ends with the exec
        int status = 0;
        while (::waitpid(started, &status, 0) < 0 && errno == EINTR) {
        }
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        (void)!::write(exits[1], &code, sizeof code);
        ::_exit(0);
      }
      ::close(exits[1]);
    }
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::execve(program.c_str(), pointers.data(), environ);
    int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  if (exits[1] >= 0) {
    ::close(exits[1]);
    exits[1] = -1;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t got;
  while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    closeExits();
    return WinErrorFromErrno(err);
  }
  if (exitReport) *exitReport = exits[0];
  return ERROR_SUCCESS;
}

}  // namespace

uint32_t StartProcessDetached(const std::vector<std::string>& argv, std::string_view workDir) {
  return StartDetached(argv, workDir, nullptr);
}

uint32_t StartProcessDetached(const std::vector<std::string>& argv, std::string_view workDir, int* exitReport) {
  return StartDetached(argv, workDir, exitReport);
}
