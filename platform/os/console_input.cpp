/*
 * Reads one line from standard input, switching terminal echo off around the read when asked.
 */
#include "platform/os/console_input.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

bool ReadConsoleLine(std::string* line, bool hidden) {
  termios saved{};
  const bool terminal = hidden && ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    // Only the echo goes; line editing keeps working.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool got = static_cast<bool>(std::getline(std::cin, *line));
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed either, so the cursor is moved on here.
    std::fputs("\n", stderr);
  }
  if (got && !line->empty() && line->back() == '\r') line->pop_back();
  return got;
}
