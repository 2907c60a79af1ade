// Command lines in the platform's notation: one text that names the
// program and its arguments, split by the platform's quoting rules and run
// directly (never through a shell, so ";", "$()" and the like stay plain
// characters of an argument).
#pragma once

#include <string>
#include <vector>

// The longest command line a caller may pass; a longer one is refused,
// never cut.
inline constexpr size_t kMaxCommandLine = 512;

// Splits a command line as the platform does: blanks and tabs separate
// arguments; "..." groups blanks into one argument; 2n backslashes before
// a quote give n backslashes and the quote groups, 2n+1 give n backslashes
// and a literal quote; "" inside a quoted part is one literal quote; other
// backslashes are plain.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Runs the command line (Windows-1252) and waits for the program to end;
// answers its exit code, or -1 when the line is empty, longer than
// kMaxCommandLine, or the program could not be started.
int RunCommandLineAndWait(const std::string& commandLine);
