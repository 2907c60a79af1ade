#include "engine/blob_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "engine/engine_error.h"
#include "engine/engine_routines.h"
#include "engine/scrambler.h"

namespace {

// Every table file stays below this size; a block may not start beyond it.
constexpr uint32_t kMaxFileSize = 2000000000;
// Header offsets.
constexpr int kCounterAt = 0;
constexpr int kVersionAt = 8;
constexpr int kFreeHeadAt = 9;
constexpr int kAppendAt = 13;
constexpr int kChangedAt = 17;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t CeilDiv(uint64_t n, uint32_t d) { return static_cast<uint32_t>((n + d - 1) / d); }

}  // namespace

// ---------------------------------------------------------------------------
// TBlock

TBlock::TBlock(TBlobFile* owner, int dataSize) : Owner(owner), Image(kHeaderBytes + static_cast<size_t>(dataSize), 0) {}

void TBlock::Clear() {
  std::fill(Image.begin(), Image.end(), 0);
  Used = 0;
  OwnerRecord = 0;
  TotalLength = 0;
  Previous = 0;
  Next = 0;
}

void TBlock::Reset() {
  Used = 0;
  OwnerRecord = 0;
  TotalLength = 0;
  Previous = 0;
  Next = 0;
  Position = 0;
  Dirty = false;
  PinCount = 0;
  InRead = false;
}

void TBlock::Unpack(const uint8_t* image) {
  UnpackHeader(image);
  std::memcpy(Data(), image + kHeaderBytes, DataSize());
}

void TBlock::Pack(uint8_t* image) const {
  PackHeader(image);
  std::memcpy(image + kHeaderBytes, Data(), DataSize());
}

void TBlock::UnpackHeader(const uint8_t* image) {
  Previous = Get32(image);
  Next = Get32(image + 4);
  Used = Get16(image + 8);
  OwnerRecord = Get32(image + 10);
  TotalLength = Get32(image + 14);
}

void TBlock::PackHeader(uint8_t* image) const {
  Put32(image, Previous);
  Put32(image + 4, Next);
  Put16(image + 8, Used);
  Put32(image + 10, OwnerRecord);
  Put32(image + 14, TotalLength);
}

// ---------------------------------------------------------------------------
// A block pinned for the length of a scope.

class TBlobFile::TPinned {
 public:
  explicit TPinned(TBlobFile& file) : file_(file) {}
  ~TPinned() { Release(); }
  TPinned(const TPinned&) = delete;
  TPinned& operator=(const TPinned&) = delete;

  TBlock* operator->() const { return block_; }
  TBlock& operator*() const { return *block_; }
  void Set(TBlock* block) {
    Release();
    block_ = block;
  }
  void Release() {
    if (block_ != nullptr) file_.ReleaseBlock(block_);
    block_ = nullptr;
  }

 private:
  TBlobFile& file_;
  TBlock* block_ = nullptr;
};

// ---------------------------------------------------------------------------
// File operations

TBlobFile::TBlobFile(TBlobFileOwner& owner) : owner_(owner) {}

TBlobFile::~TBlobFile() {
  try {
    CloseFile();
  } catch (...) {
    // A destructor cannot report; the handle is gone either way.
  }
}

std::string TBlobFile::MakeFileName(std::string_view name) {
  std::string result = TrimChar(name, ' ');
  std::string stripped = StripExtension(result);
  std::string extension = result.substr(stripped.size());
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (extension != ".BLB") result = stripped + ".BLB";
  return result;
}

void TBlobFile::OpenFile() {
  if (IsOpen()) return;
  blockSize_ = owner_.BlobBlockSize();
  if (blockSize_ <= kBlockHeaderSize || blockSize_ > 65535) Raise(qeBlobFieldLimits);
  TFileHandler::OpenFile();
  try {
    ReadHeader();
  } catch (...) {
    TFileHandler::CloseFile();
    throw;
  }
  capacity_ = std::min(262140 / blockSize_, 4096);
  readAheadLimit_ = std::max(1, 65535 / blockSize_);
  locks_ = TSharedLockState{};
}

void TBlobFile::CloseFile() {
  CloseAllBlobs();
  for (TBlock* block : cache_) delete block;
  cache_.clear();
  dirtyBlocks_.clear();
  flushBuffer_ = {};
  byPosition_.Clear();
  updating_ = false;
  ClearUndo();
  ++chainStamp_;
  locks_ = TSharedLockState{};
  TFileHandler::CloseFile();
}

void TBlobFile::CreateNew() {
  blockSize_ = owner_.BlobBlockSize();
  if (blockSize_ <= kBlockHeaderSize || blockSize_ > 65535) Raise(qeBlobFieldLimits);
  TFileHandler::CreateNew();
  capacity_ = std::min(262140 / blockSize_, 4096);
  readAheadLimit_ = std::max(1, 65535 / blockSize_);
  header_.fill(0);
  InitHeader();
  // Written at once, so that a created file can be opened again even when
  // nothing else is ever stored in it.
  WriteHeader(true);
}

// ---------------------------------------------------------------------------
// Header

uint32_t TBlobFile::ChangeCounter() const { return Get32(&header_[kCounterAt]); }
uint32_t TBlobFile::FreeHead() const { return Get32(&header_[kFreeHeadAt]); }
uint32_t TBlobFile::AppendPosition() const { return Get32(&header_[kAppendAt]); }

void TBlobFile::SetHeader32(int offset, uint32_t value) {
  Put32(&header_[offset], value);
  header_[kChangedAt] = 1;
}

// Everything but the change counter as in a new file.
void TBlobFile::InitHeader() {
  uint32_t counter = ChangeCounter();
  header_.fill(0);
  Put32(&header_[kCounterAt], counter);
  header_[kVersionAt] = kVersion;
  Put32(&header_[kFreeHeadAt], 0);
  Put32(&header_[kAppendAt], kHeaderSize);
  header_[kChangedAt] = 1;
}

void TBlobFile::EncipherBlock(uint8_t* image) const {
  if (!owner_.IsEncrypted()) return;
  Scramble(image, kBlockHeaderSize, kContentSeeds);
  Scramble(image + kBlockHeaderSize, static_cast<size_t>(blockSize_ - kBlockHeaderSize), kContentSeeds);
}

void TBlobFile::Encipher(uint8_t* bytes, size_t length) const {
  if (owner_.IsEncrypted()) Scramble(bytes, length, kContentSeeds);
}

void TBlobFile::ReadHeader() {
  std::array<uint8_t, kHeaderSize> bytes;
  Seek(0, 0);
  ReadData(bytes.data(), kHeaderSize, false);
  Encipher(bytes.data(), kHeaderSize);
  // A header that breaks the format is damage of the blob file itself, and
  // the error names that file, not the data file.
  auto damaged = [this] { FileEngineError(FileName(), qeBlobBuffersCorrupt, FileName()); };
  if (bytes[kVersionAt] != kVersion) damaged();
  // The two positions steer every later fetch: the append position must lie
  // on a block boundary inside the size limit, the free head on a block.
  uint32_t append = Get32(&bytes[kAppendAt]);
  uint32_t freeHead = Get32(&bytes[kFreeHeadAt]);
  uint32_t b = static_cast<uint32_t>(blockSize_);
  bool appendOk = append >= kHeaderSize && (append - kHeaderSize) % b == 0 &&
                  static_cast<uint64_t>(append) <= static_cast<uint64_t>(kMaxFileSize) + b;
  bool freeOk = freeHead == 0 ||
                (freeHead >= kHeaderSize && (freeHead - kHeaderSize) % b == 0 && freeHead < append);
  if (!appendOk || !freeOk) damaged();
  bytes[kChangedAt] = 0;
  header_ = bytes;
}

void TBlobFile::WriteHeader(bool force) {
  if (!force && !IsHeaderChanged()) return;
  std::array<uint8_t, kHeaderSize> bytes = header_;
  Put32(&bytes[kCounterAt], ChangeCounter() + 1);
  std::array<uint8_t, kHeaderSize> stored = bytes;
  Encipher(stored.data(), kHeaderSize);
  Seek(0, 0);
  WriteData(stored.data(), kHeaderSize);
  // The header on disk now matches memory: clearing the flag keeps later
  // unforced writes from counting the change counter up for nothing.
  bytes[kChangedAt] = 0;
  header_ = bytes;
  if (updating_) headerWrittenInUpdate_ = true;
}

bool TBlobFile::HeaderChanged() {
  uint8_t counter[4];
  Seek(0, 0);
  ReadData(counter, 4, false);
  Encipher(counter, 4);
  if (Get32(counter) == ChangeCounter()) return false;
  ReadHeader();
  ++chainStamp_;
  return true;
}

void TBlobFile::EmptyFile() {
  Seek(kHeaderSize, 0);
  WriteData(nullptr, 0);
  CloseAllBlobs();
  ResetBlocks();
  updating_ = false;
  ClearUndo();
  InitHeader();
}

// ---------------------------------------------------------------------------
// Locks

bool TBlobFile::LockRange() { return ::LockRange(*this, locks_); }
bool TBlobFile::UnlockRange() { return ::UnlockRange(*this, locks_); }
bool TBlobFile::LockUserSlot() { return ::LockUserSlot(*this, locks_); }
bool TBlobFile::UnlockUserSlot() { return ::UnlockUserSlot(*this, locks_); }

// ---------------------------------------------------------------------------
// Errors and positions

void TBlobFile::Raise(uint16_t code) { FileEngineError(FileName(), code, owner_.DataFileName()); }
// Damage lies in the blob file: the message names it, as the note of the
// tools that meet it does.
void TBlobFile::Corrupt() { FileEngineError(FileName(), qeBlobBuffersCorrupt, FileName()); }

bool TBlobFile::IsBlockPosition(uint32_t position) const {
  return position >= kHeaderSize && position < AppendPosition() &&
         (position - kHeaderSize) % static_cast<uint32_t>(blockSize_) == 0;
}

// The most data a chain can hold: every block of the file in it.
uint64_t TBlobFile::MaxChainBytes() const {
  uint64_t blocks = (AppendPosition() - kHeaderSize) / static_cast<uint32_t>(blockSize_);
  return blocks * static_cast<uint64_t>(DataSize());
}

// ---------------------------------------------------------------------------
// Block cache

TBlock* TBlobFile::CachedBlock(uint32_t position) const { return byPosition_.Find(position); }

void TBlobFile::Place(TBlock* block, uint32_t position) {
  if (block->Position != 0) Forget(block);  // a block without position is reset already
  block->Position = position;
  byPosition_.Insert(position, block);
}

void TBlobFile::Forget(TBlock* block) {
  if (block->Position != 0) byPosition_.Erase(block->Position);
  block->Reset();
}

void TBlobFile::MoveToFront(TBlock* block) {
  if (block->CacheEntry != cache_.begin()) cache_.splice(cache_.begin(), cache_, block->CacheEntry);
}

TBlock* TBlobFile::MakeSlotFree() {
  if (static_cast<int>(cache_.size()) < capacity_) {
    auto block = std::make_unique<TBlock>(this, DataSize());
    cache_.push_front(block.get());
    block->CacheEntry = cache_.begin();
    return block.release();
  }
  // An exclusive user's dirty blocks are written once they fill half the
  // cache, before the clean blocks between them are given up: the write of
  // a run then takes those along instead of stopping at each gap.
  if (Exclusive() && capacity_ >= 2 * kEvictionSearch && dirtyBlocks_.size() * 2 >= cache_.size()) FlushBlocks();
  // The least recently used blocks are searched for one that is clean and
  // unused; when the first few of them are all dirty the dirty blocks are
  // written (they are written once either way), so that a cache full of
  // dirty blocks is not searched through on every fetch.
  for (int pass = 0; pass < 2; ++pass) {
    int searched = 0;
    for (auto it = cache_.rbegin(); it != cache_.rend(); ++it) {
      TBlock* block = *it;
      if (block->PinCount == 0 && !block->Dirty && !block->InRead) {
        Forget(block);
        MoveToFront(block);
        return block;
      }
      if (pass == 0 && ++searched == kEvictionSearch) break;
    }
    if (pass == 0) FlushBlocks();
  }
  Corrupt();
}

bool TBlobFile::FetchBlock(uint32_t position, bool readAhead, uint32_t wanted, bool checkChanges,
                           TPinned& out) {
  out.Release();
  if (position != 0 && position == AppendPosition()) {
    if (position > kMaxFileSize) Raise(qeDataFileFull);
    if (TBlock* stale = CachedBlock(position)) Forget(stale);
    TBlock* block = MakeSlotFree();
    Place(block, position);
    block->Clear();
    SetHeader32(kAppendAt, position + static_cast<uint32_t>(blockSize_));
    ++block->PinCount;
    out.Set(block);
    return true;
  }
  if (!IsBlockPosition(position)) Corrupt();
  TBlock* block = CachedBlock(position);
  if (block == nullptr) {
    if (checkChanges && owner_.LockForOperation()) return false;
    uint32_t count = 1;
    if (readAhead) {
      uint32_t toEnd = (AppendPosition() - position) / static_cast<uint32_t>(blockSize_);
      count = std::max<uint32_t>(1, std::min({readAheadLimit_, wanted, toEnd}));
    }
    ReadSpan(position, count);
    block = CachedBlock(position);
    if (block == nullptr) Corrupt();
  }
  if (block->PinCount >= kMaxPins) Corrupt();
  ++block->PinCount;
  MoveToFront(block);
  out.Set(block);
  return true;
}

// Reads count blocks from position with one read. Cached blocks of the span
// are refreshed only when nobody uses or changed them; the others enter the
// cache from the last back to the first, so the first ends up in front. The
// span is read whole into the read buffer, and each block takes its image
// from there: one plain read and a copy cost less than a read scattered
// into block-sized pieces, which the system fills piece by piece.
void TBlobFile::ReadSpan(uint32_t position, uint32_t count) {
  const uint32_t b = static_cast<uint32_t>(blockSize_);
  const size_t size = static_cast<size_t>(count) * b;
  if (readBuffer_.size() < size) readBuffer_.resize(size);
  // In-read marks keep the span's blocks from being evicted while the rest
  // of it enters the cache; they are cleared however the read ends. A
  // marked block is never recycled, so the list stays valid. Blocks that
  // entered for the span are forgotten again unless the read filled them.
  struct TClearMarks {
    TBlobFile& file;
    std::vector<TBlock*>& marked;
    std::vector<TBlock*>& entered;
    ~TClearMarks() {
      for (TBlock* block : entered) {
        if (block == nullptr) continue;
        file.Forget(block);
        file.cache_.splice(file.cache_.end(), file.cache_, block->CacheEntry);
      }
      entered.clear();
      for (TBlock* block : marked) block->InRead = false;
      marked.clear();
    }
  } clearMarks{*this, spanMarked_, spanEntered_};
  clearMarks.marked.reserve(count);
  // The positions the cache held keep their blocks where they stand.
  for (uint32_t i = 0; i < count; ++i) {
    if (TBlock* block = CachedBlock(position + i * b)) {
      block->InRead = true;
      clearMarks.marked.push_back(block);
    }
  }
  std::vector<TBlock*>& entered = clearMarks.entered;
  entered.assign(count, nullptr);
  for (uint32_t i = count; i-- > 0;) {
    if (CachedBlock(position + i * b) != nullptr) continue;
    TBlock* block = MakeSlotFree();
    Place(block, position + i * b);
    block->InRead = true;
    clearMarks.marked.push_back(block);
    entered[i] = block;
  }
  Seek(position, 0);
  const size_t got = static_cast<size_t>(std::max(ReadData(readBuffer_.data(), static_cast<int32_t>(size), true), 0));
  uint32_t whole = static_cast<uint32_t>(got / b);
  if (whole == 0) {
    // The block asked for lies (partly) beyond the end of the file. Only an
    // exclusive user may meet that (blocks appended but not yet written);
    // it reads as zeros, which no chain check accepts. The read that failed
    // is the blob file's, and the message names that file.
    if (!Exclusive()) Fail(qeReadError);
    std::memset(readBuffer_.data() + got, 0, b - got);
    whole = 1;
  }
  const bool encrypted = owner_.IsEncrypted();
  for (uint32_t i = 0; i < whole; ++i) {
    uint8_t* image = readBuffer_.data() + static_cast<size_t>(i) * b;
    if (encrypted) EncipherBlock(image);
    if (TBlock* block = entered[i]) {
      block->Unpack(image);
      entered[i] = nullptr;  // filled: it stays
    } else {
      block = CachedBlock(position + i * b);
      if (block->PinCount == 0 && !block->Dirty) block->Unpack(image);
    }
  }
}

void TBlobFile::ReadSpanEndingAt(uint32_t position) {
  const uint32_t b = static_cast<uint32_t>(blockSize_);
  const uint32_t below = (position - kHeaderSize) / b;
  const uint32_t count = std::min<uint32_t>({readAheadLimit_, kSpeculativeBlocks, below + 1});
  ReadSpan(position - (count - 1) * b, count);
}

void TBlobFile::ReleaseBlock(TBlock* block) {
  if (block != nullptr && block->PinCount > 0) --block->PinCount;
}

void TBlobFile::MarkDirty(TBlock* block) {
  block->Dirty = true;
  if (!block->Listed) {
    block->Listed = true;
    dirtyBlocks_.push_back(block);
  }
}

void TBlobFile::FlushBlocks() {
  std::vector<TBlock*> dirty;
  for (TBlock* block : dirtyBlocks_) {
    if (block->Dirty && block->PinCount == 0 && !block->InRead && block->Position != 0) dirty.push_back(block);
  }
  // Drops the listed blocks that are clean now; on a failed write the
  // blocks not written stay dirty and listed.
  struct TPrune {
    std::vector<TBlock*>& list;
    ~TPrune() {
      size_t kept = 0;
      for (TBlock* block : list) {
        if (block->Dirty) {
          list[kept++] = block;
        } else {
          block->Listed = false;
        }
      }
      list.resize(kept);
    }
  } prune{dirtyBlocks_};
  if (dirty.empty()) return;
  std::sort(dirty.begin(), dirty.end(), [](const TBlock* a, const TBlock* b) { return a->Position < b->Position; });
  const uint32_t b = static_cast<uint32_t>(blockSize_);
  if (updating_ && sizeBeforeWrites_ < 0) sizeBeforeWrites_ = FileSize();
  // One buffer serves every flush: a fresh one of this size would come
  // from the system, untouched, each time. Pack fills every byte of it.
  std::vector<uint8_t>& bytes = flushBuffer_;
  size_t first = 0;
  // Blocks the update under way has changed are journaled, the others not:
  // a run of adjacent blocks is cut where that differs.
  auto committed = [this](const TBlock* block) { return !updating_ || FindUndo(block->Position) == nullptr; };
  // An exclusive user's run of committed blocks bridges a few blocks that
  // stand clean and unused in the cache (what the file holds): one write
  // instead of one per chain where every other record's chain changed.
  // (Blocks the cache no longer holds end the run: reading them back would
  // cost more than the writes it saves.)
  auto bridges = [&](uint32_t from, uint32_t to) {
    if (to - from > kMaxBridgedBlocks * b) return false;
    for (uint32_t at = from; at < to; at += b) {
      const TBlock* block = CachedBlock(at);
      if (block == nullptr || block->Dirty || block->PinCount > 0 || block->InRead || !committed(block)) return false;
    }
    return true;
  };
  while (first < dirty.size()) {
    const bool bridging = Exclusive() && committed(dirty[first]);
    size_t last = first;
    while (last + 1 < dirty.size() && committed(dirty[last + 1]) == committed(dirty[first]) &&
           (dirty[last + 1]->Position == dirty[last]->Position + b ||
            (bridging && bridges(dirty[last]->Position + b, dirty[last + 1]->Position))))
      ++last;
    const size_t count = (dirty[last]->Position - dirty[first]->Position) / b + 1;
    if (bytes.size() < count * b) bytes.resize(count * b);
    for (size_t i = 0; i < count; ++i) {
      uint8_t* image = bytes.data() + i * b;
      CachedBlock(dirty[first]->Position + static_cast<uint32_t>(i) * b)->Pack(image);
      EncipherBlock(image);
    }
    if (updating_) {
      for (size_t i = first; i <= last; ++i) {
        if (TUndoEntry* undo = FindUndo(dirty[i]->Position)) undo->Written = true;
      }
    }
    Seek(dirty[first]->Position, 0);
    committedWrite_ = committed(dirty[first]);
    try {
      WriteData(bytes.data(), static_cast<int32_t>(count * b));
    } catch (...) {
      committedWrite_ = false;
      throw;
    }
    committedWrite_ = false;
    for (size_t i = first; i <= last; ++i) dirty[i]->Dirty = false;
    first = last + 1;
  }
}

void TBlobFile::ResetBlocks() {
  for (TBlock* block : cache_) {
    block->Reset();
    block->Listed = false;
  }
  dirtyBlocks_.clear();
  byPosition_.Clear();
  ++chainStamp_;
}

void TBlobFile::UnpinAllBlocks() {
  for (TBlock* block : cache_) block->PinCount = 0;
}

void TBlobFile::FreeBlocks() {
  FlushBlocks();
  // Blocks still pinned or dirty (in use by an operation) stay.
  for (auto it = cache_.begin(); it != cache_.end();) {
    TBlock* block = *it;
    if (block->PinCount == 0 && !block->Dirty) {
      it = cache_.erase(it);
      if (block->Position != 0) byPosition_.Erase(block->Position);
      delete block;
    } else {
      ++it;
    }
  }
}

// ---------------------------------------------------------------------------
// Allocation and the undo scope

TBlobFile::TUndoEntry* TBlobFile::FindUndo(uint32_t position) {
  if (undo_.size() <= kUndoSearchLimit) {
    for (TUndoEntry& undo : undo_) {
      if (undo.Position == position) return &undo;
    }
    return nullptr;
  }
  auto it = undoIndex_.find(position);
  return it == undoIndex_.end() ? nullptr : &undo_[it->second];
}

void TBlobFile::Touch(TBlock& block, bool linksOnly) {
  if (!updating_) return;
  if (TUndoEntry* undo = FindUndo(block.Position)) {
    // The data is still what it was when the links were first changed:
    // it completes the image before it changes itself.
    if (undo->LinksOnly && !linksOnly) {
      std::memcpy(undoImages_.data() + undo->ImageAt + kBlockHeaderSize, block.Data(), block.DataSize());
      undo->LinksOnly = false;
    }
    return;
  }
  TUndoEntry undo;
  undo.Position = block.Position;
  undo.Appended = block.Position >= Get32(&savedHeader_[kAppendAt]);
  undo.WasDirty = block.Dirty;
  if (!undo.Appended) {
    undo.ImageAt = undoBytes_;
    undo.LinksOnly = linksOnly;
    undoBytes_ += static_cast<size_t>(blockSize_);
    if (undoImages_.size() < undoBytes_) undoImages_.resize(undoBytes_);
    if (linksOnly) {
      block.PackHeader(undoImages_.data() + undo.ImageAt);
    } else {
      block.Pack(undoImages_.data() + undo.ImageAt);
    }
  }
  undo_.push_back(undo);
  if (undo_.size() == kUndoSearchLimit + 1) {
    for (size_t i = 0; i < undo_.size(); ++i) undoIndex_.emplace(undo_[i].Position, i);
  } else if (undo_.size() > kUndoSearchLimit + 1) {
    undoIndex_.emplace(undo.Position, undo_.size() - 1);
  }
}

void TBlobFile::ClearUndo() {
  undo_.clear();
  undoIndex_.clear();
  savedBuffers_.clear();
  // The images of a small update stay for the next one; those of a large
  // one (a long blob rewritten) are given back.
  constexpr size_t kKeptImageBytes = size_t{1} << 20;
  if (undoImages_.size() > kKeptImageBytes) undoImages_ = {};
  undoBytes_ = 0;
}

void TBlobFile::FreeBlock(TBlock& block) {
  Touch(block, true);
  block.Next = FreeHead();
  SetHeader32(kFreeHeadAt, block.Position);
  MarkDirty(&block);
}

void TBlobFile::BeginUpdate() {
  if (updating_) return;
  updating_ = true;
  savedHeader_ = header_;
  ClearUndo();
  headerWrittenInUpdate_ = false;
  sizeBeforeWrites_ = -1;
}

void TBlobFile::CommitUpdate() {
  updating_ = false;
  ClearUndo();
}

void TBlobFile::CancelUpdate() {
  if (!updating_) return;
  Rollback();
  CommitUpdate();
}

// Puts back every block the update changed, in the cache and, where the
// update already wrote it, on disk; then the header and the open blobs.
// Runs while a failure is on its way to the caller: a second failure here
// must not hide the first, so each disk write is tried on its own.
void TBlobFile::Rollback() {
  const uint32_t b = static_cast<uint32_t>(blockSize_);
  std::vector<uint8_t> stored(b);
  ++chainStamp_;
  for (const TUndoEntry& undo : undo_) {
    const uint32_t position = undo.Position;
    TBlock* block = CachedBlock(position);
    if (undo.Appended) {
      if (block != nullptr) Forget(block);
      continue;
    }
    const uint8_t* image = undoImages_.data() + undo.ImageAt;
    // A block whose links alone changed has the data on disk and in the
    // cache it had before: its header alone goes back.
    const uint32_t size = undo.LinksOnly ? static_cast<uint32_t>(kBlockHeaderSize) : b;
    bool onDisk = false;
    if (undo.Written) {
      std::memcpy(stored.data(), image, size);
      if (undo.LinksOnly) {
        Encipher(stored.data(), kBlockHeaderSize);
      } else {
        EncipherBlock(stored.data());
      }
      try {
        Seek(position, 0);
        WriteData(stored.data(), static_cast<int32_t>(size));
        onDisk = true;
      } catch (...) {
      }
    }
    if (block != nullptr) {
      if (undo.LinksOnly) {
        block->UnpackHeader(image);
      } else {
        block->Unpack(image);
      }
      block->Dirty = false;
      if (!onDisk && (undo.WasDirty || undo.Written)) MarkDirty(block);
    }
  }
  // Blocks appended and written by the update lie beyond the old end.
  if (sizeBeforeWrites_ >= 0) {
    int64_t keep = std::max<int64_t>(sizeBeforeWrites_, Get32(&savedHeader_[kAppendAt]));
    try {
      if (FileSize() > keep) {
        Seek(keep, 0);
        WriteData(nullptr, 0);
      }
    } catch (...) {
    }
  }
  uint32_t counter = ChangeCounter();
  header_ = savedHeader_;
  if (headerWrittenInUpdate_) {
    Put32(&header_[kCounterAt], counter);
    try {
      WriteHeader(true);
    } catch (...) {
      header_[kChangedAt] = 1;
    }
  }
  for (const TBufferState& state : savedBuffers_) {
    state.Buffer->FirstBlock = state.FirstBlock;
    state.Buffer->Changed = state.Changed;
  }
}

// ---------------------------------------------------------------------------
// Chains
//
// A walk keeps no list of the blocks it has met: every block it reaches must
// link back to the block it came from (the first one to none), and a block
// holds one link back, so a block met twice would name two different
// blocks before it. A chain that runs in a circle thus fails the link check
// at the first block it meets again. (No other program changes a block
// between two visits: the walk holds the operation lock or the file is
// exclusive, and a change found by the lock starts the walk again.)

bool TBlobFile::WalkChain(uint32_t first, uint32_t ownerRecord, bool checkChanges,
                          std::vector<uint32_t>& positions, uint32_t& totalLength) {
  positions.clear();
  totalLength = 0;
  if (!IsBlockPosition(first)) Corrupt();
  uint32_t position = first;
  uint32_t previous = 0;
  TPinned block(*this);
  for (;;) {
    uint32_t expected = CeilDiv(totalLength, static_cast<uint32_t>(DataSize()));
    uint32_t wanted = expected > positions.size() ? expected - static_cast<uint32_t>(positions.size()) : 1;
    if (!FetchBlock(position, !positions.empty(), wanted, checkChanges, block)) return false;
    if (block->OwnerRecord != ownerRecord || block->Previous != previous || block->Used > DataSize()) Corrupt();
    if (positions.empty()) {
      totalLength = block->TotalLength;
      if (totalLength > MaxChainBytes()) Corrupt();
    }
    positions.push_back(position);
    uint32_t next = block->Next;
    block.Release();
    if (next == 0) return true;
    if (!IsBlockPosition(next)) Corrupt();
    previous = position;
    position = next;
  }
}

uint16_t TBlobFile::ReadIntoBuffer(TBlobBuffer& buffer, bool keepData) {
  const uint32_t d = static_cast<uint32_t>(DataSize());
  std::vector<uint32_t>& chain = buffer.CheckedChain;
  buffer.CheckedStamp = 0;
  for (;;) {  // once more after every change by another program
    chain.clear();
    uint32_t position = buffer.FirstBlock;
    if (!IsBlockPosition(position)) Corrupt();
    TPinned block(*this);
    if (!FetchBlock(position, !keepData, kSpeculativeBlocks, true, block)) continue;
    if (block->OwnerRecord != buffer.OwnerRecord || block->Previous != 0) Corrupt();
    uint32_t length = block->TotalLength;
    if (length > MaxChainBytes()) Corrupt();
    try {
      if (keepData) buffer.Data.assign(length, '\0');
    } catch (const std::bad_alloc&) {
      Raise(qeOutOfMemory);
    }
    chain.push_back(position);
    uint32_t copied = 0;
    bool restart = false;
    for (;;) {
      if (block->Used > d) Corrupt();
      uint32_t want = std::min(d, length - copied);
      uint32_t n = std::min<uint32_t>(want, block->Used);
      if (keepData) std::memcpy(buffer.Data.data() + copied, block->Data(), n);
      copied += n;
      if (copied == length || n < want || block->Next == 0) break;
      uint32_t next = block->Next;
      if (!IsBlockPosition(next)) Corrupt();
      block.Release();
      // A chain being emptied goes on into the chains of the records that
      // follow it, which are emptied next when records are deleted in order.
      const uint32_t rest = CeilDiv(length - copied, d);
      if (!FetchBlock(next, true, keepData ? rest : std::max(rest, kSpeculativeBlocks), true, block)) {
        restart = true;
        break;
      }
      if (block->OwnerRecord != buffer.OwnerRecord || block->Previous != position) Corrupt();
      chain.push_back(next);
      position = next;
    }
    if (restart) continue;
    if (copied != length) {
      buffer.Data.clear();
      return qeEndOfBlob;
    }
    // A chain read to its last block is the whole chain a save replaces;
    // one that holds more blocks than its length needs is walked whole then.
    if (block->Next == 0) {
      buffer.CheckedFirst = buffer.FirstBlock;
      buffer.CheckedOwner = buffer.OwnerRecord;
      buffer.CheckedStamp = chainStamp_;
    }
    // An empty blob stays as it is, like one truncated to its own length.
    if (!keepData) buffer.Changed = length != 0;
    return 0;
  }
}

// Writes one buffer as its chain. Everything that can refuse the write (a
// damaged old chain, a damaged free chain, a full file) is checked before
// the first block changes; what can still fail afterwards (input, output)
// is taken back by the update's undo images.
void TBlobFile::SaveBuffer(TBlobBuffer& buffer) {
  if (updating_ && std::none_of(savedBuffers_.begin(), savedBuffers_.end(),
                                [&](const TBufferState& state) { return state.Buffer == &buffer; }))
    savedBuffers_.push_back(TBufferState{&buffer, buffer.FirstBlock, buffer.Changed});
  const uint32_t d = static_cast<uint32_t>(DataSize());
  const uint32_t b = static_cast<uint32_t>(blockSize_);
  const uint64_t length = buffer.Data.size();

  // The old chain as the open checked it, unless chains may have changed
  // since; then it is walked (and checked) again.
  std::vector<uint32_t>& old = buffer.CheckedChain;
  const bool checked = buffer.FirstBlock != 0 && buffer.CheckedStamp == chainStamp_ &&
                       buffer.CheckedFirst == buffer.FirstBlock && buffer.CheckedOwner == buffer.OwnerRecord;
  buffer.CheckedStamp = 0;
  ++chainStamp_;
  if (!checked) {
    old.clear();
    uint32_t oldLength = 0;
    if (buffer.FirstBlock != 0) WalkChain(buffer.FirstBlock, buffer.OwnerRecord, false, old, oldLength);
  }
  const uint32_t need = CeilDiv(length, d);
  // The new chain: the old one's first blocks, then blocks from the head of
  // the free chain, then blocks appended to the file.
  // Built in a vector kept from save to save: it takes the old chain's
  // room when the buffer keeps the new one.
  std::vector<uint32_t>& chain = newChain_;
  chain.assign(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(need, old.size())));
  const size_t firstFree = chain.size();
  size_t freeTaken = 0;
  uint32_t freeHead = FreeHead();  // what the free chain starts with afterwards
  if (need > old.size()) {
    uint32_t extra = need - static_cast<uint32_t>(old.size());
    uint32_t above = lastFreeTaken_;
    TPinned block(*this);
    while (extra > 0 && freeHead != 0) {
      if (!IsBlockPosition(freeHead)) Corrupt();
      // A free chain that runs down the file (blocks freed in chain order,
      // records deleted in order) is read backwards a span at a time: the
      // blocks below are what the next allocations take.
      if (freeHead < above && CachedBlock(freeHead) == nullptr) ReadSpanEndingAt(freeHead);
      FetchBlock(freeHead, false, 1, false, block);
      chain.push_back(freeHead);
      ++freeTaken;
      above = freeHead;
      lastFreeTaken_ = freeHead;
      freeHead = block->Next;
      block.Release();
      --extra;
    }
    if (freeHead != 0 && !IsBlockPosition(freeHead)) Corrupt();
    // Every block the new chain takes, once each, and the free chain left
    // behind starts at none of them nor at the old chain's: a free chain
    // that runs in a circle or into a chain is found before anything
    // changes.
    std::vector<uint32_t>& taken = takenBlocks_;
    taken.assign(old.begin(), old.end());
    taken.insert(taken.end(), chain.begin() + static_cast<std::ptrdiff_t>(firstFree), chain.end());
    if (freeHead != 0) taken.push_back(freeHead);
    std::sort(taken.begin(), taken.end());
    if (std::adjacent_find(taken.begin(), taken.end()) != taken.end()) Corrupt();
    if (extra > 0 && static_cast<uint64_t>(AppendPosition()) + static_cast<uint64_t>(extra - 1) * b > kMaxFileSize) {
      Raise(qeDataFileFull);
    }
    for (uint32_t at = AppendPosition(); extra > 0; --extra, at += b) chain.push_back(at);
  }

  if (freeTaken > 0) SetHeader32(kFreeHeadAt, freeHead);
  for (uint32_t i = 0; i < need; ++i) {
    TPinned block(*this);
    // A block taken from the free chain was fetched above; an appended one
    // is made, cleared, where the file ends.
    FetchBlock(chain[i], true, need - i, false, block);
    Touch(*block);
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(d, length - static_cast<uint64_t>(i) * d));
    std::memcpy(block->Data(), buffer.Data.data() + static_cast<size_t>(i) * d, n);
    std::fill(block->Data() + n, block->Data() + d, 0);
    block->Used = static_cast<uint16_t>(n);
    block->OwnerRecord = buffer.OwnerRecord;
    block->TotalLength = i == 0 ? static_cast<uint32_t>(length) : 0;
    block->Previous = i == 0 ? 0 : chain[i - 1];
    block->Next = i + 1 < need ? chain[i + 1] : 0;
    MarkDirty(&*block);
  }
  // The rest of a longer old chain goes onto the free chain, in chain order,
  // so that the next allocation takes its last block.
  for (size_t i = need; i < old.size(); ++i) {
    TPinned block(*this);
    FetchBlock(old[i], true, static_cast<uint32_t>(old.size() - i), false, block);
    FreeBlock(*block);
  }
  buffer.FirstBlock = need == 0 ? 0 : chain[0];
  buffer.Changed = false;
  // The chain just written is known as well as a checked one.
  old.swap(chain);
  if (need != 0) {
    buffer.CheckedFirst = buffer.FirstBlock;
    buffer.CheckedOwner = buffer.OwnerRecord;
    buffer.CheckedStamp = chainStamp_;
  }
}

// ---------------------------------------------------------------------------
// Open blobs

TBlobBuffer* TBlobFile::FindBuffer(int32_t handle) const {
  if (handle <= 0) return nullptr;
  for (const auto& buffer : blobs_) {
    if (buffer->Handle == handle) return buffer.get();
  }
  return nullptr;
}

int32_t TBlobFile::NewHandle() const {
  do {
    lastHandle_ = lastHandle_ == std::numeric_limits<int32_t>::max() ? 1 : lastHandle_ + 1;
  } while (FindBuffer(lastHandle_) != nullptr);
  return lastHandle_;
}

bool TBlobFile::IsBlobOpen(int32_t handle) const { return FindBuffer(handle) != nullptr; }

uint16_t TBlobFile::OpenBlob(uint32_t firstBlock, uint16_t fieldNumber, uint32_t ownerRecord,
                             int32_t& handle) {
  return OpenBuffer(firstBlock, fieldNumber, ownerRecord, true, handle);
}

uint16_t TBlobFile::OpenBlobToEmpty(uint32_t firstBlock, uint16_t fieldNumber, uint32_t ownerRecord,
                                    int32_t& handle) {
  return OpenBuffer(firstBlock, fieldNumber, ownerRecord, false, handle);
}

uint16_t TBlobFile::OpenBuffer(uint32_t firstBlock, uint16_t fieldNumber, uint32_t ownerRecord, bool keepData,
                               int32_t& handle) {
  handle = 0;
  if (blobs_.size() >= kMaxOpenBlobs) return qeTooManyBlobs;
  if (!keepData && firstBlock != 0 && std::any_of(blobs_.begin(), blobs_.end(), [&](const auto& open) {
        return open->Emptying && open->FirstBlock == firstBlock;
      }))
    Corrupt();
  std::unique_ptr<TBlobBuffer> buffer = TakeSpareBuffer();
  buffer->Emptying = !keepData;
  buffer->FieldNumber = fieldNumber;
  buffer->OwnerRecord = ownerRecord;
  buffer->FirstBlock = firstBlock;
  if (firstBlock != 0) {
    if (uint16_t code = ReadIntoBuffer(*buffer, keepData)) {
      KeepSpareBuffer(std::move(buffer));
      return code;
    }
  }
  buffer->Handle = NewHandle();
  handle = buffer->Handle;
  blobs_.push_back(std::move(buffer));
  return 0;
}

uint16_t TBlobFile::CloseBlobHandle(int32_t handle, uint32_t& firstBlock) {
  firstBlock = 0;
  for (auto it = blobs_.begin(); it != blobs_.end(); ++it) {
    if ((*it)->Handle == handle) {
      firstBlock = (*it)->FirstBlock;
      std::erase_if(savedBuffers_, [&](const TBufferState& state) { return state.Buffer == it->get(); });
      KeepSpareBuffer(std::move(*it));
      blobs_.erase(it);
      return 0;
    }
  }
  return qeInvalidBlobHandle;
}

uint16_t TBlobFile::ReadBlob(int32_t handle, uint32_t offset, uint32_t count, void* destination,
                             uint32_t& bytesRead) {
  bytesRead = 0;
  TBlobBuffer* buffer = FindBuffer(handle);
  if (buffer == nullptr) return qeInvalidBlobHandle;
  uint64_t length = buffer->Data.size();
  if (offset >= length) return count == 0 && offset == length ? 0 : qeEndOfBlob;
  uint64_t available = length - offset;
  bytesRead = static_cast<uint32_t>(std::min<uint64_t>(count, available));
  std::memcpy(destination, buffer->Data.data() + offset, bytesRead);
  return count > available ? qeEndOfBlob : 0;
}

uint16_t TBlobFile::WriteBlob(int32_t handle, uint32_t offset, uint32_t count, const void* source) {
  TBlobBuffer* buffer = FindBuffer(handle);
  if (buffer == nullptr) return qeInvalidBlobHandle;
  uint64_t end = static_cast<uint64_t>(offset) + count;
  if (end > kMaxFileSize) return qeInvalidBlobLength;
  try {
    if (end > buffer->Data.size()) buffer->Data.resize(end, '\0');
  } catch (const std::bad_alloc&) {
    Raise(qeOutOfMemory);
  }
  if (count > 0) std::memcpy(buffer->Data.data() + offset, source, count);
  buffer->Changed = true;
  return 0;
}

uint16_t TBlobFile::TruncateBlob(int32_t handle, uint32_t length) {
  TBlobBuffer* buffer = FindBuffer(handle);
  if (buffer == nullptr) return qeInvalidBlobHandle;
  if (length > kMaxFileSize) return qeInvalidBlobLength;
  if (length == buffer->Data.size()) return 0;
  try {
    buffer->Data.resize(length, '\0');
  } catch (const std::bad_alloc&) {
    Raise(qeOutOfMemory);
  }
  buffer->Changed = true;
  return 0;
}

uint16_t TBlobFile::BlobData(int32_t handle, const std::string*& data) {
  data = nullptr;
  TBlobBuffer* buffer = FindBuffer(handle);
  if (buffer == nullptr) return qeInvalidBlobHandle;
  data = &buffer->Data;
  return 0;
}

uint16_t TBlobFile::BlobSize(int32_t handle, uint32_t& size) {
  size = 0;
  TBlobBuffer* buffer = FindBuffer(handle);
  if (buffer == nullptr) return qeInvalidBlobHandle;
  size = static_cast<uint32_t>(buffer->Data.size());
  return 0;
}

void TBlobFile::SetBlobOwner(uint32_t ownerRecord) {
  for (auto& buffer : blobs_) buffer->OwnerRecord = ownerRecord;
}

void TBlobFile::SaveOpenBlobs() {
  bool any = false;
  uint32_t ownerRecord = 0;
  for (auto& buffer : blobs_) {
    if (!buffer->Changed) continue;
    if (any && buffer->OwnerRecord != ownerRecord) Corrupt();
    ownerRecord = buffer->OwnerRecord;
    any = true;
  }
  if (!any) return;
  bool ownUpdate = !updating_;
  BeginUpdate();
  try {
    for (auto& buffer : blobs_) {
      if (buffer->Changed) SaveBuffer(*buffer);
    }
  } catch (...) {
    if (ownUpdate) CancelUpdate();
    throw;
  }
  if (ownUpdate) CommitUpdate();
}

void TBlobFile::StoreBlobReferences(const std::function<void(uint16_t, uint32_t)>& store) const {
  for (const auto& buffer : blobs_) store(buffer->FieldNumber, buffer->FirstBlock);
}

void TBlobFile::CloseAllBlobs() {
  for (auto& buffer : blobs_) KeepSpareBuffer(std::move(buffer));
  blobs_.clear();
  savedBuffers_.clear();
}

std::unique_ptr<TBlobBuffer> TBlobFile::TakeSpareBuffer() {
  if (spareBuffers_.empty()) return std::make_unique<TBlobBuffer>(this);
  std::unique_ptr<TBlobBuffer> buffer = std::move(spareBuffers_.back());
  spareBuffers_.pop_back();
  return buffer;
}

void TBlobFile::KeepSpareBuffer(std::unique_ptr<TBlobBuffer> buffer) {
  // The room of a long blob's bytes and chain is given back rather than kept.
  constexpr size_t kKeptBytes = size_t{64} << 10;
  if (spareBuffers_.size() >= kMaxOpenBlobs) return;
  buffer->Handle = 0;
  buffer->Changed = false;
  buffer->Emptying = false;
  buffer->OwnerRecord = 0;
  buffer->FieldNumber = 0;
  buffer->FirstBlock = 0;
  buffer->CheckedStamp = 0;
  if (buffer->CheckedChain.capacity() * sizeof(uint32_t) > kKeptBytes) {
    buffer->CheckedChain = {};
  } else {
    buffer->CheckedChain.clear();
  }
  if (buffer->Data.capacity() > kKeptBytes) {
    buffer->Data = std::string();
  } else {
    buffer->Data.clear();
  }
  spareBuffers_.push_back(std::move(buffer));
}
