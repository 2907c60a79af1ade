#include "platform/os/record_pool.h"

#include "platform/os/large_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

struct TRecordPool::Block {
  size_t Live = 0;  // records handed out and not freed
  size_t Used = 0;  // bytes handed out, header included
};

namespace {

constexpr size_t kHeaderBytes = (sizeof(size_t) * 2 + 15) / 16 * 16;

}  // namespace

TRecordPool::TRecordPool(size_t recordSize) : size_((recordSize + 15) / 16 * 16) {}

TRecordPool::~TRecordPool() {
  if (current_ && current_->Live == 0) ::munmap(current_, kBlockBytes);
}

void* TRecordPool::Allocate() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!current_ || current_->Used + size_ > kBlockBytes) {
    // The old block is left to its live records; the last one freed gives it back.
    Block* old = current_;
    current_ = new (MapLargePageBlock(kBlockBytes)) Block{0, kHeaderBytes};
    if (old && old->Live == 0) ::munmap(old, kBlockBytes);
  }
  void* p = reinterpret_cast<char*>(current_) + current_->Used;
  current_->Used += size_;
  current_->Live += 1;
  return p;
}

void TRecordPool::Free(void* p) {
  if (!p) return;
  auto* block = reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t{kBlockBytes} - 1));
  std::lock_guard<std::mutex> lock(mutex_);
  if (--block->Live > 0) return;
  if (block == current_)
    block->Used = kHeaderBytes;
  else
    ::munmap(block, kBlockBytes);
}
