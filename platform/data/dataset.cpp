// TDataSet: the record window, states, editing cycle and events.
//
// The window: buffers_[0 .. recordCount_-1] hold consecutive records of the
// active order, buffers_[activeRecord_] is the current one, and
// buffers_[recordCount_] is always a free slot into which the next or prior
// record is read (buffers_ has bufferCount_ + 1 entries). currentRecord_ is
// the window index of the record the cursor stands on, -1 when unknown;
// every operation that needs the cursor on the active record calls
// UpdateCursorPos first.
#include <algorithm>
#include <cstring>

#include "platform/data/db.h"
#include "platform/data/db_text.h"

namespace {

// Covers the two states in which a record is being changed. dsSetKey is not among them, so callers
// that accept it test for it separately.
bool IsEditState(TDataSetState s) { return s == dsEdit || s == dsInsert; }

// "A;B" -> {"A", "B"}; blanks around names are dropped.
std::vector<std::string> SplitFieldNames(std::string_view names) {
  std::vector<std::string> out;
  size_t pos = 0;
  // The test is <= so that a position just past a final ';' still gives a valid, empty part. Empty
  // parts are dropped: "A;;B;" gives {"A", "B"} and "" gives an empty list.
  while (pos <= names.size()) {
    size_t end = names.find(';', pos);
    if (end == std::string_view::npos) end = names.size();
    std::string_view part = names.substr(pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) out.emplace_back(part);
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::string DbFmt(std::string_view format, std::initializer_list<std::string_view> args) {
  return dbtext::Fmt(format, args);
}

void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

void DatabaseErrorFmt(std::string_view format, std::initializer_list<std::string_view> args) {
  throw EDatabaseError(dbtext::Fmt(format, args));
}

// ------------------------------------------------------------------ set-up

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fields_(this), fieldDefs_(this) {}

// Derived parts are already gone here and virtual calls no longer reach them, so the cursor is not
// closed through InternalClose. A derived class has to close its own cursor in its own destructor.
// The loops over dataSources_ and fields_ end only because a detached source or a deleted field
// takes itself off the list.
TDataSet::~TDataSet() {
  Destroying();
  CloseQuietly();
  while (!dataSources_.empty()) dataSources_.back()->SetDataSet(nullptr);
  DestroyFields();
  // Persistent fields owned elsewhere leave with the dataset.
  while (fields_.Count() > 0) delete fields_[fields_.Count() - 1];
}

// Drops state and buffers without events, SetState or InternalClose.
void TDataSet::CloseQuietly() {
  if (state_ == dsInactive && buffers_.empty()) return;
  state_ = dsInactive;
  FreeBuffers();
  calcBuffer_ = nullptr;
  filterBuffer_ = nullptr;
}

// Active read from a stream is only noted by SetActive while loading and is acted on here, once
// the other properties are in place. The base call comes first because SetActive would merely
// store the value again if IsLoading() still held.
void TDataSet::Loaded() {
  TComponent::Loaded();
  if (streamedActive_) {
    streamedActive_ = false;
    SetActive(true);
  }
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  // A lookup dataset that is being removed must not stay referenced, since CalcLookupValue follows
  // that pointer.
  for (TField* f : fields_)
    if (f->LookupDataSet() == component) f->SetLookupDataSet(nullptr);
}

// ------------------------------------------------------------ open / close

void TDataSet::SetActive(bool value) {
  if (IsLoading()) {
    streamedActive_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    DoBeforeOpen();
    try {
      OpenCursor(false);
    } catch (...) {
      // A cursor half opened is closed again; the dataset stays inactive.
      try {
        // A second failure during this clean-up is swallowed so that the caller gets the exception
        // that made the open fail.
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    SetState(dsBrowse);
    DoAfterOpen();
    // An empty dataset has no record to arrive on, so AfterScroll is not raised for it.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    DoBeforeClose();
    // Closing throws a pending edit away without posting it and without the cancel events. Code
    // that wants the edit kept must post it before closing.
    if (IsEditState(state_) && IsCursorOpen()) InternalCancel();
    // The state changes while the buffers still exist, so whoever reacts to deUpdateState runs
    // before CloseCursor frees them.
    SetState(dsInactive);
    CloseCursor();
    DoAfterClose();
  }
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery) {
    InternalInitFieldDefs();
    return;
  }
  DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
  // Taken before InternalOpen, so it records whether the dataset had fields of its own at that
  // moment.
  defaultFields_ = fields_.Count() == 0;
  InternalOpen();
  fieldDefs_.SetUpdated(true);
  // This comes after InternalOpen because UpdateBufferCount does nothing while the cursor is
  // closed, and GetNextRecords needs the buffers it allocates.
  UpdateBufferCount();
  ClearBuffers();
  InternalFirst();
  GetNextRecords();
  // Reading the first record runs ActivateBuffers, which clears both flags, so they are set after
  // the fill. With one record or more eof_ is false even if the window already shows the last one;
  // it takes a failed move to set it.
  bof_ = true;
  eof_ = recordCount_ == 0;
}

// Also used after a failed open, hence the IsCursorOpen test before InternalClose. Buffers go
// first, while the cursor they were read from is still open.
void TDataSet::CloseCursor() {
  FreeBuffers();
  calcBuffer_ = nullptr;
  filterBuffer_ = nullptr;
  if (IsCursorOpen()) InternalClose();
  bof_ = eof_ = true;
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
  } else {
    // On a closed dataset the definitions are read through an information-only open, which fetches
    // no records, and CloseCursor follows on success and failure alike.
    try {
      OpenCursor(true);
    } catch (...) {
      CloseCursor();
      throw;
    }
    CloseCursor();
  }
  fieldDefs_.SetUpdated(true);
}

// ----------------------------------------------------------------- buffers

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  // The window must be as large as the largest link needs: links wanting 1, 10 and 4 records give
  // 10. Without links it holds one record.
  int count = 1;
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->dataLinks_) count = std::max(count, link->bufferCount_);
  SetBufferCount(count);
}

void TDataSet::SetBufferCount(int value) {
  if (value < 1) value = 1;
  // An equal count is enough only if buffers exist.
  if (value == bufferCount_ && !buffers_.empty()) return;
  if (buffers_.empty()) {
    // First allocation: value + 1 buffers, no records yet.
    while (static_cast<int>(buffers_.size()) < value + 1) {
      TRecordBuffer b = AllocRecordBuffer();
      buffers_.push_back(b);
    }
    bufferCount_ = value;
    return;
  }
  if (value > bufferCount_) {
    while (static_cast<int>(buffers_.size()) < value + 1) {
      TRecordBuffer b = AllocRecordBuffer();
      buffers_.push_back(b);
    }
    bufferCount_ = value;
    if (recordCount_ > 0) {
      // The new room is filled with later records first. If the end is reached before the window
      // is full, earlier records fill the rest, and GetPriorRecord keeps activeRecord_ on the same
      // record.
      GetNextRecords();
      GetPriorRecords();
    }
    return;
  }
  // Shrinking: drop records before the active one first, so that it stays
  // in the window, then any records past the new end.
  int dropFront = std::max(0, activeRecord_ - (value - 1));
  // Dropped buffers rotate to the back, where the loop below frees the surplus. With the active
  // record at 7 and a new size of 5, dropFront is 7 - 4 = 3 and the active record ends at index 4,
  // the last place.
  for (int i = 0; i < dropFront; ++i) MoveBuffer(0, static_cast<int>(buffers_.size()) - 1);
  activeRecord_ -= dropFront;
  recordCount_ = std::max(0, recordCount_ - dropFront);
  if (currentRecord_ >= 0) currentRecord_ -= dropFront;
  if (recordCount_ > value) recordCount_ = value;
  // If the cursor's record fell out of the window at either end its index means nothing any more,
  // and -1 makes the next SetCurrentRecord position the cursor anew.
  if (currentRecord_ < 0 || currentRecord_ >= recordCount_) currentRecord_ = -1;
  while (static_cast<int>(buffers_.size()) > value + 1) {
    TRecordBuffer b = buffers_.back();
    buffers_.pop_back();
    FreeRecordBuffer(b);
  }
  bufferCount_ = value;
}

void TDataSet::FreeBuffers() {
  while (!buffers_.empty()) {
    TRecordBuffer b = buffers_.back();
    // The pointer leaves the list before it is freed, so buffers_ does not hold a freed buffer at
    // any point.
    buffers_.pop_back();
    if (b != nullptr) FreeRecordBuffer(b);
  }
  // A count of zero with an empty list makes the next SetBufferCount allocate from scratch.
  bufferCount_ = 0;
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
}

TRecordBuffer TDataSet::AllocRecordBuffer() {
  // At least one byte is allocated even if the record size is zero, and the memory starts zeroed.
  size_t size = static_cast<size_t>(std::max(GetRecordSize(), 1));
  TRecordBuffer b = new char[size];
  std::memset(b, 0, size);
  return b;
}

void TDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  // Pairs with the new char[] in AllocRecordBuffer; a class that allocates differently has to
  // replace both. The caller's pointer is cleared through the reference.
  delete[] buffer;
  buffer = nullptr;
}

// Forgets the records but keeps the allocated buffers for the next fill. Both flags are true, as
// in an empty dataset.
void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = eof_ = true;
}

// Makes a window of one record out of buffers_[0], with the cursor on it. The record must already
// lie in that slot. Both flags are cleared, so callers that know they stand at an end set bof_ or
// eof_ afterwards.
void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = eof_ = false;
}

// newIndex counts in the list after the buffer has been taken out. MoveBuffer(0, 3) turns A B C D
// into B C D A, and MoveBuffer(3, 0) turns it into D A B C. Only pointers move; window indexes
// such as activeRecord_ are left to the caller.
void TDataSet::MoveBuffer(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  TRecordBuffer b = buffers_[static_cast<size_t>(curIndex)];
  buffers_.erase(buffers_.begin() + curIndex);
  buffers_.insert(buffers_.begin() + newIndex, b);
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  // With buffers but no records this still returns a buffer, the free slot, so a caller that needs
  // a real record must check for emptiness first.
  if (buffers_.empty()) return nullptr;
  return buffers_[static_cast<size_t>(activeRecord_)];
}

// Chooses by state the buffer that field values are read from and written to. This is how
// TTempState points the fields at another record without touching the window. Null means there is
// no record to use.
TRecordBuffer TDataSet::ActiveRecordBuffer() {
  switch (state_) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsCalcFields:
      return calcBuffer_;
    case dsFilter:
      return filterBuffer_;
    default:
      return nullptr;
  }
}

void TDataSet::SetCurrentRecord(int index) {
  if (currentRecord_ == index) return;
  TRecordBuffer b = buffers_[static_cast<size_t>(index)];
  // The flag says where the buffer belongs. A new record at an end of the dataset has no place of
  // its own in the cursor, so bfBOF and bfEOF go to that end instead.
  switch (GetBookmarkFlag(b)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(b);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  // Set only after the cursor has moved, so an exception above leaves the old index.
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

// Reads the record after the window's last one into the free slot. In a full window the first
// record is given up, and activeRecord_ is not adjusted: the index then names the record one
// further on, which the caller has to allow for.
bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (recordCount_ > 0) {
    SetCurrentRecord(recordCount_ - 1);
    // An inserted record not yet posted is not in the cursor: the record
    // after it is the cursor's current one.
    if (state_ == dsInsert && currentRecord_ == activeRecord_ && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)], mode, true) == grOK;
  if (ok) {
    if (recordCount_ == 0) {
      ActivateBuffers();
    } else if (recordCount_ < bufferCount_) {
      // The record was read into the slot right after the last one, so counting it is enough to
      // bring it into the window.
      ++recordCount_;
    } else {
      // The first buffer goes to the back and becomes the free slot. With room for three, A B C
      // plus the new D becomes B C D with A's buffer free.
      MoveBuffer(0, recordCount_);
    }
    currentRecord_ = recordCount_ - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)], gmPrior, true) == grOK;
  if (ok) {
    if (recordCount_ == 0) {
      ActivateBuffers();
    } else {
      // The record read moves from the free slot to the front. In a full window A B C with Z read
      // becomes Z A B, and C's buffer is the new free slot.
      MoveBuffer(recordCount_, 0);
      if (recordCount_ < bufferCount_) {
        ++recordCount_;
        // The records moved down one place, so the index follows and still names the same record.
        // In a full window it stays, and then names the record one earlier.
        ++activeRecord_;
      }
    }
    currentRecord_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

void TDataSet::GetNextRecords() {
  // Stops at a full window or a failed read, so these fills do not push a record out of the
  // window.
  while (recordCount_ < bufferCount_ && GetNextRecord()) {
  }
}

void TDataSet::GetPriorRecords() {
  while (recordCount_ < bufferCount_ && GetPriorRecord()) {
  }
}

// -------------------------------------------------------------- navigation

void TDataSet::First() {
  // A pending edit is posted or cancelled first, because the window that holds it is about to be
  // discarded.
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    // Controls are told even after a failure, since the window they were showing has already been
    // cleared.
    bof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  // Set after the fill because ActivateBuffers clears it.
  bof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    // The window fills backwards from the end while activeRecord_ stays on the last record. With
    // room for three and records 1 to 5 it goes [5], [4 5], [3 4 5], and the active index ends at
    // 2.
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Moves by up to `distance` records and returns the signed number really moved. With room for
// three, window [1 2 3] of records 1 to 5 and record 3 active, MoveBy(3) passes [2 3 4] and [3 4
// 5], fails on the third step, sets eof_ and returns 2, with shift at -2.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    int oldRecordCount = recordCount_;
    int shift = 0;  // how far the window's records moved in buffers_
    DoBeforeScroll();
    UpdateCursorPos();
    try {
      while (distance > 0) {
        if (activeRecord_ < recordCount_ - 1) {
          ++activeRecord_;
        } else {
          bool full = recordCount_ >= bufferCount_;
          if (!GetNextRecord()) {
            eof_ = true;
            break;
          }
          // The records move up one place only if the window was full before the read; otherwise
          // the new one was simply added. The fullness has to be taken before GetNextRecord
          // changes the count.
          if (full) --shift;
          activeRecord_ = recordCount_ - 1;
        }
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (activeRecord_ > 0) {
          --activeRecord_;
        } else {
          if (!GetPriorRecord()) {
            bof_ = true;
            break;
          }
          ++shift;
          activeRecord_ = 0;
        }
        ++distance;
        --moved;
      }
    } catch (...) {
      DataEvent(deDataSetChange, 0);
      throw;
    }
    // A changed record count calls for a full redraw. Otherwise links get only the number of
    // places the rows moved, 0 if just the active row changed.
    if (recordCount_ != oldRecordCount) DataEvent(deDataSetChange, 0);
    else DataEvent(deDataSetScroll, shift);
    DoAfterScroll();
  }
  return moved;
}

// Rebuilds the window around the record the cursor stands on. With rmExact that record must still
// exist or an error is raised; without it the next and then the prior record will do, and if none
// can be read the window becomes empty.
void TDataSet::Resync(TResyncMode mode) {
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(TempBuffer(), gmCurrent, true) != grOK) DatabaseError(SRecordNotFound);
  } else if (GetRecord(TempBuffer(), gmCurrent, false) != grOK && GetRecord(TempBuffer(), gmNext, false) != grOK &&
             GetRecord(TempBuffer(), gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of records wanted before the current one: half of the others with rmCenter (2 of 5
  // places), otherwise as many as now, so that the record keeps its row.
  int count = mode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  // The record just read becomes the first and, for now, the only one of the window.
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    // Near the end the later records run out and earlier ones fill the rest. With five places
    // centred on record 9 of 10: [7 8 9], then [7 8 9 10], then [6 7 8 9 10].
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  // Resync starts from the cursor, so the cursor must stand on the active record before the data
  // are read again.
  UpdateCursorPos();
  InternalRefresh();
  Resync(TResyncMode{});
}

bool TDataSet::IsSequenced() { return RecNo() != -1 && RecordCount() > 0; }

// --------------------------------------------------------------- bookmarks

TBookmarkStr TDataSet::Bookmark() {
  if (!(state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) || IsEmpty() || bookmarkSize_ <= 0)
    return {};
  // A new record that has not been posted has no bookmark yet, so the result is empty.
  if (GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return {};
  TBookmarkStr b(static_cast<size_t>(bookmarkSize_), '\0');
  GetBookmarkData(ActiveBuffer(), b.data());
  return b;
}

void TDataSet::SetBookmark(const TBookmarkStr& bookmark) {
  if (bookmark.empty()) return;
  GotoBookmark(const_cast<char*>(bookmark.data()));
}

TBookmark TDataSet::GetBookmark() {
  TBookmarkStr b = Bookmark();
  if (b.empty()) return nullptr;
  // The caller owns the copy and releases it with FreeBookmark, whose delete[] matches this new
  // char[].
  char* copy = new char[b.size()];
  std::memcpy(copy, b.data(), b.size());
  return copy;
}

void TDataSet::GotoBookmark(TBookmark bookmark) {
  if (bookmark == nullptr) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  // If the bookmarked record cannot be read, rmExact raises an error instead of landing on a
  // neighbour.
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
}

void TDataSet::FreeBookmark(TBookmark bookmark) { delete[] static_cast<char*>(bookmark); }

// The base class knows no order of bookmarks and calls them equal. The string overload below
// passes empty bookmarks as null, so a replacement of this method must accept null.
int TDataSet::CompareBookmarks(const void*, const void*) { return 0; }

int TDataSet::CompareBookmarks(const TBookmarkStr& b1, const TBookmarkStr& b2) {
  return CompareBookmarks(b1.empty() ? nullptr : b1.data(), b2.empty() ? nullptr : b2.data());
}

bool TDataSet::BookmarkValid(const void*) { return false; }

// ----------------------------------------------------------------- editing

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError(SDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (state_ != dsInactive) DatabaseError(SDataSetOpen);
}

void TDataSet::CheckCanModify() {
  if (!CanModify()) DatabaseError(SDataSetReadOnly);
}

void TDataSet::SetState(TDataSetState value) {
  // Setting the same state again does nothing, so modified_ survives it. A real change clears
  // modified_.
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState state) {
  TDataSetState old = state_;
  // Pushed on a stack because temporary states nest, for example a lookup inside a calculation.
  // While the depth is above zero DataEvent sends nothing.
  tempModified_.push_back(modified_);
  ++tempStateDepth_;
  state_ = state;
  return old;
}

void TDataSet::RestoreState(TDataSetState state) {
  state_ = state;
  if (tempStateDepth_ > 0) --tempStateDepth_;
  if (!tempModified_.empty()) {
    modified_ = tempModified_.back();
    tempModified_.pop_back();
  }
}

// Switches state and field buffer for the life of the object and puts both back on every way out,
// exceptions included. The earlier buffer pointer is kept because an outer object may be using it.
TDataSet::TTempState::TTempState(TDataSet* dataSet, TDataSetState state, TRecordBuffer buffer)
    : dataSet_(dataSet), saved_(dataSet->state_), savedBuffer_(nullptr) {
  if (state == dsFilter) {
    savedBuffer_ = dataSet->filterBuffer_;
    dataSet->filterBuffer_ = buffer;
  } else if (state == dsCalcFields) {
    savedBuffer_ = dataSet->calcBuffer_;
    dataSet->calcBuffer_ = buffer;
  }
  saved_ = dataSet->SetTempState(state);
}

TDataSet::TTempState::~TTempState() {
  // The temporary state is read before it is replaced, since it tells which of the two buffer
  // pointers to give back. Objects must end in reverse order of creation, as local variables do.
  TDataSetState temp = dataSet_->state_;
  dataSet_->RestoreState(saved_);
  if (temp == dsFilter) dataSet_->filterBuffer_ = savedBuffer_;
  else if (temp == dsCalcFields) dataSet_->calcBuffer_ = savedBuffer_;
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Links hear of this first and may change the state themselves, so state_ is looked at only
  // afterwards.
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      // Text still held in controls must reach the fields before modified_ is tested, or a change
      // just typed would be cancelled. A record nobody changed is cancelled, not posted.
      UpdateRecord();
      if (modified_) Post();
      else Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (!(state_ == dsEdit || state_ == dsInsert || state_ == dsSetKey)) DatabaseError(SNotEditing);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& errorEvent) {
  for (;;) {
    try {
      // The cursor is put back on the active record before each attempt, since a failed one or the
      // handler may have moved it.
      UpdateCursorPos();
      op();
      return;
    } catch (EDatabaseError& e) {
      // Without a handler, or if the handler leaves the action alone, the original exception goes
      // on to the caller. Exceptions other than EDatabaseError are not offered to the handler.
      TDataAction action = daFail;
      if (errorEvent) errorEvent(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort("Operation aborted");
      // daRetry: run the operation again.
    }
  }
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // Marks the record as not yet stored, which makes Bookmark() return nothing for it.
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  // The events run before the window is touched, so an exception from a handler stops the
  // insertion with the browsed records still in place.
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  // The state comes first so that OnNewRecord can write to the fields.
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(TResyncMode{});
    throw;
  }
  // Values set by OnNewRecord do not count as changes: a new record that is left untouched is
  // cancelled by CheckBrowseMode.
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the new buffer goes in, while the active record is still the one the new record
  // will stand in front of.
  TBookmarkStr current = Bookmark();
  UpdateCursorPos();
  // The new record takes the active slot; the records from there on move
  // down one place (the last one drops out of a full window).
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer b = ActiveBuffer();
  InitRecord(b);
  // The new record needs a place for the cursor. In an empty dataset that is the beginning;
  // otherwise it carries the bookmark of the record it displaced.
  if (recordCount_ == 0) SetBookmarkFlag(b, bfBOF);
  else if (!current.empty()) SetBookmarkData(b, current.data());
  // In a full window the count stays. With B active, A B C becomes A new B, and C's buffer is the
  // free slot.
  if (recordCount_ < bufferCount_) ++recordCount_;
  currentRecord_ = -1;
  InternalInsert();
  EndInsertAppend();
}

// The window holds a new record alone, past the last one.
void TDataSet::StartAppendWindow() {
  ClearBuffers();
  TRecordBuffer b = buffers_[0];
  InitRecord(b);
  // Overrides the bfInserted set by InitRecord, so that SetCurrentRecord goes to the end of the
  // dataset for this buffer.
  SetBookmarkFlag(b, bfEOF);
  recordCount_ = 1;
  activeRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

void TDataSet::Append() {
  BeginInsertAppend();
  StartAppendWindow();
  // The records before the end are shown above the new one. The first read starts from the end
  // because of the bfEOF flag: with room for three the window goes [new], [5 new], [4 5 new], and
  // activeRecord_ stays on the new record.
  GetPriorRecords();
  // Reading backwards moved the cursor away, so it returns to the end before InternalInsert.
  InternalLast();
  currentRecord_ = activeRecord_;
  InternalInsert();
  EndInsertAppend();
}

// Stores the new record and starts the next one at the end without the Resync of Post and without
// reading the preceding records. It suits long runs of appended records. Only an insertion may be
// pending; an edit raises SNotEditing.
void TDataSet::PostAndAppend() {
  if (state_ != dsInsert) DatabaseError(SNotEditing);
  UpdateRecord();
  StoreEdited();
  DoAfterPost();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
  // The window holds the new record alone, as Append leaves it before it
  // reads the records before the end; the cursor stands where the post
  // left it, which an append does not depend on.
  StartAppendWindow();
  // Claims that the cursor already stands on the new record, so a later UpdateCursorPos does not
  // move it.
  currentRecord_ = 0;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (IsEditState(state_)) return;
  // With no record to edit, a new one is started instead.
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  // An error here leaves the dataset browsing, since the state changes only after InternalEdit has
  // succeeded.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

// The record being edited or inserted checked and stored; the data set
// then browses.
void TDataSet::StoreEdited() {
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  // Checked after BeforePost, so that its handler can still fill in a required field.
  CheckRequiredFields();
  CheckOperation([this] { InternalPost(); }, OnPostError);
  // Reached only if the record was stored. After an error in any step above the dataset is still
  // editing and the values can be corrected.
  FreeFieldBuffers();
  SetState(dsBrowse);
}

void TDataSet::Post() {
  UpdateRecord();
  switch (state_) {
    case dsEdit:
    case dsInsert:
      StoreEdited();
      // The stored record may have moved in the active order, so the window is read again around
      // the cursor before AfterPost sees it. If the record itself can't be read any more, a
      // neighbour takes its place.
      Resync(TResyncMode{});
      DoAfterPost();
      break;
    default:
      break;
  }
}

void TDataSet::Cancel() {
  if (!IsEditState(state_)) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  // Remembered now because SetState changes it. Giving up a new record makes another one active,
  // which counts as a scroll; cancelling an edit stays on the same record.
  bool doScroll = state_ == dsInsert;
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(TResyncMode{});
  DoAfterCancel();
  if (doScroll) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // A record not yet stored has nothing to delete, so deleting it means cancelling it.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError(SDataSetEmpty);
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  // The cursor's next readable record takes the row of the deleted one. After deleting the last
  // record the prior one does, and after deleting the only one the window is empty.
  Resync(TResyncMode{});
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::FreeFieldBuffers() {
  for (TField* f : fields_) f->FreeBuffers();
}

void TDataSet::CheckRequiredFields() {
  for (TField* f : fields_) {
    // Only data fields the user can write are checked. The first one without a value gets the
    // focus and ends the check with an error.
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
      f->FocusControl();
      DatabaseErrorFmt(SFieldRequired, {f->DisplayName()});
    }
  }
}

void TDataSet::SetFields(const std::vector<Variant>& values) {
  if (!IsEditState(state_)) DatabaseError(SNotEditing);
  // Values go to the fields by position, and surplus values or fields are ignored. An empty
  // Variant leaves its field as it is, so a value in the middle can be skipped.
  int n = std::min(static_cast<int>(values.size()), fields_.Count());
  for (int i = 0; i < n; ++i) {
    const Variant& v = values[static_cast<size_t>(i)];
    if (!v.IsEmpty()) fields_[i]->SetAsVariant(v);
  }
}

void TDataSet::ClearFields() {
  if (!IsEditState(state_)) DatabaseError(SNotEditing);
  DataEvent(deCheckBrowseMode, 0);
  for (TField* f : fields_)
    if (f->FieldKind() == fkData && !f->ReadOnly()) f->Clear();
}

int TDataSet::Translate(const char* src, char* dest, bool) {
  size_t n = std::strlen(src);
  // The base class converts no characters. memmove allows overlapping buffers, and dest needs room
  // for the text and its final zero, which the returned length does not count.
  if (dest != src) std::memmove(dest, src, n + 1);
  return static_cast<int>(n);
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
  Append();
  // If a value is refused here or Post fails, the exception leaves the new record in dsInsert; the
  // caller has to correct or cancel it.
  SetFields(values);
  Post();
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) {
  Insert();
  SetFields(values);
  Post();
}

// ------------------------------------------------------------------ fields

Variant TDataSet::FieldValues(std::string_view fieldNames) {
  std::vector<TField*> list = GetFieldList(fieldNames);
  // One name gives the bare value, while several give an array in the order of the names.
  // SetFieldValues expects the same shape.
  if (list.size() == 1) return list[0]->AsVariant();
  std::vector<Variant> values;
  for (TField* f : list) values.push_back(f->AsVariant());
  return VarArrayOf(std::move(values));
}

void TDataSet::SetFieldValues(std::string_view fieldNames, const Variant& value) {
  std::vector<TField*> list = GetFieldList(fieldNames);
  if (list.size() == 1) {
    list[0]->SetAsVariant(value);
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetAsVariant(value[static_cast<int>(i)]);
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view fieldNames) const {
  std::vector<TField*> list;
  for (const std::string& name : SplitFieldNames(fieldNames)) list.push_back(FieldByName(name));
  return list;
}

void TDataSet::GetFieldNames(TStrings& list) const {
  list.BeginUpdate();
  list.Clear();
  for (TField* f : fields_) list.Add(f->FieldName());
  list.EndUpdate();
}

Variant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  TTempState temp(this, state);
  return field->AsVariant();
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  // In a temporary state DataEvent returns at once and modified_ is restored afterwards, so this
  // write neither reaches the controls nor marks the record as changed.
  TTempState temp(this, state);
  field->SetAsVariant(value);
}

bool TDataSet::GetFieldData(TField*, void*) { return false; }

void TDataSet::SetFieldData(TField*, const void*) { DatabaseError(SNotEditing); }

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }

bool TDataSet::GetCurrentRecord(TRecordBuffer) { return false; }

void TDataSet::CreateFields() {
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    TFieldDef* def = fieldDefs_[i];
    if (def->DataType() == ftUnknown) continue;
    def->CreateField(this);
  }
}

void TDataSet::DestroyFields() {
  // Default fields belong to this dataset; persistent ones stay.
  for (int i = fields_.Count() - 1; i >= 0; --i) {
    TField* f = fields_[i];
    if (f->Owner() == this) delete f;
  }
}

// Ties the fields to the definitions of the open cursor, or releases them. Calculated and lookup
// fields have no definition and get number -1 and a place in a separate area of DataSize() + 1
// bytes each: sizes 4 and 8 give offsets 0 and 5 and a total of 14.
void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  for (TField* f : fields_) {
    if (!binding) {
      if (f->fieldKind_ == fkData) f->fieldNo_ = 0;
      f->offset_ = 0;
      continue;
    }
    if (f->fieldKind_ == fkCalculated || f->fieldKind_ == fkLookup) {
      f->fieldNo_ = -1;
      f->offset_ = calcFieldsSize_;
      calcFieldsSize_ += f->DataSize() + 1;
      continue;
    }
    int i = fieldDefs_.IndexOf(f->FieldName());
    // A field without a matching definition stops the binding, and so does one whose type differs.
    // Blob fields are looser: any definition type from ftBlob to ftTypedBinary will do.
    if (i < 0) DatabaseErrorFmt(SFieldNotFound, {f->FieldName()});
    TFieldDef* def = fieldDefs_[i];
    bool compatible = def->DataType() == f->DataType() ||
                      (f->DataType() == ftString && def->DataType() == ftString) ||
                      (f->IsBlob() && (def->DataType() >= ftBlob && def->DataType() <= ftTypedBinary));
    if (!compatible)
      DatabaseErrorFmt(SFieldTypeMismatch, {f->DisplayName(), FieldTypeName(f->DataType()), FieldTypeName(def->DataType())});
    f->fieldNo_ = def->FieldNo();
  }
}

bool TDataSet::HasCalcFields() const {
  for (TField* f : fields_)
    if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup) return true;
  return false;
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ <= 0 && !HasCalcFields()) return;
  // Fields read and write `buffer` while the values are worked out, whichever record of the window
  // it is. The temporary state also keeps these writes from starting another calculation through
  // DataEvent.
  TTempState temp(this, dsCalcFields, buffer);
  CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // Old values go first, so a field that is not set below stays empty. Lookup fields come before
  // OnCalcFields, whose handler can then use them. The caller must have set dsCalcFields for this
  // buffer.
  ClearCalcFields(buffer);
  for (TField* f : fields_)
    if (f->FieldKind() == fkLookup) CalcLookupValue(f);
  if (OnCalcFields) OnCalcFields(this);
}

void TDataSet::CalcLookupValue(TField* field) {
  TDataSet* lookup = field->LookupDataSet();
  // An incomplete or closed lookup is no error; the field keeps the cleared value from
  // CalculateFields.
  if (lookup == nullptr || !lookup->Active() || field->KeyFields().empty() || field->LookupKeyFields().empty() ||
      field->LookupResultField().empty())
    return;
  Variant keys = FieldValues(field->KeyFields());
  Variant value = lookup->Lookup(field->LookupKeyFields(), keys, field->LookupResultField());
  if (VarIsClear(value)) field->Clear();
  else field->SetAsVariant(value);
}

void TDataSet::InternalHandleException() { ApplicationHandleException(); }

bool TDataSet::BCDToCurr(const void* bcd, Currency& value) {
  const TBcd* b = static_cast<const TBcd*>(bcd);
  // The low six bits hold the number of decimal places and the top bit the sign. The digits lie
  // two to a byte, the high half first.
  int places = b->SignSpecialPlaces & 0x3F;
  bool negative = (b->SignSpecialPlaces & 0x80) != 0;
  int precision = std::min<int>(b->Precision, 64);
  __int128 n = 0;
  for (int i = 0; i < precision; ++i) {
    uint8_t byte = b->Fraction[i / 2];
    int digit = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
    n = n * 10 + digit;
  }
  // Scale to four decimals, rounding half away from zero.
  while (places < 4) {
    n *= 10;
    ++places;
  }
  while (places > 4) {
    __int128 q = n / 10;
    // Digits 123456 with 5 places (1.23456) become 12345 with remainder 6, so 12346, which is
    // 1.2346.
    if (n % 10 >= 5) ++q;
    n = q;
    --places;
  }
  // A value too large for Currency is refused and `value` stays as it was.
  if (n > INT64_MAX) return false;
  value = Currency::FromRaw(negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n));
  return true;
}

bool TDataSet::CurrToBCD(Currency value, void* bcd, int precision, int decimals) {
  TBcd* b = static_cast<TBcd*>(bcd);
  std::memset(b, 0, sizeof(TBcd));
  if (decimals < 0 || decimals > 4) decimals = 4;
  int64_t raw = value.raw;
  bool negative = raw < 0;
  // Negating in unsigned arithmetic also gives the right magnitude for the lowest 64-bit value,
  // which has no positive signed counterpart.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  for (int d = 4; d > decimals; --d) {
    uint64_t q = u / 10;
    // 1.2350 is raw 12350. For two decimals it goes to 1235 and then, with remainder 5, to 124,
    // which is 1.24.
    if (u % 10 >= 5) ++q;
    u = q;
  }
  std::string digits = std::to_string(u);
  if (precision <= 0 || precision > 64) precision = 32;
  // By now the target has been zeroed, so on failure it does not keep its former value.
  if (static_cast<int>(digits.size()) > precision) return false;
  b->Precision = static_cast<uint8_t>(digits.size());
  // A small negative amount that rounds to zero is stored without the sign.
  b->SignSpecialPlaces = static_cast<uint8_t>((negative && u != 0 ? 0x80 : 0) | decimals);
  for (size_t i = 0; i < digits.size(); ++i) {
    uint8_t digit = static_cast<uint8_t>(digits[i] - '0');
    // The digits "124" are stored as 0x12, 0x40: even positions fill the high half of a byte and
    // odd ones the low half.
    if (i % 2 == 0) b->Fraction[i / 2] = static_cast<uint8_t>(digit << 4);
    else b->Fraction[i / 2] |= digit;
  }
  return true;
}

// ---------------------------------------------------------- search, filter

bool TDataSet::LocateMatches(const std::vector<TField*>& fields, const Variant& keyValues, TLocateOptions options) {
  bool caseInsensitive = options.Contains(loCaseInsensitive);
  for (size_t i = 0; i < fields.size(); ++i) {
    TField* f = fields[i];
    const Variant& key = fields.size() == 1 ? keyValues : keyValues[static_cast<int>(i)];
    bool last = i + 1 == fields.size();
    if (f->IsNull() || VarIsClear(key)) {
      // An empty key matches only an empty field, and one empty side alone is a mismatch.
      if (!(f->IsNull() && VarIsClear(key))) return false;
      continue;
    }
    if (f->DataType() == ftString || f->DataType() == ftMemo || f->DataType() == ftFmtMemo) {
      std::string value = f->AsString();
      std::string wanted = key.AsString();
      // Partial matching applies to the last key field only. The field's text is cut to the key's
      // length, so "Sm" finds "Smith", while a key longer than the text is compared in full.
      if (last && options.Contains(loPartialKey) && wanted.size() <= value.size()) value.resize(wanted.size());
      bool equal = caseInsensitive ? dbtext::SameText(value, wanted) : value == wanted;
      if (!equal) return false;
      continue;
    }
    if (VarCompare(f->AsVariant(), key, caseInsensitive) != 0) return false;
  }
  return true;
}

bool TDataSet::LocateRecord(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
  std::vector<TField*> fields = GetFieldList(keyFields);
  // Several key fields need an array with at least one value for each; surplus values are ignored.
  if (fields.size() > 1 && (!keyValues.IsArray() || keyValues.ArrayHighBound() + 1 < static_cast<int>(fields.size())))
    DatabaseError("Invalid variant value for the key fields");
  UpdateCursorPos();
  // The scan moves the cursor while the window stays, so the recorded position must not be relied
  // on afterwards.
  CursorPosChanged();
  TRecordBuffer buffer = TempBuffer();
  InternalFirst();
  // In dsFilter the fields read from the scan buffer, so LocateMatches sees each record without
  // its entering the window. On success the cursor is left on the match.
  TTempState temp(this, dsFilter, buffer);
  while (GetRecord(buffer, gmNext, true) == grOK)
    if (LocateMatches(fields, keyValues, options)) return true;
  return false;
}

bool TDataSet::Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = LocateRecord(keyFields, keyValues, options);
  if (found) {
    // Only a match rebuilds the window. Otherwise the same record stays active, although
    // BeforeScroll has already run.
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

Variant TDataSet::Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) {
  CheckBrowseMode();
  if (!LocateRecord(keyFields, keyValues, TLocateOptions{})) return Variant::Null();
  // The results are read from the buffer the scan stopped in. The window and active record do not
  // change and no scroll events run, but CheckBrowseMode above may have posted a pending edit.
  TTempState temp(this, dsCalcFields, TempBuffer());
  return FieldValues(resultFields);
}

bool TDataSet::RecordFilterAccepts(TRecordBuffer buffer) {
  if (!onFilterRecord_) return true;
  TTempState temp(this, dsFilter, buffer);
  // Starts as true, so a handler that does nothing keeps the record.
  bool accept = true;
  onFilterRecord_(this, accept);
  return accept;
}

bool TDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  found_ = false;
  UpdateCursorPos();
  CursorPosChanged();
  if (restart) {
    if (goForward) InternalFirst();
    else InternalLast();
  }
  TRecordBuffer buffer = TempBuffer();
  while (GetRecord(buffer, goForward ? gmNext : gmPrior, true) == grOK) {
    // With filtered_ on, what GetRecord returns is accepted as it is. With it off the handler is
    // asked here, which lets filtered records be searched for while all are shown.
    if (filtered_ || RecordFilterAccepts(buffer)) {
      found_ = true;
      break;
    }
  }
  if (found_) {
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
  }
  return found_;
}

void TDataSet::SetFiltered(bool value) {
  if (Active()) {
    // A pending edit is settled before the filter changes.
    CheckBrowseMode();
    if (filtered_ != value) {
      filtered_ = value;
    }
    First();
  } else {
    filtered_ = value;
  }
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
  if (Active()) CheckBrowseMode();
  filterOptions_ = options;
  // New options matter to the shown records only while filtering is on; then the window restarts
  // at the first record. The two setters below work the same way.
  if (Active() && filtered_) First();
}

void TDataSet::SetFilterText(const std::string& text) {
  if (Active()) CheckBrowseMode();
  filterText_ = text;
  if (Active() && filtered_) First();
}

void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& handler) {
  if (Active()) CheckBrowseMode();
  onFilterRecord_ = handler;
  if (Active() && filtered_) First();
}

// ---------------------------------------------------------------- controls

void TDataSet::DisableControls() {
  // Calls nest, and only the outermost one notes the state to compare with later.
  if (disableCount_++ == 0) {
    disableState_ = state_;
    enableEventPending_ = false;
  }
}

void TDataSet::EnableControls() {
  // A surplus call is ignored, so the count can't go below zero.
  if (disableCount_ == 0) return;
  if (--disableCount_ != 0) return;
  if (state_ != disableState_) DataEvent(deUpdateState, 0);
  // A single deDataSetChange stands for all the events held back. It is left out if the dataset
  // was inactive at either end.
  if (disableState_ != dsInactive && state_ != dsInactive && enableEventPending_) DataEvent(deDataSetChange, 0);
  enableEventPending_ = false;
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  // Temporary states read and write buffers no control shows.
  if (tempStateDepth_ > 0) return;
  if (event == deFieldChange) {
    TField* field = reinterpret_cast<TField*>(info);
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) {
      // Any change to a data field marks the record as modified, which decides whether
      // CheckBrowseMode posts or cancels.
      modified_ = true;
      // Dependent values are worked out before the event goes on, so the links find them up to
      // date.
      if (state_ != dsSetKey && autoCalcFields_ && IsEditState(state_) && HasCalcFields())
        GetCalcFields(ActiveBuffer());
    }
    field->Change();
  }
  if (disableCount_ != 0) {
    // A state change is not noted here because EnableControls compares the states itself.
    if (event != deUpdateState && event != deCheckBrowseMode && event != deFocusControl) enableEventPending_ = true;
    // These three still go through while controls are disabled: they make links hand over pending
    // input or move the focus, and posting depends on the first two.
    if (event != deCheckBrowseMode && event != deUpdateRecord && event != deFocusControl) return;
  }
  // A copy is walked because a handler may attach or detach sources during the event.
  std::vector<TDataSource*> sources = dataSources_;
  for (TDataSource* source : sources) source->DataEvent(event, info);
}

void TDataSet::AddDataSource(TDataSource* source) {
  dataSources_.push_back(source);
  // The new source's links may need more records than the window holds. Removing a source does not
  // shrink it again.
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source), dataSources_.end());
}

bool TDataSet::IsLinkedTo(TDataSource* source) {
  return source != nullptr && source->IsLinkedTo(this);
}

// ------------------------------------------------------------------ events

void TDataSet::DoOnNewRecord() {
  if (OnNewRecord) OnNewRecord(this);
}
// The Before methods run ahead of the step they announce, so an exception from a handler prevents
// that step. The After methods run when it is done, and an exception there does not undo it.
void TDataSet::DoBeforeOpen() {
  if (BeforeOpen) BeforeOpen(this);
}
void TDataSet::DoAfterOpen() {
  if (AfterOpen) AfterOpen(this);
}
void TDataSet::DoBeforeClose() {
  if (BeforeClose) BeforeClose(this);
}
void TDataSet::DoAfterClose() {
  if (AfterClose) AfterClose(this);
}
void TDataSet::DoBeforeInsert() {
  if (BeforeInsert) BeforeInsert(this);
}
void TDataSet::DoAfterInsert() {
  if (AfterInsert) AfterInsert(this);
}
void TDataSet::DoBeforeEdit() {
  if (BeforeEdit) BeforeEdit(this);
}
void TDataSet::DoAfterEdit() {
  if (AfterEdit) AfterEdit(this);
}
void TDataSet::DoBeforePost() {
  if (BeforePost) BeforePost(this);
}
void TDataSet::DoAfterPost() {
  if (AfterPost) AfterPost(this);
}
void TDataSet::DoBeforeCancel() {
  if (BeforeCancel) BeforeCancel(this);
}
void TDataSet::DoAfterCancel() {
  if (AfterCancel) AfterCancel(this);
}
void TDataSet::DoBeforeDelete() {
  if (BeforeDelete) BeforeDelete(this);
}
void TDataSet::DoAfterDelete() {
  if (AfterDelete) AfterDelete(this);
}
void TDataSet::DoBeforeScroll() {
  if (BeforeScroll) BeforeScroll(this);
}
// Also raised where a new record becomes active, in EndInsertAppend, and once after a whole
// MoveBy, not for each record passed.
void TDataSet::DoAfterScroll() {
  if (AfterScroll) AfterScroll(this);
}
