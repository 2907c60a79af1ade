/*
 * Lays the caller's variables over the inherited environment, starts the program with the result
 * and blocks until it ends. A failed start or wait comes back as a Windows error code, with the
 * exit code left at -1.
 */
#include "platform/os/run_with_environment.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "platform/core/files.h"

extern char** environ;

// The view need not end in a null byte, so getenv gets a copy; a variable set to nothing counts as
// set.
bool EnvironmentVariableSet(std::string_view name) {
  return std::getenv(std::string(name).c_str()) != nullptr;
}

uint32_t RunProcessWithEnvironment(const std::vector<std::string>& argv, std::string_view workDir,
                                   const std::vector<std::string>& extra, int* exitCode) {
  *exitCode = -1;
  if (argv.empty() || argv[0].empty()) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> args;
  // A bare name stays unresolved so that posix_spawnp searches PATH for it.
  args.push_back(argv[0].find_first_of("/\\") == std::string::npos ? FileNameToUtf8(argv[0])
                                                                    : ResolveFileName(argv[0]));
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(FileNameToUtf8(argv[i]));
  // These point into the strings of args, which must stay unchanged until the spawn.
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);

  std::vector<std::string> env;
  for (const std::string& e : extra) env.push_back(FileNameToUtf8(e));
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& x : env) {
      // The '=' is compared too: "A=1" drops an inherited "A=2" but keeps "AB=3".
      const size_t eq = x.find('=');
      if (eq != std::string::npos && entry.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1))
        replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  std::vector<char*> envPointers;
  for (std::string& e : env) envPointers.push_back(e.data());
  envPointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string dir;
  if (!workDir.empty()) {
    dir = ResolveFileName(workDir);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  }
  pid_t pid = 0;
  // The error number is the return value; errno is not consulted.
  int rc = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return WinErrorFromErrno(rc);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return WinErrorFromErrno(errno);
  }
  // Death by signal 9 gives 137.
  if (WIFEXITED(status)) *exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) *exitCode = 128 + WTERMSIG(status);
  return ERROR_SUCCESS;
}
