// Records of a data file: the index and blob files the data file owns, the
// record cache with read-ahead, field values and keys, inserts, updates and
// deletes kept in step with every index and the blob chains, and the change
// test that notices what other programs wrote.
//
// A record change (insert, update, delete) runs under the write lock and is
// all or nothing. Every check that can refuse it (validation, duplicate
// keys, the record lock, the table's limits, a damaged deleted chain) runs
// before the first change. What can still fail afterwards (input or output,
// a damaged page or block) is taken back by TRecordChange: the record cache
// entries and the header from saved images, the index file through its
// key-change undo, the blob file through its update undo, and, where the
// change had already reached the disk, by writing the saved images back and
// cutting what was appended.
#include "engine/data_file.h"

#include "engine/conversions.h"
#include "engine/data_file_journal.h"
#include "engine/engine_error.h"
#include "engine/index_internal.h"
#include "engine/scrambler.h"
#include "engine/table_lock.h"
#include "platform/core/locale.h"
#include "platform/core/paths.h"
#include "platform/core/system.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

namespace {

// The record cache holds about 128 KB of records.
constexpr uint32_t kRecordCacheBytes = 131070;
constexpr uint32_t kMaxCacheEntries = 65535;
// The most a statement's run lends the record cache (TCacheRoom).
constexpr uint32_t kStatementCacheBytes = 8u << 20;
// Records read at once when the set of active records is built.
constexpr uint32_t kScanBytes = 65536;
constexpr uint32_t kMaxRowId = 2147483647;

using TKey = std::array<uint8_t, kMaxKeyLength>;
// A key of the deleted-records index, which is all the index reads of it.
using TRowIdKey = std::array<uint8_t, kDeletedKeyLength>;

// What a change's message says once the change was taken back.
constexpr const char kNothingChanged[] = "; nothing was changed";

uint32_t NextRowId(uint32_t last) { return last >= kMaxRowId ? 1 : last + 1; }

// The index and blob files of a data file: every write of a record change
// is announced to the change's journal before it overwrites anything.
class TTableIndexFile final : public TIndexFile {
 public:
  TTableIndexFile(TIndexFileOwner* owner, TTableJournal& journal) : TIndexFile(owner), FJournal(journal) {}
  void WriteData(const void* buffer, int32_t count) override {
    // A page that holds only what earlier changes made is not journaled:
    // taking the change back must not put older contents over it (but for
    // a run taken back as a whole).
    if (FJournal.Active() && count > 0 && (FJournal.EveryWrite() || !WritingCommittedPage())) {
      const int64_t at = Seek(0, 1);
      FJournal.BeforeWrite(1, at, count, static_cast<const uint8_t*>(buffer));
      Seek(at, 0);
    }
    TIndexFile::WriteData(buffer, count);
  }
  void AnnounceWrite(int64_t position, int32_t count, const uint8_t* bytes) override {
    if (FJournal.Active()) FJournal.Announce(1, position, count, bytes);
  }

 private:
  TTableJournal& FJournal;
};

class TTableBlobFile final : public TBlobFile {
 public:
  TTableBlobFile(TBlobFileOwner& owner, TTableJournal& journal) : TBlobFile(owner), FJournal(journal) {}
  void WriteData(const void* buffer, int32_t count) override {
    if (FJournal.Active() && count > 0 && (FJournal.EveryWrite() || !WritingCommittedBlocks())) {
      const int64_t at = Seek(0, 1);
      FJournal.BeforeWrite(2, at, count, static_cast<const uint8_t*>(buffer));
      Seek(at, 0);
    }
    TBlobFile::WriteData(buffer, count);
  }

 private:
  TTableJournal& FJournal;
};

// A plain operating-system handle as a journal target (recovery at open).
TJournalTarget TargetOfHandle(OSFile& file, const std::string& name) {
  TJournalTarget target;
  auto check = [name](uint32_t error) {
    if (error != 0) EngineError(qeWriteError, name);
  };
  target.Read = [&file](uint32_t position, uint32_t count, uint8_t* into) {
    int64_t at = 0;
    size_t done = 0;
    if (file.Seek(position, 0, &at) != 0 || file.Read(into, count, &done) != 0) return uint32_t{0};
    return static_cast<uint32_t>(done);
  };
  target.Write = [&file, check](uint32_t position, const uint8_t* bytes, uint32_t count) {
    int64_t at = 0;
    size_t done = 0;
    check(file.Seek(position, 0, &at));
    check(file.Write(bytes, count, &done));
    check(done == count ? 0u : static_cast<uint32_t>(ERROR_WRITE_PROTECT));
  };
  target.Size = [&file] {
    int64_t size = 0;
    file.Size(&size);
    return size;
  };
  target.Cut = [&file, check](int64_t length) {
    int64_t at = 0;
    check(file.Seek(length, 0, &at));
    check(file.SetEndOfFile());
  };
  target.Flush = [&file, check] { check(file.Flush()); };
  return target;
}

}  // namespace

void TTableJournalDeleter::operator()(TTableJournal* journal) const { delete journal; }

// ---------------------------------------------------------------- links

std::string TDataFileIndexLink::TableFileName() const { return FFile.FileName(); }

uint16_t TDataFileIndexLink::LanguageId() const { return FFile.Header().Locale(); }

const uint8_t* TDataFileIndexLink::CollationTable() const { return FFile.CollationTable().data(); }

int TDataFileIndexLink::CompareKeyText(const uint8_t* a, const uint8_t* b, int length) const {
  return EngineCompareText(FFile.Header().Locale(), FFile.Header().SortId(), reinterpret_cast<const char*>(a),
                           reinterpret_cast<const char*>(b), false, length);
}

const TLocaleCollation* TDataFileIndexLink::KeyTextCollation() const {
  // CompareKeyText's order: EngineCompareText's with the table's locale.
  const uint16_t language = FFile.Header().Locale();
  if (language == 0) return nullptr;
  return &LocaleCollation(MakeLocaleId(language, FFile.Header().SortId()));
}

bool TDataFileIndexLink::KeyFieldInfo(uint16_t field, uint8_t& type, uint8_t& dataSize) const {
  if (field < 1 || field > FFile.FStoredDescriptors.size()) return false;
  const TFieldDescriptor& d = FFile.FStoredDescriptors[field - 1];
  type = d.FieldType();
  dataSize = d.DataSize();
  return true;
}

void TDataFileIndexLink::CipherIndexBytes(uint8_t* bytes, size_t length) {
  if (FFile.IsEncrypted()) Scramble(bytes, length, kContentSeeds);
}

bool TDataFileIndexLink::CheckForChanges() { return FFile.LockForOperation(); }

bool TDataFileIndexLink::ReadsQuietly() { return FFile.ReadsQuietly(); }

uint32_t TDataFileIndexLink::PhysicalRecordCount() const { return FFile.RecordSlots(); }

bool TDataFileIndexLink::MarkActiveRecords(TRecordSet& set) { return FFile.MarkActiveRecords(set); }

void TDataFileIndexLink::BuildCurrentKey(const uint8_t* recordBuffer, uint8_t* key) {
  FFile.BuildKey(recordBuffer, FFile.FIndexFile->CurrentIndex(), key);
}

std::string TDataFileBlobLink::DataFileName() const { return FFile.FileName(); }

int TDataFileBlobLink::BlobBlockSize() const { return FFile.Header().BlobBlockSize(); }

bool TDataFileBlobLink::IsEncrypted() const { return FFile.IsEncrypted(); }

bool TDataFileBlobLink::LockForOperation() { return FFile.LockForOperation(); }

// ---------------------------------------------------------------- TRecord

void TRecord::InitBuffer(bool newRowId) {
  std::fill(FBuffer.begin(), FBuffer.end(), 0);
  if (newRowId) {
    TDataHeader& header = FOwner->Header();
    uint32_t id = NextRowId(header.LastRowId());
    header.SetLastRowId(id);
    header.SetHeaderChanged(true);
    le::Put32(&FBuffer[kAutoIncOffset], id);
  }
  le::Put32(&FBuffer[1], FRecordNumber);
  FDirty = false;
  FEvaluated = false;
  FBatchMark = false;
}

void TRecord::ResetPins() {
  if (FPinCount == 0) return;
  FPinCount = 0;
  if (FOwner->FPinnedRecords > 0) --FOwner->FPinnedRecords;
}

TRecord::~TRecord() {
  if (!FListed) return;
  auto& list = FOwner->FDirtyRecords;
  auto it = std::find(list.begin(), list.end(), this);
  if (it != list.end()) list.erase(it);
}

void TRecord::MarkDirty() {
  FDirty = true;
  if (!FListed) {
    FListed = true;
    FOwner->FDirtyRecords.push_back(this);
  }
}

void TRecord::SetDirty(bool dirty) {
  if (dirty) {
    MarkDirty();
  } else {
    FDirty = false;
  }
}

void TRecord::CopyDataFrom(const uint8_t* buffer) {
  std::memcpy(&FBuffer[kRecordHeaderSize], buffer + kRecordHeaderSize, FBuffer.size() - kRecordHeaderSize);
  MarkDirty();
  FEvaluated = false;
}

void TRecord::SetDeleted(bool deleted) {
  FBuffer[0] = deleted ? 1 : 0;
  MarkDirty();
}

void TRecord::SetChainLink(uint32_t link) {
  le::Put32(&FBuffer[1], link);
  MarkDirty();
}

void TRecord::SetRowId(uint32_t rowId) {
  le::Put32(&FBuffer[kAutoIncOffset], rowId);
  MarkDirty();
}

// ---------------------------------------------------------------- record change

// One insert, update or delete under way: what it changed, and how to take
// it back. Created after every refusing check has passed; from then on each
// write to the three files is journaled; rolls back unless committed.
class TRecordChange {
 public:
  explicit TRecordChange(TDataFile& file) : F(file), FHeader(file.FHeader), FCurrent(file.FCurrentRecord) {
    // Within a statement's run the run's journal records this change too.
    // A journal that cannot be made refuses the change before anything of
    // it is under way.
    if (!F.FStatementChange) StartJournal(F);
    F.FChange = this;
    F.FIndexFile->BeginKeyChanges();
    if (F.FBlobFile) F.FBlobFile->BeginUpdate();
  }

  static void StartJournal(TDataFile& f) {
    // The bytes a write overwrites are read back from the files: what the
    // system holds is what a recovery must put back, and one read of a
    // run of pages costs less than packing each page anew from the key
    // change's undo entry. The journal keeps its targets from one change
    // to the next while the same files stay open.
    std::string path = JournalOnDisk(f) ? f.JournalFileName() : std::string();
    if (f.FJournalTargetsSet) {
      f.FJournal->Start(std::move(path), f.FTableMark);
      return;
    }
    f.FJournal->Start(JournalTargetOf(f), JournalTargetOf(*f.FIndexFile),
                      f.FBlobFile ? JournalTargetOf(*f.FBlobFile) : TJournalTarget{}, std::move(path), f.FTableMark);
    f.FJournalTargetsSet = true;
  }
  ~TRecordChange() {
    if (!FDone) Rollback();
    F.FChange = nullptr;
  }
  TRecordChange(const TRecordChange&) = delete;
  TRecordChange& operator=(const TRecordChange&) = delete;

  // The journal of a shared table on disk is kept in a file as well, for
  // the other programs should this one die half-way. An exclusive table
  // writes at close and whenever its caches overflow, outside any change, so
  // a journal file would not make it whole after a crash; its journal stays
  // in memory and serves the rollback of a failed change.
  static bool JournalOnDisk(const TDataFile& f) { return !f.InMemory() && !f.Exclusive(); }

  // Before the first change of an existing cache entry.
  void Save(TRecord* record) {
    // The file's saved images keep their room from one change to the next.
    std::vector<TDataFile::TSavedRecord>& saved = F.FSavedRecords;
    if (FSavedCount == saved.size()) saved.emplace_back();
    TDataFile::TSavedRecord& entry = saved[FSavedCount++];
    entry.Record = record;
    entry.Image.assign(record->Buffer(), record->Buffer() + record->BufferSize());
    entry.Dirty = record->Dirty();
    entry.Number = record->RecordNumber();
  }
  void Appended(TRecord* record) { FAppended = record; }
  // Whether the change has changed (or added) the cached record.
  bool Touches(const TRecord* record) const {
    if (record == FAppended) return true;
    for (size_t i = 0; i < FSavedCount; ++i)
      if (F.FSavedRecords[i].Record == record) return true;
    return false;
  }
  // Every write of the change has been made: the journal goes.
  void Commit() {
    if (!F.FStatementChange) F.FJournal->Finish();
    F.FIndexFile->EndKeyChanges(false);
    if (F.FBlobFile) F.FBlobFile->CommitUpdate();
    FDone = true;
  }

 private:

  // Runs while a failure is on its way to the caller: nothing here may
  // raise, and each repair is tried on its own. The caches go back first;
  // then the journal puts back what reached the files, so that files and
  // caches agree again. A journal that cannot be played back keeps its mark
  // in the header, and the next user of the table plays it back.
  // Within a statement's run the files are left to the run's taking back,
  // which follows and drops every cache.
  void Rollback() noexcept {
    if (!F.FStatementChange) F.FJournal->Suspend();
    Quietly([&] { F.FIndexFile->EndKeyChanges(true); });
    if (F.FBlobFile) Quietly([&] { F.FBlobFile->CancelUpdate(); });
    for (size_t i = FSavedCount; i-- > 0;) {
      TDataFile::TSavedRecord* it = &F.FSavedRecords[i];
      it->Record->SetRecordNumber(it->Number);
      std::memcpy(it->Record->Buffer(), it->Image.data(), it->Image.size());
      it->Record->SetDirty(it->Dirty);
      it->Record->SetEvaluated(false);
    }
    if (FAppended) {
      FAppended->ResetPins();
      F.Renumber(FAppended, 0);
      FAppended->InitBuffer(false);
    }
    F.FHeader = FHeader;
    F.FCurrentRecord = FCurrent;
    if (FCurrent && FCurrent->PinCount() == 0) Quietly([&] { FCurrent->Pin(); });
    if (!F.FStatementChange) Quietly([&] { F.FJournal->TakeBack(); });
  }

  template <class Fn>
  static void Quietly(Fn fn) noexcept {
    try {
      fn();
    } catch (...) {
      // The failure that caused the rollback is the one reported.
    }
  }

  TDataFile& F;
  TDataHeader FHeader;
  TRecord* FCurrent;
  size_t FSavedCount = 0;  // the first entries of the file's FSavedRecords
  TRecord* FAppended = nullptr;
  bool FDone = false;
};

// ---------------------------------------------------------------- files

void TDataFile::OpenCompanionFiles() {
  const uint32_t bufferSize = static_cast<uint32_t>(RecordBufferSize());
  FCacheCapacity = std::max<uint32_t>(2, std::min(kRecordCacheBytes / bufferSize, kMaxCacheEntries));
  FDefaultCacheCapacity = FCacheCapacity;
  FRecordCache.clear();
  FRecordIndex.Clear();
  FCurrentRecord = nullptr;
  FCursorUnsettled = false;
  FOperationDepth = 0;
  if (!FJournal) FJournal.reset(new TTableJournal);
  FJournalTargetsSet = false;
  // A change another program left half-done is taken back before the index
  // and blob files are read.
  if (FHeader.Bytes[kChangeMarkOffset] != 0) RecoverInterruptedChange(true);
  auto configure = [&](TFileHandler& file) {
    file.SetInMemory(InMemory());
    file.SetFileName(FileName());
    file.SetExclusive(Exclusive());
    file.SetReadOnly(ReadOnly() || ReadOnlyByAttribute());
    file.SetWriteThrough(FForceBufferFlush);
  };
  if (FHeader.BlobFieldCount() > 0) {
    FBlobFile = std::make_unique<TTableBlobFile>(FBlobLink, *FJournal);
    configure(*FBlobFile);
    FBlobFile->OpenFile();
  }
  FIndexFile = std::make_unique<TTableIndexFile>(&FIndexLink, *FJournal);
  configure(*FIndexFile);
  // The index file's open may already read records (the active records of
  // a table without primary index), under the locks of both files.
  SetLockCompanions(LockCompanionOf(*FIndexFile), FBlobFile ? LockCompanionOf(*FBlobFile) : TLockCompanion{});
  FIndexFile->OpenFile();
}

void TDataFile::CreateCompanionFiles() {
  const uint32_t bufferSize = static_cast<uint32_t>(std::max(RecordBufferSize(), 1));
  FCacheCapacity = std::max<uint32_t>(2, std::min(kRecordCacheBytes / bufferSize, kMaxCacheEntries));
  FDefaultCacheCapacity = FCacheCapacity;
  auto configure = [&](TFileHandler& file) {
    file.SetInMemory(InMemory());
    file.SetFileName(FileName());
    file.SetExclusive(true);
  };
  if (!FJournal) FJournal.reset(new TTableJournal);
  FJournalTargetsSet = false;
  FIndexFile = std::make_unique<TTableIndexFile>(&FIndexLink, *FJournal);
  configure(*FIndexFile);
  FIndexFile->CreateNew();
  // Without index definitions the table has no primary index; table
  // creation defines the real ones on this file.
  FIndexFile->DefinePrimaryIndex(TIndexDescriptor{});
  if (FHeader.BlobFieldCount() > 0) {
    FBlobFile = std::make_unique<TTableBlobFile>(FBlobLink, *FJournal);
    configure(*FBlobFile);
    FBlobFile->CreateNew();
  }
  SetLockCompanions(LockCompanionOf(*FIndexFile), FBlobFile ? LockCompanionOf(*FBlobFile) : TLockCompanion{});
}

void TDataFile::CloseCompanionFiles() {
  FJournalTargetsSet = false;
  SetLockCompanions({}, {});
  FRecordIndex.Clear();
  // Closing never raises: the changes were written before (WriteBeforeClose),
  // and a close that follows a failure must not hide it.
  if (FBlobFile) {
    try {
      FBlobFile->CloseFile();
    } catch (...) {
    }
    FBlobFile.reset();
  }
  if (FIndexFile) {
    try {
      FIndexFile->CloseFile();
    } catch (...) {
    }
    FIndexFile.reset();
  }
  FOperationDepth = 0;
}

void TDataFile::RemoveCompanionFiles() {
  TIndexFile index(&FIndexLink);
  index.SetInMemory(InMemory());
  index.SetFileName(FileName());
  if (index.Exists()) index.RemoveFile();
  TBlobFile blob(FBlobLink);
  blob.SetInMemory(InMemory());
  blob.SetFileName(FileName());
  if (blob.Exists()) blob.RemoveFile();
  if (!InMemory()) DeleteFileAt(JournalFileName());
}

void TDataFile::WriteBeforeClose() {
  ReleasePins();
  if (Exclusive() && !ReadOnly() && !ReadOnlyByAttribute()) WriteChanges(true, false, false);
}

void TDataFile::DeleteTable() {
  if (IsOpen()) Fail(qeFileInUse);
  RemoveFile();
  RemoveCompanionFiles();
}

void TDataFile::EmptyTable() {
  if (!Exclusive()) Fail(qeNeedsExclusive);
  RequireWritable();
  Seek(FHeader.RecordsStart(), 0);
  WriteData(nullptr, 0);
  FHeader.SetChangeCounter(0);
  FHeader.SetDeletedHead(0);
  FHeader.SetNextNewRecord(1);
  FHeader.SetLastRowId(0);
  FHeader.SetHeaderChanged(true);
  DropRecordCache();
  FIndexFile->EmptyFile();
  if (FBlobFile) FBlobFile->EmptyFile();
  ResetCursor();
}

bool TDataFile::HasPrimaryIndex() const {
  return FIndexFile && !FIndexFile->NoPrimaryIndex() && FIndexFile->KeyLengthOf(0) != 0;
}

// ---------------------------------------------------------------- operation scope

TDataFile::TOperationScope::TOperationScope(TDataFile& file) : FFile(file) {
  if (FFile.FOperationDepth == 0 && FFile.FStrictChangeDetection && FFile.IsOpen()) FFile.LockForOperation();
  ++FFile.FOperationDepth;
}

TDataFile::TOperationScope::~TOperationScope() {
  if (FFile.FOperationDepth > 0) --FFile.FOperationDepth;
  if (FFile.FOperationDepth == 0 && FFile.FOperationLocked) {
    try {
      FFile.UnlockForOperation();
    } catch (...) {
      // The slots end with the handles at the latest; a destructor cannot report.
    }
  }
}

// ---------------------------------------------------------------- record cache

TRecord* TDataFile::FindCached(uint32_t recordNumber) const { return FRecordIndex.Find(recordNumber); }

void TDataFile::MoveToFront(TRecord* record) {
  if (record->FCacheEntry != FRecordCache.begin()) {
    FRecordCache.splice(FRecordCache.begin(), FRecordCache, record->FCacheEntry);
  }
}

void TDataFile::Renumber(TRecord* record, uint32_t recordNumber) {
  const uint32_t old = record->RecordNumber();
  if (old != 0 && FRecordIndex.Find(old) == record) FRecordIndex.Erase(old);
  if (recordNumber != 0) FRecordIndex.Insert(recordNumber, record);
  record->SetRecordNumber(recordNumber);
}

TRecord* TDataFile::TakeCacheEntry(TCacheWalk* walk) {
  if (FRecordCache.size() < FCacheCapacity) {
    try {
      FRecordCache.push_front(std::make_unique<TRecord>(this, RecordBufferSize()));
      FRecordCache.front()->FCacheEntry = FRecordCache.begin();
      return FRecordCache.front().get();
    } catch (const std::bad_alloc&) {
      // Room lent beyond the open's share is given up where memory runs
      // out; the cache goes on recycling what it holds.
      if (FRecordCache.size() < FDefaultCacheCapacity) throw;
      FCacheCapacity = static_cast<uint32_t>(FRecordCache.size());
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    // A walk goes on where the last one took its entry: every entry behind
    // that place was passed over then and still may not be taken.
    auto it = walk != nullptr && walk->Valid && pass == 0 ? walk->From : FRecordCache.end();
    while (it != FRecordCache.begin()) {
      --it;
      TRecord* record = it->get();
      if (record->Dirty() || record->PinCount() > 0 || record->BatchMark() || record == FCurrentRecord) continue;
      if (walk != nullptr) {
        walk->From = std::next(it);
        walk->Valid = true;
      }
      Renumber(record, 0);
      record->InitBuffer(false);
      FRecordCache.splice(FRecordCache.begin(), FRecordCache, it);
      return record;
    }
    if (walk != nullptr) walk->Valid = false;
    if (pass == 0) WriteDirtyRecords();
  }
  Fail(qeRecordBuffersCorrupt);
}

void TDataFile::CheckAppendRoom() const {
  const uint32_t next = FHeader.NextNewRecord();
  if (static_cast<uint64_t>(next) + 1 > kMaxRecordSlots ||
      static_cast<uint64_t>(next) * FRecordSize > kMaxTableFileSize) {
    EngineError(qeDataFileFull, FileName());
  }
}

TRecord* TDataFile::FetchRecord(uint32_t recordNumber, bool readAhead, int direction, uint32_t runLength,
                                const TRecordSet* members) {
  if (recordNumber == 0) return nullptr;
  const uint32_t next = FHeader.NextNewRecord();
  if (recordNumber == next) {
    CheckAppendRoom();
    TRecord* record = TakeCacheEntry();
    record->Pin();
    Renumber(record, recordNumber);
    record->InitBuffer(false);
    FHeader.SetNextNewRecord(next + 1);
    FHeader.SetHeaderChanged(true);
    return WithComputedFields(record);
  }
  if (recordNumber > next) Fail(qeRecordBuffersCorrupt);
  if (TRecord* record = FindCached(recordNumber)) {
    record->Pin();
    MoveToFront(record);
    return WithComputedFields(record);
  }
  const bool forward = direction != 2;
  auto batchSize = [&] {
    const uint32_t slots = RecordSlots();
    if (recordNumber > slots) Fail(qeRecordBuffersCorrupt);
    const uint32_t limit = std::max<uint32_t>(FReadAheadLimit, 1);
    uint32_t count = 1;
    if (readAhead) {
      count = runLength > 0 ? std::min(runLength, limit) : std::min(limit, slots - recordNumber + 1);
      if (forward) count = std::min(count, slots - recordNumber + 1);
      else count = std::min(count, recordNumber);
      count = std::max<uint32_t>(count, 1);
    }
    return count;
  };
  // A shared table is read without taking its locks while the headers show
  // that nobody has changed it since the cache was filled and nobody
  // changes it during the read; otherwise under the operation lock.
  const bool quiet = ReadsQuietly() && ReadBatch(recordNumber, batchSize(), forward, true, members);
  TOperationScope scope(*this);
  if (!quiet) {
    if (LockForOperation()) return nullptr;  // the cursor has been put back; the caller reads again
    ReadBatch(recordNumber, batchSize(), forward, false, members);
  }
  TRecord* record = FindCached(recordNumber);
  if (record == nullptr) Fail(qeRecordBuffersCorrupt);
  record->Pin();
  MoveToFront(record);
  return WithComputedFields(record);
}

TDataFile::TCacheRoom::TCacheRoom(TDataFile& file, uint32_t records) : FFile(file) {
  const uint32_t bound = std::max(file.FDefaultCacheCapacity,
                                  std::min(kStatementCacheBytes / std::max(file.RecordBufferSize(), 1), kMaxCacheEntries));
  file.FCacheCapacity =
      std::min(bound, static_cast<uint32_t>(std::min<uint64_t>(uint64_t(file.FDefaultCacheCapacity) + records, bound)));
}

TDataFile::TCacheRoom::~TCacheRoom() {
  FFile.FCacheCapacity = FFile.FDefaultCacheCapacity;
  FFile.TrimRecordCache();
}

void TDataFile::PrefetchRecords(std::vector<uint32_t> records) {
  const uint32_t slots = RecordSlots();
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  std::erase_if(records, [&](uint32_t n) { return n == 0 || n > slots || FindCached(n) != nullptr; });
  if (records.size() > FCacheCapacity / 2) records.resize(FCacheCapacity / 2);
  const uint32_t limit = std::max<uint32_t>(FReadAheadLimit, 1);
  std::vector<uint8_t>& bytes = FReadBuffer;
  TCacheWalk walk;
  for (size_t i = 0; i < records.size();) {
    const uint32_t first = records[i];
    size_t j = i + 1;
    while (j < records.size() && records[j] - first < limit) ++j;
    const uint32_t count = records[j - 1] - first + 1;
    const size_t length = static_cast<size_t>(count) * FRecordSize;
    if (bytes.size() < length) bytes.resize(length);
    Seek(static_cast<int64_t>(FHeader.SlotPosition(first)), 0);
    const uint32_t whole = static_cast<uint32_t>(ReadData(bytes.data(), static_cast<int32_t>(length), true)) / FRecordSize;
    for (size_t k = i; k < j && records[k] - first < whole; ++k) {
      TRecord* record = TakeCacheEntry(&walk);
      Renumber(record, records[k]);
      record->LoadFrom(&bytes[static_cast<size_t>(records[k] - first) * FRecordSize]);
    }
    i = j;
  }
}

bool TDataFile::HeadsQuiet() {
  auto counter = [](const volatile uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  };
  // Loads of the views come after everything read before the call.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const volatile uint8_t* data = MapHead(kDataHeaderSize);
  if (data == nullptr || data[kChangeMarkOffset] != 0 || counter(data) != FHeader.ChangeCounter()) return false;
  if (FIndexFile && FIndexFile->IsOpen()) {
    const volatile uint8_t* index = FIndexFile->MapHead(4);
    if (index == nullptr || counter(index) != FIndexFile->ChangeCounter()) return false;
  }
  if (FBlobFile && FBlobFile->IsOpen()) {
    const volatile uint8_t* blob = FBlobFile->MapHead(4);
    if (blob == nullptr || counter(blob) != FBlobFile->ChangeCounter()) return false;
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return true;
}

namespace {
std::atomic<bool> lockFreeReads{true};
std::function<void(bool read)> quietReadWatch;
}  // namespace

void TDataFile::SetLockFreeReads(bool on) { lockFreeReads = on; }

void TDataFile::SetQuietReadWatch(std::function<void(bool read)> watch) { quietReadWatch = std::move(watch); }

bool TDataFile::LockFreeReads() { return lockFreeReads; }

bool TDataFile::ReadsQuietly() {
  return lockFreeReads && !FOperationLocked && !FReadLocked && !FWriteLocked && !FStrictChangeDetection && !LocksSkipped() &&
         HeadsQuiet();
}

bool TDataFile::ReadBatch(uint32_t recordNumber, uint32_t count, bool forward, bool unlocked,
                          const TRecordSet* members) {
  const uint32_t first = forward ? recordNumber : recordNumber - count + 1;
  // Marks keep the span's entries from being recycled while it is
  // distributed; they are cleared however the read ends.
  struct TClearMarks {
    std::vector<TRecord*> marked;
    ~TClearMarks() {
      for (TRecord* record : marked) record->SetBatchMark(false);
    }
  } marks;
  marks.marked.reserve(count);
  for (uint32_t n = first; n < first + count; ++n) {
    if (TRecord* record = FindCached(n)) {
      record->SetBatchMark(true);
      marks.marked.push_back(record);
    }
  }
  // One buffer serves every read; only the whole records the read filled
  // are taken from it.
  std::vector<uint8_t>& bytes = FReadBuffer;
  const size_t length = static_cast<size_t>(count) * FRecordSize;
  if (bytes.size() < length) bytes.resize(length);
  if (unlocked && quietReadWatch) quietReadWatch(false);
  Seek(static_cast<int64_t>(FHeader.SlotPosition(first)), 0);
  const int32_t got = ReadData(bytes.data(), static_cast<int32_t>(length), Exclusive());
  if (unlocked && quietReadWatch) quietReadWatch(true);
  // A change that began before the read ended shows in the mark or, once
  // done, in a counter: the marks set above are cleared again on the way out.
  if (unlocked && !HeadsQuiet()) return false;
  const uint32_t whole = static_cast<uint32_t>(got) / FRecordSize;
  // The entry of the record asked for is taken last, so it ends up in front.
  TCacheWalk walk;
  auto load = [&](uint32_t i) {
    const uint32_t number = first + i;
    if (FindCached(number) != nullptr) return;
    TRecord* record = TakeCacheEntry(&walk);
    Renumber(record, number);
    record->LoadFrom(&bytes[static_cast<size_t>(i) * FRecordSize]);
    record->SetBatchMark(true);
    marks.marked.push_back(record);
  };
  for (uint32_t i = 0; i < whole; ++i) {
    if (first + i != recordNumber && (members == nullptr || members->Test(first + i))) load(i);
  }
  if (recordNumber - first < whole) load(recordNumber - first);
  return true;
}

void TDataFile::WriteDirtyRecords() {
  std::vector<TRecord*> dirty;
  for (TRecord* record : FDirtyRecords) {
    if (record->Dirty() && record->PinCount() == 0 && !record->BatchMark() && record->RecordNumber() != 0) {
      dirty.push_back(record);
    }
  }
  // Drops the listed records that are clean now; on a failed write the
  // records not written stay dirty and listed.
  struct TPrune {
    std::vector<TRecord*>& list;
    ~TPrune() {
      size_t kept = 0;
      for (TRecord* record : list) {
        if (record->Dirty()) {
          list[kept++] = record;
        } else {
          record->FListed = false;
        }
      }
      list.resize(kept);
    }
  } prune{FDirtyRecords};
  if (dirty.empty()) return;
  std::sort(dirty.begin(), dirty.end(),
            [](const TRecord* a, const TRecord* b) { return a->RecordNumber() < b->RecordNumber(); });
  // One buffer serves every write (a fresh one would be zeroed, and a long
  // run's would come from the system, each time); every byte of a run is
  // filled before it is written.
  std::vector<uint8_t>& bytes = FWriteBuffer;
  // Records the change under way has changed are journaled, the others not:
  // a run of adjacent records is cut where that differs.
  auto committed = [this](const TRecord* record) { return FChange == nullptr || !FChange->Touches(record); };
  // An exclusive user's run of committed records, or a statement's run kept
  // in the caches, also takes in a few slots between them, with the bytes
  // the file holds there (read first): one read and one write instead of a
  // write per record where every other record changed. Nobody else writes
  // the file meanwhile (the statement's run holds the write lock to its
  // end), and every slot a change has touched is dirty in the cache or
  // written already.
  const uint32_t bridgedGap = FStatementKeeps ? kMaxStatementBridgedRecords : kMaxBridgedRecords;
  auto run = [&](size_t i, bool bridging) {
    size_t j = i + 1;
    while (j < dirty.size() && committed(dirty[j]) == committed(dirty[i]) &&
           (dirty[j]->RecordNumber() == dirty[j - 1]->RecordNumber() + 1 ||
            (bridging && dirty[j]->RecordNumber() - dirty[j - 1]->RecordNumber() <= bridgedGap + 1)))
      ++j;
    return j;
  };
  size_t i = 0;
  while (i < dirty.size()) {
    const bool bridging = (Exclusive() || FStatementKeeps) && committed(dirty[i]);
    size_t j = run(i, bridging);
    const uint32_t first = dirty[i]->RecordNumber();
    size_t length = size_t(dirty[j - 1]->RecordNumber() - first + 1) * FRecordSize;
    if (FHeader.SlotPosition(first) + length > kMaxTableFileSize) Fail(qeDataFileFull);
    if (bytes.size() < length) bytes.resize(length);
    if (length > (j - i) * FRecordSize) {
      Seek(static_cast<int64_t>(FHeader.SlotPosition(first)), 0);
      if (ReadData(bytes.data(), static_cast<int32_t>(length), true) != static_cast<int32_t>(length)) {
        // Slots beyond the end of the file: the records go one run at a time.
        j = run(i, false);
        length = (j - i) * FRecordSize;
      }
    }
    for (size_t k = i; k < j; ++k) dirty[k]->StoreTo(&bytes[size_t(dirty[k]->RecordNumber() - first) * FRecordSize]);
    try {
      Seek(static_cast<int64_t>(FHeader.SlotPosition(first)), 0);
      FCommittedWrite = committed(dirty[i]);
      WriteData(bytes.data(), static_cast<int32_t>(length));
      FCommittedWrite = false;
    } catch (...) {
      FCommittedWrite = false;
      for (size_t k = i; k < j; ++k) dirty[k]->SetDirty(true);
      throw;
    }
    i = j;
  }
}

void TDataFile::TrimRecordCache() {
  for (auto it = FRecordCache.end(); it != FRecordCache.begin() && FRecordCache.size() > FCacheCapacity;) {
    --it;
    TRecord* record = it->get();
    if (record->Dirty() || record->PinCount() > 0 || record == FCurrentRecord) continue;
    Renumber(record, 0);
    it = FRecordCache.erase(it);
  }
}

void TDataFile::DropRecordCache() {
  for (auto& record : FRecordCache) {
    record->ResetPins();
    record->SetRecordNumber(0);
    record->InitBuffer(false);
  }
  FRecordIndex.Clear();
  FCurrentRecord = nullptr;
}

void TDataFile::MakeCurrent(TRecord* record) {
  if (FCurrentRecord == record) {
    // Fetched once more: the current record keeps a single pin.
    if (record && record->PinCount() > 1) record->Unpin();
    return;
  }
  if (FCurrentRecord) FCurrentRecord->Unpin();
  FCurrentRecord = record;
}

void TDataFile::ReleasePins() {
  // Pinned entries were moved to the front when pinned, so the walk mostly
  // ends early; the count never runs low, so no pinned entry is missed.
  for (auto it = FRecordCache.begin(); it != FRecordCache.end() && FPinnedRecords > 0; ++it) (*it)->ResetPins();
  FPinnedRecords = 0;
}

void TDataFile::RepinCurrent() {
  if (FCurrentRecord && FCurrentRecord->PinCount() == 0) FCurrentRecord->Pin();
}

bool TDataFile::MarkActiveRecords(TRecordSet& set) {
  TOperationScope scope(*this);
  if (LockForOperation()) return false;
  const uint32_t slots = RecordSlots();
  // Every delete names its slot in the header's deleted head, which only
  // making or emptying the file sets back to 0: with 0 there no slot on disk
  // is deleted, and opening a table does not read every record to learn it.
  const bool slotsRead = FHeader.DeletedHead() != 0;
  if (!slotsRead) {
    if (set.Records() <= slots) {
      set.SetAll();
    } else {
      for (uint32_t n = 1; n <= slots; ++n) set.Set(n);
    }
  }
  const uint32_t chunk = std::max<uint32_t>(1, kScanBytes / FRecordSize);
  std::vector<uint8_t> bytes(static_cast<size_t>(chunk) * FRecordSize);
  for (uint32_t first = 1; slotsRead && first <= slots; first += chunk) {
    const uint32_t count = std::min(chunk, slots - first + 1);
    Seek(static_cast<int64_t>(FHeader.SlotPosition(first)), 0);
    // Slots appended but not yet written (exclusive use) are in the cache.
    const int32_t got = ReadData(bytes.data(), static_cast<int32_t>(count * FRecordSize), true);
    const uint32_t whole = static_cast<uint32_t>(got) / FRecordSize;
    for (uint32_t i = 0; i < whole; ++i) {
      uint8_t* stored = &bytes[static_cast<size_t>(i) * FRecordSize];
      if (IsEncrypted()) Scramble(stored, FRecordSize, kContentSeeds);
      set.Assign(first + i, stored[0] == 0);
    }
  }
  for (auto& record : FRecordCache) {
    if (record->RecordNumber() != 0 && record->RecordNumber() <= slots) {
      set.Assign(record->RecordNumber(), !record->Deleted());
    }
  }
  return true;
}

void TDataFile::WriteChanges(bool trim, bool forceHeader, bool keysChanged) {
  if (!IsOpen() || ReadOnly() || ReadOnlyByAttribute()) return;
  WriteDirtyRecords();
  if (forceHeader || FHeader.HeaderChanged()) WriteHeader();
  if (trim) TrimRecordCache();
  if (FIndexFile && FIndexFile->IsOpen()) {
    FIndexFile->FlushPages();
    FIndexFile->WriteHeader(keysChanged);
    if (trim) FIndexFile->TrimCaches();
  }
  if (FBlobFile && FBlobFile->IsOpen()) {
    FBlobFile->FlushBlocks();
    FBlobFile->WriteHeader(forceHeader);
    if (trim) FBlobFile->FreeBlocks();
  }
}

void TDataFile::FlushToDisk() {
  if (ReadOnly() || ReadOnlyByAttribute() || WriteThrough()) return;
  FlushData();
  if (FIndexFile) FIndexFile->FlushData();
  if (FBlobFile) FBlobFile->FlushData();
}

// ---------------------------------------------------------------- fields

const TFieldDescriptor& TDataFile::FieldOf(int field, bool storedSet) const {
  return storedSet ? StoredDescriptor(field) : WorkingDescriptor(field);
}

bool TDataFile::GetField(int field, const uint8_t* buffer, void* value, bool storedSet) {
  const TFieldDescriptor& d = FieldOf(field, storedSet);
  if (d.Computed() && d.Offset() == 0) {
    // Computed fields come with their evaluation; until then they are null.
    std::memset(value, 0, d.DataSize());
    return true;
  }
  bool isNull = GetStoredField(d, buffer, value);
  if (d.FieldType() == fldBlob && FBlobFile) {
    const int32_t reference = static_cast<int32_t>(le::Get32(buffer + d.Offset() + 1));
    uint32_t size = 0;
    if (reference < 0 && FBlobFile->BlobSize(-reference, size) == 0) isNull = size == 0;
  }
  return isNull;
}

void TDataFile::SetField(int field, uint8_t* buffer, const void* value, bool storedSet) {
  const TFieldDescriptor& d = FieldOf(field, storedSet);
  if (d.Computed()) return;  // written only by the evaluation
  SetStoredField(d, buffer, value);
  if (d.FieldType() == fldBlob && FBlobFile && value != nullptr) {
    const int32_t reference = static_cast<int32_t>(le::Get32(buffer + d.Offset() + 1));
    uint32_t size = 0;
    if (reference < 0 && FBlobFile->BlobSize(-reference, size) == 0) buffer[d.Offset()] = size > 0 ? 1 : 0;
  }
  EvaluateComputedFields(buffer);
}

// ---------------------------------------------------------------- keys

void TDataFile::BuildKey(const uint8_t* buffer, int index, uint8_t* key) {
  if (index == kDeletedIndex) return BuildRowIdKey(buffer, key);
  const TIndexDescriptor& d = FIndexFile->CachedDescriptorOf(index);
  const int length = std::min<int>(d.KeyLength, kMaxKeyLength);
  std::memset(key, 0, length);
  const bool locale = FHeader.Locale() != 0;
  const uint16_t language = FHeader.Locale();
  const uint16_t sortId = FHeader.SortId();
  uint8_t part[256 + 1];
  int at = 0;
  // An index whose fields do not make its key (another table's index file
  // beside this data file, or a damaged one) is the index file's fault:
  // the error names that file, whose check shows the mismatch.
  const auto misfit = [&] {
    FileEngineError(FIndexFile->FileName(), qeIndexBuffersCorrupt, FIndexFile->FileName());
  };
  for (int i = 0; i < d.FieldCount && i < kMaxKeyFields; ++i) {
    const uint16_t number = d.FieldNumbers[i];
    if (number < 1 || number > FStoredDescriptors.size()) misfit();
    const TFieldDescriptor& field = FStoredDescriptors[number - 1];
    TKeyPartOptions options;
    options.UpperCase = d.CaseInsensitive;
    options.Descending = !locale && !d.Descending && d.FieldDescending[i] != 0;
    // A locale maps a key's text only to ignore case: a case-sensitive
    // index keeps the text as stored, as without a locale.
    if (locale && field.FieldType() == fldString && d.CaseInsensitive) {
      options.MapText = [=](const std::string& text) { return UpperText(language, sortId, text); };
    }
    const int partLength = BuildKeyPart(field, buffer, part, options);
    if (at + partLength > length) misfit();
    std::memcpy(key + at, part, partLength);
    at += partLength;
  }
  if (index > 0 && !d.Unique) {
    if (at + 4 > length) misfit();
    EncodeRowIdKey(le::Get32(buffer + kAutoIncOffset), key + at);
  }
}

void TDataFile::BuildRowIdKey(const uint8_t* buffer, uint8_t* key) {
  std::memset(key, 0, kDeletedKeyLength);
  key[0] = buffer[0] != 0 ? 1 : 0;
  EncodeRowIdKey(le::Get32(buffer + kAutoIncOffset), key + 1);
}

TDataFile::TKeyIndexes TDataFile::KeyIndexes() const {
  TKeyIndexes indexes;
  auto add = [&](int slot, bool unique) {
    indexes.Slots[indexes.Count] = static_cast<uint8_t>(slot);
    indexes.Unique[indexes.Count] = unique;
    indexes.Lengths[indexes.Count] = static_cast<uint16_t>(std::min<int>(FIndexFile->KeyLengthOf(slot), kMaxKeyLength));
    ++indexes.Count;
  };
  if (HasPrimaryIndex()) add(0, true);
  const int last = std::min(FIndexFile->SecondaryIndexCount(), kIndexSlots - 1);
  for (int slot = 1; slot <= last; ++slot) {
    if (FIndexFile->KeyLengthOf(slot) != 0) add(slot, FIndexFile->CachedDescriptorOf(slot).Unique);
  }
  return indexes;
}

TDataFile::TKeyBuffer* TDataFile::ChangeKeys(int count) {
  if (FChangeKeys.size() < static_cast<size_t>(count)) FChangeKeys.resize(static_cast<size_t>(count));
  return FChangeKeys.data();
}

// ---------------------------------------------------------------- cursor share

bool TDataFile::CursorMayWait() const {
  const TIndexFile& index = *FIndexFile;
  return (LocksSkipped() || FStatementKeeps) && !index.PhysicalOrder() && !index.RangeActive() &&
         !index.RecordSetActive();
}

void TDataFile::NoteFollower(uint32_t recordNumber) {
  FFollower.Known = false;
  TIndexFile& index = *FIndexFile;
  if (!CursorMayWait() || FCursorUnsettled || index.AtStart() || index.AtEnd() ||
      index.CurrentRecord() != recordNumber) {
    return;
  }
  // The position is taken back by the change's end (or its failure) in any
  // case: the steps below need not return to the record.
  const int32_t sequence = index.RangePosition();
  index.MoveBy(-1);
  if (index.AtStart()) return;
  index.MoveBy(2);
  const uint32_t follower = index.CurrentRecord();
  if (index.AtEnd() || follower == 0 || follower == recordNumber) return;
  const int length = index.KeyLength();
  const uint8_t* key = index.CurrentKey();
  if (key == nullptr || length > kMaxKeyLength) return;
  std::memcpy(FFollower.Key.data(), key, length);
  FFollower.Record = follower;
  FFollower.Run = FindCached(follower) != nullptr
                      ? 1
                      : static_cast<uint32_t>(std::max(
                            index.RunLength(static_cast<int>(std::max<uint32_t>(FReadAheadLimit, 1)), true), 1));
  FFollower.Sequence = sequence;
  index.MoveBy(1);
  FFollower.Known = !index.AtEnd();
}

void TDataFile::ResetCursor(TCursorReset how, uint32_t recordNumber, const uint8_t* buffer) {
  TIndexFile& index = *FIndexFile;
  FCursorUnsettled = false;
  FFollower.Known = false;
  index.ClearPosition();
  switch (how) {
    case TCursorReset::Stored:
      index.NoteRecordStored(recordNumber, buffer);
      index.CombineSetsAt(recordNumber);
      return;
    case TCursorReset::Deleted:
      index.NoteRecordDeleted(recordNumber);
      return;
    case TCursorReset::Full:
      if (index.PhysicalOrder() || index.RecordSetActive()) {
        index.RebuildSets();
        index.CombineSets();
      }
      return;
  }
}

void TDataFile::ResyncCursor() {
  TOperationScope scope(*this);
  FCursorUnsettled = false;
  FFollower.Known = false;
  TIndexFile& index = *FIndexFile;
  if (index.PhysicalOrder()) {
    if (FCurrentRecord) {
      index.GotoRecord(FCurrentRecord->RecordNumber());
    } else {
      index.First();
    }
  } else {
    TKey key{};
    if (FCurrentRecord) BuildKey(FCurrentRecord->Buffer(), index.CurrentIndex(), key.data());
    index.FindKey(key.data(), index.KeyLength(), true, true);
  }
  Sync(1);
}

void TDataFile::Sync(int direction, bool readAhead) {
  TOperationScope scope(*this);
  for (int round = 0; round < kMaxSyncRounds; ++round) {
    const uint32_t n = FIndexFile->CurrentRecord();
    if (n == 0) return;
    // The run of records to read with it matters only when it is read.
    // Under a record set in slot order, the span that takes in the next
    // members, of which only the members are kept.
    const int limit = static_cast<int>(std::max<uint32_t>(FReadAheadLimit, 1));
    const bool members = readAhead && FIndexFile->PhysicalOrder() && FIndexFile->RecordSetActive();
    const int run = !readAhead || FindCached(n) != nullptr ? 1
                    : members ? FIndexFile->MemberSpan(limit, direction != 2)
                              : FIndexFile->RunLength(limit, direction != 2);
    TRecord* record = FetchRecord(n, readAhead, direction, static_cast<uint32_t>(std::max(run, 1)),
                                  members ? &FIndexFile->CurrentSet() : nullptr);
    if (record) {
      MakeCurrent(record);
      return;
    }
  }
  Fail(qeLockFailure);
}

bool TDataFile::GoToRecord(uint32_t recordNumber) {
  TOperationScope scope(*this);
  SettleCursor();
  if (recordNumber == 0 || recordNumber >= FHeader.NextNewRecord()) return false;
  TRecord* record = nullptr;
  for (int round = 0; round < kMaxSyncRounds && record == nullptr; ++round) {
    if (recordNumber >= FHeader.NextNewRecord()) return false;
    record = FetchRecord(recordNumber);
  }
  if (record == nullptr) Fail(qeLockFailure);
  if (record->Deleted()) {
    record->Unpin();
    return false;
  }
  MakeCurrent(record);
  TIndexFile& index = *FIndexFile;
  if (index.PhysicalOrder()) {
    index.GotoRecord(recordNumber);
  } else {
    TKey key{};
    BuildKey(record->Buffer(), index.CurrentIndex(), key.data());
    index.FindKey(key.data(), index.KeyLength(), true, false);
  }
  return true;
}

// ---------------------------------------------------------------- change test

TDataFile::TPosition TDataFile::RememberPosition() const {
  TPosition position;
  if (!FIndexFile || !FIndexFile->IsOpen()) return position;
  position.AtStart = FIndexFile->AtStart();
  position.AtEnd = FIndexFile->AtEnd();
  position.Before = FIndexFile->BeforeCurrent();
  if (FIndexFile->PhysicalOrder()) {
    position.Record = FIndexFile->CurrentRecord();
  } else if (const uint8_t* key = FIndexFile->CurrentKey()) {
    std::memcpy(position.Key.data(), key, FIndexFile->KeyLength());
    position.HasKey = true;
  }
  return position;
}

void TDataFile::GoBackTo(const TPosition& position) {
  if (!FIndexFile || !FIndexFile->IsOpen()) return;
  TIndexFile& index = *FIndexFile;
  ResetCursor();
  // A cursor at either end keeps its end flags; one that stood on a record
  // goes back to its place, where the walk goes on from.
  const bool atEnds = position.AtStart || position.AtEnd;
  if (index.PhysicalOrder() && position.Record != 0) {
    if (atEnds) {
      index.GotoRecord(position.Record);
    } else {
      index.ReturnToRecord(position.Record, position.Before);
    }
  } else if (!index.PhysicalOrder() && position.HasKey) {
    if (atEnds) {
      index.SetStartFlag(position.AtStart);
      index.SetEndFlag(position.AtEnd);
      index.FindKey(position.Key.data(), index.KeyLength(), true, true);
    } else {
      index.ReturnTo(position.Key.data(), position.Before);
    }
  }
  Sync(1);
}

bool TDataFile::ChangeTest() {
  if (!IsOpen()) return false;
  SettleCursor();
  // The mapped headers answer for the usual case, nothing changed, without
  // reading them.
  if (HeadsQuiet()) return false;
  uint8_t header[kDataHeaderSize];
  Seek(0, 0);
  ReadData(header, kDataHeaderSize, false);
  if (header[kChangeMarkOffset] != 0) {
    // Another program died in the middle of a change: nothing may be read
    // before it is taken back.
    RecoverInterruptedChange(false);
    Seek(0, 0);
    ReadData(header, kDataHeaderSize, false);
  }
  TIndexFile* index = FIndexFile && FIndexFile->IsOpen() ? FIndexFile.get() : nullptr;
  TBlobFile* blob = FBlobFile && FBlobFile->IsOpen() ? FBlobFile.get() : nullptr;
  bool changed = false;
  if (index && index->HeaderChanged()) {
    // The index file has re-read its header; its cached pages and every
    // cached record may be stale.
    TPosition position = RememberPosition();
    index->ResetPages();
    ReadHeader();
    DropRecordCache();
    GoBackTo(position);
    changed = true;
  } else if (le::Get32(header) != FHeader.ChangeCounter()) {
    TPosition position = RememberPosition();
    ReadHeader();
    DropRecordCache();
    GoBackTo(position);
    changed = true;
  }
  if (blob && blob->HeaderChanged()) {
    blob->ResetBlocks();
    changed = true;
  }
  if (changed) ++FNoticedChanges;
  return changed;
}

std::string TDataFile::JournalFileName() const { return ChangeFileExt(FileName(), ".JNL"); }

void TDataFile::WriteData(const void* buffer, int32_t count) {
  const bool journaling = FJournal && FJournal->Active() && count > 0 && (FJournal->EveryWrite() || !FCommittedWrite);
  const int64_t at = Seek(0, 1);
  if (journaling) {
    FJournal->BeforeWrite(0, at, count, static_cast<const uint8_t*>(buffer));
    Seek(at, 0);
  }
  if (buffer != nullptr && at <= kChangeMarkOffset && at + count > kChangeMarkOffset) {
    // A header write carries the mark of a change under way, and only then.
    const uint8_t mark = FJournal && FJournal->Marked() ? 1 : 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    if (bytes[kChangeMarkOffset - at] != mark) {
      std::vector<uint8_t> copy(bytes, bytes + count);
      copy[kChangeMarkOffset - at] = mark;
      TFileHandler::WriteData(copy.data(), count);
      return;
    }
  }
  TFileHandler::WriteData(buffer, count);
}

bool TDataFile::ChangeMayBeMarked() {
  uint8_t mark = 1;
  try {
    Seek(kChangeMarkOffset, 0);
    if (ReadData(&mark, 1, false) != 1) return true;
  } catch (const EQdbEngineError&) {
    return true;
  }
  return mark != 0;
}

void TDataFile::RecoverInterruptedChange(bool opening) {
  if (InMemory()) return;
  // Nobody may write a table that is read-only by attribute: its half-done
  // change cannot be taken back, and its half-written bytes are not read.
  if (ReadOnlyByAttribute()) EngineError(qeFileInUse, FileName());
  const std::string journal = JournalFileName();
  const std::string indexName = ChangeFileExt(FileName(), ".IDX");
  const std::string blobName = ChangeFileExt(FileName(), ".BLB");
  const bool hasBlobFile = FHeader.BlobFieldCount() > 0;
  TJournalFound found = TJournalFound::None;
  // Writable handles of the recovery's own on the three files; false when
  // the data file cannot be written (another user's files).
  OSFile data, index, blob;
  auto openOwn = [&](bool withData) {
    FileOpenOptions options;
    options.access = FileAccess::ReadWrite;
    if (withData && data.Open(FileName(), options) != 0) return false;
    if (index.Open(indexName, options) != 0) index.Close();
    if (!hasBlobFile || blob.Open(blobName, options) != 0) blob.Close();
    return true;
  };
  auto targetOf = [](OSFile& file, const std::string& name) {
    return file.IsOpen() ? TargetOfHandle(file, name) : TJournalTarget{};
  };
  if (opening) {
    // Before the index and blob files are opened: the change is taken back
    // through handles of its own on all three files (this cursor's may not
    // write, or may hold the data file exclusively), under the header lock
    // and the range locks, which keep every other program out meanwhile.
    TFileHandler::CloseFile();
    std::exception_ptr error;
    try {
      if (!openOwn(true)) EngineError(qeFileInUse, FileName());
      std::vector<OSFile*> held;
      auto lock = [&](OSFile& file, uint64_t first, uint64_t length) {
        const bool ok = RetryLock(
            kPrimitiveLockAttempts, [&] { return file.LockRange(first, length) == 0; },
            [] { Sleep(kPrimitiveLockWaitMs); });
        if (ok) held.push_back(&file);
        return ok;
      };
      auto marked = [&] {
        uint8_t mark = 0;
        size_t done = 0;
        int64_t at = 0;
        return data.Seek(kChangeMarkOffset, 0, &at) == 0 && data.Read(&mark, 1, &done) == 0 && done == 1 && mark != 0;
      };
      // A change under way in a living program holds the header lock until
      // it has cleared the mark: once the header lock is had, a mark still
      // set is a dead program's. Only then are the ranges taken (which wait
      // for every reader to let go) and the change taken back.
      bool ok = lock(data, kHeaderLockByte, 1);
      if (ok && marked()) {
        if (index.IsOpen()) ok = lock(index, kRangeLockFirst, kRangeLockLength);
        if (ok && blob.IsOpen()) ok = lock(blob, kRangeLockFirst, kRangeLockLength);
        if (ok && marked()) {
          found = TTableJournal::Recover(journal, FTableMark, TargetOfHandle(data, FileName()),
                                         targetOf(index, indexName), targetOf(blob, blobName));
        }
      }
      for (OSFile* file : held) {
        if (file == &data) {
          file->UnlockRange(kHeaderLockByte, 1);
        } else {
          file->UnlockRange(kRangeLockFirst, kRangeLockLength);
        }
      }
      if (!ok) EngineError(qeLockFailure, FileName());
    } catch (...) {
      error = std::current_exception();
    }
    data.Close();
    index.Close();
    blob.Close();
    TFileHandler::OpenFile();
    FRecoveredAtOpen = found;
    if (error) std::rethrow_exception(error);
    ReadHeader();
    if (found == TJournalFound::Invalid) EngineError(qeHeaderCorrupt, SetAsideJournalName(journal));
    return;
  }
  // While open: a reader gives up its user slots for the write lock's
  // ranges, and takes them again afterwards.
  const bool writer = FWriteLocked || LocksSkipped();
  const bool slots = FOperationLocked || FReadLocked;
  if (!writer) {
    if (slots && !ReleaseUserSlots()) Fail(qeLockFailure);
    bool ok = LockHeader();
    if (ok) {
      // A living writer clears the mark before it lets the header lock go:
      // a mark found clear now was a change under way, not a dead one's
      // (one not known to be clear: the ranges are taken below).
      if (!ChangeMayBeMarked()) {
        ok = UnlockHeader();
        if (slots && !TakeUserSlots()) {
          FOperationLocked = FReadLocked = false;
          ok = false;
        }
        if (!ok) Fail(qeLockFailure);
        return;
      }
    }
    if (ok && FIndexLocks) ok = FIndexLocks.LockRange();
    if (ok && FBlobLocks) ok = FBlobLocks.LockRange();
    if (!ok) {
      ReleaseRanges();
      UnlockHeader();
      if (slots && !TakeUserSlots()) FOperationLocked = FReadLocked = false;
      Fail(qeLockFailure);
    }
  }
  std::exception_ptr error;
  try {
    uint8_t mark = 0;
    Seek(kChangeMarkOffset, 0);
    ReadData(&mark, 1, false);
    if (mark != 0) {
      if (!ReadOnly()) {
        found = TTableJournal::Recover(journal, FTableMark, JournalTargetOf(*this),
                                       FIndexFile ? JournalTargetOf(*FIndexFile) : TJournalTarget{},
                                       FBlobFile ? JournalTargetOf(*FBlobFile) : TJournalTarget{});
      } else if (openOwn(true)) {
        // This cursor may only read: handles of the recovery's own write.
        found = TTableJournal::Recover(journal, FTableMark, TargetOfHandle(data, FileName()),
                                       targetOf(index, indexName), targetOf(blob, blobName));
      } else {
        EngineError(qeFileInUse, FileName());
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  data.Close();
  index.Close();
  blob.Close();
  if (!writer) {
    bool ok = ReleaseRanges();
    if (!UnlockHeader()) ok = false;
    if (slots && !TakeUserSlots()) {
      FOperationLocked = FReadLocked = false;
      ok = false;
    }
    if (!ok && !error) Fail(qeLockFailure);
  }
  if (error) std::rethrow_exception(error);
  if (found == TJournalFound::Invalid) EngineError(qeHeaderCorrupt, SetAsideJournalName(journal));
}

void TDataFile::Refresh() {
  TOperationScope scope(*this);
  SettleCursor();
  if (!LockForOperation()) GoBackTo(RememberPosition());
}

// ---------------------------------------------------------------- record changes

void TDataFile::RequireWritable() {
  // A file found read-only is named with the reason, whichever of the
  // table's files it is.
  if (ReadOnlyByAttribute()) FailReadOnly();
  if (FIndexFile && FIndexFile->ReadOnlyByAttribute()) FIndexFile->FailReadOnly();
  if (FBlobFile && FBlobFile->ReadOnlyByAttribute()) FBlobFile->FailReadOnly();
  if (ReadOnly()) Fail(qeAccessDenied);
}

TRecord* TDataFile::FetchForChange(uint32_t recordNumber, uint32_t rowId) {
  if (recordNumber == 0 || recordNumber >= FHeader.NextNewRecord()) EngineError(qeRecordNotFound, FileName());
  TRecord* record = FetchRecord(recordNumber);
  if (record == nullptr) EngineError(qeRecordNotFound, FileName());
  if (record->Deleted() || record->RowId() != rowId) {
    record->Unpin();
    EngineError(qeRecordNotFound, FileName());
  }
  return record;
}

void TDataFile::FinishRecordChange(uint32_t lockedRecord, TCursorReset how, const uint8_t* buffer, bool failed) {
  // A failed change runs this in the handler of its failure, the change
  // taken back: a full disk's message says that the table stays as it was
  // (the journal's taking back writes only where bytes lay before, and
  // cuts; should it fail, the next user of the table finishes it).
  if (failed) {
    try {
      throw;
    } catch (EQdbEngineError& e) {
      if (e.DiskFull && !e.Message().ends_with(kNothingChanged)) e.SetMessage(e.Message() + kNothingChanged);
    } catch (...) {
      // Only the engine's own errors say what their change did.
    }
  }
  std::exception_ptr error;
  auto step = [&](auto fn) {
    try {
      fn();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  };
  if (lockedRecord != 0) step([&] { UnlockRecord(lockedRecord); });
  step([&] {
    if (failed || FCurrentRecord == nullptr) {
      FIndexFile->ClearPosition();
      ResyncCursor();
      return;
    }
    // The follower's place outlives the reset below (which only marks it unknown).
    const bool followerKnown = FFollower.Known;
    const bool deleted = FCurrentRecord->Deleted();
    ResetCursor(how, FCurrentRecord->RecordNumber(), buffer);
    // A stored record stands under its own key in the active order, which
    // nothing but this cursor's own operations can change meanwhile; a
    // deleted one's follower, once current, stands under its own key too.
    if (!CursorMayWait() || (deleted && !followerKnown)) return ResyncCursor();
    if (deleted) {
      TRecord* record = FetchRecord(FFollower.Record, true, 1, FFollower.Run);
      if (record == nullptr) return ResyncCursor();
      MakeCurrent(record);
      FFollower.Known = true;
    }
    FCursorUnsettled = true;
  });
  step([&] { UnlockForWriting(); });
  if (error && !failed) std::rethrow_exception(error);
}

// A writer never waits for a record lock while it holds the write lock:
// another cursor's table lock (an SQL statement's) excludes every record
// lock and may itself be waiting for the write lock, and a writer that
// took the write lock first would hold it through its whole record-lock
// wait, again and again, while the statement starved.
void TDataFile::LockRecordThenWrite(uint32_t recordNumber) {
  if (recordNumber != 0) LockRecord(recordNumber);
  try {
    LockForWriting();
  } catch (...) {
    if (recordNumber != 0) {
      try {
        UnlockRecord(recordNumber);
      } catch (...) {
        // The refused write lock is the failure to report.
      }
    }
    throw;
  }
}

uint32_t TDataFile::InsertSlot() const {
  const uint32_t next = FHeader.NextNewRecord();
  return HasPrimaryIndex() && FHeader.DeletedHead() != 0 ? FHeader.DeletedHead() : next;
}

uint32_t TDataFile::LockForInsert() {
  // The slot is known only under the write lock. Its record lock is tried
  // there once; when another cursor holds it, the write lock is let go
  // while the record lock is waited for, and the slot is looked at again.
  uint32_t waited = 0;
  auto giveBack = [&] {
    if (waited == 0) return;
    try {
      UnlockRecord(waited);
    } catch (...) {
      // What ended the insert is the failure to report.
    }
    waited = 0;
  };
  for (int round = 0;; ++round) {
    try {
      LockForWriting();
    } catch (...) {
      giveBack();
      throw;
    }
    const uint32_t slot = InsertSlot();
    const bool listed = std::find(FLockedRecords.begin(), FLockedRecords.end(), slot) != FLockedRecords.end();
    if (LocksSkipped() || FTableLocked || listed || (slot <= kMaxLockableRecord && LockBytes(RecordLockByte(slot), 1, true))) {
      if (!LocksSkipped() && !FTableLocked && !listed) FLockedRecords.push_back(slot);
      if (waited != slot) giveBack();
      return slot;
    }
    try {
      UnlockForWriting();
    } catch (...) {
      giveBack();
      throw;
    }
    giveBack();
    if (round >= kMaxSyncRounds) Fail(qeRecordLocked);
    LockRecord(slot);  // 10258 after the lock retries
    waited = slot;
  }
}

void TDataFile::InsertRecord(uint8_t* buffer, bool updateRecordSets) {
  RequireWritable();
  uint32_t locked = LockForInsert();
  try {
    const bool primary = HasPrimaryIndex();
    const uint32_t next = FHeader.NextNewRecord();
    const bool reuse = primary && FHeader.DeletedHead() != 0;
    const uint32_t slot = reuse ? FHeader.DeletedHead() : next;
    if (reuse && slot >= next) Fail(qeRecordBuffersCorrupt);
    if (!reuse) CheckAppendRoom();
    if (slot != locked) Fail(qeRecordBuffersCorrupt);
    Validate(buffer);
    const uint32_t rowId = NextRowId(FHeader.LastRowId());
    buffer[0] = 0;
    le::Put32(buffer + 1, slot);
    le::Put32(buffer + kAutoIncOffset, rowId);

    const TKeyIndexes indexes = KeyIndexes();
    TKey* keys = ChangeKeys(indexes.Count);
    for (int i = 0; i < indexes.Count; ++i) BuildKey(buffer, indexes.Slots[i], keys[i].data());
    // A duplicate is refused before anything of the record is changed. In
    // a run kept in the caches the insert's own descent finds it instead
    // (InsertKey raises 9729 where the key would go): a failure there
    // takes back the whole run, caches included, and a search of each
    // unique index before every record would cost a second descent.
    if (!FSkipDuplicateCheck && !FStatementKeeps) {
      // An index that takes duplicates has nothing to refuse.
      for (int i = 0; i < indexes.Count; ++i) {
        if (!indexes.Unique[i]) continue;
        TIndexSwitch use(FIndexFile.get(), indexes.Slots[i]);
        FIndexFile->CheckUnique(keys[i].data());
      }
    }
    TRecord* reused = nullptr;
    TRowIdKey oldDeletedKey{}, newDeletedKey{};
    if (reuse) {
      reused = FetchRecord(slot);
      if (reused == nullptr || !reused->Deleted() || reused->ChainLink() >= next) {
        if (reused) reused->Unpin();
        Fail(qeRecordBuffersCorrupt);
      }
      BuildRowIdKey(reused->Buffer(), oldDeletedKey.data());
      // Records deleted in order chain down the file: the slots the next
      // inserts take lie just below this one and are read in one go. (Only
      // without other users: no change test can drop the cache here.)
      const uint32_t link = reused->ChainLink();
      if (Exclusive() && link != 0 && link < slot && slot - link <= FReadAheadLimit && FindCached(link) == nullptr) {
        if (TRecord* ahead = FetchRecord(link, true, 2, FReadAheadLimit)) ahead->Unpin();
      }
    }
    BuildRowIdKey(buffer, newDeletedKey.data());

    TRecordChange change(*this);
    if (reused) change.Save(reused);
    for (int i = 0; i < indexes.Count; ++i) {
      TIndexSwitch use(FIndexFile.get(), indexes.Slots[i]);
      FIndexFile->InsertKey(keys[i].data(), slot);
    }
    if (primary) {
      TIndexSwitch use(FIndexFile.get(), kDeletedIndex);
      if (reused) {
        FIndexFile->UpdateKey(oldDeletedKey.data(), newDeletedKey.data(), slot);
      } else {
        FIndexFile->InsertKey(newDeletedKey.data(), slot);
      }
    }
    TRecord* record = reused;
    if (reused) {
      FHeader.SetDeletedHead(reused->ChainLink());
      FHeader.SetHeaderChanged(true);
    } else {
      record = FetchRecord(slot);
      change.Appended(record);
    }
    record->InitBuffer(true);
    record->CopyDataFrom(buffer);
    record->SetRowId(rowId);
    FIndexFile->IncRecordCount();
    if (FBlobFile) {
      FBlobFile->SetBlobOwner(slot);
      FBlobFile->SaveOpenBlobs();
      StoreBlobReferences(record->Buffer());
    }
    MakeCurrent(record);
    ReleasePins();
    if (!Exclusive() && !FStatementKeeps) WriteChanges(false, true, true);
    RepinCurrent();
    change.Commit();
  } catch (...) {
    FinishRecordChange(locked, TCursorReset::Full, nullptr, true);
    throw;
  }
  FinishRecordChange(locked, updateRecordSets ? TCursorReset::Stored : TCursorReset::Full,
                     FCurrentRecord->Buffer(), false);
}

void TDataFile::UpdateRecord(uint8_t* buffer, bool unlock, bool updateRecordSets) {
  RequireWritable();
  if (FCurrentRecord == nullptr) EngineError(qeRecordNotFound, FileName());
  const uint32_t number = FCurrentRecord->RecordNumber();
  const uint32_t rowId = FCurrentRecord->RowId();
  // The edit normally holds the record lock; an update without it takes
  // the lock for its own length, so that two cursors never interleave.
  const bool lockHeld = LocksSkipped() || FTableLocked ||
                        std::find(FLockedRecords.begin(), FLockedRecords.end(), number) != FLockedRecords.end();
  LockRecordThenWrite(lockHeld ? 0 : number);
  const uint32_t locked = !lockHeld || unlock ? number : 0;
  try {
    TRecord* current = FetchForChange(number, rowId);
    MakeCurrent(current);
    Validate(buffer);
    buffer[0] = 0;
    le::Put32(buffer + 1, number);
    le::Put32(buffer + kAutoIncOffset, rowId);

    const TKeyIndexes indexes = KeyIndexes();
    TKey* oldKeys = ChangeKeys(2 * indexes.Count);
    TKey* newKeys = oldKeys + indexes.Count;
    std::array<bool, kIndexSlots> differ{};
    bool keysChanged = false;
    for (int i = 0; i < indexes.Count; ++i) {
      BuildKey(current->Buffer(), indexes.Slots[i], oldKeys[i].data());
      BuildKey(buffer, indexes.Slots[i], newKeys[i].data());
      differ[i] = std::memcmp(oldKeys[i].data(), newKeys[i].data(), indexes.Lengths[i]) != 0;
      keysChanged = keysChanged || differ[i];
    }
    if (!FSkipDuplicateCheck) {
      for (int i = 0; i < indexes.Count; ++i) {
        if (!differ[i] || !indexes.Unique[i]) continue;
        TIndexSwitch use(FIndexFile.get(), indexes.Slots[i]);
        FIndexFile->CheckUnique(newKeys[i].data());
      }
    }

    TRecordChange change(*this);
    change.Save(current);
    for (int i = 0; i < indexes.Count; ++i) {
      if (!differ[i]) continue;
      TIndexSwitch use(FIndexFile.get(), indexes.Slots[i]);
      FIndexFile->UpdateKey(oldKeys[i].data(), newKeys[i].data(), number);
    }
    current->CopyDataFrom(buffer);
    if (FBlobFile) {
      FBlobFile->SetBlobOwner(number);
      FBlobFile->SaveOpenBlobs();
      StoreBlobReferences(current->Buffer());
    }
    ReleasePins();
    if (!Exclusive() && !FStatementKeeps) WriteChanges(false, true, keysChanged);
    RepinCurrent();
    change.Commit();
  } catch (...) {
    FinishRecordChange(locked, TCursorReset::Full, nullptr, true);
    throw;
  }
  FinishRecordChange(locked, updateRecordSets ? TCursorReset::Stored : TCursorReset::Full,
                     FCurrentRecord->Buffer(), false);
}

void TDataFile::DeleteRecord(bool updateRecordSets) {
  RequireWritable();
  if (FCurrentRecord == nullptr) EngineError(qeRecordLocked, FileName());
  const uint32_t number = FCurrentRecord->RecordNumber();
  const uint32_t rowId = FCurrentRecord->RowId();
  LockRecordThenWrite(number);
  const uint32_t locked = number;
  std::vector<int32_t>& opened = FDeleteHandles;  // blob handles of this delete
  opened.clear();
  auto closeOpened = [&] {
    for (int32_t handle : opened) {
      uint32_t first = 0;
      FBlobFile->CloseBlobHandle(handle, first);
    }
    opened.clear();
  };
  try {
    TRecord* current = FetchForChange(number, rowId);
    MakeCurrent(current);
    const bool primary = HasPrimaryIndex();
    const TKeyIndexes indexes = KeyIndexes();
    TKey* keys = ChangeKeys(indexes.Count);
    for (int i = 0; i < indexes.Count; ++i) BuildKey(current->Buffer(), indexes.Slots[i], keys[i].data());
    TRowIdKey activeKey{}, deletedKey{};
    BuildRowIdKey(current->Buffer(), activeKey.data());
    deletedKey = activeKey;
    deletedKey[0] = 1;

    // Every blob of the record is opened and emptied; one whose chain is
    // damaged stays where it is (its blocks cannot be freed safely) and
    // only its field is cleared.
    std::vector<int>& blobFields = FDeleteBlobFields;
    blobFields.clear();
    if (FBlobFile) {
      for (int n = 1; n <= StoredFieldCount(); ++n) {
        const TFieldDescriptor& d = FStoredDescriptors[n - 1];
        if (d.FieldType() != fldBlob) continue;
        blobFields.push_back(n);
        const int32_t reference = static_cast<int32_t>(le::Get32(current->Buffer() + d.Offset() + 1));
        if (reference <= 0) continue;
        int32_t handle = 0;
        uint16_t code = 0;
        try {
          code = FBlobFile->OpenBlobToEmpty(static_cast<uint32_t>(reference), static_cast<uint16_t>(n), number,
                                            handle);
        } catch (const EQdbEngineError& e) {
          if (e.ErrorCode != qeBlobBuffersCorrupt) throw;
          code = qeBlobBuffersCorrupt;
        }
        if (code == qeBlobBuffersCorrupt || code == qeEndOfBlob) continue;
        if (code != 0) EngineError(code, FileName(), d.FieldName());
        opened.push_back(handle);
      }
    }

    NoteFollower(number);
    TRecordChange change(*this);
    change.Save(current);
    for (int i = 0; i < indexes.Count; ++i) {
      TIndexSwitch use(FIndexFile.get(), indexes.Slots[i]);
      FIndexFile->DeleteKey(keys[i].data());
    }
    if (primary) {
      TIndexSwitch use(FIndexFile.get(), kDeletedIndex);
      FIndexFile->UpdateKey(activeKey.data(), deletedKey.data(), number);
    }
    FIndexFile->DecRecordCount();
    if (!opened.empty()) {
      FBlobFile->SetBlobOwner(number);
      FBlobFile->SaveOpenBlobs();
    }
    for (int n : blobFields) SetStoredField(FStoredDescriptors[n - 1], current->Buffer(), nullptr);
    const uint32_t link = primary ? FHeader.DeletedHead() : 0;
    current->SetDeleted(true);
    current->SetChainLink(link);
    FHeader.SetDeletedHead(number);
    FHeader.SetHeaderChanged(true);
    ReleasePins();
    if (!Exclusive() && !FStatementKeeps) WriteChanges(false, true, true);
    RepinCurrent();
    change.Commit();
  } catch (...) {
    if (FBlobFile) closeOpened();
    FinishRecordChange(locked, TCursorReset::Full, nullptr, true);
    throw;
  }
  if (FBlobFile) closeOpened();
  FinishRecordChange(locked, updateRecordSets ? TCursorReset::Deleted : TCursorReset::Full, nullptr, false);
}

void TDataFile::BeginStatementChange(bool keepInCaches) {
  if (FStatementChange || !FJournal || Exclusive() || ReadOnly() || ReadOnlyByAttribute()) return;
  LockForWriting();
  try {
    TRecordChange::StartJournal(*this);
  } catch (...) {
    // No journal, no run: the table stays as it was and unlocked.
    try {
      UnlockForWriting();
    } catch (...) {
      // The journal's refusal is the failure reported.
    }
    throw;
  }
  FStatementCounter = FHeader.ChangeCounter();
  FStatementChange = true;
  FStatementKeeps = keepInCaches;
  // Records, pages and blocks of the run's earlier changes go out later,
  // while other changes are under way or at the run's end: each is the
  // run's, to be taken back with it.
  FJournal->SetEveryWrite(keepInCaches);
}

void TDataFile::EndStatementChange() {
  if (!FStatementChange) return;
  if (FStatementKeeps) {
    // What the caches kept goes out under the run's journal: a failure or
    // a kill here still takes the whole run back.
    ReleasePins();
    WriteChanges(false, true, true);
    RepinCurrent();
    FlushToDisk();
    // A position the run's changes left owed is found while no other
    // writer can have changed the index.
    SettleCursor();
  }
  FJournal->Finish();
  FStatementChange = false;
  FStatementKeeps = false;
  UnlockForWriting();
}

void TDataFile::TakeBackStatementChange() noexcept {
  if (!FStatementChange) return;
  // A full disk met where the run's kept changes went out (its end, or a
  // cache that overflowed) says what stays, as a record change's does: the
  // taking back writes only where bytes lay before, and cuts.
  if (std::current_exception()) {
    try {
      throw;
    } catch (EQdbEngineError& e) {
      if (e.DiskFull && !e.Message().ends_with(kNothingChanged)) e.SetMessage(e.Message() + kNothingChanged);
    } catch (...) {
      // Only the engine's own errors say what their change did.
    }
  }
  FStatementChange = false;
  FStatementKeeps = false;
  auto quietly = [](auto fn) {
    try {
      fn();
    } catch (...) {
      // The failure that stopped the statement is the one reported.
    }
  };
  quietly([&] { FJournal->TakeBack(); });
  // The caches hold what the run made; the files hold what was before it.
  quietly([&] {
    FCursorUnsettled = false;
    FFollower.Known = false;
    FIndexFile->ClearPosition();
    FIndexFile->ResetPages();
    FIndexFile->ReadHeader();
  });
  quietly([&] {
    DropRecordCache();
    ReadHeader();
  });
  if (FBlobFile) {
    quietly([&] {
      FBlobFile->ResetBlocks();
      FBlobFile->ReadHeader();
    });
  }
  quietly([&] { UnlockForWriting(); });
}

// ---------------------------------------------------------------- blobs

uint16_t TDataFile::BlobHandleOf(const uint8_t* buffer, int field, int32_t& handle,
                                 const TFieldDescriptor*& descriptor) {
  handle = 0;
  descriptor = nullptr;
  if (field < 1 || field > WorkingFieldCount()) return qeInvalidBlobField;
  const TFieldDescriptor& d = WorkingDescriptor(field);
  if (d.FieldType() != fldBlob || !d.IsStored() || !FBlobFile) return qeInvalidBlobField;
  descriptor = &d;
  const int32_t reference = static_cast<int32_t>(le::Get32(buffer + d.Offset() + 1));
  if (reference < 0) handle = -reference;
  return 0;
}

uint16_t TDataFile::OpenBlob(uint8_t* buffer, int field) {
  int32_t handle = 0;
  const TFieldDescriptor* d = nullptr;
  if (uint16_t code = BlobHandleOf(buffer, field, handle, d)) return code;
  if (handle != 0) return FBlobFile->IsBlobOpen(handle) ? 0 : qeInvalidBlobOffset;
  const uint32_t first = le::Get32(buffer + d->Offset() + 1);
  const uint32_t owner = buffer[0] == 0 ? le::Get32(buffer + 1) : 0;
  // The blob file hands the chain position back by stored field number
  // (StoreBlobReferences); a working set may number the field otherwise
  // (a query result hides its first field), so the stored number is found
  // by the field's place in the record.
  int stored = field;
  for (int n = 1; n <= StoredFieldCount(); ++n)
    if (StoredDescriptor(n).Offset() == d->Offset() && StoredDescriptor(n).IsStored()) {
      stored = n;
      break;
    }
  TOperationScope scope(*this);
  if (uint16_t code = FBlobFile->OpenBlob(first, static_cast<uint16_t>(stored), owner, handle)) return code;
  le::Put32(buffer + d->Offset() + 1, static_cast<uint32_t>(-handle));
  return 0;
}

uint16_t TDataFile::OpenRowBlob(uint8_t* buffer, int field) {
  int32_t handle = 0;
  const TFieldDescriptor* d = nullptr;
  if (uint16_t code = BlobHandleOf(buffer, field, handle, d)) return code;
  const uint32_t number = le::Get32(buffer + 1);
  if (handle != 0 || buffer[0] != 0 || number == 0 || number >= FHeader.NextNewRecord() || LocksSkipped()) {
    return OpenBlob(buffer, field);
  }
  // The lock is taken now and kept until the scope ends: no other program
  // changes the record or its blob between the two reads below.
  TOperationScope scope(*this);
  LockForOperation();
  TRecord* record = nullptr;
  for (int round = 0; round < kMaxSyncRounds && record == nullptr; ++round) {
    if (number >= FHeader.NextNewRecord()) return qeRecordNotFound;
    record = FetchRecord(number);
  }
  if (record == nullptr) Fail(qeLockFailure);
  const uint32_t rowId = le::Get32(buffer + kAutoIncOffset);
  const bool gone = record->Deleted() || record->RowId() != rowId;
  // A blob open in the buffer holds -handle in its field, where the record
  // holds the chain: the comparison leaves those fields out.
  std::vector<int> held;
  for (int n = 1; n <= WorkingFieldCount(); ++n) {
    const TFieldDescriptor& d = WorkingDescriptor(n);
    if (d.FieldType() == fldBlob && d.IsStored() && static_cast<int32_t>(le::Get32(buffer + d.Offset() + 1)) < 0) {
      held.push_back(n);
    }
  }
  bool changed = false;
  if (!gone) {
    std::vector<uint8_t> mine(buffer, buffer + FRecordSize);
    for (int n : held) {
      const int at = WorkingDescriptor(n).Offset();
      std::memcpy(&mine[at], record->Buffer() + at, 1 + sizeof(uint32_t));  // flag byte and chain position
    }
    changed = std::memcmp(record->Buffer(), mine.data(), FRecordSize) != 0;
  }
  if (changed) {
    // The blobs the buffer holds belong to the version it had: they are
    // given back and opened again with the record as it is now.
    for (int n : held) CloseBlob(buffer, n);
    std::memcpy(buffer, record->Buffer(), FRecordSize);
    EvaluateComputedFields(buffer);
  }
  record->Unpin();
  if (gone) return qeRecordNotFound;
  if (changed) {
    for (int n : held) {
      if (n == field) continue;
      if (uint16_t code = OpenBlob(buffer, n)) return code;
    }
  }
  return OpenBlob(buffer, field);
}

uint16_t TDataFile::CloseBlob(uint8_t* buffer, int field) {
  int32_t handle = 0;
  const TFieldDescriptor* d = nullptr;
  if (uint16_t code = BlobHandleOf(buffer, field, handle, d)) return code;
  if (handle == 0) return qeInvalidBlobHandle;
  uint32_t first = 0;
  if (uint16_t code = FBlobFile->CloseBlobHandle(handle, first)) return code;
  le::Put32(buffer + d->Offset() + 1, first);
  buffer[d->Offset()] = first != 0 ? 1 : 0;
  return 0;
}

uint16_t TDataFile::ReadBlob(const uint8_t* buffer, int field, uint32_t offset, uint32_t count, void* destination,
                             uint32_t& bytesRead) {
  bytesRead = 0;
  int32_t handle = 0;
  const TFieldDescriptor* d = nullptr;
  if (uint16_t code = BlobHandleOf(buffer, field, handle, d)) return code;
  if (handle == 0) return qeInvalidBlobHandle;
  return FBlobFile->ReadBlob(handle, offset, count, destination, bytesRead);
}

uint16_t TDataFile::WriteBlob(const uint8_t* buffer, int field, uint32_t offset, uint32_t count, const void* source) {
  int32_t handle = 0;
  const TFieldDescriptor* d = nullptr;
  if (uint16_t code = BlobHandleOf(buffer, field, handle, d)) return code;
  if (handle == 0) return qeInvalidBlobHandle;
  return FBlobFile->WriteBlob(handle, offset, count, source);
}

uint16_t TDataFile::TruncateBlob(const uint8_t* buffer, int field, uint32_t length) {
  int32_t handle = 0;
  const TFieldDescriptor* d = nullptr;
  if (uint16_t code = BlobHandleOf(buffer, field, handle, d)) return code;
  if (handle == 0) return qeInvalidBlobHandle;
  return FBlobFile->TruncateBlob(handle, length);
}

uint16_t TDataFile::BlobSize(const uint8_t* buffer, int field, uint32_t& size) {
  size = 0;
  int32_t handle = 0;
  const TFieldDescriptor* d = nullptr;
  if (uint16_t code = BlobHandleOf(buffer, field, handle, d)) return code;
  if (handle == 0) return qeInvalidBlobHandle;
  return FBlobFile->BlobSize(handle, size);
}

bool TDataFile::IsBlobOpen(const uint8_t* buffer, int field) {
  int32_t handle = 0;
  const TFieldDescriptor* d = nullptr;
  return BlobHandleOf(buffer, field, handle, d) == 0 && handle != 0 && FBlobFile->IsBlobOpen(handle);
}

void TDataFile::CloseAllBlobs() {
  if (FBlobFile) FBlobFile->CloseAllBlobs();
}

void TDataFile::StoreBlobReferences(uint8_t* buffer) {
  if (!FBlobFile) return;
  FBlobFile->StoreBlobReferences([&](uint16_t field, uint32_t first) {
    if (field < 1 || field > StoredFieldCount()) return;
    const TFieldDescriptor& d = StoredDescriptor(field);
    if (d.FieldType() == fldBlob) SetStoredField(d, buffer, &first);
  });
}
