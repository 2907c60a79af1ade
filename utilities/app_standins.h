// The utility tools the shell's buttons and tray menu open, until the
// utilities subsystem provides them: each tool is known by the name the
// user sees, and opening it says that it is not available yet.
#pragma once

#include <string>

// "<tool> is not available yet".
std::string UtilityNotAvailableText(const std::string& tool);
