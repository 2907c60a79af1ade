// Secure deletion: a file's bytes are overwritten with random bytes in
// several passes before the file is removed, so that its old content is
// not left on the disk's blocks as they were.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Overwrites the existing file `name` (Windows-1252) in place, `passes` times, with
// as many bytes as it holds, each a random value from 10 to 129, then
// deletes it; zero or negative passes only delete it. Large files are
// written in blocks. Raises EInOutError (with the system's error number)
// when the file is missing, cannot be written or deleted; the file then
// stays where it is. `random`, when given, answers values below 120 (tests
// supply their own); otherwise a generator seeded from the clock is used.
void WipeFileContents(const std::string& name, int32_t passes,
                      const std::function<uint32_t()>& random = {});
