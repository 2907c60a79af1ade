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

#endif  // QN_PLATFORM_CORE_PROCESS_H
