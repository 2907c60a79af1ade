// Buffers of one index page's size for the table engine's page contents.
// A run of changes keeps every page it changed in memory until it ends, so
// a load into a large table holds thousands at once. They are carved from
// 2 MB blocks that ask the system for large pages (large_pages.h): filling
// them takes a page fault per block rather than one per buffer. A freed
// buffer goes to the next one asked for; the blocks stay with the process,
// as many as the most buffers ever live at once needed. Where memory is
// limited (MemoryLimited: a limit of the address space, or a system that
// never overcommits) they are carved from blocks of 256 KB instead, so that
// at most that much lies mapped and unused.
//
// The sanitizer builds take every buffer from the heap, whose checks then
// cover them.
#ifndef QN_PLATFORM_OS_PAGE_BUFFERS_H
#define QN_PLATFORM_OS_PAGE_BUFFERS_H

#include <cstddef>
#include <new>

#include "platform/os/large_pages.h"

constexpr size_t kPageBufferBytes = 4096;

// kPageBufferBytes of storage aligned to 16; throws std::bad_alloc.
void* AllocatePageBuffer();
// REQUIRES: p is null or came from AllocatePageBuffer (any thread).
void FreePageBuffer(void* p);

// For the containers of a page's contents: storage of a quarter of a page
// buffer up to a whole one is a page buffer, any other is the heap's.
template <class T>
struct TPageBufferAllocator {
  using value_type = T;
  TPageBufferAllocator() = default;
  template <class U>
  TPageBufferAllocator(const TPageBufferAllocator<U>&) noexcept {}

  static bool Pooled(size_t n) {
    const size_t bytes = n * sizeof(T);
    return !kSanitizedHeap && bytes >= kPageBufferBytes / 4 && bytes <= kPageBufferBytes;
  }
  T* allocate(size_t n) { return static_cast<T*>(Pooled(n) ? AllocatePageBuffer() : ::operator new(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept {
    if (Pooled(n))
      FreePageBuffer(p);
    else
      ::operator delete(p);
  }
  template <class U>
  bool operator==(const TPageBufferAllocator<U>&) const noexcept {
    return true;
  }
};

#endif  // QN_PLATFORM_OS_PAGE_BUFFERS_H
