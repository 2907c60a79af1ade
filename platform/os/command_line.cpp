/*
 * Splits a command line into arguments by its quotes and backslashes, then runs the program and
 * hands back its exit code.
 */
#include "platform/os/command_line.h"

#include "platform/core/process.h"

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          // Three backslashes and a quote give one backslash and a literal quote. After an even
          // count the quote is left in place, and the next pass treats it as a grouping quote.
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    // Pushed even when empty, so a bare "" still counts as an argument.
    args.push_back(std::move(arg));
  }
  return args;
}

int RunCommandLineAndWait(const std::string& commandLine) {
  if (commandLine.size() > kMaxCommandLine) return -1;
  std::vector<std::string> argv = SplitCommandLine(commandLine);
  // A line of blanks only also ends here.
  if (argv.empty()) return -1;
  int exitCode = -1;
  if (RunProcessAndWait(argv, "", &exitCode) != 0) return -1;
  return exitCode;
}
