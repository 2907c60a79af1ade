// Temporary files the system makes for its own use.
#pragma once

#include <string>

// Creates a new empty file, readable and writable by this user only
// (mode 0600), in $TMPDIR (else /tmp), its name starting with prefix.
// Returns its path, or "" when it cannot be made.
std::string OsCreateTempFile(const std::string& prefix);
