// What kind of entry a file name names, beyond file or directory.
#ifndef QN_PLATFORM_OS_FILE_KINDS_H
#define QN_PLATFORM_OS_FILE_KINDS_H

#include <string_view>

// True for an existing regular file: not a directory, device, socket or
// pipe (the system files of the class library's hosts).
bool RegularFileExists(std::string_view name);

#endif  // QN_PLATFORM_OS_FILE_KINDS_H
