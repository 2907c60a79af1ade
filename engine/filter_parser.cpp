/*
 * Turns filter text into a tree of TExprNode and then into the canonical buffer, all inside the
 * TExprParser constructor. The parse is recursive descent with one token of look-ahead: NextToken
 * leaves the token in FToken and FTokenString, and each parse method starts on the first token of
 * its construct and returns on the first token after it. The methods call each other from the
 * loosest operator to the tightest, and a parenthesis leads back to the top. Nodes come from
 * FFilter, and errors leave through exceptions.
 */
#include "engine/filter_parser.h"

#include "platform/core/exceptions.h"
#include "platform/core/strings.h"

namespace {

// A string literal keeps at most this many characters; the rest are dropped.
constexpr size_t kMaxLiteral = 256;
// Deeper nesting is refused before the parser's own recursion could exhaust
// the stack.
constexpr int kMaxDepth = 256;

// Marked noreturn so that a caller can end a branch with it, as the default case of ParseExpr5
// does, without returning a value.
[[noreturn]] void ParseError(const std::string& message) { throw EDatabaseError(message); }

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

TExprParser::TExprParser(const TFilterFieldSource& dataSet, TFilterExprOptions options,
                         const std::string& text)
    : FFilter(std::make_unique<TFilterExpr>(dataSet, options)),
      FText(text),
      FStrTrue("True"),
      FStrFalse("False") {
  // The parse methods expect the first token to be loaded already.
  NextToken();
  TExprNode* root = ParseExpr();
  // ParseExpr stops at the first token that cannot continue the expression. For "a = 1 b" that is
  // the symbol b, and for "a = 1)" the parenthesis, so anything but etEnd is left-over text.
  if (FToken != etEnd) ParseError("Filter expression incorrectly terminated");
  FFilterData = &FFilter->GetFilterData(root);
  FDataSize = FFilter->DataSize();
}

TExprParser::~TExprParser() = default;

void TExprParser::NextToken() {
  const std::string& s = FText;
  // Bytes up to 32, control characters included, separate tokens. The unsigned cast matters where
  // char is signed: without it bytes from 0x80 up would be negative and pass as blanks.
  size_t p = FSourcePtr;
  while (p < s.size() && static_cast<unsigned char>(s[p]) < 33) ++p;
  FTokenPtr = p;
  FTokenString.clear();
  if (p >= s.size()) {
    FToken = etEnd;
  } else {
    const unsigned char c = static_cast<unsigned char>(s[p]);
    if (c == '\'') {
      ++p;
      for (;;) {
        if (p >= s.size()) ParseError("Unterminated string constant");
        // On a doubled quote p moves to the second one, which is then appended like any character;
        // a single quote ends the literal. So 'a''b' yields a'b.
        if (s[p] == '\'') {
          if (p + 1 < s.size() && s[p + 1] == '\'') {
            ++p;  // two quotes stand for one
          } else {
            ++p;
            break;
          }
        }
        // Characters past the limit are still consumed, so the closing quote is found and the next
        // token starts in the right place.
        if (FTokenString.size() < kMaxLiteral) FTokenString += s[p];
        ++p;
      }
      FToken = etLiteral;
    } else if (c == '-' || IsDigit(c)) {
      // Takes the run by character alone, without checking number syntax: -1.5E+3 becomes one
      // token, and its text goes into the tree as it stands.
      size_t q = p + 1;
      while (q < s.size()) {
        const unsigned char d = static_cast<unsigned char>(s[q]);
        if (!(IsDigit(d) || d == '+' || d == '-' || d == '.' || d == 'E' || d == 'e')) break;
        ++q;
      }
      FTokenString = s.substr(p, q - p);
      p = q;
      FToken = etLiteral;
    } else if (c == '[') {
      // The name ends at the first closing bracket and keeps its blanks, so [Due Date] gives Due
      // Date. A name in brackets therefore cannot contain a closing bracket.
      const size_t close = s.find(']', p + 1);
      if (close == std::string::npos) ParseError("Unterminated field name");
      FTokenString = s.substr(p + 1, close - p - 1);
      p = close + 1;
      FToken = etName;
    } else if (c == '(' || c == ')' || c == '=') {
      FToken = c == '(' ? etLParen : c == ')' ? etRParen : etEQ;
      FTokenString = s.substr(p, 1);
      ++p;
    } else if (c == '<') {
      // The two-character operators are tried first; otherwise <= would be read as < followed by a
      // stray =.
      if (p + 1 < s.size() && s[p + 1] == '=') {
        FToken = etLE;
      } else if (p + 1 < s.size() && s[p + 1] == '>') {
        FToken = etNE;
      } else {
        FToken = etLT;
      }
      const size_t n = FToken == etLT ? 1 : 2;
      FTokenString = s.substr(p, n);
      p += n;
    } else if (c == '>') {
      FToken = (p + 1 < s.size() && s[p + 1] == '=') ? etGE : etGT;
      const size_t n = FToken == etGT ? 1 : 2;
      FTokenString = s.substr(p, n);
      p += n;
    } else if (IsLetter(c) || c == '_' || (c >= 0x81 && c <= 0xFE)) {
      size_t q = p + 1;
      while (q < s.size()) {
        const unsigned char d = static_cast<unsigned char>(s[q]);
        if (!(IsLetter(d) || IsDigit(d) || d == '_')) break;
        ++q;
      }
      FTokenString = s.substr(p, q - p);
      p = q;
      // Keywords are not told apart here. The parse methods compare the text where a keyword may
      // stand.
      FToken = etSymbol;
    } else {
      ParseError(Format("Invalid filter expression character: '%s'", std::string(1, static_cast<char>(c))));
    }
  }
  FSourcePtr = p;
}

bool TExprParser::TokenSymbolIs(const char* symbol) const {
  // The token kind is tested too, so [OR] and 'OR' are never taken for the operator.
  return FToken == etSymbol && SameText(FTokenString, symbol);
}

std::string TExprParser::TokenForMessage() const {
  if (FToken == etEnd) return "nothing";
  return "'" + FTokenString + "'";
}

// expression = conjunction { OR conjunction }
TExprNode* TExprParser::ParseExpr() {
  // Chains group to the left: a OR b OR c becomes (a OR b) OR c. Since each side is a whole
  // conjunction, AND binds tighter than OR.
  TExprNode* result = ParseExpr2();
  while (TokenSymbolIs("OR")) {
    NextToken();
    TExprNode* right = ParseExpr2();
    result = FFilter->NewNode(enOperator, coOR, {}, result, right);
  }
  return result;
}

// conjunction = negation { AND negation }
TExprNode* TExprParser::ParseExpr2() {
  TExprNode* result = ParseExpr3();
  while (TokenSymbolIs("AND")) {
    NextToken();
    TExprNode* right = ParseExpr3();
    result = FFilter->NewNode(enOperator, coAND, {}, result, right);
  }
  return result;
}

// negation = NOT relation | relation
TExprNode* TExprParser::ParseExpr3() {
  if (TokenSymbolIs("NOT")) {
    NextToken();
    // The operand is a whole relation, so NOT a = 1 AND b = 2 means (NOT (a = 1)) AND (b = 2).
    TExprNode* operand = ParseExpr4();
    return FFilter->NewNode(enOperator, coNOT, {}, operand, nullptr);
  }
  return ParseExpr4();
}

// relation = operand [ comparison operand ]
TExprNode* TExprParser::ParseExpr4() {
  TExprNode* left = ParseExpr5();
  TCANOperator op;
  switch (FToken) {
    case etEQ: op = coEQ; break;
    case etNE: op = coNE; break;
    case etGE: op = coGE; break;
    case etLE: op = coLE; break;
    case etGT: op = coGT; break;
    case etLT: op = coLT; break;
    // A lone operand is a valid relation. At most one comparison is taken: in a = b = c the second
    // = stays in FToken and the caller rejects it.
    default: return left;
  }
  NextToken();
  TExprNode* right = ParseExpr5();
  return FFilter->NewNode(enOperator, op, {}, left, right);
}

// operand = symbol | bracketed name | literal | ( expression )
TExprNode* TExprParser::ParseExpr5() {
  TExprNode* result = nullptr;
  switch (FToken) {
    case etSymbol:
      // The constant words count only as bare symbols; [NULL] is a field and 'True' is text.
      if (SameText(FTokenString, "NULL")) {
        result = FFilter->NewNode(enConst, coNOTDEFINED, TFilterValue::Null(), nullptr, nullptr);
      } else if (SameText(FTokenString, FStrTrue)) {
        result = FFilter->NewNode(enConst, coNOTDEFINED, TFilterValue::FromInteger(1), nullptr, nullptr);
      } else if (SameText(FTokenString, FStrFalse)) {
        result = FFilter->NewNode(enConst, coNOTDEFINED, TFilterValue::FromInteger(0), nullptr, nullptr);
      } else {
        result = FFilter->NewNode(enField, coNOTDEFINED, TFilterValue::FromText(FTokenString), nullptr, nullptr);
      }
      break;
    case etName:
      result = FFilter->NewNode(enField, coNOTDEFINED, TFilterValue::FromText(FTokenString), nullptr, nullptr);
      break;
    case etLiteral:
      result = FFilter->NewNode(enConst, coNOTDEFINED, TFilterValue::FromText(FTokenString), nullptr, nullptr);
      break;
    case etLParen:
      // With a limit of 256, 256 nested parentheses pass and the next one raises.
      if (FDepth >= kMaxDepth) ParseError("Filter expression too complex");
      ++FDepth;
      NextToken();
      result = ParseExpr();
      // ParseExpr returns with the closing parenthesis still in FToken; the NextToken after the
      // switch consumes it, as it does the other operands.
      if (FToken != etRParen) ParseError(Format("')' expected but %s found", TokenForMessage()));
      --FDepth;
      break;
    default:
      ParseError(Format("Expression expected but %s found", TokenForMessage()));
  }
  NextToken();
  return result;
}
