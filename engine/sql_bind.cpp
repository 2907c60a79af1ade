// Binding of a statement's names to its source tables and fields: the
// tables are opened, select columns resolved, checked, named and "*"
// expanded, an ORDER BY that an index of the single table serves is found,
// INSERT and UPDATE targets resolved and their values checked. At the start
// of every run the condition is split into table filters and the residual
// condition evaluated for each row combination.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "engine/conversions.h"
#include "engine/engine_error.h"
#include "engine/engine_routines.h"
#include "engine/index_file.h"
#include "engine/record_filter.h"
#include "engine/sql_parser.h"
#include "engine/sql_query.h"
#include "engine/sql_tree.h"
#include "platform/core/strings.h"

namespace {

// The five phrases below say where in the statement an error was found; they end up inside message
// texts, so a change here changes what users read.
constexpr char kSourceColumns[] = "source columns";
constexpr char kTableColumns[] = "table columns";
constexpr char kUpdateValues[] = "update values";
constexpr char kInsertValues[] = "insert values";
constexpr char kCondition[] = "WHERE or JOIN clause";
// Reserved: BindSelectColumns refuses a select column of this name and leaves such a field out
// when it expands "*". Both tests ignore case.
constexpr char kRowNumberField[] = "Row___No";
constexpr char kHiddenGroupName[] = "Group___";  // + number: a GROUP BY column that is not selected
// Longest result column name in characters. A longer name keeps its end, not its beginning, and
// the suffix that makes a name unique has to fit within the same limit.
constexpr std::size_t kResultNameMax = 30;

// Because this does not return, callers can test for a null table or column, report it here and
// use the pointer on the next line without an else branch.
[[noreturn]] void SqlError(std::string_view text) { TExpressionParser::SqlError(text); }

std::string InvalidColumn(std::string_view name, std::string_view qualifier, std::string_view where) {
  return "Invalid column name '" + std::string(name) + "' or table correlation name '" + std::string(qualifier) +
         "' specified in " + std::string(where);
}

bool IsDateTimeType(uint8_t t) { return t == fldDate || t == fldTime || t == fldTimeStamp; }
bool IsNumberType(uint8_t t) {
  return t == fldSmallInt || t == fldInteger || t == fldWord || t == fldLongWord || t == fldFloat || t == fldBCD ||
         t == fldExtended;
}

// The types "=" accepts between a column (left) and a value (right); the
// untyped NULL constant goes with everything.
bool EqualAllowed(uint8_t left, uint8_t right) {
  if (right == 0) return true;
  switch (left) {
    case fldString: return right == fldString;
    case fldDate: case fldTimeStamp: return right == fldDate || right == fldTimeStamp;
    case fldBoolean: return right == fldBoolean;
    case fldTime: return right == fldTime;
    // Any two numeric types go together, so a whole number is accepted for a BCD or float column.
    // A left type not listed above and not numeric, such as a memo, accepts nothing but the
    // untyped NULL.
    default: return IsNumberType(left) && IsNumberType(right);
  }
}

// The first field of the table named so (without regard to case), or 0.
int FieldByName(const TDataFile& file, std::string_view name) {
  // A closed table has no fields to search, so the name counts as not found. Field numbers start
  // at 1, which leaves 0 free to mean "none".
  if (!file.IsOpen()) return 0;
  for (int n = 1; n <= file.StoredFieldCount(); ++n)
    if (AnsiSameText(file.StoredDescriptor(n).FieldName(), name)) return n;
  return 0;
}

// Resolves (qualifier, name) to a source table and field number (0 for "*"
// and the empty name).
bool FindColumn(const TDataQuery& query, std::string_view qualifier, std::string_view name, TSourceDataFile*& table,
                int& field) {
  table = nullptr;
  field = 0;
  const auto& tables = query.SourceTables();
  const bool all = name.empty() || name == "*";
  // With a qualifier only that table is searched. When the table exists but the field does not,
  // the result is false although table is already set, so callers must go by the return value and
  // not by the pointer.
  if (!qualifier.empty()) {
    table = query.FindCorrelation(qualifier);
    if (table == nullptr) return false;
    if (all) return true;
    field = FieldByName(*table->DataFile, name);
    return field != 0;
  }
  if (tables.empty()) return false;
  // An unqualified "*" yields the first source table with field 0. COUNT(*) needs just one table
  // to hang on to; the select list's own "*" is expanded over all tables in BindSelectColumns
  // instead.
  if (all) {
    table = tables.front().get();
    return true;
  }
  // The first source table that has the field wins, so for an unqualified name found in two tables
  // the order of FSourceTables decides.
  for (const auto& t : tables) {
    field = FieldByName(*t->DataFile, name);
    if (field != 0) {
      table = t.get();
      return true;
    }
  }
  return false;
}

// A column node bound to field `field` of table.
TExpressionTree BoundColumn(TSourceDataFile& table, int field) {
  // The field number only supplies the name. The node is then resolved by qualifier and name like
  // a parsed column, which fills in its table, field number, type and size in one place.
  const std::string name = table.DataFile->StoredDescriptor(field).FieldName();
  TExpressionTree node(NewExpressionNode(ncColumn, 0, name));
  std::snprintf(node->ColumnName, sizeof node->ColumnName, "%s", name.c_str());
  std::snprintf(node->Qualifier, sizeof node->Qualifier, "%s", table.CorrelationName.c_str());
  TDataQuery::ResolveColumn(table.Owner, *node);
  return node;
}

// The last `count` characters of text.
std::string LastChars(const std::string& text, std::size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

// Returns an empty text for a plain column, so NameResultColumns can put the prefix in front of
// every name without asking whether it is an aggregate.
const char* AggregatePrefix(uint8_t kind) {
  switch (kind) {
    case akSum: return "Sum Of ";
    case akMin: return "Min Of ";
    case akMax: return "Max Of ";
    case akAvg: return "Average Of ";
    case akCount: return "Count Of ";
    default: return "";
  }
}

}  // namespace

// A constant node holding an evaluated value.
static TExpressionTree ConstantOf(const TExpressionNode& value, std::string_view text) {
  TExpressionTree node(NewExpressionNode(ncConstant, 0, text));
  std::memcpy(node->Value, value.Value, sizeof node->Value);
  node->IsNull = value.IsNull;
  node->DataType = value.DataType;
  node->SubType = value.SubType;
  node->Size = value.Size;
  node->Scale = value.Scale;
  // An expression that evaluated to no type at all becomes the untyped NULL constant, which type
  // checks such as EqualAllowed recognise by data type 0.
  if (node->DataType == 0) SetNullConstant(*node);
  return node;
}

// Converts the constant to the type of target when the value survives the
// conversion unchanged (a fraction or a number beyond a whole type's range
// is kept as it is: converting it would select other records).
static void CoerceExactly(TExpressionNode& constant, const TExpressionNode& target, uint16_t sortId,
                          uint16_t languageId) {
  // Nothing to do for NULL, untyped values and equal types. Strings are left alone on either side,
  // so a text is never turned into a number here, nor a number into a text.
  if (constant.IsNull || constant.DataType == 0 || target.DataType == 0 || constant.DataType == target.DataType ||
      constant.DataType == fldString || target.DataType == fldString)
    return;
  uint8_t out[kExprValueSize] = {};
  if (!CoerceValue(constant, target.DataType, target.Scale, out)) return;
  // The conversion is made on a copy, and the constant is overwritten only after the comparison
  // below has shown both to be equal. Against an Integer column a float 5.0 becomes the integer 5;
  // 5.5 has no equal integer, so it stays a float.
  TExpressionTree converted(CopyExpression(&constant));
  std::memcpy(converted->Value, out, sizeof converted->Value);
  converted->DataType = target.DataType;
  converted->SubType = target.SubType;
  converted->Size = static_cast<uint8_t>(FieldDataSize(target.DataType, 0));
  converted->Scale = target.DataType == fldBCD ? target.Scale : 0;
  // A small tree "converted = original", run by the ordinary evaluator so that equality between
  // different types means the same here as in a condition. It holds no columns, hence the null
  // record and null fetch function.
  TExpressionTree same(NewExpressionNode(ncBinary, eoEqual, "="));
  same->DataType = fldBoolean;
  same->Size = 2;
  same->Left = CopyExpression(converted.get());
  same->Right = CopyExpression(&constant);
  if (!EvaluateCondition(same.get(), nullptr, nullptr, sortId, languageId, nullptr)) return;
  std::memcpy(constant.Value, converted->Value, sizeof constant.Value);
  constant.DataType = converted->DataType;
  constant.SubType = converted->SubType;
  constant.Size = converted->Size;
  constant.Scale = converted->Scale;
}

// A string comparison with options that compares the first `length`
// characters: the prefix match of 'Sm*' and LIKE 'Sm%'.
static void MakePrefixCompare(TExpressionNode& node, uint32_t op, TExpressionNode& constant, std::size_t length) {
  // The wildcard is cut off and the rest becomes the constant: 'Sm*' has 3 characters, length is
  // 2, so the node compares the first 2 characters with "Sm". op is eoEqual or eoNotEqual; the
  // latter selects what does not start with the prefix.
  const std::string prefix = StringValue(constant).substr(0, length);
  SetStringValue(constant, prefix);
  node.NodeClass = ncCompare;
  node.Operator = op;
  node.PartialLength = static_cast<uint8_t>(length);
  node.CaseInsensitive = 0;
  node.DataType = fldBoolean;
  node.Size = 2;
}

// The value of a column-free expression as a constant, converted to the
// type of what it is compared with.
static TExpressionNode* FoldedConstant(const TExpressionNode& expression, const TExpressionNode& target,
                                       uint16_t sortId, uint16_t languageId, void* context) {
  // Evaluates without a record; context is the query, handed on to the evaluator. The caller owns
  // the returned node and links it into its tree.
  TExpressionNode value{};
  EvaluateExpression(&expression, nullptr, context, value, sortId, languageId, &TDataQuery::FetchColumn);
  TExpressionTree constant = ConstantOf(value, expression.Text);
  CoerceExactly(*constant, target, sortId, languageId);
  return constant.release();
}

// Prepares a table's condition subtree for its filter: the constants that
// comparisons and predicates test against are evaluated and converted to
// the tested value's type, "= 'Sm*'" and LIKE 'Sm%' become prefix matches.
static void PrepareCondition(TExpressionNode* root, uint16_t sortId, uint16_t languageId, void* context) {
  // Walks down through AND, OR and NOT with its own stack and changes the comparisons and
  // predicates below them in place. Since parameters and expressions are replaced by their present
  // values, the caller must pass a copy of the condition it wants to keep for later runs.
  std::vector<TExpressionNode*> stack{root};
  while (!stack.empty()) {
    TExpressionNode* n = stack.back();
    stack.pop_back();
    if (n == nullptr) continue;
    if (n->NodeClass == ncBinary && (n->Operator == eoAnd || n->Operator == eoOr)) {
      stack.push_back(n->Left);
      stack.push_back(n->Right);
      continue;
    }
    if (n->NodeClass == ncUnary && n->Operator == eoNot) {
      stack.push_back(n->Left);
      continue;
    }
    // 5 < x tests as x > 5 (the join analysis turns these around for a
    // SELECT; UPDATE and DELETE come here without it).
    if (IsComparisonNode(*n) && n->Left != nullptr && n->Right != nullptr && !ContainsColumn(n->Left) &&
        ContainsColumn(n->Right)) {
      std::swap(n->Left, n->Right);
      // Indexed by the operator's code, so it depends on the numbering from eoEqual to
      // eoLessEqual; the three zeros stand for codes that are not comparisons. = and <> stay as
      // they are, < and > change places, as do <= and >=.
      static const uint32_t kConverse[] = {0, 0, 0, eoEqual, eoNotEqual, eoLess, eoGreater, eoLessEqual, eoGreaterEqual};
      n->Operator = kConverse[n->Operator];
    }
    // From here on the tested value is on the left. A node without a column there has nothing to
    // convert a constant to and stays unchanged.
    if (n->Left == nullptr || !ContainsColumn(n->Left)) continue;
    if (IsComparisonNode(*n) && n->Right != nullptr && !ContainsColumn(n->Right)) {
      // The new constant is computed from n->Right, so the old operand may be freed only
      // afterwards. A comparison of two columns does not get here.
      TExpressionNode* constant = FoldedConstant(*n->Right, *n->Left, sortId, languageId, context);
      FreeExpression(n->Right);
      n->Right = constant;
      if ((n->Operator == eoEqual || n->Operator == eoNotEqual) && n->Left->DataType == fldString &&
          constant->DataType == fldString && !constant->IsNull) {
        const std::string text = StringValue(*constant);
        // At least one character must precede the star: = '*' stays a comparison with the star
        // itself. Only = and <> treat the star this way; with < or > it is an ordinary character.
        if (text.size() >= 2 && text.back() == '*') MakePrefixCompare(*n, n->Operator, *constant, text.size() - 1);
      }
      continue;
    }
    if (n->NodeClass != ncPredicate) continue;
    if (n->Operator == eoLike || n->Operator == eoNotLike) {
      TExpressionNode* pattern = n->Right;
      // Only a plain text constant can be recognised as a prefix pattern. Anything else, for
      // instance a pattern put together by an expression, stays a LIKE for the evaluator.
      if (pattern == nullptr || pattern->NodeClass != ncConstant || pattern->DataType != fldString ||
          pattern->IsNull || n->Left->DataType != fldString)
        continue;
      const std::string text = StringValue(*pattern);
      // The first % must also be the last character, and no _ may occur. 'Sm%' qualifies: % is at
      // position 2 of size 3. 'S%m%' does not, as its first % is at 1 of size 4, and a lone '%' is
      // too short.
      if (text.size() >= 2 && text.find('%') == text.size() - 1 && text.find('_') == std::string::npos)
        MakePrefixCompare(*n, n->Operator == eoLike ? eoEqual : eoNotEqual, *pattern, text.size() - 1);
      continue;
    }
    // IN elements and BETWEEN bounds, each linked to the next by Right.
    const int count = (n->Operator == eoBetween || n->Operator == eoNotBetween) ? 2 : -1;
    // The loop stops after the two bounds of a BETWEEN. For other predicates count is -1, which i
    // never reaches, so it runs to the end of the chain; a predicate without a right side is left
    // untouched.
    TExpressionNode** slot = &n->Right;
    for (int i = 0; *slot != nullptr && i != count; ++i) {
      TExpressionNode* element = *slot;
      TExpressionNode* next = element->Right;
      // Cut out of the chain first, so that evaluating and freeing this element cannot take the
      // following ones with it. The constant that replaces it is linked to next below.
      element->Right = nullptr;
      TExpressionNode* constant = FoldedConstant(*element, *n->Left, sortId, languageId, context);
      FreeExpression(element);
      constant->Right = next;
      *slot = constant;
      slot = &constant->Right;
    }
  }
}

// ---------------------------------------------------------------- resolving

TSourceDataFile* TDataQuery::FindCorrelation(std::string_view name) const {
  for (const auto& table : FSourceTables)
    if (SameText(table->CorrelationName, name)) return table.get();
  return nullptr;
}

// Has the form of a resolver callback for CheckExpressionTypes; owner must be the TDataQuery. A
// column that is not found is left unchanged and reported by returning false.
bool TDataQuery::ResolveColumn(void* owner, TExpressionNode& column) {
  const auto* query = static_cast<const TDataQuery*>(owner);
  if (query == nullptr) return false;
  TSourceDataFile* table = nullptr;
  int field = 0;
  if (!FindColumn(*query, column.Qualifier, column.ColumnName, table, field)) return false;
  column.SourceTable = table;
  column.FieldNo = static_cast<int16_t>(field);
  // An unqualified name gets the correlation name of the table it was found in, so when the same
  // tree is checked again at a later run it resolves directly to that table.
  std::snprintf(column.Qualifier, sizeof column.Qualifier, "%s", table->CorrelationName.c_str());
  // For "*" only the table is known; the node's type, size and scale stay as they were.
  if (field != 0) {
    const TFieldDescriptor& d = table->DataFile->StoredDescriptor(field);
    column.DataType = d.FieldType();
    column.SubType = d.Subtype();
    // The node's value holds at most kExprValueSize bytes, so a longer field is given that size,
    // matching what FetchColumn copies.
    column.Size = static_cast<uint8_t>(std::min<int>(d.DataSize(), kExprValueSize));
    column.Scale = d.Scale();
  }
  return true;
}

// Reads from the RecordBuffer of the column's own source table and ignores the record passed in.
// That is how one expression can cover several tables: each table's buffer has to hold its row of
// the combination before evaluation.
void TDataQuery::FetchColumn(void*, const uint8_t*, TExpressionNode& column) {
  // Cleared first, so a shorter or NULL value leaves nothing behind from the previous row.
  std::memset(column.Value, 0, sizeof column.Value);
  auto* table = static_cast<TSourceDataFile*>(column.SourceTable);
  // A column without a table, without a field number, or whose table has no buffer yet or is
  // closed reads as NULL instead of failing.
  if (table == nullptr || column.FieldNo <= 0 || table->RecordBuffer.empty() || !table->DataFile->IsOpen()) {
    column.IsNull = 1;
    return;
  }
  TDataFile& file = *table->DataFile;
  const TFieldDescriptor& d = file.StoredDescriptor(column.FieldNo);
  // GetField writes the whole field, which may be longer than a node's value; it goes into this
  // buffer first and is then cut to the node's size.
  std::array<uint8_t, 256> value{};  // a data size is at most 255 bytes
  column.IsNull = file.GetField(column.FieldNo, table->RecordBuffer.data(), value.data(), true) ? 1 : 0;
  std::memcpy(column.Value, value.data(), std::min<std::size_t>(d.DataSize(), sizeof column.Value));
  // A String value always ends inside the node, even at the longest size.
  if (d.FieldType() == fldString) column.Value[kExprValueSize - 1] = 0;
}

// ---------------------------------------------------------------- binding

void TDataQuery::OpenSourceTables() {
  int16_t order = 0;
  for (const auto& table : FSourceTables) {
    TDataFile& file = *table->DataFile;
    // All settings are made before OpenFile, and the record buffer is sized after it, when the
    // table's structure is known.
    file.SetFileName(table->TableName);
    file.SetReadOnly(!FLiveRequest);
    file.SetExclusive(false);
    file.SetLockRetryCount(FLockRetryCount);
    // A negative wait time counts as 0. Cast directly to the unsigned type, -1 would become 65535.
    file.SetLockWaitTime(static_cast<uint16_t>(std::max<int16_t>(FLockWaitTime, 0)));
    file.SetInMemory(table->InMemory);
    file.SetStrictChangeDetection(FStrictChangeDetection);
    file.SetPasswordCallback(FPasswordCallback);
    file.OpenFile();
    file.SetIndexNumber(kPhysicalOrder);
    table->JoinOrder = ++order;
    table->RecordBuffer.assign(static_cast<std::size_t>(file.RecordBufferSize()), 0);
  }
}

// The steps for a SELECT build on each other: "*" must be expanded before names are made unique,
// hidden group columns are appended behind the named ones, and ORDER BY numbers refer to the
// finished list.
void TDataQuery::Bind() {
  if (FStatementKind == skSelect) {
    if (FDistinct && FGrouped) FDistinct = false;
    OpenSourceTables();
    BindSelectColumns();
    NameResultColumns();
    BindHiddenGroupColumns();
    FindOrderIndex();
    return;
  }
  if (FStatementKind == skInsert || FStatementKind == skUpdate || FStatementKind == skDelete) {
    OpenSourceTables();
    if (FStatementKind != skDelete) BindTargets();
    // A condition that cannot run is reported now rather than at the first
    // run; one with parameters only at the run, when their values have
    // given them types (an untyped "?" fails x > ?, x BETWEEN ? AND ?).
    if (FCondition && FParams.empty()) {
      CheckExpressionTypes(qeSQLError, kCondition, FCondition.get(), &TDataQuery::ResolveColumn, this);
      if (FCondition->DataType != fldBoolean) SqlError("WHERE or JOIN clause must be a boolean expression");
    }
  }
}

// Works in two passes. The first checks each expression and copies its type to the column; the
// second numbers the columns, ties them to their source fields and builds a new list in which each
// "*" is replaced by the fields it stands for.
void TDataQuery::BindSelectColumns() {
  // Types first: a quoted name that the check turns into a column counts
  // as a plain column from then on.
  FComputed = false;
  // False for an empty select list, so a statement without columns is not taken for one group.
  bool allAggregates = !FResultColumns.empty();
  for (const auto& column : FResultColumns) {
    TExpressionNode* node = column->Expression.get();
    // Only a bare "*" is exempt from the type check, having no type. In COUNT(*) the node is the
    // aggregate, so it is checked.
    const bool star = node->NodeClass == ncColumn && std::strcmp(node->ColumnName, "*") == 0;
    if (!star) CheckExpressionTypes(qeSQLError, kSourceColumns, node, &TDataQuery::ResolveColumn, this);
    if (column->AggregateKind == akNone) {
      allAggregates = false;
      if (column->Computed && node->NodeClass == ncColumn) {
        column->Computed = false;
        column->ColumnName = node->ColumnName;
        column->Qualifier = node->Qualifier;
      }
    } else if (column->Computed && node->Left != nullptr && node->Left->NodeClass == ncColumn) {
      // The same for an aggregate whose operand turned out to be a plain column: it is then named
      // after that column rather than "Expr".
      column->Computed = false;
      column->ColumnName = node->Left->ColumnName;
      column->Qualifier = node->Left->Qualifier;
    }
    if (column->Computed) FComputed = true;
    if (star) continue;
    column->DataType = node->DataType;
    column->SubType = node->SubType;
    column->Size = node->Size;
    column->Scale = node->Scale;
    // A String expression may take 251 bytes, other types 250. A column's own text is preferred in
    // the message, with the node's text as the fallback.
    if ((node->DataType == fldString && node->Size > 251) || (node->DataType != fldString && node->Size > 250)) {
      const std::string text = !column->ExpressionText.empty() ? column->ExpressionText : std::string(node->Text);
      SqlError("Column expression '" + text + "' exceeds the maximum allowable field size");
    }
  }
  // Aggregates alone make one group of every row, unless GROUP BY names
  // the groups.
  if (allAggregates && FGroupItems.empty()) {
    // Set before the second pass, which refuses aggregates in an ungrouped query. SELECT SUM(x),
    // COUNT(*) thus passes without GROUP BY, while SELECT SUM(x), y does not.
    FAllAggregates = true;
    FGrouped = true;
  }

  std::vector<std::unique_ptr<TResultDataField>> bound;
  int16_t next = 0;
  for (auto& column : FResultColumns) {
    TExpressionNode* node = column->Expression.get();
    if (SameText(column->ColumnName, kRowNumberField))
      SqlError("Invalid use of reserved field name '" + column->ColumnName + "'in " + kSourceColumns);
    if (column->AggregateKind != akNone && !FGrouped) {
      const std::string name = !column->ColumnName.empty() ? column->ColumnName : column->ExpressionText;
      SqlError("Invalid use of aggregate function for column '" + name +
               "', the necessary GROUP BY clause is missing");
    }
    // COUNT(*) has no field of its own. It is tied to field 1 of the table found, so its node has
    // a real column as operand like any other aggregate, and CountAll marks it as the special
    // case.
    if (column->AggregateKind == akCount && column->ColumnName == "*") {
      TSourceDataFile* table = nullptr;
      int field = 0;
      if (!FindColumn(*this, column->Qualifier, "*", table, field))
        SqlError(InvalidColumn("*", column->Qualifier, kSourceColumns));
      column->CountAll = true;
      column->SourceTable = table;
      column->SourceFieldNo = 1;
      column->Qualifier = table->CorrelationName;
      TExpressionTree first = BoundColumn(*table, 1);
      FreeExpression(node->Left);
      node->Left = first.release();
      column->ResultFieldNo = ++next;
      // Moving leaves an empty pointer in FResultColumns; the column must not be used after this.
      // The whole list is replaced at the end of the loop.
      bound.push_back(std::move(column));
      continue;
    }
    if (column->ColumnName != "*" || column->AggregateKind != akNone) {
      const TExpressionNode* plain = column->AggregateKind != akNone ? node->Left : node;
      // Computed columns get no source table or field; only a plain column, or an aggregate
      // directly over one, can be traced back to a stored field.
      if (!column->Computed && plain != nullptr && plain->NodeClass == ncColumn) {
        column->SourceTable = static_cast<TSourceDataFile*>(plain->SourceTable);
        column->SourceFieldNo = plain->FieldNo;
        column->Qualifier = plain->Qualifier;
      }
      column->ResultFieldNo = ++next;
      bound.push_back(std::move(column));
      continue;
    }
    // "*": every field of the qualifier's table, or of every table.
    if (!column->ResultName.empty())
      SqlError("Invalid use of column correlation name '" + column->ResultName + "' for '*' specified in " +
               kSourceColumns);
    std::vector<TSourceDataFile*> tables;
    if (!column->Qualifier.empty()) {
      TSourceDataFile* table = FindCorrelation(column->Qualifier);
      if (table == nullptr) SqlError(InvalidColumn("*", column->Qualifier, kSourceColumns));
      tables.push_back(table);
    } else {
      // Columns come out in the order of TableNumber, whatever order FSourceTables is in; tables
      // with equal numbers keep their list order.
      for (const auto& t : FSourceTables) tables.push_back(t.get());
      std::stable_sort(tables.begin(), tables.end(),
                       [](const TSourceDataFile* a, const TSourceDataFile* b) { return a->TableNumber < b->TableNumber; });
    }
    for (TSourceDataFile* table : tables) {
      TDataFile& file = *table->DataFile;
      for (int n = 1; n <= file.StoredFieldCount(); ++n) {
        const TFieldDescriptor& d = file.StoredDescriptor(n);
        // A result table's row number is never a column of another result.
        if (SameText(d.FieldName(), kRowNumberField)) continue;
        auto field = std::make_unique<TResultDataField>(this);
        field->Expression = BoundColumn(*table, n);
        field->SourceTable = table;
        field->ColumnName = d.FieldName();
        field->SourceFieldNo = static_cast<int16_t>(n);
        field->Qualifier = table->CorrelationName;
        // Filled in at once, so NameResultColumns treats it like a name given in the statement and
        // only shortens it or makes it unique.
        field->ResultName = field->ColumnName;
        field->DataType = field->Expression->DataType;
        field->SubType = field->Expression->SubType;
        field->Size = field->Expression->Size;
        field->Scale = field->Expression->Scale;
        field->ResultFieldNo = ++next;
        bound.push_back(std::move(field));
      }
    }
  }
  FResultColumns = std::move(bound);
}

// A name given in the statement comes first, then "Expression" or, say, "Sum Of Expr" for computed
// columns, then the column's name with the aggregate prefix. Naming goes from left to right, so
// the first column of a name keeps it.
void TDataQuery::NameResultColumns() {
  for (std::size_t i = 0; i < FResultColumns.size(); ++i) {
    TResultDataField& column = *FResultColumns[i];
    std::string name;
    if (!column.ResultName.empty()) {
      name = column.ResultName;
    } else if (column.Computed) {
      name = column.AggregateKind == akNone ? "Expression" : std::string(AggregatePrefix(column.AggregateKind)) + "Expr";
    } else {
      const std::string base = column.CountAll ? "*" : column.ColumnName;
      name = std::string(AggregatePrefix(column.AggregateKind)) + base;
    }
    name = LastChars(name, kResultNameMax);
    auto taken = [&](const std::string& candidate) {
      // Only columns to the left are compared, as their names are final; those to the right have
      // yet to be shortened and get out of the way themselves.
      for (std::size_t j = 0; j < i; ++j)
        if (AnsiSameText(FResultColumns[j]->ResultName, candidate)) return true;
      return false;
    };
    if (taken(name)) {
      const std::string base = name;
      for (int n = 1;; ++n) {
        // Selecting ID three times gives ID, ID_1 and ID_2. The base is cut to make room: one of
        // 30 characters keeps its last 28 before "_1" and its last 27 before "_10".
        const std::string suffix = std::string(1, '_').append(std::to_string(n));
        const std::string candidate = LastChars(base, kResultNameMax - suffix.size()) + suffix;
        if (!taken(candidate)) {
          name = candidate;
          break;
        }
      }
    }
    column.ResultName = name;
  }
}

// Searches the first count columns and returns a number from 1, or 0 if none fits. With aggregates
// false, SUM(x) is passed over when x is looked for.
int TDataQuery::ResultColumnByName(std::string_view qualifier, std::string_view name, bool aggregates,
                                   int count) const {
  for (int i = 0; i < count && i < static_cast<int>(FResultColumns.size()); ++i) {
    const TResultDataField& c = *FResultColumns[i];
    if (!aggregates && c.AggregateKind != akNone) continue;
    const bool sameColumn = !c.Computed && SameText(c.ColumnName, name);
    // A qualified name matches only a plain column of that source table. An unqualified one may
    // also match a result name, except the generated name of a hidden column.
    if (!qualifier.empty()) {
      if (sameColumn && c.SourceTable != nullptr && SameText(c.SourceTable->CorrelationName, qualifier))
        return i + 1;
    } else if (sameColumn || (!c.Hidden && SameText(c.ResultName, name))) {
      return i + 1;
    }
  }
  return 0;
}

// Adds each GROUP BY column that is not selected to the result as a hidden column.
void TDataQuery::BindHiddenGroupColumns() {
  FHiddenCount = 0;
  if (!FGrouped) return;
  for (const auto& item : FGroupItems) {
    if (item->ColumnName.empty()) continue;
    // Taken anew for each item, so a hidden column added for an earlier item is found too: a
    // column named twice in GROUP BY is added once.
    const int all = static_cast<int>(FResultColumns.size());
    if (ResultColumnByName(item->Qualifier, item->ColumnName, false, all) != 0) continue;
    TSourceDataFile* table = nullptr;
    int field = 0;
    // A name that is no column at all is reported with the GROUP BY items.
    if (!FindColumn(*this, item->Qualifier, item->ColumnName, table, field) || field == 0) continue;
    auto column = std::make_unique<TResultDataField>(this);
    column->Expression = BoundColumn(*table, field);
    column->SourceTable = table;
    column->SourceFieldNo = static_cast<int16_t>(field);
    column->ColumnName = table->DataFile->StoredDescriptor(field).FieldName();
    column->Qualifier = table->CorrelationName;
    column->ResultName = kHiddenGroupName + std::to_string(++FHiddenCount);
    column->DataType = column->Expression->DataType;
    column->SubType = column->Expression->SubType;
    column->Size = column->Expression->Size;
    column->Scale = column->Expression->Scale;
    column->Hidden = true;
    // The select list is numbered without gaps from 1, so the next number is the list's size plus
    // one.
    column->ResultFieldNo = static_cast<int16_t>(all + 1);
    FResultColumns.push_back(std::move(column));
  }
}

void TDataQuery::FindOrderIndex() {
  FOrderByIndex = false;
  FOrderIndexNo = 0;
  // An index can replace the sort only when the rows of a single table are delivered directly. In
  // the other cases the ORDER BY items are not looked at here, not even for errors.
  if (!FOrdered || FDistinct || FSourceTables.size() != 1 || FGrouped || !FResultName.empty()) return;
  struct TKeyField {
    int Field;
    bool Descending;
  };
  std::vector<TKeyField> key;
  bool servable = true;
  for (const auto& item : FOrderItems) {
    const TResultDataField* found = nullptr;
    if (item->ColumnNo != 0) {
      if (item->ColumnNo < 1 || static_cast<std::size_t>(item->ColumnNo) > FResultColumns.size())
        SqlError("Invalid column number '" + std::to_string(item->ColumnNo) + "' specified in ORDER BY clause");
      found = FResultColumns[item->ColumnNo - 1].get();
    } else {
      // A qualified item is looked for by source column only, an unqualified one by column name or
      // result name. The first fitting result column is taken.
      for (const auto& c : FResultColumns)
        if (!item->Qualifier.empty() && SameText(c->Qualifier, item->Qualifier) &&
            AnsiSameText(c->ColumnName, item->ColumnName)) {
          found = c.get();
          break;
        }
      if (found == nullptr && item->Qualifier.empty())
        for (const auto& c : FResultColumns)
          if (AnsiSameText(c->ColumnName, item->ColumnName) || AnsiSameText(c->ResultName, item->ColumnName)) {
            found = c.get();
            break;
          }
      if (found == nullptr) SqlError(InvalidColumn(item->ColumnName, item->Qualifier, "ORDER BY clause"));
    }
    // The loop goes on even though no index can serve the order any more, so that invalid names
    // and numbers in later items are still reported.
    if (found->Computed || found->AggregateKind != akNone || found->SourceFieldNo <= 0) servable = false;
    key.push_back({found->SourceFieldNo, item->Descending});
  }
  if (!servable || key.empty() || key.size() > static_cast<std::size_t>(kMaxKeyFields)) return;
  TDataFile& file = *FSourceTables.front()->DataFile;
  const TIndexFile* index = file.IndexFile();
  if (index == nullptr) return;
  const bool locale = file.Header().Locale() != 0;
  // Slot 0 is the primary index and is skipped when the table has none; the secondary indexes
  // follow from 1.
  for (int slot = index->NoPrimaryIndex() ? 1 : 0; slot <= index->SecondaryIndexCount(); ++slot) {
    const TIndexDescriptor d = index->DescriptorOf(slot);
    // The key must have exactly as many fields as the ORDER BY: an index on (A, B) is not used for
    // ORDER BY A alone. Its treatment of case must agree with the query's as well.
    if (d.FieldCount != key.size() || d.CaseInsensitive != FNoCase) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      // The order a key field is kept in: a descending index reverses
      // every field; a field's own direction counts only in an ascending
      // index of a table without locale (as keys are built).
      const bool descending = d.Descending || (!locale && d.FieldDescending[i] != 0);
      // Field and direction must agree at each position. A descending index on (A, B) serves A
      // DESC, B DESC, but not A DESC, B.
      same = d.FieldNumbers[i] == key[i].Field && descending == key[i].Descending;
    }
    if (same) {
      FOrderByIndex = true;
      FOrderIndexNo = static_cast<uint8_t>(slot);
      return;
    }
  }
}

void TDataQuery::BindTargets() {
  TSourceDataFile& table = *FSourceTables.front();
  TDataFile& file = *table.DataFile;
  // An INSERT without a column list addresses every stored field in table order, so it needs a
  // value for each of them.
  if (FStatementKind == skInsert && FTargetColumns.empty()) {
    for (int n = 1; n <= file.StoredFieldCount(); ++n) {
      auto target = std::make_unique<TUpdateDataField>(this);
      target->Expression = BoundColumn(table, n);
      target->ColumnName = target->Expression->ColumnName;
      FTargetColumns.push_back(std::move(target));
    }
  }
  // Checked before anything is paired, because the loop over the values uses the same position in
  // both lists.
  if (FTargetColumns.size() != FValues.size()) SqlError("The number of values must match the number of table columns");
  for (const auto& target : FTargetColumns) {
    TExpressionNode& node = *target->Expression;
    // The second test refuses a "*" as target: it resolves to a table, but with field number 0.
    if (!ResolveColumn(this, node) || node.FieldNo <= 0)
      SqlError(InvalidColumn(target->ColumnName, target->Qualifier, kTableColumns));
    const TFieldDescriptor& d = file.StoredDescriptor(node.FieldNo);
    target->SourceTable = &table;
    target->FieldNo = node.FieldNo;
    target->Qualifier = node.Qualifier;
    target->DataType = node.DataType;
    target->SubType = node.SubType;
    target->Size = node.Size;
    target->Scale = node.Scale;
    target->DeclaredName = d.FieldName();
  }
  // INSERT values are evaluated without a record: they name no column, and
  // a quoted text there is always a text.
  const TColumnResolver resolver =
      FStatementKind == skInsert ? [](void*, TExpressionNode&) { return false; } : &TDataQuery::ResolveColumn;
  // The values' words name the statement they stand in.
  const char* const values = FStatementKind == skInsert ? kInsertValues : kUpdateValues;
  for (std::size_t i = 0; i < FValues.size(); ++i) {
    TUpdateDataValue& value = *FValues[i];
    const TUpdateDataField& target = *FTargetColumns[i];
    TExpressionNode& node = *value.Expression;
    CheckExpressionTypes(qeSQLError, values, &node, resolver, this);
    // Only literal constants of another type are judged here. Parameters and expressions pass with
    // their type check alone.
    if (node.NodeClass != ncConstant || node.IsParam || node.DataType == target.DataType) continue;
    if (node.DataType == fldString && IsDateTimeType(target.DataType)) {
      uint8_t buffer[8] = {};
      if (!TextToDateTimeValue(StringValue(node), target.DataType, buffer))
        SqlError("Date, time, or timestamp expression expected, instead found '" + value.Text + "' in " + values);
      // The whole value is cleared because the text just read may have been longer than the 8
      // bytes that replace it.
      std::memset(node.Value, 0, sizeof node.Value);
      std::memcpy(node.Value, buffer, sizeof buffer);
      node.DataType = target.DataType;
      node.SubType = target.SubType;
      node.Size = target.Size;
      node.Scale = target.Scale;
      continue;
    }
    // The target is the left side: an integer constant fits a float column, a text does not fit an
    // integer column, and NULL fits any.
    if (!EqualAllowed(target.DataType, node.DataType))
      SqlError("Type mismatch between column '" + target.DeclaredName + "' and constant '" + value.Text + "' in " +
               values + (IsMemoType(target.DataType, target.SubType) ? kMemoInSqlNote : ""));
  }
}

// ---------------------------------------------------------------- conditions

void TDataQuery::PlaceConditions() {
  TFormatSettingsSwap unitedStates(0, 0);
  // Filters and residual of the previous run hold the constants of that run, so they are dropped
  // before new ones are made from the conditions.
  RemoveConditionFilters();
  FResidualCondition.reset();
  FResidual = false;
  if (FCondition) {
    CheckExpressionTypes(qeSQLError, kCondition, FCondition.get(), &TDataQuery::ResolveColumn, this);
    if (FCondition->DataType != fldBoolean) SqlError("WHERE or JOIN clause must be a boolean expression");
  }
  if (FMovedCondition) {
    CheckExpressionTypes(qeSQLError, kCondition, FMovedCondition.get(), &TDataQuery::ResolveColumn, this);
    if (FMovedCondition->DataType != fldBoolean) SqlError("WHERE or JOIN clause must be a boolean expression");
    // Goes to the residual as a whole and as a copy; the original is needed again at the next run.
    AddResidual(TExpressionTree(CopyExpression(FMovedCondition.get())));
  }
  // The conditions of links between tables are only checked and typed here; they are turned into
  // neither filter nor residual.
  for (const auto& table : FSourceTables)
    for (const auto& link : table->Links) {
      if (!link->Condition) continue;
      CheckExpressionTypes(qeSQLError, kCondition, link->Condition.get(), &TDataQuery::ResolveColumn, this);
      if (link->Condition->DataType != fldBoolean) SqlError("WHERE or JOIN clause must be a boolean expression");
    }
  if (FCondition && FHasCondition) PlaceTableConditions(FCondition.get());
}

// Splits an AND whose operands concern different tables; every other
// subtree concerns one table.
void TDataQuery::PlaceTableConditions(TExpressionNode* node) {
  if (node == nullptr) return;
  if (node->NodeClass == ncBinary && node->Operator == eoAnd) {
    // In (a.x = 1 AND a.y = 2) AND b.z = 3 the outer sets are {a} and {b}, so it is split. The
    // inner AND has {a} on both sides and stays whole, as one filter. Sides that each concern the
    // same two tables are split too, since their parts may concern one table.
    std::set<TSourceDataFile*> left, right;
    CollectTables(node->Left, left);
    CollectTables(node->Right, right);
    if (left != right || left.size() > 1) {
      PlaceTableConditions(node->Left);
      PlaceTableConditions(node->Right);
      return;
    }
  }
  PlaceTableCondition(*node);
}

// Takes over the part and joins it to what is already there by AND. The new node gets its boolean
// type by hand, as the type check has already run on the parts.
void TDataQuery::AddResidual(TExpressionTree part) {
  FResidual = true;
  if (!FResidualCondition) {
    FResidualCondition = std::move(part);
    return;
  }
  TExpressionTree both(NewExpressionNode(ncBinary, eoAnd, "AND"));
  both->DataType = fldBoolean;
  both->Size = 2;
  both->Left = FResidualCondition.release();
  both->Right = part.release();
  FResidualCondition = std::move(both);
}

// Turns one subtree into a filter of its table, or adds it to the residual condition when it spans
// several tables or a filter would bring nothing.
void TDataQuery::PlaceTableCondition(const TExpressionNode& subtree) {
  std::set<TSourceDataFile*> tables;
  CollectTables(&subtree, tables);
  if (tables.count(nullptr) != 0) {
    // A column that no table has; the type check has named them all.
    SqlError("Table correlation name '' referenced in WHERE clause is not defined in the FROM clause");
  }
  // Everything below works on a copy, so the statement's condition keeps its parameters and
  // patterns for the next run.
  TExpressionTree prepared(CopyExpression(&subtree));
  if (tables.size() > 1) {
    // Only a comparison or predicate with both sides on one table can be a
    // table filter; an OR or NOT over several tables is read row by row.
    const bool comparison = prepared->NodeClass == ncBinary && prepared->Operator >= eoEqual &&
                            prepared->Operator <= eoLessEqual;
    if (comparison || prepared->NodeClass == ncPredicate || prepared->NodeClass == ncCompare)
      SqlError("Internal table filter error");
    AddResidual(std::move(prepared));
    return;
  }
  // A condition without any column, such as 1 = 0, is given to the first source table.
  TSourceDataFile* table = tables.empty() ? FSourceTables.front().get() : *tables.begin();

  PrepareCondition(prepared.get(), FSortId, FLanguageId, this);

  TDataFile& file = *table->DataFile;
  auto makeFilter = [](TDataFile& target, const TExpressionNode* tree) {
    // Each filter owns a copy of the tree, so prepared remains usable below, whether for the
    // residual or for further filters.
    return std::make_unique<TFilter>(target.IndexFile(), &target, CopyExpression(tree), true, false);
  };
  std::unique_ptr<TFilter> filter = makeFilter(file, prepared.get());
  filter->ComputeLevels(true);
  const TExpressionNode* compiled = filter->Expression();
  // Level 2 means that every record must be read to compute the filter's set; any lower level lets
  // an index do at least part of the work.
  const bool indexHelps = compiled != nullptr && compiled->OptLevel != 2;
  // Without help from an index, a filter on the only table would read all records once for its set
  // and the rows again for the result. Testing each row as it comes saves that pass, so the filter
  // just built is discarded.
  if (!(FLiveResult || FSourceTables.size() > 1 || (FGrouped && FAllAggregates) || indexHelps)) {
    AddResidual(std::move(prepared));
    return;
  }
  // The same filter for a second cursor of a live result.
  std::shared_ptr<TExpressionNode> shared(prepared.release(), TExpressionDeleter());
  TIndexFilter* handle = file.AddFilter(std::move(filter), [shared, makeFilter](TDataFile& target) {
    return std::unique_ptr<TIndexFilter>(makeFilter(target, shared.get()));
  });
  // The data file owns the filter; this is only the handle for removing it. It is noted before
  // activation, so RemoveConditionFilters also finds a filter whose activation failed.
  table->Filters.push_back(handle);
  const int code = file.ActivateFilter(handle);
  if (code != 0) EngineError(static_cast<uint16_t>(code), file.FileName());
}

void TDataQuery::RemoveConditionFilters() {
  for (const auto& table : FSourceTables) {
    TDataFile& file = *table->DataFile;
    for (const auto& link : table->Links) {
      // A link's filter belongs to the data file of the table it leads to, not to the table
      // holding the link. A closed file is not called.
      if (link->Filter != nullptr && link->ToTable != nullptr && link->ToTable->DataFile->IsOpen())
        link->ToTable->DataFile->RemoveFilter(link->Filter);
      // Reset even when the file was closed and nothing was removed, so that no handle is used
      // again in the next run.
      link->Filter = nullptr;
      link->OuterRowProduced = false;
    }
    if (file.IsOpen())
      for (TIndexFilter* handle : table->Filters) file.RemoveFilter(handle);
    table->Filters.clear();
  }
  FIncomingLinks.clear();
}

// Returns true and the tables' own sort identifier and locale when all source tables are open and
// agree on them. Otherwise the result is false and the outputs hold the query's settings, so they
// can be used either way.
bool TDataQuery::RowsCollation(uint16_t& sortId, uint16_t& language) const {
  sortId = FSortId;
  language = FLanguageId;
  if (FSourceTables.empty()) return false;
  for (const auto& source : FSourceTables)
    if (!source->DataFile->IsOpen()) return false;
  const TDataHeader& first = FSourceTables[0]->DataFile->Header();
  for (const auto& source : FSourceTables) {
    const TDataHeader& header = source->DataFile->Header();
    if (header.Locale() != first.Locale() || header.SortId() != first.SortId()) return false;
  }
  sortId = first.SortId();
  language = first.Locale();
  return true;
}

bool TDataQuery::ResidualPasses() {
  if (!FResidualCondition) return true;
  // Rows are tested in their tables' own locale, the one their filters and
  // indexes use: otherwise a condition such as s < 'b' would select other
  // rows depending on whether an index answers it.
  uint16_t sortId = 0, language = 0;
  // The return value can be ignored: for tables of differing locales the query's own collation is
  // the one to use.
  RowsCollation(sortId, language);
  // No record is passed, since FetchColumn takes each value from the current buffer of the
  // column's table.
  return EvaluateCondition(FResidualCondition.get(), nullptr, this, sortId, language, &TDataQuery::FetchColumn);
}
