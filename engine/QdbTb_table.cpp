// The table component and its master link (QdbTb.h).
#include "engine/QdbTb.h"

#include <algorithm>

#include "engine/data_file.h"
#include "engine/engine_routines.h"
#include "platform/data/dbconsts.h"

namespace {

// Opens table files for a table component and keeps its index, key ranges and master link in step.
// CreateCursor settles the index name first and then opens the file inside the session's lock,
// while field and index definitions are read through the open cursor or a short-lived one. The
// master link watches another dataset and calls back into the table, which turns the linked
// fields' values into a range on its current index. Most file settings can change only while the
// table is closed, because they are handed over at opening.
inline constexpr const char* SNoIndexForTableFields = "'%s' has no index for fields '%s'";

void HandleInDestructor() {
  try {
    ApplicationHandleException();
  } catch (...) {
  }
}

// Holds a use reason of a dataset for its lifetime.
template <class Set>
class TUseReasonScope {
 public:
  explicit TUseReasonScope(Set set) : set_(set) { set_(true); }
  // Clearing the reason may fail while another exception is unwinding, so the failure is handled
  // here and goes no further.
  ~TUseReasonScope() {
    try {
      set_(false);
    } catch (...) {
      HandleInDestructor();
    }
  }
  // A copy would clear the reason a second time, and too early.
  TUseReasonScope(const TUseReasonScope&) = delete;
  TUseReasonScope& operator=(const TUseReasonScope&) = delete;

 private:
  Set set_;
};

}  // namespace

// ------------------------------------------------------------- master link

void TQdbMasterDataLink::SetFieldNames(const std::string& value) {
  if (value == FFieldNames) return;
  FFieldNames = value;
  ActiveChanged();
}

// Looks the linked fields up again whenever the link or its field names change. The list is empty
// while the link is inactive, and an open table is then told to drop its range.
void TQdbMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active() && !FFieldNames.empty()) {
    try {
      FFields = DataSet()->GetFieldList(FFieldNames);
    } catch (...) {
      FFields.clear();
      throw;
    }
  }
  // A closed table needs no call, as AfterCursorOpen applies the range when it opens.
  if (FTable->Active() && !FTable->IsDestroying()) {
    if (Active() && !FFields.empty()) {
      if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
      OnMasterDisable();
    }
  }
}

void TQdbMasterDataLink::CheckBrowseMode() {
  if (FTable->Active()) FTable->CheckBrowseMode();
}

// A null field stands for the whole record. With "OrderNo" linked, a change to another field is
// ignored, while a change to OrderNo or a null field sets the range again. Key values being typed
// into the master in dsSetKey state are not a record to follow.
void TQdbMasterDataLink::RecordChanged(TField* field) {
  if (DataSet()->State() == dsSetKey || !FTable->Active() || FFields.empty()) return;
  if (field != nullptr && std::find(FFields.begin(), FFields.end(), field) == FFields.end()) return;
  if (OnMasterChange) OnMasterChange();
}

// ------------------------------------------------------------------- table

TQdbTable::TQdbTable(TComponent* owner) : TQdbDBDataSet(owner), FIndexDefs(this), FMasterLink(this) {
  FMasterLink.OnMasterChange = [this] { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

TQdbTable::~TQdbTable() {
  try {
    // Closed here because calls from the base destructor no longer reach this class's overrides,
    // such as DestroyCursor, nor its members.
    Close();
  } catch (...) {
    HandleInDestructor();
  }
  FMasterLink.SetDataSource(nullptr);
}

void TQdbTable::SetTableName(const std::string& value) {
  CheckInactive();
  if (value == FTableName) return;
  FTableName = value;
  // Reaches DataEvent below, which marks the index definitions as outdated, since they belong to
  // the former table.
  DataEvent(dePropertyChange, 0);
}

// This setting and the similar ones below are copied to the file when it is opened, so a change on
// an open table would have no effect on it; CheckInactive refuses it instead.
void TQdbTable::SetExclusive(bool value) {
  CheckInactive();
  FExclusive = value;
}

void TQdbTable::SetReadOnly(bool value) {
  CheckInactive();
  FReadOnly = value;
}

void TQdbTable::SetInMemory(bool value) {
  CheckInactive();
  FInMemory = value;
}

void TQdbTable::SetStrictChangeDetection(bool value) {
  CheckInactive();
  FStrictChangeDetection = value;
}

void TQdbTable::SetForceBufferFlush(bool value) {
  CheckInactive();
  FForceBufferFlush = value;
}

void TQdbTable::SetLockRetryCount(uint8_t value) {
  FLockRetryCount = value;
  // Unlike the settings above, the retry values may change on an open table. The cursor takes both
  // at once, so the unchanged one is passed along.
  if (Cursor() != nullptr) Cursor()->SetLockRetry(FLockRetryCount, FLockWaitTime);
}

void TQdbTable::SetLockWaitTime(uint16_t value) {
  FLockWaitTime = value;
  if (Cursor() != nullptr) Cursor()->SetLockRetry(FLockRetryCount, FLockWaitTime);
}

void TQdbTable::DataEvent(TDataEvent event, intptr_t info) {
  if (event == dePropertyChange) FIndexDefs.SetUpdated(false);
  TQdbDBDataSet::DataEvent(event, info);
}

void TQdbTable::SetMasterSource(TDataSource* source) {
  // Refuse a master that already follows this table, however indirectly.
  TDataSet* dataSet = source != nullptr ? source->DataSet() : nullptr;
  // Follows the chain of masters upwards. If A already follows B, giving B the master A goes from
  // A to B, meets this table and is refused. The limit of 1000 steps ends the walk in a circle
  // that does not include this table.
  for (int guard = 0; dataSet != nullptr && guard < 1000; ++guard) {
    if (dataSet == this) DatabaseError(SCircularDataLink);
    TDataSource* next = dataSet->GetDataSource();
    dataSet = next != nullptr ? next->DataSet() : nullptr;
  }
  FMasterLink.SetDataSource(source);
}

bool TQdbTable::GetCanModify() { return TQdbDBDataSet::GetCanModify() && !FReadOnly; }

std::string TQdbTable::TableFileName() const {
  std::string directory = Database() != nullptr ? Database()->Directory() : std::string();
  return WithBackslash(directory) + FTableName;
}

// ----------------------------------------------------------- opening files

std::unique_ptr<TQdbCursor> TQdbTable::CreateCursor() {
  if (FTableName.empty()) DatabaseError(SMissingTableName);
  FIndexDefs.SetUpdated(false);
  // Resolved before the main open: Cursor() is still null, so loading the index definitions opens
  // the file briefly for itself and closes it again.
  std::string index = ResolveIndexName(FIndexText, FFieldsIndex);
  TQdbSessionLock lock(DBSession());
  std::unique_ptr<TQdbCursor> cursor = OpenTableFile(TableFileName(), false);
  // Takes over the mode the file was really opened in, which GetCanModify then reports.
  FReadOnly = cursor->ReadOnly();
  cursor->SetIndexName(index);
  return cursor;
}

// Callers hold the session's lock, so the file opens in that session. If the open fails, the
// unique_ptr frees the file.
std::unique_ptr<TQdbCursor> TQdbTable::OpenTableFile(const std::string& fileName, bool forInfo) {
  auto file = std::make_unique<TDataFile>(this);
  file->SetFileName(fileName);
  // Reading definitions asks for no exclusive use, even when the table itself is set to it.
  file->SetExclusive(FExclusive && !forInfo);
  file->SetReadOnly(FReadOnly);
  file->SetInMemory(FInMemory);
  file->SetStrictChangeDetection(FStrictChangeDetection);
  file->SetForceBufferFlush(FForceBufferFlush);
  file->SetLockRetryCount(FLockRetryCount);
  file->SetLockWaitTime(FLockWaitTime);
  // The session answers a missing password, for this open only.
  file->SetPasswordCallback(DBSession().PasswordCallback());
  try {
    file->OpenFile();
  } catch (...) {
    // The callback points to the session, so it is taken off on failure as well as on success.
    file->SetPasswordCallback(nullptr);
    throw;
  }
  file->SetPasswordCallback(nullptr);
  return std::make_unique<TDataFileCursor>(std::move(file));
}

void TQdbTable::DestroyCursor() {
  // The search cursor is a clone of the main one and goes first.
  FreeSearchCursor();
  TQdbDBDataSet::DestroyCursor();
}

void TQdbTable::AfterCursorOpen() {
  if (!FIndexText.empty()) FIndexDefs.Update();
  CheckMasterRange();
}

// Uses the open cursor if there is one, else opens the file just for this call. The reference
// given to fn must not be kept, as the temporary cursor is freed on return.
void TQdbTable::WithInfoCursor(const std::function<void(TQdbCursor&)>& fn) {
  if (Cursor() != nullptr) {
    fn(*Cursor());
    return;
  }
  TQdbSessionLock lock(DBSession());
  std::unique_ptr<TQdbCursor> cursor = OpenTableFile(TableFileName(), true);
  fn(*cursor);
}

void TQdbTable::InitFieldDefs() {
  TUseReasonScope scope([this](bool on) { SetUseReason(urFieldDefs, on); });
  if (FTableName.empty()) DatabaseError(SMissingTableName);
  WithInfoCursor([this](TQdbCursor& cursor) { BuildFieldDefs(cursor); });
  FieldDefs().SetUpdated(true);
}

void TQdbTable::UpdateIndexDefs() {
  if (FIndexDefs.Updated()) return;
  TUseReasonScope scope([this](bool on) { SetUseReason(urIndexDefs, on); });
  // Needed first, because the index descriptions hold field numbers that are turned into names
  // through the field definitions.
  FieldDefs().Update();
  WithInfoCursor([this](TQdbCursor& cursor) {
    FIndexDefs.Clear();
    // Entry 0 is the primary index, so the bound is inclusive: two secondary indexes give the
    // entries 0, 1 and 2.
    for (int n = 0; n <= cursor.SecondaryIndexCount(); ++n) {
      TQdbIndexInfo info = cursor.IndexDescription(n);
      std::string fields;
      for (int i = 0; i < info.FieldCount && i < 16; ++i) {
        // Names are joined in key order with semicolons, as in "CustNo;Date". A number without a
        // field definition adds nothing.
        for (int d = 0; d < FieldDefs().Count(); ++d)
          if (FieldDefs()[d]->FieldNo() == info.Fields[static_cast<size_t>(i)]) {
            if (!fields.empty()) fields += ";";
            fields += FieldDefs()[d]->Name();
          }
      }
      TIndexOptions options;
      if (n == 0) options.Include(ixPrimary);
      if (info.Descending) options.Include(ixDescending);
      if (info.CaseInsensitive) options.Include(ixCaseInsensitive);
      if (info.Unique) options.Include(ixUnique);
      FIndexDefs.Add(info.Name, fields, options);
    }
  });
  // Marked only after a complete pass, so a failed read is repeated on the next request.
  FIndexDefs.SetUpdated(true);
}

// ------------------------------------------------------------------ indexes

std::string TQdbTable::ResolveIndexName(const std::string& text, bool fieldList) {
  if (text.empty()) return {};
  FIndexDefs.Update();
  if (!fieldList) return text;
  TIndexDef* def = FIndexDefs.GetIndexForFields(text, false);
  if (def == nullptr) DatabaseErrorFmt(SNoIndexForTableFields, {Name(), text});
  return def->Name();
}

void TQdbTable::SetIndex(const std::string& text, bool fieldList) {
  if (Active()) CheckBrowseMode();
  if (text == FIndexText && fieldList == FFieldsIndex) return;
  if (Active()) {
    // Switches the cursor before the new text is stored, so a refused index leaves the properties
    // describing the one in use. The master range is then set again, since it is built on the
    // current index's key fields.
    ChangeIndex(ResolveIndexName(text, fieldList));
    CheckMasterRange();
  }
  FIndexText = text;
  FFieldsIndex = fieldList;
  if (Active()) Resync(TResyncMode{});
}

// -------------------------------------------------------------- key search

void TQdbTable::FindNearest(const std::vector<Variant>& values) {
  CheckBrowseMode();
  SetKeyValues(kiLookup, values);
  GotoNearestKey();
}

// Looks for a record matching the given key values. The table is repositioned, and the
// after-scroll event fired, only when one is found; otherwise the result is false.
bool TQdbTable::FindKey(const std::vector<Variant>& values) {
  CheckBrowseMode();
  SetKeyValues(kiLookup, values);
  DoBeforeScroll();
  CursorPosChanged();
  TQdbKeyBuffer& lookup = KeyBuffer(kiLookup);
  // Every key fits kMaxKeyLength bytes.
  std::array<uint8_t, kMaxKeyLength> key{};
  Cursor()->BuildKey(lookup.Record.data(), key.data());
  // Passes the number of key fields that were given, so the search knows how much of a compound
  // key counts.
  bool found = Cursor()->SearchKey(true, key.data(), nullptr, 0, false, lookup.FieldCount);
  if (found) {
    Resync(TResyncMode{rmCenter});
    DoAfterScroll();
  }
  return found;
}

void TQdbTable::SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues) {
  CheckBrowseMode();
  SetKeyValues(kiRangeStart, startValues);
  SetKeyValues(kiRangeEnd, endValues);
  if (ApplyCursorRange()) First();
}

void TQdbTable::CancelRange() {
  CheckBrowseMode();
  // Puts the cursor on the current record first, so that Resync can stay there; SetRange goes to
  // the first record instead.
  UpdateCursorPos();
  InitKeyBuffer(KeyBuffer(kiRangeStart));
  InitKeyBuffer(KeyBuffer(kiRangeEnd));
  if (ClearCursorRange()) Resync(TResyncMode{});
}

void TQdbTable::FreeSearchCursor() {
  FLookupCursor.reset();
  FLookupKeyFields.clear();
  FLookupCaseInsensitive = false;
  FLookupKnown = false;
}

TQdbCursor* TQdbTable::GetSearchCursor(const std::string& keyFields, bool caseInsensitive) {
  // A null result is remembered too: FLookupKnown saves searching again for an index that was not
  // there.
  if (FLookupKnown && keyFields == FLookupKeyFields && caseInsensitive == FLookupCaseInsensitive)
    return FLookupCursor.get();
  FreeSearchCursor();
  FIndexDefs.Update();
  TIndexDef* def = FIndexDefs.GetIndexForFields(keyFields, caseInsensitive);
  // The index must treat case exactly as asked, and no search cursor is made while a master link
  // limits the table.
  if (def != nullptr && def->Options().Contains(ixCaseInsensitive) == caseInsensitive && !FMasterLink.Active()) {
    // The clone opens the table again: in this dataset's engine session
    // (its passwords, its in-memory files).
    TQdbSessionLock lock(DBSession());
    std::unique_ptr<TQdbCursor> clone = Cursor()->CloneCursor();
    if (clone != nullptr) clone->SetIndexName(def->Name());
    FLookupCursor = std::move(clone);
  }
  FLookupKeyFields = keyFields;
  FLookupCaseInsensitive = caseInsensitive;
  FLookupKnown = true;
  return FLookupCursor.get();
}

// ----------------------------------------------------------- master, detail

void TQdbTable::CheckMasterRange() {
  if (!FMasterLink.Active() || FMasterLink.Fields().empty()) return;
  SetMasterRange(FMasterLink.Fields());
  ApplyCursorRange();
}

void TQdbTable::MasterChanged() {
  CheckBrowseMode();
  SetMasterRange(FMasterLink.Fields());
  // The old position belongs to the former master's records, so the table goes to the first one of
  // the new range.
  if (ApplyCursorRange()) First();
}

void TQdbTable::MasterDisabled() {
  CheckBrowseMode();
  UpdateCursorPos();
  if (ClearCursorRange()) Resync(TResyncMode{});
}

void TQdbTable::DoOnNewRecord() {
  if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
    const std::vector<TField*>& master = FMasterLink.Fields();
    // The first linked field fills the first key field of the index, and so on: a master OrderNo
    // of 42 puts 42 into the new detail record, which keeps it inside the current range.
    for (size_t i = 0; i < master.size(); ++i) KeyField(static_cast<int>(i))->SetAsVariant(master[i]->AsVariant());
  }
  // Called after the key fields are filled, so a new-record handler finds the master's values and
  // may change them.
  TQdbDBDataSet::DoOnNewRecord();
}
