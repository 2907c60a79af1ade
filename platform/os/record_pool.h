// Records of one size carved from large blocks, for structures of hundreds
// of thousands of small objects built at once (a scan of a whole disk).
// One allocation per block instead of per record, and each block asks the
// system for large pages, so building the structure does not take a page
// fault for every few dozen records.
//
// A block is kBlockBytes long and aligned to its length; it starts with a
// header (live count, bytes handed out), the records follow. A freed record
// finds its block from its address; a block whose records are all freed is
// given back, unless it is the one records are being carved from, which
// then starts again from its beginning.
#ifndef QN_PLATFORM_OS_RECORD_POOL_H
#define QN_PLATFORM_OS_RECORD_POOL_H

#include <cstddef>
#include <mutex>

class TRecordPool {
 public:
  static constexpr size_t kBlockBytes = size_t{2} << 20;

  // REQUIRES: recordSize is at most a sixteenth of a block.
  explicit TRecordPool(size_t recordSize);
  ~TRecordPool();  // gives back the current block when nothing lives in it
  TRecordPool(const TRecordPool&) = delete;
  TRecordPool& operator=(const TRecordPool&) = delete;

  // Storage for one record, aligned to 16; throws std::bad_alloc.
  void* Allocate();
  // REQUIRES: p came from Allocate of this pool (any thread).
  void Free(void* p);

 private:
  struct Block;
  size_t size_;
  std::mutex mutex_;
  Block* current_ = nullptr;
};

#endif  // QN_PLATFORM_OS_RECORD_POOL_H
