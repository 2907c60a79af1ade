// The address space this process maps now, for tests that hold a child to
// a limit just above it.
#ifndef QN_TESTS_COMMON_MAPPED_SIZE_H
#define QN_TESTS_COMMON_MAPPED_SIZE_H

#include <cstdio>

// VmSize from /proc/self/status in bytes; 0 where it cannot be read. Reads
// into a buffer on the stack: nothing is allocated.
inline unsigned long MappedBytes() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  unsigned long mapped = 0;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmSize: %lu kB", &mapped) == 1) break;
  std::fclose(status);
  return mapped * 1024;
}

#endif  // QN_TESTS_COMMON_MAPPED_SIZE_H
