// Lines typed by the user of a console program.
#pragma once

#include <string>

// One line from standard input, without its line end; while hidden and
// standard input is a terminal, the typed characters are not echoed (a
// passphrase). False at the end of input.
bool ReadConsoleLine(std::string* line, bool hidden);
