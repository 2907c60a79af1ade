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

// Starts the program as RunProcessAndWait does but does not wait: it runs
// in a session of its own and is nobody's child here, so it goes on after
// this program ends and leaves nothing to reap. Returns 0 once the program
// runs, or a Windows error when it could not be started
// (ERROR_FILE_NOT_FOUND for an unknown program).
uint32_t StartProcessDetached(const std::vector<std::string>& argv, std::string_view workDir);

#endif  // QN_PLATFORM_CORE_PROCESS_H
