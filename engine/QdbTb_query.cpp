// The query component and its link to a parameter source (QdbTb.h).
#include "engine/QdbTb.h"

#include <algorithm>

#include "engine/data_file.h"
#include "engine/engine_routines.h"
#include "engine/sql_params.h"
#include "engine/sql_query.h"
#include "platform/data/dbconsts.h"

namespace {

// An exception leaving a destructor would end the program, so whatever the report itself throws
// stops here.
void HandleInDestructor() {
  try {
    ApplicationHandleException();
  } catch (...) {
  }
}

}  // namespace

// ------------------------------------------------------------ data link

void TQdbQueryDataLink::ActiveChanged() {
  // RefreshParams looks at the source again: if that has just closed, the query keeps its present
  // rows.
  if (FQuery->Active()) FQuery->RefreshParams();
}

void TQdbQueryDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

void TQdbQueryDataLink::RecordChanged(TField* field) {
  // A null field stands for a change of the whole record, as when the source moves to another row;
  // an edit of a single field does not run the query again.
  if (field == nullptr && FQuery->Active()) FQuery->RefreshParams();
}

// ------------------------------------------------------------------ query

TQdbQuery::TQdbQuery(TComponent* owner)
    : TQdbDBDataSet(owner), FParams(std::make_unique<TQdbParams>(this)), FDataLink(this) {
  // Any edit of the lines ends in QueryChanged, so code that changes FSQL directly also closes the
  // query and rebuilds the parameters.
  FSQL.OnChange = [this](TObject*) { QueryChanged(); };
}

TQdbQuery::~TQdbQuery() {
  try {
    DisconnectDataSet();
  } catch (...) {
    HandleInDestructor();
  }
  // The hook captures this, so it is removed before the members are destroyed.
  FSQL.OnChange = nullptr;
  FDataLink.SetDataSource(nullptr);
}

void TQdbQuery::SetSQL(const TStrings& lines) {
  // Setting the same text again neither closes the query nor drops its statement.
  if (FSQL.Text() == lines.Text()) return;
  DisconnectDataSet();
  // The update bracket joins the clearing and adding of lines into one change, so QueryChanged
  // does not see a half-filled text. EndUpdate has to run on failure too, or later changes would
  // stay silent.
  FSQL.BeginUpdate();
  try {
    FSQL.Assign(const_cast<TStrings*>(&lines));
  } catch (...) {
    FSQL.EndUpdate();
    throw;
  }
  FSQL.EndUpdate();
}

void TQdbQuery::QueryChanged() {
  if (IsLoading()) {
    // Params come from the stored form.
    FText = ConvertParamMarkers(FSQL.Text(), nullptr);
    return;
  }
  DisconnectDataSet();
  FStoredData.reset();
  FText = FSQL.Text();
  // With the check off at run time the text is passed on as written and the parameter list stays
  // as it is.
  if (FParamCheck || IsDesigning()) {
    // A list that does not match the text is never kept: a failure on the
    // way leaves the query without parameters and passes on.
    std::unique_ptr<TQdbParams> old = std::move(FParams);
    FParams = std::make_unique<TQdbParams>(this);
    std::vector<std::string> names;
    FText = ConvertParamMarkers(FText, &names);
    auto list = std::make_unique<TQdbParams>(this);
    for (const std::string& name : names) list->CreateParam(ftUnknown, name, ptUnknown);
    // Values outlive an edit of the SQL by name: going from ID to ID and City keeps the value of
    // ID and leaves City as ftUnknown.
    list->AssignValues(*old);
    FParams = std::move(list);
  }
  DataEvent(dePropertyChange, 0);
}

void TQdbQuery::SetDataSource(TDataSource* source) {
  // Refuse a source whose dataset already follows this query, however
  // indirectly.
  TDataSet* dataSet = source != nullptr ? source->DataSet() : nullptr;
  // The guard ends the walk when the chain loops among other datasets without reaching this one. A
  // null source skips the walk and just detaches the link.
  for (int guard = 0; dataSet != nullptr && guard < 1000; ++guard) {
    if (dataSet == this) DatabaseError(SCircularDataLink);
    TDataSource* next = dataSet->GetDataSource();
    dataSet = next != nullptr ? next->DataSet() : nullptr;
  }
  FDataLink.SetDataSource(source);
}

void TQdbQuery::SetLockRetryCount(uint8_t value) {
  FLockRetryCount = value;
  // The field serves statements prepared later, and the call one that exists already; the other
  // two settings work the same way.
  if (FStatement) FStatement->SetLockRetryCount(value);
}

void TQdbQuery::SetLockWaitTime(uint16_t value) {
  FLockWaitTime = value;
  if (FStatement) FStatement->SetLockWaitTime(static_cast<int16_t>(value));
}

void TQdbQuery::SetStrictChangeDetection(bool value) {
  FStrictChangeDetection = value;
  if (FStatement) FStatement->SetStrictChangeDetection(value);
}

// ------------------------------------------------------------- preparing

void TQdbQuery::Prepare() {
  // Holding this reason keeps the statement through a Close, since SetUseReason frees it when the
  // last reason goes. It is given back if the preparation fails.
  SetUseReason(urStatementPrepared, true);
  try {
    SetPrepared(true);
  } catch (...) {
    SetUseReason(urStatementPrepared, false);
    throw;
  }
}

void TQdbQuery::UnPrepare() {
  SetPrepared(false);
  SetUseReason(urStatementPrepared, false);
}

// Asking for the present state does nothing, which lets CreateCursor call this at each open and
// reuse a prepared statement. An open cursor is refused first, because its result belongs to the
// statement.
void TQdbQuery::SetPrepared(bool value) {
  if (Cursor() != nullptr) DatabaseError(SDataSetOpen);
  if (value == Prepared()) return;
  if (!value) {
    FStatement.reset();
    return;
  }
  if (FText.size() < 2) DatabaseError(SNoSQLStatement);
  // The statement stays local until it is prepared; a failure destroys it and leaves FStatement
  // unset.
  auto statement = std::make_unique<TDataQuery>(this);
  statement->SetStrictChangeDetection(FStrictChangeDetection);
  statement->SetLockRetryCount(FLockRetryCount);
  statement->SetLockWaitTime(static_cast<int16_t>(FLockWaitTime));
  statement->SetLiveRequest(FRequestLive);
  statement->SetDirectory(WithBackslash(Database() != nullptr ? Database()->Directory() : std::string()));
  TQdbSessionLock lock(DBSession());
  // The session answers a missing table password, for the preparation only.
  statement->SetPasswordCallback(DBSession().PasswordCallback());
  int code = statement->Prepare(FText);
  statement->SetPasswordCallback(nullptr);
  CheckEngineResult(code);
  FStatement = std::move(statement);
}

// Reasons are bits, and the statement goes when no other bit remains: with bits 0 and 2 set,
// dropping 2 keeps it and dropping 0 after that frees it. The cursor must be gone by then, as
// SetPrepared raises otherwise.
void TQdbQuery::SetUseReason(TQdbUseReason reason, bool value) {
  // The statement holds the database's tables: it goes before the database
  // is let go.
  if (!value && HasUseReason(reason) && (UseReasons() & ~(1u << reason)) == 0) SetPrepared(false);
  TQdbDBDataSet::SetUseReason(reason, value);
}

void TQdbQuery::DisconnectDataSet() {
  // Close has to come first: SetPrepared refuses to run while a cursor exists.
  Close();
  UnPrepare();
}

// --------------------------------------------------------------- opening

void TQdbQuery::SetParamsFromCursor() {
  TDataSet* source = FDataLink.DataSet();
  if (source == nullptr) return;
  source->FieldDefs().Update();
  for (int i = 0; i < FParams->Count(); ++i) {
    TQdbParam* param = FParams->Items(i);
    // A value set by the caller takes precedence over the source's field of the same name.
    if (param->Bound()) continue;
    param->AssignField(source->FieldByName(param->Name()));
    // Fetched again at the next open.
    param->SetBound(false);
  }
}

void TQdbQuery::RefreshParams() {
  DisableControls();
  try {
    TDataSet* source = FDataLink.DataSet();
    // While the source is in dsSetKey its fields hold a search key being typed, not a record to
    // follow. Closing and opening again leads through CreateCursor, which fetches the parameters
    // anew.
    if (source != nullptr && source->Active() && source->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// The argument is the query that CreateCursor registered. The percentage is clamped before the
// cast, as -1 would turn into 65535.
void TQdbQuery::ProgressCallback(void* argument, int32_t rows, int32_t percent, bool& abort) {
  auto* query = static_cast<TQdbQuery*>(argument);
  if (query->OnQueryProgress)
    query->OnQueryProgress(query, rows, static_cast<uint16_t>(std::clamp(percent, 0, 100)), abort);
}

std::unique_ptr<TQdbCursor> TQdbQuery::CreateCursor() {
  if (FSQL.Count() == 0) DatabaseError(SNoSQLStatement);
  SetPrepared(true);
  if (FDataLink.DataSource() != nullptr) SetParamsFromCursor();
  TQdbSessionLock lock(DBSession());
  if (FParams->Count() > 0) {
    TQdbParamBinding binding = BuildParamBinding(*FParams);
    FStatement->SetParams(binding.Descriptors, binding.Buffer.data(), binding.Buffer.size());
  }
  // Registered for this one execution and removed on both ways out, so the statement keeps no
  // pointer to the query.
  FStatement->SetProgress(this, &TQdbQuery::ProgressCallback);
  TDataFile* result = nullptr;
  int code = 0;
  try {
    code = FStatement->Execute(result);
  } catch (...) {
    FStatement->SetProgress(nullptr, nullptr);
    throw;
  }
  FStatement->SetProgress(nullptr, nullptr);
  // The statement's own text says more than the bare code, so it is preferred; a code without text
  // goes to CheckEngineResult.
  if (code != 0 && !FStatement->FailureText().empty())
    throw EQdbEngineError(static_cast<uint16_t>(code), FStatement->FailureText());
  CheckEngineResult(code);
  // A statement that succeeds without a result file has no rows to show, hence no cursor.
  if (result == nullptr) return nullptr;
  // The result belongs to the statement, which closes it.
  return std::make_unique<TDataFileCursor>(result);
}

// ----------------------------------------------------------- stored forms

std::vector<TQdbBinaryProperty> TQdbQuery::DefineProperties(const TQdbQuery* ancestor) {
  TQdbBinaryProperty data;
  data.Name = "Data";
  data.ReadData = [this](TStream& s) {
    // The block is whatever remains in the stream, kept as raw bytes. An empty one still sets
    // FStoredData, so the property is stored again, with no content.
    std::vector<uint8_t> block(static_cast<size_t>(std::max<int64_t>(s.Size() - s.Position(), 0)));
    if (!block.empty()) s.ReadBuffer(block.data(), static_cast<int32_t>(block.size()));
    FStoredData = std::move(block);
  };
  data.WriteData = [this](TStream& s) {
    if (FStoredData && !FStoredData->empty())
      s.WriteBuffer(FStoredData->data(), static_cast<int32_t>(FStoredData->size()));
  };
  data.Store = FStoredData.has_value();
  std::vector<TQdbBinaryProperty> properties{std::move(data)};
  for (TQdbBinaryProperty& p : FParams->DefineProperties(ancestor != nullptr ? ancestor->FParams.get() : nullptr)) {
    // The prefix sets the list's property apart from the query's own "Data": it becomes
    // "Params.Data".
    p.Name = "Params." + p.Name;
    // Through the query: a change of SQL replaces the list.
    p.ReadData = [this](TStream& s) { FParams->ReadData(s); };
    p.WriteData = [this](TStream& s) { FParams->WriteData(s); };
    properties.push_back(std::move(p));
  }
  return properties;
}
