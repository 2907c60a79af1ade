// Field and index definitions, TDataSource and the data links.
#include <algorithm>

#include "platform/data/db.h"
#include "platform/data/db_text.h"

// ---------------------------------------------------------------- TFieldDef

TFieldDef::TFieldDef(TFieldDefs* owner, std::string name, TFieldType dataType, int size, bool required, int fieldNo)
    : owner_(owner), name_(std::move(name)), dataType_(dataType), size_(size), required_(required), fieldNo_(fieldNo) {}

// Finds the position by searching the owner for this very object, not its name, so the answer
// follows the list as it changes. A definition the owner no longer lists gives -1.
int TFieldDef::Index() const {
  for (int i = 0; i < owner_->Count(); ++i)
    if (owner_->Items(i) == this) return i;
  return -1;
}

TField* TFieldDef::CreateField(TComponent* owner) {
  TField* field = CreateFieldOfType(dataType_, owner);
  if (field == nullptr) DatabaseErrorFmt(SUnknownFieldType, {name_});
  try {
    field->fieldName_ = name_;
    // Size is copied just for strings, byte fields, BCD and blobs. Another type, say an integer,
    // keeps the size its constructor gave it, whatever the definition holds.
    if (dataType_ == ftString || dataType_ == ftBytes || dataType_ == ftVarBytes || dataType_ == ftBCD ||
        field->IsBlob())
      field->size_ = size_;
    field->required_ = required_;
    if (auto* bcd = dynamic_cast<TBCDField*>(field)) bcd->SetPrecision(precision_);
    if (internalCalcField_) field->fieldKind_ = fkInternalCalc;
    // Joining the dataset comes last, when name, size and kind are already set. If this step or an
    // earlier one throws, the catch block deletes the half-made field, so the caller never
    // receives it.
    field->SetDataSet(owner_->DataSet());
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

TFieldDef* TFieldDefs::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return items_[static_cast<size_t>(index)].get();
}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required, int fieldNo) {
  if (name.empty()) DatabaseError(SFieldNameMissing);
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {name});
  // With two definitions present, a fieldNo of 0 becomes 3. An explicit number is taken as given
  // and is not checked against the others.
  if (fieldNo == 0) fieldNo = Count() + 1;
  items_.push_back(std::make_unique<TFieldDef>(this, name, dataType, size, required, fieldNo));
  // Adding by hand marks the list as not updated, so a later Update asks the dataset again unless
  // the caller calls SetUpdated(true).
  updated_ = false;
  // The pointer stays valid while the list grows, because the vector holds unique_ptrs and moves
  // only those. Clear destroys the definition.
  return items_.back().get();
}

void TFieldDefs::Clear() {
  items_.clear();
  updated_ = false;
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (dbtext::SameText(items_[static_cast<size_t>(i)]->Name(), name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(SFieldNotFound, {name});
  return items_[static_cast<size_t>(i)].get();
}

void TFieldDefs::Update() {
  if (!updated_ && dataSet_ != nullptr) dataSet_->InitFieldDefs();
}

// ---------------------------------------------------------------- TIndexDef

TIndexDef* TIndexDefs::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return items_[static_cast<size_t>(index)].get();
}

// An empty name is accepted here, unlike in TFieldDefs::Add. The updated mark is left as it was,
// so adding an index does not by itself cause a new read from the dataset.
TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, {name});
  items_.push_back(std::make_unique<TIndexDef>(name, fields, options));
  return items_.back().get();
}

void TIndexDefs::Clear() { items_.clear(); }

int TIndexDefs::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (dbtext::SameText(items_[static_cast<size_t>(i)]->Name(), name)) return i;
  return -1;
}

TIndexDef* TIndexDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(SIndexNotFound, {name});
  return items_[static_cast<size_t>(i)].get();
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const {
  auto usable = [&](const TIndexDef& d) {
    if (d.Options().Contains(ixDescending) || d.Options().Contains(ixExpression)) return false;
    // A caller that does not ask for case-insensitivity may still be given a case-insensitive
    // index; the option is a demand only when the argument is true.
    return !caseInsensitive || d.Options().Contains(ixCaseInsensitive);
  };
  // The exact match gets a full pass of its own, so an index on "A" wins over one on "A;B" even
  // when the longer one was added first.
  for (const auto& d : items_)
    if (usable(*d) && dbtext::SameText(d->Fields(), fields)) return d.get();
  // The added semicolon makes the match end at a whole field name: "Name" finds "Name;City" but
  // not "Name2;City".
  std::string prefix = std::string(fields) + ";";
  for (const auto& d : items_)
    if (usable(*d) && d->Fields().size() > prefix.size() &&
        dbtext::SameText(std::string_view(d->Fields()).substr(0, prefix.size()), prefix))
      return d.get();
  return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields) const {
  TIndexDef* d = GetIndexForFields(fields, false);
  if (d == nullptr) DatabaseErrorFmt(SNoIndexForFields, {fields});
  return d;
}

void TIndexDefs::Update() {
  if (!updated_ && dataSet_ != nullptr) dataSet_->UpdateIndexDefs();
}

// -------------------------------------------------------------- TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // Each SetDataSource(nullptr) takes its link out of dataLinks_, which is what ends the loop
  // below. The links go first, while the dataset is still attached, so none is left pointing at a
  // destroyed source.
  Destroying();
  while (!dataLinks_.empty()) dataLinks_.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // Checked before anything is changed, so a refused dataset leaves the source attached to its
  // former one.
  if (dataSet != nullptr && IsLinkedTo(dataSet)) DatabaseError(SCircularDataLink);
  if (dataSet_ != nullptr) {
    dataSet_->RemoveDataSource(this);
    RemoveFreeNotification(dataSet_);
    // The links let go of the old dataset before they meet the new one. Two
    // open datasets share a state (browse), so without this step a link
    // would never hear of the switch: a grid would go on showing the old
    // dataset's rows over the new one's records and act on those.
    dataSet_ = nullptr;
    UpdateState();
  }
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) {
    dataSet_->AddDataSource(this);
    // Asks to be told when the dataset is destroyed; Notification then drops the pointer. Each
    // registration is undone by RemoveFreeNotification when the dataset is replaced.
    FreeNotification(dataSet_);
  }
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  UpdateState();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == dataSet_ && dataSet_ != nullptr) {
    dataSet_->RemoveDataSource(this);
    // Cleared before UpdateState, which then reports dsInactive without asking the departing
    // dataset for its state.
    dataSet_ = nullptr;
    UpdateState();
  }
}

void TDataSource::Edit() {
  if (autoEdit_ && state_ == dsBrowse && dataSet_ != nullptr) dataSet_->Edit();
}

bool TDataSource::IsLinkedTo(TDataSet* dataSet) {
  // Walk from dataSet through the sources it follows; reaching this source
  // means dataSet already depends on it.
  int guard = 0;
  // The step limit ends the walk if the sources form a loop that does not pass through this one. A
  // direct case: if dataSet already follows this source, the first step returns true.
  while (dataSet != nullptr && guard++ < 1000) {
    TDataSource* source = dataSet->GetDataSource();
    if (source == nullptr) break;
    if (source == this) return true;
    dataSet = source->dataSet_;
  }
  return false;
}

void TDataSource::UpdateState() {
  TDataSetState state = enabled_ && dataSet_ != nullptr ? dataSet_->State() : dsInactive;
  if (state == state_) return;
  bool wasActive = state_ != dsInactive;
  // Stored before anyone is told, because the links read State() while handling the event. They
  // hear of the change before OnStateChange runs.
  state_ = state;
  NotifyDataLinks(deUpdateState, 0);
  if (OnStateChange) OnStateChange(this);
  // OnDataChange fires here only when the source crosses between inactive and active. Going from
  // browse to edit raises OnStateChange alone.
  if (wasActive != (state_ != dsInactive) && OnDataChange) OnDataChange(this, nullptr);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // A state event is not passed straight on. UpdateState compares the dataset's state with the
  // stored one and informs the links only if it differs, so repeats are absorbed and a disabled
  // source stays inactive.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  NotifyDataLinks(event, info);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
  // A link may leave the source from inside its notification.
  std::vector<TDataLink*> links = dataLinks_;
  // The loop runs over a copy, and each link is looked up in the live list before its call. A link
  // removed or destroyed by an earlier handler is therefore skipped, and one added meanwhile does
  // not get this event.
  for (TDataLink* link : links)
    if (std::find(dataLinks_.begin(), dataLinks_.end(), link) != dataLinks_.end()) link->DataEvent(event, info);
}

void TDataSource::AddDataLink(TDataLink* link) {
  dataLinks_.push_back(link);
  // The new link may want a larger window than the dataset now keeps, so the dataset recomputes
  // its buffer count.
  if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  dataLinks_.erase(std::remove(dataLinks_.begin(), dataLinks_.end(), link), dataLinks_.end());
}

// ---------------------------------------------------------------- TDataLink

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  // Detaches directly instead of calling SetDataSource(nullptr), so no change notifications run
  // during destruction.
  if (dataSource_ != nullptr) {
    dataSource_->RemoveDataLink(this);
    dataSource_ = nullptr;
  }
}

TDataSet* TDataLink::DataSet() const { return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr; }

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
  dataSource_ = source;
  if (dataSource_ != nullptr) dataSource_->AddDataLink(this);
  UpdateState();
}

void TDataLink::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  readOnly_ = value;
  UpdateState();
}

void TDataLink::UpdateState() {
  bool active = dataSource_ != nullptr && dataSource_->State() != dsInactive;
  // Activation comes before editing: a field link binds its field in ActiveChanged, and its
  // EditingChanged needs that field to decide whether it can be written.
  SetActive(active);
  // The state is read again because ActiveChanged may have altered it or the source.
  TDataSetState s = dataSource_ != nullptr ? dataSource_->State() : dsInactive;
  SetEditing(active && (s == dsEdit || s == dsInsert) && !readOnly_);
}

void TDataLink::SetActive(bool value) {
  if (value == active_) return;
  active_ = value;
  if (active_) {
    firstRecord_ = 0;
    // The dataset's window is enlarged first, then this link's range is placed in it. UpdateRange
    // does nothing unless active_ is already set.
    DataSet()->UpdateBufferCount();
    UpdateRange();
  } else {
    firstRecord_ = 0;
  }
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (value == editing_) return;
  editing_ = value;
  EditingChanged();
}

// Moves firstRecord_ as little as needed to keep the active record visible. With 10 records and
// bufferCount_ 4, first 0 and active 9 give 6; from first 6, active 2 gives 2. The final max keeps
// the result from going below 0 when the window is larger than the active record's position.
void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !active_) return;
  int active = ds->activeRecord_;
  int count = ds->recordCount_;
  int first = firstRecord_;
  // The link shows the active record and, where the dataset has them,
  // bufferCount_ records; it never starts past where a full window fits.
  first = std::min(first, std::max(0, count - bufferCount_));
  if (first > active) first = active;
  if (first < active - bufferCount_ + 1) first = active - bufferCount_ + 1;
  firstRecord_ = std::max(first, 0);
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  if (!active_ || ds == nullptr) return 0;
  return ds->activeRecord_ - firstRecord_;
}

// Writes the dataset's activeRecord_ directly and sends no event, so a control that steps through
// rows must put the former value back afterwards. With firstRecord_ 5, value 2 selects dataset row
// 7.
void TDataLink::SetActiveRecord(int value) {
  TDataSet* ds = DataSet();
  if (!active_ || ds == nullptr) return;
  int index = firstRecord_ + value;
  // The bound is the dataset's records, not this link's window. The max with 1 lets row 0 be
  // selected in an empty dataset.
  if (index < 0 || index >= std::max(ds->recordCount_, 1)) return;
  ds->activeRecord_ = index;
}

void TDataLink::SetBufferCount(int value) {
  // A window of at least one row is what lets UpdateRange keep the active record inside it.
  if (value < 1) value = 1;
  if (value == bufferCount_) return;
  bufferCount_ = value;
  if (active_) {
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!active_ || ds == nullptr) return 0;
  // With firstRecord_ 6 and bufferCount_ 4, a dataset window of 8 records gives 2, and one of 20
  // gives 4.
  return std::clamp(ds->recordCount_ - firstRecord_, 0, bufferCount_);
}

bool TDataLink::Bof() const {
  TDataSet* ds = DataSet();
  return ds == nullptr || ds->Bof();
}

bool TDataLink::Eof() const {
  TDataSet* ds = DataSet();
  return ds == nullptr || ds->Eof();
}

bool TDataLink::Edit() {
  if (!readOnly_ && dataSource_ != nullptr) dataSource_->Edit();
  // The source's Edit reaches this link as a state event that sets editing_, so the flag read here
  // already shows whether editing began.
  return editing_;
}

void TDataLink::UpdateRecord() {
  if (updating_) return;
  // While this is set, DataEvent ignores field and record changes. Otherwise the control's own
  // write into a field would come back as RecordChanged and reload the control in the middle of
  // its update.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  switch (event) {
    case deUpdateState:
      UpdateState();
      break;
    case deFieldChange:
    case deRecordChange:
      if (active_ && !updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deLayoutChange:
      if (!active_) break;
      UpdateRange();
      if (event == deDataSetChange) DataSetChanged();
      else LayoutChanged();
      break;
    case deDataSetScroll: {
      if (!active_) break;
      // The dataset's records moved by info places in its buffers; keep
      // this window on the same records, then bring the active one in.
      int shift = static_cast<int>(info);
      // Example with 5 dataset records, a window of 3, first 2 and active 4: a shift of -1 gives
      // kept 1, UpdateRange moves first back to 2, and DataSetScrolled receives 1, one row towards
      // the end. kept may be negative for a moment; UpdateRange corrects it.
      int kept = firstRecord_ + shift;
      firstRecord_ = kept;
      UpdateRange();
      DataSetScrolled(firstRecord_ - kept);
      break;
    }
    case deUpdateRecord:
      if (active_) UpdateRecord();
      break;
    case deCheckBrowseMode:
      if (active_) CheckBrowseMode();
      break;
    case deFocusControl:
      if (active_) FocusControl(reinterpret_cast<TField**>(info));
      break;
    default:
      break;
  }
}

// ----------------------------------------------------------- TFieldDataLink

void TFieldDataLink::SetFieldName(const std::string& name) {
  if (name == fieldName_) return;
  fieldName_ = name;
  UpdateField();
}

// An inactive link or an empty name unbinds the field, so the control does not keep a field of a
// closed dataset.
void TFieldDataLink::UpdateField() {
  TField* field = nullptr;
  if (Active() && !fieldName_.empty()) field = DataSet()->FieldByName(fieldName_);
  SetField(field);
}

void TFieldDataLink::SetField(TField* field) {
  if (field == field_) return;
  field_ = field;
  // The editing state is settled before the control reloads its value. The nullptr passed next
  // stands for the whole record, so the reload happens whichever field is now bound.
  EditingChanged();
  RecordChanged(nullptr);
}

bool TFieldDataLink::CanModify() const { return !ReadOnly() && field_ != nullptr && field_->CanModify(); }

bool TFieldDataLink::Edit() {
  if (CanModify()) TDataLink::Edit();
  // Answers for the field, not the record: with the dataset in edit state but this field
  // read-only, the result is false.
  return fieldEditing_;
}

void TFieldDataLink::Reset() { RecordChanged(nullptr); }

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange(this);
}

void TFieldDataLink::EditingChanged() {
  // The qualified call is needed because this class hides Editing() with its own field-level
  // version.
  bool editing = TDataLink::Editing() && CanModify();
  if (editing == fieldEditing_) return;
  fieldEditing_ = editing;
  // Pending text is forgotten whenever field editing starts or ends, before the control is told.
  modified_ = false;
  if (OnEditingChange) OnEditingChange(this);
}

void TFieldDataLink::FocusControl(TField** field) {
  if (field != nullptr && *field != nullptr && *field == field_ && OnFocusRequest) {
    *field = nullptr;
    OnFocusRequest(this);
  }
}

void TFieldDataLink::LayoutChanged() {
  UpdateField();
  EditingChanged();  // the field's read-only flag may have changed
}

void TFieldDataLink::RecordChanged(TField* field) {
  if (field == nullptr || field == field_) {
    if (OnDataChange) OnDataChange(this);
    // Cleared after the handler, since a control loading its new text may call Modified() as a
    // side effect.
    modified_ = false;
  }
}

void TFieldDataLink::UpdateData() {
  if (modified_) {
    if (field_ != nullptr && OnUpdateData) OnUpdateData(this);
    // Reached only if the handler returns. When it throws, for example on text the field rejects,
    // the change stays marked and is offered again at the next update.
    modified_ = false;
  }
}
