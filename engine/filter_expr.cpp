/*
 * Turns an expression tree into one flat filter buffer, converting each constant to the engine
 * type of the field it is compared with. Nodes are made first through NewNode or NewCompareNode,
 * then the root goes to GetFilterData; BuildLocateExpression does both in one call. ConvertTree
 * walks AND, OR and NOT itself and hands comparisons to PutComparison, which writes its field and
 * constant nodes at once. The Put methods append to two shared areas, and nodes refer to each
 * other by offset, so growth of an area does not break a link. Failures are exceptions, on which
 * GetFilterData discards the half-built areas.
 */
#include "engine/filter_expr.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "engine/conversions.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/strings.h"
#include "platform/core/sysutils.h"

namespace {

// Counted in bytes without the terminating NUL, so a string constant takes up to 256 bytes in the
// literal area.
constexpr size_t kMaxConstantText = 255;
constexpr size_t kBCDConstantSize = 18;  // the 8-byte value, then 10 zero bytes

[[noreturn]] void FilterError(const std::string& message) { throw EDatabaseError(message); }

// Being noreturn, it lets ValueToInteger and ValueToFloat end with this call instead of a return
// value.
[[noreturn]] void OutOfRange() { FilterError("Constant out of range"); }

// Gives the operator that keeps a comparison's meaning when its sides are exchanged: 5 < X becomes
// X > 5. Equality and inequality are symmetric and come back unchanged.
TCANOperator Mirror(TCANOperator op) {
  switch (op) {
    case coGT: return coLT;
    case coLT: return coGT;
    case coGE: return coLE;
    case coLE: return coGE;
    default: return op;
  }
}

// Relies on the six comparison operators being numbered without gaps from coEQ (3) to coLE (8).
bool IsComparison(TCANOperator op) { return op >= coEQ && op <= coLE; }

// --- Constant conversions ---------------------------------------------------
// A text is read with the process's current format settings; any other value
// is converted from what it is.

std::string ValueToText(const TFilterValue& v) {
  switch (v.Kind) {
    case TFilterValue::fvNull: return {};
    case TFilterValue::fvText: return v.Text;
    case TFilterValue::fvInteger: return IntToStr(v.Integer);
    case TFilterValue::fvBoolean: return v.Integer ? "True" : "False";
    case TFilterValue::fvFloat: return FloatToStr(v.Float);
    case TFilterValue::fvCurrency: return CurrToStr(v.Curr);
    case TFilterValue::fvDateTime: return DateTimeToStr(v.Float);
  }
  return {};
}

// Rounds half to even, as the platform's value conversions do; a value that
// does not fit 64 bits is out of range.
int64_t RoundToInt64(double x) {
  // The bound lies just under 2^63 (about 9.223e18), so the cast below cannot overflow. NaN and
  // infinities fail the finite test first.
  if (!std::isfinite(x) || x >= 9.2e18 || x <= -9.2e18) OutOfRange();
  // With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int64_t>(std::nearbyint(x));
}

// Null has no number and is refused as out of range. The result is a full 64-bit value;
// PutFieldConstant narrows it to the field's range.
int64_t ValueToInteger(const TFilterValue& v) {
  switch (v.Kind) {
    case TFilterValue::fvText: return StrToInt(v.Text);
    case TFilterValue::fvInteger:
    case TFilterValue::fvBoolean: return v.Integer;
    case TFilterValue::fvFloat:
    case TFilterValue::fvDateTime: return RoundToInt64(v.Float);
    case TFilterValue::fvCurrency: return RoundToInt64(v.Curr.ToDouble());
    case TFilterValue::fvNull: break;
  }
  OutOfRange();
}

double ValueToFloat(const TFilterValue& v) {
  switch (v.Kind) {
    case TFilterValue::fvText: return StrToFloat(v.Text);
    case TFilterValue::fvInteger:
    case TFilterValue::fvBoolean: return static_cast<double>(v.Integer);
    case TFilterValue::fvFloat:
    case TFilterValue::fvDateTime: return v.Float;
    case TFilterValue::fvCurrency: return v.Curr.ToDouble();
    case TFilterValue::fvNull: break;
  }
  OutOfRange();
}

// Text and currency values go straight to Currency, without a detour through double; the other
// kinds pass through ValueToFloat, which also refuses Null.
Currency ValueToCurrency(const TFilterValue& v) {
  if (v.Kind == TFilterValue::fvText) return StrToCurr(v.Text);
  if (v.Kind == TFilterValue::fvCurrency) return v.Curr;
  Currency c;
  if (!TryDoubleToCurrency(ValueToFloat(v), c)) OutOfRange();
  return c;
}

// Any non-zero number counts as true. PutComparison handles Null before a constant is converted,
// so the final line serves integers and Booleans.
bool ValueToBoolean(const TFilterValue& v) {
  if (v.Kind == TFilterValue::fvText) return ParseBoolean(v.Text);
  if (v.Kind == TFilterValue::fvCurrency) return v.Curr.raw != 0;
  if (v.Kind == TFilterValue::fvFloat || v.Kind == TFilterValue::fvDateTime) return v.Float != 0;
  return v.Integer != 0;
}

// The field's type selects the parser for a text, so a date field expects a date alone. A value
// that is not text is taken as a TDateTime number as it stands.
TDateTime ValueToDateTime(const TFilterValue& v, TFieldTypeCode type) {
  if (v.Kind != TFilterValue::fvText) return ValueToFloat(v);
  switch (type) {
    case fldDate: return StrToDate(v.Text);
    case fldTime: return StrToTime(v.Text);
    default: return StrToDateTime(v.Text);
  }
}

// A TDateTime as the engine's day number and milliseconds of the day. The
// fraction counts forwards from midnight also for days before 1899.
struct TEngineStamp {
  // Day number counted from the engine's own origin, which lies DateDelta days before day 0 of
  // TDateTime.
  int32_t Date;
  // Milliseconds since midnight, from 0 to one less than a full day.
  int32_t Time;
};

TEngineStamp ToEngineStamp(TDateTime value) {
  // Keeps the day number inside 32 bits with room to spare.
  if (!std::isfinite(value) || std::fabs(value) > 1.0e9) OutOfRange();
  // Rounding to whole milliseconds comes before the split, so a fraction that rounds up to
  // midnight moves on to the next day instead of giving a time of 24:00.
  const int64_t msecs = std::llround(value * MSecsPerDay);
  const int64_t msecsPerDay = static_cast<int64_t>(MSecsPerDay);
  TEngineStamp stamp;
  stamp.Date = static_cast<int32_t>(DateDelta + msecs / msecsPerDay);
  // The sign belongs to the day only. For -1.25 the total is -108000000 ms: the division gives day
  // -1 and the remainder of the absolute value is 21600000, which is 06:00.
  stamp.Time = static_cast<int32_t>((msecs < 0 ? -msecs : msecs) % msecsPerDay);
  return stamp;
}

// The size of T becomes the value size stored in the constant node, so callers must cast to the
// exact width of the engine type, such as int16_t for a small integer.
template <typename T>
std::vector<uint8_t> Bytes(T value) {
  std::vector<uint8_t> out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));  // the engine's byte order is little-endian
  return out;
}

// The NUL is part of the constant and of its stored size: "ab" gives 3 bytes, and an empty text
// gives 1.
std::vector<uint8_t> StringConstant(const std::string& text) {
  const size_t n = std::min(text.size(), kMaxConstantText);
  std::vector<uint8_t> out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  out.push_back(0);
  return out;
}

// Overwrites two bytes that must already exist and keeps only the low 16 bits of value. CheckSize
// keeps offsets and the total size within that range.
void PutU16(std::vector<uint8_t>& buf, size_t at, size_t value) {
  buf[at] = static_cast<uint8_t>(value & 0xFF);
  buf[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void PutU32(std::vector<uint8_t>& buf, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) buf[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

TFilterValue TFilterValue::FromText(std::string text) {
  TFilterValue v;
  v.Kind = fvText;
  v.Text = std::move(text);
  return v;
}

TFilterValue TFilterValue::FromInteger(int64_t value) {
  TFilterValue v;
  v.Kind = fvInteger;
  v.Integer = value;
  return v;
}

// Shares the Integer member with fvInteger; Kind alone makes ValueToText write "True" or "False"
// instead of a number.
TFilterValue TFilterValue::FromBoolean(bool value) {
  TFilterValue v;
  v.Kind = fvBoolean;
  v.Integer = value ? 1 : 0;
  return v;
}

TFilterValue TFilterValue::FromFloat(double value) {
  TFilterValue v;
  v.Kind = fvFloat;
  v.Float = value;
  return v;
}

TFilterValue TFilterValue::FromCurrency(Currency value) {
  TFilterValue v;
  v.Kind = fvCurrency;
  v.Curr = value;
  return v;
}

// Shares the Float member with fvFloat, so Kind decides whether the value is shown as a date and
// time or as a plain number.
TFilterValue TFilterValue::FromDateTime(TDateTime value) {
  TFilterValue v;
  v.Kind = fvDateTime;
  v.Float = value;
  return v;
}

// A tree node still to be written, and the operand slot of its parent that
// must receive its node offset.
struct TFilterExpr::TPending {
  TExprNode* Node;
  // False for the root only, whose offset no other node has to record.
  bool HasParent;
  // Offset of the parent in the node area, not a pointer, because the area may be reallocated
  // before this node is written.
  size_t Parent;
  int Operand;
};

TFilterExpr::TFilterExpr(const TFilterFieldSource& dataSet, TFilterExprOptions options)
    : FDataSet(dataSet), FOptions(options) {}

TFilterExpr::~TFilterExpr() = default;

// The builder owns the node through FNodes. The vector may move its smart pointers as it grows,
// but the nodes stay where they are, so the returned pointer and the tree's links hold until the
// builder is destroyed.
TExprNode* TFilterExpr::NewNode(TExprNodeKind kind, TCANOperator op, TFilterValue data,
                                TExprNode* left, TExprNode* right) {
  auto node = std::make_unique<TExprNode>();
  node->FKind = kind;
  node->FOperator = op;
  node->FData = std::move(data);
  node->FLeft = left;
  node->FRight = right;
  FNodes.push_back(std::move(node));
  return FNodes.back().get();
}

TExprNode* TFilterExpr::NewCompareNode(const std::string& fieldName, TCANOperator op,
                                       TFilterValue value) {
  TExprNode* field = NewNode(enField, coNOTDEFINED, TFilterValue::FromText(fieldName), nullptr, nullptr);
  TExprNode* constant = NewNode(enConst, coNOTDEFINED, std::move(value), nullptr, nullptr);
  return NewNode(enOperator, op, {}, field, constant);
}

// The result refers to the builder's own buffer, so the next call overwrites it. The buffer is
// emptied before conversion starts, so a failed call does not leave an earlier result in
// FilterData.
const std::vector<uint8_t>& TFilterExpr::GetFilterData(TExprNode* root) {
  FExprBuffer.clear();
  FNodeArea.clear();
  FLiteralArea.clear();
  try {
    ConvertTree(root);
  } catch (...) {
    FNodeArea.clear();
    FLiteralArea.clear();
    throw;
  }
  // For an integer field "ID" = 5 the nodes take 12 + 12 + 14 = 38 bytes and the literals 3 + 4 =
  // 7. The total is 55 and the literal area starts at 48.
  const size_t total = kFilterHeaderSize + FNodeArea.size() + FLiteralArea.size();
  FExprBuffer.assign(kFilterHeaderSize, 0);
  PutU16(FExprBuffer, 0, 0);
  PutU16(FExprBuffer, 2, total);
  PutU16(FExprBuffer, 4, 0xFFFF);
  PutU16(FExprBuffer, 6, kFilterHeaderSize);
  PutU16(FExprBuffer, 8, kFilterHeaderSize + FNodeArea.size());
  FExprBuffer.insert(FExprBuffer.end(), FNodeArea.begin(), FNodeArea.end());
  FExprBuffer.insert(FExprBuffer.end(), FLiteralArea.begin(), FLiteralArea.end());
  FNodeArea.clear();
  FLiteralArea.clear();
  return FExprBuffer;
}

// Returns a copy, since the builder and its buffer end with this call.
std::vector<uint8_t> TFilterExpr::BuildLocateExpression(const TFilterFieldSource& dataSet,
                                                        const std::vector<std::string>& fieldNames,
                                                        const std::vector<TFilterValue>& values,
                                                        bool caseInsensitive, bool partialKey) {
  TFilterExprOptions options = fxoNoPartialCompare;
  if (caseInsensitive) options |= fxoCaseInsensitive;
  TFilterExpr expr(dataSet, options);
  TExprNode* root = nullptr;
  TExprNode* last = nullptr;
  for (size_t i = 0; i < fieldNames.size() && i < values.size(); ++i) {
    last = expr.NewCompareNode(fieldNames[i], coEQ, values[i]);
    // Grows the tree to the left: three fields give (c1 AND c2) AND c3, so the comparisons are
    // written in the order of the field names.
    root = root ? expr.NewNode(enOperator, coAND, {}, root, last) : last;
  }
  if (!root) FilterError("Incorrectly formed filter expression");
  // Only the final field may match on a leading part; those before it must match in full.
  // PutComparison heeds the flag for non-empty constants on string fields and ignores it
  // otherwise.
  if (partialKey) last->FPartial = true;
  return expr.GetFilterData(root);
}

// Writes the tree in pre-order, each node before its operands and a left
// operand before the right one, so the root lands at node offset 0. The walk
// keeps its own stack: a long chain of ANDs must not exhaust the machine's.
void TFilterExpr::ConvertTree(TExprNode* root) {
  std::vector<TPending> pending;
  pending.push_back({root, false, 0, 0});
  while (!pending.empty()) {
    // Copied, not referenced, because the entry is popped at once and later pushes may reallocate
    // the stack.
    const TPending item = pending.back();
    pending.pop_back();
    TExprNode* node = item.Node;
    // Catches an empty root as well as a missing operand of AND, OR or NOT, which were pushed
    // without a check.
    if (!node) FilterError("Incorrectly formed filter expression");
    size_t at = 0;
    if (node->FKind == enField) {
      // A field standing alone is a Boolean condition: field = true.
      const TFilterField field = LookupField(node);
      if (field.EngineType != fldBoolean)
        FilterError(Format("Field '%s' is not of type Boolean", field.FieldName));
      if (!field.Filterable)
        FilterError(Format("Field '%s' cannot be used in a filter expression", field.FieldName));
      at = PutNode(nodeBINARY, coEQ, 2);
      SetOperand(at, 0, PutFieldNode(field));
      SetOperand(at, 1, PutConstant(fldBoolean, Bytes<uint16_t>(0xFFFF)));
    } else if (node->FKind == enConst) {
      FilterError("Incorrectly formed filter expression");
    } else if (IsComparison(node->FOperator)) {
      at = PutComparison(node);
    } else if (node->FOperator == coAND || node->FOperator == coOR) {
      at = PutNode(nodeBINARY, node->FOperator, 2);
      // The right operand is pushed first so that the left one is popped and written first. For A
      // AND B with two plain comparisons of 38 bytes, AND lies at 0, A at 12 and B at 50 if its
      // constants are stored as binary nodes.
      pending.push_back({node->FRight, true, at, 1});
      pending.push_back({node->FLeft, true, at, 0});
    } else if (node->FOperator == coNOT) {
      at = PutNode(nodeUNARY, coNOT, 1);
      pending.push_back({node->FLeft, true, at, 0});
    } else {
      FilterError("Incorrectly formed filter expression");
    }
    // The parent was written with a zero in this slot; the node's offset is known only now.
    if (item.HasParent) SetOperand(item.Parent, item.Operand, at);
  }
}

size_t TFilterExpr::PutComparison(TExprNode* node) {
  TExprNode* left = node->FLeft;
  TExprNode* right = node->FRight;
  TCANOperator op = node->FOperator;
  if (!left || !right) FilterError("Incorrectly formed filter expression");
  // Puts the field on the left, where the rest of the method expects it. With two constants
  // nothing is swapped, and the left one's text is looked up as a field name.
  if (right->FKind == enField && left->FKind != enField) {
    std::swap(left, right);
    op = Mirror(op);
  }
  // Only a field or a constant can name the compared field; a sub-expression
  // on either side has no value to compare.
  if (left->FKind == enOperator || right->FKind == enOperator)
    FilterError("Incorrectly formed filter expression");

  const TFilterField field = LookupField(left);
  if (!field.Filterable)
    FilterError(Format("Field '%s' cannot be used in a filter expression", field.FieldName));

  if (right->FKind == enField) {
    const TFilterField other = LookupField(right);
    if (!other.Filterable)
      FilterError(Format("Field '%s' cannot be used in a filter expression", other.FieldName));
    const size_t at = PutNode(nodeBINARY, op, 2);
    SetOperand(at, 0, PutFieldNode(field));
    SetOperand(at, 1, PutFieldNode(other));
    return at;
  }

  const TFilterValue& value = right->FData;
  // A test for Null becomes a unary blank test with no constant. It comes before any type
  // conversion, so it also works for field types that PutFieldConstant refuses, such as blobs.
  if (value.IsNull()) {
    if (op != coEQ && op != coNE) FilterError("NULL only allowed with '=' and '<>'");
    const size_t at = PutNode(nodeUNARY, op == coEQ ? coISBLANK : coNOTBLANK, 1);
    SetOperand(at, 0, PutFieldNode(field));
    return at;
  }

  if ((op == coEQ || op == coNE) && field.EngineType == fldString) {
    std::string text = ValueToText(value);
    if (!text.empty()) {
      // Cut before the partial length is taken, so that length cannot exceed the stored text.
      if (text.size() > kMaxConstantText) text.resize(kMaxConstantText);
      const bool caseInsensitive = (FOptions & fxoCaseInsensitive) != 0;
      size_t partial = 0;
      if (node->FPartial) {
        // A partial key takes its whole text as the prefix, and a trailing "*" in it stays an
        // ordinary character.
        partial = text.size();
      } else if (!(FOptions & fxoNoPartialCompare) && text.size() > 1 && text.back() == '*') {
        // "Sm*" becomes the text "Sm" with partial length 2. A lone "*" is not treated as a
        // wildcard, as it would leave an empty prefix.
        text.pop_back();
        partial = text.size();
      }
      // A case-sensitive comparison of the whole value needs none of the compare node's extras and
      // falls through to the plain binary node.
      if (caseInsensitive || partial > 0) {
        const size_t at = PutNode(nodeCOMPARE, op, 4);
        SetOperand(at, 0, caseInsensitive ? 1 : 0);
        SetOperand(at, 1, partial);
        SetOperand(at, 2, PutFieldNode(field));
        SetOperand(at, 3, PutConstant(fldString, StringConstant(text)));
        return at;
      }
    }
  }

  const size_t at = PutNode(nodeBINARY, op, 2);
  SetOperand(at, 0, PutFieldNode(field));
  SetOperand(at, 1, PutFieldConstant(field, value));
  return at;
}

TFilterField TFilterExpr::LookupField(const TExprNode* node) const {
  return FDataSet.FilterFieldByName(ValueToText(node->FData));
}

// Must run before an area grows. It allows a total of exactly 65535 bytes, the largest that the
// header's u16 size can hold.
void TFilterExpr::CheckSize(size_t extra) const {
  if (kFilterHeaderSize + FNodeArea.size() + FLiteralArea.size() + extra > kFilterMaxSize)
    FilterError("Filter expression too complex");
}

// Operands start as zero and are filled in through SetOperand, at the returned offset. The size is
// 8 bytes plus 2 per operand, so 10 for unary and 16 for compare.
size_t TFilterExpr::PutNode(TCANNodeClass nodeClass, TCANOperator op, int operandCount) {
  const size_t size = 8 + 2 * static_cast<size_t>(operandCount);
  CheckSize(size);
  const size_t at = FNodeArea.size();
  FNodeArea.resize(at + size, 0);
  PutU32(FNodeArea, at, nodeClass);
  PutU32(FNodeArea, at + 4, op);
  return at;
}

void TFilterExpr::SetOperand(size_t node, int index, size_t value) {
  PutU16(FNodeArea, node + 8 + 2 * static_cast<size_t>(index), value);
}

size_t TFilterExpr::PutLiteral(const void* data, size_t size) {
  CheckSize(size);
  const size_t at = FLiteralArea.size();
  const auto* bytes = static_cast<const uint8_t*>(data);
  FLiteralArea.insert(FLiteralArea.end(), bytes, bytes + size);
  return at;
}

size_t TFilterExpr::PutFieldNode(const TFilterField& field) {
  const size_t at = PutNode(nodeFIELD, coFIELD2, 2);
  SetOperand(at, 0, static_cast<uint16_t>(field.FieldNo));
  // The added byte takes in the NUL that c_str supplies, which ends the name in the literal area.
  SetOperand(at, 1, PutLiteral(field.FieldName.c_str(), field.FieldName.size() + 1));
  return at;
}

size_t TFilterExpr::PutConstant(TFieldTypeCode type, const std::vector<uint8_t>& value) {
  const size_t at = PutNode(nodeCONST, coCONST2, 3);
  SetOperand(at, 0, type);
  SetOperand(at, 1, value.size());
  SetOperand(at, 2, PutLiteral(value.data(), value.size()));
  return at;
}

// Values beyond the field's range raise an error instead of wrapping: 40000 is refused for a small
// integer but fits a word. By then the parent node is already written; GetFilterData drops it when
// the exception passes through.
size_t TFilterExpr::PutFieldConstant(const TFilterField& field, const TFilterValue& value) {
  switch (field.EngineType) {
    case fldString:
      return PutConstant(fldString, StringConstant(ValueToText(value)));
    case fldSmallInt: {
      const int64_t n = ValueToInteger(value);
      if (n < -32768 || n > 32767) OutOfRange();
      return PutConstant(fldSmallInt, Bytes(static_cast<int16_t>(n)));
    }
    case fldInteger: {
      const int64_t n = ValueToInteger(value);
      if (n < INT32_MIN || n > INT32_MAX) OutOfRange();
      return PutConstant(fldInteger, Bytes(static_cast<int32_t>(n)));
    }
    case fldWord: {
      const int64_t n = ValueToInteger(value);
      if (n < 0 || n > 65535) OutOfRange();
      return PutConstant(fldWord, Bytes(static_cast<uint16_t>(n)));
    }
    case fldBoolean:
      return PutConstant(fldBoolean, Bytes<uint16_t>(ValueToBoolean(value) ? 1 : 0));
    case fldFloat:
      return PutConstant(fldFloat, Bytes(ValueToFloat(value)));
    case fldBCD: {
      std::vector<uint8_t> bcd = Bytes(CurrencyToStoredBCD(field.Scale, ValueToCurrency(value)));
      bcd.resize(kBCDConstantSize, 0);
      return PutConstant(fldBCD, bcd);
    }
    case fldDate:
      return PutConstant(fldDate, Bytes(ToEngineStamp(ValueToDateTime(value, fldDate)).Date));
    case fldTime:
      return PutConstant(fldTime, Bytes(ToEngineStamp(ValueToDateTime(value, fldTime)).Time));
    case fldTimeStamp: {
      const TEngineStamp stamp = ToEngineStamp(ValueToDateTime(value, fldTimeStamp));
      // Both parts are joined into a single count of milliseconds, held as a double.
      return PutConstant(fldTimeStamp, Bytes(static_cast<double>(stamp.Date) * MSecsPerDay + stamp.Time));
    }
    default:
      FilterError(Format("Field '%s' cannot be used in a filter expression", field.FieldName));
  }
}
