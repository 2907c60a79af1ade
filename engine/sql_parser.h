// The SQL expression parser: splits the text of one SQL statement into
// tokens and parses each expression of the statement into a tree of
// expression nodes (expression.h). The statement object (sql_query.h) loads
// the whole text once, reads keywords and clauses itself with NextToken and
// IsKeyword, and calls ParseExpression for every expression, naming what is
// allowed there and the clause that error messages name.
//
// Tokens:
//   symbol      a letter or "_", then letters, digits and "_"; letters are
//               A-Z, a-z and the bytes 0x81 to 0xFE
//   [name]      up to the next "]"
//   'text'      or "text"; the quote doubled inside stands for one quote
//   integer     digits
//   real        digits followed by ".", "E" or "e", then digits, ".", "E",
//               "e", and a sign right after "E" or "e"
//   any other   one character; its kind is its code
// Characters of code 32 or less separate tokens; one comment /* ... */ may
// stand before a token and ends at the first "*" after its start.
//
// Grammar (the current token is the lookahead):
//   expression  = conjunction { OR conjunction }
//   conjunction = negation { AND negation }
//   negation    = NOT negation | comparison
//   comparison  = sum [ ( = | <> | < | <= | > | >= ) negation
//                     | [NOT] LIKE sum | [NOT] BETWEEN sum AND sum
//                     | [NOT] IN ( sum { , sum } ) | IS [NOT] NULL ]
//   sum         = product { ( + | - | || ) product }
//   product     = unary { ( * | / ) unary }
//   unary       = + primary | - primary | primary
//   primary     = constant | column | ( expression ) | * | ? | function
// Arithmetic, AND and OR group from left to right (10 - 3 - 2 is 5); AND
// binds more tightly than OR; NOT negates the whole comparison after it
// (NOT x = 1 is NOT (x = 1)). A comparison's right operand is again a
// negation, so a = b = c is a = (b = c) and flag = NOT x > 1 compares flag
// with NOT (x > 1). A sign applies to the primary after it (-2 * 3 is
// (-2) * 3).
//
// Every error is engine error 11949 ("SQL - " + the text); errors found
// while scanning a token end in " in SQL statement", every other one names
// the caller's clause.
#ifndef QN_ENGINE_SQL_PARSER_H
#define QN_ENGINE_SQL_PARSER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expression.h"

class TDataQuery;

// Token kinds; any other value is a one-character token whose kind is its
// character code.
enum TSqlTokenKind : uint8_t {
  tkEnd = 0,
  tkSymbol = 1,
  tkBracketed = 2,
  tkString = 3,
  tkInteger = 4,
  tkReal = 5,
};

// What an expression may contain.
enum TSqlParseFlags : uint32_t {
  pfAggregates = 1,  // SUM, AVG, MIN, MAX, COUNT
  pfAllColumns = 2,  // "*"
  pfPredicates = 4,  // LIKE, BETWEEN, IN, IS NULL
  pfParameters = 8,  // "?"
};

// Limits that keep a hostile text from exhausting memory or the stack of
// the recursive walks over a tree (type check, evaluation, copies).
constexpr int kSqlMaxExpressionDepth = 256;  // levels of one tree, list links counted
constexpr int kSqlMaxStatementNodes = 4096;  // nodes built for one statement text
constexpr int kSqlMaxStringConstant = kExprValueSize - 1;  // characters of a string constant
constexpr int kSqlMaxNameLength = 255;       // characters of a name or keyword token

class TExpressionParser {
 public:
  // owner: the statement that owns the parser; not owned (may be nullptr).
  explicit TExpressionParser(TDataQuery* owner);
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  // Drops any previous text and keeps a copy of this one; positions at its
  // start with token kind 0 (call NextToken for the first token).
  void LoadText(std::string_view text);

  // Scans the next token and answers its kind.
  uint8_t NextToken();
  uint8_t TokenKind() const { return FTokenKind; }
  bool IsToken(uint8_t kind) const { return FTokenKind == kind; }
  // The current token's text, at most 255 characters: a bracketed name or a
  // quoted string without its delimiters (a doubled quote as one).
  std::string TokenText() const;
  // The same, whole. Callers that keep the text bound its length.
  const std::string& TokenValue() const { return FTokenValue; }
  // True when the current token is a symbol or a bracketed name that equals
  // the word without regard to case.
  bool IsKeyword(std::string_view word) const;

  // The expression start becomes the current token's start.
  void MarkExpressionStart() { FExpressionStart = FTokenStart; }
  // The text from the expression start to the end of the previous token,
  // carriage returns and line feeds removed. Longer than 255 characters:
  // "Source column expression exceeds maximum expression length of 255
  // characters".
  std::string ExpressionText() const;
  // The same text cut to 255 characters instead (kept for messages).
  std::string ExpressionTextCut() const;
  // The current token's whole text as a name; beyond 255 characters "Name
  // '...' exceeds maximum length of 255 characters in SQL statement".
  std::string NameToken() const;

  // Parses a full expression starting at the current token; the current
  // token is then the first one after it. The tree belongs to the caller.
  TExpressionTree ParseExpression(uint32_t flags, std::string_view clause);
  // Parses one primary (the target column of an UPDATE assignment).
  TExpressionTree ParsePrimary(uint32_t flags, std::string_view clause);

  // Raises engine error 11949 with the text.
  [[noreturn]] static void SqlError(std::string_view text);

 private:
  using Tree = TExpressionTree;

  // Token scanning.
  void SkipBlanks();
  [[noreturn]] void TokenError(std::string_view what, std::size_t from) const;

  // Grammar levels (flags and clause are those of the ParseExpression call).
  Tree Disjunction();
  Tree Conjunction();
  Tree Negation();
  Tree Comparison();
  Tree ExtendedPredicate(Tree value, bool negated);
  Tree Sum();
  Tree Product();
  Tree Unary();
  Tree Primary();
  Tree QualifiedColumn(const std::string& qualifier, bool afterBracket);
  Tree Aggregate(const std::string& name);
  Tree CaseFunction(const std::string& name, uint32_t op);
  Tree Substring(const std::string& name);
  Tree Trim(const std::string& name);
  Tree Extract(const std::string& name);

  // A new node; counts toward the statement's node limit.
  Tree NewNode(uint32_t nodeClass, uint32_t op, std::string_view text);
  Tree Binary(uint32_t nodeClass, uint32_t op, std::string_view text, Tree left, Tree right);
  Tree StringConstant(const std::string& text);
  Tree ColumnNode(const std::string& name);
  // Links node after the end of the chain that starts at head (a list
  // element or a further argument); a head whose link is taken by an
  // operand of its own cannot carry the chain and raises `message`.
  void Chain(TExpressionNode* head, Tree node, std::string_view message);

  // "... instead found '" + token + "' in " + clause.
  [[noreturn]] void Expected(std::string_view what) const;
  [[noreturn]] void ClauseError(std::string_view what) const;
  void CheckDepth(const TExpressionNode* root) const;

  // Counts the recursion of the grammar for as long as it lives.
  class Nesting {
   public:
    explicit Nesting(TExpressionParser& parser);
    ~Nesting() { --parser_.FNesting; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    TExpressionParser& parser_;
  };

  TDataQuery* FOwner;             // not owned
  std::string FText;              // private copy of the statement text
  bool FLoaded = false;           // a text is loaded
  std::size_t FPosition = 0;      // where the next token is scanned
  std::size_t FTokenStart = 0;    // first character of the current token
  uint8_t FTokenKind = tkEnd;
  std::string FTokenValue;        // the current token's whole text
  std::size_t FDelimitedEnd = 0;  // just after the closing delimiter of a quoted or bracketed token
  std::size_t FExpressionStart = 0;
  std::size_t FPreviousEnd = 0;   // the position before the current token was scanned
  // State of the expression being parsed.
  uint32_t FFlags = 0;
  std::string FClause;
  int FNesting = 0;
  int FNodeCount = 0;             // nodes built since LoadText
};

// Levels of a tree, a link to the next list element or argument counted
// as a level; walked without recursion.
int ExpressionDepth(const TExpressionNode* root);

// The parameter constants of a tree in statement order: a depth-first walk
// that takes the first operand before the second and list elements in order.
void CollectParameters(TExpressionNode* node, std::vector<TExpressionNode*>& params);

#endif  // QN_ENGINE_SQL_PARSER_H
