// The dataset over an engine cursor, and its binding to a database
// (QdbTb.h).
#include "engine/QdbTb.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <span>

#include "engine/conversions.h"
#include "engine/filter_parser.h"
#include "platform/core/strings.h"
#include "platform/core/sysutils.h"
#include "platform/data/dbconsts.h"

namespace {

// Record information behind the calculated fields: the record number
// (i32) and the bookmark flag (u8).
constexpr int kRecordInfoSize = 5;
// Every buffer keeps room for the longest bookmark, so that an index switch,
// which changes the bookmark size, never has to reallocate the window.
constexpr int kBookmarkRoom = kMaxKeyLength;

// Both destructors call this from a catch block, so the failure being handled is still current
// when the application's handler runs. A second exception raised by that handler is swallowed,
// because one leaving a destructor would end the program.
void HandleInDestructor() {
  try {
    ApplicationHandleException();
  } catch (...) {
  }
}

// The field definition a descriptor gives; ftUnknown for none.
struct TDefShape {
  TFieldType Type = ftUnknown;
  // Characters for a string, bytes for the two byte types, and the scale for a BCD number; 0 where
  // the type alone fixes the size.
  int Size = 0;
};

// Maps a stored type to the class library's type. A descriptor that falls to the outer default
// comes back as ftUnknown, and BuildFieldDefs then leaves that field out of the definitions.
TDefShape ShapeOf(const TFieldDescriptor& d) {
  switch (d.FieldType()) {
    case fldString: return {ftString, d.DeclaredSize()};
    case fldDate: return {ftDate, 0};
    case fldBlob:
      switch (d.Subtype()) {
        case fldstMemo: return {ftMemo, 0};
        case fldstFmtMemo: return {ftFmtMemo, 0};
        case fldstGraphic: return {ftGraphic, 0};
        case fldstTypedBinary: return {ftTypedBinary, 0};
        default: return {ftBlob, 0};
      }
    case fldBoolean: return {ftBoolean, 0};
    case fldSmallInt: return {ftSmallint, 0};
    case fldInteger: return {d.Subtype() == fldstAutoInc ? ftAutoInc : ftInteger, 0};
    case fldFloat: return {d.Subtype() == fldstMoney ? ftCurrency : ftFloat, 0};
    // The size slot carries the scale here, not a byte count. FilterFieldByName reads it back from
    // the field's Size when it describes a BCD field to the filter parser.
    case fldBCD: return {ftBCD, d.Scale()};
    case fldBytes: return {ftBytes, d.DeclaredSize()};
    case fldTime: return {ftTime, 0};
    case fldTimeStamp: return {ftDateTime, 0};
    case fldWord: return {ftWord, 0};
    // No field of the class library holds an unsigned 32-bit number or an
    // 80-bit float: both show as floats (every LongWord exactly), converted
    // by GetFieldData and SetFieldData, rather than as negative numbers or
    // not at all.
    case fldLongWord: return {ftFloat, 0};
    case fldExtended: return {ftFloat, 0};
    case fldVarBytes: return {ftVarBytes, d.DeclaredSize()};
    default: return {};
  }
}


// Turns a search value into a constant for the locate filter. The integer kinds all widen to 64
// bits, a cleared variant becomes Null, and a type without a case of its own is compared as text.
TFilterValue FilterValueOf(const Variant& v) {
  if (VarIsClear(v)) return TFilterValue::Null();
  switch (v.VarType()) {
    case varBoolean: return TFilterValue::FromBoolean(v.AsBoolean());
    case varSmallint:
    case varInteger:
    case varByte:
    case varWord:
    case varInt64: return TFilterValue::FromInteger(v.AsInt64());
    case varDouble: return TFilterValue::FromFloat(v.AsFloat());
    case varCurrency: return TFilterValue::FromCurrency(v.AsCurrency());
    case varDate: return TFilterValue::FromDateTime(v.AsDateTime());
    default: return TFilterValue::FromText(v.AsString());
  }
}

}  // namespace

// Not an exact inverse of ShapeOf: several library types fold into one engine type. A LongWord
// field, shown as ftFloat, comes back as fldFloat, and all the blob kinds come back as fldBlob.
TFieldTypeCode EngineTypeOf(TFieldType type) {
  switch (type) {
    case ftString: return fldString;
    case ftSmallint: return fldSmallInt;
    case ftInteger:
    case ftAutoInc: return fldInteger;
    case ftWord: return fldWord;
    case ftBoolean: return fldBoolean;
    case ftFloat:
    case ftCurrency: return fldFloat;
    case ftBCD: return fldBCD;
    case ftDate: return fldDate;
    case ftTime: return fldTime;
    case ftDateTime: return fldTimeStamp;
    case ftBytes: return fldBytes;
    case ftVarBytes: return fldVarBytes;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftTypedBinary: return fldBlob;
    default: return fldUnknown;
  }
}

// ----------------------------------------------------------------- dataset

TQdbDataSet::TQdbDataSet(TComponent* owner) : TDataSet(owner) {}

// Virtual calls made from a destructor reach this class's versions and not those of a derived
// class. A derived class with its own CloseCursor therefore has to close in its own destructor
// first, as TQdbDBDataSet does.
TQdbDataSet::~TQdbDataSet() {
  try {
    Close();
  } catch (...) {
    HandleInDestructor();
  }
}

// The number sits behind a record of any length, so its address need not be aligned for an
// int32_t; memcpy reads it correctly at any offset, and SetRecordNumberOf writes it the same way.
int32_t TQdbDataSet::RecordNumberOf(TRecordBuffer buffer) const {
  int32_t n;
  std::memcpy(&n, buffer + FRecordInfoOffset, sizeof n);
  return n;
}

void TQdbDataSet::SetRecordNumberOf(TRecordBuffer buffer, int32_t number) const {
  std::memcpy(buffer + FRecordInfoOffset, &number, sizeof number);
}

// A buffer holds the record image, the calculated fields, the record info and the bookmark, in
// that order. With a record of 100 bytes and 20 bytes of calculated fields, the info starts at
// 120, the bookmark at 125, and the buffer ends kBookmarkRoom bytes later. InternalOpen calls this
// after binding the fields, since the calculated size depends on them, and before anything is
// sized by FBufferSize.
void TQdbDataSet::ComputeLayout() {
  FRecordSize = FCursor->RecordSize();
  FRecordInfoOffset = FRecordSize + CalcFieldsSize();
  FBookmarkOffset = FRecordInfoOffset + kRecordInfoSize;
  FBufferSize = FBookmarkOffset + kBookmarkRoom;
  SetBookmarkSize(FCursor->KeyLength());
}

// The zeroing matters: a calculated field whose flag byte is 0 reads as null, so a new buffer
// shows no stray values. The memory goes back through FreeRecordBuffer, whose delete[] matches
// this new[].
TRecordBuffer TQdbDataSet::AllocRecordBuffer() {
  TRecordBuffer b = new char[static_cast<size_t>(FBufferSize)];
  std::memset(b, 0, static_cast<size_t>(FBufferSize));
  return b;
}

// Blobs opened for this row are released while the buffer still exists, since they are looked up
// by it. The caller's pointer is nulled, so it can't be mistaken for a live buffer.
void TQdbDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  ReleaseRowBlobs(buffer);
  delete[] buffer;
  buffer = nullptr;
}

// Copies the key length of the active index and not the whole bookmark room, so the caller's
// memory need hold no more than BookmarkSize() bytes.
void TQdbDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) {
  std::memcpy(data, buffer + FBookmarkOffset, static_cast<size_t>(BookmarkSize()));
}

void TQdbDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + FBookmarkOffset, data, static_cast<size_t>(BookmarkSize()));
}

// The flag is the fifth byte of the record info, right behind the four bytes of the record number.
TBookmarkFlag TQdbDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[FRecordInfoOffset + 4]);
}

void TQdbDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[FRecordInfoOffset + 4] = static_cast<char>(flag);
}

// Zeroing clears the flag byte in front of each calculated value, which GetFieldData reads as
// null.
void TQdbDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + FRecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

// ------------------------------------------------------------ open / close

void TQdbDataSet::OpenCursor(bool infoQuery) {
  // The cursor must exist before the base class goes on, because the opening steps it leads to,
  // InternalOpen among them, use FCursor without testing it.
  FCursor = CreateCursor();
  if (FCursor == nullptr) DatabaseError(SHandleError);
  TDataSet::OpenCursor(infoQuery);
}

// The reverse order of OpenCursor: the base class finishes closing while the cursor is still
// there, and the cursor goes last.
void TQdbDataSet::CloseCursor() {
  TDataSet::CloseCursor();
  DestroyCursor();
}

// Filter handles are numbers given out by this cursor and mean nothing to the next one, so they
// are forgotten along with it.
void TQdbDataSet::DestroyCursor() {
  FExprFilter = 0;
  FFuncFilter = 0;
  FCursor.reset();
}

// This class has no second cursor to search with. FindByFields takes nullptr to mean that no index
// fits and falls back to a filtered walk; a derived class can return a cursor on a matching index
// instead.
TQdbCursor* TQdbDataSet::GetSearchCursor(const std::string&, bool) { return nullptr; }

// Definitions keep the engine's field numbers, which start at 1. Leaving out an unknown type makes
// a gap but doesn't shift the numbers of the fields after it, and the later GetField and SetField
// calls rely on those numbers.
void TQdbDataSet::BuildFieldDefs(TQdbCursor& cursor) {
  TFieldDefs& defs = FieldDefs();
  defs.Clear();
  for (int n = 1; n <= cursor.FieldCount(); ++n) {
    const TFieldDescriptor& d = cursor.Field(n);
    TDefShape shape = ShapeOf(d);
    if (shape.Type == ftUnknown) continue;
    std::string name = d.FieldName();
    // Repeated names get a suffix on the original name: three fields called NAME become NAME,
    // NAME_1 and NAME_2. The loop goes on until the name is free, so it also steps over a real
    // field already called NAME_1.
    for (int k = 1; defs.IndexOf(name) >= 0; ++k) name = d.FieldName() + "_" + std::to_string(k);
    TFieldDef* def = defs.Add(name, shape.Type, shape.Size, d.Required(), n);
    if (shape.Type == ftBCD) def->SetPrecision(20);
    def->SetInternalCalcField(false);
  }
}

void TQdbDataSet::InternalInitFieldDefs() { BuildFieldDefs(*FCursor); }

void TQdbDataSet::ClearIndexInfo() {
  FIndexFieldCount = 0;
  FIndexFields.fill(0);
  FCaseInsensitiveIndex = false;
  FKeySize = 0;
}

// The info is cleared first, so the cursor of a query ends with no index fields at all.
// BeginKeyEdit and SetKeyValues then refuse to work, and FindByFields doesn't try the dataset's
// own cursor as an index.
void TQdbDataSet::ReadIndexInfo() {
  ClearIndexInfo();
  if (FCursor->BelongsToQuery()) return;
  TQdbIndexInfo info = FCursor->ActiveIndex();
  FCaseInsensitiveIndex = info.CaseInsensitive;
  // The clamp keeps the loops over FIndexFields within sixteen entries, and a negative count
  // becomes 0.
  FIndexFieldCount = std::clamp(info.FieldCount, 0, 16);
  FIndexFields = info.Fields;
  FKeySize = info.KeySize;
}

// Needs an open cursor and a current FRecordSize. The buffer ends as one unmodified blank record
// with no key fields counted, which ApplyCursorRange reads as an open bound.
void TQdbDataSet::InitKeyBuffer(TQdbKeyBuffer& buffer) {
  // The record's room is kept from one key to the next.
  buffer.Modified = false;
  buffer.Exclusive = false;
  buffer.FieldCount = 0;
  buffer.Record.assign(static_cast<size_t>(FRecordSize), 0);
  FCursor->InitRecordBuffer(buffer.Record.data());
}

// Every key buffer starts out the same, including the wanted range and the range in force.
// ApplyCursorRange therefore finds no difference, and does nothing, until a range is really set.
void TQdbDataSet::AllocKeyBuffers() {
  for (TQdbKeyBuffer& k : FKeyBuffers) InitKeyBuffer(k);
  FCurrentKey = nullptr;
}

void TQdbDataSet::FreeKeyBuffers() {
  for (TQdbKeyBuffer& k : FKeyBuffers) k = TQdbKeyBuffer{};
  FCurrentKey = nullptr;
}

// The order carries dependencies: definitions come before the fields made from them, fields are
// bound before the layout counts their calculated bytes, and the layout comes before the buffers
// sized by it. Filters are built last, because parsing a filter text looks its names up among the
// fields.
void TQdbDataSet::InternalOpen() {
  FRecordSize = FCursor->RecordSize();
  FCanModify = !FCursor->ReadOnly();
  InternalInitFieldDefs();
  ReadIndexInfo();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  ComputeLayout();
  FOldValueBuffer.assign(static_cast<size_t>(FBufferSize), 0);
  AllocKeyBuffers();
  // Leaves the cursor in front of the first record, so that the first GoNext reads that record and
  // doesn't skip it.
  FCursor->GoFirst();
  AfterCursorOpen();
  FFilterHandler = OnFilterRecord();
  // Both filters are built even when Filtered is off. They stay inactive in the cursor, and
  // FindRecord switches them on for the length of one search.
  if (!Filter().empty()) FExprFilter = MakeTextFilter(Filter(), FilterOptions());
  if (FFilterHandler) FFuncFilter = MakeEventFilter();
  if (Filtered()) EnableCursorFilters();
}

// Undoes InternalOpen while FCursor still exists; DestroyCursor runs afterwards. Fields are
// unbound before the default ones are destroyed.
void TQdbDataSet::InternalClose() {
  // The blobs open in the buffers close with the cursor.
  FOpenRowBlobs.clear();
  FRowBlobFields.clear();
  // The filters go with the cursor.
  FExprFilter = 0;
  FFuncFilter = 0;
  FreeKeyBuffers();
  FOldValueBuffer.clear();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  ClearIndexInfo();
}

// ------------------------------------------------------------------ records

TGetResult TQdbDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  // The buffer may still have blobs open for the row it showed last; they must go before another
  // record is read over it.
  ReleaseRowBlobs(buffer);
  uint16_t status;
  switch (mode) {
    case gmCurrent: status = FCursor->GetCurrent(Image(buffer), false); break;
    case gmNext: status = FCursor->GoNext(Image(buffer)); break;
    default: status = FCursor->GoPrior(Image(buffer)); break;
  }
  // Reaching either end is an ordinary answer, not an error, so these two are sorted out before
  // doCheck can turn a status into an exception.
  if (status == qeBeginningOfFile) return grBOF;
  if (status == qeEndOfFile) return grEOF;
  if (status != 0) {
    if (doCheck) CheckEngineResult(status);
    return grError;
  }
  if (!OpenRowBlobs(buffer) || !FCursor->StandsOn(Image(buffer))) {
    // Another program deleted the record after the cursor read it, or
    // changed its key and so moved it elsewhere in the order (where the
    // walk may meet it again); taking its blob, the cursor has noticed the
    // change and gone back to the place it had reached, before the nearest
    // record, which takes the record's turn (a step back reads the one
    // before). When none does, the record read stays, and its blob answers
    // "Record not found" as before.
    const std::vector<char> read(buffer, buffer + FRecordSize);
    bool taken = false;
    // The number of tries is bounded, because other programs could go on changing records under
    // the cursor and keep this loop from ending.
    for (int round = 0; round < 8 && !taken; ++round) {
      ReleaseRowBlobs(buffer);
      status = mode == gmPrior ? FCursor->GoPrior(Image(buffer)) : FCursor->GetCurrent(Image(buffer), false);
      if (status == qeBeginningOfFile) return grBOF;
      if (status == qeEndOfFile) return grEOF;
      taken = status == 0 && buffer[0] == 0 && OpenRowBlobs(buffer) && FCursor->StandsOn(Image(buffer));
    }
    // Blobs taken in a failed try belong to another record, so they are released before the first
    // image is put back. The saved copy covers the record image alone; the parts behind it are
    // filled in below for either outcome.
    if (!taken) {
      ReleaseRowBlobs(buffer);
      std::memcpy(buffer, read.data(), read.size());
    }
  }
  SetRecordNumberOf(buffer, static_cast<int32_t>(FCursor->SequenceNumber()));
  SetBookmarkFlag(buffer, bfCurrent);
  // Runs once the record image is final, since the calculations read the stored fields from this
  // buffer.
  GetCalcFields(buffer);
  // The bookmark is taken while the cursor stands on the record just read. InternalSetToRecord
  // later uses it to bring the cursor back to this row.
  FCursor->GetPositionKey(Image(buffer) + FBookmarkOffset);
  return grOK;
}

// A record that isn't in the table yet has no position, so GetRecNo reports -1 for it. The
// bfInserted flag makes GetCurrentRecord refuse it, since there is nothing stored to read.
void TQdbDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  SetRecordNumberOf(buffer, -1);
  SetBookmarkFlag(buffer, bfInserted);
}

void TQdbDataSet::InternalInitRecord(TRecordBuffer buffer) {
  ReleaseRowBlobs(buffer);
  FCursor->InitRecordBuffer(Image(buffer));
}

// The cast is there because the cursor's interface asks for a writable image. The append flag is
// ignored: an added record goes through the same insert either way.
void TQdbDataSet::InternalAddRecord(const void* buffer, bool) {
  FCursor->InsertRecord(static_cast<uint8_t*>(const_cast<void*>(buffer)));
}

// The state chooses the operation: dsEdit rewrites the record InternalEdit locked, and any other
// state stores the active buffer as a new one.
void TQdbDataSet::InternalPost() {
  if (State() == dsEdit) FCursor->UpdateRecord(Image(ActiveBuffer()), true);
  else FCursor->InsertRecord(Image(ActiveBuffer()));
}

void TQdbDataSet::InternalDelete() { FCursor->DeleteRecord(); }

void TQdbDataSet::InternalEdit() {
  // The edit reads the record anew under its lock; a blob it writes is
  // opened from that record.
  ReleaseRowBlobs(ActiveBuffer());
  // The last argument asks for the lock; the other GetCurrent calls here pass false. When the lock
  // or the read fails, the check raises and the edit doesn't begin.
  CheckEngineResult(FCursor->GetCurrent(Image(ActiveBuffer()), true));
}

void TQdbDataSet::InternalCancel() {
  // Only an edit holds a record lock; a cancelled insert has none to give
  // back (and may have no current record at all).
  if (State() == dsEdit) FCursor->UnlockRecord();
}

void TQdbDataSet::InternalRefresh() { FCursor->Refresh(); }

void TQdbDataSet::InternalFirst() { FCursor->GoFirst(); }

void TQdbDataSet::InternalLast() { FCursor->GoLast(); }

// If the record is gone, the cursor stops at the nearest one without complaint. A caller that
// needs the very same record has to compare position keys, as BookmarkValid does.
void TQdbDataSet::InternalGotoBookmark(const void* bookmark) {
  FCursor->GoToPositionKey(static_cast<const uint8_t*>(bookmark), false);
}

void TQdbDataSet::InternalSetToRecord(TRecordBuffer buffer) { InternalGotoBookmark(buffer + FBookmarkOffset); }

int TQdbDataSet::GetRecordCount() {
  CheckActive();
  return static_cast<int>(FCursor->CountRecords());
}

int TQdbDataSet::GetRecNo() {
  CheckActive();
  // While calculated fields are being worked out, the record in hand is the one in the calculation
  // buffer, which need not be the active row.
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr || (State() == dsBrowse && IsEmpty())) return -1;
  return RecordNumberOf(buffer);
}

void TQdbDataSet::SetRecNoValue(int value) {
  CheckBrowseMode();
  if (value == RecNo()) return;
  DoBeforeScroll();
  // A negative value is raised to 0 before the cast; otherwise -1 would turn into sequence number
  // 4294967295.
  FCursor->GoToSequence(static_cast<uint32_t>(std::max(value, 0)));
  Resync(TResyncMode{rmCenter});
  DoAfterScroll();
}

bool TQdbDataSet::IsSequenced() { return !Filtered(); }

// Reads the stored record afresh into the caller's buffer. UpdateCursorPos comes first because
// filling the window can leave the cursor on a row other than the active one.
bool TQdbDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return FCursor->GetCurrent(Image(buffer), false) == 0;
}

// Reduces the engine's result to -1, 0 or 1. A null bookmark sorts after a real one, two nulls are
// equal, and on a closed dataset two real ones count as equal, there being no order to compare
// them in.
int TQdbDataSet::CompareBookmarks(const void* bookmark1, const void* bookmark2) {
  if (bookmark1 != nullptr && bookmark2 != nullptr) {
    if (FCursor == nullptr) return 0;
    int r = FCursor->ComparePositionKeys(static_cast<const uint8_t*>(bookmark1),
                                         static_cast<const uint8_t*>(bookmark2));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  if (bookmark1 != nullptr) return -1;
  if (bookmark2 != nullptr) return 1;
  return 0;
}

bool TQdbDataSet::BookmarkValid(const void* bookmark) {
  if (FCursor == nullptr || bookmark == nullptr) return false;
  // The test moves the cursor off the active row. This call marks the position as changed, so that
  // a later UpdateCursorPos goes back to the active record.
  CursorPosChanged();
  FCursor->GoToPositionKey(static_cast<const uint8_t*>(bookmark), false);
  std::vector<uint8_t> record(static_cast<size_t>(FRecordSize));
  if (FCursor->GetCurrent(record.data(), false) != 0) return false;
  // Going to a position key stops at the nearest record when the record
  // itself is gone: only the same position key is the same record.
  std::vector<uint8_t> key(static_cast<size_t>(kBookmarkRoom));
  FCursor->GetPositionKey(key.data());
  return FCursor->ComparePositionKeys(key.data(), static_cast<const uint8_t*>(bookmark)) == 0;
}

void TQdbDataSet::FlushBuffers() {
  CheckActive();
  FCursor->FlushBuffers();
}

// Chooses the image that GetFieldData and SetFieldData work on. A key buffer holds FRecordSize
// bytes and nothing behind them, so code using it must keep away from calculated fields, info and
// bookmark; both methods turn calculated fields away in dsSetKey.
TRecordBuffer TQdbDataSet::ActiveRecordBuffer() {
  switch (State()) {
    case dsSetKey:
      return FCurrentKey != nullptr ? reinterpret_cast<char*>(FCurrentKey->Record.data()) : nullptr;
    case dsOldValue:
      if (FOldValueBuffer.empty() || IsEmpty()) return nullptr;
      // Old values are read again from the table and not kept from the start of the edit, so the
      // cursor has to be on the active record first.
      UpdateCursorPos();
      CheckEngineResult(FCursor->GetCurrent(reinterpret_cast<uint8_t*>(FOldValueBuffer.data()), false));
      return FOldValueBuffer.data();
    default:
      return TDataSet::ActiveRecordBuffer();
  }
}

// ---------------------------------------------------------------- field data

namespace {

// A field's stored value, zeroed: on the stack for every stored type (a
// string of 255 characters and its end at most), on the heap beyond.
struct TValueRoom {
  // A value of exactly 256 bytes still fits the stack array and 257 go to the heap. Value points
  // into this same object, so a copy would still refer to the original's array: keep the room
  // where it was made.
  explicit TValueRoom(size_t size) {
    if (size > Stack.size()) {
      Heap.resize(size);
      Value = Heap;
    } else {
      std::memset(Stack.data(), 0, size);
      Value = std::span<uint8_t>(Stack.data(), size);
    }
  }
  std::array<uint8_t, 256> Stack;
  std::vector<uint8_t> Heap;
  std::span<uint8_t> Value;
};

}  // namespace

int TQdbDataSet::FieldDataSize(int fieldNo) const { return FCursor->Field(fieldNo).DataSize(); }

// Returns false for a null value or when there is no record to read. A null buffer asks just
// whether the field holds a value. Stored fields have numbers above 0 and go through the engine;
// the others live behind the record image as a flag byte followed by the value.
bool TQdbDataSet::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer rb = ActiveRecordBuffer();
  if (rb == nullptr) return false;
  if (field->FieldNo() > 0) {
    TValueRoom room(static_cast<size_t>(FieldDataSize(field->FieldNo())));
    const std::span<uint8_t> value = room.Value;
    bool isNull = FCursor->GetField(field->FieldNo(), Image(rb), value.data());
    if (buffer == nullptr) return !isNull;
    switch (FCursor->Field(field->FieldNo()).FieldType()) {
      case fldLongWord: {
        const double number = le::Get32(value.data());
        std::memcpy(buffer, &number, sizeof number);
        break;
      }
      case fldExtended: {
        const double number = ExtendedToDouble(value.data());
        std::memcpy(buffer, &number, sizeof number);
        break;
      }
      default:
        // The smaller of the two sizes is copied, so the stored value isn't read past its end and
        // the caller's buffer isn't written past its own.
        std::memcpy(buffer, value.data(), std::min(value.size(), static_cast<size_t>(field->DataSize())));
    }
    return !isNull;
  }
  TDataSetState s = State();
  // The images used in key and filter states have no calculated bytes behind them, so reading
  // there would run past the record.
  if (!(s == dsBrowse || s == dsEdit || s == dsInsert || s == dsCalcFields)) return false;
  // With a record of 100 bytes and a field offset of 8, the flag is byte 108 and the value starts
  // at 109.
  const char* p = rb + FRecordSize + field->Offset();
  if (p[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, p + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

void TQdbDataSet::SetFieldData(TField* field, const void* buffer) {
  TDataSetState s = State();
  if (!(s == dsEdit || s == dsInsert || s == dsSetKey || s == dsCalcFields || s == dsFilter || s == dsNewValue))
    DatabaseError(SNotEditing);
  bool data = field->FieldNo() > 0;
  // A key is built from the fields of the active index, so a value for any other field would have
  // no effect on it. When no index fields are known, any stored field is let through.
  if (s == dsSetKey && (!data || (FIndexFieldCount > 0 && !IsIndexField(field))))
    DatabaseErrorFmt(SNotIndexField, {field->DisplayName()});
  TRecordBuffer rb = ActiveRecordBuffer();
  if (rb == nullptr) DatabaseError(SNotEditing);
  if (!data) {
    char* p = rb + FRecordSize + field->Offset();
    p[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(p + 1, buffer, static_cast<size_t>(field->DataSize()));
    else std::memset(p + 1, 0, static_cast<size_t>(field->DataSize()));
  } else {
    // A calculation may fill calculated fields but must not change stored ones.
    if (s == dsCalcFields) DatabaseError(SNotEditing);
    // A read-only field may still be given a value in these two states, because it goes into a
    // search image and not into the table. FindByFields depends on this.
    if (field->ReadOnly() && s != dsSetKey && s != dsFilter) DatabaseErrorFmt(SFieldReadOnly, {field->DisplayName()});
    // Validation comes before the record is touched, so a value turned down with an exception
    // leaves the old one in place.
    field->Validate(buffer);
    if (field->FieldKind() != fkInternalCalc) {
      if (buffer == nullptr) {
        FCursor->SetField(field->FieldNo(), Image(rb), nullptr);
      } else {
        // The platform's native form and the stored form agree byte for
        // byte for every type the engine stores; sizes may differ (a BCD
        // value is 8 stored bytes), so copy what both hold.
        TValueRoom room(static_cast<size_t>(FieldDataSize(field->FieldNo())));
        const std::span<uint8_t> value = room.Value;
        const uint8_t type = FCursor->Field(field->FieldNo()).FieldType();
        if (type == fldLongWord || type == fldExtended) {
          double number;
          std::memcpy(&number, buffer, sizeof number);
          if (type == fldExtended) {
            DoubleToExtended(number, value.data());
          } else {
            // Only the whole numbers the four bytes hold, never their low bits.
            if (!(number >= 0 && number <= 4294967295.0)) {
              DatabaseErrorFmt(SFieldRangeError, {FloatToStr(number), field->DisplayName(), "0", "4294967295"});
            }
            // A fraction is refused, not cut off: 2.5 raises here. The range test above is written
            // as a negated condition so that NaN, which fails both comparisons, is refused as
            // well.
            if (number != std::trunc(number))
              DatabaseErrorFmt(SInvalidIntegerValue, {FloatToStr(number), field->DisplayName()});
            le::Put32(value.data(), static_cast<uint32_t>(number));
          }
        } else {
          std::memcpy(value.data(), buffer, std::min(value.size(), static_cast<size_t>(field->DataSize())));
        }
        FCursor->SetField(field->FieldNo(), Image(rb), value.data());
      }
    }
  }
  // Change events are for edits of the current record or key. Values set while calculating,
  // filtering or handling new values must not mark it as changed.
  if (s != dsCalcFields && s != dsFilter && s != dsNewValue) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TQdbDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  if (state == dsOldValue) DatabaseErrorFmt(SFieldReadOnly, {field->DisplayName()});
  TDataSet::SetStateFieldValue(state, field, value);
}

bool TQdbDataSet::BCDToCurr(const void* bcd, Currency& value) {
  int64_t stored;
  std::memcpy(&stored, bcd, sizeof stored);
  value = StoredBCDToCurrency(stored);
  return true;
}

// Currency carries four decimals, so the requested count is brought into 0 to 4: 6 becomes 4 and
// -1 becomes 0. A value that can't be converted gives false, and the output is left untouched.
bool TQdbDataSet::CurrToBCD(Currency value, void* bcd, int, int decimals) {
  int64_t stored;
  try {
    stored = CurrencyToStoredBCD(std::clamp(decimals, 0, 4), value);
  } catch (const EConvertError&) {
    return false;
  }
  std::memcpy(bcd, &stored, sizeof stored);
  return true;
}

// Copies the text without converting it. memmove allows the two buffers to overlap, and dest needs
// one byte more than the text for its end, which the returned length doesn't count.
int TQdbDataSet::Translate(const char* src, char* dest, bool) {
  size_t n = std::strlen(src);
  if (dest != src) std::memmove(dest, src, n);
  dest[n] = '\0';
  return static_cast<int>(n);
}

bool TQdbDataSet::IsIndexField(const TField* field) const {
  if (field->FieldNo() <= 0) return false;
  for (int i = 0; i < FIndexFieldCount; ++i)
    if (FIndexFields[static_cast<size_t>(i)] == field->FieldNo()) return true;
  return false;
}

// The index counts from 0 in key order, not in field order. A dataset with its own choice of
// fields may have no field object for a key column; the error then takes the column's name from
// the field definitions.
TField* TQdbDataSet::KeyField(int index) {
  if (index < 0 || index >= FIndexFieldCount) DatabaseError(SFieldIndexError);
  int no = FIndexFields[static_cast<size_t>(index)];
  if (TField* f = Fields().FieldByNumber(no)) return f;
  std::string name;
  for (int i = 0; i < FieldDefs().Count(); ++i)
    if (FieldDefs()[i]->FieldNo() == no) name = FieldDefs()[i]->Name();
  DatabaseErrorFmt(SIndexFieldMissing, {name});
}

// ------------------------------------------------------------------- filters

TFilterField TQdbDataSet::FilterFieldByName(const std::string& name) const {
  TField* f = FieldByName(name);
  TFilterField r;
  r.FieldName = f->FieldName();
  r.FieldNo = f->FieldNo();
  r.EngineType = EngineTypeOf(f->DataType());
  r.Scale = f->DataType() == ftBCD ? f->Size() : 0;
  // Calculated and lookup fields have no value in the stored record, which is all the engine has
  // when it tests a filter.
  r.Filterable = f->FieldKind() == fkData || f->FieldKind() == fkInternalCalc;
  return r;
}

// Options come in as an argument and aren't read from the property, so SetFilterOptions can build
// a filter for options that aren't stored yet. The returned handle names an inactive filter.
int TQdbDataSet::MakeTextFilter(const std::string& text, TFilterOptions options) {
  TFilterExprOptions o = 0;
  if (options.Contains(foCaseInsensitive)) o |= fxoCaseInsensitive;
  if (options.Contains(foNoPartialCompare)) o |= fxoNoPartialCompare;
  TExprParser parser(*this, o, text);
  return FCursor->AddFilter(parser.FilterData());
}

// The filter keeps a pointer to this dataset, which holds because the dataset owns the cursor and
// the filter goes with it.
int TQdbDataSet::MakeEventFilter() {
  return FCursor->AddFilter([this](const uint8_t* record) { return RecordFilter(record); });
}

bool TQdbDataSet::RecordFilter(const uint8_t* record) {
  if (!FFilterHandler) return true;
  // A failing handler ends the operation that tested the record: a record
  // is never taken (or dropped) because its test could not run.
  TTempState temp(this, dsFilter, reinterpret_cast<TRecordBuffer>(const_cast<uint8_t*>(record)));
  bool accept = true;
  FFilterHandler(this, accept);
  return accept;
}

// When a filter can't be activated, it is dropped, built anew and tried once more; a second
// failure is raised. A handle of 0 means that there is no such filter.
void TQdbDataSet::EnableCursorFilters() {
  if (FExprFilter != 0 && FCursor->ActivateFilter(FExprFilter) != 0) {
    DropFilter(FExprFilter);
    FExprFilter = MakeTextFilter(Filter(), FilterOptions());
    CheckEngineResult(FCursor->ActivateFilter(FExprFilter));
  }
  if (FFuncFilter != 0 && FCursor->ActivateFilter(FFuncFilter) != 0) {
    DropFilter(FFuncFilter);
    FFuncFilter = MakeEventFilter();
    CheckEngineResult(FCursor->ActivateFilter(FFuncFilter));
  }
}

void TQdbDataSet::DisableCursorFilters() {
  if (FFuncFilter != 0) CheckEngineResult(FCursor->DeactivateFilter(FFuncFilter));
  if (FExprFilter != 0) CheckEngineResult(FCursor->DeactivateFilter(FExprFilter));
}

void TQdbDataSet::DropFilter(int& handle) {
  int h = handle;
  // The handle is cleared before the removal, so a removal that raises doesn't leave a stale
  // number behind to be used again.
  handle = 0;
  if (h != 0) CheckEngineResult(FCursor->RemoveFilter(h));
}

// Callers build the new filter before calling this, so a text that doesn't parse raises while the
// old filter is still in place. From here on this method answers for newHandle.
void TQdbDataSet::ReplaceFilter(int& handle, int newHandle) {
  if (Filtered()) {
    CursorPosChanged();
    FreeSearchCursor();
  }
  try {
    DropFilter(handle);
  } catch (...) {
    // No one else holds the new handle yet, so it would stay in the cursor unused if it weren't
    // removed here.
    if (newHandle != 0) FCursor->RemoveFilter(newHandle);
    throw;
  }
  handle = newHandle;
  if (Filtered() && handle != 0) CheckEngineResult(FCursor->ActivateFilter(handle));
}

void TQdbDataSet::SetFilterText(const std::string& text) {
  if (text == Filter()) return;
  if (Active()) {
    CheckBrowseMode();
    ReplaceFilter(FExprFilter, text.empty() ? 0 : MakeTextFilter(text, FilterOptions()));
  }
  // The property changes last: if building or swapping the filter raises, Filter() still gives the
  // text it had before.
  TDataSet::SetFilterText(text);
}

void TQdbDataSet::SetFilterOptions(TFilterOptions options) {
  if (options == FilterOptions()) return;
  if (Active()) {
    CheckBrowseMode();
    ReplaceFilter(FExprFilter, Filter().empty() ? 0 : MakeTextFilter(Filter(), options));
  }
  TDataSet::SetFilterOptions(options);
}

// The cursor is switched before the property is stored, so when a filter can't be enabled,
// Filtered() keeps its old value.
void TQdbDataSet::SetFiltered(bool value) {
  if (Active()) {
    CheckBrowseMode();
    if (value != Filtered()) {
      FreeSearchCursor();
      if (value) EnableCursorFilters();
      else DisableCursorFilters();
    }
  }
  TDataSet::SetFiltered(value);
}

void TQdbDataSet::SetOnFilterRecord(const TFilterRecordEvent& handler) {
  if (Active()) {
    CheckBrowseMode();
    // Set before the filter is swapped, because RecordFilter calls this copy and may be asked
    // about records as soon as the new filter is active. An empty handler leaves the handle at 0.
    FFilterHandler = handler;
    ReplaceFilter(FFuncFilter, handler ? MakeEventFilter() : 0);
  } else {
    FFilterHandler = handler;
  }
  TDataSet::SetOnFilterRecord(handler);
}

// An unfiltered dataset borrows its filters for one search. The cursor is set on the active record
// before they are switched on, so that the search starts from there.
bool TQdbDataSet::FindRecord(bool restart, bool goForward) {
  if (Filtered()) return TDataSet::FindRecord(restart, goForward);
  CheckBrowseMode();
  UpdateCursorPos();
  EnableCursorFilters();
  bool found;
  try {
    found = TDataSet::FindRecord(restart, goForward);
  } catch (...) {
    // A failure to switch the filters off is swallowed here, so that the caller gets the error
    // that ended the search.
    try {
      DisableCursorFilters();
    } catch (...) {
    }
    throw;
  }
  DisableCursorFilters();
  // The window was read through the filters; show the unfiltered order
  // around the record found.
  if (found) Resync(TResyncMode{rmExact, rmCenter});
  return found;
}

// ------------------------------------------------------------ locate, lookup

bool TQdbDataSet::FindByFields(std::string_view keyFields, const Variant& keyValues, TLocateOptions options,
                               bool synchronise) {
  CheckBrowseMode();
  CursorPosChanged();
  // This buffer first holds the key values and then the record found, which is where Lookup reads
  // its results.
  TRecordBuffer buffer = TempBuffer();
  std::vector<TField*> fields = GetFieldList(keyFields);
  if (fields.empty()) return false;
  // The high bound is the last index, so an array from 0 to 1 serves two fields. Extra values are
  // ignored, and a single field takes the variant as it is.
  if (fields.size() > 1 && (!keyValues.IsArray() || keyValues.ArrayHighBound() + 1 < static_cast<int>(fields.size())))
    DatabaseError("Invalid variant value for the key fields");
  auto valueOf = [&](size_t i) -> const Variant& {
    return fields.size() == 1 ? keyValues : keyValues[static_cast<int>(i)];
  };
  bool caseInsensitive = options.Contains(loCaseInsensitive);
  bool partialKey = options.Contains(loPartialKey);

  // The active index serves when its case rule matches and the wanted fields are its leading ones
  // in the same order. An index on A, B, C can find A;B, but not B;A or B alone.
  bool own = FCaseInsensitiveIndex == caseInsensitive && static_cast<int>(fields.size()) <= FIndexFieldCount;
  for (size_t i = 0; own && i < fields.size(); ++i)
    own = fields[i]->FieldNo() == FIndexFields[i];
  TQdbCursor* cursor = own ? FCursor.get() : GetSearchCursor(std::string(keyFields), caseInsensitive);

  if (cursor != nullptr) {
    int fieldCount = static_cast<int>(fields.size());
    int partialLength = 0;
    {
      // The filter state points the field objects at the search buffer, so setting them fills the
      // key without touching the active record or raising change events.
      TTempState temp(this, dsFilter, buffer);
      FCursor->InitRecordBuffer(Image(buffer));
      for (size_t i = 0; i < fields.size(); ++i) fields[i]->SetAsVariant(valueOf(i));
      if (partialKey && fields.back()->DataType() == ftString) {
        // A partial search takes the last field out of the whole-field count and matches it by its
        // beginning. For City;Name with the name "Sm", one field must match in full and two
        // characters of the next.
        --fieldCount;
        partialLength = static_cast<int>(VarToStr(valueOf(fields.size() - 1)).size());
      }
    }
    // The separate cursor may have read its data before the latest changes, so it is brought up to
    // date before searching.
    if (cursor != FCursor.get()) cursor->Refresh();
    bool found = cursor->SearchKey(false, Image(buffer), Image(buffer), partialLength, partialLength > 0, fieldCount);
    // The record was found by another cursor, and the dataset's own one has to follow for Locate.
    // Lookup passes false and skips this step.
    if (synchronise && found && cursor != FCursor.get() && FCursor->GoToCurrentOf(*cursor) != 0)
      EngineError(qeRecordNotFound, FCursor->DataFileName());
    return found;
  }

  // No index covers the key fields: an engine filter finds the first record
  // that has them (other active filters apply as well).
  FCursor->GoFirst();
  std::vector<std::string> names;
  std::vector<TFilterValue> values;
  for (size_t i = 0; i < fields.size(); ++i) {
    names.push_back(fields[i]->FieldName());
    values.push_back(FilterValueOf(valueOf(i)));
  }
  int handle = FCursor->AddFilter(TFilterExpr::BuildLocateExpression(*this, names, values, caseInsensitive, partialKey));
  bool found = false;
  try {
    CheckEngineResult(FCursor->ActivateFilter(handle));
    // The walk began before the first record, so the first one the filter lets through is the
    // first match in the current order.
    found = FCursor->GoNext(Image(buffer)) == 0;
  } catch (...) {
    // Left in place, the temporary filter would go on hiding records from the dataset after the
    // failure.
    FCursor->RemoveFilter(handle);
    throw;
  }
  CheckEngineResult(FCursor->RemoveFilter(handle));
  return found;
}

// A search that finds nothing still runs the before-scroll handler, but the window stays as it was
// and the after-scroll handler doesn't run.
bool TQdbDataSet::Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = FindByFields(keyFields, keyValues, options, true);
  if (found) {
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

Variant TQdbDataSet::Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) {
  // The search takes whole values and respects case, as no options are passed, and a miss gives
  // Null.
  if (!FindByFields(keyFields, keyValues, TLocateOptions{}, false)) return Variant::Null();
  // The temporary state makes the found record the source for field reads, so calculated fields
  // can be worked out and returned without changing the active row. It has to last until the
  // result values have been collected.
  TTempState temp(this, dsCalcFields, TempBuffer());
  CalculateFields(TempBuffer());
  return FieldValues(resultFields);
}

// ------------------------------------------------------------ keys, ranges

void TQdbDataSet::BeginKeyEdit(TQdbKeyIndex index, bool clear) {
  CheckBrowseMode();
  if (FIndexFieldCount == 0) DatabaseError(SNoFieldIndexes);
  // Set before the state changes, since ActiveRecordBuffer hands out this buffer as soon as the
  // state is dsSetKey.
  FCurrentKey = &FKeyBuffers[index];
  // The copy is what EndKeyEdit puts back on a cancel. It is taken before the clearing, so a
  // cancel also brings back values that were cleared.
  FKeyBuffers[kiSave] = *FCurrentKey;
  if (clear) InitKeyBuffer(*FCurrentKey);
  SetState(dsSetKey);
  DataEvent(deDataSetChange, 0);
}

void TQdbDataSet::EndKeyEdit(bool post) {
  if (FCurrentKey != nullptr) {
    if (post) {
      FCurrentKey->Modified = Modified();
      // The leading key fields that hold a value make the key.
      int count = 0;
      while (count < FIndexFieldCount && !KeyField(count)->IsNull()) ++count;
      // Counting stops at the first empty field: with an index on A, B, C and values in A and C
      // alone, the count is 1 and C plays no part.
      FCurrentKey->FieldCount = count;
    } else {
      *FCurrentKey = FKeyBuffers[kiSave];
    }
  }
  // The state changes after the count, because the null tests above read the key buffer through
  // dsSetKey.
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TQdbDataSet::Post() {
  // The state is noted before the base call, so the decision doesn't depend on what that call
  // leaves behind. If the base call raises, the key edit stays open.
  bool setKey = State() == dsSetKey;
  TDataSet::Post();
  if (setKey) EndKeyEdit(true);
}

void TQdbDataSet::Cancel() {
  bool setKey = State() == dsSetKey;
  TDataSet::Cancel();
  if (setKey) EndKeyEdit(false);
}

// Fills a key in one go, without the visible change of state BeginKeyEdit makes. The count is the
// number of values given, nulls included, unlike in EndKeyEdit; more values than index fields
// raise in KeyField.
void TQdbDataSet::SetKeyValues(TQdbKeyIndex index, const std::vector<Variant>& values) {
  if (FIndexFieldCount == 0) DatabaseError(SNoFieldIndexes);
  TQdbKeyBuffer& key = FKeyBuffers[index];
  TQdbKeyBuffer* saved = FCurrentKey;
  FCurrentKey = &key;
  try {
    TTempState temp(this, dsSetKey);
    InitKeyBuffer(key);
    for (size_t i = 0; i < values.size(); ++i) KeyField(static_cast<int>(i))->SetAsVariant(values[i]);
    key.FieldCount = static_cast<int32_t>(values.size());
    // An empty list leaves the key unmodified, which ApplyCursorRange passes on as an open bound.
    key.Modified = !values.empty();
  } catch (...) {
    FCurrentKey = saved;
    throw;
  }
  FCurrentKey = saved;
}

// Builds a range whose start and end are the same key, made of the master's current values, so the
// detail shows the records that match them. The wanted range alone changes here; ApplyCursorRange
// puts it into force.
void TQdbDataSet::SetMasterRange(const std::vector<TField*>& masterFields) {
  TQdbKeyBuffer& start = FKeyBuffers[kiRangeStart];
  TQdbKeyBuffer* saved = FCurrentKey;
  FCurrentKey = &start;
  try {
    TTempState temp(this, dsSetKey);
    InitKeyBuffer(start);
    start.Modified = true;
    for (size_t i = 0; i < masterFields.size(); ++i)
      KeyField(static_cast<int>(i))->SetAsVariant(masterFields[i]->AsVariant());
    start.FieldCount = static_cast<int32_t>(masterFields.size());
  } catch (...) {
    FCurrentKey = saved;
    throw;
  }
  FCurrentKey = saved;
  FKeyBuffers[kiRangeEnd] = start;
}

bool TQdbDataSet::ApplyCursorRange() {
  TQdbKeyBuffer& start = FKeyBuffers[kiRangeStart];
  TQdbKeyBuffer& end = FKeyBuffers[kiRangeEnd];
  // False tells the caller that the wanted range is already in force and nothing needs reading
  // again.
  if (start == FKeyBuffers[kiCurRangeStart] && end == FKeyBuffers[kiCurRangeEnd]) return false;
  size_t room = static_cast<size_t>(std::max(FKeySize, kMaxKeyLength));
  // One block holds both keys: the start key at 0 and the end key at room, each half long enough
  // for the larger of the two key sizes.
  std::vector<uint8_t> keys(2 * room, 0);
  if (start.Modified) FCursor->BuildKey(start.Record.data(), keys.data());
  if (end.Modified) FCursor->BuildKey(end.Record.data(), keys.data() + room);
  FCursor->SetRange(true, start.Modified ? keys.data() : nullptr, start.FieldCount,
                    end.Modified ? keys.data() + room : nullptr, end.FieldCount);
  // Noted after the cursor has accepted the range, so that an attempt that raises isn't taken for
  // the range in force and can be made again.
  FKeyBuffers[kiCurRangeStart] = start;
  FKeyBuffers[kiCurRangeEnd] = end;
  FreeSearchCursor();
  return true;
}

// Resets the record of the range in force but not the wanted one, so a later ApplyCursorRange sees
// a difference and can set the same range again. True means that a range was lifted.
bool TQdbDataSet::ClearCursorRange() {
  if (!FKeyBuffers[kiCurRangeStart].Modified && !FKeyBuffers[kiCurRangeEnd].Modified) return false;
  FCursor->CancelRange();
  InitKeyBuffer(FKeyBuffers[kiCurRangeStart]);
  InitKeyBuffer(FKeyBuffers[kiCurRangeEnd]);
  FreeSearchCursor();
  return true;
}

void TQdbDataSet::GotoNearestKey() {
  CheckBrowseMode();
  CursorPosChanged();
  TQdbKeyBuffer& lookup = FKeyBuffers[kiLookup];
  std::vector<uint8_t> key(static_cast<size_t>(std::max(FKeySize, kMaxKeyLength)), 0);
  FCursor->BuildKey(lookup.Record.data(), key.data());
  // The leading true says that a built key is passed, where FindByFields passes false with a
  // record image. The result isn't needed: found or not, the cursor stops at the nearest place and
  // the window is read around it.
  FCursor->SearchKey(true, key.data(), nullptr, 0, true, lookup.FieldCount);
  Resync(TResyncMode{rmCenter});
}

void TQdbDataSet::ChangeIndex(const std::string& indexName) {
  // The range belongs to the old order.
  if (FKeyBuffers[kiCurRangeStart].Modified || FKeyBuffers[kiCurRangeEnd].Modified) ClearCursorRange();
  // The cursor goes to the active record first, so that the change of order starts from the row
  // the user sees.
  UpdateCursorPos();
  FreeSearchCursor();
  FCursor->SetIndexName(indexName);
  ClearIndexInfo();
  // Buffers keep room for any bookmark, so the window stays; its bookmarks
  // are those of the old order until the caller's Resync reads it again.
  SetBookmarkSize(FCursor->KeyLength());
  ReadIndexInfo();
}

// ------------------------------------------------------- database binding

TQdbDBDataSet::TQdbDBDataSet(TComponent* owner) : TQdbDataSet(owner) {
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* s = dynamic_cast<TQdbSession*>(owner->Components(i));
    // There is no break, so with several such sessions on the owner the last one gives the name.
    if (s != nullptr && s->AutoSessionName()) FSessionName = s->SessionName();
  }
}

TQdbDBDataSet::~TQdbDBDataSet() {
  try {
    Close();
  } catch (...) {
    HandleInDestructor();
  }
  // A use reason other than the open cursor can still hold the database here. The pointer is kept
  // in a local because ForgetDatabase clears the member, and the session needs it afterwards.
  if (FDatabase != nullptr) {
    TQdbDatabase* database = FDatabase;
    ForgetDatabase();
    if (TQdbSession* session = database->Session()) session->ReleaseDatabase(database);
  }
}

TQdbSession& TQdbDBDataSet::DBSession() const { return *Sessions().RequireSession(FSessionName); }

void TQdbDBDataSet::SetDatabaseName(const std::string& value) {
  CheckInactive();
  // Being closed isn't enough: another use reason can hold the database while no cursor is open,
  // and the name must not change under it.
  if (FDatabase != nullptr) DatabaseError(SDatabaseOpen);
  FDatabaseName = value;
  DataEvent(dePropertyChange, 0);
}

void TQdbDBDataSet::SetSessionName(const std::string& value) {
  CheckInactive();
  FSessionName = value;
  DataEvent(dePropertyChange, 0);
}

void TQdbDBDataSet::OpenCursor(bool infoQuery) {
  // The database has to be acquired before the base class creates the cursor; CloseCursor gives it
  // up after the cursor is gone.
  SetUseReason(urCursorOpen, true);
  TQdbDataSet::OpenCursor(infoQuery);
}

void TQdbDBDataSet::CloseCursor() {
  TQdbDataSet::CloseCursor();
  SetUseReason(urCursorOpen, false);
}

// Each reason is one bit, so reason 2 is the value 4. The first reason set acquires the database
// and the last one cleared releases it; setting a reason twice does nothing, so one clearing is
// enough.
void TQdbDBDataSet::SetUseReason(TQdbUseReason reason, bool value) {
  uint16_t bit = static_cast<uint16_t>(1u << reason);
  if (value == HasUseReason(reason)) return;
  if (value) {
    if (FUseReasons == 0) {
      if (!FSessionName.empty() && !FDatabaseName.empty()) {
        // A database set up in the default session for this dataset's
        // session moves there.
        TQdbSession* named = Sessions().FindSession(FSessionName);
        // The move takes place just when the named session is another one and has no database of
        // that name, so an existing one there isn't displaced.
        if (named != nullptr && named != &Session() && named->DatabaseByName(FDatabaseName) == nullptr)
          if (TQdbDatabase* moved = Session().DatabaseByName(FDatabaseName)) moved->SetSessionName(FSessionName);
      }
      TQdbDatabase* database = DBSession().AcquireDatabase(FDatabaseName, Owner());
      FDatabase = database;
      database->AddDataSet(this);
    }
    // Recorded after the database has been acquired: if that raises, no reason is left set and the
    // next call tries again.
    FUseReasons |= bit;
    return;
  }
  FUseReasons &= static_cast<uint16_t>(~bit);
  if (FUseReasons == 0 && FDatabase != nullptr) {
    TQdbDatabase* database = FDatabase;
    ForgetDatabase();
    if (TQdbSession* session = database->Session()) session->ReleaseDatabase(database);
  }
}

// Takes the dataset off the database's list and drops all reasons at once, but doesn't give the
// database back to its session. Callers that owe a release keep the pointer beforehand and do it
// themselves.
void TQdbDBDataSet::ForgetDatabase() {
  if (FDatabase != nullptr) FDatabase->RemoveDataSet(this);
  FDatabase = nullptr;
  FUseReasons = 0;
}
