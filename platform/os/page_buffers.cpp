#include "platform/os/page_buffers.h"

#include <sys/mman.h>

#include <mutex>

namespace {

constexpr size_t kBlockBytes = size_t{2} << 20;
// Where memory is limited (MemoryLimited) the part of a block not yet
// carved counts against the limit too: blocks are then this long, mapped
// as they are, without the large pages' alignment.
constexpr size_t kLimitedBlockBytes = size_t{256} << 10;

// A freed buffer holds the link to the one freed before it.
struct TFreeBuffer {
  TFreeBuffer* Next;
};

std::mutex g_mutex;
TFreeBuffer* g_free = nullptr;
// What is left of the block buffers are being carved from.
char* g_next = nullptr;
char* g_end = nullptr;

}  // namespace

void* AllocatePageBuffer() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_free) {
    TFreeBuffer* buffer = g_free;
    g_free = buffer->Next;
    return buffer;
  }
  if (g_next == g_end) {
    if (MemoryLimited()) {
      void* block = ::mmap(nullptr, kLimitedBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) throw std::bad_alloc();
      g_next = static_cast<char*>(block);
      g_end = g_next + kLimitedBlockBytes;
    } else {
      g_next = static_cast<char*>(MapLargePageBlock(kBlockBytes));
      g_end = g_next + kBlockBytes;
    }
  }
  void* buffer = g_next;
  g_next += kPageBufferBytes;
  return buffer;
}

void FreePageBuffer(void* p) {
  if (!p) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_free = new (p) TFreeBuffer{g_free};
}
