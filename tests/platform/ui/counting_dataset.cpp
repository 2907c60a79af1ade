/*
 * Makes up numbered rows from a cursor position instead of storing data. The zero-based cursor_ is
 * -1 before the first record and count_ after the last, while the number written into a record
 * buffer is cursor_ + 1. GetRecord moves the cursor, fills the 8-byte buffer and counts the read,
 * and GetFieldData later derives both fields from the number in that buffer. A bookmark is the
 * same number, so going to a bookmark or a buffer only subtracts one.
 */
#include "counting_dataset.h"

#include <cstring>
#include <string>

// Record buffer: the record number (int32) and the bookmark flag (int32).
namespace {
int32_t& RecNoOf(TRecordBuffer b) { return *reinterpret_cast<int32_t*>(b); }
int32_t& FlagOf(TRecordBuffer b) { return *reinterpret_cast<int32_t*>(b + 4); }
}  // namespace

TCountingDataSet::TCountingDataSet(TComponent* owner, int count) : TDataSet(owner), count_(count) {}

TCountingDataSet::~TCountingDataSet() { Close(); }

// A null buffer asks only whether there is a value, so the result is true but nothing is copied.
bool TCountingDataSet::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer rb = ActiveRecordBuffer();
  if (rb == nullptr) return false;
  int32_t n = RecNoOf(rb);
  if (field->FieldNo() == 1) {
    if (buffer) std::memcpy(buffer, &n, 4);
  } else {
    std::string name = "Row " + std::to_string(n);
    if (buffer) {
      std::memset(buffer, 0, static_cast<size_t>(field->DataSize()));
      std::memcpy(buffer, name.data(), std::min<size_t>(name.size(), static_cast<size_t>(field->Size())));
    }
  }
  return true;
}

int TCountingDataSet::CompareBookmarks(const void* b1, const void* b2) {
  // Two null bookmarks are equal, and a null one sorts before a real one.
  if (!b1 || !b2) return b1 == b2 ? 0 : b1 ? 1 : -1;
  int32_t a, b;
  std::memcpy(&a, b1, 4);
  std::memcpy(&b, b2, 4);
  return a < b ? -1 : a > b ? 1 : 0;
}

bool TCountingDataSet::BookmarkValid(const void* bookmark) {
  if (!bookmark) return false;
  int32_t n;
  std::memcpy(&n, bookmark, 4);
  return n >= 1 && n <= count_;
}

void TCountingDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) { std::memcpy(data, buffer, 4); }
void TCountingDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) { std::memcpy(buffer, data, 4); }
TBookmarkFlag TCountingDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(FlagOf(buffer));
}
void TCountingDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { FlagOf(buffer) = flag; }

// A move past an end parks the cursor just outside, so the opposite move finds the end record
// again. With 3 records and cursor_ 2, gmNext sets 3 and returns grEOF, then gmPrior sets 2 and
// reads record 3. Failed reads leave the buffer and reads_ untouched.
TGetResult TCountingDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  switch (mode) {
    case gmCurrent:
      if (cursor_ < 0) return grBOF;
      if (cursor_ >= count_) return grEOF;
      break;
    case gmNext:
      if (cursor_ >= count_ - 1) {
        cursor_ = count_;
        return grEOF;
      }
      ++cursor_;
      break;
    case gmPrior:
      if (cursor_ <= 0) {
        cursor_ = -1;
        return grBOF;
      }
      --cursor_;
      break;
  }
  ++reads_;
  RecNoOf(buffer) = cursor_ + 1;
  FlagOf(buffer) = bfCurrent;
  return grOK;
}

void TCountingDataSet::InternalAddRecord(const void*, bool) { throw EDatabaseError("Cannot modify a read-only dataset"); }
void TCountingDataSet::InternalDelete() { throw EDatabaseError("Cannot modify a read-only dataset"); }
void TCountingDataSet::InternalPost() { throw EDatabaseError("Cannot modify a read-only dataset"); }

void TCountingDataSet::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  open_ = false;
}

void TCountingDataSet::InternalGotoBookmark(const void* bookmark) {
  int32_t n;
  std::memcpy(&n, bookmark, 4);
  cursor_ = n - 1;
}

void TCountingDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  FieldDefs().Add("Number", ftInteger);
  FieldDefs().Add("Name", ftString, 20);
}

void TCountingDataSet::InternalInitRecord(TRecordBuffer buffer) { std::memset(buffer, 0, 8); }

void TCountingDataSet::InternalOpen() {
  InternalInitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetBookmarkSize(4);
  // Before the first record, so that the first gmNext reads record 1.
  cursor_ = -1;
  open_ = true;
}

void TCountingDataSet::InternalSetToRecord(TRecordBuffer buffer) { cursor_ = RecNoOf(buffer) - 1; }

int TCountingDataSet::GetRecNo() {
  TRecordBuffer b = ActiveBuffer();
  if (b == nullptr || IsEmpty()) return -1;
  return RecNoOf(b);
}

void TCountingDataSet::SetRecNoValue(int value) {
  CheckBrowseMode();
  // The current number or one out of range is ignored, without scroll events.
  if (value == RecNo() || value < 1 || value > count_) return;
  DoBeforeScroll();
  // The cursor must stand on the target before Resync: record 90000 is cursor_ 89999.
  cursor_ = value - 1;
  Resync(TResyncMode{rmCenter});
  DoAfterScroll();
}
