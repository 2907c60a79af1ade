// Running a prepared statement: the decision between a live result (the
// source table itself behind a working descriptor set) and a result table,
// the result table's layout and indexes, and the four statements.
//
// Result table of a SELECT (exclusive, on disk or in memory):
//   stored field 1        "Row___No", auto-increment: the order rows came in
//   stored fields 2..n+1  the n result columns in select-list order
//   working set           the result columns renumbered from 1; while a run
//                         goes on, one computed integer "Avg__Count"<number>
//                         per AVG column follows them (no expression)
//   indexes               ORDER BY primary (+ Row___No unless it also serves
//                         DISTINCT or GROUP BY), "Distinct" / "GroupBy", or
//                         those as the primary index without ORDER BY; none
//                         at all (natural order) without any of the three
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/conversions.h"
#include "platform/core/paths.h"
#include "engine/engine_error.h"
#include "engine/engine_globals.h"
#include "engine/engine_routines.h"
#include "engine/file_session.h"
#include "engine/index_file.h"
#include "engine/sql_parser.h"
#include "engine/sql_query.h"
#include "engine/table_password.h"
#include "platform/core/files.h"
#include "platform/core/strings.h"
#include "platform/core/system.h"
#include "platform/core/sysutils.h"

namespace {

constexpr char kRowNumberName[] = "Row___No";
constexpr char kAverageCountName[] = "Avg__Count";
constexpr char kResultDescription[] = "Query Result Set";
constexpr int kValueBufferSize = 512;  // a field value (at most 251 bytes) with room to convert

[[noreturn]] void SqlError(const std::string& text) { TExpressionParser::SqlError(text); }

bool IsPlainColumn(const TResultDataField& column) { return !column.Computed && column.AggregateKind == akNone; }

// A key of the result table: stored field numbers with their directions.
struct TResultKey {
  std::vector<uint16_t> Fields;
  std::vector<bool> Descending;
  bool CaseInsensitive = false;
  bool operator==(const TResultKey& other) const {
    return Fields == other.Fields && Descending == other.Descending && CaseInsensitive == other.CaseInsensitive;
  }
};

TDataFile::TIndexDefinition IndexDefinition(const std::string& name, const TResultKey& key) {
  TIndexDescriptor d;
  d.Name = name;
  d.CaseInsensitive = key.CaseInsensitive;
  d.Compression = kcFull;
  d.FieldCount = static_cast<uint8_t>(std::min<size_t>(key.Fields.size(), kMaxKeyFields));
  bool allDescending = !key.Fields.empty();
  for (size_t i = 0; i < d.FieldCount; ++i) {
    d.FieldNumbers[i] = key.Fields[i];
    d.FieldDescending[i] = key.Descending[i] ? 1 : 0;
    allDescending = allDescending && key.Descending[i];
  }
  d.Descending = allDescending;
  TDataFile::TIndexDefinition bytes{};
  d.Encode(bytes.data());
  return bytes;
}

// A private folder of this process for unnamed result tables when the
// session has none: made once, exclusively, inside the user's own
// temporary folder, and removed at exit when empty.
class TPrivateTempFolder {
 public:
  ~TPrivateTempFolder() {
    if (!FPath.empty()) RemoveDirectoryAt(FPath);
  }
  const std::string& Path() {
    if (FPath.empty()) FPath = CreatePrivateTempDirectory("qdbsql");
    return FPath;
  }

 private:
  std::string FPath;
};

std::string PrivateTempFolder() {
  static TPrivateTempFolder folder;
  const std::string& path = folder.Path();
  // Never the current directory instead.
  if (path.empty()) EngineError(qeUnknownOSError, "", "", "", "temporary folder");
  return path;
}

// A fresh table name in the folder; the folder is private, so a name that
// is free now stays free.
std::string FreeTableName(const std::string& folder) {
  static std::atomic<uint32_t> counter{0};
  for (;;) {
    std::string name = WithBackslash(folder) + "QR" + std::to_string(GetCurrentProcessId() % 100000) + "_" +
                       std::to_string(++counter) + ".DAT";
    if (!FileExists(name)) return name;
  }
}

// BCD stored form: digits * 10 followed by the scale digit (sign kept).
int64_t BCDDigits(int64_t stored) { return stored / 10; }
int64_t BCDStored(int64_t digits, int scale) { return digits * 10 + (digits < 0 ? -scale : scale); }

}  // namespace

// ---------------------------------------------------------------- preparing

void TDataQuery::PrepareResult() {
  if (FStatementKind != skSelect) return;
  bool allAggregates = !FResultColumns.empty() && FGroupItems.empty();
  for (const auto& column : FResultColumns) allAggregates = allAggregates && column->AggregateKind != akNone;
  if (allAggregates) {
    FAllAggregates = true;
    FGrouped = true;
  }
  bool canned = !FLiveRequest || FDistinct || FSeveralTables || FSourceTables.size() != 1 || FGrouped ||
                (FOrdered && !FOrderByIndex) || !FResultName.empty();
  if (!canned) {
    // A computed column of a live result is evaluated from the working set:
    // each column it reads must be a plain column of the result.
    FLiveDescriptors.clear();
    FLiveExpressions.clear();
    TDataFile& file = *FSourceTables[0]->DataFile;
    for (size_t i = 0; i < FResultColumns.size() && !canned; ++i) {
      const TResultDataField& column = *FResultColumns[i];
      TFieldDescriptor d;
      TExpressionTree tree;
      if (IsPlainColumn(column)) {
        d = file.WorkingDescriptor(column.SourceFieldNo);
      } else {
        d.SetFieldType(column.DataType);
        d.SetSubtype(column.SubType);
        d.SetScale(column.DataType == fldBCD ? column.Scale : 0);
        if (column.DataType == fldString || column.DataType == fldBytes || column.DataType == fldVarBytes) {
          const int size = column.DataType == fldString ? column.Size - 1 : column.Size;
          d.SetDeclaredSize(static_cast<uint8_t>(std::clamp(size, 1, kMaxDeclaredSize)));
        }
        d.SetComputed(true);
        d.SetExpression(column.ExpressionText);
        tree.reset(CopyExpression(column.Expression.get()));
        // Columns read the working field that holds their source field.
        std::vector<TExpressionNode*> pending{tree.get()};
        while (!pending.empty() && !canned) {
          TExpressionNode* node = pending.back();
          pending.pop_back();
          for (; node != nullptr; node = node->Right) {
            if (node->Left) pending.push_back(node->Left);
            if (node->NodeClass != ncColumn) continue;
            int16_t working = 0;
            for (size_t j = 0; j < FResultColumns.size(); ++j)
              if (IsPlainColumn(*FResultColumns[j]) && FResultColumns[j]->SourceFieldNo == node->FieldNo) {
                working = static_cast<int16_t>(j + 1);
                break;
              }
            if (working == 0) {
              canned = true;
              break;
            }
            node->FieldNo = working;
          }
        }
      }
      d.SetFieldName(column.ResultName.substr(0, kMaxFieldNameLength));
      d.SetFieldNumber(static_cast<int16_t>(i + 1));
      FLiveDescriptors.push_back(d);
      FLiveExpressions.push_back(std::move(tree));
    }
  }
  if (!canned) {
    FLiveResult = true;
    // The join analysis checks the condition against the table's own fields.
    if (FHasCondition) AnalyseJoins();
    InstallLiveDescriptors();
    return;
  }
  FLiveDescriptors.clear();
  FLiveExpressions.clear();
  SetupLinks();

  // The hidden GROUP BY columns follow the n - shown columns shown.
  const int n = static_cast<int>(FResultColumns.size());
  const int shown = n - FHiddenCount;
  if (n + 1 > kMaxFields) SqlError("Too many result columns");
  FResultColumnCount = static_cast<int16_t>(shown);

  // ORDER BY and GROUP BY items to result columns (1-based); a number
  // counts the columns shown, a name of GROUP BY also finds a hidden one,
  // and so does a name of ORDER BY that no shown column has (a grouped
  // column that is not selected).
  auto resolve = [&](int16_t number, const std::string& qualifier, const std::string& name, const char* clause,
                     bool aggregates) {
    if (name.empty()) {
      if (number < 1 || number > shown)
        SqlError("Invalid column number '" + std::to_string(number) + "' specified in " + clause + " clause");
      return static_cast<int>(number);
    }
    int found = ResultColumnByName(qualifier, name, aggregates, aggregates ? shown : n);
    if (found == 0 && aggregates && n > shown) found = ResultColumnByName(qualifier, name, false, n);
    if (found == 0)
      SqlError("Invalid column name '" + name + "' or table correlation name '" + qualifier + "' specified in " +
               clause + " clause");
    return found;
  };

  TResultKey order, second;
  std::string secondName;
  for (const auto& item : FOrderItems) {
    order.Fields.push_back(
        static_cast<uint16_t>(resolve(item->ColumnNo, item->Qualifier, item->ColumnName, "ORDER BY", true) + 1));
    order.Descending.push_back(item->Descending);
  }
  order.CaseInsensitive = FNoCase;
  FExtremeColumn = nullptr;
  if (FGrouped && !FAllAggregates) {
    for (const auto& item : FGroupItems) {
      const int column = resolve(item->ColumnNo, item->Qualifier, item->ColumnName, "GROUP BY", false);
      // A group is never keyed by what is summed up over it.
      if (FResultColumns[column - 1]->AggregateKind != akNone)
        SqlError("Aggregate column '" + FResultColumns[column - 1]->ResultName +
                 "' cannot be used in GROUP BY clause");
      FResultColumns[column - 1]->Grouped = true;
      second.Fields.push_back(static_cast<uint16_t>(column + 1));
      second.Descending.push_back(false);
    }
    if (second.Fields.size() > static_cast<size_t>(kMaxKeyFields))
      SqlError("Maximum number of columns (16) in GROUP BY clause exceeded");
    secondName = "GroupBy";
    // With one MIN or MAX, a column neither grouped nor summed up shows the
    // value of the row that MIN or MAX took (as SQLite answers it); without
    // one, of the group's last row.
    int extremes = 0;
    for (const auto& column : FResultColumns)
      if (column->AggregateKind == akMin || column->AggregateKind == akMax) {
        ++extremes;
        FExtremeColumn = column.get();
      }
    if (extremes != 1) FExtremeColumn = nullptr;
  } else if (FDistinct && !FGrouped) {
    if (n > kMaxKeyFields) SqlError("Maximum number of columns (16) in DISTINCT clause exceeded");
    for (int i = 1; i <= n; ++i) {
      second.Fields.push_back(static_cast<uint16_t>(i + 1));
      second.Descending.push_back(false);
    }
    secondName = "Distinct";
  }

  TDataFile::TTableDefinition definition;
  // The result orders (and finds DISTINCT and GROUP BY values equal) as
  // the statement's WHERE compares when its rows come from tables of one
  // locale; tables without one, or of several, are ordered in the
  // statement's language.
  uint16_t sortId = 0, language = 0;
  if (!RowsCollation(sortId, language) || language == 0) {
    sortId = 0;
    language = FLanguageId;
  }
  definition.Locale = language;
  definition.SortId = sortId;
  definition.BlobBlockSize = kDefaultBlobBlockSize;
  definition.Description = kResultDescription;
  definition.Encrypted = FEncrypted;
  definition.Password = FResultPassword;
  definition.CreateParam1 = 0;
  definition.CreateParam2 = 0;
  definition.PrimaryMayBeEmpty = true;
  FSharedOrderIndex = false;
  if (FOrdered) {
    TResultKey primary = order;
    if (!secondName.empty() && second == order) {
      FSharedOrderIndex = true;
    } else {
      if (!secondName.empty()) definition.SecondaryIndexes.push_back(IndexDefinition(secondName, second));
      // Equal keys keep the order in which their rows came.
      if (primary.Fields.size() < static_cast<size_t>(kMaxKeyFields)) {
        primary.Fields.push_back(1);
        primary.Descending.push_back(false);
      }
    }
    definition.PrimaryIndex = IndexDefinition("", primary);
  } else if (!secondName.empty()) {
    definition.PrimaryIndex = IndexDefinition("", second);
  } else {
    // No key at all: the rows stay in the order they were added.
    TIndexDescriptor natural;
    natural.Unique = true;
    natural.Compression = kcFull;
    natural.Encode(definition.PrimaryIndex.data());
  }

  // Fields.
  TFieldDescriptor rowNumber;
  rowNumber.SetFieldNumber(1);
  rowNumber.SetFieldName(kRowNumberName);
  rowNumber.SetFieldType(fldInteger);
  rowNumber.SetSubtype(fldstAutoInc);
  definition.Fields.push_back(rowNumber);
  for (int i = 0; i < n; ++i) {
    TResultDataField& column = *FResultColumns[i];
    TFieldDescriptor d;
    if (IsPlainColumn(column)) {
      const TFieldDescriptor& source = column.SourceTable->DataFile->WorkingDescriptor(column.SourceFieldNo);
      d.SetFieldType(source.FieldType());
      d.SetSubtype(source.IsAutoInc() ? static_cast<uint8_t>(fldstNone) : source.Subtype());
      d.SetDeclaredSize(source.DeclaredSize());
      d.SetScale(source.Scale());
    } else {
      uint8_t type = column.DataType;
      uint8_t subtype = column.SubType;
      if (column.AggregateKind == akAvg) {
        type = fldFloat;
        subtype = fldstNone;
      } else if (column.AggregateKind == akCount) {
        type = fldInteger;
        subtype = fldstNone;
      } else if (type == 0) {
        type = fldString;  // an untyped NULL
      } else if (column.AggregateKind == akSum) {
        // A total is exact: a sum of 16-bit numbers is an Integer, one of
        // 32-bit numbers a Float (whole numbers exact to 2^53); one of
        // Extended values the Float they are read as.
        if (type == fldSmallInt || type == fldWord) {
          type = fldInteger;
          subtype = fldstNone;
        } else if (type == fldInteger || type == fldLongWord || type == fldExtended) {
          type = fldFloat;
          subtype = fldstNone;
        }
      }
      if (type == fldInteger && subtype == fldstAutoInc) subtype = fldstNone;
      d.SetFieldType(type);
      d.SetSubtype(subtype);
      if (type == fldString || type == fldBytes || type == fldVarBytes) {
        // The value's size holds the terminator of a text; a size that
        // would wrap or pass the engine's limit is bounded.
        const int size = type == fldString ? static_cast<int>(column.Size) - 1 : column.Size;
        d.SetDeclaredSize(static_cast<uint8_t>(std::clamp(size, 1, kMaxDeclaredSize)));
      }
      if (type == fldBCD) d.SetScale(column.Scale);
      column.DataType = type;
    }
    d.SetFieldName(column.ResultName.substr(0, kMaxFieldNameLength));
    d.SetFieldNumber(static_cast<int16_t>(i + 2));
    column.ResultFieldNo = static_cast<int16_t>(i + 1);
    definition.Fields.push_back(d);
  }

  // The file.
  TFileSession& session = *CurrentFileSession();
  std::string fileName;
  if (FResultName.empty()) {
    fileName = !session.PrivateDir.empty() ? session.TempFileName(false) : FreeTableName(PrivateTempFolder());
  } else if (HasPath(FResultName)) {
    fileName = FResultName;
  } else if (!session.PrivateDir.empty()) {
    fileName = WithBackslash(session.PrivateDir) + FResultName;
  } else if (FInMemoryResult) {
    fileName = FResultName;
  } else {
    // Without a private directory a named result goes beside the tables of
    // the statement, never into whatever the current directory is.
    const std::string& source = FSourceTables.empty() ? std::string() : FSourceTables[0]->TableName;
    const size_t separator = source.find_last_of(":\\/");
    fileName = separator != std::string::npos ? source.substr(0, separator + 1) + FResultName
               : !FDirectory.empty()           ? WithBackslash(FDirectory) + FResultName
                                               : WithBackslash(PrivateTempFolder()) + FResultName;
  }
  auto file = std::make_unique<TDataFile>(this);
  file->SetInMemory(FInMemoryResult);
  file->SetExclusive(true);
  file->SetFileName(fileName);
  // An unnamed result goes when closed: nobody opens it after a kill.
  definition.Scratch = FResultName.empty();
  file->CreateTable(definition);
  if (FResultName.empty()) file->SetDeleteOnClose(true);
  {
    // The session knows the result's password only for the opening.
    struct TPasswordGuard {
      TFileSession& Session;
      std::string Password;
      bool Added = false;
      ~TPasswordGuard() {
        if (Added) Session.RemovePassword(Password);
      }
    } guard{session, FResultPassword};
    if (FEncrypted && !session.HasPassword(FResultPassword)) {
      session.AddPassword(FResultPassword);
      guard.Added = true;
    }
    try {
      file->OpenFile();
    } catch (...) {
      if (FResultName.empty()) {
        try {
          file->DeleteTable();
        } catch (...) {
          // The open's failure is the one reported.
        }
      }
      throw;
    }
  }
  file->SetBelongsToQuery(true);
  file->SetSkipDuplicateCheck(true);
  std::vector<TFieldDescriptor> working;
  for (int i = 0; i < shown; ++i) {
    TFieldDescriptor d = file->StoredDescriptor(i + 2);
    d.SetFieldNumber(static_cast<int16_t>(i + 1));
    working.push_back(d);
  }
  file->SetWorkingDescriptors(std::move(working), {});
  int16_t countNo = static_cast<int16_t>(n);
  for (auto& column : FResultColumns)
    if (column->AggregateKind == akAvg) column->CountFieldNo = ++countNo;
  FResultFile = std::move(file);
}

void TDataQuery::InstallLiveDescriptors() {
  std::vector<TExpressionTree> trees;
  for (const auto& tree : FLiveExpressions) trees.emplace_back(CopyExpression(tree.get()));
  FSourceTables[0]->DataFile->SetWorkingDescriptors(FLiveDescriptors, std::move(trees));
}

void TDataQuery::ReleaseResult() noexcept {
  for (const auto& table : FSourceTables)
    if (table->DataFile) table->DataFile->SetBelongsToQuery(false);
  if (FResultFile) {
    FResultFile->SetBelongsToQuery(false);
    try {
      FResultFile->CloseFile();
    } catch (...) {
      // Freeing never raises; the handles are closed in any case.
    }
    FResultFile.reset();
  }
}

// ---------------------------------------------------------------- running

// One run of a statement: the scan, the values it forms and the locks it
// holds, released however the run ends.
class TQueryRun {
 public:
  explicit TQueryRun(TDataQuery& query) : Q(query) {}
  // Every release is tried, whatever an earlier one did: the end of a run
  // never raises past the failure that may have ended it.
  ~TQueryRun() {
    for (TDataFile* file : FReadLocked) {
      try {
        file->UnlockForReading();
      } catch (...) {
        // Closing the file ends the lock in any case.
      }
    }
    if (FTableLocked != nullptr) {
      try {
        FTableLocked->UnlockTable();
      } catch (...) {
        // As above.
      }
    }
    if (Q.FResultFile && !Q.FLiveResult) {
      try {
        Q.FResultFile->CloseAllBlobs();
        if (FCountsShown) Q.FResultFile->DropWorkingDescriptors(Q.FAverageCount + Q.FHiddenCount);
      } catch (...) {
        // The next run shows and hides the count columns anew.
      }
    }
  }
  TQueryRun(const TQueryRun&) = delete;
  TQueryRun& operator=(const TQueryRun&) = delete;

  int Select(TDataFile*& result);
  void Insert();
  void UpdateOrDelete();

 private:
  // Filled by CurrentValue alone, which clears it first.
  struct TValue {
    bool Null = true;
    uint8_t Type = 0;
    uint8_t Bytes[kValueBufferSize];
  };
  // The progress of a scan over the driving table; true when it is to stop.
  bool Progress(TDataFile& driving, int32_t total);
  void LockForReading();
  // The current value of a column (an aggregate's argument) into value, in
  // the result column's type.
  void CurrentValue(const TResultDataField& column, TValue& value);
  // Stores a plain or computed column into the result record; answers a
  // code other than 0 when a source blob could not be copied.
  uint16_t StoreColumn(const TResultDataField& column, uint8_t* record);
  uint16_t CopyBlob(const TResultDataField& column, uint8_t* record);
  void StartGroup(uint8_t* record);
  // Every aggregate column of the result takes the current row into the
  // group's record; counts are the group's non-NULL counts, one per column.
  // Answers whether the row gives the group the values of the columns
  // that follow its one MIN or MAX: its value was taken, or no value yet.
  bool AccumulateRow(uint8_t* group, std::vector<int32_t>& counts);
  // The row's plain values, read from record, go into the group's record:
  // with bare false the grouped columns, and the others unless they follow
  // the row of the one MIN or MAX; with bare true just those, NULL too.
  // Blob columns are left as they are.
  void CopyPlainValues(const uint8_t* record, uint8_t* group, bool bare);
  // AccumulateRow, then CopyPlainValues(record, group, true) when the row
  // gives the group those values.
  void AccumulateAndFollow(const uint8_t* record, uint8_t* group, std::vector<int32_t>& counts);
  bool Accumulate(const TResultDataField& column, uint8_t* record, std::vector<int32_t>& counts, size_t slot);
  void FinishAverages(uint8_t* record, const std::vector<int32_t>& counts);
  // Evaluates value i of the statement for the current row of buffer and
  // stores it into its target column there.
  void StoreTarget(TDataFile& file, uint8_t* buffer, size_t i, TColumnCallback columns, const char* statement);
  void StoreTargetValue(TDataFile& file, uint8_t* buffer, const TUpdateDataField& target,
                        const TUpdateDataValue& value, const TExpressionNode& result, bool wrapped,
                        const char* statement);

  class TGroupTable;

  TDataQuery& Q;
  std::vector<TDataFile*> FReadLocked;
  TDataFile* FTableLocked = nullptr;
  bool FCountsShown = false;
  int32_t FLastSequence = -1;
  int32_t FCounter = 0;
};

bool TQueryRun::Progress(TDataFile& driving, int32_t total) {
  const int32_t sequence = driving.SequenceNumber();
  if (sequence == FLastSequence) return false;
  FLastSequence = sequence;
  ++FCounter;
  const int32_t percent =
      total > 0 ? static_cast<int32_t>(std::trunc(static_cast<double>(FCounter) / total * 100.0)) : 100;
  return Q.ReportProgress(FCounter, percent);
}

void TQueryRun::LockForReading() {
  for (const auto& table : Q.FSourceTables) {
    // A refusal is 10249 with the table's name.
    table->DataFile->LockForReading();
    FReadLocked.push_back(table->DataFile.get());
  }
}

void TQueryRun::CurrentValue(const TResultDataField& column, TValue& value) {
  value.Null = true;
  std::memset(value.Bytes, 0, sizeof value.Bytes);
  const TExpressionNode* expression = column.Expression.get();
  if (column.AggregateKind != akNone) expression = expression != nullptr ? expression->Left : nullptr;
  const TFieldDescriptor& target = Q.FResultFile->WorkingDescriptor(column.ResultFieldNo);
  value.Type = target.FieldType();
  TExpressionNode node;
  if (!column.Computed && column.SourceTable != nullptr) {
    TDataFile& source = *column.SourceTable->DataFile;
    const TFieldDescriptor& d = source.WorkingDescriptor(column.SourceFieldNo);
    // Only the value's own bytes are read below; they start out cleared
    // (the rest of the buffer is never looked at).
    uint8_t raw[kValueBufferSize];
    std::memset(raw, 0, std::min<size_t>(d.DataSize(), sizeof raw));
    const bool isNull = source.GetField(column.SourceFieldNo, column.SourceTable->RecordBuffer.data(), raw);
    if (isNull) return;
    if (d.FieldType() == value.Type && (value.Type != fldBCD || d.Scale() == target.Scale())) {
      std::memcpy(value.Bytes, raw, std::min<size_t>(d.DataSize(), sizeof value.Bytes));
      value.Null = false;
      return;
    }
    std::memset(&node, 0, sizeof node);
    node.NodeClass = ncConstant;
    node.DataType = d.FieldType();
    node.SubType = d.Subtype();
    node.Scale = d.Scale();
    node.Size = static_cast<uint8_t>(std::min<int>(d.DataSize(), kExprValueSize));
    std::memcpy(node.Value, raw, std::min<size_t>(d.DataSize(), sizeof node.Value));
  } else {
    std::memset(&node, 0, sizeof node);
    EvaluateExpression(expression, nullptr, &Q, node, Q.FSortId, Q.FLanguageId, &TDataQuery::FetchColumn);
    if (node.IsNull) return;
  }
  if (value.Type == fldString) {
    std::memcpy(value.Bytes, node.Value, sizeof node.Value);
    if (node.DataType != fldString) {
      const int length = node.DataType == fldString ? static_cast<int>(strnlen(
                                                          reinterpret_cast<const char*>(node.Value), kExprValueSize))
                                                    : node.Size;
      if (!ConvertFieldValue(node.DataType, length, node.Scale, value.Bytes, target.DeclaredSize(), fldString))
        return;
    }
  } else if (!CoerceValue(node, target, value.Bytes)) {
    return;
  }
  value.Null = false;
}

uint16_t TQueryRun::CopyBlob(const TResultDataField& column, uint8_t* record) {
  TSourceDataFile& table = *column.SourceTable;
  TDataFile& source = *table.DataFile;
  std::vector<uint8_t> buffer(table.RecordBuffer);
  uint8_t reference[8] = {};
  if (source.GetField(column.SourceFieldNo, buffer.data(), reference)) return 0;
  const std::string blobFile = ChangeFileExt(source.FileName(), ".BLB");
  // The run ends with 11047, whose own text names no blob; the failure text
  // says which blob could not be read, in which file, and why.
  auto unreadable = [&](int code, const std::string& why) {
    Q.FFailureText = "The blob of record " + std::to_string(le::Get32(buffer.data() + 1)) + ", field " +
                     source.WorkingDescriptor(column.SourceFieldNo).FieldName() + ", in " + blobFile +
                     " cannot be read: " + why;
    Q.FFailureCode = code;
    Q.FFailureFile = blobFile;
    return qeUnknownOSError;
  };
  auto codeText = [&](uint16_t code) {
    TEngineErrorContext context;
    context.DataFileName = blobFile;
    return ComposeEngineErrorMessage(code, context);
  };
  std::string data;
  try {
    if (const uint16_t code = source.OpenBlob(buffer.data(), column.SourceFieldNo))
      return unreadable(code, codeText(code));
    uint32_t size = 0;
    uint16_t code = source.BlobSize(buffer.data(), column.SourceFieldNo, size);
    if (code == 0) {
      data.resize(size);
      uint32_t read = 0;
      code = size == 0 ? 0 : source.ReadBlob(buffer.data(), column.SourceFieldNo, 0, size, data.data(), read);
    }
    source.CloseBlob(buffer.data(), column.SourceFieldNo);
    if (code != 0) return unreadable(code, codeText(code));
  } catch (const EQdbEngineError& e) {
    // A lock that could not be had is reported as what it is.
    if (e.ErrorCode == qeLockFailure) throw;
    return unreadable(e.ErrorCode,
                      e.Errors.empty() ? codeText(static_cast<uint16_t>(e.ErrorCode)) : e.Errors.front().Message);
  }
  if (data.empty()) return 0;
  TDataFile& result = *Q.FResultFile;
  const int field = column.ResultFieldNo;
  CheckEngineResult(result.OpenBlob(record, field));
  CheckEngineResult(result.WriteBlob(record, field, 0, static_cast<uint32_t>(data.size()), data.data()));
  return 0;
}

uint16_t TQueryRun::StoreColumn(const TResultDataField& column, uint8_t* record) {
  TDataFile& result = *Q.FResultFile;
  if (!column.Computed && column.SourceTable != nullptr &&
      result.WorkingDescriptor(column.ResultFieldNo).FieldType() == fldBlob)
    return CopyBlob(column, record);
  TValue value;
  CurrentValue(column, value);
  if (column.Computed) {
    // A computed value is stored as it came: a NULL number as 0, a text
    // as NULL only when it is empty.
    if (value.Null) std::memset(value.Bytes, 0, sizeof value.Bytes);
    result.SetField(column.ResultFieldNo, record, value.Bytes);
  } else if (!value.Null) {
    result.SetField(column.ResultFieldNo, record, value.Bytes);
  }
  return 0;
}

void TQueryRun::StartGroup(uint8_t* record) {
  TDataFile& result = *Q.FResultFile;
  for (const auto& column : Q.FResultColumns) {
    if (column->AggregateKind == akNone) continue;
    uint8_t zero[kValueBufferSize] = {};
    // A BCD zero carries its column's scale: it is then the very 0 the
    // column shows, and a key of it sorts where 0 sorts.
    const TFieldDescriptor& d = result.WorkingDescriptor(column->ResultFieldNo);
    if (d.FieldType() == fldBCD) le::Put64(zero, static_cast<uint64_t>(BCDStored(0, d.Scale())));
    result.SetField(column->ResultFieldNo, record, zero);
    if (column->CountFieldNo != 0) result.SetField(column->CountFieldNo, record, zero);
  }
}

namespace {

int CompareValues(uint8_t type, const uint8_t* a, const uint8_t* b, uint16_t language, uint16_t sortId) {
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  int32_t i32a, i32b;
  int16_t i16a, i16b;
  uint16_t u16a, u16b;
  uint32_t u32a, u32b;
  double da, db;
  int64_t i64a, i64b;
  switch (type) {
    case fldString:
      return EngineCompareText(language, sortId, reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b),
                               false, 0);
    case fldDate: case fldTime: case fldInteger:
      std::memcpy(&i32a, a, 4);
      std::memcpy(&i32b, b, 4);
      return sign(i32a, i32b);
    case fldSmallInt:
      std::memcpy(&i16a, a, 2);
      std::memcpy(&i16b, b, 2);
      return sign(i16a, i16b);
    case fldBoolean: case fldWord:
      std::memcpy(&u16a, a, 2);
      std::memcpy(&u16b, b, 2);
      return sign(u16a, u16b);
    case fldLongWord:
      std::memcpy(&u32a, a, 4);
      std::memcpy(&u32b, b, 4);
      return sign(u32a, u32b);
    case fldFloat: case fldTimeStamp:
      std::memcpy(&da, a, 8);
      std::memcpy(&db, b, 8);
      return sign(da, db);
    case fldExtended:
      return sign(ExtendedToDouble(a), ExtendedToDouble(b));
    case fldBCD:
      std::memcpy(&i64a, a, 8);
      std::memcpy(&i64b, b, 8);
      return sign(BCDDigits(i64a), BCDDigits(i64b));
    default:
      return CompareBytes(a, b, 8);
  }
}

// Adds value to sum, both in the form of type; false when a whole-number
// total leaves its type's range (nothing is stored then).
bool AddValues(uint8_t type, int scale, uint8_t* sum, const uint8_t* value) {
  switch (type) {
    case fldSmallInt: {
      int16_t a, b;
      std::memcpy(&a, sum, 2);
      std::memcpy(&b, value, 2);
      const int total = a + b;
      if (total < INT16_MIN || total > INT16_MAX) return false;
      a = static_cast<int16_t>(total);
      std::memcpy(sum, &a, 2);
      break;
    }
    case fldWord: {
      uint16_t a, b;
      std::memcpy(&a, sum, 2);
      std::memcpy(&b, value, 2);
      const int total = a + b;
      if (total > UINT16_MAX) return false;
      a = static_cast<uint16_t>(total);
      std::memcpy(sum, &a, 2);
      break;
    }
    case fldInteger: case fldDate: case fldTime: {
      int32_t a, b;
      std::memcpy(&a, sum, 4);
      std::memcpy(&b, value, 4);
      const int64_t total = int64_t{a} + b;
      if (total < INT32_MIN || total > INT32_MAX) return false;
      a = static_cast<int32_t>(total);
      std::memcpy(sum, &a, 4);
      break;
    }
    case fldLongWord: {
      uint32_t a, b;
      std::memcpy(&a, sum, 4);
      std::memcpy(&b, value, 4);
      const uint64_t total = uint64_t{a} + b;
      if (total > UINT32_MAX) return false;
      a = static_cast<uint32_t>(total);
      std::memcpy(sum, &a, 4);
      break;
    }
    case fldFloat: case fldTimeStamp: {
      double a, b;
      std::memcpy(&a, sum, 8);
      std::memcpy(&b, value, 8);
      a += b;
      std::memcpy(sum, &a, 8);
      break;
    }
    case fldBCD: {
      int64_t a, b;
      std::memcpy(&a, sum, 8);
      std::memcpy(&b, value, 8);
      a = BCDStored(BCDDigits(a) + BCDDigits(b), scale);
      std::memcpy(sum, &a, 8);
      break;
    }
    default:
      break;
  }
  return true;
}

}  // namespace

bool TQueryRun::AccumulateRow(uint8_t* group, std::vector<int32_t>& counts) {
  size_t slot = 0;
  bool taken = false;
  for (const auto& column : Q.FResultColumns) {
    if (column->AggregateKind == akNone) continue;
    const bool took = Accumulate(*column, group, counts, slot);
    // Until a value is taken, the row is the group's last one.
    if (column.get() == Q.FExtremeColumn && (took || counts[slot] == 0)) taken = true;
    ++slot;
  }
  return taken;
}

void TQueryRun::CopyPlainValues(const uint8_t* record, uint8_t* group, bool bare) {
  TDataFile& out = *Q.FResultFile;
  for (const auto& column : Q.FResultColumns) {
    if (column->AggregateKind != akNone || out.WorkingDescriptor(column->ResultFieldNo).FieldType() == fldBlob)
      continue;
    if ((Q.FExtremeColumn != nullptr && !column->Grouped) != bare) continue;
    uint8_t value[kValueBufferSize] = {};
    if (!out.GetField(column->ResultFieldNo, record, value)) {
      out.SetField(column->ResultFieldNo, group, value);
    } else if (bare) {
      out.SetField(column->ResultFieldNo, group, nullptr);
    }
  }
}

void TQueryRun::AccumulateAndFollow(const uint8_t* record, uint8_t* group, std::vector<int32_t>& counts) {
  if (AccumulateRow(group, counts) && record != group) CopyPlainValues(record, group, true);
}

// Answers whether a MIN or MAX took the row's value.
bool TQueryRun::Accumulate(const TResultDataField& column, uint8_t* record, std::vector<int32_t>& counts,
                           size_t slot) {
  TDataFile& result = *Q.FResultFile;
  const int field = column.ResultFieldNo;
  const TFieldDescriptor& d = result.WorkingDescriptor(field);
  uint8_t current[kValueBufferSize] = {};
  result.GetField(field, record, current);
  if (column.AggregateKind == akCount && column.CountAll) {
    int32_t count;
    std::memcpy(&count, current, 4);
    ++count;
    result.SetField(field, record, &count);
    return false;
  }
  // In the result column's type: an AVG sum is a double whatever its
  // argument's type.
  TValue value;
  CurrentValue(column, value);
  if (value.Null) return false;
  bool taken = false;
  switch (column.AggregateKind) {
    case akSum: case akAvg:
      if (!AddValues(d.FieldType(), d.Scale(), current, value.Bytes))
        SqlError("The sum of column " + column.ResultName + " is beyond the range of its type");
      break;
    case akMin: case akMax: {
      const int order = CompareValues(d.FieldType(), value.Bytes, current, Q.FLanguageId, Q.FSortId);
      taken = counts[slot] == 0 || (column.AggregateKind == akMin ? order < 0 : order > 0);
      if (taken) std::memcpy(current, value.Bytes, d.DataSize());
      break;
    }
    case akCount: {
      int32_t count;
      std::memcpy(&count, current, 4);
      ++count;
      std::memcpy(current, &count, 4);
      break;
    }
    default:
      break;
  }
  ++counts[slot];
  result.SetField(field, record, current);
  if (column.CountFieldNo != 0) result.SetField(column.CountFieldNo, record, &counts[slot]);
  return taken;
}

void TQueryRun::FinishAverages(uint8_t* record, const std::vector<int32_t>& counts) {
  TDataFile& result = *Q.FResultFile;
  size_t slot = 0;
  for (const auto& column : Q.FResultColumns) {
    if (column->AggregateKind == akNone) continue;
    if (column->AggregateKind == akAvg) {
      double sum = 0;
      result.GetField(column->ResultFieldNo, record, &sum);
      const double average = counts[slot] == 0 ? 0.0 : sum / counts[slot];
      result.SetField(column->ResultFieldNo, record, &average);
    }
    ++slot;
  }
}

// The groups of a GROUP BY run held in memory beside the result table.
// Which group a row joins is still decided by the result's GroupBy index:
// a row whose grouped bytes have not been seen yet is looked up there, and
// a new group's record is inserted at once (so its Row___No is the one of
// its first row). Only repeats of bytes already looked up are answered
// from memory; identical bytes make identical keys, so the index would
// have answered the same. A group's record image takes each row's changes
// in memory as the record in the file would have, and goes to the file
// once at the end. A change of the grouped values' bytes themselves (a
// later row equal under the index's comparison but not byte for byte) is
// written at once, as the index may have to follow it.
class TQueryRun::TGroupTable {
 public:
  TGroupTable(TQueryRun& run, size_t aggregates)
      : R(run), Out(*run.Q.FResultFile), FAggregates(aggregates),
        FRecordSize(static_cast<size_t>(Out.RecordBufferSize())), FBefore(FRecordSize),
        FWriteThrough(AggregateKeyed()) {}
  TGroupTable(const TGroupTable&) = delete;
  TGroupTable& operator=(const TGroupTable&) = delete;

  // Adds the row whose grouped values record holds (the rest of it as
  // InitRecordBuffer left it); found is a record-sized scratch buffer.
  void Add(uint8_t* record, uint8_t* found) {
    FKey.assign(reinterpret_cast<const char*>(record), FRecordSize);
    TGroup* group = nullptr;
    if (auto hit = FSlotsByBytes.find(FKey); hit != FSlotsByBytes.end()) {
      group = &FGroups[hit->second];
      if (group->Image.empty()) group = nullptr;
    }
    if (group == nullptr) {
      if (!Out.SearchFullKey(record, found)) {
        NewGroup(record, found);
        return;
      }
      Out.CloseAllBlobs();
      const uint32_t slot = le::Get32(found + 1);
      auto [it, added] = FGroups.try_emplace(slot);
      group = &it->second;
      if (added) {
        group->Counts.assign(FAggregates, 0);
        FOrder.push_back(slot);
      }
      if (group->Image.empty()) Hold(*group, found);
      Remember(slot);
    }
    uint8_t* image = group->Image.data();
    // The row's values go into the group's record; the same bytes as the
    // last row's that went there would store the same values again.
    bool keyChanged = false;
    if (group->LastBytes != FKey) {
      std::memcpy(FBefore.data(), image, FRecordSize);
      R.CopyPlainValues(record, image, false);
      keyChanged = std::memcmp(FBefore.data(), image, FRecordSize) != 0;
      group->LastBytes = FKey;
    }
    R.AccumulateAndFollow(record, image, group->Counts);
    group->Pending = true;
    if (FWriteThrough) {
      Write(*group);
    } else if (keyChanged) {
      // Bytes that led here may now lead elsewhere: they are looked up anew.
      Write(*group);
      FSlotsByBytes.clear();
    }
  }

  // Every held change goes to the file.
  void Finish() {
    for (uint32_t slot : FOrder) {
      TGroup& group = FGroups[slot];
      if (group.Pending) Write(group);
    }
  }

  const std::vector<int32_t>* CountsOf(uint32_t slot) const {
    auto it = FGroups.find(slot);
    return it == FGroups.end() ? nullptr : &it->second.Counts;
  }

 private:
  struct TGroup {
    std::vector<uint8_t> Image;  // empty while only the file holds the record
    std::string LastBytes;       // of the last row whose values went into Image
    std::vector<int32_t> Counts;
    bool Pending = false;  // Image holds changes the file has not had yet
  };
  // Held images beyond this go to the file and leave memory (the counts
  // stay), so that a run over many groups does not grow without bound; the
  // bytes already looked up are limited alike and simply forgotten.
  static constexpr size_t kHeldBytes = size_t{16} << 20;

  // Whether an index of the result orders by an aggregate column (ORDER
  // BY COUNT(*)), or by a column that follows the row of the one MIN or
  // MAX: each row's change then moves the group's keys, and the index
  // pages come out as they do only when every change is written in its
  // turn.
  bool AggregateKeyed() const {
    const TDataQuery& q = R.Q;
    for (int i = 0; i < Out.IndexCount(); ++i) {
      const TIndexDescriptor d = TIndexDescriptor::Decode(Out.IndexDefinition(i).data());
      for (int f = 0; f < d.FieldCount && f < kMaxKeyFields; ++f)
        for (const auto& column : q.FResultColumns)
          if ((column->AggregateKind != akNone || (q.FExtremeColumn != nullptr && !column->Grouped)) &&
              d.FieldNumbers[f] == column->ResultFieldNo + 1)
            return true;
    }
    return false;
  }

  void NewGroup(uint8_t* record, uint8_t* found) {
    std::vector<int32_t> counts(FAggregates, 0);
    R.StartGroup(record);
    R.AccumulateRow(record, counts);
    Out.InsertRecord(record, true);
    Out.CloseAllBlobs();
    const uint32_t number = le::Get32(record + 1);
    TGroup& group = FGroups[number];
    group.Counts = std::move(counts);
    FOrder.push_back(number);
    // The image is the record as the file now holds it; the grouped values
    // are those just inserted, so the lookup finds this very record.
    if (Out.SearchFullKey(record, found) && le::Get32(found + 1) == number) {
      Hold(group, found);
      group.LastBytes = FKey;
      Remember(number);
    }
  }

  void Hold(TGroup& group, const uint8_t* stored) {
    if (FHeld + 2 * FRecordSize > kHeldBytes) Release();
    group.Image.assign(stored, stored + FRecordSize);
    group.LastBytes.clear();
    FHeld += 2 * FRecordSize;
  }

  // The current row's bytes lead to the group in record number from now on.
  void Remember(uint32_t number) {
    if ((FSlotsByBytes.size() + 1) * FRecordSize > kHeldBytes) FSlotsByBytes.clear();
    FSlotsByBytes.emplace(FKey, number);
  }

  void Release() {
    for (auto& [slot, group] : FGroups) {
      if (group.Pending) Write(group);
      std::vector<uint8_t>().swap(group.Image);
      std::string().swap(group.LastBytes);
    }
    FSlotsByBytes.clear();
    FHeld = 0;
  }

  void Write(TGroup& group) {
    const uint32_t number = le::Get32(group.Image.data() + 1);
    if (!Out.GoToRecord(number)) EngineError(qeRecordNotFound, Out.FileName());
    Out.UpdateRecord(group.Image.data(), false, true);
    group.Pending = false;
  }

  TQueryRun& R;
  TDataFile& Out;
  const size_t FAggregates;
  const size_t FRecordSize;
  std::unordered_map<uint32_t, TGroup> FGroups;  // by record number
  std::vector<uint32_t> FOrder;                   // record numbers as the groups began
  std::unordered_map<std::string, uint32_t> FSlotsByBytes;
  std::string FKey;
  std::vector<uint8_t> FBefore;
  const bool FWriteThrough;
  size_t FHeld = 0;
};

namespace {

// A row's values come from one committed state of each table. A record is
// read whole, but its blobs are read after it: when another program's
// change ran in between (the table noticed a change since the row's
// records were read), the row is stored again from the tables' records as
// they are now, read under their operation locks, which are held until the
// row is stored, so that the second reading cannot be interrupted.
class TRowReads {
 public:
  explicit TRowReads(const std::vector<std::unique_ptr<TSourceDataFile>>& tables) : FTables(tables) {}
  // Before the tables move on to the next row: the locks of the last row go.
  void Note() {
    FHeld.clear();
    FNoted.clear();
    for (const auto& table : FTables) FNoted.push_back(table->DataFile->NoticedChanges());
  }
  // Whether a table noticed a change since Note().
  bool Torn() const {
    for (size_t i = 0; i < FTables.size() && i < FNoted.size(); ++i)
      if (FTables[i]->DataFile->NoticedChanges() != FNoted[i]) return true;
    return false;
  }
  // Reads each table's current record again under its operation lock;
  // false when one of them no longer stands on a record. Tables showing an
  // outer join's missing record keep their blank one.
  bool Reread(const std::vector<TSourceDataLink*>& incoming) {
    for (size_t i = 0; i < FTables.size(); ++i) {
      TSourceDataFile& table = *FTables[i];
      TDataFile& file = *table.DataFile;
      if (i < incoming.size() && incoming[i] != nullptr && incoming[i]->OuterRowProduced) continue;
      FHeld.push_back(std::make_unique<TDataFile::TOperationScope>(file));
      file.LockForOperation();
      if (file.GetCurrent(table.RecordBuffer.data(), false) != 0) return false;
    }
    Note();
    return true;
  }

 private:
  const std::vector<std::unique_ptr<TSourceDataFile>>& FTables;
  std::vector<uint32_t> FNoted;
  std::vector<std::unique_ptr<TDataFile::TOperationScope>> FHeld;
};

}  // namespace

int TQueryRun::Select(TDataFile*& result) {
  result = nullptr;
  Q.PlaceConditions();
  TDataFile& driving = *Q.FSourceTables[0]->DataFile;
  if (Q.FLiveResult) {
    driving.SetBelongsToQuery(true);
    driving.SetIndexNumber(Q.FOrderByIndex ? Q.FOrderIndexNo : 0);
    driving.GoFirst();
    result = &driving;
    return 0;
  }

  if (Q.FWithLocks) LockForReading();
  TDataFile& out = *Q.FResultFile;
  out.EmptyTable();
  const bool grouped = Q.FGrouped && !Q.FAllAggregates;
  if ((Q.FDistinct && !Q.FGrouped) || grouped) {
    if (!Q.FOrdered || Q.FSharedOrderIndex) {
      out.SetIndexNumber(0);
    } else {
      out.SetIndexName(grouped ? "GroupBy" : "Distinct");
    }
  } else {
    out.SetIndexNumber(0);
  }
  if (Q.FAverageCount > 0 || Q.FHiddenCount > 0) {
    // While the run goes on, the hidden GROUP BY columns and the count
    // columns follow the columns shown.
    std::vector<TFieldDescriptor> counts;
    for (int i = Q.FResultColumnCount; i < static_cast<int>(Q.FResultColumns.size()); ++i) {
      TFieldDescriptor d = out.StoredDescriptor(i + 2);
      d.SetFieldNumber(static_cast<int16_t>(i + 1));
      counts.push_back(d);
    }
    for (const auto& column : Q.FResultColumns) {
      if (column->CountFieldNo == 0) continue;
      TFieldDescriptor d;
      d.SetFieldName(kAverageCountName + std::to_string(column->CountFieldNo));
      d.SetFieldType(fldInteger);
      d.SetComputed(true);
      d.SetFieldNumber(column->CountFieldNo);
      counts.push_back(d);
    }
    out.AppendWorkingDescriptors(std::move(counts), {});
    FCountsShown = true;
  }
  const size_t recordSize = static_cast<size_t>(out.RecordBufferSize());
  std::vector<uint8_t> record(recordSize), found(recordSize);
  size_t aggregates = 0;
  for (const auto& column : Q.FResultColumns)
    if (column->AggregateKind != akNone) ++aggregates;

  if (Q.FAllAggregates && Q.FSourceTables.size() == 1 && Q.FResultColumns.size() == 1 &&
      Q.FResultColumns[0]->AggregateKind == akCount) {
    // One COUNT over one table: the records its filters let through.
    const int32_t count = driving.CountRecords();
    out.InitRecordBuffer(record.data());
    out.SetField(Q.FResultColumns[0]->ResultFieldNo, record.data(), &count);
    out.InsertRecord(record.data(), true);
    Q.ReportProgress(count, 100);
  } else {
    const int32_t total = driving.CountRecords();
    bool any = false;
    std::vector<int32_t> groupCounts(aggregates, 0);
    // The non-NULL values added per group and aggregate column, by the
    // group record's row id, until the final division.
    std::unordered_map<uint32_t, std::vector<int32_t>> counts;
    std::unique_ptr<TGroupTable> heldGroups;
    if (grouped && std::none_of(Q.FResultColumns.begin(), Q.FResultColumns.end(), [&](const auto& column) {
          return out.WorkingDescriptor(column->ResultFieldNo).FieldType() == fldBlob;
        }))
      heldGroups = std::make_unique<TGroupTable>(*this, aggregates);
    if (Q.FAllAggregates) out.InitRecordBuffer(record.data());
    TRowReads reads(Q.FSourceTables);
    // Stores the row's plain columns (every column when not grouped) into
    // the record, as one version of each table's record; answers a code, or
    // -1 when the row is no longer there.
    auto storeRow = [&](bool plainOnly) -> int {
      for (;;) {
        out.InitRecordBuffer(record.data());
        int code = 0;
        for (const auto& column : Q.FResultColumns)
          if (code == 0 && (!plainOnly || column->AggregateKind == akNone)) code = StoreColumn(*column, record.data());
        // A blob that could not be read because the record was older than
        // the blob file is read again with the record.
        if (!reads.Torn()) return code;
        out.CloseAllBlobs();
        if (!reads.Reread(Q.FIncomingLinks) || !Q.ResidualPasses()) return -1;
      }
    };
    reads.Note();
    for (bool more = Q.FirstRowCombination(); more; reads.Note(), more = Q.NextRowCombination()) {
      if (Progress(driving, total)) break;
      if (!Q.ResidualPasses()) continue;
      if (!Q.FGrouped) {
        if (const int code = storeRow(false)) {
          if (code < 0) continue;
          return code;
        }
        if (Q.FDistinct && out.SearchFullKey(record.data(), nullptr)) {
          out.CloseAllBlobs();
          continue;
        }
        out.InsertRecord(record.data(), true);
        out.CloseAllBlobs();
        continue;
      }
      if (Q.FAllAggregates) {
        if (!any) StartGroup(record.data());
        any = true;
        size_t slot = 0;
        for (const auto& column : Q.FResultColumns) Accumulate(*column, record.data(), groupCounts, slot++);
        continue;
      }
      // GROUP BY: the group's record, found by its key or started anew.
      if (const int code = storeRow(true)) {
        if (code < 0) continue;
        return code;
      }
      if (heldGroups) {
        heldGroups->Add(record.data(), found.data());
        continue;
      }
      const bool exists = out.SearchFullKey(record.data(), found.data());
      uint8_t* group = record.data();
      std::vector<int32_t> fresh(aggregates, 0);
      std::vector<int32_t>* groupCount = &fresh;
      if (exists) {
        out.CloseAllBlobs();
        group = found.data();
        CopyPlainValues(record.data(), group, false);
        auto it = counts.find(le::Get32(group + kAutoIncOffset));
        if (it != counts.end()) groupCount = &it->second;
      } else {
        StartGroup(group);
      }
      AccumulateAndFollow(record.data(), group, *groupCount);
      if (exists) {
        out.UpdateRecord(group, false, true);
      } else {
        out.InsertRecord(group, true);
        out.CloseAllBlobs();
        counts[le::Get32(group + kAutoIncOffset)] = *groupCount;
      }
    }
    if (heldGroups && Q.FAverageCount == 0) heldGroups->Finish();
    if (Q.FAllAggregates) {
      if (!any) {
        out.InitRecordBuffer(record.data());  // no row: every column NULL
        for (const auto& column : Q.FResultColumns)
          if (column->AggregateKind == akAvg) {
            const double zero = 0;
            out.SetField(column->ResultFieldNo, record.data(), &zero);
          }
      } else {
        FinishAverages(record.data(), groupCounts);
      }
      out.InsertRecord(record.data(), true);
    } else if (grouped && Q.FAverageCount > 0) {
      if (heldGroups) heldGroups->Finish();
      // Every group's sums become averages; read in slot order, which the
      // changed values cannot disturb.
      out.SetIndexNumber(kPhysicalOrder);
      out.GoFirst();
      while (out.GoNext(record.data()) == 0) {
        const std::vector<int32_t>* groupCounts = nullptr;
        if (heldGroups) {
          groupCounts = heldGroups->CountsOf(le::Get32(record.data() + 1));
        } else if (auto it = counts.find(le::Get32(record.data() + kAutoIncOffset)); it != counts.end()) {
          groupCounts = &it->second;
        }
        if (groupCounts == nullptr) continue;
        FinishAverages(record.data(), *groupCounts);
        out.UpdateRecord(record.data(), false, true);
      }
    }
  }
  out.DropWorkingDescriptors(Q.FAverageCount + Q.FHiddenCount);
  FCountsShown = false;
  out.SetIndexNumber(0);
  out.GoFirst();
  result = &out;
  return 0;
}

// Whether a value, as the whole number a column of the type would take from
// it (truncated toward zero), lies within the type's range. Values that
// are not numbers, and columns that are not whole numbers, pass: their
// conversion decides. The conversion itself keeps only the low bits of a
// whole number (99999 in a SmallInt would be stored as -31073).
static bool FitsWholeColumn(const TExpressionNode& value, uint8_t columnType) {
  double low, high;
  switch (columnType) {
    case fldSmallInt: low = -32768; high = 32767; break;
    case fldWord: low = 0; high = 65535; break;
    case fldInteger: low = -2147483648.0; high = 2147483647.0; break;
    case fldLongWord: low = 0; high = 4294967295.0; break;
    default: return true;
  }
  double number = 0;
  switch (value.DataType) {
    case fldSmallInt: number = static_cast<int16_t>(le::Get16(value.Value)); break;
    case fldWord: number = le::Get16(value.Value); break;
    case fldInteger: number = static_cast<int32_t>(le::Get32(value.Value)); break;
    case fldLongWord: number = le::Get32(value.Value); break;
    case fldFloat: number = le::GetDouble(value.Value); break;
    case fldExtended: number = ExtendedToDouble(value.Value); break;
    case fldBCD: number = StoredBCDToFloat(static_cast<int64_t>(le::Get64(value.Value))); break;
    case fldString:
      if (!TryStrToFloat(Trim(reinterpret_cast<const char*>(value.Value)), number)) return true;
      break;
    default: return true;
  }
  number = std::trunc(number);
  return number >= low && number <= high;  // false for NaN
}

void TQueryRun::StoreTarget(TDataFile& file, uint8_t* buffer, size_t i, TColumnCallback columns,
                            const char* statement) {
  const TUpdateDataField& target = *Q.FTargetColumns[i];
  TExpressionNode result;
  std::memset(&result, 0, sizeof result);
  const uint32_t wraps = WholeNumberWraps();
  EvaluateExpression(Q.FValues[i]->Expression.get(), nullptr, &Q, result, Q.FSortId, Q.FLanguageId, columns);
  if (result.IsNull || result.DataType == 0) {
    // An INSERT leaves the field its initial value; SET x = NULL clears it.
    if (columns != nullptr) file.SetField(target.FieldNo, buffer, nullptr);
    return;
  }
  StoreTargetValue(file, buffer, target, *Q.FValues[i], result, WholeNumberWraps() != wraps, statement);
}

void TQueryRun::StoreTargetValue(TDataFile& file, uint8_t* buffer, const TUpdateDataField& target,
                                 const TUpdateDataValue& value, const TExpressionNode& result, bool wrapped,
                                 const char* statement) {
  const TFieldDescriptor& d = file.WorkingDescriptor(target.FieldNo);
  const std::string& columnName = target.DeclaredName.empty() ? target.ColumnName : target.DeclaredName;
  // A whole-number result that wrapped is not the value the expression
  // stands for (2147483647 + 1 is no -2147483648), whatever column takes it.
  if (wrapped || !FitsWholeColumn(result, d.FieldType()))
    SqlError("Value " + value.Text + " is out of range for column " + columnName + " in " + statement +
             " statement");
  uint8_t bytes[kValueBufferSize] = {};
  bool ok = true;
  if (result.DataType == d.FieldType()) {
    ok = CoerceValue(result, d, bytes);
  } else {
    std::memcpy(bytes, result.Value, sizeof result.Value);
    const int sourceSize = result.DataType == fldString
                               ? static_cast<int>(strnlen(reinterpret_cast<const char*>(result.Value), kExprValueSize))
                               : result.Size;
    const int destSize = d.FieldType() == fldString ? d.DeclaredSize() : d.DataSize();
    // The scale is the one of the BCD side: a value turned into a BCD
    // column takes the column's decimals (with the value's, 4.75 went into
    // a column of two decimals as 5).
    const int scale = d.FieldType() == fldBCD ? d.Scale() : result.Scale;
    ok = ConvertFieldValue(result.DataType, sourceSize, scale, bytes, destSize, d.FieldType());
  }
  if (!ok)
    SqlError("Type mismatch between column " + columnName + " and constant value " + value.Text + " in " + statement +
             " statement" + (IsMemoType(d.FieldType(), d.Subtype()) ? kMemoInSqlNote : ""));
  file.SetField(target.FieldNo, buffer, bytes);
}

void TQueryRun::Insert() {
  TSourceDataFile& table = *Q.FSourceTables[0];
  TDataFile& file = *table.DataFile;
  file.LockTable();
  FTableLocked = &file;
  std::vector<uint8_t>& buffer = table.RecordBuffer;
  buffer.assign(static_cast<size_t>(file.RecordBufferSize()), 0);
  file.InitRecordBuffer(buffer.data());
  const size_t count = std::min(Q.FTargetColumns.size(), Q.FValues.size());
  for (size_t i = 0; i < count; ++i) StoreTarget(file, buffer.data(), i, nullptr, "INSERT");
  file.InsertRecord(buffer.data(), true);
  file.CloseAllBlobs();
  Q.FRowCount = 1;
}

namespace {

// Runs a statement's writes as one change under the table's journal: when
// any write fails, every one before it is taken back and no row counts.
// keepInCaches: the run's records and pages stay in the caches until its
// end and go out then, each file's in few writes, all under the run's
// journal (an UPDATE's: no other cursor of this program reads the table
// while the statement runs, and other programs wait for the write lock the
// run holds). A DELETE's run writes each row's change as it is made, its
// blobs' chains freed block by block.
template <class Writes>
void AsOneChange(TDataFile& file, int32_t& rowCount, bool keepInCaches, Writes writes) {
  file.BeginStatementChange(keepInCaches);
  try {
    writes();
    file.EndStatementChange();
  } catch (...) {
    rowCount = 0;
    file.TakeBackStatementChange();
    throw;
  }
}

}  // namespace

void TQueryRun::UpdateOrDelete() {
  TSourceDataFile& table = *Q.FSourceTables[0];
  TDataFile& file = *table.DataFile;
  file.LockTable();
  FTableLocked = &file;
  Q.PlaceConditions();
  std::vector<uint8_t>& buffer = table.RecordBuffer;
  buffer.assign(static_cast<size_t>(file.RecordBufferSize()), 0);
  const int32_t total = file.CountRecords();
  Q.FRowCount = 0;
  // The records to change are found first: a change moves neither the scan
  // nor the view it walks (a deleted record or one that leaves the filter
  // would otherwise take its neighbour's turn).
  const bool update = Q.FStatementKind == skUpdate;
  const size_t count = std::min(Q.FTargetColumns.size(), Q.FValues.size());
  // A statement that fails changes nothing. An UPDATE's new values are made
  // and checked as its rows are found, before the first row is written, so
  // that a value out of range or refused by the column's checks stops the
  // statement before it writes; a row refused later still (a duplicate key,
  // the disk) has the statement's writes taken back as one change, like a
  // DELETE's (blobs and keys included).
  // Row i's new record buffer stands at i * size in `after`: one block for
  // every row rather than one allocation each.
  const size_t size = buffer.size();
  std::vector<uint32_t> records;
  std::vector<uint8_t> after;
  file.GoFirst();
  while (file.GoNext(buffer.data()) == 0) {
    if (Progress(file, total)) break;
    if (!Q.ResidualPasses()) continue;
    const uint32_t record = le::Get32(buffer.data() + 1);
    records.push_back(record);
    if (!update) continue;
    for (size_t i = 0; i < count; ++i) StoreTarget(file, buffer.data(), i, &TDataQuery::FetchColumn, "UPDATE");
    file.Validate(buffer.data());
    after.insert(after.end(), buffer.begin(), buffer.end());
  }
  // The rows are read again under the write lock: the cache keeps them for
  // the statement's length where memory allows, and those it lacks come in
  // a read per span of the file rather than one per row.
  TDataFile::TCacheRoom room(file, static_cast<uint32_t>(records.size()));
  const uint32_t chunk = std::max<uint32_t>(1, file.CacheCapacity() / 2);
  auto prefetch = [&](size_t i) {
    if (i % chunk != 0) return;
    const size_t end = std::min(records.size(), i + chunk);
    file.PrefetchRecords(std::vector<uint32_t>(records.begin() + static_cast<std::ptrdiff_t>(i),
                                               records.begin() + static_cast<std::ptrdiff_t>(end)));
  };
  AsOneChange(file, Q.FRowCount, update, [&] {
    for (size_t i = 0; i < records.size(); ++i) {
      prefetch(i);
      // Locked and read again; a record gone meanwhile is passed over.
      if (!file.GoToRecord(records[i]) || file.GetCurrent(buffer.data(), true) != 0) continue;
      if (update) {
        std::memcpy(buffer.data(), after.data() + i * size, size);
        file.UpdateRecord(buffer.data(), true, true);
      } else {
        file.DeleteRecord(true);
      }
      ++Q.FRowCount;
    }
  });
}

int TDataQuery::Execute(TDataFile*& result) {
  result = nullptr;
  FFailureText.clear();
  FFailureCode = 0;
  FFailureFile.clear();
  // A "?" that was given no value would run as NULL: a condition would
  // match nothing and a SET would clear its column without anyone asking.
  for (std::size_t i = 0; i < FParams.size(); ++i) {
    if (FParams[i]->DataType == 0) SqlError("No value given for parameter " + std::to_string(i + 1) + " in SQL statement");
  }
  TFormatSettingsSwap unitedStates(0, 0);
  switch (FStatementKind) {
    case skSelect: {
      if (!FLiveResult && !FResultFile) SqlError("No statement prepared");
      int code = 0;
      ExecuteSelect(result, code);
      if (code != 0) {
        result = nullptr;
        return code;
      }
      FRowCount = result->CountRecords();
      FExecuted = true;
      return 0;
    }
    case skInsert:
      ExecuteInsert();
      return 0;
    case skUpdate:
    case skDelete:
      ExecuteUpdateOrDelete();
      return 0;
    default:
      SqlError("No statement prepared");
  }
}

void TDataQuery::ExecuteSelect(TDataFile*& result, int& code) {
  TQueryRun run(*this);
  if (FLiveResult) {
    // The conditions bind to the table's own fields; the result's working
    // set goes on once they are in place.
    TDataFile& file = *FSourceTables[0]->DataFile;
    std::vector<TFieldDescriptor> stored;
    for (int i = 1; i <= file.StoredFieldCount(); ++i) stored.push_back(file.StoredDescriptor(i));
    file.SetWorkingDescriptors(std::move(stored), {});
    try {
      code = run.Select(result);
    } catch (...) {
      try {
        InstallLiveDescriptors();
      } catch (...) {
        // The run's own failure is the one reported.
      }
      throw;
    }
    InstallLiveDescriptors();
    file.GoFirst();
    return;
  }
  code = run.Select(result);
}

void TDataQuery::ExecuteInsert() { TQueryRun(*this).Insert(); }

void TDataQuery::ExecuteUpdateOrDelete() { TQueryRun(*this).UpdateOrDelete(); }

bool TDataQuery::ReportProgress(int32_t rows, int32_t percent) {
  if (FProgressCallback == nullptr) return false;
  bool abort = false;
  FProgressCallback(FProgressArgument, rows, percent, abort);
  return abort;
}
