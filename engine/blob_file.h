// The blob file (.BLB) of a table: the contents of its memo, formatted memo,
// binary and graphic fields, each value a doubly linked chain of blocks.
// A record's blob field holds only the position of its chain's first block.
//
//   offset 0            file header, 512 bytes, little-endian:
//       0 u32  change counter, +1 on every header write (others compare it)
//       4 u32  reserved, 0
//       8 u8   version, 3
//       9 u32  head of the free-block chain, 0 = empty
//      13 u32  position at which the next new block is appended (512 when empty)
//      17 u8   header-changed flag (in memory; written as it stands)
//      18 [494] reserved, 0
//   offset 512 + k * B  block k, B bytes (B = the data file's blob block size):
//       0 u32  previous block of the chain, 0 for the first
//       4 u32  next block, 0 for the last; in a free block the next free block
//       8 u16  data bytes used, 0 .. D (D = B - 18)
//      10 u32  owner: physical record number of the record the blob belongs to
//      14 u32  total length of the blob in the first block, 0 in the others
//      18 [D]  data
//
// A blob of n > 0 bytes takes ceil(n / D) blocks; every block but the last is
// full; every block carries the owner; previous and next links agree. A freed
// block keeps its contents except its next field, which chains the free list.
// An encrypted table scrambles the header as one run and each block as two
// runs (its 18 header bytes, then its data), all with the content seeds.
//
// Every chain position read from the file is checked before it is followed
// (on a block boundary, inside the file, not seen before in the walk, linked
// back to the block it came from, same owner); a chain that fails any check
// raises 8963, so a damaged file never makes the engine loop, read beyond its
// blocks or free one block twice.
#ifndef QN_ENGINE_BLOB_FILE_H
#define QN_ENGINE_BLOB_FILE_H

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/file_handler.h"
#include "engine/probe_table.h"
#include "engine/table_lock.h"

class TBlobFile;

// What the blob file needs from the data file that owns it.
class TBlobFileOwner {
 public:
  virtual ~TBlobFileOwner() = default;
  // The data file's full path, named by every engine error of the blob file.
  virtual std::string DataFileName() const = 0;
  // The block size B of the data file header (0 there already read as 512).
  virtual int BlobBlockSize() const = 0;
  virtual bool IsEncrypted() const = 0;
  // The change check before a block is read from disk: takes the operation
  // lock of a shared table (unless a lock is already held) and answers
  // whether another program changed the table. On a change the owner has
  // re-read the headers and dropped the caches (this file's ResetBlocks
  // included); the blob operation then starts again.
  virtual bool LockForOperation() = 0;
};

// One cached block. Positions are 0 while the object is unused.
class TBlock {
 public:
  static constexpr size_t kHeaderBytes = 18;
  TBlock(TBlobFile* owner, int dataSize);
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;

  // Every field zero, the data zeroed; the position is kept.
  void Clear();
  // Unused: position 0, header fields zero, clean, unpinned. The data is
  // left as it is: placing the block fills it (read or cleared).
  void Reset();
  // From and to the block's B bytes as they stand in the file (plain).
  void Unpack(const uint8_t* image);
  void Pack(uint8_t* image) const;
  // The 18 header bytes alone.
  void UnpackHeader(const uint8_t* image);
  void PackHeader(uint8_t* image) const;

  TBlobFile* Owner;
  bool Dirty = false;
  uint32_t Position = 0;
  // The block as it stands in the file (plain): the header bytes, as
  // last read (the fields above hold the header in use), then the D data
  // bytes. A span is read straight into it.
  std::vector<uint8_t> Image;
  uint8_t* Data() { return Image.data() + kHeaderBytes; }
  const uint8_t* Data() const { return Image.data() + kHeaderBytes; }
  size_t DataSize() const { return Image.size() - kHeaderBytes; }
  uint16_t Used = 0;
  uint32_t OwnerRecord = 0;
  uint32_t TotalLength = 0;
  uint32_t Previous = 0;
  uint32_t Next = 0;
  uint16_t PinCount = 0;
  bool InRead = false;  // being refreshed by a multi-block read
  bool Listed = false;  // stands in its file's dirty list
  std::list<TBlock*>::iterator CacheEntry;  // where the block stands in its file's cache
};

// The cached blocks by position (no block lies at position 0: the header
// does).
using TBlockPositions = TNumberTable<TBlock>;

// One open blob, read whole and edited in memory.
class TBlobBuffer {
 public:
  explicit TBlobBuffer(TBlobFile* owner) : Owner(owner) {}
  TBlobBuffer(const TBlobBuffer&) = delete;
  TBlobBuffer& operator=(const TBlobBuffer&) = delete;

  TBlobFile* Owner;
  int32_t Handle = 0;  // > 0; the record's field holds -Handle while open
  bool Changed = false;
  bool Emptying = false;  // opened to be emptied (OpenBlobToEmpty)
  uint32_t OwnerRecord = 0;
  uint16_t FieldNumber = 0;
  uint32_t FirstBlock = 0;  // 0 = no chain yet
  std::string Data;         // the bytes; its size is the blob's length
  // The positions of the chain from FirstBlock as the open checked them for
  // CheckedOwner, valid while the file's chain stamp is still CheckedStamp
  // (no save, reset or take-back since): saving then frees or rewrites
  // them without walking the chain again.
  std::vector<uint32_t> CheckedChain;
  uint32_t CheckedFirst = 0;
  uint32_t CheckedOwner = 0;
  uint64_t CheckedStamp = 0;
};

class TBlobFile : public TFileHandler {
 public:
  static constexpr int kHeaderSize = 512;
  static constexpr int kBlockHeaderSize = static_cast<int>(TBlock::kHeaderBytes);
  static constexpr uint8_t kVersion = 3;
  static constexpr int kMaxOpenBlobs = 64;
  static constexpr int kMaxPins = 64;

  // REQUIRES: owner outlives this file.
  explicit TBlobFile(TBlobFileOwner& owner);
  ~TBlobFile() override;

  // The name trimmed of blanks, with the extension ".BLB".
  std::string MakeFileName(std::string_view name) override;
  // Opens, reads the header (12035 for a version other than 3, 8963 for
  // positions that do not fit the block size) and sizes the cache.
  void OpenFile() override;
  // Closes every open blob without saving and drops every cached block.
  void CloseFile() override;
  // Creates an empty blob file and writes its header.
  void CreateNew() override;

  // Header.
  void ReadHeader();
  // Writes the header when forced or changed; each write counts the change
  // counter up.
  void WriteHeader(bool force);
  // Whether the change counter on disk differs from the one in memory; when
  // it does the header is read again.
  bool HeaderChanged();
  // Cuts the file to its header: no blocks, no free chain. Open blobs are
  // closed and cached blocks dropped.
  void EmptyFile();
  uint32_t ChangeCounter() const;
  uint32_t FreeHead() const;
  uint32_t AppendPosition() const;
  bool IsHeaderChanged() const { return header_[17] != 0; }
  // The header as last read or written (deciphered).
  const std::array<uint8_t, kHeaderSize>& HeaderImage() const { return header_; }
  int BlockSize() const { return blockSize_; }
  int DataSize() const { return blockSize_ - kBlockHeaderSize; }

  // Readers-writer locks of shared use (table_lock.h): the range lock
  // excludes every user slot. Each answers success; taking a held lock or
  // releasing one not held succeeds at once. The data file's lock protocol
  // works on LockState() directly.
  bool LockRange();
  bool UnlockRange();
  bool LockUserSlot();
  bool UnlockUserSlot();
  TSharedLockState& LockState() { return locks_; }

  // Open blobs. The codes answered (0 = success) are 9494, 10030 and 8711;
  // damaged chains (8963), a full file (9479) and input or output failures
  // are raised.
  //   Opens a blob and reads its whole chain when firstBlock is not 0; owner
  //   is the record the chain must belong to. handle gets a number above 0.
  uint16_t OpenBlob(uint32_t firstBlock, uint16_t fieldNumber, uint32_t ownerRecord,
                    int32_t& handle);
  //   The same for a blob about to be emptied (a deleted record's): the
  //   chain is checked as OpenBlob checks it (same codes) but its bytes
  //   are not copied; the open blob is empty and changed, so that saving it
  //   frees the chain. The blocks after the first one are read with it,
  //   and those of the records that follow in the file as well. A chain
  //   that another blob opened to be emptied names as well raises 8963:
  //   two fields of a damaged record may name one chain, which is freed once.
  uint16_t OpenBlobToEmpty(uint32_t firstBlock, uint16_t fieldNumber, uint32_t ownerRecord,
                           int32_t& handle);
  //   Frees the buffer without saving; firstBlock gets its chain position.
  uint16_t CloseBlobHandle(int32_t handle, uint32_t& firstBlock);
  //   Copies up to count bytes from offset; fewer than asked answer 8711.
  uint16_t ReadBlob(int32_t handle, uint32_t offset, uint32_t count, void* destination,
                    uint32_t& bytesRead);
  //   Grows the blob to offset + count when shorter and copies the bytes in.
  //   A blob that could not fit in a table file answers 10029.
  uint16_t WriteBlob(int32_t handle, uint32_t offset, uint32_t count, const void* source);
  //   Sets the length (new bytes are zero); 10029 as for WriteBlob.
  uint16_t TruncateBlob(int32_t handle, uint32_t length);
  //   The buffer's bytes, valid until the blob is changed or closed.
  uint16_t BlobData(int32_t handle, const std::string*& data);
  uint16_t BlobSize(int32_t handle, uint32_t& size);
  bool IsBlobOpen(int32_t handle) const;
  int OpenBlobCount() const { return static_cast<int>(blobs_.size()); }
  // Every open blob now belongs to this record.
  void SetBlobOwner(uint32_t ownerRecord);
  // Writes every changed open blob back as a chain. All of them must belong
  // to one record (else 8963). Either every changed blob is written or, on
  // any failure, the file and the open blobs are left as they were.
  // REQUIRES: the write lock of a shared table is held (its change test has
  // run), so no other program changes the file meanwhile.
  void SaveOpenBlobs();
  // Calls store(field number, first block position) for every open blob,
  // in the order of opening, so the record buffer can take the positions.
  void StoreBlobReferences(const std::function<void(uint16_t, uint32_t)>& store) const;
  // Frees every open blob without saving.
  void CloseAllBlobs();

  // Undo scope over the blob file's blocks and header. Between BeginUpdate
  // and CommitUpdate every changed block keeps its former image, so that
  // CancelUpdate can put the file (and the positions of the open blobs) back
  // as they were at BeginUpdate, also blocks already written to disk.
  // SaveOpenBlobs joins an update under way, or runs in its own. The data
  // file wraps a whole record change in one update, so that a failure after
  // the blobs were saved takes them back as well.
  void BeginUpdate();
  void CommitUpdate();
  void CancelUpdate();
  bool InUpdate() const { return updating_; }

  // Cache.
  //   Writes every dirty block that is not in use, adjacent blocks in one write.
  void FlushBlocks();
  //   Forgets every cached block, dirty ones included (after another program's
  //   change or an emptied file).
  void ResetBlocks();
  void UnpinAllBlocks();
  //   Writes the dirty blocks and frees every block object.
  void FreeBlocks();
  int CachedBlockCount() const { return static_cast<int>(cache_.size()); }
  int CacheCapacity() const { return capacity_; }
  // True while the blob file writes blocks that the update under way has not
  // changed (they hold only what earlier updates made).
  bool WritingCommittedBlocks() const { return committedWrite_; }

 private:
  bool committedWrite_ = false;
  class TPinned;
  // One block the update under way has changed. Its former image lies in
  // undoImages_ at ImageAt (B bytes, plain) unless it was appended.
  struct TUndoEntry {
    uint32_t Position = 0;
    size_t ImageAt = 0;
    bool WasDirty = false;
    bool Appended = false;  // lay at or beyond the append position of BeginUpdate
    bool Written = false;   // the update wrote the block to disk
    // Only the block's links changed (it was freed): the image holds the
    // header alone, the data being what the block still holds.
    bool LinksOnly = false;
  };
  struct TBufferState {
    TBlobBuffer* Buffer;
    uint32_t FirstBlock;
    bool Changed;
  };
  // The undo entry of a block position, or null.
  TUndoEntry* FindUndo(uint32_t position);
  // Updates this large look their blocks up by a map instead of a search.
  static constexpr size_t kUndoSearchLimit = 16;

  [[noreturn]] void Corrupt();
  [[noreturn]] void Raise(uint16_t code);
  void Encipher(uint8_t* bytes, size_t length) const;
  // A block's B bytes: its header and its data, each a run of its own.
  void EncipherBlock(uint8_t* image) const;
  void SetHeader32(int offset, uint32_t value);
  void InitHeader();
  void CheckHeader();

  // A position a chain may point at: on a block boundary below the append
  // position.
  bool IsBlockPosition(uint32_t position) const;
  uint64_t MaxChainBytes() const;

  TBlobBuffer* FindBuffer(int32_t handle) const;
  int32_t NewHandle() const;

  TBlock* CachedBlock(uint32_t position) const;
  // Gives a cached block a position, or takes it away (and clears it).
  void Place(TBlock* block, uint32_t position);
  void Forget(TBlock* block);
  void MoveToFront(TBlock* block);
  TBlock* MakeSlotFree();
  // Fetches and pins a block: false when another program changed the table
  // (checkChanges only; nothing is then pinned). The append position gives a
  // new block at the end of the file.
  bool FetchBlock(uint32_t position, bool readAhead, uint32_t wanted, bool checkChanges,
                  TPinned& out);
  void ReadSpan(uint32_t position, uint32_t count);
  // Reads the span of blocks that ends with the block at position (which
  // must be a block position).
  void ReadSpanEndingAt(uint32_t position);
  // Blocks read beyond those asked for where the next ones are likely
  // wanted soon: one read of a few dozen blocks costs little more than a
  // read of one.
  static constexpr uint32_t kSpeculativeBlocks = 32;
  // Least recently used blocks a fetch looks at for one to give up before
  // it writes the dirty blocks.
  static constexpr int kEvictionSearch = 32;
  // Clean cached blocks between two dirty blocks that one write may take in
  // (FlushBlocks).
  static constexpr uint32_t kMaxBridgedBlocks = 8;
  void ReleaseBlock(TBlock* block);
  // Marks a block dirty and enters it in the dirty list.
  void MarkDirty(TBlock* block);
  // Remembers the block's image before the update changes it; linksOnly
  // when the change keeps its data (the header alone is copied then).
  void Touch(TBlock& block, bool linksOnly = false);
  void FreeBlock(TBlock& block);

  // Checks a whole chain from its first block and answers its positions in
  // order; damaged chains raise 8963. false on a change by another program.
  bool WalkChain(uint32_t first, uint32_t ownerRecord, bool checkChanges,
                 std::vector<uint32_t>& positions, uint32_t& totalLength);
  // Reads the blob of a buffer; 8711 when the chain is shorter than its length.
  // Without keepData the chain is only checked, and the first block is
  // read with the blocks after it.
  uint16_t ReadIntoBuffer(TBlobBuffer& buffer, bool keepData = true);
  // OpenBlob and OpenBlobToEmpty: the chain read whole or only checked.
  uint16_t OpenBuffer(uint32_t firstBlock, uint16_t fieldNumber, uint32_t ownerRecord, bool keepData,
                      int32_t& handle);
  void SaveBuffer(TBlobBuffer& buffer);
  void Rollback();

  TBlobFileOwner& owner_;
  std::array<uint8_t, kHeaderSize> header_{};
  TSharedLockState locks_;
  std::list<TBlock*> cache_;  // most recently used first; owned
  std::vector<uint8_t> flushBuffer_;  // the images FlushBlocks writes
  std::vector<uint8_t> readBuffer_;   // the span ReadSpan reads
  std::vector<TBlock*> spanMarked_;   // ReadSpan: the blocks it marks as in read
  std::vector<TBlock*> spanEntered_;  // ReadSpan: the blocks that entered the cache, until filled
  // Every dirty block stands here (a block set dirty only through MarkDirty),
  // so that a flush does not search the whole cache. Entries may have become
  // clean since (reset, rolled back); FlushBlocks drops those, and after it
  // returns every listed block is dirty, so a block freed as clean is never
  // listed.
  std::vector<TBlock*> dirtyBlocks_;
  TBlockPositions byPosition_;  // the cached blocks that have a position
  int capacity_ = 0;
  uint32_t readAheadLimit_ = 1;
  int blockSize_ = 512;
  std::vector<std::unique_ptr<TBlobBuffer>> blobs_;  // in the order of opening
  // Closed buffers, emptied, for the next opens: a record's blobs are opened
  // and closed on every change of it.
  std::vector<std::unique_ptr<TBlobBuffer>> spareBuffers_;
  std::unique_ptr<TBlobBuffer> TakeSpareBuffer();
  void KeepSpareBuffer(std::unique_ptr<TBlobBuffer> buffer);
  mutable int32_t lastHandle_ = 0;

  bool updating_ = false;
  std::array<uint8_t, kHeaderSize> savedHeader_{};
  // The update's undo: one entry per changed block, in the order changed.
  // The images share one buffer, kept from update to update; the first
  // undoBytes_ of it are in use.
  std::vector<TUndoEntry> undo_;
  std::vector<uint8_t> undoImages_;
  size_t undoBytes_ = 0;
  std::unordered_map<uint32_t, size_t> undoIndex_;  // entry by position, past kUndoSearchLimit
  std::vector<TBufferState> savedBuffers_;  // one per buffer, its state before its first save
  std::vector<uint32_t> takenBlocks_;  // SaveBuffer's check that no block is taken twice
  std::vector<uint32_t> newChain_;     // SaveBuffer's new chain
  // The free block SaveBuffer took last: a free head below it shows a free
  // chain that runs down the file, from one save to the next as well. Only
  // a hint for reading ahead.
  uint32_t lastFreeTaken_ = 0;
  void ClearUndo();
  bool headerWrittenInUpdate_ = false;
  // Counts up whenever chains on disk or in the cache may have changed
  // (a save, a reset of the cache, a take-back, an emptied or closed file):
  // a chain checked under an older stamp is walked again before use.
  uint64_t chainStamp_ = 1;
  int64_t sizeBeforeWrites_ = -1;  // file size before the update's first block write
};

#endif  // QN_ENGINE_BLOB_FILE_H
