/*
 * Tests the expression trees behind conditions: type checking, evaluation, copying and value
 * coercion. Short builder functions make trees by hand, in which a binary node uses Left and Right
 * while functions and predicates hold their first argument in Left and chain the others through
 * Right. Columns get their types from ResolveColumn and their values from FetchColumn, both of
 * which read a Row given as context. Evaluation tests use columns bound beforehand and free each
 * tree after one run, while the type check tests start from unbound columns and keep the trees,
 * because checking rewrites them.
 */
#include "engine/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/conversions.h"
#include "engine/data_file_format.h"
#include "engine/engine_error.h"
#include "engine/field_types.h"

namespace {

using Node = TExpressionNode*;

// --- Tree builders ------------------------------------------------------------

Node Const(const char* text) { return NewExpressionNode(ncConstant, 0, text); }
// The text is what error messages quote, as in constant '5', while the evaluator works on the
// value set separately. Both are therefore filled in.
Node Int(int32_t v) { Node n = Const(std::to_string(v).c_str()); SetIntegerValue(*n, v); return n; }
Node Small(int16_t v) { Node n = Const(std::to_string(v).c_str()); SetSmallIntValue(*n, v); return n; }
Node Word(uint16_t v) { Node n = Const(std::to_string(v).c_str()); SetWordValue(*n, v); return n; }
Node Flt(double v) { Node n = Const("float"); SetFloatValue(*n, v); return n; }
Node Bool(bool v) { Node n = Const(v ? "True" : "False"); SetBooleanValue(*n, v); return n; }
Node Str(const char* s) { Node n = Const(s); SetStringValue(*n, s); return n; }
Node Null() { Node n = Const("NULL"); SetNullConstant(*n); return n; }
// A BCD constant from its fixed-point value (ten-thousandths) at the scale.
Node Bcd(int64_t tenThousandths, uint8_t scale) {
  Node n = Const("bcd");
  // The stored form carries its scale as the last decimal digit: 3 at scale 2 is held as 3002. The
  // node's Scale field is set as well, and the two must agree.
  SetBCDValue(*n, CurrencyToStoredBCD(scale, Currency::FromRaw(tenThousandths)), scale);
  n->Scale = scale;
  return n;
}
// Day number of 1 January 2000, and the midnight timestamp of a day.
constexpr int32_t kJan1st2000 = 730120;
// Timestamps count milliseconds on the same day numbering as dates, so a day contributes 24 * 60 *
// 60 * 1000 = 86400000.
double Midnight(int32_t day) { return static_cast<double>(day) * 86400000.0; }
Node Day(int32_t dayNumber) { Node n = Const("date"); SetDateValue(*n, dayNumber); return n; }
Node Tim(int32_t ms) { Node n = Const("time"); SetTimeValue(*n, ms); return n; }
Node Ts(double ms) { Node n = Const("timestamp"); SetTimeStampValue(*n, ms); return n; }

// The new node takes over its operand, so freeing the root frees the whole tree. An operand must
// not be shared between two trees.
Node Un(uint32_t op, Node a, const char* text = "op") {
  Node n = NewExpressionNode(ncUnary, op, text);
  n->Left = a;
  return n;
}
Node Bin(uint32_t op, Node a, Node b, const char* text = "op") {
  Node n = NewExpressionNode(ncBinary, op, text);
  n->Left = a;
  n->Right = b;
  return n;
}
// A function with its argument and further arguments linked through Right.
Node Fn(uint32_t op, Node arg, std::initializer_list<Node> more = {}, const char* text = "fn") {
  Node n = NewExpressionNode(ncFunction, op, text);
  n->Left = arg;
  // Points at the slot the next argument goes into: first the function's own Right, then the Right
  // of the argument just added. An argument that isn't last must not need its Right for itself, as
  // a Bin node does, because the next one overwrites it.
  Node* link = &n->Right;
  for (Node m : more) {
    *link = m;
    link = &m->Right;
  }
  return n;
}
Node Pred(uint32_t op, Node value, std::initializer_list<Node> list, const char* text = "pred") {
  Node n = Fn(op, value, list, text);
  // A predicate has the same shape as a function: the tested value in Left, and the pattern,
  // bounds or list elements in order along Right. Only the class differs.
  n->NodeClass = ncPredicate;
  return n;
}
// A partial length of 3 compares just the first three characters, so "Smi" equals "Smith"; 0
// compares whole strings.
Node Cmp(uint32_t op, Node a, Node b, bool caseInsensitive, uint8_t partial) {
  Node n = Bin(op, a, b);
  n->NodeClass = ncCompare;
  n->CaseInsensitive = caseInsensitive ? 1 : 0;
  n->PartialLength = partial;
  return n;
}

// --- A record of columns --------------------------------------------------------
// Columns are numbered from 1; the record buffer is ignored, the context is
// the row.

struct Column {
  const char* Name;
  TExpressionNode Value;  // type and value as the callback hands them out
};

struct Row {
  std::vector<Column> Columns;
  // Counts calls of FetchColumn, which shows whether an operand was evaluated at all.
  int Fetches = 0;
};

// Meant for nodes without children: the whole tree is freed, so pointers to children in the copy
// would dangle.
TExpressionNode ValueOf(Node n) {
  TExpressionNode v = *n;
  FreeExpression(n);
  return v;
}

TExpressionNode NullOf(uint8_t type, uint8_t size = 0) {
  TExpressionNode v{};
  v.DataType = type;
  // A size of 0 means the natural size of the type. Strings have to pass their own, as the string
  // column of the test row does with 31.
  v.Size = size != 0 ? size : static_cast<uint8_t>(FieldDataSize(type, 0));
  v.IsNull = 1;
  return v;
}

// A fresh copy of the column with garbage where a NULL's value would be, so
// that tests show the evaluator does not read it.
void FetchColumn(void* context, const uint8_t*, TExpressionNode& column) {
  Row& row = *static_cast<Row*>(context);
  ++row.Fetches;
  // Field numbers start at 1. A column that was never bound has no valid number, and at() then
  // throws instead of reading outside the vector.
  const TExpressionNode& v = row.Columns.at(column.FieldNo - 1).Value;
  std::memcpy(column.Value, v.Value, sizeof column.Value);
  if (v.IsNull) std::memset(column.Value, 0x5A, 8);
  column.IsNull = v.IsNull;
}

// Binds a column node by name: it receives its number, table and type data but no value, which
// comes later from FetchColumn. When no name fits, the node stays untouched and false makes the
// type check report an invalid column name.
bool ResolveColumn(void* owner, TExpressionNode& column) {
  Row& row = *static_cast<Row*>(owner);
  for (size_t i = 0; i < row.Columns.size(); ++i) {
    if (EngineCompareText(0, 0, row.Columns[i].Name, column.ColumnName, true, 0) != 0) continue;
    const TExpressionNode& v = row.Columns[i].Value;
    column.FieldNo = static_cast<int16_t>(i + 1);
    column.SourceTable = &row;
    column.DataType = v.DataType;
    column.SubType = v.SubType;
    column.Size = v.Size;
    column.Scale = v.Scale;
    return true;
  }
  return false;
}

// The row every evaluation test reads: one NULL and one value per type.
Row TestRow() {
  // A float that differs from a plain one only by its subtype, which lets the result type test see
  // which operations keep the subtype.
  TExpressionNode money = ValueOf(Flt(12.5));
  money.SubType = fldstMoney;
  TExpressionNode name = ValueOf(Str("Smith"));
  // Replaces the size of the five-letter text by a declared column size. Sizes include the
  // terminator, so 31 leaves room for 30 characters.
  name.Size = 31;
  return Row{{
      {"n", NullOf(fldInteger)},             // 1
      {"i", ValueOf(Int(42))},               // 2
      {"s", NullOf(fldString, 31)},          // 3
      {"Name", name},                        // 4
      {"d", NullOf(fldDate)},                // 5
      {"day", ValueOf(Day(kJan1st2000))},    // 6
      {"b", ValueOf(Bool(true))},            // 7
      {"nb", NullOf(fldBoolean)},            // 8
      {"w", ValueOf(Word(7))},               // 9
      {"money", money},                      // 10
      {"ts", NullOf(fldTimeStamp)},          // 11
      {"bcd", NullOf(fldBCD)},               // 12
  }};
}

// A bound column node of the test row, by name.
Node Col(const char* name) {
  // A temporary row is enough, since only number and type data are taken from it. The value comes
  // from the row given to the evaluation, which must have the same column order.
  Row row = TestRow();
  Node n = NewExpressionNode(ncColumn, 0, name);
  std::strcpy(n->ColumnName, name);
  EXPECT_TRUE(ResolveColumn(&row, *n)) << name;
  // The binding points at the local row, which is gone when this function returns.
  n->SourceTable = nullptr;
  return n;
}

// Evaluates and frees the tree.
TExpressionNode Evaluate(Node tree, uint16_t language = 0, Row* row = nullptr) {
  // Takes ownership, so a tree can be passed only once and the caller must not touch it
  // afterwards.
  TExpressionTree owner(tree);
  Row local = TestRow();
  if (row == nullptr) row = &local;
  TExpressionNode result;
  EvaluateExpression(tree, nullptr, row, result, 0, language, FetchColumn);
  // The result must be a constant without children. That is what allows it to be returned by value
  // although the tree is freed on return.
  EXPECT_EQ(result.NodeClass, static_cast<uint32_t>(ncConstant));
  EXPECT_EQ(result.Left, nullptr);
  EXPECT_EQ(result.Right, nullptr);
  return result;
}

bool IsTrue(const TExpressionNode& r) {
  EXPECT_EQ(r.DataType, fldBoolean);
  EXPECT_EQ(r.IsNull, 0);
  // A Boolean is stored as a word, and a computed one must be exactly 0 or 1, although operands
  // may hold other non-zero words.
  EXPECT_LE(WordValue(r), 1);
  return WordValue(r) == 1;
}

// --- Comparisons, NULLs and predicates -------------------------------------------

struct TruthCase {
  const char* Name;
  // Evaluate consumes the tree, so a case can run only once.
  Node Tree;
  bool Expected;
};

TEST(Expression, ComparisonsAcrossTypes) {
  // Mixed operands are brought to a common form first: word 65535 stays unsigned and so exceeds
  // -1, and 1.00001 equals BCD 1 because only four decimals count. A string set against a number
  // gives false for both equality and order, without raising an error.
  const std::vector<TruthCase> cases = {
      {"int = int", Bin(eoEqual, Int(3), Int(3)), true},
      {"int < float", Bin(eoLess, Int(3), Flt(3.25)), true},
      {"word 65535 > small -1 (word unsigned)", Bin(eoGreater, Word(65535), Small(-1)), true},
      {"small = int", Bin(eoEqual, Small(-5), Int(-5)), true},
      {"bcd 1.5 = float 1.5", Bin(eoEqual, Bcd(15000, 2), Flt(1.5)), true},
      {"bcd 1.5 > int 1", Bin(eoGreater, Bcd(15000, 2), Int(1)), true},
      {"bcd 1.5 < bcd 1.51", Bin(eoLess, Bcd(15000, 2), Bcd(15100, 2)), true},
      {"float with four decimals equals the bcd", Bin(eoEqual, Flt(1.00001), Bcd(10000, 4)), true},
      {"abc < abcd", Bin(eoLess, Str("abc"), Str("abcd")), true},
      {"B < a without a locale", Bin(eoLess, Str("B"), Str("a")), true},
      {"abc = abc", Bin(eoEqual, Str("abc"), Str("abc")), true},
      {"abc <> ABC (case counts)", Bin(eoNotEqual, Str("abc"), Str("ABC")), true},
      {"date < next date", Bin(eoLess, Day(kJan1st2000), Day(kJan1st2000 + 1)), true},
      {"date = its midnight", Bin(eoEqual, Day(kJan1st2000), Ts(Midnight(kJan1st2000))), true},
      {"timestamp after midnight > date", Bin(eoGreater, Ts(Midnight(kJan1st2000) + 1), Day(kJan1st2000)), true},
      {"time >= time", Bin(eoGreaterEqual, Tim(1000), Tim(1000)), true},
      {"true = true", Bin(eoEqual, Bool(true), Col("b")), true},
      {"true <> false", Bin(eoNotEqual, Bool(true), Bool(false)), true},
      {"string and number never equal", Bin(eoEqual, Str("1"), Int(1)), false},
      {"string and number never ordered", Bin(eoLess, Str("1"), Int(2)), false},
  };
  for (const TruthCase& c : cases) EXPECT_EQ(IsTrue(Evaluate(c.Tree)), c.Expected) << c.Name;

  // Booleans: any two non-zero words are equal.
  Node two16 = Bool(true);
  // Written straight into the value, since the setter takes a bool and could not produce a 2.
  two16->Value[0] = 2;
  EXPECT_TRUE(IsTrue(Evaluate(Bin(eoEqual, two16, Bool(true)))));
}

// One rule for NULL whether a filter is answered by a scan or by an index:
// equality treats NULL as a value equal only to NULL; an ordering comparison
// never holds with a NULL side; negations are plain negations.
TEST(Expression, NullRuleMatchesIndexAnswers) {
  // Several bounds lie around 0, so an evaluator that took NULL for 0 would be caught: 0 is above
  // -1, below 5 and between -5 and 5, yet those three conditions are false for NULL. IN is built
  // on equality, which is why a NULL in the list matches a NULL value.
  const std::vector<TruthCase> cases = {
      {"NULL = NULL", Bin(eoEqual, Col("n"), Col("n")), true},
      {"NULL <> NULL", Bin(eoNotEqual, Col("n"), Col("n")), false},
      {"NULL = 0", Bin(eoEqual, Col("n"), Int(0)), false},
      {"NULL <> 0", Bin(eoNotEqual, Col("n"), Int(0)), true},
      {"x = NULL constant, x NULL", Bin(eoEqual, Col("n"), Null()), true},
      {"x = NULL constant, x 42", Bin(eoEqual, Col("i"), Null()), false},
      {"x <> NULL constant, x 42", Bin(eoNotEqual, Col("i"), Null()), true},
      {"x <> NULL constant, x NULL", Bin(eoNotEqual, Col("n"), Null()), false},
      {"NULL > -1", Bin(eoGreater, Col("n"), Int(-1)), false},
      {"NULL < 5 (no index range holds a NULL key)", Bin(eoLess, Col("n"), Int(5)), false},
      {"NULL <= 0", Bin(eoLessEqual, Col("n"), Int(0)), false},
      {"0 >= NULL", Bin(eoGreaterEqual, Int(0), Col("n")), false},
      {"NULL string < 'a'", Bin(eoLess, Col("s"), Str("a")), false},
      {"NULL date < a date", Bin(eoLess, Col("d"), Day(kJan1st2000)), false},
      {"x > NULL constant", Bin(eoGreater, Col("i"), Null()), false},
      {"NOT (NULL < 5): the complement", Un(eoNot, Bin(eoLess, Col("n"), Int(5))), true},
      {"NULL BETWEEN -5 AND 5", Pred(eoBetween, Col("n"), {Int(-5), Int(5)}), false},
      {"NULL NOT BETWEEN -5 AND 5", Pred(eoNotBetween, Col("n"), {Int(-5), Int(5)}), true},
      {"NULL IN (0, NULL)", Pred(eoIn, Col("n"), {Int(0), Null()}), true},
      {"NULL IN (0, 1)", Pred(eoIn, Col("n"), {Int(0), Int(1)}), false},
      {"NULL NOT IN (0, 1)", Pred(eoNotIn, Col("n"), {Int(0), Int(1)}), true},
      {"IS NULL", Un(eoIsNull, Col("n")), true},
      {"IS NOT NULL", Un(eoIsNotNull, Col("i")), true},
      {"IS NULL of a value", Un(eoIsNull, Col("i")), false},
      {"NOT of a NULL Boolean", Un(eoNot, Col("nb")), true},
      {"NULL Boolean AND TRUE", Bin(eoAnd, Col("nb"), Bool(true)), false},
  };
  for (const TruthCase& c : cases) EXPECT_EQ(IsTrue(Evaluate(c.Tree)), c.Expected) << c.Name;
}

TEST(Expression, Predicates) {
  // With 200 equal letters and a pattern that ends in a missing b, plain backtracking would take
  // far too long. The LIKE predicate has to stay fast here as well.
  std::string many(200, 'a');
  // A backslash is no escape character: the pattern a\%c asks for a real backslash after the a,
  // which "abc" lacks. A NULL value is not an empty string either, so even a lone percent sign
  // doesn't match it, and NOT LIKE is then true.
  const std::vector<TruthCase> cases = {
      {"abc LIKE a%", Pred(eoLike, Str("abc"), {Str("a%")}), true},
      {"abc LIKE A%", Pred(eoLike, Str("abc"), {Str("A%")}), false},
      {"abc LIKE a_c", Pred(eoLike, Str("abc"), {Str("a_c")}), true},
      {"a%c LIKE a\\%c: no escape", Pred(eoLike, Str("abc"), {Str("a\\%c")}), false},
      {"abc LIKE %", Pred(eoLike, Str("abc"), {Str("%")}), true},
      {"abc LIKE %b", Pred(eoLike, Str("abc"), {Str("%b")}), false},
      {"many a LIKE %a%a%a%a%a%a%a%a%a%a%b", Pred(eoLike, Str(many.c_str()), {Str("%a%a%a%a%a%a%a%a%a%a%b")}), false},
      {"many a LIKE %a%a%a%a%a%a%a%a%a%a", Pred(eoLike, Str(many.c_str()), {Str("%a%a%a%a%a%a%a%a%a%a")}), true},
      {"NULL LIKE %", Pred(eoLike, Col("s"), {Str("%")}), false},
      {"NULL NOT LIKE %", Pred(eoNotLike, Col("s"), {Str("%")}), true},
      {"abc NOT LIKE a%", Pred(eoNotLike, Str("abc"), {Str("a%")}), false},
      {"3 IN (1, 2, 3)", Pred(eoIn, Int(3), {Int(1), Int(2), Int(3)}), true},
      {"3 IN (-3)", Pred(eoIn, Int(-3), {Un(eoNegate, Int(3))}), true},
      {"4 NOT IN (1, 2, 3)", Pred(eoNotIn, Int(4), {Int(1), Int(2), Int(3)}), true},
      {"b IN ('a', 'b')", Pred(eoIn, Str("b"), {Str("a"), Str("b")}), true},
      {"5 BETWEEN 1 AND 5", Pred(eoBetween, Int(5), {Int(1), Int(5)}), true},
      {"6 BETWEEN 1 AND 5", Pred(eoBetween, Int(6), {Int(1), Int(5)}), false},
      {"0 NOT BETWEEN 1 AND 5", Pred(eoNotBetween, Int(0), {Int(1), Int(5)}), true},
      {"'b' BETWEEN 'a' AND 'c'", Pred(eoBetween, Str("b"), {Str("a"), Str("c")}), true},
  };
  for (const TruthCase& c : cases) EXPECT_EQ(IsTrue(Evaluate(c.Tree)), c.Expected) << c.Name;
}

TEST(Expression, StringComparisonWithOptions) {
  // The length limits both sides: over 5 characters "Smithy" and "Smith" are the same, so <> is
  // false. NULL follows the same rule as in the plain comparisons, whichever side it is on.
  const std::vector<TruthCase> cases = {
      {"Smi = Smith over 3", Cmp(eoEqual, Str("Smith"), Str("Smi"), false, 3), true},
      {"smi = Smith over 3 ignoring case", Cmp(eoEqual, Col("Name"), Str("smi"), true, 3), true},
      {"smi = Smith over 3 with case", Cmp(eoEqual, Col("Name"), Str("smi"), false, 3), false},
      {"Sm = Smith, whole strings", Cmp(eoEqual, Col("Name"), Str("Sm"), false, 0), false},
      {"Smithy <> Smith over 5", Cmp(eoNotEqual, Str("Smithy"), Str("Smith"), false, 5), false},
      {"NULL = NULL constant", Cmp(eoEqual, Col("s"), Null(), false, 0), true},
      {"NULL constant = NULL", Cmp(eoEqual, Null(), Col("s"), false, 0), true},
      {"value <> NULL constant", Cmp(eoNotEqual, Col("Name"), Null(), false, 0), true},
      {"NULL = value", Cmp(eoEqual, Col("s"), Str("a"), false, 0), false},
      {"NULL <> value", Cmp(eoNotEqual, Col("s"), Str("a"), false, 0), true},
  };
  for (const TruthCase& c : cases) EXPECT_EQ(IsTrue(Evaluate(c.Tree)), c.Expected) << c.Name;
}

TEST(Expression, LocaleDecidesWithALanguage) {
  // With language 0 the byte values decide, and B (0x42) comes before a (0x61). With a language
  // the locale's order applies, in which a comes first.
  EXPECT_TRUE(IsTrue(Evaluate(Bin(eoLess, Str("B"), Str("a")))));
  EXPECT_FALSE(IsTrue(Evaluate(Bin(eoLess, Str("B"), Str("a")), 0x0409)));
  EXPECT_TRUE(IsTrue(Evaluate(Cmp(eoEqual, Str("abc"), Str("ABC"), true, 0), 0x0409)));
  // Without a language only the plain letter t is raised and the byte 0xE9 passes through
  // unchanged. With one it becomes 0xC9.
  EXPECT_EQ(StringValue(Evaluate(Fn(eoUpper, Str("\xE9t\xE9")))), "\xE9T\xE9");
  EXPECT_EQ(StringValue(Evaluate(Fn(eoUpper, Str("\xE9t\xE9")), 0x0409)), "\xC9T\xC9");
}

// The right operand is evaluated first and alone decides AND and OR when it
// can; the column fetches show whether the left one was evaluated.
TEST(Expression, RightOperandFirst) {
  struct Case {
    const char* Name;
    Node Tree;
    bool Expected;
    int Fetches;
  };
  // FALSE AND x costs one fetch although its left side would settle it, because x stands on the
  // right and is evaluated first. In the BETWEEN case 0 already fails the lower bound 1, so the
  // column used as upper bound is never read.
  const std::vector<Case> cases = {
      {"x AND FALSE", Bin(eoAnd, Col("b"), Bool(false)), false, 0},
      {"x OR TRUE", Bin(eoOr, Col("b"), Bool(true)), true, 0},
      {"FALSE AND x", Bin(eoAnd, Bool(false), Col("b")), false, 1},
      {"x AND TRUE", Bin(eoAnd, Col("b"), Bool(true)), true, 1},
      {"x OR FALSE", Bin(eoOr, Col("nb"), Bool(false)), false, 1},
      {"BETWEEN stops after a failed lower bound", Pred(eoBetween, Int(0), {Int(1), Col("i")}), false, 0},
      {"IN stops at the first match", Pred(eoIn, Int(1), {Int(1), Col("i")}), true, 0},
  };
  for (const Case& c : cases) {
    // A new row for each case starts the fetch count at 0.
    Row row = TestRow();
    EXPECT_EQ(IsTrue(Evaluate(c.Tree, 0, &row)), c.Expected) << c.Name;
    EXPECT_EQ(row.Fetches, c.Fetches) << c.Name;
  }
}

// --- Arithmetic and functions ------------------------------------------------------

struct ValueCase {
  const char* Name;
  Node Tree;
  uint8_t Type;
  double Number;  // the value read by type (BCD: its fixed-point value / 10000)
  // When set, Number is not compared, but the type still is: a NULL result keeps the type its
  // operation would have given.
  bool IsNull = false;
};

double NumberOf(const TExpressionNode& r) {
  switch (r.DataType) {
    case fldSmallInt: return Int16Value(r);
    case fldWord: case fldBoolean: return WordValue(r);
    case fldInteger: case fldDate: case fldTime: return Int32Value(r);
    case fldFloat: case fldTimeStamp: return DoubleValue(r);
    case fldBCD: return StoredBCDToFloat(Int64Value(r));
    // NAN equals nothing, not even itself, so a result of an unexpected type fails the comparison
    // instead of passing by chance.
    default: return NAN;
  }
}

void ExpectValues(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    TExpressionNode r = Evaluate(c.Tree);
    EXPECT_EQ(r.DataType, c.Type) << c.Name;
    EXPECT_EQ(r.IsNull != 0, c.IsNull) << c.Name;
    if (!c.IsNull) {
      EXPECT_DOUBLE_EQ(NumberOf(r), c.Number) << c.Name;
    }
  }
}

TEST(Expression, Arithmetic) {
  // A number added to a timestamp counts days, so + 1 adds 86400000 ms and keeps the time of day.
  // The unit of a difference depends on the right operand: a timestamp gives ms, a date gives
  // whole days (the 1500 ms are dropped, leaving 2), and a time is taken from the time of day,
  // 1500 - 500 = 1000.
  const double day = Midnight(kJan1st2000);
  // Small integers widen, so 30000 + 30000 gives 60000, while integers wrap around and word 1 - 2
  // wraps to 65535. Division by zero gives NULL, not an error. A BCD result is rounded to the
  // scale of the left operand: 2 / 3 at scale 1 is 0.7, and with an integer on the left the BCD's
  // own scale serves.
  ExpectValues({
      {"2 + 3", Bin(eoAdd, Int(2), Int(3)), fldInteger, 5},
      {"small + small is integer", Bin(eoAdd, Small(30000), Small(30000)), fldInteger, 60000},
      {"integer wraps", Bin(eoAdd, Int(2147483647), Int(1)), fldInteger, -2147483648.0},
      {"word - larger small is a word", Bin(eoSubtract, Word(1), Small(2)), fldWord, 65535},
      {"10 - 3", Bin(eoSubtract, Int(10), Int(3)), fldInteger, 7},
      {"6 * 7", Bin(eoMultiply, Int(6), Int(7)), fldInteger, 42},
      {"7 / 2 is a float", Bin(eoDivide, Int(7), Int(2)), fldFloat, 3.5},
      {"10 / 0 is NULL", Bin(eoDivide, Int(10), Int(0)), fldFloat, 0, true},
      {"1.0 / 0.0 is NULL", Bin(eoDivide, Flt(1), Flt(0)), fldFloat, 0, true},
      {"bcd / bcd zero is NULL", Bin(eoDivide, Bcd(10000, 2), Bcd(0, 2)), fldBCD, 0, true},
      {"int + float", Bin(eoAdd, Int(1), Flt(0.5)), fldFloat, 1.5},
      {"bcd 1.25 + 2", Bin(eoAdd, Bcd(12500, 2), Int(2)), fldBCD, 3.25},
      {"bcd 1.50 * bcd 2.00", Bin(eoMultiply, Bcd(15000, 2), Bcd(20000, 2)), fldBCD, 3.0},
      {"bcd 1.00 / bcd 3.00 at scale 2", Bin(eoDivide, Bcd(10000, 2), Bcd(30000, 2)), fldBCD, 0.33},
      {"bcd scale of the left operand", Bin(eoDivide, Bcd(20000, 1), Bcd(30000, 3)), fldBCD, 0.7},
      {"bcd + float is a float", Bin(eoAdd, Bcd(12500, 2), Flt(0.25)), fldFloat, 1.5},
      {"7 / bcd 2", Bin(eoDivide, Int(7), Bcd(20000, 1)), fldBCD, 3.5},
      {"date + 1 is the next day", Bin(eoAdd, Day(kJan1st2000), Int(1)), fldDate, kJan1st2000 + 1.0},
      {"1 + date", Bin(eoAdd, Int(1), Day(kJan1st2000)), fldDate, kJan1st2000 + 1.0},
      {"date - 1", Bin(eoSubtract, Day(kJan1st2000), Int(1)), fldDate, kJan1st2000 - 1.0},
      {"date - date in days", Bin(eoSubtract, Day(kJan1st2000 + 31), Day(kJan1st2000)), fldInteger, 31},
      {"time + ms", Bin(eoAdd, Tim(1000), Int(500)), fldTime, 1500},
      {"time - time in ms", Bin(eoSubtract, Tim(1000), Tim(1500)), fldInteger, -500},
      {"timestamp + 1 keeps the time of day", Bin(eoAdd, Ts(day + 3600000), Int(1)), fldTimeStamp,
       day + 86400000 + 3600000},
      {"1 + timestamp", Bin(eoAdd, Int(1), Ts(day + 5)), fldTimeStamp, day + 86400000 + 5},
      {"timestamp - 2", Bin(eoSubtract, Ts(day + 5), Int(2)), fldTimeStamp, day - 2 * 86400000.0 + 5},
      {"timestamp - timestamp in ms", Bin(eoSubtract, Ts(day + 1500), Ts(day)), fldFloat, 1500},
      {"timestamp - date in days", Bin(eoSubtract, Ts(day + 1500), Day(kJan1st2000 - 2)), fldInteger, 2},
      {"timestamp - time in ms", Bin(eoSubtract, Ts(day + 1500), Tim(500)), fldInteger, 1000},
      {"-int", Un(eoNegate, Int(5)), fldInteger, -5},
      {"-small", Un(eoNegate, Small(-7)), fldSmallInt, 7},
      {"-float", Un(eoNegate, Flt(2.5)), fldFloat, -2.5},
      {"-bcd", Un(eoNegate, Bcd(12500, 2)), fldBCD, -1.25},
      {"+float", Un(eoPlus, Flt(2.5)), fldFloat, 2.5},
      {"-NULL keeps NULL", Un(eoNegate, Col("n")), fldInteger, 0, true},
      {"NULL + 1 takes part as 0", Bin(eoAdd, Col("n"), Int(1)), fldInteger, 1},
      {"date + date has no result", Bin(eoAdd, Day(1), Day(1)), 0, 0, true},
  });
  EXPECT_EQ(StringValue(Evaluate(Bin(eoAdd, Str("ab"), Str("cd")))), "abcd");
  // The stored BCD ends in its scale digit, so negation must change the number and leave the scale
  // alone.
  EXPECT_EQ(Evaluate(Un(eoNegate, Bcd(12500, 2))).Scale, 2);
}

struct TextCase {
  const char* Name;
  Node Tree;
  std::string Expected;
  bool IsNull = false;
};

TEST(Expression, StringFunctions) {
  // SUBSTRING counts from 1: from 2 for 3 in "abcdef" gives "bcd". A length past the end is
  // shortened, and a start past the end gives an empty string that is not NULL. TRIM removes the
  // character only at the ends, so the x inside "axb" stays.
  const std::vector<TextCase> cases = {
      {"UPPER plain", Fn(eoUpper, Str("aBz1\xE9")), "ABZ1\xE9"},
      {"LOWER plain", Fn(eoLower, Str("AbZ1\xC9")), "abz1\xC9"},
      {"UPPER keeps NULL", Fn(eoUpper, Col("s")), "", true},
      {"SUBSTRING from 2 for 3", Fn(eoSubstring, Str("abcdef"), {Int(2), Int(3)}), "bcd"},
      {"SUBSTRING from 2", Fn(eoSubstring, Str("abcdef"), {Int(2)}), "bcdef"},
      {"SUBSTRING for more than is left", Fn(eoSubstring, Str("abc"), {Int(3), Int(10)}), "c"},
      {"SUBSTRING from beyond the end", Fn(eoSubstring, Str("abc"), {Int(5)}), ""},
      {"TRIM BOTH of blanks", Fn(eoTrimBoth, Str("   "), {Str(" ")}), ""},
      {"TRIM BOTH", Fn(eoTrimBoth, Str("xxaxbxx"), {Str("x")}), "axb"},
      {"TRIM LEADING", Fn(eoTrimLeading, Str("xxaxx"), {Str("x")}), "axx"},
      {"TRIM TRAILING", Fn(eoTrimTrailing, Str("xxaxx"), {Str("x")}), "xxa"},
      {"concatenation of a column", Bin(eoAdd, Col("Name"), Str(", J")), "Smith, J"},
  };
  for (const TextCase& c : cases) {
    TExpressionNode r = Evaluate(c.Tree);
    EXPECT_EQ(r.DataType, fldString) << c.Name;
    EXPECT_EQ(r.IsNull != 0, c.IsNull) << c.Name;
    // Read for NULL results too, which must therefore hold an empty text and not the garbage that
    // FetchColumn put there.
    EXPECT_EQ(StringValue(r), c.Expected) << c.Name;
  }
  // A concatenation longer than a value holds is cut, not overrun.
  std::string half(200, 'x');
  // Joining 200 and 200 characters would need 400, and the result keeps 254 of them.
  EXPECT_EQ(StringValue(Evaluate(Bin(eoAdd, Str(half.c_str()), Str(half.c_str())))).size(), 254u);
}

TEST(Expression, ExtractAndAggregates) {
  // 1 January plus 31 days is 1 February, and 28 more days is the 29th: 31 + 28 = 59.
  const int32_t feb29 = kJan1st2000 + 59;  // 29 February 2000
  // 86399999 is the last millisecond of a day, so rounding up instead of cutting off would give 1
  // March. The evaluator doesn't accumulate anything for aggregates: SUM of 42 + 1 is just 43, and
  // COUNT hands its NULL argument on.
  ExpectValues({
      {"YEAR of a date", Fn(eoExtractYear, Day(feb29)), fldInteger, 2000},
      {"MONTH of a date", Fn(eoExtractMonth, Day(feb29)), fldInteger, 2},
      {"DAY of a date", Fn(eoExtractDay, Day(feb29)), fldInteger, 29},
      {"DAY of a timestamp late in the day", Fn(eoExtractDay, Ts(Midnight(feb29) + 86399999)), fldInteger, 29},
      {"YEAR of day 1", Fn(eoExtractYear, Day(1)), fldInteger, 1},
      {"YEAR of a missing date", Fn(eoExtractYear, Col("d")), fldInteger, 0, true},
      {"SUM gives the argument", Fn(eoSum, Bin(eoAdd, Col("i"), Int(1))), fldInteger, 43},
      {"COUNT of NULL keeps NULL", Fn(eoCount, Col("n")), fldInteger, 0, true},
  });
}

// Trees far deeper than any written expression evaluate, copy and free
// without running out of stack.
TEST(Expression, DeepTrees) {
  Node tree = Bool(true);
  // An even number of negations leaves the value true.
  for (int i = 0; i < 5000; ++i) tree = Un(eoNot, tree);
  // The copy must be made before Evaluate frees the original. It lives until the end of the test,
  // so releasing it exercises a second deep tree.
  TExpressionTree copy(CopyExpression(tree));
  EXPECT_TRUE(IsTrue(Evaluate(tree)));
  Node chain = Bool(true);
  // Nested on the right, the side evaluated first. No operand is false, so nothing cuts the walk
  // short and it has to reach the innermost node.
  for (int i = 0; i < 5000; ++i) chain = Bin(eoAnd, Bool(true), chain);
  EXPECT_TRUE(IsTrue(Evaluate(chain)));
}

TEST(Expression, CopyIsDeepAndIndependent) {
  Node original = Bin(eoAnd, Pred(eoIn, Col("i"), {Int(1), Int(42)}), Bin(eoLess, Col("i"), Int(50)));
  TExpressionTree owner(original);
  TExpressionTree copy(CopyExpression(original));
  ASSERT_NE(copy.get(), original);
  // Left->Right is the first list element, 1, and its Right is the second, 42. Arguments linked
  // through Right have to be copied just like operands.
  ASSERT_NE(copy->Left->Right, original->Left->Right);
  ASSERT_NE(copy->Left->Right->Right, original->Left->Right->Right);
  // Turns the copy's list into (1, 7). Column i holds 42, so the copy becomes false while the
  // original must still be true.
  SetIntegerValue(*copy->Left->Right->Right, 7);
  Row row = TestRow();
  EXPECT_FALSE(EvaluateCondition(copy.get(), nullptr, &row, 0, 0, FetchColumn));
  EXPECT_EQ(Int32Value(*original->Left->Right->Right), 42);
  EXPECT_EQ(CopyExpression(nullptr), nullptr);
  // Evaluation leaves the tree as it was: the column node holds no value.
  Row again = TestRow();
  EXPECT_TRUE(EvaluateCondition(original, nullptr, &again, 0, 0, FetchColumn));
  // The fetched 42 went into a working copy and not into the tree, so one tree can be evaluated
  // for row after row without a reset.
  EXPECT_EQ(Int32Value(*original->Left->Left), 0);
  EXPECT_EQ(original->Left->Left->NodeClass, static_cast<uint32_t>(ncColumn));
}

TEST(Expression, NamesAndShapes) {
  EXPECT_EQ(AggregateCode("sum"), 23u);
  EXPECT_EQ(AggregateCode("Count"), 24u);
  EXPECT_EQ(AggregateCode("MIN"), 25u);
  EXPECT_EQ(AggregateCode("max"), 26u);
  EXPECT_EQ(AggregateCode("AVG"), 27u);
  // The whole name has to match, in either case; 0 means that it is no aggregate.
  EXPECT_EQ(AggregateCode("SUMS"), 0u);
  EXPECT_EQ(AggregateCode(""), 0u);
  TExpressionTree upper(Fn(eoUpper, Col("Name")));
  TExpressionTree lower(Fn(eoLower, Col("Name")));
  // The argument must be the column itself. An UPPER around another UPPER doesn't qualify,
  // although it would give the same text.
  TExpressionTree nested(Fn(eoUpper, Fn(eoUpper, Col("Name"))));
  EXPECT_TRUE(IsUpperOfColumn(upper.get()));
  EXPECT_FALSE(IsUpperOfColumn(lower.get()));
  EXPECT_FALSE(IsUpperOfColumn(nested.get()));
  EXPECT_FALSE(IsUpperOfColumn(nullptr));
}

// --- Type check -----------------------------------------------------------------

class ExpressionTypes : public ::testing::Test {
 protected:
  ExpressionTypes() : swap_(0, 0) {}

  // The engine text of the failure, or "" when the check passes.
  std::string Check(Node tree) {
    // Kept until the fixture is destroyed, so that tests can inspect and evaluate the tree after
    // the check has rewritten it. The caller must not free it.
    owned_.emplace_back(tree);
    try {
      // The clause name is the tail of the message, which is why Failure appends the same words.
      CheckExpressionTypes(qeSQLError, "WHERE or JOIN clause", tree, ResolveColumn, &row_);
    } catch (const EQdbEngineError& e) {
      EXPECT_EQ(e.ErrorCode, qeSQLError);
      return e.Message();
    }
    return "";
  }
  static std::string Failure(const std::string& text) {
    // Only the part after the code is cut at 127 characters. "SQL - " and the clause take 30 of
    // them, so a text longer than 97 loses the end of the clause.
    return "QDB Engine Error # 11949 " + ("SQL - " + text + " in WHERE or JOIN clause").substr(0, 127);
  }
  // A column by name, unbound, as the parser makes it.
  static Node Named(const char* name, const char* qualifier = "") {
    // Number and type stay unset here. The check has to fill them in through ResolveColumn, which
    // looks at ColumnName and not at the node's text.
    Node n = NewExpressionNode(ncColumn, 0, name);
    std::strcpy(n->ColumnName, name);
    std::strcpy(n->Qualifier, qualifier);
    return n;
  }

  // Checked columns point at this row. Being declared before the trees it is destroyed after them,
  // and the tests evaluate against the same row.
  Row row_ = TestRow();
  std::vector<TExpressionTree> owned_;

 private:
  TFormatSettingsSwap swap_;
};

TEST_F(ExpressionTypes, Violations) {
  struct Case {
    const char* Name;
    Node Tree;
    std::string Message;  // "" = accepted
  };
  // Messages name the left operand first, and an operator node is quoted by its own text, such as
  // expression '+'. NULL is accepted only to the right of an equality: NULL = x and x > NULL are
  // refused. The cases for SUBSTRING mark both edges of 1 to 250, with 0 and 251 refused and 250
  // accepted. After LIKE, IN and BETWEEN a signed constant still counts as a constant, but 1 + 2
  // does not.
  const std::vector<Case> cases = {
      {"x = NULL", Bin(eoEqual, Named("i"), Null(), "="), ""},
      {"NULL = x", Bin(eoEqual, Null(), Named("i"), "="),
       "Type mismatch between constant 'NULL' and column 'i'"},
      {"string = integer", Bin(eoEqual, Named("Name"), Int(5), "="),
       "Type mismatch between column 'Name' and constant '5'"},
      {"boolean > boolean", Bin(eoGreater, Named("b"), Bool(true), ">"),
       "Type mismatch between column 'b' and constant 'True'"},
      {"x > NULL", Bin(eoGreater, Named("i"), Null(), ">"),
       "Type mismatch between column 'i' and constant 'NULL'"},
      {"date + date", Bin(eoEqual, Bin(eoAdd, Named("day"), Named("day"), "+"), Int(1), "="),
       "Type mismatch between column 'day' and column 'day'"},
      {"(a + 1) = 'x'", Bin(eoEqual, Bin(eoAdd, Named("i"), Int(1), "+"), Str("x"), "="),
       "Type mismatch between expression '+' and constant 'x'"},
      {"word unary minus", Un(eoNegate, Named("w"), "-"), "Type mismatch between '-' operator and 'w'"},
      {"NOT integer", Un(eoNot, Named("i"), "NOT"), "Type mismatch between 'NOT' operator and 'i'"},
      {"AND of integers", Bin(eoAnd, Named("i"), Bool(true), "AND"),
       "Type mismatch between column 'i' and constant 'True'"},
      {"unknown column", Bin(eoEqual, Named("zz", "q"), Int(1), "="),
       "Invalid column name 'zz' or table correlation name 'q' specified"},
      {"string column against a date", Bin(eoEqual, Named("Name"), Day(kJan1st2000), "="),
       "Date, time, or timestamp expression expected, instead found 'Name'"},
      {"date against a bad text", Bin(eoEqual, Named("day"), Str("soon"), "="),
       "Date, time, or timestamp expression expected, instead found 'soon'"},
      {"SUM of a string", Fn(eoSum, Named("Name"), {}, "SUM"),
       "SUM aggregate function must contain a numeric, date, time, or timestamp expression"},
      {"AVG of a date", Fn(eoAvg, Named("day"), {}, "AVG"), ""},
      {"COUNT of anything", Fn(eoCount, Named("Name"), {}, "COUNT"), ""},
      {"UPPER of an integer", Fn(eoUpper, Named("i"), {}, "UPPER"),
       "Type mismatch between UPPER function and function argument"},
      {"LOWER of an integer", Fn(eoLower, Named("i"), {}, "LOWER"),
       "Type mismatch between LOWER function and function argument"},
      {"SUBSTRING of an integer", Fn(eoSubstring, Named("i"), {Int(1)}),
       "Expression argument of SUBSTRING function must be a string"},
      {"SUBSTRING from 251", Fn(eoSubstring, Named("Name"), {Int(251)}),
       "FROM argument of SUBSTRING function must be an integer constant between 1 and 250"},
      {"SUBSTRING from 0", Fn(eoSubstring, Named("Name"), {Int(0)}),
       "FROM argument of SUBSTRING function must be an integer constant between 1 and 250"},
      {"SUBSTRING from a column", Fn(eoSubstring, Named("Name"), {Named("i")}),
       "FROM argument of SUBSTRING function must be an integer constant"},
      {"SUBSTRING for 251", Fn(eoSubstring, Named("Name"), {Int(1), Int(251)}),
       "FOR argument of SUBSTRING function must be an integer constant between 1 and 250"},
      {"SUBSTRING for a float", Fn(eoSubstring, Named("Name"), {Int(1), Flt(2)}),
       "FOR argument of SUBSTRING function must be an integer constant"},
      {"SUBSTRING from 250 for 250", Fn(eoSubstring, Named("Name"), {Int(250), Int(250)}), ""},
      {"TRIM of an integer", Fn(eoTrimBoth, Named("i"), {Str(" ")}),
       "FROM argument of TRIM function must be a string"},
      {"TRIM by two characters", Fn(eoTrimBoth, Named("Name"), {Str("ab")}),
       "Trim character argument of TRIM function must be a single character constant"},
      {"EXTRACT from a string", Fn(eoExtractYear, Named("Name")),
       "FROM argument of EXTRACT function must be a date or date and time"},
      {"LIKE with a column pattern", Pred(eoLike, Named("Name"), {Named("s")}),
       "Constant expression expected after LIKE operator, instead found 's'"},
      {"NOT LIKE with a number pattern", Pred(eoNotLike, Named("Name"), {Int(1)}),
       "Type mismatch between NOT LIKE operator and expression '1'"},
      {"LIKE on an integer", Pred(eoLike, Named("i"), {Str("1%")}),
       "Type mismatch between LIKE operator and expression 'i'"},
      {"IN with a column", Pred(eoIn, Named("i"), {Int(1), Named("w")}),
       "Constant expression expected after IN operator, instead found 'w'"},
      {"NOT IN with a string", Pred(eoNotIn, Named("i"), {Int(1), Str("x")}),
       "Type mismatch between NOT IN operator and expression 'x'"},
      {"IN with a signed constant", Pred(eoIn, Named("i"), {Un(eoNegate, Int(1), "-")}), ""},
      {"BETWEEN with an expression", Pred(eoBetween, Named("i"), {Int(1), Bin(eoAdd, Int(1), Int(2), "+")}),
       "Constant expression expected after BETWEEN operator, instead found '+'"},
      {"NOT BETWEEN dates and a bad text", Pred(eoNotBetween, Named("day"), {Str("1/1/2000"), Str("never")}),
       "Date, time, or timestamp expression expected, instead found 'never'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Check(c.Tree), c.Message.empty() ? "" : Failure(c.Message)) << c.Name;
}

TEST_F(ExpressionTypes, ResultTypes) {
  struct Case {
    const char* Name;
    Node Tree;
    uint8_t Type, SubType, Size, Scale;
  };
  // Size doesn't always follow the result type: int / int is a float of size 4, taken from its
  // operands. Strings count one terminator, so 31 + 4 - 1 = 34 when joined, 31 - 2 = 29 from
  // position 3, and 4 + 1 = 5 for four characters. The money subtype survives 2 * money but not 2
  // - money.
  const std::vector<Case> cases = {
      {"small + small", Bin(eoAdd, Small(1), Small(2)), fldInteger, 0, 2, 0},
      {"int + float", Bin(eoAdd, Named("i"), Flt(1)), fldFloat, 0, 8, 0},
      {"word - small", Bin(eoSubtract, Named("w"), Small(1)), fldWord, 0, 2, 0},
      {"int / int", Bin(eoDivide, Int(7), Int(2)), fldFloat, 0, 4, 0},
      {"bcd * int", Bin(eoMultiply, Bcd(10000, 2), Int(2)), fldBCD, 0, 8, 2},
      {"bcd / float", Bin(eoDivide, Bcd(10000, 2), Flt(2)), fldFloat, 0, 8, 2},
      {"date - date", Bin(eoSubtract, Named("day"), Day(1)), fldInteger, 0, 4, 0},
      {"timestamp - timestamp", Bin(eoSubtract, Ts(1), Ts(2)), fldFloat, 0, 8, 0},
      {"concatenation", Bin(eoAdd, Named("Name"), Str("abc")), fldString, 0, 34, 0},
      {"comparison", Bin(eoLess, Named("i"), Int(2)), fldBoolean, 0, 4, 0},
      {"money * 2", Bin(eoMultiply, Named("money"), Int(2)), fldFloat, fldstMoney, 8, 0},
      {"2 * money", Bin(eoMultiply, Int(2), Named("money")), fldFloat, fldstMoney, 8, 0},
      {"2 - money", Bin(eoSubtract, Int(2), Named("money")), fldFloat, 0, 8, 0},
      {"COUNT", Fn(eoCount, Named("Name")), fldInteger, 0, 4, 0},
      {"MAX of money", Fn(eoMax, Named("money")), fldFloat, fldstMoney, 8, 0},
      {"UPPER", Fn(eoUpper, Named("Name")), fldString, 0, 31, 0},
      {"SUBSTRING from 3", Fn(eoSubstring, Named("Name"), {Int(3)}), fldString, 0, 29, 0},
      {"SUBSTRING for 4", Fn(eoSubstring, Named("Name"), {Int(3), Int(4)}), fldString, 0, 5, 0},
      {"TRIM", Fn(eoTrimLeading, Named("Name"), {Str("S")}), fldString, 0, 31, 0},
      {"EXTRACT", Fn(eoExtractMonth, Named("day")), fldInteger, 0, 4, 0},
      {"-bcd", Un(eoNegate, Bcd(10000, 3)), fldBCD, 0, 8, 3},
      {"LIKE", Pred(eoLike, Named("Name"), {Str("S%")}), fldBoolean, 0, 2, 0},
  };
  for (const Case& c : cases) {
    // The types are only meaningful after a check that passed, so a failure ends the test here.
    ASSERT_EQ(Check(c.Tree), "") << c.Name;
    EXPECT_EQ(c.Tree->DataType, c.Type) << c.Name;
    EXPECT_EQ(c.Tree->SubType, c.SubType) << c.Name;
    EXPECT_EQ(c.Tree->Size, c.Size) << c.Name;
    EXPECT_EQ(c.Tree->Scale, c.Scale) << c.Name;
  }
}

TEST_F(ExpressionTypes, StringsAsColumnsAndDateTexts) {
  // 'Name' = 'Name': both name a column; the right one turns back into text.
  Node both = Bin(eoEqual, Str("Name"), Str("Name"));
  // The check changes nodes inside the tree but keeps its root, so the pointer held here stays
  // usable.
  ASSERT_EQ(Check(both), "");
  EXPECT_EQ(both->Left->NodeClass, static_cast<uint32_t>(ncColumn));
  EXPECT_EQ(both->Left->StringAsColumn, 1);
  // Name is the fourth column of the test row.
  EXPECT_EQ(both->Left->FieldNo, 4);
  EXPECT_EQ(both->Right->NodeClass, static_cast<uint32_t>(ncConstant));
  EXPECT_EQ(both->Right->StringAsColumn, 0);
  EXPECT_EQ(StringValue(*both->Right), "Name");
  // Four letters and the terminator; the column's size of 31 must not be left behind when the node
  // turns back into text.
  EXPECT_EQ(both->Right->Size, 5);
  EXPECT_FALSE(EvaluateCondition(both, nullptr, &row_, 0, 0, FetchColumn)) << "Name holds 'Smith'";

  // Only the left names a column, the right one does not: nothing turns back.
  Node left = Bin(eoEqual, Str("Name"), Str("Smith"));
  ASSERT_EQ(Check(left), "");
  EXPECT_EQ(left->Left->NodeClass, static_cast<uint32_t>(ncColumn));
  // The left side now reads the column, which holds 'Smith'. Compared as two texts, 'Name' and
  // 'Smith' would differ.
  EXPECT_TRUE(EvaluateCondition(left, nullptr, &row_, 0, 0, FetchColumn));
  // Against a real column, the one that came from a string turns back.
  Node two = Bin(eoEqual, Str("Name"), Named("i"));
  // The message calls 'Name' a constant, which shows that it was turned back before the types were
  // compared.
  EXPECT_EQ(Check(two), Failure("Type mismatch between constant 'Name' and column 'i'"));

  // A pattern, list element or bound is a constant even when a column has
  // its text as name.
  EXPECT_EQ(Check(Pred(eoLike, Named("Name"), {Str("Name")})), "");
  EXPECT_EQ(Check(Pred(eoIn, Named("Name"), {Str("Name")})), "");

  // A date text compared with a date column becomes a date.
  Node date = Bin(eoEqual, Named("day"), Str("1/2/2000"));
  ASSERT_EQ(Check(date), "");
  EXPECT_EQ(date->Right->DataType, fldDate);
  // The text is read month first: 1/2/2000 is 2 January, one day after the 1st.
  EXPECT_EQ(Int32Value(*date->Right), kJan1st2000 + 1);
  Node list = Pred(eoIn, Named("day"), {Str("12/31/1999"), Str("1/1/2000")});
  ASSERT_EQ(Check(list), "");
  EXPECT_EQ(Int32Value(*list->Right), kJan1st2000 - 1);
  // The row's date is 1 January 2000, so the match comes from the second element, which must have
  // been converted as well.
  EXPECT_TRUE(EvaluateCondition(list, nullptr, &row_, 0, 0, FetchColumn));
}

TEST_F(ExpressionTypes, BooleanOperandsOfAndOrCompareWithTrue) {
  // The bare column b is rewritten to b = True, while i > 1 is already a condition.
  Node tree = Bin(eoAnd, Named("b"), Bin(eoGreater, Named("i"), Int(1)));
  ASSERT_EQ(Check(tree), "");
  ASSERT_EQ(tree->Left->NodeClass, static_cast<uint32_t>(ncBinary));
  EXPECT_EQ(tree->Left->Operator, static_cast<uint32_t>(eoEqual));
  EXPECT_STREQ(tree->Left->Text, "=");
  EXPECT_STREQ(tree->Left->Right->Text, "True");
  EXPECT_EQ(tree->Left->Right->DataType, fldBoolean);
  EXPECT_EQ(tree->DataType, fldBoolean);
  EXPECT_TRUE(EvaluateCondition(tree, nullptr, &row_, 0, 0, FetchColumn));
  Node nullBoolean = Bin(eoOr, Named("nb"), Bool(false));
  ASSERT_EQ(Check(nullBoolean), "");
  // nb = True is false for a NULL, as equality holds only between two NULLs, and FALSE on the
  // right doesn't decide an OR. The whole is therefore false and not NULL.
  EXPECT_FALSE(EvaluateCondition(nullBoolean, nullptr, &row_, 0, 0, FetchColumn));
}

// --- Coercion ---------------------------------------------------------------------

TEST(Expression, CoerceToColumnTypes) {
  struct Case {
    const char* Name;
    Node Value;
    uint8_t To, Scale;
    double Expected;  // read as the target type
  };
  const double day = Midnight(kJan1st2000);
  // Narrowing keeps the low 16 bits: 70000 - 65536 = 4464, and -1 becomes 65535. Fractions are cut
  // towards zero for integer targets, so -2.7 gives -2 and 9.9999 gives 9, whereas BCD targets
  // round, 1.25 at scale 1 becoming 1.3.
  const std::vector<Case> cases = {
      {"timestamp to date", Ts(day + 5000), fldDate, 0, kJan1st2000},
      {"date to timestamp", Day(kJan1st2000), fldTimeStamp, 0, day},
      {"integer to small: low 16 bits", Int(70000), fldSmallInt, 0, 4464},
      {"float to small: truncated", Flt(-2.7), fldSmallInt, 0, -2},
      {"bcd to small", Bcd(-27000, 2), fldSmallInt, 0, -2},
      {"word to integer", Word(65535), fldInteger, 0, 65535},
      {"float to integer", Flt(1e3 + 0.99), fldInteger, 0, 1000},
      {"bcd to integer", Bcd(99999, 4), fldInteger, 0, 9},
      {"small to float", Small(-3), fldFloat, 0, -3},
      {"bcd to float", Bcd(12500, 2), fldFloat, 0, 1.25},
      {"integer to bcd", Int(12), fldBCD, 2, 12},
      {"float to bcd rounded to the scale", Flt(1.25), fldBCD, 1, 1.3},
      {"small to word: low 16 bits", Small(-1), fldWord, 0, 65535},
      {"float to word", Flt(3.9), fldWord, 0, 3},
      {"huge float to word does not crash", Flt(1e300), fldWord, 0, 65535},
  };
  for (const Case& c : cases) {
    TExpressionNode v = ValueOf(c.Value);
    // Has the full size of a node's value, as the whole buffer is copied into one below.
    uint8_t out[kExprValueSize];
    EXPECT_TRUE(CoerceValue(v, c.To, c.Scale, out)) << c.Name;
    TExpressionNode r{};
    // The bare bytes carry no type. Placing them in a node marked with the target type lets
    // NumberOf read them.
    std::memcpy(r.Value, out, sizeof out);
    r.DataType = c.To;
    EXPECT_DOUBLE_EQ(NumberOf(r), c.Expected) << c.Name;
    if (c.To == fldBCD) {
      // The last decimal digit of a stored BCD is its scale, which must be the one asked for and
      // not that of the source.
      EXPECT_EQ(Int64Value(r) % 10, c.Scale) << c.Name;
    }
  }
  // Pairs not listed keep the value.
  TExpressionNode text = ValueOf(Str("12"));
  uint8_t out[kExprValueSize];
  // True doesn't prove that a conversion took place: the text "12" comes out as characters
  // although an integer was asked for. Callers have to rule out such pairs beforehand.
  EXPECT_TRUE(CoerceValue(text, fldInteger, 0, out));
  EXPECT_STREQ(reinterpret_cast<char*>(out), "12");
  // Through a field descriptor.
  TFieldDescriptor field;
  field.SetFieldType(fldBCD);
  field.SetScale(2);
  TExpressionNode three = ValueOf(Int(3));
  EXPECT_TRUE(CoerceValue(three, field, out));
  int64_t stored;
  std::memcpy(&stored, out, 8);
  // 3.00 without its point is 300, followed by the scale digit 2.
  EXPECT_EQ(stored, 3002);
  // A value the BCD form cannot hold is refused.
  TExpressionNode huge = ValueOf(Flt(1e300));
  // Unlike the word target above, which takes 1e300 and gives some value, BCD reports the
  // overflow, so the result has to be checked before the buffer is used.
  EXPECT_FALSE(CoerceValue(huge, fldBCD, 2, out));
}

}  // namespace
