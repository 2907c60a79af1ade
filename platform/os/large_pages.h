// Asks the system to back a large buffer with large pages (2 MB where the
// system grants them), so that filling it takes a page fault per large page
// rather than one per 4 KB. Only advice: where the system refuses, the
// buffer keeps ordinary pages and works the same.
#ifndef QN_PLATFORM_OS_LARGE_PAGES_H
#define QN_PLATFORM_OS_LARGE_PAGES_H

#include <cstddef>

// Answers whether the system took the advice.
// REQUIRES: [data, data + bytes) is memory the caller owns and has not yet
// written (pages already touched keep their size).
bool AdviseLargePages(void* data, size_t bytes);

// A new block of memory `bytes` long and aligned to its length, advised
// as above (so that an owner can find a block from any address in it);
// given back with ::munmap(block, bytes). Throws std::bad_alloc.
// REQUIRES: bytes is a power of two, at least 4096.
void* MapLargePageBlock(size_t bytes);

// Whether the program's address space or data size is held to a limit
// (RLIMIT_AS, RLIMIT_DATA), or the system never overcommits memory
// (vm.overcommit_memory 2): there every byte mapped ahead of its use may be
// the byte a later allocation lacks.
bool MemoryLimited();

// For a program that runs briefly and builds up to some megabytes of
// small objects (a table load): the heap grows by `reserve` bytes at once,
// its part beyond what it held advised as above; buffers of up to 32 MB
// come from it too (instead of mappings of their own, new memory each
// time), and up to twice the reserve of what is freed stays with it for
// reuse. The first call only; nothing where the system or the heap
// refuses, where memory is limited (MemoryLimited: a program held to a few
// megabytes needs every byte the heap would hold back), nor under the
// sanitizers' heap.
void ReserveLargePageHeap(size_t reserve);

// Whether the heap is the sanitizers' (whose checks cover only what it
// hands out): memory carved from blocks then comes from the heap instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedHeap = true;
#else
constexpr bool kSanitizedHeap = false;
#endif
#else
constexpr bool kSanitizedHeap = false;
#endif

#endif  // QN_PLATFORM_OS_LARGE_PAGES_H
