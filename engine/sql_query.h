// One SQL statement of the engine's dialect (SELECT, INSERT, UPDATE or
// DELETE, one per text) and the items that hold it once parsed: result
// columns, target columns and values, ORDER BY and GROUP BY items, source
// tables and the links between them. The query component creates a
// TDataQuery for each preparation of its SQL text and frees it afterwards.
//
//   SELECT [ALL] [DISTINCT] column [[AS] name] {, ...}
//     [INTO [MEMORY] name]
//     FROM [MEMORY] table [[AS] name]
//          { , table ... | [INNER] JOIN table ON condition
//          | LEFT [OUTER] JOIN ... | RIGHT [OUTER] JOIN ... }
//     [WHERE condition] [GROUP BY item {, item}]
//     [ORDER BY item [ASC | ASCENDING | DESC | DESCENDING] {, ...} [NOCASE]]
//     [WITH LOCKS] [ENCRYPTED WITH password] [;]
//   INSERT INTO [MEMORY] table [name] [(column {, column})] VALUES (value {, value}) [;]
//   UPDATE [MEMORY] table [[AS] name] SET column = value {, ...} [WHERE condition] [;]
//   DELETE FROM [MEMORY] table [[AS] name] [WHERE condition] [;]
//
// Parameters are the "?" markers, allowed in INSERT and UPDATE values and
// in WHERE and JOIN conditions; they are numbered in the order in which a
// depth-first walk of each expression meets them, expressions in the order
// parsed. Every error of a statement is engine error 11949 ("SQL - " + text).
#ifndef QN_ENGINE_SQL_QUERY_H
#define QN_ENGINE_SQL_QUERY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data_file.h"
#include "engine/expression.h"
#include "engine/sql_parser.h"

class TDataQuery;
class TSourceDataFile;

enum TSqlStatementKind : uint8_t {
  skNone = 0,
  skSelect = 1,
  skInsert = 2,
  skUpdate = 3,
  skDelete = 4,
};

enum TSqlAggregateKind : uint8_t {
  akNone = 0,
  akSum = 1,
  akMin = 2,
  akMax = 3,
  akAvg = 4,
  akCount = 5,
};

// Join kinds on links and on the comparisons that make them.
enum TSqlJoinKind : uint8_t {
  jkPlain = 0,  // plain nesting, no condition
  jkInner = 1,
  jkLeftOuter = 2,
  jkRightOuter = 3,  // only until the join analysis turns it into a left outer join
};

// One select column.
struct TResultDataField {
  explicit TResultDataField(TDataQuery* owner) : Owner(owner) {}
  TResultDataField(const TResultDataField&) = delete;
  TResultDataField& operator=(const TResultDataField&) = delete;

  TDataQuery* Owner;                         // not owned
  TSourceDataFile* SourceTable = nullptr;    // the table the column comes from, once bound
  std::string ColumnName;                    // the source column's name ("*" for all columns)
  int16_t SourceFieldNo = 0;                 // its number in the source table, once bound
  std::string Qualifier;                     // table correlation name written before "."
  std::string ResultName;                    // the column's name in the result
  int16_t ResultFieldNo = 0;                 // 1-based number in the result
  bool Computed = false;                     // an expression, not a plain column
  uint8_t DataType = 0, SubType = 0, Size = 0, Scale = 0;
  uint8_t AggregateKind = akNone;            // TSqlAggregateKind
  int16_t CountFieldNo = 0;                  // AVG: number of its hidden count column
  bool CountAll = false;                     // COUNT(*)
  bool Grouped = false;                      // a GROUP BY column
  bool Hidden = false;                       // a GROUP BY column not selected: kept in the result, never shown
  std::string ExpressionText;                // as written (default name material)
  TExpressionTree Expression;
};

// One target column of INSERT or UPDATE.
struct TUpdateDataField {
  explicit TUpdateDataField(TDataQuery* owner) : Owner(owner) {}
  TUpdateDataField(const TUpdateDataField&) = delete;
  TUpdateDataField& operator=(const TUpdateDataField&) = delete;

  TDataQuery* Owner;
  TSourceDataFile* SourceTable = nullptr;
  std::string ColumnName;
  int16_t FieldNo = 0;
  std::string Qualifier;
  uint8_t DataType = 0, SubType = 0, Size = 0, Scale = 0;
  std::string DeclaredName;  // the column's name as declared in the table, once bound
  TExpressionTree Expression;
};

// One value of INSERT or UPDATE, for the target column of the same position.
struct TUpdateDataValue {
  explicit TUpdateDataValue(TDataQuery* owner) : Owner(owner) {}
  TUpdateDataValue(const TUpdateDataValue&) = delete;
  TUpdateDataValue& operator=(const TUpdateDataValue&) = delete;

  TDataQuery* Owner;
  std::string Text;  // as written, at most 255 characters
  TExpressionTree Expression;
};

struct TOrderByDataField {
  explicit TOrderByDataField(TDataQuery* owner) : Owner(owner) {}
  TDataQuery* Owner;
  std::string ColumnName;
  std::string Qualifier;
  int16_t ColumnNo = 0;  // 0 when the item is a name
  bool Descending = false;
};

struct TGroupByDataField {
  explicit TGroupByDataField(TDataQuery* owner) : Owner(owner) {}
  TDataQuery* Owner;
  std::string ColumnName;
  std::string Qualifier;
  int16_t ColumnNo = 0;  // 0 when the item is a name
};

// A link from one source table to the next one of the nesting.
struct TSourceDataLink {
  TSourceDataFile* FromTable = nullptr;
  uint8_t JoinKind = jkPlain;  // TSqlJoinKind
  uint32_t Operator = 0;       // comparison operator of the join
  TSourceDataFile* ToTable = nullptr;
  TExpressionTree Condition;
  TIndexFilter* Filter = nullptr;  // the filter the link installs on ToTable while a run goes on
  bool OuterRowProduced = false;  // the unmatched row of an outer join was given
};

// One source table: of FROM and JOIN, the target of INSERT, UPDATE and DELETE.
class TSourceDataFile {
 public:
  explicit TSourceDataFile(TDataQuery* owner);
  ~TSourceDataFile();
  TSourceDataFile(const TSourceDataFile&) = delete;
  TSourceDataFile& operator=(const TSourceDataFile&) = delete;

  TDataQuery* Owner;                      // not owned
  std::unique_ptr<TDataFile> DataFile;    // created with the table, closed and freed with it
  bool InMemory = false;                  // MEMORY given
  int16_t JoinOrder = 0;                  // position in the nesting, from 1
  int16_t TableNumber = 0;                // position in the text, from 1
  std::string TableName;                  // full path once the directory is applied
  std::string CorrelationName;
  std::vector<uint8_t> RecordBuffer;      // one record of the table
  std::vector<std::unique_ptr<TSourceDataLink>> Links;
  int32_t CurrentLink = 0;
  std::vector<TIndexFilter*> Filters;     // table filters installed by the current run
};

class TDataQuery {
 public:
  // owner: the query component; not owned.
  explicit TDataQuery(void* owner = nullptr);
  ~TDataQuery();
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  // Stored unless the statement has run.
  void SetDirectory(std::string_view directory);
  void SetStrictChangeDetection(bool value);
  // Written by the owner before preparing.
  void SetLockRetryCount(uint8_t count) { FLockRetryCount = count; }
  void SetLockWaitTime(int16_t milliseconds) { FLockWaitTime = milliseconds; }
  void SetLiveRequest(bool value) { FLiveRequest = value; }
  void SetPasswordCallback(TPasswordCallback callback) { FPasswordCallback = std::move(callback); }
  void SetLanguageId(uint16_t language) { FLanguageId = language; }

  // The parsing step of preparation: loads the text, empties the parameter
  // list, clears the statement flags, the result name and the row count and
  // parses the statement into the item lists, under the fixed United States
  // format settings. The item lists are not emptied: each object parses one
  // text. Answers 11047 without doing anything once the statement has run.
  // Errors raise engine error 11949.
  int Parse(std::string_view text);

  // Gives the parameter constants their types and values in statement
  // order. Each descriptor supplies type, subtype, data size, scale and the
  // offset in buffer where one byte (0 NULL, 1 value) is followed by the
  // value in its stored form. More descriptors than parameters: the
  // existing ones take their values, then "Internal parameter error";
  // parameters beyond the descriptors keep their values. A value that does
  // not fit a node or whose bytes lie outside the buffer raises 11949.
  void SetParams(const std::vector<TFieldDescriptor>& descriptors, const uint8_t* buffer, std::size_t bufferSize);

  // Parses the text (Parse), binds its names to tables and fields and
  // prepares its result (a live result or a result table). Answers 11047
  // without doing anything once the statement has run, else 0. Errors of
  // the statement raise engine error 11949; opening a table can raise the
  // data file's errors. A failed preparation leaves the object to be freed.
  int Prepare(std::string_view text);

  // Called while a statement runs with the rows counted so far and the
  // percentage done; setting abort ends the scan, keeping what was produced.
  using TProgressCallback = void (*)(void* argument, int32_t rows, int32_t percent, bool& abort);
  void SetProgress(void* argument, TProgressCallback callback) {
    FProgressArgument = argument;
    FProgressCallback = callback;
  }

  // Runs the prepared statement. A SELECT answers its result in result:
  // the source table's own data file (a live result) or the result table,
  // both owned by the statement; INSERT, UPDATE and DELETE answer nullptr.
  // Sets the row count. Answers 0, or 11047 when a source blob could not
  // be copied into a result table (no result then). Other failures raise.
  int Execute(TDataFile*& result);

  // The parsed statement.
  uint8_t StatementKind() const { return FStatementKind; }
  bool Executed() const { return FExecuted; }
  const std::string& Directory() const { return FDirectory; }
  int32_t RowCount() const { return FRowCount; }
  // What a code 11047 of Execute stands for: the source blob that could not
  // be copied, where it lies and why; empty otherwise.
  const std::string& FailureText() const { return FFailureText; }
  // The engine code behind it and the file it came from (the blob file).
  int FailureCode() const { return FFailureCode; }
  const std::string& FailureFile() const { return FFailureFile; }
  bool LiveRequest() const { return FLiveRequest; }
  bool Distinct() const { return FDistinct; }
  bool Average() const { return FAverage; }
  int16_t AverageCount() const { return FAverageCount; }
  bool Computed() const { return FComputed; }
  bool SeveralTables() const { return FSeveralTables; }
  bool HasCondition() const { return FHasCondition; }
  bool Ordered() const { return FOrdered; }
  bool Grouped() const { return FGrouped; }
  bool NoCase() const { return FNoCase; }
  bool InMemoryResult() const { return FInMemoryResult; }
  const std::string& ResultName() const { return FResultName; }
  bool WithLocks() const { return FWithLocks; }
  bool Encrypted() const { return FEncrypted; }
  const std::string& ResultPassword() const { return FResultPassword; }
  uint8_t LockRetryCount() const { return FLockRetryCount; }
  int16_t LockWaitTime() const { return FLockWaitTime; }
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  uint16_t LanguageId() const { return FLanguageId; }
  uint16_t SortId() const { return FSortId; }
  const std::vector<std::unique_ptr<TSourceDataFile>>& SourceTables() const { return FSourceTables; }
  const std::vector<std::unique_ptr<TResultDataField>>& ResultColumns() const { return FResultColumns; }
  const std::vector<std::unique_ptr<TUpdateDataField>>& TargetColumns() const { return FTargetColumns; }
  const std::vector<std::unique_ptr<TUpdateDataValue>>& Values() const { return FValues; }
  const std::vector<std::unique_ptr<TOrderByDataField>>& OrderItems() const { return FOrderItems; }
  const std::vector<std::unique_ptr<TGroupByDataField>>& GroupItems() const { return FGroupItems; }
  // All WHERE and JOIN conditions, joined by AND in the order written.
  const TExpressionNode* Condition() const { return FCondition.get(); }
  // The "?" constants in statement order; owned by the trees above.
  const std::vector<TExpressionNode*>& Params() const { return FParams; }
  bool LiveResult() const { return FLiveResult; }
  bool OrderByIndex() const { return FOrderByIndex; }
  uint8_t OrderIndexNo() const { return FOrderIndexNo; }
  bool Residual() const { return FResidual; }
  const TExpressionNode* ResidualCondition() const { return FResidualCondition.get(); }
  TDataFile* ResultFile() const { return FResultFile.get(); }

  // ---- binding, conditions and joins (sql_bind.cpp, sql_join.cpp)

  // Column resolver of every type check of the statement (owner: the
  // TDataQuery): binds the column node to its source table and field,
  // replaces the qualifier by the table's correlation name and copies the
  // field's type; answers whether the column exists.
  static bool ResolveColumn(void* owner, TExpressionNode& column);
  // Column callback of every evaluation while the statement runs: the
  // value and null flag from the current record buffer of the column's
  // source table (record is ignored).
  static void FetchColumn(void* context, const uint8_t* record, TExpressionNode& column);
  // Places the condition at the start of every run: removes the filters of
  // an earlier run, checks the condition, installs table filters and
  // builds the residual condition. SELECT, UPDATE and DELETE call it.
  void PlaceConditions();
  // Removes every filter installed by PlaceConditions and the row
  // combinations (tables and links).
  void RemoveConditionFilters();
  // Nested-loop row combinations in join order over the source tables'
  // record buffers; false when there is none (left).
  bool FirstRowCombination();
  bool NextRowCombination();
  // The residual condition holds for the current combination (true when
  // there is none).
  bool ResidualPasses();
  // The collation the statement's rows are compared in: that of its source
  // tables when they all have the same (locale and sort id; locale 0 for
  // byte order), so that WHERE agrees with the tables' indexes; otherwise
  // the statement's own language. Answers whether the tables agree.
  bool RowsCollation(uint16_t& sortId, uint16_t& language) const;
  // The source table whose correlation name is name (without regard to
  // case), or nullptr.
  TSourceDataFile* FindCorrelation(std::string_view name) const;
  // For a result table: the links between the source tables, with the
  // join analysis when there is a condition; sorted and cleaned. Runs once
  // per statement (later calls do nothing).
  void SetupLinks();
  // The join analysis alone (a live result); runs once per statement.
  void AnalyseJoins();

 private:
  // ---- binding (sql_bind.cpp, sql_join.cpp)
  // Opens the source tables and binds the statement's names: the select
  // columns of a SELECT (including the ORDER BY served by an index), the
  // targets and values of INSERT and UPDATE.
  void Bind();
  // Binding internals.
  void OpenSourceTables();
  void BindSelectColumns();
  void NameResultColumns();
  void FindOrderIndex();
  // A GROUP BY item naming a column that is not selected groups by it all
  // the same: the column joins the result columns, hidden behind them.
  void BindHiddenGroupColumns();
  // The first of the first `count` result columns that (qualifier, name)
  // names, 1-based, or 0; aggregate columns only when `aggregates`.
  int ResultColumnByName(std::string_view qualifier, std::string_view name, bool aggregates, int count) const;
  void BindTargets();
  // Condition placement and row combinations.
  void PlaceTableConditions(TExpressionNode* node);
  void PlaceTableCondition(const TExpressionNode& subtree);
  void AddResidual(TExpressionTree part);
  void AnalyseNode(TExpressionNode*& node);
  void AddJoinComparison(TExpressionNode* comparison);
  void InstallLinkFilter(TSourceDataLink& link);
  bool PositionTable(std::size_t level);
  bool AdvanceTable(std::size_t level);
  bool SettleTables(std::size_t from);

  // ---- result and execution (sql_execute.cpp)
  // Decides live or canned and, for a canned result, builds, creates and
  // opens the result table.
  void PrepareResult();
  void ExecuteSelect(TDataFile*& result, int& code);
  void ExecuteInsert();
  void ExecuteUpdateOrDelete();
  // Calls the progress callback; answers whether the scan is to stop.
  bool ReportProgress(int32_t rows, int32_t percent);
  // The live result's working set on its source table (and back to the
  // stored set while the conditions are placed).
  void InstallLiveDescriptors();
  // Freeing: clears the belonging marks and closes the result table (an
  // unnamed one is deleted as it closes).
  void ReleaseResult() noexcept;
  friend class TQueryRun;
  std::vector<TFieldDescriptor> FLiveDescriptors;
  std::vector<TExpressionTree> FLiveExpressions;
  int16_t FResultColumnCount = 0;  // result columns shown (without the hidden and the count columns)
  int16_t FHiddenCount = 0;        // hidden GROUP BY columns, after those shown
  // The one MIN or MAX of a grouped SELECT that has one: the row that gives
  // it gives the group its values of the columns not grouped; nullptr when
  // they come from the group's last row.
  const TResultDataField* FExtremeColumn = nullptr;

 private:
  void ParseStatement();
  void ParseSelect();
  void ParseSelectColumn();
  void ParseTableReference(bool inJoin, bool insertFirst);
  void ParseJoins();
  void ParseCondition(uint8_t joinKind);
  // A column of GROUP BY or ORDER BY: a number, or a name with its qualifier.
  void ParseColumnItem(std::string_view clause, std::string& qualifier, std::string& name, int16_t& number);
  void ParseGroupBy();
  void ParseOrderBy();
  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();
  // [MEMORY] name [AS name | name] of UPDATE and DELETE; `stopWord` ends
  // the optional correlation name.
  void ParseTargetTable(std::string_view stopWord);
  TSourceDataFile& AddSourceTable(const std::string& name, bool inMemory, const std::string& correlation,
                                  bool insertFirst);
  // A target column: a column node, or a string constant taken as one.
  void AddTargetColumn(TExpressionTree column);
  void AddValue();
  // A name of the statement grammar (a symbol or a quoted string), bounded.
  bool IsName() const;
  std::string NameText() const;
  // "what" + the current token + "'".
  [[noreturn]] void Expected(std::string_view what) const;
  void EndOfStatement(std::string_view kind);

  void* FOwner;  // not owned
  bool FExecuted = false;
  std::string FDirectory;
  int32_t FRowCount = 0;
  std::string FFailureText;
  int FFailureCode = 0;
  std::string FFailureFile;
  uint8_t FStatementKind = skNone;
  bool FLiveRequest = false;
  bool FDistinct = false;
  bool FAverage = false;
  int16_t FAverageCount = 0;
  bool FComputed = false;
  bool FResidual = false;
  bool FSeveralTables = false;
  bool FHasCondition = false;
  bool FOrdered = false;
  bool FOrderByIndex = false;
  uint8_t FOrderIndexNo = 0;
  bool FGrouped = false;
  bool FAllAggregates = false;
  bool FSharedOrderIndex = false;
  bool FLiveAllowed = false;
  bool FLiveResult = false;
  bool FInMemoryResult = false;
  std::string FResultName;
  std::unique_ptr<TDataFile> FResultFile;
  bool FWithLocks = false;
  bool FEncrypted = false;
  std::string FResultPassword;
  std::vector<std::unique_ptr<TSourceDataFile>> FSourceTables;
  std::vector<std::unique_ptr<TResultDataField>> FResultColumns;
  std::vector<std::unique_ptr<TUpdateDataField>> FTargetColumns;
  std::vector<std::unique_ptr<TUpdateDataValue>> FValues;
  std::vector<std::unique_ptr<TOrderByDataField>> FOrderItems;
  bool FNoCase = false;
  std::vector<std::unique_ptr<TGroupByDataField>> FGroupItems;
  TExpressionTree FCondition;
  TExpressionTree FResidualCondition;
  // The parts the join analysis moved out of the condition to be evaluated
  // for every row combination; the residual condition of a run starts from
  // a copy of them.
  TExpressionTree FMovedCondition;
  // Per source table in join order, the link whose target it is (none for
  // the first), while row combinations are produced.
  std::vector<TSourceDataLink*> FIncomingLinks;
  bool FLinksReady = false;
  bool FJoinsAnalysed = false;
  std::vector<TExpressionNode*> FParams;
  uint8_t FLockRetryCount = 15;
  int16_t FLockWaitTime = 100;
  bool FStrictChangeDetection = false;
  TPasswordCallback FPasswordCallback;
  uint16_t FLanguageId = 0x0409;  // the statement's locale for strings and its result table
  uint16_t FSortId = 0;
  int16_t FNextTableNumber = 0;
  void* FProgressArgument = nullptr;
  TProgressCallback FProgressCallback = nullptr;
  TExpressionParser FParser;
};

#endif  // QN_ENGINE_SQL_QUERY_H
