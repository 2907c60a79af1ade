// The canonical filter expression: the one byte format in which a filter or
// locate condition travels from the dataset layer to the cursor's filters.
// TFilterExpr builds it from a small expression tree; TExprParser (in
// filter_parser.h) makes that tree from a filter text.
//
// Layout (all numbers little-endian u16/u32, offsets in bytes):
//
//   header (10 bytes)
//     +0 u16 version, always 0
//     +2 u16 total size of the buffer
//     +4 u16 node count, always 0xFFFF (not counted)
//     +6 u16 start of the node area, always 10
//     +8 u16 start of the literal area: 10 + size of the node area
//   node area: nodes one after another, the root at node offset 0; every node
//   is written before its operands. Each node is u32 class, u32 operator, then
//   u16 operands:
//     class 1 unary    (op 1, 2, 9)          operand node                     10 bytes
//     class 2 binary   (op 3..8, 10, 11)     left node, right node            12 bytes
//     class 3 compare  (op 3, 4)             case-insensitive (0/1), partial
//                                            length (0 = whole value), field
//                                            node, constant node              16 bytes
//     class 4 field    (op 13)               field number, name literal       12 bytes
//     class 5 constant (op 14)               engine type, value size, value
//                                            literal                          14 bytes
//   literal area: field names (NUL-terminated) and constant values, appended
//   in the order their nodes are written.
//   A node operand is an offset from the start of the node area, a literal
//   operand an offset from the start of the literal area; since every offset
//   and the total size are u16, the whole buffer stays below 64 KiB.
#ifndef QN_ENGINE_FILTER_EXPR_H
#define QN_ENGINE_FILTER_EXPR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/field_types.h"
#include "platform/core/types.h"

// Operators of the expression tree and of the canonical expression.
enum TCANOperator : uint32_t {
  coNOTDEFINED = 0,
  coISBLANK = 1,
  coNOTBLANK = 2,
  coEQ = 3,
  coNE = 4,
  coGT = 5,
  coLT = 6,
  coGE = 7,
  coLE = 8,
  coNOT = 9,
  coAND = 10,
  coOR = 11,
  coFIELD2 = 13,
  coCONST2 = 14,
};

// Node classes of the canonical expression.
enum TCANNodeClass : uint32_t {
  nodeUNARY = 1,
  nodeBINARY = 2,
  nodeCOMPARE = 3,
  nodeFIELD = 4,
  nodeCONST = 5,
};

constexpr int kFilterHeaderSize = 10;
constexpr int kFilterMaxSize = 0xFFFF;

// Filter options, as bits: the dataset's foCaseInsensitive and
// foNoPartialCompare.
using TFilterExprOptions = uint8_t;
constexpr TFilterExprOptions fxoCaseInsensitive = 1;
constexpr TFilterExprOptions fxoNoPartialCompare = 2;

// A constant of the expression tree: Null, a text (every constant of a filter
// text), or a value handed in by Locate.
struct TFilterValue {
  enum TKind : uint8_t { fvNull, fvText, fvInteger, fvBoolean, fvFloat, fvCurrency, fvDateTime };

  TKind Kind = fvNull;
  std::string Text;       // fvText
  int64_t Integer = 0;    // fvInteger; fvBoolean: 0 or 1
  double Float = 0;       // fvFloat; fvDateTime: a TDateTime
  Currency Curr;          // fvCurrency

  static TFilterValue Null() { return {}; }
  static TFilterValue FromText(std::string text);
  static TFilterValue FromInteger(int64_t value);
  static TFilterValue FromBoolean(bool value);
  static TFilterValue FromFloat(double value);
  static TFilterValue FromCurrency(Currency value);
  static TFilterValue FromDateTime(TDateTime value);

  bool IsNull() const { return Kind == fvNull; }
};

// What the builder needs to know of a dataset's field.
struct TFilterField {
  std::string FieldName;              // the dataset's own spelling, written into the buffer
  int FieldNo = 0;                    // the dataset's field number
  TFieldTypeCode EngineType = fldUnknown;  // engine type of the dataset's field type
                                      // (ftAutoInc -> fldInteger, ftCurrency -> fldFloat,
                                      // blobs -> fldBlob); fldUnknown when it has none
  int Scale = 0;                      // decimals of a BCD field
  bool Filterable = true;             // a data field or an internally calculated field
};

// The dataset as the filter builder sees it: its fields by name.
class TFilterFieldSource {
 public:
  virtual ~TFilterFieldSource() = default;
  // The field of that name, found as the dataset's own field lookup finds it.
  // Raises the platform's field-not-found error when there is none.
  virtual TFilterField FilterFieldByName(const std::string& name) const = 0;
};

enum TExprNodeKind : uint8_t { enField = 0, enConst = 1, enOperator = 2 };

// One node of the expression tree. Nodes belong to the builder that made
// them and die with it.
struct TExprNode {
  TExprNodeKind FKind = enOperator;
  bool FPartial = false;         // compare the constant's length only (Locate's partial key)
  TCANOperator FOperator = coNOTDEFINED;
  TFilterValue FData;            // field name (as text) or constant; nothing for operators
  TExprNode* FLeft = nullptr;
  TExprNode* FRight = nullptr;
};

// Builds the canonical expression for a dataset from an expression tree.
// The buffer lives as long as the builder; a failure raises EDatabaseError
// (or the platform's conversion or field-not-found error) and leaves nothing
// behind.
class TFilterExpr {
 public:
  // REQUIRES: dataSet outlives the builder.
  TFilterExpr(const TFilterFieldSource& dataSet, TFilterExprOptions options);
  ~TFilterExpr();
  TFilterExpr(const TFilterExpr&) = delete;
  TFilterExpr& operator=(const TFilterExpr&) = delete;

  TExprNode* NewNode(TExprNodeKind kind, TCANOperator op, TFilterValue data,
                     TExprNode* left, TExprNode* right);
  // fieldName op value, as an operator node over a field node and a constant.
  TExprNode* NewCompareNode(const std::string& fieldName, TCANOperator op, TFilterValue value);
  // Converts the tree below root into the buffer and returns it.
  const std::vector<uint8_t>& GetFilterData(TExprNode* root);

  const std::vector<uint8_t>& FilterData() const { return FExprBuffer; }
  int DataSize() const { return static_cast<int>(FExprBuffer.size()); }

  // The Locate expression: fieldNames[i] = values[i] joined by AND, compared
  // case-insensitively when asked, never treating "*" as a wildcard, the last
  // comparison partial with the partial-key option.
  // REQUIRES: fieldNames.size() == values.size() > 0.
  static std::vector<uint8_t> BuildLocateExpression(const TFilterFieldSource& dataSet,
                                                    const std::vector<std::string>& fieldNames,
                                                    const std::vector<TFilterValue>& values,
                                                    bool caseInsensitive, bool partialKey);

 private:
  struct TPending;

  void ConvertTree(TExprNode* root);
  size_t PutNode(TCANNodeClass nodeClass, TCANOperator op, int operandCount);
  void SetOperand(size_t node, int index, size_t value);
  size_t PutLiteral(const void* data, size_t size);
  size_t PutFieldNode(const TFilterField& field);
  size_t PutConstant(TFieldTypeCode type, const std::vector<uint8_t>& value);
  size_t PutFieldConstant(const TFilterField& field, const TFilterValue& value);
  size_t PutComparison(TExprNode* node);
  TFilterField LookupField(const TExprNode* node) const;
  void CheckSize(size_t extra) const;

  const TFilterFieldSource& FDataSet;
  TFilterExprOptions FOptions;
  std::vector<std::unique_ptr<TExprNode>> FNodes;  // every node made, freed together
  std::vector<uint8_t> FExprBuffer;               // the finished buffer
  std::vector<uint8_t> FNodeArea;                 // node area while building
  std::vector<uint8_t> FLiteralArea;              // literal area while building
};

#endif  // QN_ENGINE_FILTER_EXPR_H
