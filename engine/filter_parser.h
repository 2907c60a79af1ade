// The filter text parser: reads a dataset's Filter text, such as
//   RecordName = 'SetupRecord'
// into an expression tree and has TFilterExpr turn it into the canonical
// filter expression (layout in filter_expr.h).
//
//   expression  = conjunction { OR conjunction }
//   conjunction = negation { AND negation }
//   negation    = NOT relation | relation
//   relation    = operand [ ( = | <> | >= | <= | > | < ) operand ]
//   operand     = symbol | [bracketed name] | 'text' | number | ( expression )
//
// Keywords are compared without regard to case. The symbol NULL is the null
// constant, the words True and False the constants 1 and 0, any other symbol
// or bracketed name a field.
#ifndef QN_ENGINE_FILTER_PARSER_H
#define QN_ENGINE_FILTER_PARSER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/filter_expr.h"

enum TExprToken : uint8_t {
  etEnd = 0,
  etSymbol = 1,
  etName = 2,
  etLiteral = 3,
  etLParen = 4,
  etRParen = 5,
  etEQ = 6,
  etNE = 7,
  etGE = 8,
  etLE = 9,
  etGT = 10,
  etLT = 11,
};

class TExprParser {
 public:
  // Parses the text and builds the buffer. Failures raise EDatabaseError with
  // the parser's messages, or the platform's conversion or field-not-found
  // error; nothing is left behind.
  // REQUIRES: dataSet outlives the parser.
  TExprParser(const TFilterFieldSource& dataSet, TFilterExprOptions options, const std::string& text);
  ~TExprParser();
  TExprParser(const TExprParser&) = delete;
  TExprParser& operator=(const TExprParser&) = delete;

  // The canonical expression; valid as long as the parser lives.
  const std::vector<uint8_t>& FilterData() const { return *FFilterData; }
  int DataSize() const { return FDataSize; }

 private:
  void NextToken();
  TExprNode* ParseExpr();
  TExprNode* ParseExpr2();
  TExprNode* ParseExpr3();
  TExprNode* ParseExpr4();
  TExprNode* ParseExpr5();
  bool TokenSymbolIs(const char* symbol) const;
  std::string TokenForMessage() const;

  std::unique_ptr<TFilterExpr> FFilter;
  std::string FText;
  size_t FSourcePtr = 0;
  size_t FTokenPtr = 0;
  std::string FTokenString;
  std::string FStrTrue;
  std::string FStrFalse;
  TExprToken FToken = etEnd;
  const std::vector<uint8_t>* FFilterData = nullptr;
  int FDataSize = 0;
  int FDepth = 0;  // open parentheses around the current operand
};

#endif  // QN_ENGINE_FILTER_PARSER_H
