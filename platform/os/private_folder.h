// Folders only this user may enter, made where the caller asks (the
// installer's loader unpacks into one under the user's cache folder), and
// the programs placed in them made runnable.
#pragma once

#include <string>

// A new folder (mode 0700, a fresh name each call) inside parent, its name
// starting with prefix; parent and its missing ancestors are made first
// (0700). Returns its path, or "" when it cannot be made.
std::string CreatePrivateFolderIn(const std::string& parent, const std::string& prefix);
// Lets this user run the file (mode 0700). False when that fails.
bool MakeFileRunnable(const std::string& path);
// Lets whoever may read the program run it too (an installed program: a
// file written 0644 under the usual umask becomes 0755, as the staged one
// was). False when that fails.
bool MakeProgramRunnable(const std::string& path);
// Removes the folder and everything in it; false when something stays.
bool RemoveFolderTree(const std::string& path);
