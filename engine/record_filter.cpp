#include "engine/record_filter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/engine_error.h"
#include "engine/filter_expr.h"
#include "engine/index_internal.h"

namespace {

// ---- reading the canonical expression ------------------------------------

class TCanonicalReader {
 public:
  TCanonicalReader(const uint8_t* buffer, size_t size, TFilterTable& table, const std::string& tableName)
      : FBuffer(buffer), FSize(size), FTable(table), FTableName(tableName) {}

  TExpressionTree Read() {
    if (!FBuffer || FSize < kFilterHeaderSize) Invalid();
    FNodeArea = U16(6);
    FLiteralArea = U16(8);
    if (FNodeArea < kFilterHeaderSize || FNodeArea > FLiteralArea || FLiteralArea > FSize) Invalid();
    return TExpressionTree(Node(0));
  }

 private:
  [[noreturn]] void Invalid() const { EngineError(qeInvalidFilter, FTableName); }

  size_t U16(size_t at) const {
    if (at + 2 > FSize) Invalid();
    return static_cast<size_t>(FBuffer[at] | (FBuffer[at + 1] << 8));
  }
  uint32_t U32(size_t at) const { return static_cast<uint32_t>(U16(at) | (U16(at + 2) << 16)); }

  // Operand offsets point forwards (every node is written before its
  // operands), which also keeps a damaged buffer from looping.
  TExpressionNode* Operand(size_t at, size_t self) {
    const size_t offset = U16(at);
    if (offset == 0) return nullptr;
    if (offset <= self) Invalid();
    return Node(offset);
  }

  // The NUL-terminated text at a literal offset.
  std::string LiteralText(size_t offset, size_t limit) const {
    const size_t start = FLiteralArea + offset;
    if (start >= limit) Invalid();
    const void* nul = std::memchr(FBuffer + start, 0, limit - start);
    if (!nul) Invalid();
    return std::string(reinterpret_cast<const char*>(FBuffer + start),
                       static_cast<const uint8_t*>(nul) - (FBuffer + start));
  }

  TExpressionNode* Node(size_t offset) {
    const size_t at = FNodeArea + offset;
    if (at + 8 > FLiteralArea) Invalid();
    const uint32_t nodeClass = U32(at);
    const uint32_t op = U32(at + 4);
    static const size_t sizes[] = {0, 10, 12, 16, 12, 14};
    if (nodeClass < nodeUNARY || nodeClass > nodeCONST || at + sizes[nodeClass] > FLiteralArea) Invalid();

    TExpressionTree node;
    switch (nodeClass) {
      case nodeUNARY:
        if (op != coISBLANK && op != coNOTBLANK && op != coNOT) Invalid();
        node.reset(NewExpressionNode(ncUnary, op, op == coNOT ? "NOT" : op == coISBLANK ? "IS NULL" : "IS NOT NULL"));
        node->Left = Operand(at + 8, offset);
        break;
      case nodeBINARY:
        if (op < coEQ || op > coOR || op == coNOT) Invalid();
        node.reset(NewExpressionNode(ncBinary, op, OperatorText(op)));
        node->Left = Operand(at + 8, offset);
        node->Right = Operand(at + 10, offset);
        break;
      case nodeCOMPARE:
        if (op != coEQ && op != coNE) Invalid();
        node.reset(NewExpressionNode(ncCompare, op, OperatorText(op)));
        node->CaseInsensitive = U16(at + 8) != 0 ? 1 : 0;
        node->PartialLength = static_cast<uint8_t>(U16(at + 10) & 0xFF);
        node->Left = Operand(at + 12, offset);
        node->Right = Operand(at + 14, offset);
        break;
      case nodeFIELD: {
        const std::string name = LiteralText(U16(at + 10), FSize);
        node.reset(NewExpressionNode(ncColumn, op, name));
        std::strncpy(node->ColumnName, name.c_str(), kExprTextMax);
        FTable.BindFilterColumn(name, *node);
        break;
      }
      case nodeCONST: {
        const uint8_t type = static_cast<uint8_t>(U16(at + 8) & 0xFF);
        const size_t size = U16(at + 10);
        const size_t value = FLiteralArea + U16(at + 12);
        if (value + size > FSize) Invalid();
        node.reset(NewExpressionNode(ncConstant, op, ""));
        if (type == fldString) {
          // The text up to its NUL, whatever the size says: a 255-character
          // text has size 256.
          const std::string text = LiteralText(U16(at + 12), value + size);
          if (text.empty()) {
            SetNullConstant(*node);  // the empty string is NULL
          } else {
            SetStringValue(*node, text);
          }
        } else {
          if (size == 0 || size > static_cast<size_t>(kExprValueSize)) Invalid();
          std::memcpy(node->Value, FBuffer + value, size);
          node->DataType = type;
          node->Size = static_cast<uint8_t>(size);
          if (type == fldBCD && size >= 8) {
            int64_t stored;
            std::memcpy(&stored, node->Value, sizeof stored);
            node->Scale = static_cast<uint8_t>(stored < 0 ? -(stored % 10) : stored % 10);
          }
        }
        break;
      }
    }
    return node.release();
  }

  static const char* OperatorText(uint32_t op) {
    switch (op) {
      case coEQ: return "=";
      case coNE: return "<>";
      case coGT: return ">";
      case coLT: return "<";
      case coGE: return ">=";
      case coLE: return "<=";
      case coAND: return "AND";
      case coOR: return "OR";
      default: return "";
    }
  }

  const uint8_t* FBuffer;
  size_t FSize;
  TFilterTable& FTable;
  const std::string& FTableName;
  size_t FNodeArea = 0;
  size_t FLiteralArea = 0;
};

bool IsComparison(uint32_t op) { return op >= eoEqual && op <= eoLessEqual; }

// The column a condition tests: the column itself, or the column under
// UPPER (a case-insensitive use of it).
const TExpressionNode* ColumnOf(const TExpressionNode* node, bool& upper) {
  upper = false;
  if (!node) return nullptr;
  if (node->NodeClass == ncColumn) return node;
  if (IsUpperOfColumn(node)) {
    upper = true;
    return node->Left;
  }
  return nullptr;
}

// The constant a list element or bound stands for: a constant, or a unary
// operator applied to one (evaluated into `scratch`).
const TExpressionNode* ConstantOf(const TExpressionNode* node, TExpressionNode& scratch) {
  if (!node) return nullptr;
  if (node->NodeClass == ncConstant) return node;
  if (node->NodeClass == ncUnary && node->Left && node->Left->NodeClass == ncConstant) {
    EvaluateExpression(node, nullptr, nullptr, scratch, 0, 0, nullptr);
    return &scratch;
  }
  return nullptr;
}

bool IsNullConstant(const TExpressionNode* constant) { return constant->DataType == 0 || constant->IsNull; }

void ColumnTrampoline(void* context, const uint8_t* record, TExpressionNode& column) {
  static_cast<TFilterTable*>(context)->FetchFilterColumn(record, column);
}

}  // namespace

TExpressionTree CompileFilterExpression(const uint8_t* buffer, size_t size, TFilterTable& table,
                                        const std::string& tableName) {
  return TCanonicalReader(buffer, size, table, tableName).Read();
}

// ---- the filter ------------------------------------------------------------

TFilter::TFilter(TIndexFile* owner, TFilterTable* table, const uint8_t* canonical, size_t size, bool combine)
    : FOwner(owner), FTable(table) {
  Combine = combine;
  ReplaceExpression(canonical, size);
}

TFilter::TFilter(TIndexFile* owner, TFilterTable* table, TExpressionNode* tree, bool ownsTree, bool combine)
    : FOwner(owner), FTable(table) {
  Combine = combine;
  ReplaceExpression(tree, ownsTree);
}

TFilter::TFilter(TIndexFile* owner, TFilterTable* table, TFilterCallback callback, bool combine)
    : FOwner(owner), FTable(table), FCallback(std::move(callback)) {
  Combine = combine;
}

TFilter::~TFilter() { FreeTree(); }

void TFilter::FreeTree() {
  if (FOwnsTree) FreeExpression(FTree);
  FTree = nullptr;
  FOwnsTree = false;
}

void TFilter::ReplaceExpression(const uint8_t* canonical, size_t size) {
  TExpressionTree tree = CompileFilterExpression(canonical, size, *FTable, FOwner->Owner()->TableFileName());
  ReplaceExpression(tree.release(), true);
}

void TFilter::ReplaceExpression(TExpressionNode* tree, bool ownsTree) {
  FreeTree();
  FTree = tree;
  FOwnsTree = ownsTree;
  ComputeLevels(false);
}

// ---- optimisation levels ---------------------------------------------------

void TFilter::ComputeLevels(bool selectivity) {
  if (FTree) LevelOf(FTree, 0, selectivity);
}

// The index on the column's field that a condition can use: the first of the
// table's indexes whose first key field it is, for a string field with the
// given case-insensitivity unless any case will do; -1 when none. An index
// whose first field alone is kept in descending order is passed over: its
// keys do not follow the bounds built here, and reading records is right.
int TFilter::IndexSlotFor(const TExpressionNode* column, bool caseInsensitive, bool anyCase) const {
  if (!column || column->FieldNo <= 0 || FOwner->NoPrimaryIndex()) return -1;
  for (int slot = 0; slot <= FOwner->SecondaryIndexCount(); ++slot) {
    const TIndexDescriptor d = FOwner->DescriptorOf(slot);
    if (d.KeyLength == 0 || d.FieldCount == 0 || d.FieldNumbers[0] != column->FieldNo) continue;
    if (!d.Descending && d.FieldDescending[0]) continue;
    uint8_t type = 0, size = 0;
    const bool isString = FOwner->Owner()->KeyFieldInfo(column->FieldNo, type, size) && type == fldString;
    if (isString && !anyCase && d.CaseInsensitive != caseInsensitive) continue;
    return slot;
  }
  return -1;
}

// Whether a comparison of the column with the constant can be answered from
// keys: the constant must be of the column's own type (keys hold that form
// only) or NULL, and a text must fit the field, as must a partial length.
// A partial match on a table with a locale is read record by record: the
// locale orders whole texts (letters first, then accents and case), so the
// texts that begin alike need not stand together among the keys ("Oa",
// "ob", "Oc" for "O*").
bool TFilter::Answerable(const TExpressionNode* column, const TExpressionNode* constant, uint8_t partial) const {
  if (!constant) return false;
  if (IsNullConstant(constant)) return true;
  if (constant->DataType != column->DataType) return false;
  if (column->DataType == fldString) {
    if (partial > 0 && FOwner->Owner()->LanguageId() != 0) return false;
    const size_t length = std::strlen(reinterpret_cast<const char*>(constant->Value));
    if (length + 1 > column->Size || partial + 1u > column->Size) return false;
  }
  return true;
}

uint8_t TFilter::LevelOf(TExpressionNode* node, uint32_t parentOp, bool selectivity) {
  if (!node) return 2;
  uint8_t level = 2;
  bool upper = false;
  const TExpressionNode* column = nullptr;
  bool leafCondition = false;
  switch (node->NodeClass) {
    case ncUnary:
      if (node->Operator == eoIsNull || node->Operator == eoIsNotNull) {
        if (node->Left && node->Left->NodeClass == ncColumn && IndexSlotFor(node->Left, false, true) >= 0) level = 0;
        leafCondition = true;
      } else if (node->Operator == eoNot || node->Operator == eoNegate || node->Operator == eoPlus) {
        level = LevelOf(node->Left, node->Operator, selectivity);
      }
      break;
    case ncBinary:
      if (IsComparison(node->Operator)) {
        column = ColumnOf(node->Left, upper);
        if (column && node->Right && node->Right->NodeClass == ncConstant &&
            Answerable(column, node->Right, 0) && IndexSlotFor(column, upper, false) >= 0)
          level = 0;
        leafCondition = true;
      } else if (node->Operator == eoAnd) {
        const uint8_t left = LevelOf(node->Left, eoAnd, selectivity);
        const uint8_t right = LevelOf(node->Right, eoAnd, selectivity);
        if (left == 0 && right == 0) {
          level = 0;
        } else if (left == 2 && right == 2) {
          level = 2;
        } else {
          level = 1;
          if (left > right) std::swap(node->Left, node->Right);  // the index side first
        }
      } else if (node->Operator == eoOr) {
        const uint8_t left = LevelOf(node->Left, eoOr, selectivity);
        const uint8_t right = LevelOf(node->Right, eoOr, selectivity);
        level = (left == 0 && right == 0) ? 0 : 2;
      }
      break;
    case ncCompare:
      if (node->Operator == eoEqual || node->Operator == eoNotEqual) {
        column = ColumnOf(node->Left, upper);
        const bool ci = upper || node->CaseInsensitive;
        if (column && node->Right && node->Right->NodeClass == ncConstant &&
            Answerable(column, node->Right, node->PartialLength) && IndexSlotFor(column, ci, false) >= 0)
          level = 0;
        leafCondition = true;
      }
      break;
    case ncPredicate:
      if (node->Operator == eoIn || node->Operator == eoNotIn || node->Operator == eoBetween ||
          node->Operator == eoNotBetween) {
        column = ColumnOf(node->Left, upper);
        bool constants = column != nullptr && node->Right != nullptr;
        const int wanted = (node->Operator == eoBetween || node->Operator == eoNotBetween) ? 2 : -1;
        int count = 0;
        for (const TExpressionNode* e = node->Right; constants && e; e = e->Right) {
          TExpressionNode scratch{};
          const TExpressionNode* value = ConstantOf(e, scratch);
          constants = value && Answerable(column, value, 0) && !(wanted == 2 && IsNullConstant(value));
          if (++count == wanted) break;
        }
        if (constants && (wanted < 0 || count == wanted) && IndexSlotFor(column, upper, false) >= 0) level = 0;
      }
      break;
    default:
      break;
  }
  if (selectivity && parentOp != 0 && level == 0 && leafCondition) {
    const uint32_t records = FOwner->ViewCount() > 0 ? static_cast<uint32_t>(FOwner->ViewCount()) : 0;
    const int32_t limit = static_cast<int32_t>(0.9 * records);
    int32_t count = 0;
    bool ci = upper;
    const TExpressionNode* constant = nullptr;
    if (node->NodeClass == ncUnary) {
      column = node->Left;
    } else {
      constant = node->Right;
      ci = upper || (node->NodeClass == ncCompare && node->CaseInsensitive);
    }
    const uint8_t partial = node->NodeClass == ncCompare ? node->PartialLength : 0;
    if (CountMatching(column, ci, node->Operator, constant, partial, count) && count > limit) level = 2;
  }
  node->OptLevel = level;
  return level;
}

// ---- evaluation ------------------------------------------------------------

bool TFilter::Evaluate(const TRecordSet& candidates, uint32_t records) {
  FRecords = records;
  FSet = candidates;
  FSet.Resize(records);
  if (FCallback || !FTree) return Scan(FTree, FSet, 0);
  return EvaluateNode(FTree, FSet, 0);
}

void TFilter::TestRecord(uint32_t records, uint32_t recordNumber, const uint8_t* recordBuffer) {
  FSet.Resize(records);
  FSet.Set(recordNumber);
  if (!Passes(FTree, recordBuffer, recordNumber)) FSet.Clear(recordNumber);
}

void TFilter::ClearRecord(uint32_t recordNumber) { FSet.Clear(recordNumber); }

bool TFilter::Passes(const TExpressionNode* node, const uint8_t* record, uint32_t recordNumber) {
  if (FCallback) return FCallback(record, recordNumber);
  if (!node) return true;  // a filter without condition lets everything pass
  return EvaluateCondition(node, record, FTable, FTable->FilterSortId(), FOwner->Owner()->LanguageId(),
                           &ColumnTrampoline);
}

// Reads records: under an AND (and at the top) only the candidates, each
// losing its bit when it fails; elsewhere every record that is not deleted.
bool TFilter::Scan(const TExpressionNode* node, TRecordSet& set, uint32_t parentOp) {
  const uint8_t* record = nullptr;
  if (parentOp == 0 || parentOp == eoAnd) {
    for (uint32_t n = set.NextMember(0); n != 0; n = set.NextMember(n)) {
      const TFilterRead read = FTable->ReadFilterRecord(n, record);
      if (read == TFilterRead::Restart) return true;
      if (read == TFilterRead::Deleted || !Passes(node, record, n)) set.Clear(n);
    }
    return false;
  }
  set.Resize(FRecords);
  set.SetAll();
  for (uint32_t n = 1; n <= FRecords; ++n) {
    const TFilterRead read = FTable->ReadFilterRecord(n, record);
    if (read == TFilterRead::Restart) return true;
    if (read == TFilterRead::Ok && !Passes(node, record, n)) set.Clear(n);
  }
  return false;
}

bool TFilter::EvaluateNode(const TExpressionNode* node, TRecordSet& set, uint32_t parentOp) {
  if (!node || node->OptLevel == 2) return Scan(node, set, parentOp);
  bool upper = false;
  switch (node->NodeClass) {
    case ncUnary:
      if (node->Operator == eoIsNull || node->Operator == eoIsNotNull)
        return IndexCondition(node->Left, false, node->Operator, nullptr, 0, set);
      if (node->Operator == eoNot) {
        TRecordSet copy = set;
        if (EvaluateNode(node->Left, copy, eoNot)) return true;
        set = std::move(copy);
        set.Invert();
        return false;
      }
      if (node->Operator == eoNegate || node->Operator == eoPlus) {
        TRecordSet copy = set;
        if (EvaluateNode(node->Left, copy, node->Operator)) return true;
        set = std::move(copy);
        return false;
      }
      break;
    case ncBinary:
      if (IsComparison(node->Operator)) {
        const TExpressionNode* column = ColumnOf(node->Left, upper);
        return IndexCondition(column, upper, node->Operator, node->Right, 0, set);
      }
      if (node->Operator == eoAnd) {
        TRecordSet left = set;
        if (EvaluateNode(node->Left, left, eoAnd)) return true;
        TRecordSet right = left;
        if (EvaluateNode(node->Right, right, eoAnd)) return true;
        left.And(right);
        set = std::move(left);
        return false;
      }
      if (node->Operator == eoOr) {
        TRecordSet left = set;
        if (EvaluateNode(node->Left, left, eoOr)) return true;
        TRecordSet right;
        right.Resize(FRecords);
        right.SetAll();
        if (EvaluateNode(node->Right, right, eoOr)) return true;
        left.Or(right);
        set = std::move(left);
        return false;
      }
      break;
    case ncCompare: {
      const TExpressionNode* column = ColumnOf(node->Left, upper);
      return IndexCondition(column, upper || node->CaseInsensitive, node->Operator, node->Right,
                            node->PartialLength, set);
    }
    case ncPredicate: {
      const TExpressionNode* column = ColumnOf(node->Left, upper);
      TRecordSet result;
      if (node->Operator == eoIn || node->Operator == eoNotIn) {
        bool first = true;
        for (const TExpressionNode* e = node->Right; e; e = e->Right) {
          TExpressionNode scratch{};
          TRecordSet one;
          if (IndexCondition(column, upper, eoEqual, ConstantOf(e, scratch), 0, one)) return true;
          if (first) {
            result = std::move(one);
            first = false;
          } else {
            result.Or(one);
          }
        }
        if (node->Operator == eoNotIn) result.Invert();
      } else {
        TExpressionNode lowScratch{}, highScratch{};
        const TExpressionNode* low = ConstantOf(node->Right, lowScratch);
        const TExpressionNode* high = ConstantOf(node->Right ? node->Right->Right : nullptr, highScratch);
        TRecordSet upperSet;
        if (IndexCondition(column, upper, eoGreaterEqual, low, 0, result)) return true;
        if (IndexCondition(column, upper, eoLessEqual, high, 0, upperSet)) return true;
        result.And(upperSet);
        if (node->Operator == eoNotBetween) result.Invert();
      }
      set = std::move(result);
      return false;
    }
    default:
      break;
  }
  return Scan(node, set, parentOp);
}

// ---- index conditions --------------------------------------------------------

// Bounds of an index condition over the first key field's part, in the
// order of the field's values: the keys between them are exactly those that
// meet the condition under the index's own key comparison. No key is made
// by stepping a byte to its successor or filling with the collation's
// extremes, as a locale's string comparison (case and accents weighed after
// the letters) does not order keys by their bytes.
struct TFilter::TBounds {
  std::array<uint8_t, kMaxKeyLength> Value{};  // the constant's key part
  std::array<uint8_t, kMaxKeyLength> Least{};  // the least key with a value
  TIndexFile::TKeyBound Low, High;
  int Length = 0;       // the bytes keys are compared over
  bool Empty = false;   // nothing can match (an ordering test against NULL)
};

bool TFilter::MakeBounds(int slot, const TExpressionNode* column, uint32_t op, const TExpressionNode* constant,
                         uint8_t partial, TBounds& b) {
  const int size = column->Size;  // S, the field's data size

  // With no constant or the NULL constant, = asks for NULL and <> for a value.
  const bool nullConstant = !constant || IsNullConstant(constant);
  if (nullConstant) {
    if (op == eoEqual) op = eoIsNull;
    else if (op == eoNotEqual) op = eoIsNotNull;
    else if (op != eoIsNull && op != eoIsNotNull) {
      b.Empty = true;  // an ordering test against NULL holds for no record
      return true;
    }
  }
  const bool nullTest = op == eoIsNull || op == eoIsNotNull;
  if (!nullConstant && !nullTest) FTable->BuildFilterKeyPart(slot, *column, *constant, b.Value.data());
  b.Value[0] = op == eoIsNull ? 0 : 1;
  b.Length = (partial > 0 || nullTest) ? partial + 1 : size + 1;
  // Presence byte 1 and a value of zero bytes: an empty text, the lowest
  // of the order-preserving forms; no key with a value lies below it.
  b.Least[0] = 1;

  const TIndexFile::TKeyBound at{b.Value.data(), true}, beyond{b.Value.data(), false}, open{};
  const TIndexFile::TKeyBound least{b.Least.data(), true};
  switch (op) {
    case eoGreater: b.Low = beyond; b.High = open; break;
    case eoGreaterEqual: b.Low = at; b.High = open; break;
    case eoLess: b.Low = least; b.High = beyond; break;
    case eoLessEqual: b.Low = least; b.High = at; break;
    default: b.Low = b.High = at; break;  // =, <>, is null, is not null
  }
  // Null keys sort first in an ascending index and last in a descending
  // one; an open end never reaches them as every other end has a value.
  if (FOwner->Descending()) std::swap(b.Low, b.High);
  return true;
}

bool TFilter::CountMatching(const TExpressionNode* column, bool caseInsensitive, uint32_t op,
                            const TExpressionNode* constant, uint8_t partial, int32_t& count) {
  count = 0;
  const int slot = IndexSlotFor(column, caseInsensitive, op == eoIsNull || op == eoIsNotNull);
  if (slot < 0) return false;
  TIndexSwitch use(FOwner, slot);
  TBounds b;
  MakeBounds(slot, column, op, constant, partial, b);
  if (b.Empty) return true;
  int32_t first = 0, last = 0;
  if (!FOwner->KeyOrdinals(b.Low, b.High, b.Length, first, last)) return false;
  count = std::max(0, last - first + 1);
  return true;
}

// The records whose keys on the column's index meet the condition. The
// result does not depend on the candidates: records outside them, and
// deleted ones that a complement brings in, leave when the sets are
// combined.
bool TFilter::IndexCondition(const TExpressionNode* column, bool caseInsensitive, uint32_t op,
                             const TExpressionNode* constant, uint8_t partial, TRecordSet& set) {
  set.Resize(FRecords);
  set.ClearAll();
  const bool nullTest = op == eoIsNull || op == eoIsNotNull;
  const int slot = IndexSlotFor(column, caseInsensitive, nullTest);
  if (slot < 0) EngineError(qeInvalidFilter, FOwner->Owner()->TableFileName());  // levels promised an index
  TIndexSwitch use(FOwner, slot);
  const bool notEqual = op == eoNotEqual && constant && !IsNullConstant(constant);
  TBounds b;
  MakeBounds(slot, column, notEqual ? eoEqual : op, constant, partial, b);
  if (b.Empty) {
    if (notEqual) set.Invert();
    return false;
  }
  int32_t first = 0, last = 0;
  if (!FOwner->KeyOrdinals(b.Low, b.High, b.Length, first, last)) return true;
  const int32_t m = std::max(0, last - first + 1);
  if (m > 0) {
    const int64_t total = FOwner->RecordCount();
    if (total - m < m) {
      // Most records match: collect the keys outside the span and invert.
      if (!FOwner->CollectOrdinals(1, first - 1, set)) return true;
      if (!FOwner->CollectOrdinals(last + 1, INT32_MAX, set)) return true;
      set.Invert();
    } else if (!FOwner->CollectOrdinals(first, last, set)) {
      return true;
    }
  }
  if (notEqual) set.Invert();
  return false;
}
