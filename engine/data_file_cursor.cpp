// The data file as a cursor: an active index, a position in its order kept
// by the index file, an optional range and filters, and the current record
// under the position, pinned in the record cache.
//
// What every operation keeps true: after it, the current record is the
// record under the index file's position whenever the position has one, so
// that a reader never sees a record the position has left. Records are
// fetched with read-ahead along the index's run of consecutive record
// numbers (Sync). A position is remembered as the key under it, so that a
// record another program deleted or moved leads to the nearest key.
#include "engine/data_file.h"

#include "engine/engine_error.h"
#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "platform/core/paths.h"

#include <algorithm>
#include <cstring>

namespace {

using TKey = std::array<uint8_t, kMaxKeyLength>;

// Index 0 of a table without primary index: positions are slot numbers.
bool SlotOrderOfIndexZero(const TIndexFile& index) { return index.CurrentIndex() == 0 && index.NoPrimaryIndex(); }

// Index names compare without regard to case.
bool SameName(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
}

}  // namespace

// ---------------------------------------------------------------- keys and indexes

void TDataFile::BuildKey(const uint8_t* buffer, uint8_t* key) {
  const int index = FIndexFile->CurrentIndex();
  if (index == kPhysicalOrder) {
    std::memset(key, 0, kMaxKeyLength);
    return;
  }
  BuildKey(buffer, index, key);
}

int TDataFile::KeyFieldsLength(int fieldCount) const {
  const TIndexDescriptor d = FIndexFile->DescriptorOf(FIndexFile->CurrentIndex());
  int length = 0;
  for (int i = 0; i < fieldCount && i < d.FieldCount && i < kMaxKeyFields; ++i) {
    const uint16_t number = d.FieldNumbers[i];
    if (number < 1 || number > FStoredDescriptors.size())
      FileEngineError(FIndexFile->FileName(), qeIndexBuffersCorrupt, FIndexFile->FileName());
    length += FStoredDescriptors[number - 1].DataSize() + 1;
  }
  return std::min<int>(length, FIndexFile->KeyLength());
}

void TDataFile::FillKeyFrom(uint8_t* key, int from, bool highest) const {
  const int length = FIndexFile->KeyLength();
  if (from >= length) return;
  std::memset(key + from, highest ? FCollationTable[255] : FCollationTable[0], length - from);
}

void TDataFile::SetIndexNumber(int number) {
  TOperationScope scope(*this);
  SettleCursor();
  TIndexFile& index = *FIndexFile;
  if (number == index.CurrentIndex()) return;
  index.ResetRange();
  if (!index.SelectIndex(number)) EngineError(qeInvalidIndexName, FileName(), {}, std::to_string(number));
  ResetCursor();
  ResyncCursor();
}

void TDataFile::SetIndexName(std::string_view name) {
  TOperationScope scope(*this);
  SettleCursor();
  TIndexFile& index = *FIndexFile;
  const bool same = index.CurrentIndex() != kPhysicalOrder && SameName(name, index.CurrentIndexName());
  if (same) return;
  index.ResetRange();
  if (!index.SelectIndexByName(name)) {
    if (InMemory()) EngineError(qeInvalidIndexName, FileName(), {}, name);
    // A table whose own index is missing usually has an index file that is
    // not its own (another table's put in its place): the user is told
    // which file, and how to check it against the data file.
    const std::string indexFile = index.FileName();
    const std::string table = ChangeFileExt(FileName(), "");
    EngineErrorBecause(qeInvalidIndexName, FileName(),
                       "the index file " + indexFile +
                           " holds no index of that name, as when it is another table's; \"qdb check " + table +
                           "\" checks it against the data file",
                       indexFile, false, name);
  }
  ResetCursor();
  ResyncCursor();
}

std::array<uint8_t, kIndexDescriptorSize> TDataFile::IndexDefinition(int number) const {
  if (number < 0 || number >= kIndexSlots) EngineError(qeInvalidIndexName, FileName(), {}, std::to_string(number));
  return FIndexFile->Descriptor(number);
}

int TDataFile::ActiveIndexNumber() const { return FIndexFile->CurrentIndex(); }

std::string TDataFile::ActiveIndexName() const { return FIndexFile->CurrentIndexName(); }

int TDataFile::IndexCount() const { return 1 + FIndexFile->SecondaryIndexCount(); }

int TDataFile::ActiveIndexFieldCount() const { return FIndexFile->KeyFieldCount(); }

bool TDataFile::ActiveIndexUnique() const { return FIndexFile->Unique(); }

int TDataFile::KeyLength() const { return SlotOrderOfIndexZero(*FIndexFile) ? 4 : FIndexFile->KeyLength(); }

// ---------------------------------------------------------------- stepping

void TDataFile::GoFirst() {
  TOperationScope scope(*this);
  SettleCursor();
  FIndexFile->First();
  FIndexFile->MoveBy(-1);
  Sync(1);
}

void TDataFile::GoLast() {
  TOperationScope scope(*this);
  SettleCursor();
  FIndexFile->Last();
  FIndexFile->MoveBy(1);
  Sync(2);
}

uint16_t TDataFile::GetCurrent(uint8_t* buffer, bool lock) {
  TOperationScope scope(*this);
  if (FollowerStands()) {
    if (lock) LockRecord(0);
    std::memcpy(buffer, FCurrentRecord->Buffer(), RecordBufferSize());
    return 0;
  }
  SettleCursor();
  if (lock) LockRecord(0);
  TIndexFile& index = *FIndexFile;
  if (index.AtStart() || index.AtEnd() || index.CurrentRecord() == 0 || FCurrentRecord == nullptr) {
    InitRecordBuffer(buffer);
    return index.AtEnd() && !index.AtStart() ? qeEndOfFile : qeBeginningOfFile;
  }
  // Where the record the cursor had reached is gone, the nearest after it
  // takes its turn: the cursor stands on it from now on.
  index.HandedOut();
  std::memcpy(buffer, FCurrentRecord->Buffer(), RecordBufferSize());
  return 0;
}

bool TDataFile::StandsOn(const uint8_t* buffer) const {
  return FCurrentRecord != nullptr && FCurrentRecord->RecordNumber() == le::Get32(buffer + 1) &&
         !FIndexFile->BeforeCurrent();
}

// A change of another program noticed while the record stepped to is read
// puts the cursor back to its place: on the record when its key is still
// there, else between the keys around it, before the next one (whose
// record has been read) or after the last. Stepping forward, the record
// under the cursor is then the one to give; stepping back, the cursor
// steps back again from there.
uint16_t TDataFile::GoNext(uint8_t* buffer) {
  TOperationScope scope(*this);
  SettleCursor();
  TIndexFile& index = *FIndexFile;
  if (index.AtStart()) {
    index.First();
  } else {
    index.MoveBy(1);
  }
  if (!index.AtEnd() && index.CurrentRecord() != 0) Sync(1);
  if (index.AtEnd() || index.CurrentRecord() == 0) {
    InitRecordBuffer(buffer);
    return qeEndOfFile;
  }
  index.HandedOut();
  std::memcpy(buffer, FCurrentRecord->Buffer(), RecordBufferSize());
  return 0;
}

uint16_t TDataFile::GoPrior(uint8_t* buffer) {
  TOperationScope scope(*this);
  SettleCursor();
  TIndexFile& index = *FIndexFile;
  for (int round = 0; round < kMaxSyncRounds; ++round) {
    if (index.AtEnd()) {
      index.Last();
    } else {
      index.MoveBy(-1);
    }
    if (index.AtStart() || index.CurrentRecord() == 0) {
      InitRecordBuffer(buffer);
      return qeBeginningOfFile;
    }
    Sync(2);
    if (!index.BeforeCurrent() && !index.AtEnd() && index.CurrentRecord() != 0) {
      std::memcpy(buffer, FCurrentRecord->Buffer(), RecordBufferSize());
      return 0;
    }
  }
  Fail(qeLockFailure);
}

void TDataFile::GoToSequence(int32_t n) {
  TOperationScope scope(*this);
  SettleCursor();
  if (SlotOrderOfIndexZero(*FIndexFile)) {
    FIndexFile->GotoRecord(static_cast<uint32_t>(std::max(n, 0)));
  } else {
    FIndexFile->GotoPosition(n);
  }
  Sync(1);
}

int32_t TDataFile::SequenceNumber() {
  TOperationScope scope(*this);
  if (FollowerStands()) return FFollower.Sequence;
  SettleCursor();
  return FIndexFile->RangePosition();
}

int32_t TDataFile::CountRecords() {
  TOperationScope scope(*this);
  SettleCursor();
  return FIndexFile->ViewCount();
}

// ---------------------------------------------------------------- bookmarks

void TDataFile::GetPositionKey(uint8_t* buffer) {
  const int length = KeyLength();
  if (FollowerStands()) {
    std::memcpy(buffer, FFollower.Key.data(), length);
    return;
  }
  SettleCursor();
  TIndexFile& index = *FIndexFile;
  std::memset(buffer, 0, length);
  if (SlotOrderOfIndexZero(index)) {
    le::Put32(buffer, index.CurrentRecord());
  } else if (const uint8_t* key = index.CurrentKey()) {
    std::memcpy(buffer, key, length);
  }
}

void TDataFile::GoToPositionKey(const uint8_t* key, bool keepEnds) {
  TOperationScope scope(*this);
  SettleCursor();
  TIndexFile& index = *FIndexFile;
  if (SlotOrderOfIndexZero(index)) {
    if (keepEnds) {
      index.GotoRecord(le::Get32(key));
    } else {
      index.ReturnToRecord(le::Get32(key), false);
    }
  } else if (index.CurrentIndex() != kPhysicalOrder) {
    if (keepEnds) {
      index.FindKey(key, index.KeyLength(), true, true);
    } else {
      index.ReturnTo(key, false);
    }
  }
  Sync(1);
}

int TDataFile::ComparePositionKeys(const uint8_t* a, const uint8_t* b) {
  TIndexFile& index = *FIndexFile;
  if (SlotOrderOfIndexZero(index)) {
    const uint32_t x = le::Get32(a), y = le::Get32(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (index.CurrentIndex() == kPhysicalOrder) return 0;
  return index.CompareCurrent(a, b, index.KeyLength());
}

// ---------------------------------------------------------------- search

bool TDataFile::SearchKey(bool raw, const uint8_t* keyOrRecord, uint8_t* output, int partialLength, bool nearest,
                          int fieldCount) {
  TOperationScope scope(*this);
  // The search goes from nowhere: a position still owed is not needed.
  FCursorUnsettled = false;
  FFollower.Known = false;
  TIndexFile& index = *FIndexFile;
  const int keyLength = index.KeyLength();
  const int indexFields = index.KeyFieldCount();
  partialLength = std::max(partialLength, 0);
  fieldCount = std::max(fieldCount, 0);
  TKey key{};
  if (raw) {
    std::memcpy(key.data(), keyOrRecord, keyLength);
  } else {
    BuildKey(keyOrRecord, key.data());
  }
  const bool uniqueIndex = index.CurrentIndex() == 0 || index.Unique();
  bool found = false;
  if ((fieldCount == 0 || fieldCount >= indexFields) && uniqueIndex && (fieldCount != 0 || partialLength == 0)) {
    found = index.FindKey(key.data(), keyLength, nearest, false);
  } else {
    int n = std::min(fieldCount, indexFields);
    if (!uniqueIndex && fieldCount == 0 && partialLength == 0) n = indexFields;
    int compared = KeyFieldsLength(n);
    if (partialLength > 0) compared = std::min(compared + partialLength + 1, keyLength);
    FillKeyFrom(key.data(), compared, index.Descending());
    index.FindKey(key.data(), keyLength, true, false);
    const uint8_t* current = index.CurrentKey();
    found = current != nullptr && index.CompareCurrent(current, key.data(), compared) == 0;
  }
  if (index.AtEnd()) index.Last();
  Sync(1, false);
  index.HandedOut();
  if (output && FCurrentRecord) std::memcpy(output, FCurrentRecord->Buffer(), RecordBufferSize());
  return found;
}

bool TDataFile::SearchFullKey(const uint8_t* record, uint8_t* output) {
  TOperationScope scope(*this);
  SettleCursor();
  TIndexFile& index = *FIndexFile;
  TKey key{};
  BuildKey(record, key.data());
  const bool suffixed = index.CurrentIndex() > 0 && index.CurrentIndex() != kPhysicalOrder && !index.Unique();
  const bool found = index.GotoKeyExact(key.data(), index.KeyLength() - (suffixed ? 4 : 0));
  Sync(1, false);
  index.HandedOut();
  if (found && output && FCurrentRecord) std::memcpy(output, FCurrentRecord->Buffer(), RecordBufferSize());
  return found;
}

// ---------------------------------------------------------------- ranges

void TDataFile::SetRange(bool raw, const uint8_t* start, int startFieldCount, const uint8_t* end,
                         int endFieldCount) {
  TOperationScope scope(*this);
  SettleCursor();
  TIndexFile& index = *FIndexFile;
  if (index.PhysicalOrder()) return;
  const int keyLength = index.KeyLength();
  const int indexFields = index.KeyFieldCount();
  const bool descending = index.Descending();
  const bool suffixed = index.CurrentIndex() > 0 && !index.Unique();
  // A bound covers every key that agrees with it over its given fields: the
  // start is padded with the first collating character in the index's
  // order, the end with the last. A missing bound keeps an active range's
  // own, and is open otherwise, so that changing one end leaves the other.
  auto bound = [&](const uint8_t* given, int fieldCount, bool isStart, const uint8_t* kept, TKey& key) {
    const bool padHighest = isStart == descending;
    if (given == nullptr) {
      if (index.RangeActive()) {
        std::memcpy(key.data(), kept, keyLength);
      } else {
        FillKeyFrom(key.data(), 0, padHighest);
      }
      return;
    }
    if (raw) {
      std::memcpy(key.data(), given, keyLength);
    } else {
      BuildKey(given, key.data());
    }
    if ((fieldCount > 0 && fieldCount < indexFields) || suffixed) {
      const int n = fieldCount > 0 && fieldCount < indexFields ? fieldCount : indexFields;
      FillKeyFrom(key.data(), KeyFieldsLength(n), padHighest);
    }
  };
  TKey low{}, high{};
  bound(start, startFieldCount, true, index.RangeStartKey(), low);
  bound(end, endFieldCount, false, index.RangeEndKey(), high);
  index.SetRangeStart(low.data());
  index.SetRangeEnd(high.data());
  index.ActivateRange();
  ResetCursor();
  ResyncCursor();
}

void TDataFile::CancelRange() {
  TOperationScope scope(*this);
  SettleCursor();
  FIndexFile->ResetRange();
  ResetCursor();
  ResyncCursor();
}

// ---------------------------------------------------------------- second cursors

uint16_t TDataFile::GoToCurrentOf(TDataFile& other) {
  TOperationScope scope(*this);
  SettleCursor();
  TIndexFile& index = *FIndexFile;
  TRecord* theirs = other.CurrentRecord();
  if (index.PhysicalOrder()) {
    // The slot order has no key: the other cursor's record number is its place.
    return theirs != nullptr && GoToRecord(theirs->RecordNumber()) ? 0 : qeRecordNotFound;
  }
  TKey key{};
  if (theirs) BuildKey(theirs->Buffer(), key.data());
  const bool found = index.FindKey(key.data(), index.KeyLength(), false, false);
  Sync(1);
  return found ? 0 : qeRecordNotFound;
}

std::unique_ptr<TDataFile> TDataFile::CloneCursor() {
  if (Exclusive()) EngineError(qeAccessDenied, FileName());
  SettleCursor();
  auto clone = std::make_unique<TDataFile>(this);
  // An encrypted table opens only with its password known to the session:
  // it is lent for the opening when the session does not hold it.
  std::string lent;
  TFileSession* session = CurrentFileSession();
  if (IsEncrypted() && session && !session->HasPassword(TablePassword())) {
    lent = TablePassword();
    session->AddPassword(lent);
  }
  try {
    clone->SetFileName(FileName());
    clone->SetExclusive(false);
    clone->SetReadOnly(ReadOnly());
    clone->SetInMemory(InMemory());
    clone->SetStrictChangeDetection(FStrictChangeDetection);
    clone->SetLockRetryCount(FLockRetryCount);
    clone->SetLockWaitTime(FLockWaitTime);
    clone->OpenFile();
  } catch (...) {
    if (!lent.empty()) session->RemovePassword(lent);
    throw;
  }
  if (!lent.empty()) session->RemovePassword(lent);

  TIndexFile& ours = *FIndexFile;
  TIndexFile& theirs = *clone->FIndexFile;
  // The working set with copies of its computed fields' expressions.
  std::vector<TExpressionTree> expressions;
  for (int n = 1; n <= WorkingFieldCount(); ++n) expressions.emplace_back(CopyExpression(ComputedExpression(n)));
  clone->SetWorkingDescriptors(FWorkingDescriptors, std::move(expressions));
  if (ours.CurrentIndex() == kPhysicalOrder || ours.CurrentIndex() == kDeletedIndex) {
    clone->SetIndexNumber(ours.CurrentIndex());
  } else {
    clone->SetIndexName(ours.CurrentIndexName());
  }
  if (ours.RangeActive()) {
    theirs.SetRangeStart(ours.RangeStartKey());
    theirs.SetRangeEnd(ours.RangeEndKey());
    theirs.ActivateRange();
  }
  for (const TFilterEntry& entry : FFilters) {
    if (!entry.Copy) continue;
    std::unique_ptr<TIndexFilter> copy = entry.Copy(*clone);
    if (!copy) continue;
    const bool active = entry.Handle->Active;
    copy->Active = false;
    TIndexFilter* handle = clone->AddFilter(std::move(copy), entry.Copy);
    if (active) clone->ActivateFilter(handle);
  }
  clone->ResetCursor();
  clone->ResyncCursor();
  clone->GoToCurrentOf(*this);
  return clone;
}

// ---------------------------------------------------------------- filters

void TDataFile::AfterFilterChange() {
  FIndexFile->CombineSets();
  ResyncCursor();
}

TIndexFilter* TDataFile::AddFilter(std::unique_ptr<TIndexFilter> filter, TFilterCopy copy) {
  SettleCursor();
  if (FIndexFile->FilterCount() >= kMaxFilters) EngineError(qeTooManyFilters, FileName());
  TIndexFilter* handle = nullptr;
  const int code = FIndexFile->AddFilter(std::move(filter), &handle);
  if (code != 0) EngineError(static_cast<uint16_t>(code), FileName());
  FFilters.push_back({handle, std::move(copy)});
  return handle;
}

int TDataFile::RemoveFilter(TIndexFilter* handle) {
  TOperationScope scope(*this);
  SettleCursor();
  const int code = FIndexFile->RemoveFilter(handle);
  if (code != 0) return code;
  std::erase_if(FFilters, [&](const TFilterEntry& e) { return handle == nullptr || e.Handle == handle; });
  AfterFilterChange();
  return 0;
}

int TDataFile::ActivateFilter(TIndexFilter* handle) {
  TOperationScope scope(*this);
  SettleCursor();
  int code = FIndexFile->ActivateFilter(handle);
  if (code != 0) return code;
  if (handle != nullptr) {
    code = FIndexFile->RefreshFilter(handle);
    if (code != 0) return code;
  } else {
    for (int i = 0; i < FIndexFile->FilterCount(); ++i) FIndexFile->RefreshFilter(FIndexFile->FilterAt(i));
  }
  AfterFilterChange();
  return 0;
}

int TDataFile::DeactivateFilter(TIndexFilter* handle) {
  TOperationScope scope(*this);
  SettleCursor();
  const int code = FIndexFile->DeactivateFilter(handle);
  if (code != 0) return code;
  AfterFilterChange();
  return 0;
}

int TDataFile::ReplaceFilterExpression(TIndexFilter* handle, const std::function<bool(TIndexFilter&)>& replace) {
  TOperationScope scope(*this);
  SettleCursor();
  int code = FIndexFile->ReplaceFilterExpression(handle, replace);
  if (code != 0) return code;
  code = FIndexFile->RefreshFilter(handle);
  if (code != 0) return code;
  AfterFilterChange();
  return 0;
}
