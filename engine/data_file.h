// A table's data file (.DAT; layout in data_file_format.h) with what the
// engine needs around it: the open checks, the header and descriptors in
// memory, raw record slots (scrambled on disk when the table is encrypted),
// the lock protocol between programs (table_lock.h), and the password check.
// One TDataFile serves one open table or query cursor; two TDataFile objects
// on one table conflict through their locks exactly as two programs do.
//
// The record cache, the record operations, the cursor and table creation
// build on this class; their state has its place in the fields below.
#ifndef QN_ENGINE_DATA_FILE_H
#define QN_ENGINE_DATA_FILE_H

#include "engine/blob_file.h"
#include "engine/data_file_format.h"
#include "engine/data_file_journal.h"
#include "engine/expression.h"
#include "engine/file_handler.h"
#include "engine/index_file.h"
#include "engine/probe_table.h"
#include "engine/record_filter.h"
#include "engine/table_lock.h"
#include "engine/table_password.h"

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TDataFile;
class TRecordChange;
class TTableJournal;
struct TTableJournalDeleter {
  void operator()(TTableJournal* journal) const;
};

// The data file as its index file sees it (data_file_records.cpp).
class TDataFileIndexLink final : public TIndexFileOwner {
 public:
  explicit TDataFileIndexLink(TDataFile& file) : FFile(file) {}
  std::string TableFileName() const override;
  uint16_t LanguageId() const override;
  const uint8_t* CollationTable() const override;
  int CompareKeyText(const uint8_t* a, const uint8_t* b, int length) const override;
  const TLocaleCollation* KeyTextCollation() const override;
  bool KeyFieldInfo(uint16_t field, uint8_t& type, uint8_t& dataSize) const override;
  void CipherIndexBytes(uint8_t* bytes, size_t length) override;
  bool CheckForChanges() override;
  bool ReadsQuietly() override;
  uint32_t PhysicalRecordCount() const override;
  bool MarkActiveRecords(TRecordSet& set) override;
  void BuildCurrentKey(const uint8_t* recordBuffer, uint8_t* key) override;

 private:
  TDataFile& FFile;
};

// The data file as its blob file sees it (data_file_records.cpp).
class TDataFileBlobLink final : public TBlobFileOwner {
 public:
  explicit TDataFileBlobLink(TDataFile& file) : FFile(file) {}
  std::string DataFileName() const override;
  int BlobBlockSize() const override;
  bool IsEncrypted() const override;
  bool LockForOperation() override;

 private:
  TDataFile& FFile;
};

// One cached record: the stored record followed by the computed area.
class TRecord {
 public:
  TRecord(TDataFile* owner, int bufferSize);
  ~TRecord();
  TRecord(const TRecord&) = delete;
  TRecord& operator=(const TRecord&) = delete;

  // Pins keep a record in the cache; more than 64 raise 8962.
  void Pin();
  void Unpin();
  void ResetPins();
  // Copies a raw stored record in (unscrambling it when the table is
  // encrypted); an active record's bytes 1 to 4 become its record number.
  void LoadFrom(const uint8_t* stored);
  // Copies the stored part out, scrambled when the table is encrypted.
  void StoreTo(uint8_t* stored);
  void SetRecordNumber(uint32_t n);
  // Zeroes the buffer; with newRowId the header's row id counter advances
  // and the record takes the new id. Bytes 1 to 4 become the record number;
  // dirty, evaluated and batch mark are cleared.
  void InitBuffer(bool newRowId);
  // Bytes 9 to the end of another whole record buffer; marks the record
  // dirty and its computed fields unevaluated.
  void CopyDataFrom(const uint8_t* buffer);
  // The setters mark the record dirty. The chain link is bytes 1 to 4 of a
  // deleted record (0 for an active one).
  void SetDeleted(bool deleted);
  uint32_t ChainLink() const { return Deleted() ? le::Get32(&FBuffer[1]) : 0; }
  void SetChainLink(uint32_t link);
  void SetRowId(uint32_t rowId);
  void SetDirty(bool dirty);
  bool BatchMark() const { return FBatchMark; }
  void SetBatchMark(bool on) { FBatchMark = on; }
  bool Evaluated() const { return FEvaluated; }
  void SetEvaluated(bool on) { FEvaluated = on; }
  int BufferSize() const { return static_cast<int>(FBuffer.size()); }

  bool Deleted() const { return FBuffer[0] != 0; }
  uint32_t RowId() const { return le::Get32(&FBuffer[5]); }
  uint32_t RecordNumber() const { return FRecordNumber; }
  int PinCount() const { return FPinCount; }
  bool Dirty() const { return FDirty; }
  uint8_t* Buffer() { return FBuffer.data(); }
  const uint8_t* Buffer() const { return FBuffer.data(); }

 private:
  TDataFile* FOwner;         // not owned
  friend class TDataFile;
  // Sets the dirty flag and enters the record in its file's dirty list.
  void MarkDirty();
  bool FDirty = false;
  bool FListed = false;  // stands in the file's dirty list
  uint16_t FPinCount = 0;
  bool FEvaluated = false;   // computed fields evaluated
  uint32_t FRecordNumber = 0;  // 0 = unused entry
  std::vector<uint8_t> FBuffer;
  bool FBatchMark = false;   // set while a read batch distributes records
  std::list<std::unique_ptr<TRecord>>::iterator FCacheEntry;  // where it stands in its file's cache
};

class TDataFile : public TFileHandler, public TFilterTable {
 public:
  // owner: the component that opened the file; not owned.
  explicit TDataFile(void* owner = nullptr);
  ~TDataFile() override;

  // The name with its extension replaced by ".DAT".
  std::string MakeFileName(std::string_view name) override;
  // Opens the data file and runs its checks (version 12035; counts, sizes,
  // descriptors and file length 8961; locale 15878; password 10498). Any
  // failure closes the file again and passes the error on.
  void OpenFile() override;
  // Releases every lock this cursor holds and closes the file.
  void CloseFile() override;
  // Creates the data file from the layout given to DefineTable: the header
  // and the stored descriptors (scrambled when encrypted), no records. The
  // file is then open. 10031 when open, 10253 when not exclusive.
  void CreateNew() override;
  // The header and stored descriptors CreateNew writes. While closed (10031).
  void DefineTable(const TDataHeader& header, const std::vector<TFieldDescriptor>& fields);

  // ---- table creation (data_file_create.cpp) ----
  //
  // An index definition: one 120-byte index descriptor of the index file
  // (index_file.h). Creation reads its options (descending 33, ignore case
  // 34, unique 35, compression 36, per-field descending 38..53) and its
  // field numbers (u16 at 54, up to 16, a 0 ending the list), and fills in
  // the field count, the key length and empty root and free-list positions.
  using TIndexDefinition = std::array<uint8_t, 120>;
  struct TTableDefinition {
    uint16_t Locale = 0;  // language id of the table's collation; 0 = none
    uint16_t SortId = 0;
    // Field n at position n - 1 with field number n. Name, type, subtype,
    // declared size, scale, required flag, minimum, maximum and default
    // texts (in the table locale's notation) are read; the rest is derived.
    std::vector<TFieldDescriptor> Fields;
    TIndexDefinition PrimaryIndex{};  // without fields: the table has no primary index
    std::vector<TIndexDefinition> SecondaryIndexes;
    uint32_t BlobBlockSize = 512;  // 64 to 65535
    std::string Description;       // up to 50 characters
    bool Encrypted = false;
    std::string Password;          // 1 to 15 characters once trimmed, when encrypted
    uint16_t CreateParam1 = 0;     // stored in the header, never read
    uint16_t CreateParam2 = 0;
    // Whether the primary index may have no fields; a primary field number
    // that names no field then ends its list.
    bool PrimaryMayBeEmpty = true;
    // A table nobody opens once its maker is gone (a result table deleted
    // when closed): made in place, without its files first whole beside
    // their names, since a kill leaves nothing anyone reads.
    bool Scratch = false;
  };
  // Creates the table's files from the definition with every check of a
  // creation, then leaves the table closed. REQUIRES: closed (10031), file
  // name and in-memory setting given, exclusive (10253), not read-only
  // (11013). Refusals: 10015 password, 15878 locale, 9492 no or more than
  // 1024 fields, 9487 more than 32 secondary indexes, 9498 blob block size
  // or more than 32 Blob fields, 10038 field name, 10000 field number, type,
  // size or scale, 10006 default/minimum/maximum text, 10023 index field,
  // 10026 key size, 10022 and 10027 index names, 9477 record size, 12292 a
  // Blob key field, and the errors of the files. Over a table on the disk,
  // each of its files read-only (11013, as a statement says it) or in use is
  // refused before anything is written. A table on the disk, new or made
  // over one there, is made whole or not at all: a failure reported leaves
  // what was there as it was, unless its message says the new table is
  // put in place when the table is next opened.
  void CreateTable(const TTableDefinition& definition);

  // ---- working descriptor set and computed fields ----
  //
  // Installs the working set on the open file (11014 when closed): fields 1
  // to n, the stored fields as they are stored and the computed fields
  // (descriptor byte 247) with, at the same position in `expressions`, their
  // compiled expression (none, or a shorter list: the field stays null). The
  // set is checked like a creation's fields (9492, 10038, 10000, 10006);
  // stored fields keep their offsets, which must lie in the stored record
  // (10000); computed fields are placed behind the stored record in
  // descriptor order, each taking its data size + 1 (9477 when the record
  // buffer would pass 65,535 bytes). The record cache is emptied and the
  // cursor put back before the first record. On a refusal nothing changes.
  // (data_file_create.cpp)
  void SetWorkingDescriptors(std::vector<TFieldDescriptor> fields, std::vector<TExpressionTree> expressions);
  // Lengthens the working set by trailing descriptors, or shortens it by
  // `count` (at least one field stays; 9492), with the same checks and
  // effects.
  void AppendWorkingDescriptors(std::vector<TFieldDescriptor> fields, std::vector<TExpressionTree> expressions);
  void DropWorkingDescriptors(int count);
  // The compiled expression of working field n, or none.
  const TExpressionNode* ComputedExpression(int field) const;
  // Evaluates every computed field that has an expression into its place
  // in the buffer's computed area, reading the record's fields through
  // GetField, with the table's locale. FetchRecord and SetField call it.
  // (data_file_validate.cpp)
  void EvaluateComputedFields(uint8_t* buffer);

  // Header and descriptors (valid while open).
  const TDataHeader& Header() const { return FHeader; }
  TDataHeader& Header() { return FHeader; }
  // Reads the header from the file and bounds it again (8961 when the
  // counts and sizes no longer agree with the open file); clears the
  // header-changed mark.
  void ReadHeader();
  // Writes the header: the change counter advances and the stamp of the
  // write is set; then the header-changed mark is cleared.
  void WriteHeader();
  uint16_t RecordSize() const { return FRecordSize; }
  uint32_t ReadAheadLimit() const { return FReadAheadLimit; }
  uint32_t RecordSlots() const { return FHeader.NextNewRecord() - 1; }
  int StoredFieldCount() const { return static_cast<int>(FStoredDescriptors.size()); }
  int WorkingFieldCount() const { return static_cast<int>(FWorkingDescriptors.size()); }
  // By number from 1; 0 or beyond the count raises 9985.
  const TFieldDescriptor& StoredDescriptor(int number) const;
  const TFieldDescriptor& WorkingDescriptor(int number) const;
  // The number of the field named so (without regard to case); 9985 when unknown.
  int FieldNumberByName(std::string_view name) const;
  const std::array<uint8_t, 256>& CollationTable() const { return FCollationTable; }

  // Raw record slots: count whole records from slot first on (first >= 1),
  // unscrambled on reading and scrambled on writing when encrypted. A short
  // read answers the whole records that came back when allowed, else 9217.
  uint32_t ReadRecordSlots(uint32_t first, uint32_t count, uint8_t* buffer, bool shortReadAllowed);
  void WriteRecordSlots(uint32_t first, uint32_t count, const uint8_t* buffer);

  // Encryption and password.
  bool IsEncrypted() const { return IsOpen() && FHeader.Encrypted() != 0; }
  std::string TablePassword() const;
  // Asked when the current session does not know the table's password; set
  // by the table component before opening.
  void SetPasswordCallback(TPasswordCallback callback) { FPasswordCallback = std::move(callback); }

  // Settings given while closed (10031 while open).
  void SetDeleteOnClose(bool value);
  void SetStrictChangeDetection(bool value);
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  void SetLockRetryCount(uint8_t count) { FLockRetryCount = count; }
  void SetLockWaitTime(uint16_t milliseconds) { FLockWaitTime = milliseconds; }

  // Locks (table_lock.h). Each succeeds at once without locking when the
  // table is exclusive or read-only by attribute.
  // Header lock of the data file (part of the write lock); answers success.
  bool LockHeader();
  bool UnlockHeader();
  // The user slots of the index and blob files, then the change test; answers
  // whether another program had changed the table. Skipped (no change) while
  // the read, write or operation lock is held. Failure 10249.
  bool LockForOperation();
  void UnlockForOperation();
  bool LockForReading();
  void UnlockForReading();
  // Header lock, index range, blob range, then the change test. Failure 10249.
  bool LockForWriting();
  void UnlockForWriting();
  // Excludes every record lock of other cursors. 10241 when refused after
  // lock retry count + 1 attempts; 10242 when the unlock fails.
  bool LockTable();
  void UnlockTable();
  // Record n, or the current record for n = 0. Skipped while this cursor
  // holds the table lock; a record already locked here is not locked again.
  // Unless strict change detection is on the operation lock is taken first
  // (released by the enclosing operation). 10258 when refused after lock
  // retry count + 1 attempts or when there is no current record.
  void LockRecord(uint32_t recordNumber = 0);
  // 10242 when the unlock fails or there is no current record; a record not
  // locked here is left alone.
  void UnlockRecord(uint32_t recordNumber = 0);
  void UnlockAllRecords();
  const std::vector<uint32_t>& LockedRecords() const { return FLockedRecords; }
  bool TableLocked() const { return FTableLocked; }

  // The index and blob files take part in the operation, read and write
  // locks through their user slots and range locks (LockCompanionOf(file));
  // set when they are opened, emptied when they close.
  void SetLockCompanions(TLockCompanion indexFile, TLockCompanion blobFile);

  // Runs the change test: answers whether another program has written the
  // table since this cursor last read its headers, re-reading them if so.
  bool ChangeTest();
  // How many times the change test found another program's change and
  // dropped this cursor's caches. A reader that takes a record and then its
  // blobs compares it before and after: when it moved, what was read first
  // may be older than what was read after, and the row is read again.
  uint32_t NoticedChanges() const { return FNoticedChanges; }
  // Reads that take no lock while the headers show nobody changing the table
  // (on by default, for every table of the process). Off, every read from
  // disk takes the operation lock.
  static void SetLockFreeReads(bool on);
  static bool LockFreeReads();
  // Tests hold a record read made without a lock at two points: after its
  // first look at the headers, before it reads (read false), and after it
  // read, before its second look (read true). When set, the watch sees both.
  static void SetQuietReadWatch(std::function<void(bool read)> watch);

  // ---- the table's files and records (data_file_records.cpp) ----
  //
  // OpenFile also opens the index file and, when the header counts blob
  // fields, the blob file, with the data file's settings; CreateNew creates
  // them (the index file without any index); CloseFile writes what an
  // exclusive table still holds and closes them.
  TIndexFile* IndexFile() const { return FIndexFile.get(); }
  TBlobFile* BlobFile() const { return FBlobFile.get(); }
  bool HasPrimaryIndex() const;
  // Removes every record, key and blob. 10253 unless exclusive, 11013 when
  // read-only.
  void EmptyTable();
  // Removes the data, index and blob files. REQUIRES: closed (10031).
  void DeleteTable();

  // Keeps the operation lock, once a read from disk has taken it, until the
  // outermost scope ends; with strict change detection the outermost scope
  // takes it at its start. Every operation that reads the table (a cursor
  // move, a search, a blob read, an index walk) runs inside one, so that no
  // other program writes between two of its reads.
  class TOperationScope {
   public:
    explicit TOperationScope(TDataFile& file);
    ~TOperationScope();
    TOperationScope(const TOperationScope&) = delete;
    TOperationScope& operator=(const TOperationScope&) = delete;

   private:
    TDataFile& FFile;
  };

  // Lets the record cache hold `records` records more than it does, up to
  // about 8 MB of them, while the object lives (a statement's rows, read
  // once and written once); the room goes again with the object, the
  // records it held dropped once clean. Memory refused on the way keeps
  // the cache at what it holds then.
  class TCacheRoom {
   public:
    TCacheRoom(TDataFile& file, uint32_t records);
    ~TCacheRoom();
    TCacheRoom(const TCacheRoom&) = delete;
    TCacheRoom& operator=(const TCacheRoom&) = delete;

   private:
    TDataFile& FFile;
  };
  // Reads the listed records the cache lacks (up to half its capacity of
  // them) in as few reads as their places allow, one span of the file of
  // up to the read-ahead limit each, and keeps them in the cache.
  // REQUIRES: the write lock held (a statement's run), so that nobody
  // changes the table under the read.
  void PrefetchRecords(std::vector<uint32_t> records);

  // The record buffer: the stored record followed by the computed area.
  int RecordBufferSize() const { return FRecordSize + FComputedAreaSize; }
  uint32_t CacheCapacity() const { return FCacheCapacity; }
  int CachedRecordCount() const { return static_cast<int>(FRecordCache.size()); }
  // The record, pinned (the caller unpins it). 0 gives none. The next new
  // record number appends a slot (9479 beyond the table's limits). None as
  // well when another program changed the table while it was read: the
  // cursor has then been put back and the caller starts again. readAhead
  // reads up to runLength records (the index's run of consecutive record
  // numbers), or as many as fit the read-ahead limit when runLength is 0,
  // in the direction (1 forward, 2 backward).
  // members: of the records read ahead, only those in the set are kept
  // (the span between them is read, not cached).
  TRecord* FetchRecord(uint32_t recordNumber, bool readAhead = false, int direction = 1, uint32_t runLength = 0,
                       const TRecordSet* members = nullptr);
  // The record under the cursor (pinned), or none.
  TRecord* CurrentRecord() const { return FCurrentRecord; }
  // Makes record n current and puts the cursor on it in the active order;
  // false when n is not an active record.
  bool GoToRecord(uint32_t recordNumber);

  // (data_file_validate.cpp) Zeroes the whole record buffer and stores the
  // default of every field that has one (DATE, TIME and NOW: the moment of
  // the call). A Boolean default other than TRUE or FALSE raises
  // EConvertError.
  void InitRecordBuffer(uint8_t* buffer);
  // (data_file_validate.cpp) Refuses the record on the first stored field
  // that is required and null (9732), below its minimum (9730) or above its
  // maximum (9731), naming the field; a null value counts as zero or the
  // empty text. Changes nothing.
  void Validate(const uint8_t* buffer);
  // Field values of a record buffer, by number in the working (or stored)
  // set: value gets the data size bytes; the answer is whether the field is
  // null. A Blob field holding an open blob is null when the blob is empty.
  bool GetField(int field, const uint8_t* buffer, void* value, bool storedSet = false);
  // nullptr stores null.
  void SetField(int field, uint8_t* buffer, const void* value, bool storedSet = false);

  // Record changes, each all or nothing: a failure (invalid record,
  // duplicate key, lock refused, input or output error) leaves the record
  // cache, the headers, the indexes, the blob chains and the three files as
  // they were. 11013 when read-only.
  //   Adds the record in a reused deleted slot (with a primary index) or an
  //   appended one; the buffer takes the record's row id. The new record
  //   becomes current.
  void InsertRecord(uint8_t* buffer, bool updateRecordSets);
  //   Replaces the current record's values (8710 when another program has
  //   deleted it meanwhile); unlock releases its record lock afterwards.
  void UpdateRecord(uint8_t* buffer, bool unlock, bool updateRecordSets);
  //   Deletes the current record (10258 without one). A blob whose chain is
  //   damaged is left where it is and its field cleared, so that a damaged
  //   blob never keeps a record from being deleted.
  void DeleteRecord(bool updateRecordSets);
  // Raises 11013 when the table may not be changed: a file of it found
  // read-only is named with the system's reason.
  void RequireWritable();
  // A run of record changes that stands or falls as one (an SQL
  // statement's). The write lock is held from BeginStatementChange to the
  // run's end, and every write of the run goes into one journal (with the
  // header's change counter counted up once for the whole run), so that
  // TakeBackStatementChange puts the three files back as they were before
  // the run's first change, and a program killed half-way leaves the whole
  // run for the next user to take back. Only a shared table or one in
  // memory writes each change through; an exclusive table's changes stay
  // in its caches, so there each change stands on its own.
  //   keepInCaches: the run's changes stay in this handle's caches, as an
  //   exclusive table's do, and are written when the caches overflow and at
  //   the run's end (every write journaled as the run's): for a run no other
  //   cursor of this program reads meanwhile, such as a load. Until the run
  //   ends, other programs read the table as it was before it.
  void BeginStatementChange(bool keepInCaches = false);
  // The run's changes stand: the mark is cleared and the write lock let go.
  void EndStatementChange();
  // Puts back everything the run wrote, forgets every cached record, page
  // and block, and lets the write lock go. Raises nothing: it runs while a
  // failure is on its way to the caller. A journal that cannot be played
  // back keeps its mark, and the next user of the table plays it back.
  void TakeBackStatementChange() noexcept;
  void SetSkipDuplicateCheck(bool skip) { FSkipDuplicateCheck = skip; }
  // The mark of a file that belongs to an SQL statement (its result table,
  // or the source table of a live result): the statement closes it.
  void SetBelongsToQuery(bool value) { FBelongsToQuery = value; }
  bool BelongsToQuery() const { return FBelongsToQuery; }

  // Blob access for one Blob field of a record buffer; each answers 0 or an
  // engine code (10753 when the field is not a Blob). While a blob is open
  // its field holds the negated handle.
  uint16_t OpenBlob(uint8_t* buffer, int field);
  uint16_t CloseBlob(uint8_t* buffer, int field);
  uint16_t ReadBlob(const uint8_t* buffer, int field, uint32_t offset, uint32_t count, void* destination,
                    uint32_t& bytesRead);
  uint16_t WriteBlob(const uint8_t* buffer, int field, uint32_t offset, uint32_t count, const void* source);
  uint16_t TruncateBlob(const uint8_t* buffer, int field, uint32_t length);
  uint16_t BlobSize(const uint8_t* buffer, int field, uint32_t& size);
  bool IsBlobOpen(const uint8_t* buffer, int field);
  // Opens a Blob field of a buffer that holds a stored record as the record
  // was read (not an edit), as one read with the record: under the
  // operation lock, held until the blob is read, the record is read again,
  // and when another program has changed it since, the buffer first takes
  // the record as it is now, so that the buffer's fields and the blob are
  // one version of the row; blobs the buffer already holds open are then
  // opened again from the record as it is now. 8710 when the record is
  // gone; a buffer that holds no stored record opens as OpenBlob opens it.
  uint16_t OpenRowBlob(uint8_t* buffer, int field);
  void CloseAllBlobs();
  // The chain positions of the open blobs into their fields of the buffer.
  void StoreBlobReferences(uint8_t* buffer);

  // Flushing. WriteChanges writes the dirty records, the header (when
  // forced or changed), the index file's pages and header (forced when keys
  // changed) and the blob file's blocks and header; trim cuts the caches
  // back. Nothing when read-only.
  void WriteChanges(bool trim, bool forceHeader, bool keysChanged);
  void ReleasePins();
  void RepinCurrent();
  // The operating system's flush of the three files; skipped when read-only
  // or writing through.
  void FlushToDisk();
  // Reads the cursor's position again from the files.
  void Refresh();

  // The cursor's share of the record work; navigation builds on these.
  //   The key of a record buffer in index `index` (0 primary, 1.. secondary,
  //   31 the deleted-records index). REQUIRES: key holds kMaxKeyLength bytes;
  //   those beyond the index's key length are left as they are.
  void BuildKey(const uint8_t* buffer, int index, uint8_t* key);
  //   The deleted flag and the row id in the Integer key form.
  void BuildRowIdKey(const uint8_t* buffer, uint8_t* key);
  //   Clears the position; Full rebuilds the record sets in the slot order
  //   or while they are active; Stored and Deleted let them take in or drop
  //   the one record.
  enum class TCursorReset { Full, Stored, Deleted };
  void ResetCursor(TCursorReset how = TCursorReset::Full, uint32_t recordNumber = 0,
                   const uint8_t* buffer = nullptr);
  //   Puts the cursor back on the current record (the nearest key when it
  //   is gone) and fetches the record under it.
  void ResyncCursor();
  //   Makes a resync that an insert or update left for later (see
  //   FCursorUnsettled); nothing when none is owed. Every operation that
  //   reads or moves the position begins with it.
  void SettleCursor() {
    if (FCursorUnsettled) ResyncCursor();
  }
  //   Whether the position, while owed, is known without settling it.
  bool FollowerStands() const { return FCursorUnsettled && FFollower.Known; }
  //   Fetches the record under the index file's position (1 forward, 2
  //   backward read-ahead) and makes it current; nothing without one.
  //   Without readAhead only that record is read (a key search lands on one
  //   record; its neighbours are read once the cursor moves along).
  void Sync(int direction, bool readAhead = true);
  //   Rounds of a fetch or a step that other programs keep interrupting
  //   before giving up.
  static constexpr int kMaxSyncRounds = 1000;

  // ---- the cursor (data_file_cursor.cpp) ----
  //
  // Index numbers: 0 primary (the slot order when the table has none), 1..30
  // secondary, 31 the deleted-records index, 255 (kPhysicalOrder) the slot
  // order without a current key. The index file keeps the position (current
  // key, start and end flags, range, record sets); the data file turns it
  // into the current record. Every operation below runs inside an
  // operation scope.
  //
  //   The key of a record buffer in the active index.
  void BuildKey(const uint8_t* buffer, uint8_t* key);
  //   Switches the index (names without regard to case; "" is index 0) and
  //   keeps the current record current in the new order; 10022 when the
  //   table has no such index.
  void SetIndexNumber(int number);
  void SetIndexName(std::string_view name);
  //   The 120-byte index descriptor of index n (index_file.h).
  std::array<uint8_t, kIndexDescriptorSize> IndexDefinition(int number) const;
  int ActiveIndexNumber() const;
  std::string ActiveIndexName() const;
  //   The primary index slot and the secondary indexes.
  int IndexCount() const;
  int ActiveIndexFieldCount() const;
  bool ActiveIndexUnique() const;
  //   The size of a position key (bookmark): 4 in the slot order of index 0,
  //   else the active index's key length.
  int KeyLength() const;

  //   GoFirst leaves the cursor before the first record, GoLast after the last.
  void GoFirst();
  void GoLast();
  //   Each answers 0 with the record copied into buffer (RecordBufferSize
  //   bytes), or 8705 before the first / 8706 after the last record with a
  //   blank record in buffer. With lock the current record is locked first
  //   (10258 when refused or when there is none).
  //   Another program's change that took away the key the cursor had
  //   reached leaves it between the keys around it: GetCurrent then gives
  //   the next record, GoNext too, GoPrior the one before.
  uint16_t GetCurrent(uint8_t* buffer, bool lock);
  uint16_t GoNext(uint8_t* buffer);
  uint16_t GoPrior(uint8_t* buffer);
  //   Whether the cursor still stands on the record buffer holds (read from
  //   it): false once another program deleted it or moved it elsewhere in
  //   the active order (and the cursor noticed).
  bool StandsOn(const uint8_t* buffer) const;
  //   Position numbers count from 1 within the range and filters (record
  //   numbers in the slot order of index 0).
  void GoToSequence(int32_t n);
  int32_t SequenceNumber();
  int32_t CountRecords();

  //   Bookmarks: KeyLength() bytes. A key whose record has gone (or moved)
  //   leaves the cursor where the key stood, between the keys around it:
  //   the nearest following record is current, GoNext gives it too and
  //   GoPrior the one before. keepEnds keeps the before-first and
  //   after-last states instead, landing on the nearest following key.
  void GetPositionKey(uint8_t* buffer);
  void GoToPositionKey(const uint8_t* key, bool keepEnds);
  //   -1, 0 or 1 in the active order (record numbers in the slot order).
  int ComparePositionKeys(const uint8_t* a, const uint8_t* b);

  //   Key search. raw: keyOrRecord holds a key of the active index, else a
  //   record buffer whose key fields are used. fieldCount 0 means every key
  //   field; fewer fields, or partialLength leading characters of the next
  //   (String) field, search for the first key that starts so. nearest
  //   stands on the first key not below the search key when there is no
  //   match. Answers whether a matching key was found; the record under the
  //   cursor goes into output when one is given.
  bool SearchKey(bool raw, const uint8_t* keyOrRecord, uint8_t* output, int partialLength, bool nearest,
                 int fieldCount);
  //   The record with exactly the key fields of record (any row id).
  bool SearchFullKey(const uint8_t* record, uint8_t* output);
  //   Limits the cursor to the keys from start to end, both included. A
  //   field count below the index's covers every value of the further
  //   fields. A missing start or end keeps that end of an active range and
  //   leaves it open otherwise.
  void SetRange(bool raw, const uint8_t* start, int startFieldCount, const uint8_t* end, int endFieldCount);
  void CancelRange();

  //   Goes to the record current in other (a cursor on the same table);
  //   answers 0 or 8710 when this cursor does not find it.
  uint16_t GoToCurrentOf(TDataFile& other);
  //   A second cursor on this table with the same index, range, filters and
  //   current record. 11013 for an exclusive table.
  std::unique_ptr<TDataFile> CloneCursor();

  //   Filters (record_filter.h). AddFilter takes the filter (9482 beyond
  //   kMaxFilters); copy, when given, makes the same filter for another
  //   cursor of the table (CloneCursor uses it). The others answer 0 or the
  //   index file's code; after 0 the record sets are combined and the cursor
  //   resynced.
  using TFilterCopy = std::function<std::unique_ptr<TIndexFilter>(TDataFile& target)>;
  static constexpr int kMaxFilters = 128;
  TIndexFilter* AddFilter(std::unique_ptr<TIndexFilter> filter, TFilterCopy copy = {});
  int RemoveFilter(TIndexFilter* handle);      // nullptr = all
  int ActivateFilter(TIndexFilter* handle);    // nullptr = all
  int DeactivateFilter(TIndexFilter* handle);  // nullptr = all
  int ReplaceFilterExpression(TIndexFilter* handle, const std::function<bool(TIndexFilter&)>& replace);

  // ---- the table as its filters see it (data_file_filter.cpp) ----
  //
  // Columns bind by name (without regard to case) to the table's fields;
  // records are read through the record cache, a change by another program
  // answering Restart; key parts are those BuildKey writes for the field.
  void BindFilterColumn(const std::string& name, TExpressionNode& column) override;
  TFilterRead ReadFilterRecord(uint32_t record, const uint8_t*& buffer) override;
  void FetchFilterColumn(const uint8_t* buffer, TExpressionNode& column) override;
  void BuildFilterKeyPart(int slot, const TExpressionNode& column, const TExpressionNode& constant,
                          uint8_t* key) override;
  uint16_t FilterSortId() const override;

  // Writes of a record change are journaled first (data_file_journal.h).
  void WriteData(const void* buffer, int32_t count) override;
  // The journal file of the table ("<table>.JNL").
  std::string JournalFileName() const;
  // What the last open found of a change another program left half-done:
  // none, one taken back, or a journal set aside unapplied (the open then
  // raised 8961 naming the set-aside file; the next open goes on without it).
  TJournalFound RecoveredAtOpen() const { return FRecoveredAtOpen; }
  // The mark its journal carries (data_file_journal.h); valid while open.
  uint32_t TableMark() const { return FTableMark; }

 private:
  bool LocksSkipped() const { return Exclusive() || ReadOnlyByAttribute(); }
  // One attempt of OpenFile; raced tells, on failure, that another
  // program's change ran into its reads.
  // One attempt of OpenFile; raced tells a failure that a change of
  // another program may have caused. retryDamage: header damage counts as
  // such (a header read without a lock may have been torn).
  void OpenOnce(bool& raced, bool retryDamage);
  uint32_t CurrentRecordNumber() const;
  void CheckPassword();
  void ReadDescriptors();
  // Releases what the cursor holds without raising (closing the handle ends
  // the operating system's locks in any case).
  void ReleaseAllLocksQuietly();
  // The index file's user slot, then the blob file's; on failure neither is kept.
  bool TakeUserSlots();
  // The unlocks of the companions' slots and ranges; false when one failed.
  bool ReleaseUserSlots();
  bool ReleaseRanges();
  // The three files keep their lengths while this handle holds the write lock.
  void KeepLengths(bool keep);
  [[noreturn]] void FailField(uint16_t code, std::string_view fieldName) const;
  // Table creation (data_file_create.cpp).
  void CheckFieldDefinitions(std::vector<TFieldDescriptor>& fields, bool storedLayout, int& storedSize,
                             int& computedSize) const;
  void CheckIndexDefinition(TIndexDefinition& definition, const std::vector<TFieldDescriptor>& fields, int slot,
                            bool primaryMayBeEmpty, std::vector<std::string>& names) const;
  void CreateTableFiles(const TIndexDefinition& primary, const std::vector<TIndexDefinition>& secondaries);
  void RemoveTableFilesQuietly();
  // Makes the table's files whole or not at all, over the ones there, as
  // data_file_create.cpp describes.
  void ReplaceTableFiles(const TDataHeader& header, const std::vector<TFieldDescriptor>& fields,
                         const TIndexDefinition& primary, const std::vector<TIndexDefinition>& secondaries);
  void InstallWorkingSet(std::vector<TFieldDescriptor> fields, std::vector<TExpressionTree> expressions);
  // Evaluates a fetched record's computed fields once.
  TRecord* WithComputedFields(TRecord* record);
  // Compiled expressions of the working set's computed fields, by position;
  // empty while the set has none.
  std::vector<TExpressionTree> FComputedExpressions;

  void* FOwner;                    // not owned
  bool FDeleteOnClose = false;
  uint16_t FRecordSize = 0;
  uint32_t FReadAheadLimit = 0;    // records per read: 32,767 div record size
  // Clean slots between two dirty records that one write may take in
  // (WriteDirtyRecords): an exclusive table's, and a statement's run's,
  // which writes its rows once at its end, each gap read and written back
  // costing less than a write and a journal entry more.
  static constexpr uint32_t kMaxBridgedRecords = 8;
  static constexpr uint32_t kMaxStatementBridgedRecords = 32;
  std::vector<uint8_t> FWriteBuffer;  // the runs WriteDirtyRecords writes
  std::vector<uint8_t> FReadBuffer;   // the spans ReadBatch reads
  uint16_t FComputedAreaSize = 0;
  TDataHeader FHeader;
  // Lock state.
  uint8_t FLockRetryCount = kDefaultLockRetryCount;
  uint16_t FLockWaitTime = kDefaultLockWaitTime;  // milliseconds
  bool FHeaderLocked = false;
  bool FReadLocked = false;
  bool FTableLocked = false;
  bool FOperationLocked = false;
  bool FWriteLocked = false;
  std::vector<uint32_t> FLockedRecords;
  TLockCompanion FIndexLocks;  // the index file's user slot and range lock
  TLockCompanion FBlobLocks;   // the blob file's, when it is open
  // Descriptors, numbered from 1 (index 0 of the vectors).
  std::vector<TFieldDescriptor> FStoredDescriptors;
  std::vector<TFieldDescriptor> FWorkingDescriptors;
  // Record cache, most recently used first, and the record under the cursor.
  // FPinnedRecords counts the entries whose pin count is above 0 (TRecord
  // keeps it), so that ReleasePins stops once it has met them all. It may
  // run high (an entry dropped while pinned), never low.
  uint32_t FPinnedRecords = 0;
  // Every dirty cache entry stands here (a record becomes dirty only through
  // TRecord::MarkDirty), so that writing the dirty records does not search
  // the whole cache. Entries may have become clean since; WriteDirtyRecords
  // drops those, and an entry leaves it when destroyed. Declared before the
  // cache, so that it outlives the entries.
  std::vector<TRecord*> FDirtyRecords;
  std::list<std::unique_ptr<TRecord>> FRecordCache;
  TRecord* FCurrentRecord = nullptr;
  // After an insert or update of an exclusive table (or of a shared one
  // within a run kept in the caches, whose write lock keeps every other
  // writer out until the run ends) without range, record sets or slot
  // order, the resync that puts the index position on the
  // changed record is owed rather than made: the record stays current (the
  // search would land on its own key, which the index now holds) and only
  // the position in the index is missing. A run of record changes then
  // searches no index after each one. SettleCursor makes the resync before
  // anything reads or moves the position; ResetCursor and ResyncCursor
  // clear the debt.
  bool FCursorUnsettled = false;
  // After a delete under the same conditions the cursor moves on to the
  // deleted record's follower, made current at once. Where that record has
  // records on both sides in the active order, the settled position would
  // stand on it with neither end flag set, so its sequence number (the
  // deleted record's) and its key, taken before the delete, answer for the
  // position until it is settled.
  struct TFollower {
    bool Known = false;
    uint32_t Record = 0;
    uint32_t Run = 1;       // records to read with it, along the index
    int32_t Sequence = 0;
    std::array<uint8_t, kMaxKeyLength> Key;
  };
  TFollower FFollower;
  // Whether a record change may leave the cursor's search owed (above).
  bool CursorMayWait() const;
  // Before a delete of the current record: finds its follower (FFollower).
  void NoteFollower(uint32_t recordNumber);
  TPasswordCallback FPasswordCallback;
  bool FBelongsToQuery = false;
  bool FSkipDuplicateCheck = false;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  std::array<uint8_t, 256> FCollationTable{};

  // ---- the table's files and records (data_file_records.cpp) ----
  friend class TRecordChange;
  friend class TRecord;
  friend class TDataFileIndexLink;
  friend class TDataFileBlobLink;
  struct TPosition {
    std::array<uint8_t, kMaxKeyLength> Key{};
    bool HasKey = false;
    uint32_t Record = 0;
    bool AtStart = true;
    bool AtEnd = true;
    bool Before = false;  // just before the key (record), not on it
  };
  // Hooks of the open, close and create paths.
  void OpenCompanionFiles();
  void CloseCompanionFiles();
  void CreateCompanionFiles();
  void RemoveCompanionFiles();
  void WriteBeforeClose();
  // Record cache.
  TRecord* FindCached(uint32_t recordNumber) const;
  void MoveToFront(TRecord* record);
  // Gives a cache entry another record number (0 = unused), keeping the index.
  void Renumber(TRecord* record, uint32_t recordNumber);
  // An entry for another record: a new one while the cache has room, else
  // the least recently used one that is clean, unpinned, not in a read
  // batch and not current (the dirty records are written first when none
  // is). Successive takes of one read batch share a walk, so that the
  // entries the first take passed over are not looked at again.
  struct TCacheWalk {
    std::list<std::unique_ptr<TRecord>>::iterator From;
    bool Valid = false;
  };
  TRecord* TakeCacheEntry(TCacheWalk* walk = nullptr);
  // Reads count records from recordNumber on (back to it when not forward)
  // into the cache, the one asked for ending up in front. Without a lock
  // (`unlocked`) the bytes are taken only if the headers stayed quiet over
  // the read; answers whether they were taken.
  bool ReadBatch(uint32_t recordNumber, uint32_t count, bool forward, bool unlocked = false,
                 const TRecordSet* members = nullptr);
  // Whether no change of another handle is under way or has ended since
  // this handle's caches were read, as the three files' headers show
  // through their mapped views: the mark is clear and every change counter
  // is the one held here. False where a header is not mapped (in memory).
  bool HeadsQuiet();
  // Whether this handle holds no lock of the table and may read it without
  // one now (shared, without strict change detection, headers quiet).
  bool ReadsQuietly();
  void WriteDirtyRecords();
  void TrimRecordCache();
  void DropRecordCache();
  void MakeCurrent(TRecord* record);
  bool MarkActiveRecords(TRecordSet& set);
  // Record changes.
  void CheckAppendRoom() const;
  // The indexes a record change keeps in step: the primary (0) when the
  // table has one, then every defined secondary slot, each with whether it
  // refuses a duplicate key (the primary always does).
  struct TKeyIndexes {
    std::array<uint8_t, kIndexSlots> Slots;
    std::array<bool, kIndexSlots> Unique;
    std::array<uint16_t, kIndexSlots> Lengths;  // key lengths, at most kMaxKeyLength
    int Count = 0;
  };
  TKeyIndexes KeyIndexes() const;
  // Key buffers of the change under way, count * kMaxKeyLength bytes and
  // more: kept between changes, so that a change allocates nothing for them.
  using TKeyBuffer = std::array<uint8_t, kMaxKeyLength>;
  TKeyBuffer* ChangeKeys(int count);
  std::vector<TKeyBuffer> FChangeKeys;
  // A delete's blob fields and the handles it opened them under, kept
  // between deletes for the same reason.
  std::vector<int> FDeleteBlobFields;
  std::vector<int32_t> FDeleteHandles;
  TRecord* FetchForChange(uint32_t recordNumber, uint32_t rowId);
  // REQUIRES: with failed, called in the handler of the change's failure.
  void FinishRecordChange(uint32_t lockedRecord, TCursorReset how, const uint8_t* buffer, bool failed);
  // The record lock of a change (0: none to take), then the write lock.
  void LockRecordThenWrite(uint32_t recordNumber);
  // The slot an insert takes now: the deleted chain's head with a primary
  // index, else the next new record number.
  uint32_t InsertSlot() const;
  // The write lock and the record lock of the insert's slot; answers the slot.
  uint32_t LockForInsert();
  const TFieldDescriptor& FieldOf(int field, bool storedSet) const;
  uint16_t BlobHandleOf(const uint8_t* buffer, int field, int32_t& handle, const TFieldDescriptor*& descriptor);
  // Takes back a change another program left half-done (its mark is set in
  // the header): under the write lock when shared; while opening, before
  // the index and blob files are opened.
  void RecoverInterruptedChange(bool opening);
  // Whether the data file's change mark may be set on disk: false only
  // when it was read and found clear.
  bool ChangeMayBeMarked();
  // Change test. The position is the place the cursor had reached, and it
  // goes back to that place, not to the current record's key: another
  // program may have changed the key, moving the record elsewhere in the
  // order, and the cursor then stands between the keys around its place.
  TPosition RememberPosition() const;
  void GoBackTo(const TPosition& position);

  TDataFileIndexLink FIndexLink{*this};
  TDataFileBlobLink FBlobLink{*this};
  std::unique_ptr<TIndexFile> FIndexFile;
  std::unique_ptr<TBlobFile> FBlobFile;
  uint32_t FCacheCapacity = 0;
  uint32_t FDefaultCacheCapacity = 0;  // what the open gave; TCacheRoom lends more
  int FOperationDepth = 0;  // nested operation scopes
  uint32_t FNoticedChanges = 0;
  // The checksum of the stored descriptors, by which a journal is known as
  // this table's own (data_file_journal.h).
  uint32_t FTableMark = 0;
  TJournalFound FRecoveredAtOpen = TJournalFound::None;
  // The cache entries that hold a record, by record number; emptied with
  // FRecordCache.
  TNumberTable<TRecord> FRecordIndex;
  std::unique_ptr<TTableJournal, TTableJournalDeleter> FJournal;
  // The journal holds targets for this open table's three files (set by a
  // change's start, cleared whenever the files are opened or closed).
  bool FJournalTargetsSet = false;
  // The record change under way, and whether the write under way holds only
  // records it has not changed (such a write needs no journal).
  TRecordChange* FChange = nullptr;
  // The cache entries the change under way saved before changing them, as
  // they were (the first entries; the rest keep their room for later changes).
  struct TSavedRecord {
    TRecord* Record = nullptr;
    std::vector<uint8_t> Image;
    bool Dirty = false;
    uint32_t Number = 0;
  };
  std::vector<TSavedRecord> FSavedRecords;
  bool FCommittedWrite = false;
  // A statement's run of changes is under way (BeginStatementChange), and
  // the change counter the header had when it began.
  bool FStatementChange = false;
  bool FStatementKeeps = false;  // the run's changes stay in the caches until its end
  uint32_t FStatementCounter = 0;

  // ---- the cursor (data_file_cursor.cpp) ----
  // The compared length of the first fieldCount fields of the active index.
  int KeyFieldsLength(int fieldCount) const;
  void FillKeyFrom(uint8_t* key, int from, bool highest) const;
  void AfterFilterChange();
  struct TFilterEntry {
    TIndexFilter* Handle;
    TFilterCopy Copy;
  };
  std::vector<TFilterEntry> FFilters;
  uint32_t FLastFilterRecord = 0;  // the record a filter read last
};

// Finishes a replacement of the table (data file name given) that was cut
// short, from its replacement record (data_file_create.cpp); false when
// there was none to finish. A record that is not whole is set aside. Parts
// of the table's files a killed write left beside them go as well. Raises
// the error of a file it cannot put in place.
bool FinishTableReplacement(const std::string& dataFile);

#endif  // QN_ENGINE_DATA_FILE_H
