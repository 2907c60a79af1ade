// Blobs through the dataset layer: the cursor's blob operations and the
// stream every dataset of the engine hands out for a blob field (QdbTb.h).
#include "engine/QdbTb.h"

#include <algorithm>
#include <exception>

#include "engine/data_file.h"
#include "platform/data/dbconsts.h"

// ----------------------------------------------------------- cursor blobs

uint16_t TQdbCursor::OpenBlob(uint8_t*, int, bool) { return qeInvalidBlobField; }
uint16_t TQdbCursor::FreeBlob(uint8_t*, int) { return qeInvalidBlobField; }
uint16_t TQdbCursor::ReadBlob(const uint8_t*, int, int32_t, uint32_t, void*, uint32_t& bytesRead) {
  bytesRead = 0;
  return qeInvalidBlobField;
}
uint16_t TQdbCursor::WriteBlob(const uint8_t*, int, int32_t, uint32_t, const void*) { return qeInvalidBlobField; }
uint16_t TQdbCursor::TruncateBlob(const uint8_t*, int, int32_t) { return qeInvalidBlobField; }
uint16_t TQdbCursor::BlobSize(const uint8_t*, int, uint32_t& size) {
  size = 0;
  return qeInvalidBlobField;
}

uint16_t TDataFileCursor::OpenBlob(uint8_t* buffer, int field, bool readWrite) {
  if (readWrite && ReadOnly()) return qeAccessDenied;
  return FFile->OpenBlob(buffer, field);
}

uint16_t TDataFileCursor::OpenRowBlob(uint8_t* buffer, int field) { return FFile->OpenRowBlob(buffer, field); }

uint16_t TDataFileCursor::FreeBlob(uint8_t* buffer, int field) { return FFile->CloseBlob(buffer, field); }

uint16_t TDataFileCursor::ReadBlob(const uint8_t* buffer, int field, int32_t offset, uint32_t count,
                                   void* destination, uint32_t& bytesRead) {
  bytesRead = 0;
  if (offset < 0) return qeInvalidBlobOffset;
  return FFile->ReadBlob(buffer, field, static_cast<uint32_t>(offset), count, destination, bytesRead);
}

uint16_t TDataFileCursor::WriteBlob(const uint8_t* buffer, int field, int32_t offset, uint32_t count,
                                    const void* source) {
  if (offset < 0) return qeInvalidBlobOffset;
  // A blob is one block of memory addressed by signed 32-bit positions.
  if (static_cast<uint64_t>(offset) + count > static_cast<uint64_t>(INT32_MAX)) return qeInvalidBlobLength;
  return FFile->WriteBlob(buffer, field, static_cast<uint32_t>(offset), count, source);
}

uint16_t TDataFileCursor::TruncateBlob(const uint8_t* buffer, int field, int32_t length) {
  if (length < 0) return qeInvalidBlobOffset;
  return FFile->TruncateBlob(buffer, field, static_cast<uint32_t>(length));
}

uint16_t TDataFileCursor::BlobSize(const uint8_t* buffer, int field, uint32_t& size) {
  return FFile->BlobSize(buffer, field, size);
}

// ---------------------------------------------------------- dataset blobs

std::unique_ptr<TStream> TQdbDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  auto* blob = dynamic_cast<TBlobField*>(field);
  if (blob == nullptr) DatabaseErrorFmt(SNotBlobField, {field->DisplayName()});
  if (blob->DataSet() == this) return std::make_unique<TQdbBlobStream>(this, blob, mode);
  return std::make_unique<TQdbBlobStream>(blob, mode);
}

void TQdbDataSet::CloseBlob(TField* field) {
  if (FCursor == nullptr || field->FieldNo() <= 0) return;
  TRecordBuffer buffer = ActiveBuffer();
  // A blob that is not open (the post already gave it up) answers an
  // error that means nothing here.
  if (buffer != nullptr) FCursor->FreeBlob(Image(buffer), field->FieldNo());
}

// ------------------------------------------------------ blobs read with rows

void TQdbDataSet::NoteRowBlobRead(TRecordBuffer buffer, int fieldNo) {
  if (std::find(FRowBlobFields.begin(), FRowBlobFields.end(), fieldNo) == FRowBlobFields.end()) {
    FRowBlobFields.push_back(fieldNo);
  }
  std::vector<int>& open = FOpenRowBlobs[buffer];
  if (std::find(open.begin(), open.end(), fieldNo) == open.end()) open.push_back(fieldNo);
}

bool TQdbDataSet::OpenRowBlobs(TRecordBuffer buffer) {
  if (FRowBlobFields.empty() || FCursor == nullptr) return true;
  std::vector<int>& open = FOpenRowBlobs[buffer];
  bool gone = false;
  for (int fieldNo : FRowBlobFields) {
    // A blob unreadable meanwhile is left to the stream, which reports it
    // when the program asks for the blob.
    const uint16_t code = FCursor->OpenRowBlob(Image(buffer), fieldNo);
    if (code == 0) open.push_back(fieldNo);
    gone = gone || code == qeRecordNotFound;
  }
  if (open.empty()) FOpenRowBlobs.erase(buffer);
  return !gone;
}

void TQdbDataSet::ReleaseRowBlobs(TRecordBuffer buffer) {
  auto it = FOpenRowBlobs.find(buffer);
  if (it == FOpenRowBlobs.end()) return;
  // A blob the program has already given back answers an error that means
  // nothing here.
  if (FCursor != nullptr && buffer != nullptr) {
    for (int fieldNo : it->second) FCursor->FreeBlob(Image(buffer), fieldNo);
  }
  FOpenRowBlobs.erase(it);
}

bool TQdbDataSet::HoldsRowBlob(TRecordBuffer buffer, int fieldNo) const {
  auto it = FOpenRowBlobs.find(buffer);
  return it != FOpenRowBlobs.end() && std::find(it->second.begin(), it->second.end(), fieldNo) != it->second.end();
}

// ------------------------------------------------------------ blob stream

TQdbBlobStream::TQdbBlobStream(TBlobField* field, TBlobStreamMode mode)
    : TQdbBlobStream(dynamic_cast<TQdbDataSet*>(field->DataSet()), field, mode) {}

TQdbBlobStream::TQdbBlobStream(TQdbDataSet* dataSet, TBlobField* field, TBlobStreamMode mode)
    : FField(field), FDataSet(dataSet), FFieldNo(field->FieldNo()) {
  if (FDataSet == nullptr) DatabaseErrorFmt(SDataSetMissing, {field->DisplayName()});
  TRecordBuffer record = FDataSet->ActiveRecordBuffer();
  if (record == nullptr) return;
  FBuffer = reinterpret_cast<uint8_t*>(record);
  if (!FField->Modified()) {
    if (mode != bmRead) {
      if (FField->ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, {FField->DisplayName()});
      if (FDataSet->State() != dsEdit && FDataSet->State() != dsInsert) DatabaseError(SNotEditing);
    }
    // A browsed record is read again with its blob: its fields and the blob
    // then come from one version of the row, whatever other programs wrote
    // since the record was read. A row another program deleted meanwhile
    // answers "Record not found", naming the table like every error here.
    TQdbCursor* cursor = FDataSet->Cursor();
    const bool browsed = mode == bmRead && FDataSet->State() == dsBrowse;
    const uint16_t code =
        browsed ? cursor->OpenRowBlob(FBuffer, FFieldNo) : cursor->OpenBlob(FBuffer, FFieldNo, mode != bmRead);
    if (code != 0) EngineError(code, cursor->DataFileName());
    // The buffer keeps the blob open, and the next records read bring theirs.
    if (browsed) FDataSet->NoteRowBlobRead(record, FFieldNo);
  }
  FOpened = true;
  if (mode == bmWrite) Truncate();
}

TQdbBlobStream::~TQdbBlobStream() {
  TQdbCursor* cursor = OpenCursor();
  if (cursor == nullptr) return;
  if (FModified) FField->SetModified(true);
  // A blob this edit has not changed goes back, unless its buffer keeps it
  // with the record; a changed one stays with the record buffer until the
  // record is posted or the edit cancelled.
  if (!FField->Modified() && !FDataSet->HoldsRowBlob(reinterpret_cast<TRecordBuffer>(FBuffer), FFieldNo)) {
    cursor->FreeBlob(FBuffer, FFieldNo);
  }
  if (FModified) {
    try {
      FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (...) {
      try {
        ApplicationHandleException();
      } catch (...) {
        // Without an application handler there is nobody left to tell.
      }
    }
  }
}

TQdbCursor* TQdbBlobStream::OpenCursor() const {
  // The dataset may have closed since: its blobs went with its cursor.
  return FOpened ? FDataSet->Cursor() : nullptr;
}

int32_t TQdbBlobStream::Read(void* buffer, int32_t count) {
  TQdbCursor* cursor = OpenCursor();
  if (cursor == nullptr || count <= 0) return 0;
  uint32_t read = 0;
  uint16_t status = cursor->ReadBlob(FBuffer, FFieldNo, FPosition, static_cast<uint32_t>(count), buffer,
                                                 read);
  if (status == qeInvalidBlobOffset) return 0;
  if (status != 0 && status != qeEndOfBlob) EngineError(status, cursor->DataFileName());
  FPosition += static_cast<int32_t>(read);
  return static_cast<int32_t>(read);
}

int32_t TQdbBlobStream::Write(const void* buffer, int32_t count) {
  TQdbCursor* cursor = OpenCursor();
  if (cursor == nullptr || count <= 0) return 0;
  if (const uint16_t code = cursor->WriteBlob(FBuffer, FFieldNo, FPosition, static_cast<uint32_t>(count), buffer)) {
    EngineError(code, cursor->DataFileName());
  }
  FPosition += count;
  FModified = true;
  return count;
}

int64_t TQdbBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case soFromBeginning: base = 0; break;
    case soFromCurrent: base = FPosition; break;
    case soFromEnd: base = BlobSize(); break;
  }
  int64_t position = base + offset;
  // Positions are signed 32-bit: one further out would wrap around to an
  // unrelated place of the blob.
  if (position > INT32_MAX) position = INT32_MAX;
  if (position < INT32_MIN) position = INT32_MIN;
  FPosition = static_cast<int32_t>(position);
  return FPosition;
}

void TQdbBlobStream::Truncate() {
  TQdbCursor* cursor = OpenCursor();
  if (cursor == nullptr) return;
  if (const uint16_t code = cursor->TruncateBlob(FBuffer, FFieldNo, FPosition)) EngineError(code, cursor->DataFileName());
  FModified = true;
}

int32_t TQdbBlobStream::BlobSize() {
  TQdbCursor* cursor = OpenCursor();
  if (cursor == nullptr) return 0;
  uint32_t size = 0;
  if (const uint16_t code = cursor->BlobSize(FBuffer, FFieldNo, size)) EngineError(code, cursor->DataFileName());
  return static_cast<int32_t>(size);
}
