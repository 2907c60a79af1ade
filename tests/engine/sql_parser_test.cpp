/*
 * Exercises the SQL expression parser from characters to tokens, from tokens to a node tree, and
 * from the tree to a computed value. The helpers turn tokens, trees and raised errors into plain
 * values, so most tests are tables of input and expected text. A parser is driven in a fixed
 * order: load the text, read the first token, then parse the expression, which leaves the token
 * after it as the current one. Other tests look directly at node fields, the limits on size and
 * depth, the kept source text and the order in which parameters are collected.
 */
#include "engine/sql_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/engine_error.h"
#include "engine/field_types.h"
#include "platform/core/datetime.h"
#include "platform/core/sysutils.h"

namespace {

// The tree as a prefix form: (op left right); IN and BETWEEN lists and
// further function arguments in brackets.
std::string Dump(const TExpressionNode* n);

// List items hang together through their own Right links, so this walks Right as "next item" and
// not as an operand. For x IN (1, 2, 3) it starts at the node for 1 and gives "1 2 3".
std::string DumpChain(const TExpressionNode* n) {
  std::string s;
  for (; n != nullptr; n = n->Right) s += (s.empty() ? "" : " ") + Dump(n);
  return s;
}

// Recurses over operands and picks the format by node class. Right means a second operand in a
// binary node but the start of a chain in a list predicate or a function, so a new node shape
// needs its own case here.
std::string Dump(const TExpressionNode* n) {
  if (n == nullptr) return "<nil>";
  const std::string text = n->Text;
  switch (n->NodeClass) {
    case ncColumn:
      return n->Qualifier[0] != '\0' ? std::string(n->Qualifier) + "." + n->ColumnName : n->ColumnName;
    case ncConstant:
      // Tested before the data type, because a marker without a value has type 0 and would
      // otherwise print as NULL.
      if (n->IsParam) return "?";
      switch (n->DataType) {
        case 0: return "NULL";
        // An empty string constant is flagged null yet keeps its string type. Printing it as ''
        // keeps it apart from an untyped NULL.
        case fldString: return n->IsNull ? "''" : "'" + StringValue(*n) + "'";
        case fldInteger: return std::to_string(Int32Value(*n));
        // The f prefix shows the type in the dump: 8 / 4 / 2 gives "f1", while an integer result
        // would give "1".
        case fldFloat: return "f" + FloatToStr(DoubleValue(*n));
        case fldBoolean: return WordValue(*n) ? "TRUE" : "FALSE";
        default: return "#" + text;
      }
    case ncUnary:
      // Right is left out: when a unary node stands in a list, that link leads to the next item.
      return "(" + text + " " + Dump(n->Left) + ")";
    case ncPredicate:
      // LIKE has a single right operand, so it is printed without brackets. The other predicates
      // go to the chain form below. IS NULL does not come here, since it is parsed into a binary
      // comparison.
      if (n->Operator == eoLike || n->Operator == eoNotLike)
        return "(" + text + " " + Dump(n->Left) + " " + Dump(n->Right) + ")";
      return "(" + text + " " + Dump(n->Left) + " [" + DumpChain(n->Right) + "])";
    case ncFunction:
      return "(" + text + " " + Dump(n->Left) + (n->Right ? " [" + DumpChain(n->Right) + "]" : "") + ")";
    default:
      return "(" + text + " " + Dump(n->Left) + " " + Dump(n->Right) + ")";
  }
}

// For punctuation the kind is the character's own code, such as '-'. Words, bracketed names,
// quoted text, whole numbers and numbers with a fraction or exponent have the small codes 1 to 5,
// in that order.
struct Token {
  int kind;
  std::string text;
  bool operator==(const Token&) const = default;
};

// Loading the text does not read a token, so the loop's first NextToken call fetches the first
// one. The end token stops the loop and is not stored.
std::vector<Token> Tokens(const std::string& text) {
  TExpressionParser parser(nullptr);
  parser.LoadText(text);
  std::vector<Token> tokens;
  while (parser.NextToken() != tkEnd) tokens.push_back({parser.TokenKind(), parser.TokenText()});
  return tokens;
}

// The engine's text of the SQL error the action raises; "" when it raises none.
template <typename F>
std::string SqlErrorOf(F action) {
  // Another type of exception is not caught and fails the test. An action that succeeds gives "",
  // which cannot match an expected message, so a missing error is noticed too.
  try {
    action();
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode, qeSQLError);
    return e.Errors.at(0).Message;
  }
  return "";
}

// Messages are compared up to 127 characters. The prefix takes 6 of them, which leaves 121 for the
// text, so a difference further along in a long message does not show.
std::string Expected(const std::string& text) { return ("SQL - " + text).substr(0, 127); }

// The flags say which constructs the clause may use, and the clause name ends up in error
// messages. With the default flags ? and LIKE are accepted. The caller owns the returned tree and
// must keep it while using node pointers taken from it.
TExpressionTree Parse(const std::string& text, uint32_t flags = 15, const std::string& clause = "WHERE or JOIN clause") {
  TExpressionParser parser(nullptr);
  parser.LoadText(text);
  parser.NextToken();
  TExpressionTree tree = parser.ParseExpression(flags, clause);
  // Catches an expression that ends too early: leftover text would still give a valid but shorter
  // tree.
  EXPECT_EQ(parser.TokenKind(), tkEnd) << text;
  return tree;
}

}  // namespace

TEST(SqlTokens, SplitsTheTextAsTheDialectDoes) {
  // A sign belongs to a number inside an exponent, as in 1e+5, but 1-2 is three tokens. Digits
  // followed by letters split into two, and bytes above ASCII count as letters. Doubled quotes are
  // already reduced to one in the token text.
  const std::pair<std::string, std::vector<Token>> cases[] = {
      {"12abc", {{4, "12"}, {1, "abc"}}},
      {"1e+5 1.5 1-2", {{5, "1e+5"}, {5, "1.5"}, {4, "1"}, {'-', "-"}, {4, "2"}}},
      {"'O''Brien'", {{3, "O'Brien"}}},
      {"\"say \"\"hi\"\"\" 'it''s'", {{3, "say \"hi\""}, {3, "it's"}}},
      {"'a\"b' \"c'd\"", {{3, "a\"b"}, {3, "c'd"}}},
      {"[First Name].x", {{2, "First Name"}, {'.', "."}, {1, "x"}}},
      {"< >= _a1 \xE9t\xE9", {{'<', "<"}, {'>', ">"}, {'=', "="}, {1, "_a1"}, {1, "\xE9t\xE9"}}},
      {"/* note */ x /**/y", {{1, "x"}, {1, "y"}}},
      // Only one comment before a token: the second one's "/" is a token.
      {"/* a */ /* b */ x", {{'/', "/"}, {'*', "*"}, {1, "b"}, {'*', "*"}, {'/', "/"}, {1, "x"}}},
      {"''", {{3, ""}}},
      {"a\tb\r\nc", {{1, "a"}, {1, "b"}, {1, "c"}}},
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(Tokens(text), tokens) << text;
}

TEST(SqlTokens, UnclosedDelimitersAndCommentsAreErrors) {
  // These messages quote the source as written, so it''s keeps its doubled quote. The a*b comment
  // fails although it is closed later, because an asterisk inside a comment must be followed at
  // once by the slash.
  const std::pair<std::string, std::string> cases[] = {
      {"x = 'abc", "Missing single quote after 'abc' in SQL statement"},
      {"x = 'it''s", "Missing single quote after 'it''s' in SQL statement"},
      {"\"abc", "Missing double quote after 'abc' in SQL statement"},
      {"[First Name", "Missing right bracket after 'First Name' in SQL statement"},
      {"/* a*b */ x", "Missing ending comment slash and asterisk in SQL statement"},
      {"/* open", "Missing ending comment slash and asterisk in SQL statement"},
  };
  for (const auto& c : cases) {
    const std::string& text = c.first;
    EXPECT_EQ(SqlErrorOf([&] { Tokens(text); }), Expected(c.second)) << text;
  }
}

TEST(SqlExpression, GroupsAsArithmeticAndLogicDo) {
  // Arithmetic and || group from the left, but chained comparisons group from the right. NOT takes
  // in a whole comparison and stops before AND. IS NULL becomes an equality with a NULL constant.
  // A quoted path used as a qualifier is reduced to its base name, calappts. 2147483648 is one
  // more than a 32-bit integer holds, so it turns into a float.
  const std::pair<std::string, std::string> cases[] = {
      {"10 - 3 - 2", "(- (- 10 3) 2)"},
      {"8 / 4 / 2", "(/ (/ 8 4) 2)"},
      {"2 * 3 + 4", "(+ (* 2 3) 4)"},
      {"2 + 3 * 4", "(+ 2 (* 3 4))"},
      {"-2 * 3", "(* (- 2) 3)"},
      {"a || b || 'c'", "(|| (|| a b) 'c')"},
      {"a = 1 AND b = 2 OR c = 3", "(OR (AND (= a 1) (= b 2)) (= c 3))"},
      {"a = 1 OR b = 2 AND c = 3", "(OR (= a 1) (AND (= b 2) (= c 3)))"},
      {"a = 1 or b = 2 or c = 3", "(or (or (= a 1) (= b 2)) (= c 3))"},
      {"NOT x = 1", "(NOT (= x 1))"},
      {"NOT x = 1 AND y = 2", "(AND (NOT (= x 1)) (= y 2))"},
      {"NOT NOT x = 1", "(NOT (NOT (= x 1)))"},
      {"f = NOT x > 1", "(= f (NOT (> x 1)))"},
      {"a = b = c", "(= a (= b c))"},
      {"(a = 1 OR b = 2) AND c = 3", "(AND (OR (= a 1) (= b 2)) (= c 3))"},
      {"x < > 1", "(<> x 1)"},
      {"x <= 1", "(<= x 1)"},
      {"x >= 1 + 2", "(>= x (+ 1 2))"},
      {"x IS NULL", "(= x NULL)"},
      {"x is not null", "(<> x NULL)"},
      {"x IN (1, 2, 3)", "(IN x [1 2 3])"},
      {"x NOT IN ('a')", "(NOT IN x ['a'])"},
      {"x BETWEEN 1 AND -5 AND y = 2", "(AND (BETWEEN x [1 (- 5)]) (= y 2))"},
      {"x NOT BETWEEN 1 AND 5", "(NOT BETWEEN x [1 5])"},
      {"UPPER(Name) LIKE ?", "(LIKE (UPPER Name) ?)"},
      {"x NOT LIKE 'a%' OR x = ?", "(OR (NOT LIKE x 'a%') (= x ?))"},
      {"SUBSTRING(s FROM 2 FOR 3) = 'ab'", "(= (SUBSTRING s [2 3]) 'ab')"},
      {"TRIM(BOTH ' ' FROM s) = lower(t)", "(= (TRIM s [' ']) (lower t))"},
      {"EXTRACT(YEAR FROM d) = 2001", "(= (EXTRACT d) 2001)"},
      {"t.x = [My Table].[My Col]", "(= t.x My Table.My Col)"},
      {"\"C:\\Data\\calappts.dat\".Appt = 'a'", "(= calappts.Appt 'a')"},
      {"x = 1.5e1", "(= x f15)"},
      {"x = 2147483648", "(= x f2147483648)"},
      {"x = 'TRUE' OR y = false", "(OR (= x TRUE) (= y FALSE))"},
  };
  // The temporary tree lives until the end of the full expression, long enough for Dump to copy
  // what it needs into a string.
  for (const auto& [text, tree] : cases) EXPECT_EQ(Dump(Parse(text).get()), tree) << text;
  EXPECT_EQ(Dump(Parse("COUNT(*)", pfAggregates | pfAllColumns, "source columns").get()), "(COUNT *)");
  EXPECT_EQ(Dump(Parse("SUM(a * 2) ", pfAggregates, "source columns").get()), "(SUM (* a 2))");
}

TEST(SqlExpression, NodesCarryOperatorCodesAndTypes) {
  // AND binds tighter than OR, so the root is OR with BETWEEN on its left and the AND of the last
  // two conditions on its right.
  TExpressionTree tree = Parse("x BETWEEN 1 AND 2 OR NOT y LIKE 'a' AND z IS NULL");
  EXPECT_EQ(tree->Operator, eoOr);
  EXPECT_EQ(tree->DataType, fldBoolean);
  EXPECT_EQ(tree->Left->NodeClass, ncPredicate);
  EXPECT_EQ(tree->Left->Operator, eoBetween);
  EXPECT_EQ(tree->Left->DataType, fldBoolean);
  const TExpressionNode* conj = tree->Right;
  EXPECT_EQ(conj->Operator, eoAnd);
  EXPECT_EQ(conj->Left->NodeClass, ncUnary);
  EXPECT_EQ(conj->Left->Operator, eoNot);
  EXPECT_EQ(conj->Left->Left->Operator, eoLike);
  EXPECT_EQ(conj->Right->NodeClass, ncBinary);
  EXPECT_EQ(conj->Right->Operator, eoEqual);
  EXPECT_EQ(conj->Right->Right->IsNull, 1);
  EXPECT_EQ(conj->Right->Right->DataType, 0);

  // Plus and || have the same rank and group from the left, giving (EXTRACT + LOWER) || TRIM.
  // Parsing accepts this mix of number and string; types are checked in a separate step. The
  // operator code tells MONTH from YEAR, which the node's text does not.
  TExpressionTree e = Parse("EXTRACT(MONTH FROM d) + LOWER(s) || TRIM(LEADING 'x' FROM s)");
  EXPECT_EQ(e->Left->Left->Operator, eoExtractMonth);
  EXPECT_EQ(e->Left->Left->DataType, fldInteger);
  EXPECT_EQ(e->Left->Right->Operator, eoLower);
  EXPECT_EQ(e->Right->Operator, eoTrimLeading);
  EXPECT_EQ(e->Right->DataType, fldString);
  EXPECT_EQ(Parse("AVG(x)", pfAggregates, "source columns")->Operator, eoAvg);
}

TEST(SqlExpression, ConstantsKeepTheirValues) {
  TExpressionTree quote = Parse("'O''Brien'");
  EXPECT_EQ(StringValue(*quote), "O'Brien");
  // The size counts the terminator: O'Brien has 7 characters, so 8. In the same way the longest
  // constant, 254 characters, has size 255.
  EXPECT_EQ(quote->Size, 8);
  TExpressionTree empty = Parse("''");
  EXPECT_EQ(empty->DataType, fldString);
  EXPECT_EQ(empty->IsNull, 1);
  TExpressionTree longest = Parse("'" + std::string(254, 'x') + "'");
  EXPECT_EQ(StringValue(*longest).size(), 254u);
  EXPECT_EQ(longest->Size, 255);
  TExpressionTree flag = Parse("TRUE");
  EXPECT_EQ(flag->DataType, fldBoolean);
  EXPECT_EQ(WordValue(*flag), 1);
  TExpressionTree param = Parse("?");
  EXPECT_EQ(param->IsParam, 1);
  // A marker has no type until a value is assigned to it.
  EXPECT_EQ(param->DataType, 0);

  // DATE and NOW are the day and moment of parsing.
  int32_t before = static_cast<int32_t>(Date()) + kDateDelta;
  TExpressionTree today = Parse("DATE");
  // The day is read before and after the parse, so the bounds on DATE still hold if midnight
  // passes in between.
  int32_t after = static_cast<int32_t>(Date()) + kDateDelta;
  EXPECT_EQ(today->DataType, fldDate);
  EXPECT_GE(Int32Value(*today), before);
  EXPECT_LE(Int32Value(*today), after);
  TExpressionTree now = Parse("NOW");
  EXPECT_EQ(now->DataType, fldTimeStamp);
  EXPECT_GE(DoubleValue(*now), before * kMSecsPerDay);
  // A timestamp counts milliseconds, so a day number is scaled by the milliseconds in a day. The
  // upper bound is the start of the day after and is excluded, which admits a moment late in the
  // day.
  EXPECT_LT(DoubleValue(*now), (after + 1) * kMSecsPerDay);
}

TEST(SqlExpression, ErrorsNameTheTokenAndTheClause) {
  struct Case {
    std::string text;
    uint32_t flags;
    std::string message;
  };
  const std::string w = " in WHERE or JOIN clause";
  // The second field limits what the clause allows, so a construct that parses elsewhere can be
  // refused here. SUM(MAX(x)) fails even with the flags that let SUM through, since an aggregate
  // may not contain another. A message that ends in found '' means the text ran out. For the
  // 300-character name, 115 of its letters take part in the comparison after the cut to 127.
  const Case cases[] = {
      {"a LIKE 'x'", 8, "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in WHERE or JOIN clause"},
      {"a IS NULL", 8, "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in WHERE or JOIN clause"},
      {"*", 4, "* (all columns) symbol is not allowed in WHERE or JOIN clause"},
      {"t.* = 1", 4, "* (all columns) symbol is not allowed in WHERE or JOIN clause"},
      {"x = ?", 4, "Parameters are not allowed in WHERE or JOIN clause"},
      {"SUM(x) = 1", 12, "Aggregate functions are not allowed in WHERE or JOIN clause"},
      {"SUM(MAX(x))", 15, "Aggregate functions are not allowed in WHERE or JOIN clause"},
      {"SUM x", 15, "Left parentheses expectedafter aggregate function 'SUM', instead found 'x'" + w},
      {"count(x", 15, "Right parentheses expected after aggregate count function argument, instead found ''" + w},
      {"foo(1) = 2", 15, "Unknown or unexpected function 'foo' found" + w},
      {"(1 = 2", 15, "Right parentheses expected, instead found ''" + w},
      {"a | b", 15,
       "Second concatenation symbol '|' expected after first concatentation symbol, instead found 'b'" + w},
      {"x IN 1", 15, "Expected left parentheses after IN operator, instead found '1'" + w},
      {"x NOT IN 1", 15, "Expected left parentheses for IN operator, instead found '1'" + w},
      {"x IN (1, 2", 15, "Expected right parentheses after IN operator, instead found ''" + w},
      {"x IN (1 + 2)", 15, "Constant expression expected after IN operator, instead found '+'" + w},
      {"x NOT BETWEEN a + 1 AND 2", 15, "Constant expression expected after NOT BETWEEN operator, instead found '+'" + w},
      {"x BETWEEN 1 5", 15, "Expected AND operator in BETWEEN operator, instead found '5'" + w},
      {"x IS 5", 15, "Unknown or unexpected symbol '5' found" + w},
      {"x NOT 5", 15, "Unknown or unexpected symbol '5'" + w},
      {"x = NOT", 15, "Unknown or unexpected symbol '' found" + w},
      {"x + NOT y", 15, "Unknown or unexpected symbol 'NOT' found" + w},
      {"t.5", 15,
       "Symbol or string expression expected after table correlation name separator '.', instead found '5'" + w},
      {")", 15, "Unknown or unexpected symbol ')' found" + w},
      {"LOWER x", 15, "Left parentheses expectedafter LOWER keyword, instead found 'x'" + w},
      {"UPPER(x", 15, "Right parentheses expected after UPPER function argument, instead found ''" + w},
      {"SUBSTRING x", 15, "Left parentheses expected after SUBSTRING keyword, instead found 'x'" + w},
      {"SUBSTRING(x 1)", 15, "FROM keyword expected after first SUBSTRING function argument, instead found '1'" + w},
      {"SUBSTRING(x FROM 1", 15, "Right parentheses expected after SUBSTRING function arguments, instead found ''" + w},
      {"SUBSTRING(x FROM (1 + 2))", 15, "FROM argument of SUBSTRING function must be an integer constant" + w},
      {"TRIM x", 15, "Left parentheses expected after TRIM keyword, instead found 'x'" + w},
      {"TRIM(x)", 15, "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found 'x'" + w},
      {"TRIM(BOTH 'x' s)", 15, "FROM keyword expected after second TRIM function argument, instead found 's'" + w},
      {"TRIM(BOTH 'x' FROM s", 15, "Right parentheses expected after TRIM function arguments, instead found ''" + w},
      {"EXTRACT x", 15, "Left parentheses expected after EXTRACT keyword, instead found 'x'" + w},
      {"EXTRACT(HOUR FROM d)", 15, "YEAR, MONTH, or DAY keyword expected after EXTRACT keyword, instead found 'HOUR'" + w},
      {"EXTRACT(DAY d)", 15, "FROM keyword expected after second EXTRACT function argument, instead found 'd'" + w},
      {"EXTRACT(DAY FROM d", 15, "Right parentheses expected after EXTRACT function arguments, instead found ''" + w},
      {"x = 1.2.3", 15, "Invalid numeric constant '1.2.3' found" + w},
      {"x = 1e999", 15, "Invalid numeric constant '1e999' found" + w},
      {"x = '" + std::string(255, 'y') + "'", 15, "String constant exceeds maximum length of 254 characters" + w},
      {std::string(300, 'n') + " = 1", 15, "Name '" + std::string(255, 'n') + "' exceeds maximum length"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SqlErrorOf([&] { Parse(c.text, c.flags); }), Expected(c.message)) << c.text;
}

TEST(SqlExpression, DeepOrHugeExpressionsAreRefused) {
  const std::string depth = "Expression exceeds maximum nesting depth of 256 levels in WHERE or JOIN clause";
  EXPECT_EQ(SqlErrorOf([&] { Parse(std::string(300, '(') + "1" + std::string(300, ')')); }), Expected(depth));
  std::string nots;
  for (int i = 0; i < 300; ++i) nots += "NOT ";
  EXPECT_EQ(SqlErrorOf([&] { Parse(nots + "x = 1"); }), Expected(depth));
  // A sum without parentheses also counts as deep: grouping from the left puts each + under the
  // next, so 300 additions make a tree about 300 levels high.
  std::string sum = "x = 1";
  for (int i = 0; i < 300; ++i) sum += " + 1";
  EXPECT_EQ(SqlErrorOf([&] { Parse(sum); }), Expected(depth));
  // List items are chained, not nested, so 5001 constants run into the limit on terms and not the
  // one on depth.
  std::string list = "x IN (1";
  for (int i = 0; i < 5000; ++i) list += ", 1";
  EXPECT_EQ(SqlErrorOf([&] { Parse(list + ")"); }),
            Expected("SQL statement exceeds maximum of 4096 expression terms"));
  // Within the limits a long list parses.
  std::string fine = "x IN (1";
  for (int i = 0; i < 200; ++i) fine += ", " + std::to_string(i);
  // The first 16 characters show the written 1 followed by 0, 1, 2, 3 from the loop, so order is
  // kept.
  EXPECT_EQ(Dump(Parse(fine + ")").get()).substr(0, 16), "(IN x [1 0 1 2 3");
}

TEST(SqlExpression, ExpressionTextIsBoundedAndDropsLineBreaks) {
  TExpressionParser parser(nullptr);
  parser.LoadText("a +\r\n b , c");
  parser.NextToken();
  // Must come after the first token is read and before parsing, because it fixes where the kept
  // text begins. The text ends before the comma, without the blank in front of it.
  parser.MarkExpressionStart();
  parser.ParseExpression(0, "source columns");
  EXPECT_EQ(parser.ExpressionText(), "a + b");
  // Two quotes, 254 letters and " + a" make 260 characters, 5 over the limit. The cutting variant
  // returns the first 255, while the other one raises an error.
  parser.LoadText("'" + std::string(254, 'x') + "' + a");
  parser.NextToken();
  parser.MarkExpressionStart();
  parser.ParseExpression(0, "source columns");
  EXPECT_EQ(parser.ExpressionTextCut().size(), 255u);
  EXPECT_EQ(SqlErrorOf([&] { parser.ExpressionText(); }),
            Expected("Source column expression exceeds maximum expression length of 255 characters"));
}

TEST(SqlExpression, ParametersAreCollectedDepthFirst) {
  TExpressionTree tree = Parse("TRIM(BOTH ? FROM ?) = ? AND x IN (?, ?) OR ? BETWEEN ? AND ?");
  std::vector<TExpressionNode*> params;
  CollectParameters(tree.get(), params);
  // Stops the test on a wrong count, so that the indexing below stays within the vector.
  ASSERT_EQ(params.size(), 8u);
  // The string of TRIM (its first operand) comes before the trim character.
  EXPECT_EQ(params[0], tree->Left->Left->Left->Left);
  // The tree's order decides, not the text's: the ? written first, the trim character, comes
  // second here. Values bound by position therefore swap for these two markers.
  EXPECT_EQ(params[1], tree->Left->Left->Left->Right);
  EXPECT_EQ(params[2], tree->Left->Left->Right);
  EXPECT_EQ(params[3], tree->Left->Right->Right);
  // The second list item is reached through the first one's Right link, as are the two bounds of
  // BETWEEN below.
  EXPECT_EQ(params[4], tree->Left->Right->Right->Right);
  EXPECT_EQ(params[5], tree->Right->Left);
  EXPECT_EQ(params[6], tree->Right->Right);
  EXPECT_EQ(params[7], tree->Right->Right->Right);
}

TEST(SqlExpression, EvaluatesAsWritten) {
  // The values are chosen so that wrong grouping changes them: 10 - 3 - 2 would give 9 from the
  // right, and 100 / 10 * 2 would give 5. Division yields a float even when it comes out even.
  const std::pair<std::string, std::string> cases[] = {
      {"10 - 3 - 2", "5"},
      {"8 / 4 / 2", "f1"},
      {"2 * 3 + 4", "10"},
      {"-2 * 3", "-6"},
      {"100 / 10 * 2", "f20"},
      {"1 = 2 AND 1 = 2 OR 1 = 1", "TRUE"},
      {"1 = 1 OR 1 = 1 AND 1 = 2", "TRUE"},
      {"NOT 1 = 2", "TRUE"},
      {"NOT 1 = 1 OR 1 = 1", "TRUE"},
      {"'O''Brien' || '!'", "'O'Brien!'"},
  };
  for (const auto& [text, value] : cases) {
    TExpressionTree tree = Parse(text);
    // Type checking precedes evaluation. The expressions hold constants alone, so no tables or
    // rows are passed to either call.
    CheckExpressionTypes(qeSQLError, "WHERE or JOIN clause", tree.get(), nullptr, nullptr);
    TExpressionNode result{};
    EvaluateExpression(tree.get(), nullptr, nullptr, result, 0, 0, nullptr);
    // The result is itself a node, so Dump prints it with its type, just as it prints a parsed
    // constant.
    EXPECT_EQ(Dump(&result), value) << text;
  }
}
