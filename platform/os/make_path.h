// Folders made with all their missing parents, and the permission bits of a
// file the desktop reads (a launcher on the desktop must be executable to be
// trusted).
#pragma once

#include <string>

// Makes dir (Windows-1252, '\' or '/') and every missing parent, mode 0755
// less the umask. True when the folder exists afterwards; else reason, when
// given, gets the system's reason of the call that was refused ("Read-only
// file system", "Permission denied", "Not a directory" ...).
bool MakePath(const std::string& dir, std::string* reason = nullptr);
// Sets the file's permission bits (e.g. 0755). False when that fails.
bool SetFileMode(const std::string& path, unsigned mode);
