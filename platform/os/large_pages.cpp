#include "platform/os/large_pages.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

bool AdviseLargePages(void* data, size_t bytes) {
  // The advice takes whole pages: the range is narrowed to the pages that
  // lie inside the buffer.
  const uintptr_t page = 4096;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + bytes) & ~(page - 1);
  return end > first && ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE) == 0;
}

void* MapLargePageBlock(size_t bytes) {
  // Twice the length is mapped and the ends outside the aligned block are
  // unmapped.
  void* raw = ::mmap(nullptr, bytes * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    // Near a limit of the address space the double length may be refused
    // where the block itself fits: the block alone, where the system puts
    // it when that is aligned, else at the aligned place below or above it
    // when that is free (a system that takes the exact place only as a
    // hint answers with another, which is given back).
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    void* alone = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (alone == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<uintptr_t>(alone);
    const uintptr_t below = at & ~(uintptr_t{bytes} - 1);
    if (below == at) {
      ::madvise(alone, bytes, MADV_HUGEPAGE);
      return alone;
    }
    ::munmap(alone, bytes);
    for (const uintptr_t place : {below, below + bytes}) {
      void* p = ::mmap(reinterpret_cast<void*>(place), bytes, PROT_READ | PROT_WRITE, flags | MAP_FIXED_NOREPLACE, -1, 0);
      if (p == MAP_FAILED) continue;
      if (reinterpret_cast<uintptr_t>(p) == place) {
        ::madvise(p, bytes, MADV_HUGEPAGE);
        return p;
      }
      ::munmap(p, bytes);
    }
    throw std::bad_alloc();
  }
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + bytes - 1) & ~(uintptr_t{bytes} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + bytes * 2;
  if (end > aligned + bytes) ::munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

namespace {

// The heap's part below its large pages, allocated for good (volatile: an
// allocation nothing reads could be left out).
void* volatile g_heapHead = nullptr;

// The heap's own settings when nobody sets them (each 128 KB): what the
// heap asks of the system beyond an allocation, the size from which an
// allocation is mapped apart, and the free top it keeps.
constexpr int kDefaultTopPad = 128 * 1024;
constexpr int kDefaultMmapThreshold = 128 * 1024;
constexpr int kDefaultTrimThreshold = 128 * 1024;

}  // namespace

bool MemoryLimited() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return true;
  }
  // A system that never overcommits counts every byte mapped writable
  // against what all programs together may commit.
  const int fd = ::open("/proc/sys/vm/overcommit_memory", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char mode = 0;
  const bool never = ::read(fd, &mode, 1) == 1 && mode == '2';
  ::close(fd);
  return never;
}

void ReserveLargePageHeap(size_t reserve) {
  if constexpr (kSanitizedHeap) return;
  // Once: a second reserve would leave another part of the heap unused.
  static std::atomic_flag reserved = ATOMIC_FLAG_INIT;
  if (reserved.test_and_set()) return;
  // Under a limit the reserve could make an allocation fail that would fit
  // without it: the heap keeps its own settings.
  if (MemoryLimited()) return;
  constexpr size_t kLargePage = size_t(2) << 20;
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(reserve * 2));
  ::mallopt(M_TOP_PAD, static_cast<int>(reserve));
  // An allocation larger than what the heap has free makes it grow by the
  // reserve; given back, it stays as the heap's free top, not yet written
  // but for its first bytes. Past the reserve the heap grows by what is
  // asked, as without it: a system short of memory refuses no allocation
  // for a pad it does not need.
  void* probe = std::malloc(kLargePage);
  ::mallopt(M_TOP_PAD, kDefaultTopPad);
  if (probe == nullptr) {
    ::mallopt(M_MMAP_THRESHOLD, kDefaultMmapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
    return;
  }
  const auto start = reinterpret_cast<uintptr_t>(probe);
  const auto end = reinterpret_cast<uintptr_t>(::sbrk(0));
  std::free(probe);
  // Only where the allocation came from the heap's own break (it may be
  // mapped apart when the heap cannot grow): from the first large page
  // past its end (the heap wrote there, on a page that keeps its size) to
  // the break.
  const uintptr_t first = ((start + kLargePage) & ~(kLargePage - 1)) + kLargePage;
  if (start >= end || end - start > reserve + 2 * kLargePage || first + kLargePage > end) return;
  if (!AdviseLargePages(reinterpret_cast<void*>(first), end - first)) return;
  // What lies below that page is left to one allocation kept for good:
  // never written, it takes no memory, and the heap's next allocations
  // start on the large pages.
  constexpr size_t kChunkHeader = 32;
  if (first - start > kChunkHeader) g_heapHead = std::malloc(first - start - kChunkHeader);
}
