// The dataset layer's cursor over a data file (QdbTb.h).
#include "engine/QdbTb.h"

#include <algorithm>

#include "engine/data_file.h"
#include "engine/index_file.h"
#include "engine/record_filter.h"

namespace {

// Turns the raw descriptor bytes of one index into the form the dataset layer uses. The number
// comes from the caller and is stored as given; everything else is decoded from the bytes.
TQdbIndexInfo InfoOf(const std::array<uint8_t, kIndexDescriptorSize>& bytes, int number) {
  TIndexDescriptor d = TIndexDescriptor::Decode(bytes.data());
  TQdbIndexInfo info;
  info.Name = d.Name;
  info.Number = number;
  info.Descending = d.Descending;
  info.CaseInsensitive = d.CaseInsensitive;
  info.Unique = d.Unique;
  // A descriptor claiming more than kMaxKeyFields fields is cut to that limit, which bounds the
  // copy loop below. A count of zero leaves Fields as it was initialised.
  info.FieldCount = std::min<int>(d.FieldCount, kMaxKeyFields);
  for (int i = 0; i < info.FieldCount; ++i) info.Fields[static_cast<size_t>(i)] = d.FieldNumbers[static_cast<size_t>(i)];
  info.KeySize = d.KeyLength;
  return info;
}

}  // namespace

// The owning form: FOwned keeps the file alive and FFile is the plain pointer the methods work
// through. FFile is initialised from FOwned, so FOwned must stay declared before FFile in the
// class.
TDataFileCursor::TDataFileCursor(std::unique_ptr<TDataFile> file) : FOwned(std::move(file)), FFile(FOwned.get()) {}

// The borrowing form leaves FOwned null, which is how the destructor tells the two apart. The file
// must outlive this cursor, since the destructor still calls into it.
TDataFileCursor::TDataFileCursor(TDataFile* file) : FFile(file) {}

TDataFileCursor::~TDataFileCursor() {
  if (FOwned == nullptr) {
    // The query's file stays open: take this cursor's filters off it.
    for (auto& [handle, filter] : FFilters) FFile->RemoveFilter(filter);
    return;
  }
  // An exception leaving a destructor would end the program, so a failed close is swallowed here
  // and its error is not reported.
  try {
    FOwned->CloseFile();
  } catch (...) {
    // Closing releases what the file holds; the handle goes with the object.
  }
}

int TDataFileCursor::RecordSize() const { return FFile->RecordBufferSize(); }
int TDataFileCursor::FieldCount() const { return FFile->WorkingFieldCount(); }
const TFieldDescriptor& TDataFileCursor::Field(int number) const { return FFile->WorkingDescriptor(number); }
bool TDataFileCursor::ReadOnly() const { return FFile->ReadOnly() || FFile->ReadOnlyByAttribute(); }
std::string TDataFileCursor::DataFileName() const { return FFile->FileName(); }
// One index of the count is not a secondary one, so an IndexCount of 3 gives 2.
int TDataFileCursor::SecondaryIndexCount() const { return FFile->IndexCount() - 1; }

TQdbIndexInfo TDataFileCursor::IndexDescription(int number) const {
  return InfoOf(FFile->IndexDefinition(number), number);
}

TQdbIndexInfo TDataFileCursor::ActiveIndex() const {
  int number = FFile->ActiveIndexNumber();
  // Physical order has no index definition to decode, so only the key size is filled in and the
  // other members keep their defaults.
  if (number == kPhysicalOrder) {
    TQdbIndexInfo info;
    info.KeySize = FFile->KeyLength();
    return info;
  }
  return InfoOf(FFile->IndexDefinition(number), number);
}

void TDataFileCursor::SetIndexName(std::string_view name) { FFile->SetIndexName(name); }
int TDataFileCursor::KeyLength() const { return FFile->KeyLength(); }
void TDataFileCursor::GoFirst() { FFile->GoFirst(); }
void TDataFileCursor::GoLast() { FFile->GoLast(); }
uint16_t TDataFileCursor::GetCurrent(uint8_t* buffer, bool lock) { return FFile->GetCurrent(buffer, lock); }
bool TDataFileCursor::StandsOn(const uint8_t* buffer) { return FFile->StandsOn(buffer); }
uint16_t TDataFileCursor::GoNext(uint8_t* buffer) { return FFile->GoNext(buffer); }
uint16_t TDataFileCursor::GoPrior(uint8_t* buffer) { return FFile->GoPrior(buffer); }
// A negative result from the file becomes 0 before the cast; unclamped, -1 would turn into
// 4294967295. CountRecords does the same.
uint32_t TDataFileCursor::SequenceNumber() { return static_cast<uint32_t>(std::max(FFile->SequenceNumber(), 0)); }
uint32_t TDataFileCursor::CountRecords() { return static_cast<uint32_t>(std::max(FFile->CountRecords(), 0)); }
void TDataFileCursor::GoToSequence(uint32_t number) {
  // The file takes a signed number, so larger requests stop at INT32_MAX: 3000000000 becomes
  // 2147483647 instead of a negative position.
  FFile->GoToSequence(static_cast<int32_t>(std::min<uint32_t>(number, INT32_MAX)));
}
void TDataFileCursor::GetPositionKey(uint8_t* key) { FFile->GetPositionKey(key); }
void TDataFileCursor::GoToPositionKey(const uint8_t* key, bool keepEnds) { FFile->GoToPositionKey(key, keepEnds); }
int TDataFileCursor::ComparePositionKeys(const uint8_t* a, const uint8_t* b) { return FFile->ComparePositionKeys(a, b); }

// Positions can be taken over only from another data file cursor. For any other kind the answer is
// qeRecordNotFound and this cursor does not move.
uint16_t TDataFileCursor::GoToCurrentOf(TQdbCursor& other) {
  auto* cursor = dynamic_cast<TDataFileCursor*>(&other);
  if (cursor == nullptr) return qeRecordNotFound;
  return FFile->GoToCurrentOf(cursor->File());
}

void TDataFileCursor::InitRecordBuffer(uint8_t* buffer) { FFile->InitRecordBuffer(buffer); }
bool TDataFileCursor::GetField(int number, const uint8_t* buffer, void* value) {
  return FFile->GetField(number, buffer, value);
}
void TDataFileCursor::SetField(int number, uint8_t* buffer, const void* value) {
  FFile->SetField(number, buffer, value);
}
void TDataFileCursor::InsertRecord(uint8_t* buffer) { FFile->InsertRecord(buffer, true); }
void TDataFileCursor::UpdateRecord(uint8_t* buffer, bool unlock) { FFile->UpdateRecord(buffer, unlock, true); }
void TDataFileCursor::DeleteRecord() { FFile->DeleteRecord(true); }
void TDataFileCursor::UnlockRecord() { FFile->UnlockRecord(0); }
void TDataFileCursor::Refresh() { FFile->Refresh(); }

void TDataFileCursor::FlushBuffers() {
  // Only an exclusive table keeps changes in memory; a shared one writes
  // them at once.
  if (FFile->Exclusive() && !FFile->TableLocked()) {
    // The order matters: the pins are let go before the changes are written, and the current
    // record is pinned again afterwards.
    FFile->ReleasePins();
    FFile->WriteChanges(false, true, true);
    FFile->RepinCurrent();
  }
  // Runs in every case, also for a shared or locked table that skipped the block above.
  FFile->FlushToDisk();
}

void TDataFileCursor::SetLockRetry(uint8_t count, uint16_t waitMilliseconds) {
  FFile->SetLockRetryCount(count);
  FFile->SetLockWaitTime(waitMilliseconds);
}

void TDataFileCursor::BuildKey(const uint8_t* buffer, uint8_t* key) { FFile->BuildKey(buffer, key); }

bool TDataFileCursor::SearchKey(bool raw, const uint8_t* keyOrRecord, uint8_t* output, int partialLength,
                                bool nearest, int fieldCount) {
  return FFile->SearchKey(raw, keyOrRecord, output, partialLength, nearest, fieldCount);
}

void TDataFileCursor::SetRange(bool raw, const uint8_t* start, int startFieldCount, const uint8_t* end,
                               int endFieldCount) {
  FFile->SetRange(raw, start, startFieldCount, end, endFieldCount);
}

void TDataFileCursor::CancelRange() { FFile->CancelRange(); }

// The lambda captures its own copy of the expression because the file receives the lambda too and
// may call it after the caller's vector is gone. It takes the file as a parameter, so a filter is
// bound to the file it is built for and not to this one.
int TDataFileCursor::AddFilter(const std::vector<uint8_t>& expression) {
  // A second cursor made from this one gets the same condition.
  auto make = [expression](TDataFile& file) -> std::unique_ptr<TIndexFilter> {
    return std::make_unique<TFilter>(file.IndexFile(), &file, expression.data(), expression.size(), false);
  };
  return Track(FFile->AddFilter(make(*FFile), make));
}

int TDataFileCursor::AddFilter(TQdbRecordFilter callback) {
  auto make = [callback](TDataFile& file) -> std::unique_ptr<TIndexFilter> {
    // The filter passes a second argument that the dataset's callback has no use for, so this
    // wrapper drops it.
    return std::make_unique<TFilter>(
        file.IndexFile(), &file, [callback](const uint8_t* record, uint32_t) { return callback(record); }, false);
  };
  return Track(FFile->AddFilter(make(*FFile), make));
}

// Gives the filter a handle from a counter that only moves forward, so a removed filter's handle
// is not handed out again. The unique_ptr went to the file, so FFilters holds plain pointers.
int TDataFileCursor::Track(TIndexFilter* filter) {
  int handle = FNextFilter++;
  FFilters.emplace_back(handle, filter);
  return handle;
}

// Answers null for a handle this cursor did not issue or has already removed; the callers turn
// that into qeInvalidFilterHandle.
TIndexFilter* TDataFileCursor::FilterOf(int handle) const {
  for (const auto& [h, filter] : FFilters)
    if (h == handle) return filter;
  return nullptr;
}

uint16_t TDataFileCursor::ActivateFilter(int handle) {
  TIndexFilter* filter = FilterOf(handle);
  if (filter == nullptr) return qeInvalidFilterHandle;
  return static_cast<uint16_t>(FFile->ActivateFilter(filter));
}

uint16_t TDataFileCursor::DeactivateFilter(int handle) {
  TIndexFilter* filter = FilterOf(handle);
  if (filter == nullptr) return qeInvalidFilterHandle;
  return static_cast<uint16_t>(FFile->DeactivateFilter(filter));
}

uint16_t TDataFileCursor::RemoveFilter(int handle) {
  TIndexFilter* filter = FilterOf(handle);
  if (filter == nullptr) return qeInvalidFilterHandle;
  // The entry goes before the file is asked to remove the filter, so no stale pointer remains for
  // a later call or the destructor. The handle is therefore invalid afterwards even if the file
  // returns an error. With handles 4, 5 and 6, removing 5 leaves 4 and 6 usable.
  FFilters.erase(std::remove_if(FFilters.begin(), FFilters.end(), [&](const auto& f) { return f.first == handle; }),
                 FFilters.end());
  return static_cast<uint16_t>(FFile->RemoveFilter(filter));
}

// The new cursor owns its cloned file and closes it when destroyed, even if this cursor only
// borrows its own. FFilters is not carried over, so handles issued here are unknown to the new
// cursor.
std::unique_ptr<TQdbCursor> TDataFileCursor::CloneCursor() {
  std::unique_ptr<TDataFile> clone = FFile->CloneCursor();
  return std::make_unique<TDataFileCursor>(std::move(clone));
}
