#include "engine/data_file.h"

#include "engine/conversions.h"
#include "engine/engine_error.h"
#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "engine/scrambler.h"
#include "platform/core/datetime.h"
#include "platform/core/locale.h"
#include "platform/core/paths.h"
#include "platform/core/system.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr int kMaxPins = 64;
constexpr uint32_t kReadAheadBytes = 32767;

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// The mark by which a journal is known as a table's own: the checksum of
// its field descriptors (plain) and of its file name without folder and
// extension, in capitals (names compare without case).
uint32_t TableMarkOf(const std::vector<uint8_t>& descriptors, const std::string& fileName) {
  std::string name = ExtractFileName(ChangeFileExt(fileName, ""));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return JournalCrc32(reinterpret_cast<const uint8_t*>(name.data()), name.size(),
                      JournalCrc32(descriptors.data(), descriptors.size()));
}

// The header's write stamp: the local date and time as days since
// 30 December 1899, minus 693,594.
double HeaderWriteStamp() { return Now() - kDateDelta; }

}  // namespace

// ---------------------------------------------------------------- TRecord

TRecord::TRecord(TDataFile* owner, int bufferSize) : FOwner(owner), FBuffer(bufferSize, 0) {}

void TRecord::Pin() {
  if (FPinCount >= kMaxPins) EngineError(qeRecordBuffersCorrupt, FOwner->FileName());
  if (FPinCount++ == 0) ++FOwner->FPinnedRecords;
}

void TRecord::Unpin() {
  if (FPinCount > 0 && --FPinCount == 0 && FOwner->FPinnedRecords > 0) --FOwner->FPinnedRecords;
}

void TRecord::LoadFrom(const uint8_t* stored) {
  int size = FOwner->RecordSize();
  std::memcpy(FBuffer.data(), stored, size);
  if (FOwner->IsEncrypted()) Scramble(FBuffer.data(), size, kContentSeeds);
  if (!Deleted()) le::Put32(&FBuffer[1], FRecordNumber);
  FDirty = false;
  FEvaluated = false;
}

void TRecord::StoreTo(uint8_t* stored) {
  int size = FOwner->RecordSize();
  std::memcpy(stored, FBuffer.data(), size);
  if (FOwner->IsEncrypted()) Scramble(stored, size, kContentSeeds);
  FDirty = false;
}

void TRecord::SetRecordNumber(uint32_t n) {
  FRecordNumber = n;
  if (!Deleted()) le::Put32(&FBuffer[1], n);
}

// ---------------------------------------------------------------- TDataFile

TDataFile::TDataFile(void* owner) : FOwner(owner) {}

TDataFile::~TDataFile() {
  try {
    CloseFile();
  } catch (...) {
    // The handle is closed by the base in any case; a destructor must not raise.
  }
}

std::string TDataFile::MakeFileName(std::string_view name) { return ChangeFileExt(name, ".DAT"); }

void TDataFile::DefineTable(const TDataHeader& header, const std::vector<TFieldDescriptor>& fields) {
  if (IsOpen()) Fail(qeFileInUse);
  FHeader = header;
  FStoredDescriptors = fields;
  FWorkingDescriptors = fields;
}

void TDataFile::CreateNew() {
  TFileHandler::CreateNew();
  try {
    FHeader.SetFieldCount(static_cast<uint16_t>(FStoredDescriptors.size()));
    FRecordSize = FHeader.RecordSize();
    Seek(0, 0);
    FHeader.SetHeaderChanged(false);
    WriteData(FHeader.Bytes.data(), kDataHeaderSize);
    std::vector<uint8_t> block(FStoredDescriptors.size() * kFieldDescriptorSize);
    for (size_t i = 0; i < FStoredDescriptors.size(); ++i) {
      std::memcpy(&block[i * kFieldDescriptorSize], FStoredDescriptors[i].Bytes.data(), kFieldDescriptorSize);
    }
    FTableMark = TableMarkOf(block, FileName());
    if (FHeader.Encrypted() != 0) Scramble(block.data(), block.size(), kContentSeeds);
    WriteData(block.data(), static_cast<int32_t>(block.size()));
    CreateCompanionFiles();
  } catch (...) {
    CloseCompanionFiles();
    TFileHandler::CloseFile();
    throw;
  }
}

namespace {

// Attempts of an open in which header damage counts as a torn read.
constexpr int kTornReadAttempts = 3;

// Whether the failure being handled is header damage (8961).
bool HeaderDamageFailure() {
  try {
    throw;
  } catch (const EQdbEngineError& e) {
    return e.ErrorCode == qeHeaderCorrupt;
  } catch (...) {
    return false;
  }
}

}  // namespace

void TDataFile::OpenFile() {
  if (IsOpen()) return;
  // A replacement of the table cut short is finished before a byte is read.
  if (!InMemory()) FinishTableReplacement(FileName());
  // The open reads the three files' headers without a lock (a lock there
  // would wait behind every writer). A change of another program can run
  // into those reads; the data file's header then shows it, by its mark or
  // by a counter other than the one read first (or other bytes, for a
  // read torn by the rewrite), and the open starts again instead of
  // reporting damage that is not there. A table that stays busy
  // for every attempt is reported as a lock failure.
  for (int attempt = 1;; ++attempt) {
    bool raced = false;
    try {
      OpenOnce(raced, attempt <= kTornReadAttempts);
      return;
    } catch (const std::bad_alloc&) {
      // Memory the open's caches and sets could not have is the engine's
      // own error (the open closed what it had opened on the way out).
      if (!raced) EngineError(qeOutOfMemory, FileName());
    } catch (...) {
      if (!raced) throw;
    }
    if (attempt >= kPrimitiveLockAttempts) EngineError(qeLockFailure, FileName());
    Sleep(kPrimitiveLockWaitMs);
  }
}

void TDataFile::OpenOnce(bool& raced, bool retryDamage) {
  FHeaderLocked = FReadLocked = FTableLocked = FOperationLocked = FWriteLocked = false;
  FLockedRecords.clear();
  FStoredDescriptors.clear();
  FWorkingDescriptors.clear();
  FRecoveredAtOpen = TJournalFound::None;
  TFileHandler::OpenFile();
  uint8_t first[kDataHeaderSize] = {};
  bool read = false;
  try {
    uint64_t size = static_cast<uint64_t>(FileSize());
    if (size < static_cast<uint64_t>(kDataHeaderSize)) Fail(qeHeaderCorrupt);
    Seek(0, 0);
    ReadData(FHeader.Bytes.data(), kDataHeaderSize, false);
    std::memcpy(first, FHeader.Bytes.data(), kDataHeaderSize);
    read = true;
    FHeader.SetHeaderChanged(false);
    if (uint16_t code = CheckDataHeader(FHeader)) Fail(code);
    FRecordSize = FHeader.RecordSize();
    FComputedAreaSize = 0;
    FReadAheadLimit = kReadAheadBytes / FRecordSize;
    if (FHeader.Locale() != 0 && !IsValidLocale(MakeLocaleId(FHeader.Locale(), FHeader.SortId()))) {
      Fail(qeNoLanguageDriver);
    }
    if (FHeader.Encrypted() != 0) CheckPassword();
    if (uint16_t code = CheckDescriptorSpace(FHeader, size)) Fail(code);
    ReadDescriptors();
    FWorkingDescriptors = FStoredDescriptors;
    BuildCollationTable(FCollationTable, FHeader.Locale(), FHeader.SortId());
    OpenCompanionFiles();
    LockForOperation();
    if (!LocksSkipped()) {
      // A read of a file and another program's write of the same bytes are
      // not atomic with each other: a header read without a lock may be
      // torn, half the old one and half the new, and still look sound (its
      // counter the new one, its record count the old). Under the operation
      // lock, which keeps every writer out, the three headers are read
      // again, so that nothing trusts a torn copy.
      ReadHeader();
      FIndexFile->ReadHeader();
      if (FBlobFile) FBlobFile->ReadHeader();
      // The index file's open read its first pages without a lock as well.
      // A change may have written them and died before it counted the
      // index's change counter up; once that change is taken back, no
      // counter shows that those pages are not the table's. They are read
      // again under the lock.
      FIndexFile->ResetPages();
      FIndexFile->First();
    }
    uint16_t code = CheckFileLength(FHeader, static_cast<uint64_t>(FileSize()));
    UnlockForOperation();
    if (code != 0) Fail(code);
  } catch (...) {
    ReleaseAllLocksQuietly();
    CloseCompanionFiles();
    FStoredDescriptors.clear();
    FWorkingDescriptors.clear();
    if (read && !Exclusive() && !InMemory() && !ReadOnlyByAttribute()) {
      // Whether a change ran into the reads: one begun since shows its
      // mark, one that ended since counted the header's change counter up,
      // and a first read torn by a rewrite differs from the header now.
      // (A mark set from the start belongs to a change the open itself
      // took back, or could not.) The index and blob headers are read
      // without a lock too, and a torn copy of one shows in none of these:
      // damage found there is looked at again a few times before it is
      // believed.
      try {
        uint8_t now[kDataHeaderSize] = {};
        Seek(0, 0);
        ReadData(now, kDataHeaderSize, false);
        raced = (now[kChangeMarkOffset] != 0 && first[kChangeMarkOffset] == 0) || le::Get32(now) != le::Get32(first);
        // Beside the mark (which the open's own recovery clears).
        now[kChangeMarkOffset] = first[kChangeMarkOffset];
        if (std::memcmp(now, first, kDataHeaderSize) != 0) raced = true;
        // A journal set aside is damage found for certain, not a torn read.
        if (retryDamage && FRecoveredAtOpen != TJournalFound::Invalid && HeaderDamageFailure()) raced = true;
      } catch (...) {
        raced = true;
      }
    }
    TFileHandler::CloseFile();
    throw;
  }
}

void TDataFile::CheckPassword() {
  std::string password = StoredTablePassword(FHeader);
  if (!ObtainTablePassword(password, CurrentFileSession()->Passwords(), FPasswordCallback)) {
    Fail(qePasswordRequired);
  }
}

void TDataFile::ReadDescriptors() {
  size_t count = FHeader.FieldCount();
  std::vector<uint8_t> block(count * kFieldDescriptorSize);
  Seek(kDataHeaderSize, 0);
  ReadData(block.data(), static_cast<int32_t>(block.size()), false);
  if (FHeader.Encrypted() != 0) Scramble(block.data(), block.size(), kContentSeeds);
  FStoredDescriptors.resize(count);
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(FStoredDescriptors[i].Bytes.data(), &block[i * kFieldDescriptorSize], kFieldDescriptorSize);
  }
  if (uint16_t code = CheckFieldLayout(FHeader, FStoredDescriptors)) Fail(code);
  FTableMark = TableMarkOf(block, FileName());
}

void TDataFile::CloseFile() {
  if (!IsOpen()) return;
  // A statement's run not ended by then does not stand.
  TakeBackStatementChange();
  WriteBeforeClose();
  FCurrentRecord = nullptr;
  for (auto& record : FRecordCache) record->ResetPins();
  if (FJournal && FJournal->HoldsFile()) {
    // The journal file its changes kept goes under the header lock, which
    // every change holds from its first write to its last: no change of
    // another program has its journal in that file meanwhile. The lock is
    // tried once; when it is not had, or another program holds the file
    // too, the file stays for whoever closes last. With the change mark
    // set, the file holds the journal of a program that died inside its
    // change (it wrote into this same file): it stays for the recovery.
    const bool held = FHeaderLocked || LocksSkipped();
    const bool taken = !held && LockBytes(kHeaderLockByte, 1, true);
    FJournal->CloseFile((held || taken) && !ChangeMayBeMarked());
    if (taken) LockBytes(kHeaderLockByte, 1, false);
  }
  ReleaseAllLocksQuietly();
  CloseCompanionFiles();
  FStoredDescriptors.clear();
  FWorkingDescriptors.clear();
  FComputedExpressions.clear();
  FRecordCache.clear();
  TFileHandler::CloseFile();
  if (FDeleteOnClose) {
    RemoveFile();
    RemoveCompanionFiles();
  }
}

void TDataFile::ReadHeader() {
  TDataHeader fresh;
  Seek(0, 0);
  ReadData(fresh.Bytes.data(), kDataHeaderSize, false);
  // Another program may have rewritten the header; what the open file was
  // checked against (its layout) must still hold.
  if (CheckDataHeader(fresh) != 0 || fresh.FieldCount() != FHeader.FieldCount() ||
      fresh.RecordSize() != FHeader.RecordSize() || fresh.BlobFieldCount() != FHeader.BlobFieldCount() ||
      fresh.Encrypted() != FHeader.Encrypted()) {
    Fail(qeHeaderCorrupt);
  }
  fresh.SetHeaderChanged(false);
  FHeader = fresh;
}

void TDataFile::WriteHeader() {
  // A statement's run counts once: its journal holds the header as it was
  // before the run, and recovery knows a journal as the table's own by a
  // counter at most two above the one it saved.
  FHeader.SetChangeCounter(FStatementChange ? FStatementCounter + 1 : FHeader.ChangeCounter() + 1);
  FHeader.SetWriteStamp(HeaderWriteStamp());
  Seek(0, 0);
  WriteData(FHeader.Bytes.data(), kDataHeaderSize);
  FHeader.SetHeaderChanged(false);
}

const TFieldDescriptor& TDataFile::StoredDescriptor(int number) const {
  if (number < 1 || number > StoredFieldCount()) FailField(qeInvalidField, std::to_string(number));
  return FStoredDescriptors[number - 1];
}

const TFieldDescriptor& TDataFile::WorkingDescriptor(int number) const {
  if (number < 1 || number > WorkingFieldCount()) FailField(qeInvalidField, std::to_string(number));
  return FWorkingDescriptors[number - 1];
}

int TDataFile::FieldNumberByName(std::string_view name) const {
  for (size_t i = 0; i < FWorkingDescriptors.size(); ++i) {
    if (SameTextIgnoringCase(FWorkingDescriptors[i].FieldName(), name)) return static_cast<int>(i + 1);
  }
  FailField(qeInvalidField, name);
}

void TDataFile::FailField(uint16_t code, std::string_view fieldName) const {
  EngineError(code, FileName(), fieldName);
}

uint32_t TDataFile::ReadRecordSlots(uint32_t first, uint32_t count, uint8_t* buffer, bool shortReadAllowed) {
  if (first < 1 || count == 0) return 0;
  uint64_t bytes = static_cast<uint64_t>(count) * FRecordSize;
  if (bytes > INT32_MAX) Fail(qeReadError);
  Seek(static_cast<int64_t>(FHeader.SlotPosition(first)), 0);
  int32_t got = ReadData(buffer, static_cast<int32_t>(bytes), shortReadAllowed);
  uint32_t records = static_cast<uint32_t>(got) / FRecordSize;
  if (FHeader.Encrypted() != 0) {
    for (uint32_t i = 0; i < records; ++i) Scramble(buffer + i * FRecordSize, FRecordSize, kContentSeeds);
  }
  return records;
}

void TDataFile::WriteRecordSlots(uint32_t first, uint32_t count, const uint8_t* buffer) {
  if (first < 1 || count == 0) return;
  uint64_t bytes = static_cast<uint64_t>(count) * FRecordSize;
  if (FHeader.SlotPosition(first) + bytes > kMaxTableFileSize) Fail(qeDataFileFull);
  Seek(static_cast<int64_t>(FHeader.SlotPosition(first)), 0);
  if (FHeader.Encrypted() == 0) {
    WriteData(buffer, static_cast<int32_t>(bytes));
    return;
  }
  std::vector<uint8_t> copy(buffer, buffer + bytes);
  for (uint32_t i = 0; i < count; ++i) Scramble(&copy[i * FRecordSize], FRecordSize, kContentSeeds);
  WriteData(copy.data(), static_cast<int32_t>(bytes));
}

std::string TDataFile::TablePassword() const {
  return IsOpen() ? StoredTablePassword(FHeader) : std::string();
}

void TDataFile::SetDeleteOnClose(bool value) {
  if (value == FDeleteOnClose) return;
  if (IsOpen()) Fail(qeFileInUse);
  FDeleteOnClose = value;
}

void TDataFile::SetStrictChangeDetection(bool value) {
  if (value == FStrictChangeDetection) return;
  if (IsOpen()) Fail(qeFileInUse);
  FStrictChangeDetection = value;
}

void TDataFile::SetForceBufferFlush(bool value) {
  if (value == FForceBufferFlush) return;
  if (IsOpen()) Fail(qeFileInUse);
  FForceBufferFlush = value;
  SetWriteThrough(value);
}

// ---------------------------------------------------------------- locks

void TDataFile::SetLockCompanions(TLockCompanion indexFile, TLockCompanion blobFile) {
  FIndexLocks = std::move(indexFile);
  FBlobLocks = std::move(blobFile);
}

bool TDataFile::TakeUserSlots() {
  bool ok = !FIndexLocks || FIndexLocks.LockUserSlot();
  if (ok && FBlobLocks) ok = FBlobLocks.LockUserSlot();
  if (!ok) ReleaseUserSlots();  // the index file's slot when only the blob file's failed
  return ok;
}

bool TDataFile::LockHeader() {
  if (LocksSkipped() || FHeaderLocked) return true;
  FHeaderLocked = RetryLock(
      kPrimitiveLockAttempts, [&] { return LockBytes(kHeaderLockByte, 1, true); },
      [] { Sleep(kPrimitiveLockWaitMs); });
  return FHeaderLocked;
}

bool TDataFile::UnlockHeader() {
  if (LocksSkipped() || !FHeaderLocked) return true;
  if (!LockBytes(kHeaderLockByte, 1, false)) return false;
  FHeaderLocked = false;
  return true;
}

bool TDataFile::ReleaseUserSlots() {
  bool ok = true;
  if (FBlobLocks && !FBlobLocks.UnlockUserSlot()) ok = false;
  if (FIndexLocks && !FIndexLocks.UnlockUserSlot()) ok = false;
  return ok;
}

bool TDataFile::ReleaseRanges() {
  bool ok = true;
  if (FBlobLocks && !FBlobLocks.UnlockRange()) ok = false;
  if (FIndexLocks && !FIndexLocks.UnlockRange()) ok = false;
  return ok;
}

bool TDataFile::LockForOperation() {
  if (LocksSkipped() || FReadLocked || FWriteLocked || FOperationLocked) return false;
  if (!TakeUserSlots()) Fail(qeLockFailure);
  FOperationLocked = true;
  // The change test may put the cursor back where it stood, through reads
  // with operation scopes of their own; the outermost scope gives the lock
  // up at its end. Counted as one more scope meanwhile, the lock stays with
  // the caller: no writer gets in between the test and the reads after it.
  ++FOperationDepth;
  struct TDepth {
    int& depth;
    ~TDepth() { --depth; }
  } depth{FOperationDepth};
  return ChangeTest();
}

void TDataFile::UnlockForOperation() {
  if (!FOperationLocked) return;
  FOperationLocked = false;
  if (!ReleaseUserSlots()) Fail(qeLockFailure);
}

bool TDataFile::LockForReading() {
  if (LocksSkipped() || FReadLocked) return false;
  if (FOperationLocked) {
    // The operation lock's slots become the read lock's.
    FOperationLocked = false;
  } else {
    if (!TakeUserSlots()) Fail(qeLockFailure);
  }
  FReadLocked = true;
  return ChangeTest();
}

void TDataFile::UnlockForReading() {
  if (!FReadLocked) return;
  FReadLocked = false;
  if (!ReleaseUserSlots()) Fail(qeLockFailure);
}

bool TDataFile::LockForWriting() {
  if (LocksSkipped() || FWriteLocked) return false;
  // A reader's slot of this very cursor would keep its own range lock out.
  if (FOperationLocked) UnlockForOperation();
  bool ok = LockHeader();
  if (ok && FIndexLocks) ok = FIndexLocks.LockRange();
  if (ok && FBlobLocks) ok = FBlobLocks.LockRange();
  if (!ok) {
    ReleaseRanges();
    UnlockHeader();
    Fail(qeLockFailure);
  }
  FWriteLocked = true;
  KeepLengths(true);
  return ChangeTest();
}

void TDataFile::KeepLengths(bool keep) {
  // Every writer holds the header lock and the ranges: while this handle
  // holds them, only its own writes change the files' lengths.
  KeepLength(keep);
  if (FIndexFile) FIndexFile->KeepLength(keep);
  if (FBlobFile) FBlobFile->KeepLength(keep);
}

void TDataFile::UnlockForWriting() {
  // A statement's run keeps the write lock from one change to the next.
  if (!FWriteLocked || FStatementChange) return;
  FWriteLocked = false;
  KeepLengths(false);
  bool ok = ReleaseRanges();
  if (!UnlockHeader()) ok = false;
  if (!ok) Fail(qeLockFailure);
}

bool TDataFile::LockTable() {
  if (LocksSkipped() || FTableLocked) return false;
  bool ok = RetryLockBackingOff(
      FLockRetryCount, FLockWaitTime, [&] { return LockBytes(kTableLockFirst, kTableLockLength, true); },
      [](uint32_t ms) { Sleep(ms); });
  if (!ok) Fail(qeTableLocked);
  FTableLocked = true;
  return ChangeTest();
}

void TDataFile::UnlockTable() {
  if (!FTableLocked) return;
  if (!LockBytes(kTableLockFirst, kTableLockLength, false)) Fail(qeCannotUnlock);
  FTableLocked = false;
}

uint32_t TDataFile::CurrentRecordNumber() const {
  return FCurrentRecord ? FCurrentRecord->RecordNumber() : 0;
}

void TDataFile::LockRecord(uint32_t recordNumber) {
  if (LocksSkipped() || FTableLocked) return;
  const bool slotsBefore = FOperationLocked || FReadLocked || FWriteLocked;
  if (!FStrictChangeDetection) LockForOperation();
  uint32_t n = recordNumber != 0 ? recordNumber : CurrentRecordNumber();
  if (n == 0 || n > kMaxLockableRecord) Fail(qeRecordLocked);
  if (std::find(FLockedRecords.begin(), FLockedRecords.end(), n) != FLockedRecords.end()) return;
  auto tryOnce = [&] { return LockBytes(RecordLockByte(n), 1, true); };
  if (!tryOnce()) {
    // Nobody waits for a record lock holding the operation lock this call
    // took: its user slots would keep out the write lock of the statement
    // whose table lock it waits for, and each would wait for the other
    // until this one gave up. The lock is waited for without them, and the
    // change test runs again once it is had.
    const bool retake = !slotsBefore && FOperationLocked;
    if (retake) UnlockForOperation();
    if (!RetryLockBackingOff(FLockRetryCount, FLockWaitTime, tryOnce, [](uint32_t ms) { Sleep(ms); })) {
      Fail(qeRecordLocked);
    }
    FLockedRecords.push_back(n);
    if (retake) LockForOperation();
    return;
  }
  FLockedRecords.push_back(n);
}

void TDataFile::UnlockRecord(uint32_t recordNumber) {
  if (LocksSkipped() || FTableLocked) return;
  uint32_t n = recordNumber != 0 ? recordNumber : CurrentRecordNumber();
  if (n == 0) Fail(qeCannotUnlock);
  auto it = std::find(FLockedRecords.begin(), FLockedRecords.end(), n);
  if (it == FLockedRecords.end()) return;
  if (!LockBytes(RecordLockByte(n), 1, false)) Fail(qeCannotUnlock);
  FLockedRecords.erase(it);
}

void TDataFile::UnlockAllRecords() {
  while (!FLockedRecords.empty()) UnlockRecord(FLockedRecords.back());
}

void TDataFile::ReleaseAllLocksQuietly() {
  if (FReadLocked || FOperationLocked) ReleaseUserSlots();
  FReadLocked = FOperationLocked = false;
  if (FTableLocked) LockBytes(kTableLockFirst, kTableLockLength, false);
  FTableLocked = false;
  while (!FLockedRecords.empty()) {
    LockBytes(RecordLockByte(FLockedRecords.back()), 1, false);
    FLockedRecords.pop_back();
  }
  if (FWriteLocked) {
    KeepLengths(false);
    ReleaseRanges();
  }
  FWriteLocked = false;
  if (FHeaderLocked) LockBytes(kHeaderLockByte, 1, false);
  FHeaderLocked = false;
}
