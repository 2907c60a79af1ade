// Secure deletion: a file's bytes are overwritten with random bytes in
// several passes before the file is removed, so that its old content is
// not left on the disk's blocks as they were.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct TWipeOptions {
  // Answers values below 120 (tests supply their own); when empty a
  // generator seeded from the clock is used.
  std::function<uint32_t()> Random;
  // Called after every 1,024 bytes of a pass with the pass (from 1) and the
  // bytes written in it so far; answering false stops the wipe at once and
  // leaves the file with what has been written.
  std::function<bool(int32_t pass, int64_t written)> Progress;
  // Sees each step as it is done: "write" (offset, size), "sync" and
  // "delete" (0, 0); for checking the order of the steps.
  std::function<void(const char* step, int64_t offset, int64_t size)> Trace;
};

// Overwrites the existing regular file `name` (Windows-1252) in place,
// `passes` times, with as many bytes as it holds, each a random value from
// 10 to 129, each pass reaching the disk before the next; then deletes it.
// Zero or negative passes only delete it. Large files are written in
// blocks; the file is never cut, so its blocks stay the ones overwritten.
// Links are not followed, and a name that is not a regular file (a link,
// folder, pipe or device) is refused before anything is written. Raises
// EInOutError (with the system's error number) when the file is missing,
// cannot be written, synced or deleted; the file then stays where it is.
// Answers false when Progress stopped the wipe, true when the file is gone.
bool WipeFileContents(const std::string& name, int32_t passes, const TWipeOptions& options = {});
