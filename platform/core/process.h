// Starting other programs.
#ifndef QN_PLATFORM_CORE_PROCESS_H
#define QN_PLATFORM_CORE_PROCESS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Starts the program argv[0] (looked up in PATH when it has no separator)
// with the given arguments, each passed as one argument and never through a
// shell, in workDir (empty = the current directory), and waits for it to end.
// Texts are Windows-1252. *exitCode gets its exit status (128 + the signal
// number when a signal ended it). Returns 0, or a Windows error when it could
// not be started (ERROR_FILE_NOT_FOUND for an unknown program).
uint32_t RunProcessAndWait(const std::vector<std::string>& argv, std::string_view workDir,
                           int* exitCode);

// The same, with the program's standard output written to outputFile
// (created or emptied first, readable by this user only).
uint32_t RunProcessAndWait(const std::vector<std::string>& argv, std::string_view workDir,
                           int* exitCode, const std::string& outputFile);

// What a run may add to the plain start: variables, input, output and one
// secret handed over on a pipe of its own.
struct TRunOptions {
  // "NAME=value" each, set in the program's environment (replacing a
  // variable of that name).
  std::vector<std::string> Environment;
  // Standard input: /dev/null unless Input is given (its bytes are fed
  // through a pipe that is then closed) or InheritInput is set (a program
  // on a terminal that asks its user).
  bool HasInput = false;
  std::string Input;
  bool InheritInput = false;
  // Standard output to this file (created or emptied first, readable by
  // this user only); empty keeps ours.
  std::string OutputFile;
  // When SecretFd > 2: Secret is readable by the program on that
  // descriptor (a pipe), so it never shows on a command line, in the
  // environment or in a file.
  int SecretFd = -1;
  std::string Secret;
};

// Starts the program as the first form does, with the options above.
uint32_t RunProcessAndWait(const std::vector<std::string>& argv, std::string_view workDir,
                           int* exitCode, const TRunOptions& options);

// In the started program: everything readable on descriptor fd (a secret
// handed over as TRunOptions does), up to its end; "" when fd is not open.
std::string ReadInheritedDescriptor(int fd);

// Starts the program as RunProcessAndWait does but does not wait: it runs
// in a session of its own and is nobody's child here, so it goes on after
// this program ends and leaves nothing to reap. Returns 0 once the program
// runs, or a Windows error when it could not be started
// (ERROR_FILE_NOT_FOUND for an unknown program).
uint32_t StartProcessDetached(const std::vector<std::string>& argv, std::string_view workDir);

// The same, for a caller that wants to know how the program ended without
// waiting for it: on success *exitReport is the reading end of a pipe
// (close-on-exec, owned by the caller) on which the program's exit status
// (one int, 128 + the signal number for a signal) arrives when it ends.
uint32_t StartProcessDetached(const std::vector<std::string>& argv, std::string_view workDir, int* exitReport);

#endif  // QN_PLATFORM_CORE_PROCESS_H
