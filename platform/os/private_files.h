// Scratch files that hold what only this user may read (plaintext before
// encryption, a decrypted message): made in folders of mode 0700, as files
// of mode 0600.
#pragma once

#include <cstdint>
#include <string>

// Makes the folder (mode 0700) when it is missing; an existing folder is
// narrowed to 0700 when this user owns it. False when it cannot be made.
bool EnsurePrivateFolder(const std::string& name);
// Writes the whole file anew (an old file of that name is removed first),
// mode 0600. Answers ERROR_SUCCESS or the Windows error of the failed step.
uint32_t WritePrivateFile(const std::string& name, const std::string& bytes);
