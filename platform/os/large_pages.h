// Asks the system to back a large buffer with large pages (2 MB where the
// system grants them), so that filling it takes a page fault per large page
// rather than one per 4 KB. Only advice: where the system refuses, the
// buffer keeps ordinary pages and works the same.
#ifndef QN_PLATFORM_OS_LARGE_PAGES_H
#define QN_PLATFORM_OS_LARGE_PAGES_H

#include <cstddef>

// REQUIRES: [data, data + bytes) is memory the caller owns and has not yet
// written (pages already touched keep their size).
void AdviseLargePages(void* data, size_t bytes);

#endif  // QN_PLATFORM_OS_LARGE_PAGES_H
