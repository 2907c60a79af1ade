// The index file (.IDX) of a table: its header with the index descriptors,
// the per-index page caches and free lists, key comparison, the B+tree key
// operations (index_btree.cpp) and the cursor with its ranges and record
// sets (index_cursor.cpp).
//
// File header, 4096 bytes at offset 0 (little-endian; enciphered as a whole
// with the table's content seeds when the table is encrypted):
//
//   offset  width     field
//        0      4     u32 change counter, +1 on every header write
//        4      4     reserved, 0
//        8      1     version, 3
//        9      4     u32 position of the next page to append (4096 when empty)
//       13      1     number of secondary indexes, 0..30
//       14  33*120    index descriptors 0..32 (below)
//     3974      4     u32 record count: active records of the table
//     3978      1     no-primary-index flag (records only in physical order)
//     3979      1     header-changed flag (in memory; written as it stands)
//     3980    116     reserved, 0
//
// Index descriptor, 120 bytes at 14 + 120 * slot:
//
//        0     31     name: length byte + up to 30 characters ("" for the primary)
//       31      2     u16 key length, 1..1036
//       33      1     descending (whole index)
//       34      1     case-insensitive
//       35      1     unique
//       36      1     key compression (TKeyCompression)
//       37      1     number of key fields, 0..16
//       38     16     per-field descending flags
//       54     32     key field numbers, u16 each, 1-based, in key order
//       86      4     u32 root page position, 0 = empty index
//       90      4     u32 head of this index's free-page list, 0 = none
//       94     26     reserved, 0
//
// Slots: 0 primary index; 1..30 secondary indexes in order of definition;
// 31 the deleted-records index "Sys Deleted" (key: deleted flag byte + row
// id big-endian with the top bit inverted; one key per physical record,
// kept only while the table has a primary index); 32 reserved.
//
// Pages follow the header at multiples of 4096 (index_page.h). Each index
// owns its pages: its tree and its free list, chained through the next
// field of freed pages. Every page position below the next-page position
// is either in one index's tree or on one index's free list.
#ifndef QN_ENGINE_INDEX_FILE_H
#define QN_ENGINE_INDEX_FILE_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/file_handler.h"
#include "engine/index_page.h"
#include "engine/index_record_set.h"
#include "engine/probe_table.h"

struct TLocaleCollation;

constexpr int kIndexHeaderSize = 4096;
constexpr int kIndexDescriptorSize = 120;
constexpr int kIndexSlots = 33;
constexpr int kDeletedIndex = 31;          // "Sys Deleted"
constexpr int kDeletedKeyLength = 5;
constexpr uint8_t kPhysicalOrder = 255;    // index number of the physical record order
constexpr int kMaxSecondaryIndexes = 30;
constexpr int kMaxKeyFields = 16;
constexpr int kPageCacheCapacity = 31;
// Pages a full cache gives up are kept, dirty ones too, in the index file's
// store of spare pages until it holds this many; a later fetch takes them
// back without reading the file. Changes in the order of one key touch the
// leaves of every other index at random, and once those leaves outnumber
// the store nearly every such change gives up a dirty page (a write) and
// reads one back. 4096 pages hold the indexes of a table of some 100,000
// records of a few keys whole. A page kept unpacked takes about 4.9 KB (its
// block of keys, one entry area; its pointers; the object), a compressed
// leaf more, as its keys are held whole: a full store costs some 20 MB.
constexpr int kSparePageLimit = 4096;
constexpr int kMaxPagePins = 64;
constexpr uint8_t kIndexFileVersion = 3;

// One index descriptor, decoded.
struct TIndexDescriptor {
  std::string Name;             // at most 30 characters
  uint16_t KeyLength = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  uint8_t Compression = kcNone;
  uint8_t FieldCount = 0;
  std::array<uint8_t, kMaxKeyFields> FieldDescending{};
  std::array<uint16_t, kMaxKeyFields> FieldNumbers{};
  uint32_t Root = 0;
  uint32_t FreeHead = 0;

  static TIndexDescriptor Decode(const uint8_t* bytes);
  void Encode(uint8_t* bytes) const;  // all 120 bytes
};

// What the index file needs of its table's data file.
class TIndexFileOwner {
 public:
  // The data file's name as opened (.DAT), for error messages.
  virtual std::string TableFileName() const = 0;
  // 0 = no locale: keys compare as plain bytes.
  virtual uint16_t LanguageId() const = 0;
  // The table's collation table (256 bytes; first = lowest, last = highest).
  virtual const uint8_t* CollationTable() const = 0;
  // The locale's string comparison (string sort) of exactly length bytes of
  // each side: -1, 0 or 1.
  virtual int CompareKeyText(const uint8_t* a, const uint8_t* b, int length) const = 0;
  // The locale's collation CompareKeyText compares in, for the index file
  // to compare key texts in it without a call per comparison; nullptr where
  // CompareKeyText is an order of its own (or there is no locale).
  virtual const TLocaleCollation* KeyTextCollation() const { return nullptr; }
  // Type and data size of stored field `field` (1-based); false if none.
  virtual bool KeyFieldInfo(uint16_t field, uint8_t& type, uint8_t& dataSize) const = 0;
  // Enciphers or deciphers bytes of the index file in place with the
  // table's content seeds (one run); nothing when the table is plain.
  virtual void CipherIndexBytes(uint8_t* bytes, size_t length) = 0;
  // Run before a page is read from disk: the table's change test. True when
  // another program changed the table; the index file has then been told
  // (header re-read, pages dropped, cursor moved back to its key) and the
  // running operation starts again from the root.
  virtual bool CheckForChanges() = 0;
  // Whether a page may be read from disk without the change test's lock
  // right now: asked before the read and again after it, a read between
  // two true answers is one no change of another program overlapped.
  virtual bool ReadsQuietly() { return false; }
  // Physical records of the table (next new record number - 1).
  virtual uint32_t PhysicalRecordCount() const = 0;
  // For a table without primary index (no deleted-records index to ask):
  // sets the bit of every record that is not deleted. False when a read
  // asked for a restart.
  virtual bool MarkActiveRecords(TRecordSet& set) = 0;
  // The key of a record buffer on the index file's current index.
  virtual void BuildCurrentKey(const uint8_t* recordBuffer, uint8_t* key) = 0;

 protected:
  ~TIndexFileOwner() = default;
};

// A filter whose result the index file combines into the current record set.
// The filter layer derives its compiled filters from this.
class TIndexFilter {
 public:
  virtual ~TIndexFilter() = default;
  // Sizes the result for `records` records and computes it from the
  // candidates. Answers true when a page fetch asked for a restart (the
  // result is then incomplete).
  virtual bool Evaluate(const TRecordSet& candidates, uint32_t records) = 0;
  // Re-tests one stored record: its bit becomes whether it passes.
  virtual void TestRecord(uint32_t records, uint32_t recordNumber, const uint8_t* recordBuffer) = 0;
  virtual void ClearRecord(uint32_t recordNumber) = 0;
  virtual const TRecordSet& ResultSet() const = 0;

  bool Active = false;
  // Candidates are narrowed by the active filters listed before this one.
  bool Combine = false;
};

// Page cache counters, for tuning and the benchmarks.
struct TPageCacheStats {
  uint64_t Hits = 0;
  uint64_t Misses = 0;
  uint64_t Appends = 0;
  uint64_t Writes = 0;
};

class TIndexFile : public TFileHandler, private TIndexPageOwner {
 public:
  // REQUIRES: owner outlives the index file.
  explicit TIndexFile(TIndexFileOwner* owner);
  ~TIndexFile() override;

  // ---- file ----
  // Blanks trimmed; any extension other than .IDX (any case) becomes .IDX.
  std::string MakeFileName(std::string_view name) override;
  // Opens, reads the header (version 3 or 12035), selects index 0 and goes
  // to the first record.
  void OpenFile() override;
  void CloseFile() override;
  // A new file: the empty header with slot 31 set up.
  void CreateNew() override;

  // ---- header ----
  void ReadHeader();
  // Writes the header when forced or changed; every write counts up the
  // change counter.
  void WriteHeader(bool force);
  // Whether the change counter on disk differs from ours (then re-read).
  bool HeaderChanged();
  // Cuts the file to its header: every index empty, record count 0.
  void EmptyFile();
  void IncRecordCount();
  void DecRecordCount();
  uint32_t RecordCount() const;
  uint32_t ChangeCounter() const;
  uint32_t NextPagePosition() const;
  bool NoPrimaryIndex() const;
  int SecondaryIndexCount() const;
  bool HeaderDirty() const;
  const uint8_t* HeaderImage() const { return header_.data(); }
  // The page at position as stored, deciphered, for checking its bytes;
  // a short file reads as zeros.
  void ReadPageImage(uint32_t position, uint8_t* image);

  // ---- index selection and definition ----
  // 0..32 or kPhysicalOrder. Answers false (nothing changes) for a slot
  // that holds no index. Switching clears the cursor position.
  bool SelectIndex(int number);
  // Selects index 0, then the secondary index of that name (any case).
  bool SelectIndexByName(std::string_view name);
  // Exclusive only (10253); 9993, 9487, 12292 as the rules say. 0 key
  // fields: the table has no primary index.
  void DefinePrimaryIndex(const TIndexDescriptor& descriptor);
  // Exclusive only (10253); 9487, 10010, 10022, 10027, 12292.
  void AddSecondaryIndex(const TIndexDescriptor& descriptor);
  // Exclusive only; zeroes the descriptor except its free-list head.
  void ClearDescriptor(int slot);
  // Selects the first of indexes 0..n whose first key field is `field`
  // (string fields: with that case-insensitivity unless anyCase).
  bool FindIndexOnField(uint16_t field, bool caseInsensitive, bool anyCase);
  std::array<uint8_t, kIndexDescriptorSize> Descriptor(int slot) const;
  TIndexDescriptor DescriptorOf(int slot) const;
  // The same, decoded once and kept while the slot's descriptor bytes stay
  // as they are (they are compared on every call, which costs less than a
  // decode). The reference holds until the next call for the slot.
  const TIndexDescriptor& CachedDescriptorOf(int slot) const;
  uint16_t KeyLengthOf(int slot) const;

  int CurrentIndex() const { return index_; }
  // The selected index's name (a TIndexSwitch leaves it as it is).
  const std::string& CurrentIndexName() const { return indexName_; }
  uint16_t KeyLength() const { return keyLength_; }
  uint8_t KeyFieldCount() const { return fieldCount_; }
  bool Descending() const { return descending_; }
  bool Unique() const { return unique_; }
  uint8_t Compression() const { return compression_; }
  bool CaseInsensitive() const { return caseInsensitive_; }
  // Physical record order: index 255, or index 0 without primary index.
  bool PhysicalOrder() const { return index_ == kPhysicalOrder || (index_ == 0 && NoPrimaryIndex()); }

  // -1, 0 or 1 for slotKey below, equal to or above key over `length`
  // bytes, in the order of index `slot` (descending negates).
  int CompareKeys(const uint8_t* slotKey, const uint8_t* key, int slot, bool descending, int length) const;
  // The same with the current index.
  int CompareCurrent(const uint8_t* slotKey, const uint8_t* key, int length) const;

  // ---- pages of the current index ----
  // The page at position, pinned. False (and no page) when position is 0 or
  // the table's change test asks for a restart.
  bool FetchPage(uint32_t position, bool headerOnly, TPage*& page);
  void ReleasePage(TPage* page) {
    if (page && page->Pins() > 0) page->SetPins(uint16_t(page->Pins() - 1));
  }
  // A page from the free list or appended; reset and pinned.
  TPage* AllocatePage();
  // Puts the page at the head of the current index's free list.
  void FreePage(TPage* page);
  uint32_t Root() const;
  void SetRoot(uint32_t position);
  uint32_t FreeHead() const;
  void SetFreeHead(uint32_t position);
  // Writes every dirty page of indexes 0..n and 31, adjacent pages in one write.
  void FlushPages();
  void ResetPages();
  void UnpinAll();
  void FreePages();
  void TrimCaches();
  const TPageCacheStats& CacheStats() const { return stats_; }
  void ResetCacheStats() { stats_ = {}; }

  // ---- locks ----
  bool LockRange();
  bool UnlockRange();
  bool LockUserSlot();
  bool UnlockUserSlot();
  bool RangeLocked() const { return rangeLockHeld_; }
  bool UserSlotLocked() const { return userSlotHeld_; }

  // ---- B+tree of the current index (index_btree.cpp) ----
  bool FindKeyExact(const uint8_t* key);
  // 9729 when the primary or a unique index already holds the key.
  void CheckUnique(const uint8_t* key);
  // Adds the entry; 9729 (and nothing changed) when the key is there.
  void InsertKey(const uint8_t* key, uint32_t recordNumber);
  // 8708 (and nothing changed) when the key is missing.
  void DeleteKey(const uint8_t* key);
  void UpdateKey(const uint8_t* oldKey, const uint8_t* newKey, uint32_t recordNumber);

  // Key changes between BeginKeyChanges and EndKeyChanges(false) are undone
  // in the caches and the header: pages, counts, roots, free lists. Nests;
  // every key operation runs inside one.
  void BeginKeyChanges();
  void EndKeyChanges(bool undo);

  // ---- filters ----
  // Takes the filter; 10051 for none.
  int AddFilter(std::unique_ptr<TIndexFilter> filter, TIndexFilter** handle);
  // 10050 unless handle is an active filter here; `replace` answers false
  // when it had no expression (10051).
  int ReplaceFilterExpression(TIndexFilter* handle, const std::function<bool(TIndexFilter&)>& replace);
  int RemoveFilter(TIndexFilter* handle);      // nullptr = all
  int ActivateFilter(TIndexFilter* handle);    // nullptr = all
  int DeactivateFilter(TIndexFilter* handle);  // nullptr = all
  int RefreshFilter(TIndexFilter* handle);
  int FilterCount() const { return int(filters_.size()); }
  TIndexFilter* FilterAt(int index) const { return filters_[index].get(); }

  // ---- cursor (index_cursor.cpp) ----
  void First();
  void Last();
  void MoveBy(int32_t n);
  bool FindKey(const uint8_t* key, int length, bool nearest, bool keepEnds);
  bool GotoKeyExact(const uint8_t* key, int length);
  void GotoPosition(int32_t n);
  void GotoRecord(uint32_t recordNumber);
  // Puts the cursor back where a walk had reached: on key (on record
  // number `record` in the slot order) while it is still there, else
  // between its neighbours, before the first key (member) after it, or
  // after the last one (the end flag set) when none follows. `before` asks
  // for the place just before the key or record even when it is there.
  // Another program's change may have taken away the key the walk stood
  // on: it goes on from where it stood, skipping nothing and giving
  // nothing twice.
  void ReturnTo(const uint8_t* key, bool before);
  void ReturnToRecord(uint32_t record, bool before);
  // Whether the cursor stands just before its current slot (record), as
  // ReturnTo leaves it: the next step forward lands on that slot itself.
  // Whatever else puts the cursor somewhere, or hands out its record
  // (HandedOut), ends it.
  bool BeforeCurrent() const { return beforeCurrent_; }
  void HandedOut() { beforeCurrent_ = false; }
  void ClearPosition();
  // The current key (nullptr without current page).
  const uint8_t* CurrentKey() const;
  uint32_t CurrentRecord() const;
  int32_t RangePosition();
  int32_t ViewCount();
  int RunLength(int limit, bool forward);
  // In slot order under a record set: the slots from the current record to
  // the farthest member after it (before it, backward) that one read of at
  // most `limit` slots takes in, each member no more than kMemberGap slots
  // from the one before; 1 where none is. A walk through a filter's scattered
  // members thus reads a span per run of them instead of a record each.
  int MemberSpan(int limit, bool forward) const;
  static constexpr uint32_t kMemberGap = 16;
  int32_t Ordinal() const {
    SettleOrdinal();
    return ordinal_;
  }
  bool AtStart() const { return startFlag_; }
  bool AtEnd() const { return endFlag_; }
  void SetStartFlag(bool on) { startFlag_ = on; }
  void SetEndFlag(bool on) { endFlag_ = on; }

  void SetRangeStart(const uint8_t* key);
  void SetRangeEnd(const uint8_t* key);
  void ActivateRange();
  void ResetRange();
  void ComputeRangeOrdinals();
  bool RangeActive() const { return rangeActive_; }
  int32_t RangeStartOrdinal() const { return rangeStart_; }
  int32_t RangeEndOrdinal() const { return rangeEnd_; }
  const uint8_t* RangeStartKey() const { return rangeStartKey_.data(); }
  const uint8_t* RangeEndKey() const { return rangeEndKey_.data(); }

  // Keys k with low <= k <= high over `length` bytes. False when a page fetch
  // asked for a restart (count is then 0).
  bool CountKeysBetween(const uint8_t* low, const uint8_t* high, int length, int32_t& count);
  // Sets the bit of the record of every such key (the set is cleared first).
  bool CollectKeysBetween(const uint8_t* low, const uint8_t* high, int length, TRecordSet& set);

  // One end of a span of keys: the keys equal to Key belong to the span when
  // Inclusive; without Key the span is open at that end.
  struct TKeyBound {
    const uint8_t* Key = nullptr;
    bool Inclusive = true;
  };
  // The ordinals of the first and the last key of the span low..high in the
  // current index's order, compared over `length` bytes by the index's own
  // comparison (so no key between two others is ever left out, whatever the
  // collation); first > last when the span holds no key. False when a page
  // fetch asked for a restart.
  bool KeyOrdinals(TKeyBound low, TKeyBound high, int length, int32_t& first, int32_t& last);
  // Sets the records of the keys with ordinals from..to (the set keeps its
  // other bits). False on a restart.
  bool CollectOrdinals(int32_t from, int32_t to, TRecordSet& set);

  bool RecordSetActive() const { return setActive_; }
  void RebuildSets();
  void CombineSets();
  // The combination again after one record's membership changed (the
  // current set otherwise holds it already): that record's bit alone is
  // worked out, so that a run of record changes costs no pass over every
  // set each. A set grown meanwhile is combined whole.
  void CombineSetsAt(uint32_t recordNumber);
  void NoteRecordStored(uint32_t recordNumber, const uint8_t* recordBuffer);
  void NoteRecordDeleted(uint32_t recordNumber);
  const TRecordSet& CurrentSet() const { return currentSet_; }
  const TRecordSet& RangeSet() const { return rangeSet_; }
  const TRecordSet& ValidSet() const { return validSet_; }
  int32_t SetCount() const { return setCount_; }

  TIndexFileOwner* Owner() const { return owner_; }
  // True while the index file writes a page that the key change under way
  // has not changed (it holds only what earlier changes made).
  bool WritingCommittedPage() const { return committedWrite_; }
  // Told, before the first page of a flush is written, of each run of pages
  // the key change under way has changed that the flush will write (the
  // bytes as they will be written): its journal saves them all at once.
  virtual void AnnounceWrite(int64_t position, int32_t count, const uint8_t* bytes) {
    (void)position, (void)count, (void)bytes;
  }
  // Raises the engine error with the table's and the current index's names.
  [[noreturn]] void IndexError(uint16_t code);

 private:
  friend class TIndexSwitch;
  friend class TKeyOperation;
  friend struct TIndexTree;
  friend struct TIndexCursor;

  // TIndexPageOwner
  TPageFormat CurrentPageFormat() const override;
  int ComparePageKeys(const uint8_t* slotKey, const uint8_t* key, int length) const override;
  void CipherPage(uint8_t* image, size_t size) override;
  [[noreturn]] void PageError(uint16_t code) override;
  void PageChanging(TPage& page) override;
  void SlotChanging(TPage& page, TSlotChange change, int slot) override;
  void PageDirtied(TPage& page) override;
  void PageDropped(TPage& page) override;

  // A cache's pages in no order; their LastUse tells the least recently
  // used one, and they are chained in that order (UsedBefore, UsedAfter)
  // from the slot's newestUse_ to its oldestUse_, so that a page to give
  // up is found without a look at every page: the oldest unpinned one.
  using TCache = std::vector<std::unique_ptr<TPage>>;

  // Every page object that became dirty since the last flush (cached,
  // spare or about to be either); pages leave it when reset or destroyed,
  // and a flush empties it. Declared before the caches, so that it outlives
  // every page.
  std::vector<TPage*> dirtyPages_;

  // CachedDescriptorOf: per slot the bytes last decoded and what they gave.
  static constexpr int kDecodedBytes = 94;  // the bytes Decode reads
  struct TDecodedDescriptor {
    bool Valid = false;
    std::array<uint8_t, kDecodedBytes> Bytes{};
    TIndexDescriptor Descriptor;
  };
  mutable std::array<TDecodedDescriptor, kIndexSlots> decoded_;
  // Per index, its key fields' types, sizes and directions, read when the
  // index is selected or switched to, so that a comparison of two keys
  // asks the table for none of them (it compares keys some twenty times
  // per key change).
  struct TKeyLayout {
    struct TField {
      uint16_t Size = 0;  // data size: the key holds a flag byte and Size bytes
      bool Text = false;
      bool Turned = false;  // sorted against the index's direction
    };
    bool Known = false;  // every field known to the table when it was read
    uint8_t Count = 0;
    const TLocaleCollation* Collation = nullptr;  // the owner's KeyTextCollation
    std::array<TField, kMaxKeyFields> Fields{};
  };
  std::array<TKeyLayout, kIndexSlots> keyLayouts_{};

  // Header fields.
  uint8_t* DescriptorBytes(int slot) { return header_.data() + 14 + kIndexDescriptorSize * slot; }
  const uint8_t* DescriptorBytes(int slot) const { return header_.data() + 14 + kIndexDescriptorSize * slot; }
  void MarkHeaderChanged();
  void SetNextPagePosition(uint32_t position);
  void InitHeader();
  // The current index's name and key properties from its descriptor;
  // LoadKeyCopies the key properties alone.
  void LoadIndexCopies();
  void LoadKeyCopies();
  // Index `slot`'s key fields as the table knows them now, without a
  // collation; answers whether its keys, in its locale's order, are in
  // their bytes' order: no text field (the only kind the locale weighs) and
  // no field sorted against the index's direction.
  bool ReadKeyLayout(int slot, TKeyLayout& layout) const;
  // The same into keyLayouts_[slot], with the table's collation for its
  // texts.
  bool LoadKeyLayout(int slot);
  // Two keys of a layout's fields over `length` bytes, in the direction of
  // `descending`: -1, 0 or 1.
  int CompareByLayout(const TKeyLayout& layout, const uint8_t* a, const uint8_t* b, int length,
                      bool descending) const;
  void RequireExclusive();
  void CheckKeyFields(const TIndexDescriptor& descriptor);
  std::string IndexDisplayName(int slot) const;

  // Cache.
  // A free slot in front of the cache, holding a reset page, or `incoming`
  // (a page taken from the spare store) as it is. A failure (a write, or
  // memory) leaves every page where it was, `incoming` with the caller.
  TPage* MakeSlotFree(TCache& cache, std::unique_ptr<TPage>* incoming = nullptr);
  void WriteOnePage(TPage& page);
  // Takes the pages that are clean again off the list of dirty pages.
  void ForgetCleanPages();
  void ValidatePosition(uint32_t position);
  // A fetch that must succeed (key changes run under the write lock, where
  // no restart can come): a restart request is a corrupt state.
  TPage* FetchForChange(uint32_t position);
  // FetchPage of a position of the current index that is not cached (the
  // next page position: appended; any other checked first).
  bool FetchUncached(uint32_t position, bool headerOnly, TPage*& page);
  void ForgetCursorPage();

  // Record sets.
  void UpdateSetMode();
  bool NeedSetMode() const;
  void SizeCurrentSet();
  bool BuildRangeSet();
  bool BuildValidSet();
  bool EvaluateFilter(TIndexFilter& filter, bool narrowByEarlier);
  int FindFilter(TIndexFilter* handle) const;
  // Sets the active flag of one filter (nullptr = all); 10050 when unknown.
  int SetFilterActive(TIndexFilter* handle, bool active);

  TIndexFileOwner* owner_;
  std::array<uint8_t, kIndexHeaderSize> header_{};
  bool userSlotHeld_ = false;
  bool rangeLockHeld_ = false;
  uint16_t userSlot_ = 0;
  std::array<TCache, kIndexSlots> caches_;
  std::array<int, kIndexSlots> capacity_;
  // Per cache a table from position to page, so that neither a hit nor a
  // miss walks the cache: open addressing, linear probing from entry
  // (position / 4096) % kTableSize; it names every page of the cache whose
  // position is not 0, once, and nothing else. A page leaves the table
  // before its position changes and before it leaves the cache.
  static constexpr int kTableSize = 64;  // more than twice the cache's 31 pages
  // The most pages a flush writes at once, outside a change's journaled ones.
  static constexpr size_t kFlushRunPages = 64;
  using TPositionTable = std::array<TPage*, kTableSize>;
  std::array<TPositionTable, kIndexSlots> positions_{};
  uint64_t useClock_ = 0;  // fetches so far: a page's LastUse
  std::array<TPage*, kIndexSlots> newestUse_{};
  std::array<TPage*, kIndexSlots> oldestUse_{};
  // A page just put in the slot's cache, or fetched from it, becomes the
  // most recently used one.
  void MarkUsed(int slot, TPage* page);
  void UnchainUse(int slot, TPage* page);
  // Puts a page that is not chained at the newest end.
  void ChainNewest(int slot, TPage* page);
  // Chains the slot's pages afresh by their LastUse and numbers their
  // CacheSlot (the cache was cut or emptied).
  void RechainUse(int slot);
  static size_t HomeOf(uint32_t position) { return (position / kIndexPageSize) % kTableSize; }
  // The cached page of the current index at position, or nullptr;
  // PinCached pins it once more and counts the hit.
  TPage* CachedPage(uint32_t position);
  TPage* PinCached(uint32_t position);
  // Enters a page of the current index's cache, just given its position,
  // in the table.
  void EnterPosition(TPage* page);
  // Takes the page (of the slot's cache, position unchanged since it was
  // entered) out of the table; nothing when it is not there.
  void LeavePosition(int slot, TPage* page);
  // Empties the slot's table (its cache is emptied, or its pages reset).
  void ClearPositions(int slot) { positions_[size_t(slot)].fill(nullptr); }
  TPageCacheStats stats_;
  // The store of spare pages (unpinned, each of the index in Slot): its
  // entries in one array, chained from the most recently given up to the
  // oldest, and a table from position to entry (every stored position
  // once). A miss looks the position up here first: the table and the
  // entries lie in a few contiguous blocks, so a lookup touches a cache line
  // or two, and a page put in or taken out allocates nothing once the table
  // has grown. The entries are made all at once when the first page comes
  // in (a small table never fills its cache) and never move after, so the
  // table holds their addresses.
  struct TSparePage {
    uint32_t Position = 0;
    int Slot = 0;
    int Newer = -1, Older = -1;  // neighbours in the chain, -1 = none
    // The page's block of keys (nullptr when empty), its entry count and
    // key length, its pointers and subtree counts (nullptr: none): what a
    // key change reads first of the page, known without a look at the
    // page object. Only loads are started from them (a stored page does
    // not change; a load started at a stale address would do no harm).
    const uint8_t* Keys = nullptr;
    const uint32_t* Pointers = nullptr;
    const uint32_t* Subtree = nullptr;
    int Count = 0;
    int KeyLength = 0;
    std::unique_ptr<TPage> Page;
  };
  std::vector<TSparePage> spares_;     // kSparePageLimit + 1 entries, or none yet
  std::vector<int> spareFree_;         // entries holding no page
  TNumberTable<TSparePage> spareByPosition_;
  int spareNewest_ = -1, spareOldest_ = -1;
  int spareCount_ = 0;
  // The entry holding position, -1 if none.
  int FindSpare(uint32_t position) const;
  // Takes the page of that entry out of the store.
  std::unique_ptr<TPage> RemoveSpare(int entry);
  // Writes the store's oldest page if the next page kept pushes it out.
  void WriteOldestSpareIfFull();
  // Puts an unpinned page of the slot into the store; when the store
  // overflows, its oldest page is written (when dirty) and its object
  // answered for reuse, else nullptr. The page is taken from `page` only
  // once nothing can fail: memory that runs out leaves it there.
  std::unique_ptr<TPage> KeepSpare(int slot, std::unique_ptr<TPage>& page);
  // The page of that position out of the store, or nullptr.
  std::unique_ptr<TPage> TakeSpare(uint32_t position);
  // Empties the store, writing its dirty pages first when asked.
  void DropSpares(bool writeDirty);
  // Whether the write under way holds only what earlier changes made: such
  // a write needs no journal, and taking the current change back must not
  // undo it.
  bool committedWrite_ = false;

  // Cursor. In slot order the ordinal of a record gone to directly is
  // counted only when asked for (a count over the whole set): a run of
  // record changes goes to each of its records and never asks.
  mutable int32_t ordinal_ = 0;
  mutable bool ordinalOwed_ = false;
  void SettleOrdinal() const {
    if (!ordinalOwed_) return;
    ordinal_ = int32_t(currentSet_.CountUpTo(curRecord_));
    ordinalOwed_ = false;
  }
  TPage* curPage_ = nullptr;  // pinned while current
  uint32_t curRecord_ = 0;
  std::string indexName_;
  int index_ = 0;
  uint16_t keyLength_ = 0;
  uint8_t fieldCount_ = 0;
  bool descending_ = false;
  bool unique_ = false;
  uint8_t compression_ = kcNone;
  bool caseInsensitive_ = false;
  bool binaryKeys_ = true;  // keys of the current index compare as bytes
  bool endFlag_ = true;
  bool startFlag_ = true;
  bool beforeCurrent_ = false;  // see BeforeCurrent
  int32_t rangeStart_ = 0;
  int32_t rangeEnd_ = 0;
  int32_t setCount_ = 0;
  std::array<uint8_t, kMaxKeyLength> rangeStartKey_{};
  std::array<uint8_t, kMaxKeyLength> rangeEndKey_{};
  bool rangeActive_ = false;
  bool rangeStale_ = false;  // keys changed since the range ordinals were computed
  std::vector<std::unique_ptr<TIndexFilter>> filters_;
  bool setActive_ = false;
  TRecordSet currentSet_;
  TRecordSet rangeSet_;
  TRecordSet validSet_;
  bool rebuildingSets_ = false;
  bool combiningSets_ = false;

  // Undo journal of the key change under way. An entry holds a page's whole
  // former contents, or how to take back one single change of it: a node
  // slot's count set, a slot opened, a slot taken out (its key in Content's
  // key bytes). Most key changes open or take out one leaf slot and count
  // one up or down in each node above, and the pages' whole contents would
  // be copied for that. Entries are undone last first, each over the page
  // as the ones after it left it, so that single changes recorded before an
  // image of the same page are taken back over the image.
  enum class TUndo : uint8_t { Image, Count, Inserted, Removed };
  struct TJournalPage {
    int Slot;
    uint32_t Position;
    TPageContent Content;
    TUndo Kind = TUndo::Image;
    int PageSlot = 0;             // the slot of a single change
    uint32_t FormerCount = 0;     // Count, Removed
    uint32_t FormerPointer = 0;   // Removed
  };
  // Single changes on record per page before its whole image is taken: a
  // long change (a statement's) keeps no more than this of any page.
  static constexpr uint8_t kMaxSlotChanges = 6;
  int journalDepth_ = 0;
  uint32_t journalSerial_ = 0;
  // The header as the change under way found it, taken back by an undo:
  // the fields a key change sets (roots, free heads, next page, record
  // count, counter and changed flag) each saved before their first change,
  // newest last, and the whole header once anything else of it changes
  // (headerSaved_; nothing is saved after that). An undo puts the whole
  // back, then the saved fields, newest first.
  struct THeaderUndo {
    uint16_t Offset;
    uint8_t Size;
    std::array<uint8_t, 4> Bytes;
  };
  static constexpr size_t kMaxHeaderUndo = 64;  // past this the whole header is saved
  std::vector<THeaderUndo> headerUndo_;
  bool headerSaved_ = false;
  std::array<uint8_t, kIndexHeaderSize> journalHeader_{};
  uint32_t journalNextPage_ = 0;  // the next page position when the change began
  // Called before header bytes change: the whole header, or `size` (<= 4)
  // bytes at offset.
  void HeaderChanging();
  void HeaderChanging(int offset, int size);
  // The first journalSize_ entries hold the change under way; the others
  // keep their storage for reuse.
  std::vector<TJournalPage> journal_;
  size_t journalSize_ = 0;
  static constexpr size_t kKeptJournalPages = 64;
  // The image entry of each position, kept once a change holds more entries than a
  // short walk over the entries finds quickly (a statement may change
  // thousands of pages, each looked up at every change of it).
  std::unordered_map<uint32_t, size_t> journalAt_;
  static constexpr size_t kJournalWalk = 32;
  // The first whole-image entry of the change under way at position, or null.
  const TJournalPage* JournalEntryAt(uint32_t position) const;
  // Appends an entry of the current index.
  TJournalPage& NewJournalEntry(uint32_t position, TUndo kind, int pageSlot);
  // Keeps the map of images once the change holds more than kJournalWalk
  // entries, the newest of the kind given.
  void MapJournalImages(TUndo newest);
  // Records a single change of a page, or its whole image when the page
  // has had its share of single changes; false when nothing need be
  // recorded (new page, or its image on record).
  bool NewSlotChange(TPage& page, TUndo kind, int slot);
  // Takes one single change back on a page.
  static bool TakeBack(TPage& page, const TJournalPage& change);
  void ClearJournal();
  void UndoKeyChanges();
};

#endif  // QN_ENGINE_INDEX_FILE_H
