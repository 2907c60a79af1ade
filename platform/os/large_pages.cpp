#include "platform/os/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

void AdviseLargePages(void* data, size_t bytes) {
  // The advice takes whole pages: the range is narrowed to the pages that
  // lie inside the buffer.
  const uintptr_t page = 4096;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + bytes) & ~(page - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
