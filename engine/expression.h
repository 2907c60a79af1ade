// Expression trees of the engine: the node record, the operator and function
// codes, the type check that SQL statements pass before they run, and the
// evaluation of a tree against one record.
//
// Every condition and computed value is such a tree: the compiled record
// filters build one from the canonical filter expression (or take one from
// the SQL executor), the SQL parser builds one for every expression of a
// statement. The evaluator knows nothing of tables: a column's value comes
// through the caller's callback, and the caller names the locale (sort id
// and language id; language 0 = plain byte rules) used for string comparison
// and case mapping.
//
// Tree shape. Left is the operand of a unary operator, the left operand of a
// binary operator or comparison, the (first) argument of a function and the
// tested value of a predicate. Right is the right operand; for IN the first
// list element, for BETWEEN the lower bound; for SUBSTRING the start and for
// TRIM the trim character. Right also links a list element or an argument to
// the next one: IN elements one after another, BETWEEN lower -> upper bound,
// SUBSTRING start -> count. Such linked nodes are constants or unary
// operators on constants, whose own Right is otherwise unused.
//
// NULL in comparisons. A filter condition is answered either by reading
// records through this evaluator or from index keys, and both must select
// the same records. In a key a NULL field has flag byte 0 and a value flag
// byte 1, so NULL keys sort before every value, and the bounds of every
// ordering range carry flag 1: no ordering range holds a NULL key. The rule
// kept here, and by the index answers, is:
//   =        both NULL: TRUE; one NULL: FALSE. The NULL constant (data type
//            0) on the right: TRUE exactly when the left is NULL.
//            Index: "= NULL" is the keys with flag 0, "= value" never holds one.
//   <>       the negation of "=". Index: the complement of the "=" set.
//   > < >= <=, and both bounds of BETWEEN: FALSE whenever either side is
//            NULL (also against the NULL constant). Index: ranges hold keys
//            with flag 1 only; an ordering test against the NULL constant
//            selects nothing.
//   IN       "=" against each element.
//   NOT, NOT BETWEEN, NOT IN, NOT LIKE: the plain negation, so a NULL value
//            passes them. Index: the complement of the positive set.
//   LIKE     FALSE when the value or the pattern is NULL (never from an index).
// The NULL constant is a class-5 node made with SetNullConstant; the filters
// build it for the canonical expression's empty string constant.
// IS NULL and IS NOT NULL look at the null flag only. AND, OR and arithmetic
// do not look at null flags: a NULL operand takes part with zero bytes (the
// evaluator zeroes the value of a column that the callback reports NULL).
#ifndef QN_ENGINE_EXPRESSION_H
#define QN_ENGINE_EXPRESSION_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/field_types.h"

struct TFieldDescriptor;

// Node classes.
enum TExprNodeClass : uint32_t {
  ncUnary = 1,
  ncBinary = 2,
  ncCompare = 3,    // string comparison with options ("=" / "<>" only)
  ncColumn = 4,
  ncConstant = 5,
  ncFunction = 10,
  ncPredicate = 12,  // LIKE, IN, BETWEEN and their negations
};

// Operator and function codes; the canonical filter expression uses the same
// numbers.
enum TExprOperator : uint32_t {
  eoIsNull = 1,        // class 1
  eoIsNotNull = 2,     // class 1
  eoEqual = 3,         // class 2 or 3
  eoNotEqual = 4,      // class 2 or 3
  eoGreater = 5,
  eoLess = 6,
  eoGreaterEqual = 7,
  eoLessEqual = 8,
  eoNot = 9,           // class 1
  eoAnd = 10,
  eoOr = 11,
  eoNegate = 15,       // class 1, unary minus
  eoPlus = 16,         // class 1, unary plus
  eoAdd = 17,          // also string concatenation
  eoSubtract = 18,
  eoMultiply = 19,
  eoDivide = 20,
  eoSum = 23,          // class 10 from here on, unless said otherwise
  eoCount = 24,
  eoMin = 25,
  eoMax = 26,
  eoAvg = 27,
  eoLike = 31,         // class 12
  eoIn = 32,           // class 12
  eoUpper = 34,
  eoLower = 35,
  eoBetween = 39,      // class 12
  eoNotBetween = 40,   // class 12
  eoNotLike = 41,      // class 12
  eoNotIn = 42,        // class 12
  eoSubstring = 43,
  eoTrimLeading = 44,
  eoTrimTrailing = 45,
  eoTrimBoth = 46,
  eoExtractYear = 48,
  eoExtractMonth = 49,
  eoExtractDay = 50,
};

constexpr int kExprTextMax = 255;   // characters of the texts below
constexpr int kExprValueSize = 255; // bytes of a value; a string holds at most 254 characters
constexpr int kExprWorkBufferSize = 251;

// One node. A plain fixed-size record: it is copied whole, allocated
// zero-filled (NewExpressionNode) and freed with its subtree
// (FreeExpression). The texts are NUL-terminated.
struct TExpressionNode {
  char Text[kExprTextMax + 1];       // as written: operator, keyword, function, column or constant text
  uint32_t NodeClass;                // TExprNodeClass
  uint32_t Operator;                 // TExprOperator
  uint8_t OptLevel;                  // 0 answered by an index, 1 partly, 2 not (filters)
  uint8_t JoinKind;                  // on a comparison that links two tables: 1 inner, 2 left, 3 right outer
  char ColumnName[kExprTextMax + 1]; // class 4: name without qualifier, "*" for all columns
  int16_t FieldNo;                   // class 4: 1-based number in its table, once bound
  char Qualifier[kExprTextMax + 1];  // class 4: correlation name written before "." (may be empty)
  void* SourceTable;                 // class 4: the table the column belongs to, once bound
  uint8_t Value[kExprValueSize];     // stored form for DataType (strings NUL-terminated)
  uint8_t IsNull;                    // 1 when the value is NULL
  uint8_t IsParam;                   // 1 on a constant standing for a "?" parameter
  uint8_t PartialLength;             // class 3: compare only this many characters (0 = whole)
  uint8_t CaseInsensitive;           // class 3: 1 = compare without regard to case
  uint8_t DataType;                  // TFieldTypeCode; 0 = untyped (NULL constant, unsupplied parameter)
  uint8_t SubType;                   // 21 money matters here
  uint8_t Size;                      // value bytes; strings: characters + 1
  uint8_t Scale;                     // decimals of a BCD value
  uint8_t StringAsColumn;            // 1 when a string constant was taken as a column
  uint8_t SavedType, SavedSubType, SavedSize, SavedScale;  // the constant's own type information
  TExpressionNode* Parent;           // set by the join analysis
  TExpressionNode* Left;             // see the tree shape above
  TExpressionNode* Right;
};

// Fills the column node (a copy, whose FieldNo, SourceTable and type the
// caller bound) with the column's null flag and value for the record.
using TColumnCallback = void (*)(void* context, const uint8_t* record, TExpressionNode& column);
// Binds a column node (name, qualifier) and answers whether the column
// exists; on success it sets FieldNo, SourceTable, DataType, SubType, Size
// and Scale. It must leave Value alone (a string constant offered as a
// column name keeps its text there).
using TColumnResolver = bool (*)(void* owner, TExpressionNode& column);

// --- Building trees --------------------------------------------------------

// A zero-filled node of the class and operator with the text (cut to 255
// characters). Raises 11016 when memory runs out.
TExpressionNode* NewExpressionNode(uint32_t nodeClass, uint32_t op, std::string_view text);
// Deep copy of a tree (Left and Right, the Right links included); nullptr
// for nullptr. Parent references are not copied.
TExpressionNode* CopyExpression(const TExpressionNode* node);
// Frees a tree, operands first; nothing for nullptr.
void FreeExpression(TExpressionNode* node);

struct TExpressionDeleter {
  void operator()(TExpressionNode* node) const { FreeExpression(node); }
};
// Owns a tree.
using TExpressionTree = std::unique_ptr<TExpressionNode, TExpressionDeleter>;

// Value setters: type, size, scale and value; the null flag cleared.
void SetStringValue(TExpressionNode& node, std::string_view text);  // cut to 254 characters
void SetDateValue(TExpressionNode& node, int32_t dayNumber);
void SetTimeValue(TExpressionNode& node, int32_t milliseconds);
void SetTimeStampValue(TExpressionNode& node, double milliseconds);
void SetIntegerValue(TExpressionNode& node, int32_t value);
void SetSmallIntValue(TExpressionNode& node, int16_t value);
void SetWordValue(TExpressionNode& node, uint16_t value);
void SetBooleanValue(TExpressionNode& node, bool value);
void SetFloatValue(TExpressionNode& node, double value);
void SetBCDValue(TExpressionNode& node, int64_t storedBCD, uint8_t scale);
// The untyped NULL constant: data type 0, null flag 1, value zeroed.
void SetNullConstant(TExpressionNode& node);

// Value getters on the stored form (no conversion between types).
std::string StringValue(const TExpressionNode& node);
int32_t Int32Value(const TExpressionNode& node);    // date, time, integer
int16_t Int16Value(const TExpressionNode& node);    // small integer
uint16_t WordValue(const TExpressionNode& node);    // word, Boolean
double DoubleValue(const TExpressionNode& node);    // float, timestamp
int64_t Int64Value(const TExpressionNode& node);    // BCD stored form

// --- Small queries ----------------------------------------------------------

// "SUM" 23, "COUNT" 24, "MIN" 25, "MAX" 26, "AVG" 27, without regard to case;
// 0 for any other name.
uint32_t AggregateCode(std::string_view name);
// True for UPPER applied directly to a column (a case-insensitive use of it).
bool IsUpperOfColumn(const TExpressionNode* node);

// --- Type check --------------------------------------------------------------

// Checks and completes the types of the tree bottom-up and raises the engine
// error `errorCode` (11949 for SQL) on the first violation, with a message
// that ends in " in " + clause. May turn string constants into columns (and
// back), convert date/time texts compared with dates, and wrap Boolean
// operands of AND and OR into "= True" comparisons. Reads dates and times
// with the installed format settings (the SQL layer installs the United
// States ones around it). On failure the tree is left as far as it was
// checked; its owner frees it.
void CheckExpressionTypes(uint16_t errorCode, std::string_view clause, TExpressionNode* node,
                          TColumnResolver resolver, void* owner);

// --- Evaluation --------------------------------------------------------------

// Evaluates the tree for one record into result: a constant (class 5) with
// the value, null flag and type information, and no operands. Columns are
// fetched through callback (nullptr: a column keeps the value in its node).
// The locale for string comparison and case mapping is sortId << 16 |
// languageId; language 0 means byte-wise rules. Raises nothing of its own: a
// division by zero gives NULL. The tree is not changed. A nullptr tree gives
// the NULL constant.
void EvaluateExpression(const TExpressionNode* node, const uint8_t* record, void* context,
                        TExpressionNode& result, uint16_t sortId, uint16_t languageId,
                        TColumnCallback callback);
// How many whole-number results this thread's evaluations have wrapped so
// far (kept to their low 32 or 16 bits, as the arithmetic rules say): a
// caller storing a result compares the count before and after, since a
// wrapped value is not the one the expression stands for.
uint32_t WholeNumberWraps();
// Evaluates a condition and answers whether it holds (its word is not 0).
bool EvaluateCondition(const TExpressionNode* node, const uint8_t* record, void* context,
                       uint16_t sortId, uint16_t languageId, TColumnCallback callback);

// --- Coercion ----------------------------------------------------------------

// Converts a constant's value to a column's type into out (kExprValueSize
// bytes): to Date from TimeStamp (its day); to SmallInt or Word from the
// other whole numbers (low 16 bits), Float and BCD (truncated); to Integer
// from SmallInt and Word (widened), Float and BCD (truncated); to Float from
// the whole numbers and BCD; to BCD from the whole numbers and Float,
// rounded to the column's scale; to TimeStamp from Date (its midnight).
// Every other pair copies the value unchanged. Answers false (out zeroed)
// when the value does not fit the BCD form.
bool CoerceValue(const TExpressionNode& value, uint8_t toType, uint8_t toScale, uint8_t* out);
bool CoerceValue(const TExpressionNode& value, const TFieldDescriptor& target, uint8_t* out);

#endif  // QN_ENGINE_EXPRESSION_H
