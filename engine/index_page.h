// One page of an index B+tree, on disk and in the page cache.
//
// A page is 4096 bytes at a file position that is a multiple of 4096 (the
// first page lies at 4096, right after the index file header). Integers are
// little-endian.
//
//   offset  width  field
//        0      1  kind: 0 root node, 1 inner node, 2 leaf, 3 root leaf
//        1      2  u16 entry count (0 in a page on the free list)
//        3      4  u32 previous page on the same level, 0 = none
//        7      4  u32 next page on the same level, 0 = none;
//                  in a free page: the next free page
//       11      2  u16 packed size of a compressed leaf's entries, else 0
//       13   4083  entries, back to back; the rest is zero
//
// Entries (K = key length of the index):
//   node             key[K] u32 child u32 leaf-entries-below          K+8
//   leaf kcNone      key[K] u32 record                                K+4
//   leaf kcDuplicate u16 L, key[L..K), u32 record                     K-L+6
//   leaf kcTrailing  u16 T, strippable[0..S-T), suffix[4]?, u32 record  K-T+6
//   leaf kcFull      u8 L, u8 T, strippable[L..S-T), suffix[4]?, u32 record
//                    (suffix and K-L < 5: key[L..K) whole, T = 0)    K-L-T+6
// L counts the leading bytes shared with the previous key (0 on the first
// entry of a page; at most 255 in kcFull), T the zero bytes that end the
// strippable part (at most 255 in kcFull). The strippable part is the key
// without its 4-byte row-id suffix where the index has one (non-unique
// secondary indexes), else the whole key; S is its length.
//
// In memory every entry is held expanded in a slot (key, pointer, subtree
// count, L, T) and packing happens only when the page is written, so keys
// are compared and moved in one form only.
#ifndef QN_ENGINE_INDEX_PAGE_H
#define QN_ENGINE_INDEX_PAGE_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/data_file_format.h"  // kMaxKeyLength, the longest key of any index
#include "platform/os/page_buffers.h"

constexpr int kIndexPageSize = 4096;
constexpr int kPageHeaderSize = 13;
constexpr int kPageEntryArea = kIndexPageSize - kPageHeaderSize;  // 4083

enum TKeyCompression : uint8_t { kcNone = 0, kcDuplicate = 1, kcTrailing = 2, kcFull = 3 };
enum TPageKind : uint8_t { pkRootNode = 0, pkNode = 1, pkLeaf = 2, pkRootLeaf = 3 };

// What a page takes from its index when it is created or reset.
struct TPageFormat {
  uint16_t KeyLength = 0;
  uint8_t IndexNumber = 0;
  bool Descending = false;
  bool Unique = false;
  uint8_t Compression = kcNone;
  // Keys compare as bytes (then in the direction of Descending) and need
  // no call of the owner's ComparePageKeys.
  bool BinaryKeys = false;
};

// Unsigned byte order of length bytes: -1, 0 or 1. Inline, a word at a
// time: keys are short, and a search compares a few dozen of them on every
// key change. Words read as big-endian numbers compare as their bytes do; a
// last word that overlaps the one before it covers bytes already found
// equal.
namespace key_bytes {
template <class T>
inline T Word(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
    else v = __builtin_bswap32(v);
  }
  return v;
}
template <class T>
inline int CompareWords(const uint8_t* a, const uint8_t* b, int length) {
  constexpr int n = int(sizeof(T));
  const int last = length - n;
  for (int at = 0; at < last; at += n) {
    const T x = Word<T>(a + at), y = Word<T>(b + at);
    if (x != y) return x < y ? -1 : 1;
  }
  const T x = Word<T>(a + last), y = Word<T>(b + last);
  return x == y ? 0 : (x < y ? -1 : 1);
}
}  // namespace key_bytes

inline int CompareKeyBytes(const uint8_t* a, const uint8_t* b, int length) {
  if (length >= 8) return key_bytes::CompareWords<uint64_t>(a, b, length);
  if (length >= 4) return key_bytes::CompareWords<uint32_t>(a, b, length);
  for (; length > 0; ++a, ++b, --length)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

// Keys that compare as bytes, in the direction of descending: -1, 0 or 1.
inline int CompareBinaryKeys(const uint8_t* a, const uint8_t* b, int length, bool descending) {
  const int r = CompareKeyBytes(a, b, length);
  return descending ? -r : r;
}

class TPage;
class TRecordSet;

// The single changes of a page slot its owner may journal on their own.
enum class TSlotChange : uint8_t { Inserting, Removing, Pointer, SubtreeCount };

// The index file a page lives in: key order, ciphering and errors.
class TIndexPageOwner {
 public:
  virtual TPageFormat CurrentPageFormat() const = 0;
  // -1, 0 or 1 for slotKey below, equal to or above key over length bytes,
  // in the current index's order.
  virtual int ComparePageKeys(const uint8_t* slotKey, const uint8_t* key, int length) const = 0;
  // Enciphers or deciphers a page image in place; nothing for a plain table.
  virtual void CipherPage(uint8_t* image, size_t size) = 0;
  // Raises the engine error (8965 corrupt page buffers, 11016 no memory).
  [[noreturn]] virtual void PageError(uint16_t code) = 0;
  // Called before every change of a page's contents (undo journal). A slot
  // opened or taken out, a slot's pointer or subtree count set call
  // SlotChanging instead, whose undo needs less than the page's whole
  // contents: the slot number is that of the page before the change.
  virtual void PageChanging(TPage& page) = 0;
  virtual void SlotChanging(TPage& page, TSlotChange change, int slot) {
    (void)change;
    (void)slot;
    PageChanging(page);
  }
  // A page not on the owner's list of dirty pages became dirty; a listed
  // page is reset or destroyed. The owner keeps the list (and each page's
  // DirtyListSlot) so that a flush need not visit every page it holds.
  virtual void PageDirtied(TPage& page) { (void)page; }
  virtual void PageDropped(TPage& page) { (void)page; }

 protected:
  ~TIndexPageOwner() = default;
};

// A page's contents apart from its cache bookkeeping: what an undo restores.
struct TPageContent {
  uint8_t Kind = pkRootNode;
  bool Freed = false;
  uint32_t Prev = 0;
  uint32_t Next = 0;
  uint16_t PackedSize = 0;
  int Count = 0;
  // Count * K bytes, expanded keys; a page's worth is one page buffer.
  std::vector<uint8_t, TPageBufferAllocator<uint8_t>> Keys;
  std::vector<uint32_t> Pointers;   // child position or record number
  // Only what the page's kind uses is held, a slot changed costs no more:
  // Subtree has Count entries in a node and none in a leaf, Lead and Trail
  // Count entries in a compressed leaf and none in any other page.
  std::vector<uint32_t> Subtree;    // leaf entries below (nodes)
  std::vector<uint16_t> Lead;       // L of each slot
  std::vector<uint16_t> Trail;      // T of each slot
};

class TPage {
 public:
  explicit TPage(TIndexPageOwner* owner);
  ~TPage();
  TPage(const TPage&) = delete;
  TPage& operator=(const TPage&) = delete;

  // Back to the state after construction, for reuse of a cache slot.
  void Reset();
  // Takes a 4096-byte image (deciphered in place when the table is
  // encrypted). With headerOnly the entries are not unpacked (free pages).
  void ReadPage(uint8_t* image, bool headerOnly);
  // Packs the page into a 4096-byte image and enciphers it.
  void WritePage(uint8_t* image);

  // Recomputes L, T and the packed size of every slot.
  void Recompress();
  // Opens a slot after the current one, holding key; it becomes current.
  void InsertAfterCurrent(const uint8_t* key);
  // Removes the current slot; the current position stays within the count.
  void DeleteCurrent();
  void SetKey(const uint8_t* key);
  void SetPointer(uint32_t value);
  void SetSubtreeCount(uint32_t value);  // nodes only

  // Moves slots [first, first + n) of src (1-based) into this page before
  // slot `at` (1-based; Count() + 1 appends). Both pages are recompressed.
  void TakeSlots(TPage& src, int first, int n, int at);
  // Empties the page (a merged-away page).
  void ClearSlots();

  // Kind and links.
  uint8_t Kind() const { return c_.Kind; }
  void SetKind(uint8_t kind);
  bool IsLeaf() const { return c_.Kind == pkLeaf || c_.Kind == pkRootLeaf; }
  bool IsRoot() const { return c_.Kind == pkRootNode || c_.Kind == pkRootLeaf; }
  uint32_t Prev() const { return c_.Prev; }
  uint32_t Next() const { return c_.Next; }
  void SetPrev(uint32_t position);
  void SetNext(uint32_t position);
  bool Freed() const { return c_.Freed; }
  // Marks the page freed: written with count 0 and next = nextFree.
  void MarkFreed(uint32_t nextFree);

  int Count() const { return c_.Count; }
  uint16_t PackedSize() const { return c_.PackedSize; }
  const TPageFormat& Format() const { return format_; }
  bool Compressed() const { return IsLeaf() && format_.Compression != kcNone; }
  bool HasSuffix() const { return format_.IndexNumber != 0 && !format_.Unique; }

  // Slots, 1-based.
  const uint8_t* Key(int slot) const { return &c_.Keys[size_t(slot - 1) * format_.KeyLength]; }
  uint32_t Pointer(int slot) const { return c_.Pointers[slot - 1]; }
  uint32_t SlotCount(int slot) const { return IsLeaf() ? 1 : c_.Subtree[slot - 1]; }
  uint16_t Lead(int slot) const { return Compressed() ? c_.Lead[slot - 1] : 0; }
  uint16_t Trail(int slot) const { return Compressed() ? c_.Trail[slot - 1] : 0; }

  // The pointer of the slot (0 in an empty page); SubtreeCount: 1 in a leaf,
  // the slot's count in a node (0 if empty).
  uint32_t SlotPointer(int slot) const { return c_.Count == 0 ? 0 : Pointer(slot); }
  uint32_t SubtreeCount(int slot) const {
    if (IsLeaf()) return 1;
    return c_.Count == 0 ? 0 : c_.Subtree[slot - 1];
  }
  // Sum of a node's counts; a leaf's entry count.
  uint32_t SubtreeTotal() const;
  // Keys of this subtree that lie before the slot.
  uint32_t KeysBefore(int slot) const;

  // The entry count above which a page must split (0 = no count limit:
  // compressed leaves are limited by their packed size).
  int Capacity() const;
  bool Overflows() const;
  // Bytes the entries of a compressed leaf take when packed.
  int EntrySize(int slot) const;

  // Position registers (1-based; current 0 = before the first slot).
  int Current() const { return current_; }
  int Probe() const { return probe_; }
  void SetCurrent(int slot) { current_ = slot; }
  void SetProbe(int slot) { probe_ = slot; }

  // Binary searches over the slots under the owner's key order, comparing
  // `length` bytes. An empty page is corrupt (8965).
  // First slot whose key is at or above key (Count() + 1 if none).
  int LowerBound(const uint8_t* key, int length) const;
  // Last slot whose key is at or below key (0 if none).
  int LastAtOrBelow(const uint8_t* key, int length) const;
  // Last slot whose key is below key (0 if none).
  int LastBelow(const uint8_t* key, int length) const;
  // Slot whose key equals key, 0 if none (full keys are distinct).
  int FindEqual(const uint8_t* key, int length) const;

  // From the probe slot on (included), forward or back to the first slot
  // whose record is in the set; the ordinal follows every step. False at
  // the page's end (start), the probe then on the last (first) slot.
  bool NextInSet(const TRecordSet& set, int32_t& ordinal);
  bool PriorInSet(const TRecordSet& set, int32_t& ordinal);
  // Sets the records of the slots from the probe on while their keys are
  // not above endKey. True when a key above endKey ended it (stop), false
  // when the next page may hold more.
  bool CollectUpTo(const uint8_t* endKey, int length, TRecordSet& set) const;

  // How many slots from `slot` on, stepping forward or back, hold record
  // numbers that go up (forward) or down (back) by exactly one, at most limit.
  int RunLength(int slot, int limit, bool forward) const;

  // Cache bookkeeping, kept by the index file.
  bool Dirty() const { return dirty_; }
  void SetDirty(bool dirty) {
    if (dirty) MarkDirty();
    else dirty_ = false;
  }
  uint16_t Pins() const { return pins_; }
  void SetPins(uint16_t pins) { pins_ = pins; }
  uint32_t Position() const { return position_; }
  void SetPosition(uint32_t position) { position_ = position; }
  uint32_t ParentPosition() const { return parent_; }
  void SetParentPosition(uint32_t position) { parent_ = position; }
  // The undo journal's operation serial: JournalMark when the change under
  // way has changed the page, ImageMark when its whole former contents are
  // on record (then no single change of it need be recorded). SlotChanges
  // counts the single changes on record since the page was last marked;
  // FreshSlot is the slot the last of them opened (0: none, or it moved),
  // whose pointer and count need no undo of their own.
  uint32_t JournalMark = 0;
  uint32_t ImageMark = 0;
  uint8_t SlotChanges = 0;
  int FreshSlot = 0;
  // Where the page stands on its owner's list of dirty pages, -1 = not on
  // it. A listed page may have been written since (clean); an unlisted
  // page is never dirty.
  int DirtyListSlot = -1;
  // The index file's page cache: when the page was last fetched (a count
  // of the file's fetches); the pages of its cache fetched just after and
  // just before it (nullptr: none); where it stands in the cache.
  uint64_t LastUse = 0;
  TPage* UsedAfter = nullptr;
  TPage* UsedBefore = nullptr;
  int CacheSlot = -1;

  const TPageContent& Content() const { return c_; }
  // Puts saved contents back and marks the page dirty.
  void RestoreContent(const TPageContent& content);
  // Single changes taken back (without the owner's journal), each marking
  // the page dirty; false (nothing changed) when the page holds no such
  // slot. A node slot's subtree count put back; a slot opened taken out
  // again; a slot taken out put back with its key, pointer and count.
  bool RestoreSubtreeCount(int slot, uint32_t value);
  bool TakeBackInsert(int slot);
  bool TakeBackRemove(int slot, const uint8_t* key, uint32_t pointer, uint32_t subtree);

 private:
  void Changing();
  void MarkDirty() {
    dirty_ = true;
    if (DirtyListSlot < 0) owner_->PageDirtied(*this);
  }
  void UpdateSlots(int first, int last, int& packed);
  // ComparePageKeys of the owner, done here for keys that compare as bytes.
  int Compare(const uint8_t* slotKey, const uint8_t* key, int length) const;
  int LastNotAbove(const uint8_t* key, int length, int limit) const;
  // Opens slot at + 1 holding key (pointer and count 0), or removes it; the
  // slot becomes current. No journal call.
  void InsertSlotAt(int at, const uint8_t* key);
  void RemoveSlotAt(int at);
  void ComputeSlot(int slot);  // L, T of one slot
  void RecountPacked();
  // Packs the entries of a compressed leaf; answers the bytes written.
  int PackLeaf(uint8_t* area) const;
  void UnpackLeaf(const uint8_t* area);
  void ResizeSlots(int count);
  // Capacity for `bytes` of expanded keys.
  void ReserveKeys(size_t bytes);
  // Subtree, Lead and Trail sized to what the page's kind holds for count
  // slots; added entries are 0.
  void FitSlotArrays(size_t count);
  // The content of a new page, keeping the room its arrays hold.
  void ClearContent();
  [[noreturn]] void Corrupt() const;

  TIndexPageOwner* owner_;
  TPageFormat format_;
  // What the last search answered, and whether that was the answer of the
  // search before it or the slot after: a search of keys in their order
  // tries those two slots first. They are compared, not trusted, so a page
  // changed in between is searched as right as any other. Beside the
  // entry count and the keys' address, which every search reads.
  mutable int lastAnswer_ = 0;
  mutable bool answersFollow_ = false;
  TPageContent c_;
  bool dirty_ = false;
  uint16_t pins_ = 0;
  uint32_t position_ = 0;
  uint32_t parent_ = 0;
  int current_ = 1;
  int probe_ = 1;
};

#endif  // QN_ENGINE_INDEX_PAGE_H
