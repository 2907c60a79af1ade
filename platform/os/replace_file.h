// Writing a whole file so that it is never seen half-written: the bytes go
// to a new temporary file in the same folder, which reaches the disk and is
// then renamed over the target in one step. A failure at any point leaves
// the old file as it was and no temporary file behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// name is Windows-1252 (backslashes allowed). Answers ERROR_SUCCESS or the
// Windows error code of the step that failed (ERROR_ACCESS_DENIED for a
// folder that cannot be written, ERROR_DISK_FULL, ERROR_PATH_NOT_FOUND...).
uint32_t WriteFileReplacing(const std::string& name, const std::string& bytes);

// The same for a target and data given as views.
uint32_t OsReplaceFileContents(std::string_view target, std::string_view data);
