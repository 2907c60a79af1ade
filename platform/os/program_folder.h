// The folder the running program lies in.
#pragma once

#include <string>

// The program's folder with a trailing '/', or "" when it cannot be found.
std::string OsProgramFolder();
// The running program's own file, or "" when it cannot be found.
std::string OsProgramFile();
