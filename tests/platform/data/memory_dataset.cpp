/*
 * Serves rows kept as byte images to TDataSet through record buffers. Opening computes the field
 * offsets and buffer size that the other methods rely on; GetRecord then moves cursor_ and fills a
 * buffer from a row. Field reads and writes touch only the active buffer, and a post copies its
 * image back into rows_. cursor_ runs from -1, before the first row, to rows_.size(), past the
 * last. Bookmarks hold row ids, not positions, so they survive insertions and deletions of other
 * rows.
 */
#include "memory_dataset.h"

#include <algorithm>
#include <cstring>

namespace {

// Gives the bytes that follow a field's null flag. They must cover the field's DataSize, since
// GetFieldData and SetFieldData copy that many. A string of size 5 takes 6 with its terminator;
// types not listed get no data bytes.
int NativeSize(TFieldType type, int size) {
  switch (type) {
    case ftString: return size + 1;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftFloat: case ftCurrency: case ftDateTime: return 8;
    case ftBCD: return static_cast<int>(sizeof(TBcd));
    case ftBytes: return size;
    case ftVarBytes: return size + 2;
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftTypedBinary: return 4;  // blob id
    default: return 0;
  }
}

// A stream over one blob text of the dataset; writing marks the field
// modified and reports the change when the stream goes.
class MemBlobStream : public TStream {
 public:
  MemBlobStream(TDataSet*, TBlobField* field, std::string* text, bool writes)
      : field_(field), text_(text), writes_(writes) {}
  ~MemBlobStream() override {
    // Opening a stream for writing without writing a byte leaves the field's modified mark alone.
    if (written_) field_->SetModified(true);
  }
  int32_t Read(void* buffer, int32_t count) override {
    if (count <= 0 || pos_ >= static_cast<int64_t>(text_->size())) return 0;
    // Near the end fewer bytes come back than asked for: with 10 bytes, position 8 and count 5,
    // the result is 2.
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(text_->size()) - pos_));
    std::memcpy(buffer, text_->data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (!writes_ || count <= 0) return 0;
    // The text grows only when the write passes its end, so overwriting the middle keeps the tail.
    // A gap left by seeking past the end is filled with zero bytes.
    if (pos_ + count > static_cast<int64_t>(text_->size())) text_->resize(static_cast<size_t>(pos_ + count));
    std::memcpy(text_->data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    written_ = true;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    pos_ = (origin == soFromBeginning ? 0 : origin == soFromCurrent ? pos_ : static_cast<int64_t>(text_->size())) + offset;
    return pos_;
  }

 private:
  TBlobField* field_;
  std::string* text_;
  bool writes_;
  bool written_ = false;
  int64_t pos_ = 0;
};

}  // namespace

std::unique_ptr<TStream> TMemDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  auto* blob = dynamic_cast<TBlobField*>(field);
  TRecordBuffer rb = ActiveRecordBuffer();
  // Callers must expect a null stream for a field that is no blob, for a missing active record and
  // for a field without a positive number.
  if (blob == nullptr || rb == nullptr || field->FieldNo() <= 0) return nullptr;
  char* p = rb + FieldOffset(field);
  int32_t id = 0;
  // Id 0 stands for no text, as nextBlobId_ starts at 1.
  if (p[0] != 0) std::memcpy(&id, p + 1, 4);
  if (mode == bmRead) {
    // Null blobs share this one text; the stream over it refuses writes, so it stays empty.
    static std::string empty;
    empty.clear();
    return std::make_unique<MemBlobStream>(this, blob, id != 0 ? &blobs_[id] : &empty, false);
  }
  // These checks come after the read branch, so reading also works in browse state and on
  // read-only fields.
  if (State() != dsEdit && State() != dsInsert) DatabaseError(SNotEditing);
  if (field->ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, {field->DisplayName()});
  // A new text for this edit; the stored one stays until the post.
  std::string text = mode == bmReadWrite && id != 0 ? blobs_[id] : std::string();
  // bmReadWrite starts from a copy of the old text, other write modes from an empty one.
  int32_t newId = nextBlobId_++;
  blobs_[newId] = std::move(text);
  // The field stops being null as soon as the write stream is made, even if nothing is written to
  // it.
  p[0] = 1;
  std::memcpy(p + 1, &newId, 4);
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  // The stream keeps a pointer into blobs_. Map entries do not move when others are added, so it
  // stays valid while further blobs are created.
  return std::make_unique<MemBlobStream>(this, blob, &blobs_[newId], true);
}

TMemDataSet::TMemDataSet(TComponent* owner, std::vector<Column> columns)
    : TDataSet(owner), columns_(std::move(columns)) {}

// Closing has to happen here: in the base destructor virtual calls would no longer reach this
// class's InternalClose.
TMemDataSet::~TMemDataSet() { Close(); }

// Needs infoOffset_ from InternalOpen; its rounding to 8 gives RecInfo the alignment it needs.
TMemDataSet::RecInfo* TMemDataSet::Info(TRecordBuffer buffer) const {
  return reinterpret_cast<RecInfo*>(buffer + infoOffset_);
}

TRecordBuffer TMemDataSet::AllocRecordBuffer() {
  TRecordBuffer b = new char[static_cast<size_t>(bufferSize_)];
  // All-zero bytes mean that every field is null.
  std::memset(b, 0, static_cast<size_t>(bufferSize_));
  return b;
}

void TMemDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

void TMemDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) { std::memcpy(data, &Info(buffer)->id, 4); }
void TMemDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) { std::memcpy(&Info(buffer)->id, data, 4); }
TBookmarkFlag TMemDataSet::GetBookmarkFlag(TRecordBuffer buffer) { return static_cast<TBookmarkFlag>(Info(buffer)->flag); }
void TMemDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { Info(buffer)->flag = static_cast<uint8_t>(flag); }

// Searches linearly and gives -1 for a row that no longer exists.
int TMemDataSet::IndexOfId(int32_t id) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == id) return static_cast<int>(i);
  return -1;
}

void TMemDataSet::Fill(int index, TRecordBuffer buffer) {
  const Row& row = rows_[static_cast<size_t>(index)];
  std::memcpy(buffer, row.image.data(), static_cast<size_t>(recordSize_));
  RecInfo* info = Info(buffer);
  info->id = row.id;
  // A position in rows_ is not a position among the filtered records, so no number is given under
  // a filter.
  info->recNo = Filtered() ? -1 : index + 1;
  info->flag = bfCurrent;
  // Comes after the image copy, because calculated fields draw on the record's stored values.
  GetCalcFields(buffer);
}

bool TMemDataSet::Accepts(int index, TRecordBuffer buffer) {
  // The filter reads fields from the buffer, so it must be filled first. A rejected record
  // therefore leaves its data there.
  Fill(index, buffer);
  return !Filtered() || RecordFilterAccepts(buffer);
}

TGetResult TMemDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  int n = static_cast<int>(rows_.size());
  switch (mode) {
    case gmCurrent:
      // After the removal cursor_ points at the following row, which must not pass for the current
      // one.
      if (lost_) return grError;
      if (cursor_ < 0) return grBOF;
      if (cursor_ >= n) return grEOF;
      return Accepts(cursor_, buffer) ? grOK : grError;
    case gmNext:
      // With rows A, B, C and the cursor on B, removing B puts C at index 1. Advancing first would
      // skip C. If the filter rejects C, the loop below goes on from there.
      if (lost_ && cursor_ < n) {
        // The cursor already stands where the lost record was.
        lost_ = false;
        if (Accepts(cursor_, buffer)) return grOK;
      }
      lost_ = false;
      while (cursor_ < n) {
        ++cursor_;
        if (cursor_ < n && Accepts(cursor_, buffer)) return grOK;
      }
      return grEOF;
    case gmPrior:
      lost_ = false;
      // A lost record needs no special case here, since the row before it kept its index. Running
      // out leaves cursor_ at -1, so a following gmNext starts at the first row.
      while (cursor_ >= 0) {
        --cursor_;
        if (cursor_ >= 0 && Accepts(cursor_, buffer)) return grOK;
      }
      return grBOF;
  }
  return grError;
}

void TMemDataSet::InternalGotoBookmark(const void* bookmark) {
  int32_t id;
  std::memcpy(&id, bookmark, 4);
  int i = IndexOfId(id);
  // Raised before cursor_ changes, so a failed jump leaves the position as it was.
  if (i < 0) DatabaseError(SRecordNotFound);
  cursor_ = i;
  lost_ = false;
}

void TMemDataSet::InternalSetToRecord(TRecordBuffer buffer) { InternalGotoBookmark(&Info(buffer)->id); }

void TMemDataSet::InternalFirst() {
  // Stands before the first row, so that the next gmNext delivers row 0; InternalLast mirrors this
  // for gmPrior.
  cursor_ = -1;
  lost_ = false;
}

void TMemDataSet::InternalLast() {
  cursor_ = static_cast<int>(rows_.size());
  lost_ = false;
}

void TMemDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  for (const Column& c : columns_) FieldDefs().Add(c.name, c.type, c.size, c.required);
}

void TMemDataSet::InternalOpen() {
  InternalInitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  offsets_.clear();
  recordSize_ = 0;
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    offsets_.push_back(recordSize_);
    // One flag byte plus the data. A string of size 5, a smallint and an integer start at offsets
    // 0, 7 and 10, and the next field at 15.
    recordSize_ += 1 + NativeSize(FieldDefs()[i]->DataType(), FieldDefs()[i]->Size());
  }
  // The record information is kept aligned for direct access.
  infoOffset_ = (recordSize_ + CalcFieldsSize() + 7) / 8 * 8;
  // A record and calculated area of 15 bytes puts the record information at 16. AllocRecordBuffer
  // uses this size, so buffers can be made only from here on.
  bufferSize_ = infoOffset_ + static_cast<int>(sizeof(RecInfo));
  SetBookmarkSize(4);
  oldValueBuffer_ = AllocRecordBuffer();
  cursor_ = -1;
  open_ = true;
}

void TMemDataSet::InternalClose() {
  // Fields are unbound before they are destroyed. rows_ and blobs_ stay, so reopening shows the
  // same data.
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FreeRecordBuffer(oldValueBuffer_);
  open_ = false;
}

void TMemDataSet::InternalInitRecord(TRecordBuffer buffer) { std::memset(buffer, 0, static_cast<size_t>(recordSize_)); }

void TMemDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
}

void TMemDataSet::InternalAddRecord(const void* buffer, bool append) {
  // Ids only count up, so a bookmark to a deleted row cannot come to mean a later one.
  Row row{nextId_++, std::vector<char>(static_cast<const char*>(buffer), static_cast<const char*>(buffer) + recordSize_)};
  // Appending goes to the end, a cursor before the first row inserts at 0, and otherwise the new
  // row takes the cursor's place and pushes that row down.
  int at = append || cursor_ < 0 ? (append ? static_cast<int>(rows_.size()) : 0) : std::min(cursor_, static_cast<int>(rows_.size()));
  rows_.insert(rows_.begin() + at, std::move(row));
  cursor_ = at;
}

void TMemDataSet::InternalEdit() {
  if (EditHook) EditHook();
}

void TMemDataSet::InternalPost() {
  // Runs before any row changes, so a hook that throws leaves the stored data untouched.
  if (PostHook) PostHook();
  if (State() == dsEdit) {
    // Replaces the image in place; the row keeps its id and its bookmarks stay valid.
    rows_[static_cast<size_t>(cursor_)].image.assign(ActiveBuffer(), ActiveBuffer() + recordSize_);
    return;
  }
  // The cursor stands on the record the new one goes before (the end for
  // an appended one).
  bool append = GetBookmarkFlag(ActiveBuffer()) == bfEOF;
  InternalAddRecord(ActiveBuffer(), append);
}

void TMemDataSet::InternalDelete() {
  if (DeleteHook) DeleteHook();
  // cursor_ keeps its value and so refers to the row that followed, or to the end if the last row
  // went.
  rows_.erase(rows_.begin() + cursor_);
}

void TMemDataSet::RemoveRowById(int32_t id) {
  int i = IndexOfId(id);
  if (i < 0) return;
  rows_.erase(rows_.begin() + i);
  // Keeps the cursor on its record: with the cursor at 3, removing row 1 moves it to 2.
  if (cursor_ > i) --cursor_;
  else if (cursor_ == i) lost_ = true;
}

int TMemDataSet::GetRecordCount() {
  if (!Filtered()) return static_cast<int>(rows_.size());
  // A scratch buffer keeps the count away from the records in the window, and cursor_ does not
  // move. It is freed even when the filter throws.
  TRecordBuffer b = AllocRecordBuffer();
  int count = 0;
  try {
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i)
      if (Accepts(i, b)) ++count;
  } catch (...) {
    FreeRecordBuffer(b);
    throw;
  }
  FreeRecordBuffer(b);
  return count;
}

int TMemDataSet::GetRecNo() {
  // While fields are calculated, the record in question is in the calculation buffer, which need
  // not be the active one.
  TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (b == nullptr || IsEmpty()) return -1;
  if (GetBookmarkFlag(b) != bfCurrent) return -1;
  return Info(b)->recNo;
}

void TMemDataSet::SetRecNoValue(int value) {
  CheckBrowseMode();
  // Numbers outside 1 to the row count are ignored without an error.
  if (value == RecNo() || value < 1 || value > static_cast<int>(rows_.size())) return;
  DoBeforeScroll();
  // Resync rebuilds the window around cursor_, so it must be set first.
  cursor_ = value - 1;
  Resync(TResyncMode{rmCenter});
  DoAfterScroll();
}

int TMemDataSet::CompareBookmarks(const void* b1, const void* b2) {
  if (b1 == nullptr || b2 == nullptr) return b1 == b2 ? 0 : b1 == nullptr ? -1 : 1;
  int32_t id1, id2;
  std::memcpy(&id1, b1, 4);
  std::memcpy(&id2, b2, 4);
  int i1 = IndexOfId(id1), i2 = IndexOfId(id2);
  // Orders by present position, not by id, because an inserted row has a higher id than the rows
  // after it. Deleted rows have index -1 and sort first.
  return i1 < i2 ? -1 : i1 > i2 ? 1 : 0;
}

bool TMemDataSet::BookmarkValid(const void* bookmark) {
  if (bookmark == nullptr || !open_) return false;
  int32_t id;
  std::memcpy(&id, bookmark, 4);
  return IndexOfId(id) >= 0;
}

TRecordBuffer TMemDataSet::ActiveRecordBuffer() {
  if (State() != dsOldValue) return TDataSet::ActiveRecordBuffer();
  if (IsEmpty()) return nullptr;
  int i = IndexOfId(Info(ActiveBuffer())->id);
  // A newly inserted record has no stored row, hence no old values.
  if (i < 0 || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return nullptr;
  // The row still holds the values from before the edit, since only InternalPost writes them back.
  std::memcpy(oldValueBuffer_, rows_[static_cast<size_t>(i)].image.data(), static_cast<size_t>(recordSize_));
  return oldValueBuffer_;
}

int TMemDataSet::FieldOffset(const TField* field) const { return offsets_[static_cast<size_t>(field->FieldNo() - 1)]; }

bool TMemDataSet::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer rb = ActiveRecordBuffer();
  if (rb == nullptr) return false;
  const char* p;
  if (field->FieldNo() > 0) {
    p = rb + FieldOffset(field);
  } else {
    TDataSetState s = State();
    // The old-value buffer receives only the record image, so calculated fields are not read in
    // that state.
    if (!(s == dsBrowse || s == dsEdit || s == dsInsert || s == dsCalcFields || s == dsFilter)) return false;
    p = rb + recordSize_ + field->Offset();
  }
  if (p[0] == 0) return false;
  // A null buffer just asks whether the field has a value.
  if (buffer != nullptr) std::memcpy(buffer, p + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

void TMemDataSet::SetFieldData(TField* field, const void* buffer) {
  TDataSetState s = State();
  if (!(s == dsEdit || s == dsInsert || s == dsSetKey || s == dsCalcFields || s == dsFilter || s == dsNewValue))
    DatabaseError(SNotEditing);
  TRecordBuffer rb = ActiveRecordBuffer();
  if (field->FieldNo() > 0) {
    if (s == dsCalcFields) DatabaseError(SNotEditing);
    if (field->ReadOnly() && s != dsSetKey && s != dsFilter) DatabaseErrorFmt(SFieldReadOnly, {field->DisplayName()});
    // Validation precedes the first change to the buffer, so a refused value leaves the old one in
    // place.
    field->Validate(buffer);
  }
  char* p = field->FieldNo() > 0 ? rb + FieldOffset(field) : rb + recordSize_ + field->Offset();
  // A null buffer clears the field: flag 0 and zeroed data.
  p[0] = buffer != nullptr ? 1 : 0;
  if (buffer != nullptr) std::memcpy(p + 1, buffer, static_cast<size_t>(field->DataSize()));
  else std::memset(p + 1, 0, static_cast<size_t>(field->DataSize()));
  if (s != dsCalcFields && s != dsFilter && s != dsNewValue) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}
