// The running process itself: its environment, and ending it at once (a
// scripted run that meets something unexpected, or a test that interrupts
// an install the way a crash or a power cut would).
#pragma once

#include <string>

// Sets (or replaces) an environment variable of this process.
void SetEnvironmentText(const std::string& name, const std::string& value);
// Ends the process with SIGKILL: no handler, no clean-up runs.
[[noreturn]] void KillThisProcess();
// Ends the process with the status after flushing the standard streams;
// no destructors run.
[[noreturn]] void ExitProcessNow(int status);
// Runs the program file (its path as OsProgramFile gives it) in place of
// this process, with argv as its argument vector (argv[0] included) and the
// same environment. Returns only when the
// file cannot be run; this process then goes on unchanged.
void RunInPlaceOfThisProcess(const std::string& program, char** argv);
