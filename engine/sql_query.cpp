#include "engine/sql_query.h"
#include "engine/sql_tree.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/conversions.h"
#include "engine/engine_error.h"
#include "engine/engine_routines.h"
#include "platform/core/strings.h"

namespace {

constexpr char kSourceColumns[] = "source columns";
constexpr char kTableColumns[] = "table columns";
constexpr char kValues[] = "values";
constexpr char kCondition[] = "WHERE or JOIN clause";

[[noreturn]] void SqlError(std::string_view text) { TExpressionParser::SqlError(text); }

bool IsComparison(const TExpressionNode& node) {
  return (node.NodeClass == ncBinary || node.NodeClass == ncCompare) && node.Operator >= eoEqual &&
         node.Operator <= eoLessEqual;
}

bool IsAggregate(const TExpressionNode& node) {
  return node.NodeClass == ncFunction && node.Operator >= eoSum && node.Operator <= eoAvg;
}

bool ContainsAggregate(const TExpressionNode* node) {
  for (; node != nullptr; node = node->Right)
    if (IsAggregate(*node) || ContainsAggregate(node->Left)) return true;
  return false;
}

// Marks every comparison of a JOIN condition that has columns on both sides.
void MarkJoins(TExpressionNode* node, uint8_t joinKind) {
  for (; node != nullptr; node = node->Right) {
    if (IsComparison(*node) && ContainsColumn(node->Left) && ContainsColumn(node->Right))
      node->JoinKind = joinKind;
    MarkJoins(node->Left, joinKind);
  }
}

uint8_t AggregateKindOf(uint32_t op) {
  switch (op) {
    case eoSum: return akSum;
    case eoMin: return akMin;
    case eoMax: return akMax;
    case eoAvg: return akAvg;
    case eoCount: return akCount;
    default: return akNone;
  }
}

bool IsValueType(uint8_t type) {
  switch (type) {
    case fldString: case fldDate: case fldBoolean: case fldSmallInt: case fldInteger: case fldFloat:
    case fldBCD: case fldTime: case fldTimeStamp: case fldWord:
      return true;
    default:
      return false;
  }
}

}  // namespace

TSourceDataFile::TSourceDataFile(TDataQuery* owner) : Owner(owner), DataFile(std::make_unique<TDataFile>(owner)) {}

TSourceDataFile::~TSourceDataFile() = default;

TDataQuery::TDataQuery(void* owner) : FOwner(owner), FParser(this) {}

TDataQuery::~TDataQuery() { ReleaseResult(); }

void TDataQuery::SetDirectory(std::string_view directory) {
  if (!FExecuted) FDirectory.assign(directory);
}

void TDataQuery::SetStrictChangeDetection(bool value) {
  if (!FExecuted) FStrictChangeDetection = value;
}

int TDataQuery::Parse(std::string_view text) {
  if (FExecuted) return qeUnknownOSError;
  // A NUL would be read as a blank, joining what stands around it into a
  // statement nobody wrote.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    SqlError("NUL character at position " + std::to_string(nul + 1) + " in SQL statement");
  TFormatSettingsSwap unitedStates(0, 0);
  FParser.LoadText(text);
  FParams.clear();
  FRowCount = 0;
  FResultName.clear();
  FStatementKind = skNone;
  FDistinct = FAverage = FComputed = FResidual = FSeveralTables = FHasCondition = false;
  FOrdered = FOrderByIndex = FGrouped = FAllAggregates = FSharedOrderIndex = false;
  FLiveAllowed = FLiveResult = FInMemoryResult = FWithLocks = FEncrypted = FNoCase = false;
  FAverageCount = 0;
  FHiddenCount = 0;
  FExtremeColumn = nullptr;
  FOrderIndexNo = 0;
  FResultPassword.clear();
  // A second text on the same object starts from empty lists rather than
  // adding its items to those of the first.
  FSourceTables.clear();
  FResultColumns.clear();
  FTargetColumns.clear();
  FValues.clear();
  FOrderItems.clear();
  FGroupItems.clear();
  FCondition.reset();
  FResidualCondition.reset();
  FNextTableNumber = 0;
  ParseStatement();
  return 0;
}

// --- Helpers -------------------------------------------------------------------

bool TDataQuery::IsName() const { return FParser.IsToken(tkSymbol) || FParser.IsToken(tkString); }

std::string TDataQuery::NameText() const { return FParser.NameToken(); }

void TDataQuery::Expected(std::string_view what) const {
  SqlError(std::string(what) + FParser.TokenText() + "'");
}

void TDataQuery::EndOfStatement(std::string_view kind) {
  if (FParser.IsToken(';')) FParser.NextToken();
  if (!FParser.IsToken(tkEnd)) Expected("End of " + std::string(kind) + " statement expected, instead found '");
}

TSourceDataFile& TDataQuery::AddSourceTable(const std::string& name, bool inMemory, const std::string& correlation,
                                            bool insertFirst) {
  // A name with a drive or folder is used as it is; any other lives in the
  // database directory.
  std::string tableName = HasPath(name) ? name : FDirectory + name;
  if (tableName.size() > kShortStringMax)
    SqlError("Table name '" + tableName.substr(0, kShortStringMax) + "' exceeds maximum length of 255 characters");
  const std::string corr = correlation.empty() ? BaseName(name) : correlation;
  for (const auto& table : FSourceTables)
    if (SameText(table->CorrelationName, corr))
      SqlError("Duplicate table correlation name '" + corr + "' found in source tables");
  auto table = std::make_unique<TSourceDataFile>(this);
  table->InMemory = inMemory;
  table->TableNumber = ++FNextTableNumber;
  table->TableName = std::move(tableName);
  table->CorrelationName = corr;
  TSourceDataFile& added = *table;
  if (insertFirst) {
    FSourceTables.insert(FSourceTables.begin(), std::move(table));
  } else {
    FSourceTables.push_back(std::move(table));
  }
  return added;
}

void TDataQuery::AddTargetColumn(TExpressionTree column) {
  TExpressionNode& node = *column;
  if (node.NodeClass == ncConstant && node.DataType == fldString && node.IsParam == 0) {
    // A quoted string in a column position names a column.
    const std::string name = StringValue(node);
    node.NodeClass = ncColumn;
    std::snprintf(node.ColumnName, sizeof node.ColumnName, "%s", name.c_str());
    node.Qualifier[0] = '\0';
    std::memset(node.Value, 0, sizeof node.Value);
    node.IsNull = 0;
    node.DataType = node.SubType = node.Size = node.Scale = 0;
  }
  if (node.NodeClass != ncColumn || std::strcmp(node.ColumnName, "*") == 0)
    SqlError("Invalid column name '" + std::string(node.Text) + "' or table correlation name '' specified in " +
             kTableColumns);
  auto target = std::make_unique<TUpdateDataField>(this);
  target->ColumnName = node.ColumnName;
  target->Qualifier = node.Qualifier;
  target->Expression = std::move(column);
  FTargetColumns.push_back(std::move(target));
}

void TDataQuery::AddValue() {
  FParser.MarkExpressionStart();
  TExpressionTree expression = FParser.ParseExpression(pfParameters, kValues);
  auto value = std::make_unique<TUpdateDataValue>(this);
  value->Text = FParser.ExpressionTextCut();
  CollectParameters(expression.get(), FParams);
  value->Expression = std::move(expression);
  FValues.push_back(std::move(value));
}

// --- Statements ----------------------------------------------------------------

void TDataQuery::ParseStatement() {
  FParser.NextToken();
  if (FParser.IsKeyword("SELECT")) {
    FStatementKind = skSelect;
    ParseSelect();
  } else if (FParser.IsKeyword("INSERT")) {
    FStatementKind = skInsert;
    ParseInsert();
  } else if (FParser.IsKeyword("UPDATE")) {
    FStatementKind = skUpdate;
    ParseUpdate();
  } else if (FParser.IsKeyword("DELETE")) {
    FStatementKind = skDelete;
    ParseDelete();
  } else {
    Expected("SELECT, INSERT, UPDATE, or DELETE keyword expected, instead found '");
  }
}

void TDataQuery::ParseSelect() {
  FParser.NextToken();
  if (FParser.IsKeyword("ALL")) FParser.NextToken();
  if (FParser.IsKeyword("DISTINCT")) {
    FDistinct = true;
    FParser.NextToken();
  }
  ParseSelectColumn();
  while (FParser.IsToken(',')) {
    FParser.NextToken();
    ParseSelectColumn();
  }
  if (FParser.IsKeyword("INTO")) {
    FParser.NextToken();
    FLiveRequest = false;
    if (FParser.IsKeyword("MEMORY")) {
      FInMemoryResult = true;
      FParser.NextToken();
      if (!IsName()) Expected("Result table name expected in INTO MEMORY clause, instead found '");
    } else if (!IsName()) {
      Expected("Result table name expected in INTO clause, instead found '");
    }
    FResultName = NameText();
    FParser.NextToken();
  }
  if (!FParser.IsKeyword("FROM")) Expected("FROM keyword expected, instead found '");
  FParser.NextToken();
  ParseTableReference(false, false);
  ParseJoins();
  while (FParser.IsToken(',')) {
    FSeveralTables = true;
    FParser.NextToken();
    ParseTableReference(false, false);
    ParseJoins();
  }
  if (FParser.IsKeyword("WHERE")) {
    FParser.NextToken();
    ParseCondition(jkPlain);
  }
  if (FParser.IsKeyword("GROUP")) {
    FParser.NextToken();
    if (!FParser.IsKeyword("BY")) Expected("BY keyword expected after GROUP keyword, instead found '");
    FParser.NextToken();
    ParseGroupBy();
  }
  if (FParser.IsKeyword("ORDER")) {
    FParser.NextToken();
    if (!FParser.IsKeyword("BY")) Expected("BY keyword expected after ORDER keyword, instead found '");
    FParser.NextToken();
    ParseOrderBy();
  }
  if (FParser.IsKeyword("WITH")) {
    FParser.NextToken();
    if (!FParser.IsKeyword("LOCKS")) Expected("LOCKS keyword expected after WITH keyword, instead found '");
    FWithLocks = true;
    FParser.NextToken();
  }
  if (FParser.IsKeyword("ENCRYPTED")) {
    FParser.NextToken();
    if (!FParser.IsKeyword("WITH")) Expected("WITH keyword expected after ENCRYPTED keyword, instead found '");
    FParser.NextToken();
    // An encrypted result needs a password; the end of the text is none.
    if (FParser.IsToken(tkEnd)) Expected("Password expected after ENCRYPTED WITH keywords, instead found '");
    FEncrypted = true;
    FResultPassword = FParser.TokenText();
    FParser.NextToken();
  }
  EndOfStatement("SELECT");
}

void TDataQuery::ParseSelectColumn() {
  FParser.MarkExpressionStart();
  TExpressionTree expression = FParser.ParseExpression(pfAggregates | pfAllColumns, kSourceColumns);
  auto column = std::make_unique<TResultDataField>(this);
  const TExpressionNode& node = *expression;
  if (node.NodeClass == ncColumn) {
    column->ColumnName = node.ColumnName;
    column->Qualifier = node.Qualifier;
    if (column->ColumnName != "*") column->ResultName = column->ColumnName;
  } else if (IsAggregate(node)) {
    column->AggregateKind = AggregateKindOf(node.Operator);
    if (column->AggregateKind == akAvg) {
      FAverage = true;
      ++FAverageCount;
    }
    if (node.Left != nullptr && node.Left->NodeClass == ncColumn) {
      column->ColumnName = node.Left->ColumnName;
      column->Qualifier = node.Left->Qualifier;
    } else {
      column->Computed = true;
      FComputed = true;
      column->ExpressionText = FParser.ExpressionText();
    }
  } else {
    // An aggregate inside a larger expression would be evaluated row by row
    // as a plain value, so it must be the whole column.
    if (ContainsAggregate(&node))
      SqlError("Aggregate function must be the whole column expression in " + std::string(kSourceColumns));
    column->Computed = true;
    FComputed = true;
    column->ExpressionText = FParser.ExpressionText();
  }
  column->Expression = std::move(expression);

  bool named = false;
  if (FParser.IsKeyword("AS")) {
    FParser.NextToken();
    if (!IsName()) Expected("Symbol or string expected after AS keyword, instead found '");
    named = true;
  } else if (IsName() && !FParser.IsKeyword("INTO") && !FParser.IsKeyword("FROM")) {
    named = true;
  }
  if (named) {
    column->ResultName = NameText();
    FParser.NextToken();
    if (FParser.IsToken('.')) {
      FParser.NextToken();
      if (!IsName()) Expected("Symbol or string expected after table correlation name, instead found '");
      column->ResultName = NameText();
      FParser.NextToken();
    }
  }
  FResultColumns.push_back(std::move(column));
}

void TDataQuery::ParseTableReference(bool inJoin, bool insertFirst) {
  bool inMemory = false;
  if (FParser.IsKeyword("MEMORY")) {
    inMemory = true;
    FParser.NextToken();
  }
  if (!IsName())
    Expected(inJoin ? "Table name expected after JOIN keyword, instead found '"
                    : "Table name expected after FROM keyword, instead found '");
  const std::string name = NameText();
  FParser.NextToken();
  std::string correlation;
  if (FParser.IsKeyword("AS")) {
    FParser.NextToken();
    if (!IsName()) Expected("Symbol or string expected after AS keyword, instead found '");
    correlation = NameText();
    FParser.NextToken();
  } else if (FParser.IsToken(tkSymbol)) {
    static const char* const kStopWords[] = {"LEFT", "RIGHT", "INNER", "JOIN",      "WHERE", "ORDER",
                                             "GROUP", "HAVING", "WITH", "ENCRYPTED", "FULL"};
    bool stop = inJoin && FParser.IsKeyword("ON");
    for (const char* word : kStopWords) stop = stop || FParser.IsKeyword(word);
    if (!stop) {
      correlation = NameText();
      FParser.NextToken();
    }
  }
  AddSourceTable(name, inMemory, correlation, insertFirst);
}

void TDataQuery::ParseJoins() {
  for (;;) {
    uint8_t kind = jkPlain;
    if (FParser.IsKeyword("FULL")) {
      SqlError("Full outer joins are currently not supported in QDB SQL SELECT statements");
    } else if (FParser.IsKeyword("INNER")) {
      FParser.NextToken();
      if (!FParser.IsKeyword("JOIN")) Expected("JOIN keyword expected after INNER keyword, instead found '");
      kind = jkInner;
    } else if (FParser.IsKeyword("JOIN")) {
      kind = jkInner;
    } else if (FParser.IsKeyword("LEFT") || FParser.IsKeyword("RIGHT")) {
      const bool left = FParser.IsKeyword("LEFT");
      FParser.NextToken();
      if (FParser.IsKeyword("OUTER")) FParser.NextToken();
      if (!FParser.IsKeyword("JOIN"))
        Expected(left ? "JOIN keyword expected after LEFT or OUTER keyword, instead found '"
                      : "JOIN keyword expected after RIGHT or OUTER keyword, instead found '");
      kind = left ? jkLeftOuter : jkRightOuter;
    } else {
      return;
    }
    FParser.NextToken();  // past JOIN
    FSeveralTables = true;
    FHasCondition = true;
    // The table of a right outer join drives the nesting: it goes before
    // every table listed so far.
    ParseTableReference(true, kind == jkRightOuter);
    if (!FParser.IsKeyword("ON")) Expected("ON keyword expected in JOIN clause, instead found '");
    FParser.NextToken();
    ParseCondition(kind);
  }
}

void TDataQuery::ParseCondition(uint8_t joinKind) {
  TExpressionTree condition = FParser.ParseExpression(pfPredicates | pfParameters, kCondition);
  if (condition->DataType != fldBoolean) SqlError("WHERE or JOIN clause must be a boolean expression");
  if (joinKind != jkPlain) MarkJoins(condition.get(), joinKind);
  CollectParameters(condition.get(), FParams);
  FHasCondition = true;
  if (!FCondition) {
    FCondition = std::move(condition);
    return;
  }
  TExpressionTree both(NewExpressionNode(ncBinary, eoAnd, "AND"));
  both->DataType = fldBoolean;
  both->Size = 2;
  both->Left = FCondition.release();
  both->Right = condition.release();
  FCondition = std::move(both);
  if (ExpressionDepth(FCondition.get()) > kSqlMaxExpressionDepth)
    SqlError("Expression exceeds maximum nesting depth of " + std::to_string(kSqlMaxExpressionDepth) +
             " levels in " + kCondition);
}

void TDataQuery::ParseColumnItem(std::string_view clause, std::string& qualifier, std::string& name,
                                 int16_t& number) {
  if (FParser.IsToken(tkInteger)) {
    int32_t n = 0;
    if (!TryStrToInt(FParser.TokenValue(), n) || n < 1 || n > INT16_MAX)
      SqlError("Invalid column number '" + FParser.TokenText() + "' specified in " + std::string(clause) +
               " clause");
    number = static_cast<int16_t>(n);
    FParser.NextToken();
    return;
  }
  const std::string expected =
      "Column name or column number expected in " + std::string(clause) + " clause, instead found '";
  if (!IsName()) Expected(expected);
  name = NameText();
  FParser.NextToken();
  if (FParser.IsToken('.')) {
    FParser.NextToken();
    if (!IsName()) Expected(expected);
    qualifier = BaseName(name);
    name = NameText();
    FParser.NextToken();
  }
}

void TDataQuery::ParseGroupBy() {
  for (;;) {
    auto item = std::make_unique<TGroupByDataField>(this);
    ParseColumnItem("GROUP BY", item->Qualifier, item->ColumnName, item->ColumnNo);
    FGroupItems.push_back(std::move(item));
    if (!FParser.IsToken(',')) break;
    FParser.NextToken();
  }
  FGrouped = true;
}

void TDataQuery::ParseOrderBy() {
  for (;;) {
    auto item = std::make_unique<TOrderByDataField>(this);
    ParseColumnItem("ORDER BY", item->Qualifier, item->ColumnName, item->ColumnNo);
    if (FParser.IsKeyword("ASC") || FParser.IsKeyword("ASCENDING")) {
      FParser.NextToken();
    } else if (FParser.IsKeyword("DESC") || FParser.IsKeyword("DESCENDING")) {
      item->Descending = true;
      FParser.NextToken();
    }
    FOrderItems.push_back(std::move(item));
    if (!FParser.IsToken(',')) break;
    FParser.NextToken();
  }
  if (FParser.IsKeyword("NOCASE")) {
    FNoCase = true;
    FParser.NextToken();
  }
  FOrdered = true;
}

void TDataQuery::ParseInsert() {
  FParser.NextToken();
  if (!FParser.IsKeyword("INTO")) Expected("INTO keyword expected, instead found '");
  FParser.NextToken();
  bool inMemory = false;
  if (FParser.IsKeyword("MEMORY")) {
    inMemory = true;
    FParser.NextToken();
    if (!IsName()) Expected("Table name expected after INTO keyword, instead found '");
  } else if (!IsName()) {
    Expected("Table name expected after INTO clause, instead found '");
  }
  const std::string name = NameText();
  FParser.NextToken();
  std::string correlation;
  if (FParser.IsToken(tkSymbol) && !FParser.IsKeyword("VALUES")) {
    correlation = NameText();
    FParser.NextToken();
  }
  AddSourceTable(name, inMemory, correlation, false);
  FLiveRequest = true;
  if (FParser.IsToken('(')) {
    FParser.NextToken();
    for (;;) {
      AddTargetColumn(FParser.ParseExpression(0, kTableColumns));
      if (!FParser.IsToken(',')) break;
      FParser.NextToken();
    }
    if (!FParser.IsToken(')')) Expected("Right parentheses expected after list of table columns, instead found '");
    FParser.NextToken();
  }
  if (!FParser.IsKeyword("VALUES")) Expected("VALUES keyword expected, instead found '");
  FParser.NextToken();
  if (!FParser.IsToken('(')) Expected("Left parentheses expected after VALUES keyword, instead found '");
  FParser.NextToken();
  for (;;) {
    AddValue();
    if (!FParser.IsToken(',')) break;
    FParser.NextToken();
  }
  if (!FParser.IsToken(')')) Expected("Right parentheses expected after list of values, instead found '");
  FParser.NextToken();
  EndOfStatement("INSERT");
}

void TDataQuery::ParseTargetTable(std::string_view stopWord) {
  bool inMemory = false;
  if (FParser.IsKeyword("MEMORY")) {
    inMemory = true;
    FParser.NextToken();
  }
  if (!IsName()) Expected("Table name expected, instead found '");
  const std::string name = NameText();
  FParser.NextToken();
  std::string correlation;
  if (FParser.IsKeyword("AS")) {
    FParser.NextToken();
    if (!IsName()) Expected("Symbol or string expected after AS keyword, instead found '");
    correlation = NameText();
    FParser.NextToken();
  } else if ((FParser.IsToken(tkSymbol) && !FParser.IsKeyword(stopWord)) || FParser.IsToken(tkString)) {
    correlation = NameText();
    FParser.NextToken();
  }
  AddSourceTable(name, inMemory, correlation, false);
  FLiveRequest = true;
}

void TDataQuery::ParseUpdate() {
  FParser.NextToken();
  ParseTargetTable("SET");
  if (!FParser.IsKeyword("SET")) Expected("SET keyword expected, instead found '");
  FParser.NextToken();
  for (;;) {
    AddTargetColumn(FParser.ParsePrimary(0, kTableColumns));
    if (!FParser.IsToken('=')) Expected("Assignment (=) operator expected after column name, instead found '");
    FParser.NextToken();
    AddValue();
    if (!FParser.IsToken(',')) break;
    FParser.NextToken();
  }
  if (FParser.IsKeyword("WHERE")) {
    FParser.NextToken();
    ParseCondition(jkPlain);
  }
  EndOfStatement("UPDATE");
}

void TDataQuery::ParseDelete() {
  FParser.NextToken();
  if (!FParser.IsKeyword("FROM")) Expected("FROM keyword expected, instead found '");
  FParser.NextToken();
  ParseTargetTable("WHERE");
  if (FParser.IsKeyword("WHERE")) {
    FParser.NextToken();
    ParseCondition(jkPlain);
  }
  EndOfStatement("DELETE");
}

// --- Parameters ------------------------------------------------------------------

void TDataQuery::SetParams(const std::vector<TFieldDescriptor>& descriptors, const uint8_t* buffer,
                           std::size_t bufferSize) {
  const std::size_t given = MinOf(descriptors.size(), FParams.size());
  for (std::size_t i = 0; i < given; ++i) {
    const TFieldDescriptor& d = descriptors[i];
    const int offset = d.Offset();
    const std::size_t size = d.DataSize();
    // The flag byte and the value must lie inside the caller's buffer, and
    // the value must fit a node; nothing is read from outside either.
    if (offset < 0 || buffer == nullptr || static_cast<std::size_t>(offset) + 1 + size > bufferSize ||
        !IsValueType(d.FieldType()))
      SqlError("Internal parameter error");
    const uint8_t* value = buffer + offset + 1;
    TExpressionNode& node = *FParams[i];
    if (d.FieldType() == fldString) {
      const void* end = std::memchr(value, 0, size);
      const std::size_t length = end != nullptr ? static_cast<const uint8_t*>(end) - value : size;
      if (length > static_cast<std::size_t>(kSqlMaxStringConstant))
        SqlError("String parameter exceeds maximum length of " + std::to_string(kSqlMaxStringConstant) +
                 " characters");
      SetStringValue(node, std::string_view(reinterpret_cast<const char*>(value), length));
    } else {
      if (size > sizeof node.Value) SqlError("Internal parameter error");
      std::memset(node.Value, 0, sizeof node.Value);
      std::memcpy(node.Value, value, size);
      node.Size = static_cast<uint8_t>(size);
    }
    node.DataType = d.FieldType();
    node.SubType = d.Subtype();
    node.Scale = d.Scale();
    node.IsNull = buffer[offset] == 0 ? 1 : 0;
  }
  if (descriptors.size() > FParams.size()) SqlError("Internal parameter error");
}

int TDataQuery::Prepare(std::string_view text) {
  if (FExecuted) return qeUnknownOSError;
  Parse(text);
  TFormatSettingsSwap unitedStates(0, 0);
  Bind();
  PrepareResult();
  return 0;
}
