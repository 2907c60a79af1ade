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

#include "engine/data_file_format.h"
#include "engine/file_handler.h"
#include "engine/table_lock.h"
#include "engine/table_password.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TDataFile;

// One cached record: the stored record followed by the computed area.
class TRecord {
 public:
  TRecord(TDataFile* owner, int bufferSize);
  TRecord(const TRecord&) = delete;
  TRecord& operator=(const TRecord&) = delete;

  // Pins keep a record in the cache; more than 64 raise 8962.
  void Pin();
  void Unpin();
  void ResetPins() { FPinCount = 0; }
  // Copies a raw stored record in (unscrambling it when the table is
  // encrypted); an active record's bytes 1 to 4 become its record number.
  void LoadFrom(const uint8_t* stored);
  // Copies the stored part out, scrambled when the table is encrypted.
  void StoreTo(uint8_t* stored);
  void SetRecordNumber(uint32_t n);

  bool Deleted() const { return FBuffer[0] != 0; }
  uint32_t RowId() const { return le::Get32(&FBuffer[5]); }
  uint32_t RecordNumber() const { return FRecordNumber; }
  int PinCount() const { return FPinCount; }
  bool Dirty() const { return FDirty; }
  uint8_t* Buffer() { return FBuffer.data(); }
  const uint8_t* Buffer() const { return FBuffer.data(); }

 private:
  TDataFile* FOwner;         // not owned
  bool FDirty = false;
  uint16_t FPinCount = 0;
  bool FEvaluated = false;   // computed fields evaluated
  uint32_t FRecordNumber = 0;  // 0 = unused entry
  std::vector<uint8_t> FBuffer;
  bool FBatchMark = false;   // set while a read batch distributes records
};

class TDataFile : public TFileHandler {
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
  };
  // Creates the table's files from the definition with every check of a
  // creation, then leaves the table closed. REQUIRES: closed (10031), file
  // name and in-memory setting given, exclusive (10253), not read-only
  // (11013). Refusals: 10015 password, 15878 locale, 9492 no or more than
  // 1024 fields, 9487 more than 32 secondary indexes, 9498 blob block size
  // or more than 32 Blob fields, 10038 field name, 10000 field number, type,
  // size or scale, 10006 default/minimum/maximum text, 10023 index field,
  // 10026 key size, 10022 and 10027 index names, 9477 record size, 12292 a
  // Blob key field, and the errors of the files. Any failure after the files
  // were begun removes them again.
  void CreateTable(const TTableDefinition& definition);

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

 private:
  bool LocksSkipped() const { return Exclusive() || ReadOnlyByAttribute(); }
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
  [[noreturn]] void FailField(uint16_t code, std::string_view fieldName) const;
  // Table creation (data_file_create.cpp).
  void CheckFieldDefinitions(std::vector<TFieldDescriptor>& fields, bool storedLayout, int& storedSize,
                             int& computedSize) const;
  void CheckIndexDefinition(TIndexDefinition& definition, const std::vector<TFieldDescriptor>& fields, int slot,
                            bool primaryMayBeEmpty, std::vector<std::string>& names) const;
  void CreateTableFiles(const TIndexDefinition& primary, const std::vector<TIndexDefinition>& secondaries);
  void DefineIndexes(const TIndexDefinition& primary, const std::vector<TIndexDefinition>& secondaries);
  void RemoveTableFilesQuietly();

  void* FOwner;                    // not owned
  bool FDeleteOnClose = false;
  uint16_t FRecordSize = 0;
  uint32_t FReadAheadLimit = 0;    // records per read: 32,767 div record size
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
  std::vector<std::unique_ptr<TRecord>> FRecordCache;
  TRecord* FCurrentRecord = nullptr;
  TPasswordCallback FPasswordCallback;
  bool FBelongsToQuery = false;
  bool FSkipDuplicateCheck = false;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  std::array<uint8_t, 256> FCollationTable{};
};

#endif  // QN_ENGINE_DATA_FILE_H
