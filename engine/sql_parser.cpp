/*
 * Turns SQL text into expression trees by recursive descent with one token of lookahead. LoadText
 * stores the text, NextToken must then be called to bring up the first token, and ParseExpression
 * or ParsePrimary starts on the current token and stops at the first one it cannot use. The
 * grammar methods call each other from the loosest binding, OR, down to single operands, and share
 * the current token, the flags and the clause name used in messages. Finished subtrees are handed
 * up as owning Tree values and released into the Left and Right links of their parent.
 */
#include "engine/sql_parser.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "engine/conversions.h"
#include "engine/engine_error.h"
#include "engine/engine_routines.h"
#include "platform/core/datetime.h"
#include "platform/core/strings.h"
#include "platform/core/sysutils.h"

namespace {

constexpr char kAllColumns[] = "*";

// The cast keeps bytes from 128 up from turning negative where char is signed, which would make
// them count as blanks.
bool IsBlank(char c) { return static_cast<uint8_t>(c) <= 32; }

std::string Cut(std::string_view text) {
  return std::string(text.substr(0, MinOf<std::size_t>(text.size(), kShortStringMax)));
}

void SetBooleanType(TExpressionNode& node) {
  node.DataType = fldBoolean;
  node.Size = 2;
}

// Day number and milliseconds of the day of a clock reading.
void SplitDateTime(TDateTime value, int32_t& day, int32_t& ms) {
  const double whole = std::floor(value);
  // The fraction can round up to a full day: 0.999999999 of a day gives 86400000 ms, which the
  // test below turns into 0 ms of the next day.
  int64_t m = std::llround((value - whole) * kMSecsPerDay);
  int64_t d = static_cast<int64_t>(whole) + kDateDelta;
  if (m >= static_cast<int64_t>(kMSecsPerDay)) {
    m -= static_cast<int64_t>(kMSecsPerDay);
    ++d;
  }
  day = static_cast<int32_t>(d);
  ms = static_cast<int32_t>(m);
}

}  // namespace

TExpressionParser::TExpressionParser(TDataQuery* owner) : FOwner(owner) {}

// Bounds the recursion. Every cycle in the grammar passes through Negation or Primary, and both
// hold one of these. A pair of parentheses passes through both, so it uses two levels.
TExpressionParser::Nesting::Nesting(TExpressionParser& parser) : parser_(parser) {
  if (++parser_.FNesting > kSqlMaxExpressionDepth) {
    // No destructor runs for an object whose constructor throws, so the count is taken back here.
    --parser_.FNesting;
    parser_.ClauseError("Expression exceeds maximum nesting depth of " +
                        std::to_string(kSqlMaxExpressionDepth) + " levels in ");
  }
}

// Callers count on this not returning: Primary, for one, ends with it and has no result to give
// after it.
void TExpressionParser::SqlError(std::string_view text) {
  EngineError(qeSQLError, {}, {}, {}, text);
}

// No token is read here, so the kind stays tkEnd until the first NextToken call. The node count
// restarts here and not in ParseExpression, so the limit covers all expressions parsed from one
// text together.
void TExpressionParser::LoadText(std::string_view text) {
  FText.assign(text);
  FLoaded = true;
  FPosition = FTokenStart = FDelimitedEnd = FExpressionStart = FPreviousEnd = 0;
  FTokenKind = tkEnd;
  FTokenValue.clear();
  FNesting = 0;
  FNodeCount = 0;
}

// --- Tokens --------------------------------------------------------------------

void TExpressionParser::SkipBlanks() {
  while (FPosition < FText.size() && IsBlank(FText[FPosition])) ++FPosition;
}

// The text passed in must end with the opening quote, since the closing one is added here after
// the rest of the statement.
void TExpressionParser::TokenError(std::string_view what, std::size_t from) const {
  SqlError(std::string(what) + std::string(std::string_view(FText).substr(from)) + "' in SQL statement");
}

uint8_t TExpressionParser::NextToken() {
  // Still the end of the token being left, before blanks are skipped. ExpressionText relies on
  // this to leave out the lookahead token.
  FPreviousEnd = FPosition;
  FTokenValue.clear();
  SkipBlanks();
  // One comment before a token; it ends at the first "*" after its start.
  if (FText.compare(FPosition, 2, "/*") == 0) {
    const std::size_t star = FText.find('*', FPosition + 2);
    if (star == std::string::npos || star + 1 >= FText.size() || FText[star + 1] != '/')
      SqlError("Missing ending comment slash and asterisk in SQL statement");
    FPosition = star + 2;
    SkipBlanks();
  }
  FTokenStart = FPosition;
  // The position does not move at the end, so further calls keep returning tkEnd.
  if (FPosition >= FText.size()) return FTokenKind = tkEnd;

  const std::size_t n = FText.size();
  const uint8_t c = static_cast<uint8_t>(FText[FPosition]);
  if (IsAlpha(c) || c == '_') {
    std::size_t end = FPosition + 1;
    while (end < n && (IsAlnum(static_cast<uint8_t>(FText[end])) || FText[end] == '_')) ++end;
    FTokenValue.assign(FText, FPosition, end - FPosition);
    FPosition = end;
    // Keywords are not told apart here; the grammar compares the words where it expects them.
    return FTokenKind = tkSymbol;
  }
  if (c == '\'' || c == '"') {
    // The quote doubled inside stands for one quote character.
    std::size_t i = FPosition + 1;
    for (;;) {
      if (i >= n)
        TokenError(c == '\'' ? "Missing single quote after '" : "Missing double quote after '", FPosition + 1);
      if (static_cast<uint8_t>(FText[i]) == c) {
        // So 'it''s' yields it's, '' yields an empty value, and '''' yields a single quote
        // character.
        if (i + 1 < n && static_cast<uint8_t>(FText[i + 1]) == c) {
          FTokenValue += FText[i];
          i += 2;
          continue;
        }
        break;
      }
      FTokenValue += FText[i++];
    }
    FPosition = FDelimitedEnd = i + 1;
    return FTokenKind = tkString;
  }
  if (c == '[') {
    // There is no escape inside brackets: the name ends at the first "]", and blanks or quotes
    // before it belong to the name.
    const std::size_t close = FText.find(']', FPosition + 1);
    if (close == std::string::npos) TokenError("Missing right bracket after '", FPosition + 1);
    FTokenValue.assign(FText, FPosition + 1, close - FPosition - 1);
    FPosition = FDelimitedEnd = close + 1;
    return FTokenKind = tkBracketed;
  }
  // A number starts with a digit. A sign in front of it is a token of its own, which Unary
  // handles.
  if (IsDigit(c)) {
    std::size_t end = FPosition + 1;
    while (end < n && IsDigit(static_cast<uint8_t>(FText[end]))) ++end;
    uint8_t kind = tkInteger;
    if (end < n && (FText[end] == '.' || FText[end] == 'E' || FText[end] == 'e')) {
      kind = tkReal;
      while (end < n) {
        const char d = FText[end];
        if (IsDigit(static_cast<uint8_t>(d)) || d == '.' || d == 'E' || d == 'e') {
          ++end;
        } else if ((d == '+' || d == '-') && (FText[end - 1] == 'E' || FText[end - 1] == 'e')) {
          ++end;
        } else {
          break;
        }
      }
    }
    FTokenValue.assign(FText, FPosition, end - FPosition);
    FPosition = end;
    return FTokenKind = kind;
  }
  // Any other character is its own token kind, which is why the grammar can test for '(' directly.
  // Operators of two characters arrive as two tokens, and so "< =" with a blank reads the same as
  // "<=".
  FTokenValue.assign(1, static_cast<char>(c));
  ++FPosition;
  return FTokenKind = c;
}

std::string TExpressionParser::TokenText() const { return Cut(FTokenValue); }

// A bracketed word matches too; a quoted one does not.
bool TExpressionParser::IsKeyword(std::string_view word) const {
  return (FTokenKind == tkSymbol || FTokenKind == tkBracketed) && SameText(FTokenValue, word);
}

// Takes the source from the expression's start to the end of the last token used. With "a + b, c"
// starting at 0, the comma is current and FPreviousEnd is 5, so the result is "a + b". Text that
// is too long is cut here, whereas ExpressionText raises an error.
std::string TExpressionParser::ExpressionTextCut() const {
  if (FPreviousEnd <= FExpressionStart) return {};
  return Cut(StripLineBreaks(std::string_view(FText).substr(FExpressionStart, FPreviousEnd - FExpressionStart)));
}

std::string TExpressionParser::ExpressionText() const {
  std::string text;
  if (FPreviousEnd > FExpressionStart)
    text = StripLineBreaks(std::string_view(FText).substr(FExpressionStart, FPreviousEnd - FExpressionStart));
  // Measured after the line breaks are stripped, so they do not count towards the limit.
  if (text.size() > kShortStringMax)
    SqlError("Source column expression exceeds maximum expression length of 255 characters");
  return text;
}

// A long name is refused and not cut, because a shortened name could match a different column.
std::string TExpressionParser::NameToken() const {
  if (FTokenValue.size() > static_cast<std::size_t>(kSqlMaxNameLength))
    SqlError("Name '" + Cut(FTokenValue) + "' exceeds maximum length of 255 characters in SQL statement");
  return FTokenValue;
}

// --- Errors ----------------------------------------------------------------------

void TExpressionParser::Expected(std::string_view what) const {
  // As with TokenError, the text passed in has to end with an opening quote.
  SqlError(std::string(what) + TokenText() + "' in " + FClause);
}

void TExpressionParser::ClauseError(std::string_view what) const { SqlError(std::string(what) + FClause); }

// The nesting count alone is not enough, because the operator loops deepen the tree without
// recursing: a + b + c is built as (a + b) + c and has depth 3. List items linked through Right
// add a level each too, so IN (1, 2, 3) has depth 4. The limit protects code that later walks the
// tree recursively, such as CollectParameters.
void TExpressionParser::CheckDepth(const TExpressionNode* root) const {
  if (ExpressionDepth(root) > kSqlMaxExpressionDepth)
    ClauseError("Expression exceeds maximum nesting depth of " + std::to_string(kSqlMaxExpressionDepth) +
                " levels in ");
}

int ExpressionDepth(const TExpressionNode* root) {
  int deepest = 0;
  // An explicit stack replaces recursion, since this has to measure trees that may be too deep to
  // recurse into. A null root gives 0.
  std::vector<std::pair<const TExpressionNode*, int>> pending;
  if (root != nullptr) pending.emplace_back(root, 1);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = MaxOf(deepest, depth);
    if (node->Left != nullptr) pending.emplace_back(node->Left, depth + 1);
    if (node->Right != nullptr) pending.emplace_back(node->Right, depth + 1);
  }
  return deepest;
}

// --- Nodes -----------------------------------------------------------------------

TExpressionTree TExpressionParser::NewNode(uint32_t nodeClass, uint32_t op, std::string_view text) {
  // Counted before the node is created, so a statement over the limit stops without allocating it.
  if (++FNodeCount > kSqlMaxStatementNodes)
    SqlError("SQL statement exceeds maximum of " + std::to_string(kSqlMaxStatementNodes) + " expression terms");
  return Tree(NewExpressionNode(nodeClass, op, text));
}

TExpressionTree TExpressionParser::Binary(uint32_t nodeClass, uint32_t op, std::string_view text, Tree left,
                                          Tree right) {
  // The operands are released only after the node exists. If NewNode raises an error, left and
  // right still own them.
  Tree node = NewNode(nodeClass, op, text);
  node->Left = left.release();
  node->Right = right.release();
  return node;
}

TExpressionTree TExpressionParser::StringConstant(const std::string& text) {
  if (text.size() > static_cast<std::size_t>(kSqlMaxStringConstant))
    ClauseError("String constant exceeds maximum length of " + std::to_string(kSqlMaxStringConstant) +
                " characters in ");
  Tree node = NewNode(ncConstant, 0, text);
  SetStringValue(*node, text);
  // An empty string constant is marked null, so '' does not reach evaluation as an ordinary string
  // value.
  if (text.empty()) node->IsNull = 1;
  return node;
}

TExpressionTree TExpressionParser::ColumnNode(const std::string& name) {
  Tree node = NewNode(ncColumn, 0, name);
  // The "%s" format keeps a percent sign in a name from being read as a format, and snprintf cuts
  // the name to the field and terminates it.
  std::snprintf(node->ColumnName, sizeof node->ColumnName, "%s", name.c_str());
  return node;
}

// Lists have no node type of their own: the items hang on each other's Right link, from head to
// tail.
void TExpressionParser::Chain(TExpressionNode* head, Tree node, std::string_view message) {
  TExpressionNode* tail = head;
  while (tail->Right != nullptr) tail = tail->Right;
  // An item whose Right is in use would have its own operand read as the next item, so 2 + 3 is
  // refused as a list item. A signed number such as -5 uses only Left and passes.
  if (node->Right != nullptr) SqlError(std::string(message) + Cut(node->Text) + "' in " + FClause);
  tail->Right = node.release();
}

// --- Grammar ---------------------------------------------------------------------

TExpressionTree TExpressionParser::ParseExpression(uint32_t flags, std::string_view clause) {
  // Flags and clause stay in the members for every grammar method below. The caller must look at
  // the current token afterwards, because whatever could not continue the expression is left there
  // without an error.
  FFlags = flags;
  FClause.assign(clause);
  FNesting = 0;
  Tree tree = Disjunction();
  CheckDepth(tree.get());
  return tree;
}

TExpressionTree TExpressionParser::ParsePrimary(uint32_t flags, std::string_view clause) {
  FFlags = flags;
  FClause.assign(clause);
  FNesting = 0;
  // Takes one operand with no operators around it, though a parenthesized expression counts as one
  // operand.
  Tree tree = Primary();
  CheckDepth(tree.get());
  return tree;
}

TExpressionTree TExpressionParser::Disjunction() {
  Tree left = Conjunction();
  // The loop groups from the left: a OR b OR c becomes (a OR b) OR c. Since each operand is a
  // whole Conjunction, a OR b AND c becomes a OR (b AND c).
  while (IsKeyword("OR")) {
    const std::string text = TokenText();
    NextToken();
    Tree right = Conjunction();
    left = Binary(ncBinary, eoOr, text, std::move(left), std::move(right));
    SetBooleanType(*left);
  }
  return left;
}

TExpressionTree TExpressionParser::Conjunction() {
  Tree left = Negation();
  while (IsKeyword("AND")) {
    // Copied first, because NextToken overwrites the token value.
    const std::string text = TokenText();
    NextToken();
    Tree right = Negation();
    left = Binary(ncBinary, eoAnd, text, std::move(left), std::move(right));
    SetBooleanType(*left);
  }
  return left;
}

TExpressionTree TExpressionParser::Negation() {
  Nesting nesting(*this);
  if (!IsKeyword("NOT")) return Comparison();
  Tree node = NewNode(ncUnary, eoNot, TokenText());
  NextToken();
  // Recursing allows NOT NOT a. Because the comparison is parsed below this level, NOT a = b
  // negates the comparison and not just a.
  node->Left = Negation().release();
  SetBooleanType(*node);
  return node;
}

TExpressionTree TExpressionParser::Comparison() {
  Tree left = Sum();
  uint32_t op = 0;
  const char* text = nullptr;
  switch (FTokenKind) {
    case '=':
      op = eoEqual, text = "=";
      NextToken();
      break;
    case '<':
      // One token of lookahead cannot tell "<" from "<>" or "<=", so the next token is read before
      // the operator is chosen. In the plain "<" case that token is already the start of the right
      // operand.
      NextToken();
      if (IsToken('>')) {
        op = eoNotEqual, text = "<>";
        NextToken();
      } else if (IsToken('=')) {
        op = eoLessEqual, text = "<=";
        NextToken();
      } else {
        op = eoLess, text = "<";
      }
      break;
    case '>':
      NextToken();
      if (IsToken('=')) {
        op = eoGreaterEqual, text = ">=";
        NextToken();
      } else {
        op = eoGreater, text = ">";
      }
      break;
    default:
      break;
  }
  if (op != 0) {
    // Going through Negation and not Sum lets the right side be a NOT or another comparison: a =
    // NOT b is accepted, and a = b = c groups as a = (b = c).
    Tree right = Negation();
    Tree node = Binary(ncBinary, op, text, std::move(left), std::move(right));
    SetBooleanType(*node);
    return node;
  }
  const bool extended =
      IsKeyword("LIKE") || IsKeyword("NOT") || IsKeyword("BETWEEN") || IsKeyword("IN") || IsKeyword("IS");
  // No comparison follows, so the bare value goes up unchanged. This is how plain expressions pass
  // through the logical levels.
  if (!extended) return left;
  if ((FFlags & pfPredicates) == 0)
    ClauseError("Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in ");
  if (IsKeyword("IS")) {
    NextToken();
    bool negated = false;
    if (IsKeyword("NOT")) {
      negated = true;
      NextToken();
    }
    if (!IsKeyword("NULL")) SqlError("Unknown or unexpected symbol '" + TokenText() + "' found in " + FClause);
    // IS NULL has no operator of its own: it becomes "=" with a null constant, and IS NOT NULL
    // becomes "<>" with one.
    Tree null = NewNode(ncConstant, 0, "NULL");
    SetNullConstant(*null);
    NextToken();
    Tree node = Binary(ncBinary, negated ? eoNotEqual : eoEqual, negated ? "<>" : "=", std::move(left),
                       std::move(null));
    SetBooleanType(*node);
    return node;
  }
  bool negated = false;
  // A NOT after an operand belongs to the predicate, as in a NOT LIKE b; a leading NOT has already
  // been taken by Negation.
  if (IsKeyword("NOT")) {
    negated = true;
    NextToken();
    if (!IsKeyword("LIKE") && !IsKeyword("BETWEEN") && !IsKeyword("IN"))
      SqlError("Unknown or unexpected symbol '" + TokenText() + "' in " + FClause);
  }
  return ExtendedPredicate(std::move(left), negated);
}

// The current token must be LIKE, BETWEEN or IN, which Comparison has checked; the last branch
// therefore takes IN without testing for it. The negated forms get their own operator codes and no
// NOT node around them.
TExpressionTree TExpressionParser::ExtendedPredicate(Tree value, bool negated) {
  Tree node;
  if (IsKeyword("LIKE")) {
    const char* name = negated ? "NOT LIKE" : "LIKE";
    NextToken();
    Tree pattern = Sum();
    node = Binary(ncPredicate, negated ? eoNotLike : eoLike, name, std::move(value), std::move(pattern));
  } else if (IsKeyword("BETWEEN")) {
    const std::string name = negated ? "NOT BETWEEN" : "BETWEEN";
    const std::string misplaced = "Constant expression expected after " + name + " operator, instead found '";
    NextToken();
    // Sum stops at AND, which keeps the two uses of the word apart. In x BETWEEN 1 AND 5 AND y =
    // 2, the first AND separates the bounds and the second is left for Conjunction.
    Tree lower = Sum();
    if (!IsKeyword("AND")) Expected("Expected AND operator in BETWEEN operator, instead found '");
    NextToken();
    Tree upper = Sum();
    // Chain checks only the item it appends, so the head is checked here. With 1 + 2 as the lower
    // bound, the upper one would otherwise be hung behind the 2.
    if (lower->Right != nullptr) SqlError(misplaced + Cut(lower->Text) + "' in " + FClause);
    Chain(lower.get(), std::move(upper), misplaced);
    node = Binary(ncPredicate, negated ? eoNotBetween : eoBetween, name, std::move(value), std::move(lower));
  } else {
    const std::string name = negated ? "NOT IN" : "IN";
    const std::string misplaced = "Constant expression expected after " + name + " operator, instead found '";
    NextToken();
    if (!IsToken('('))
      Expected(negated ? "Expected left parentheses for IN operator, instead found '"
                       : "Expected left parentheses after IN operator, instead found '");
    NextToken();
    // At least one item is required: for IN () Primary meets ")" and raises the error. For IN (1,
    // 2, 3) the predicate's Right leads to 1, then 2, then 3.
    Tree first = Sum();
    if (first->Right != nullptr) SqlError(misplaced + Cut(first->Text) + "' in " + FClause);
    while (IsToken(',')) {
      NextToken();
      Chain(first.get(), Sum(), misplaced);
    }
    if (!IsToken(')')) Expected("Expected right parentheses after IN operator, instead found '");
    NextToken();
    node = Binary(ncPredicate, negated ? eoNotIn : eoIn, name, std::move(value), std::move(first));
  }
  SetBooleanType(*node);
  return node;
}

TExpressionTree TExpressionParser::Sum() {
  Tree left = Product();
  for (;;) {
    uint32_t op = 0;
    const char* text = nullptr;
    if (IsToken('+')) {
      op = eoAdd, text = "+";
    } else if (IsToken('-')) {
      op = eoSubtract, text = "-";
    } else if (IsToken('|')) {
      NextToken();
      if (!IsToken('|'))
        Expected("Second concatenation symbol '|' expected after first concatentation symbol, instead found '");
      // Concatenation shares the code and the precedence of "+"; in the node built here only Text
      // differs.
      op = eoAdd, text = "||";
    } else {
      return left;
    }
    NextToken();
    Tree right = Product();
    // Grouping from the left matters for subtraction: 10 - 4 - 3 becomes (10 - 4) - 3, which is 3
    // and not 9. Unlike comparisons, arithmetic nodes get no data type here.
    left = Binary(ncBinary, op, text, std::move(left), std::move(right));
  }
}

TExpressionTree TExpressionParser::Product() {
  Tree left = Unary();
  for (;;) {
    uint32_t op = 0;
    const char* text = nullptr;
    if (IsToken('*')) {
      op = eoMultiply, text = "*";
    } else if (IsToken('/')) {
      op = eoDivide, text = "/";
    } else {
      return left;
    }
    NextToken();
    // The right operand is a Unary, so 2 * -3 needs no parentheses. Since Sum takes whole products
    // as operands, 2 + 3 * 4 gives 14.
    Tree right = Unary();
    left = Binary(ncBinary, op, text, std::move(left), std::move(right));
  }
}

TExpressionTree TExpressionParser::Unary() {
  if (!IsToken('+') && !IsToken('-')) return Primary();
  const bool minus = IsToken('-');
  Tree node = NewNode(ncUnary, minus ? eoNegate : eoPlus, minus ? "-" : "+");
  NextToken();
  // The operand is a Primary, so only one sign is accepted, and it binds tighter than "*": -2 * 3
  // is (-2) * 3.
  node->Left = Primary().release();
  return node;
}

TExpressionTree TExpressionParser::Primary() {
  Nesting nesting(*this);
  switch (FTokenKind) {
    case tkInteger: {
      const std::string text = TokenText();
      Tree node = NewNode(ncConstant, 0, text);
      // 2147483647 stays an integer and 2147483648 becomes a float. The sign is applied later by a
      // separate node, so -2147483648 is a negated float as well.
      int32_t value = 0;
      double real = 0;
      // A whole number beyond 32 bits keeps its value as a float instead
      // of wrapping.
      if (TryStrToInt(FTokenValue, value)) {
        SetIntegerValue(*node, value);
      } else if (TryStrToFloat(FTokenValue, real, UnitedStatesFormatSettings()) && std::isfinite(real)) {
        SetFloatValue(*node, real);
      } else {
        SqlError("Invalid numeric constant '" + text + "' found in " + FClause);
      }
      NextToken();
      return node;
    }
    case tkReal: {
      const std::string text = TokenText();
      double real = 0;
      // The fixed format settings keep the decimal point a "." whatever the regional settings of
      // the machine. A value too large for a double, such as 1E999, is refused.
      if (!TryStrToFloat(FTokenValue, real, UnitedStatesFormatSettings()) || !std::isfinite(real))
        SqlError("Invalid numeric constant '" + text + "' found in " + FClause);
      Tree node = NewNode(ncConstant, 0, text);
      SetFloatValue(*node, real);
      NextToken();
      return node;
    }
    case '(': {
      NextToken();
      // Parentheses restart at the loosest level and leave no node behind; the inner tree takes
      // their place.
      Tree node = Disjunction();
      if (!IsToken(')')) Expected("Right parentheses expected, instead found '");
      NextToken();
      return node;
    }
    case '*': {
      // A "*" arrives here only where an operand is expected; between operands Product takes it as
      // multiplication.
      if ((FFlags & pfAllColumns) == 0) ClauseError("* (all columns) symbol is not allowed in ");
      Tree node = ColumnNode(kAllColumns);
      NextToken();
      return node;
    }
    case '?': {
      if ((FFlags & pfParameters) == 0) ClauseError("Parameters are not allowed in ");
      Tree node = NewNode(ncConstant, 0, "?");
      // The node has no value yet. CollectParameters finds it by this mark.
      node->IsParam = 1;
      NextToken();
      return node;
    }
    case tkString: {
      const std::string text = FTokenValue;
      NextToken();
      // A quoted text is a name only when a "." follows, as in "orders".Total. Otherwise it is a
      // constant, whichever quote character was used.
      if (IsToken('.')) {
        if (text.size() > static_cast<std::size_t>(kSqlMaxNameLength))
          SqlError("Name '" + Cut(text) + "' exceeds maximum length of 255 characters in SQL statement");
        return QualifiedColumn(text, false);
      }
      // Quoted or not, these two words give a boolean constant and not a string.
      if (SameText(text, "TRUE") || SameText(text, "FALSE")) {
        Tree node = NewNode(ncConstant, 0, text);
        SetBooleanValue(*node, SameText(text, "TRUE"));
        return node;
      }
      return StringConstant(text);
    }
    case tkBracketed: {
      const std::string name = NameToken();
      NextToken();
      if (IsToken('.')) return QualifiedColumn(name, true);
      // The function and constant words are not looked up for a bracketed name, so [DATE] is a
      // column here.
      return ColumnNode(name);
    }
    case tkSymbol: {
      const std::string name = NameToken();
      // These words are matched before any look at the next token, so a column with such a name
      // has to be written in brackets.
      if (AggregateCode(name) != 0) return Aggregate(name);
      if (SameText(name, "LOWER")) return CaseFunction(name, eoLower);
      if (SameText(name, "UPPER")) return CaseFunction(name, eoUpper);
      if (SameText(name, "SUBSTRING")) return Substring(name);
      if (SameText(name, "TRIM")) return Trim(name);
      if (SameText(name, "EXTRACT")) return Extract(name);
      if (SameText(name, "TRUE") || SameText(name, "FALSE")) {
        Tree node = NewNode(ncConstant, 0, name);
        SetBooleanValue(*node, SameText(name, "TRUE"));
        NextToken();
        return node;
      }
      if (SameText(name, "NULL")) {
        Tree node = NewNode(ncConstant, 0, name);
        SetNullConstant(*node);
        NextToken();
        return node;
      }
      if (SameText(name, "DATE") || SameText(name, "NOW")) {
        // Taken when the statement is parsed, not when it runs.
        Tree node = NewNode(ncConstant, 0, name);
        int32_t day = 0, ms = 0;
        if (SameText(name, "DATE")) {
          // The time part is computed and dropped, as DATE keeps only the day.
          SplitDateTime(Date(), day, ms);
          SetDateValue(*node, day);
        } else {
          SplitDateTime(Now(), day, ms);
          // A time stamp is one count of milliseconds. The day is converted to double before
          // multiplying, because 25 days, or 2160000000 ms, already exceed 32 bits.
          SetTimeStampValue(*node, static_cast<double>(day) * kMSecsPerDay + ms);
        }
        NextToken();
        return node;
      }
      // NOT negates a whole comparison and never stands inside an operand.
      if (SameText(name, "NOT")) break;
      // Only the token after the name shows what it is: "(" means an unknown function, "." a
      // qualifier, anything else a plain column.
      NextToken();
      if (IsToken('(')) SqlError("Unknown or unexpected function '" + Cut(name) + "' found in " + FClause);
      if (IsToken('.')) return QualifiedColumn(name, false);
      return ColumnNode(name);
    }
    default:
      break;
  }
  SqlError("Unknown or unexpected symbol '" + TokenText() + "' found in " + FClause);
}

// The "." must be the current token on entry. A bracketed column name is accepted only after a
// bracketed qualifier: [t].[c] passes, t.[c] does not.
TExpressionTree TExpressionParser::QualifiedColumn(const std::string& qualifier, bool afterBracket) {
  NextToken();  // past "."
  std::string column;
  if (IsToken(tkSymbol) || IsToken(tkString) || (afterBracket && IsToken(tkBracketed))) {
    column = NameToken();
  } else if (IsToken('*')) {
    if ((FFlags & pfAllColumns) == 0) ClauseError("* (all columns) symbol is not allowed in ");
    column = kAllColumns;
  } else {
    Expected("Symbol or string expression expected after table correlation name separator '.', instead found '");
  }
  Tree node = ColumnNode(column);
  // Text is replaced by the full "qualifier.column", cut to length, while ColumnName keeps the
  // column alone.
  std::snprintf(node->Text, sizeof node->Text, "%s", Cut(qualifier + "." + column).c_str());
  // A qualifier written as a file name matches the table's correlation name.
  std::snprintf(node->Qualifier, sizeof node->Qualifier, "%s", BaseName(qualifier).c_str());
  NextToken();
  return node;
}

TExpressionTree TExpressionParser::Aggregate(const std::string& name) {
  if ((FFlags & pfAggregates) == 0) ClauseError("Aggregate functions are not allowed in ");
  NextToken();
  if (!IsToken('('))
    SqlError("Left parentheses expectedafter aggregate function '" + name + "', instead found '" + TokenText() +
             "' in " + FClause);
  NextToken();
  // An aggregate inside an aggregate would be evaluated row by row as a
  // plain value; it is refused instead.
  const uint32_t flags = FFlags;
  // With the flag cleared, SUM(MAX(a)) fails at the check on entry to the inner call. If Sum
  // raises an error the flags are not put back, but ParseExpression and ParsePrimary set them
  // anew.
  FFlags &= ~static_cast<uint32_t>(pfAggregates);
  Tree argument = Sum();
  FFlags = flags;
  if (!IsToken(')'))
    SqlError("Right parentheses expected after aggregate " + name + " function argument, instead found '" +
             TokenText() + "' in " + FClause);
  NextToken();
  Tree node = NewNode(ncFunction, AggregateCode(name), name);
  node->Left = argument.release();
  return node;
}

TExpressionTree TExpressionParser::CaseFunction(const std::string& name, uint32_t op) {
  // Messages use the fixed word chosen by the operator, while the node keeps the name as written
  // in the statement.
  const std::string word = op == eoLower ? "LOWER" : "UPPER";
  NextToken();
  if (!IsToken('(')) Expected("Left parentheses expectedafter " + word + " keyword, instead found '");
  NextToken();
  Tree argument = Sum();
  if (!IsToken(')')) Expected("Right parentheses expected after " + word + " function argument, instead found '");
  NextToken();
  Tree node = NewNode(ncFunction, op, name);
  node->Left = argument.release();
  node->DataType = fldString;
  return node;
}

TExpressionTree TExpressionParser::Substring(const std::string& name) {
  NextToken();
  if (!IsToken('(')) Expected("Left parentheses expected after SUBSTRING keyword, instead found '");
  NextToken();
  Tree text = Sum();
  if (!IsKeyword("FROM")) Expected("FROM keyword expected after first SUBSTRING function argument, instead found '");
  NextToken();
  // Start and count are single operands, so a computed one needs parentheses, and those are then
  // stopped by the Right check when they hold a binary operator.
  Tree start = Primary();
  if (start->Right != nullptr) ClauseError("FROM argument of SUBSTRING function must be an integer constant in ");
  if (IsKeyword("FOR")) {
    NextToken();
    Tree count = Primary();
    if (count->Right != nullptr) ClauseError("FOR argument of SUBSTRING function must be an integer constant in ");
    // The count hangs on the start's Right link, which therefore has to be free. For SUBSTRING(a
    // FROM 2 FOR 3) the node has a on the Left and 2 on the Right, with 3 behind it; without FOR
    // the chain ends at the start.
    start->Right = count.release();
  }
  if (!IsToken(')')) Expected("Right parentheses expected after SUBSTRING function arguments, instead found '");
  NextToken();
  Tree node = NewNode(ncFunction, eoSubstring, name);
  node->Left = text.release();
  node->Right = start.release();
  node->DataType = fldString;
  return node;
}

TExpressionTree TExpressionParser::Trim(const std::string& name) {
  NextToken();
  if (!IsToken('(')) Expected("Left parentheses expected after TRIM keyword, instead found '");
  NextToken();
  uint32_t op = 0;
  if (IsKeyword("LEADING")) {
    op = eoTrimLeading;
  } else if (IsKeyword("TRAILING")) {
    op = eoTrimTrailing;
  } else if (IsKeyword("BOTH")) {
    op = eoTrimBoth;
  } else {
    Expected("LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found '");
  }
  NextToken();
  Tree character = Primary();
  if (!IsKeyword("FROM")) Expected("FROM keyword expected after second TRIM function argument, instead found '");
  NextToken();
  Tree text = Sum();
  if (!IsToken(')')) Expected("Right parentheses expected after TRIM function arguments, instead found '");
  NextToken();
  Tree node = NewNode(ncFunction, op, name);
  // The statement names the character first, but the text goes to Left, as in the other string
  // functions. TRIM(LEADING 'x' FROM a) has a on the Left and 'x' on the Right.
  node->Left = text.release();
  node->Right = character.release();
  node->DataType = fldString;
  return node;
}

TExpressionTree TExpressionParser::Extract(const std::string& name) {
  NextToken();
  if (!IsToken('(')) Expected("Left parentheses expected after EXTRACT keyword, instead found '");
  NextToken();
  uint32_t op = 0;
  if (IsKeyword("YEAR")) {
    op = eoExtractYear;
  } else if (IsKeyword("MONTH")) {
    op = eoExtractMonth;
  } else if (IsKeyword("DAY")) {
    op = eoExtractDay;
  } else {
    Expected("YEAR, MONTH, or DAY keyword expected after EXTRACT keyword, instead found '");
  }
  NextToken();
  if (!IsKeyword("FROM")) Expected("FROM keyword expected after second EXTRACT function argument, instead found '");
  NextToken();
  // A single operand is read, so a computed date needs parentheses: EXTRACT(YEAR FROM (d + 1)).
  Tree argument = Primary();
  if (!IsToken(')')) Expected("Right parentheses expected after EXTRACT function arguments, instead found '");
  NextToken();
  Tree node = NewNode(ncFunction, op, name);
  node->Left = argument.release();
  node->DataType = fldInteger;
  node->Size = 4;
  return node;
}

void CollectParameters(TExpressionNode* node, std::vector<TExpressionNode*>& params) {
  // Follows Right in the loop and recurses only into Left, so a long IN list costs no stack. A
  // node comes before its Left side and that before its Right chain, so a BETWEEN ? AND ? yields
  // the lower bound first. Found nodes are appended to what params already holds and stay owned by
  // the tree.
  for (; node != nullptr; node = node->Right) {
    if (node->NodeClass == ncConstant && node->IsParam != 0) params.push_back(node);
    CollectParameters(node->Left, params);
  }
}
