/*
 * Builds, type-checks and evaluates SQL expression trees, and converts their results to a field's
 * stored form. CheckExpressionTypes walks a tree operands first, writes types and sizes into the
 * nodes and may rewrite constants and operands. EvaluateExpression then computes one record's
 * value from a tree it leaves unchanged, asking a callback for column values. Both passes take
 * result types from ArithmeticType, so the rules for operators stay the same in each. A value
 * lives as raw bytes in a node's Value area and is read according to DataType; NULL results carry
 * zero bytes, which later steps rely on.
 */
#include "engine/expression.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "engine/conversions.h"
#include "engine/data_file_format.h"
#include "engine/engine_error.h"
#include "engine/engine_globals.h"
#include "engine/engine_routines.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"

namespace {

// One byte of the value area is reserved for the terminating zero that the text comparisons need.
constexpr int kMaxStringChars = kExprValueSize - 1;
constexpr int64_t kMSecsPerDayInt = 86400000;
// Enforced by the type check alone; the evaluator clamps the start and the count for itself.
constexpr int kMaxSubstringArgument = 250;

// Cuts silently at kExprTextMax and writes the terminator after the last character, so area must
// hold kExprTextMax + 1 bytes.
void CopyText(char* area, std::string_view text) {
  size_t n = std::min<size_t>(text.size(), kExprTextMax);
  std::memcpy(area, text.data(), n);
  area[n] = '\0';
}

// --- Reading and writing stored forms ---------------------------------------

template <typename T>
T Read(const TExpressionNode& node) {
  // Copied bytewise because Value is a plain byte area with no promise about T's alignment. T is
  // not checked against DataType; the caller has to pick the matching one.
  T v;
  std::memcpy(&v, node.Value, sizeof(T));
  return v;
}

template <typename T>
void Write(TExpressionNode& node, T v) {
  // Replaces just sizeof(T) bytes. Callers that store a new kind of value clear the whole area
  // first, so that no bytes of a longer old value stay behind it.
  std::memcpy(node.Value, &v, sizeof(T));
}

// Also clears the null flag, so a caller that wants a typed NULL must set IsNull after this call,
// as EvalFunction does for EXTRACT. SubType is left as it was.
void SetType(TExpressionNode& node, uint8_t type, uint8_t size, uint8_t scale = 0) {
  node.DataType = type;
  node.Size = size;
  node.Scale = scale;
  node.IsNull = 0;
}

void SetBoolean(TExpressionNode& node, bool value) {
  std::memset(node.Value, 0, kExprValueSize);
  Write<uint16_t>(node, BooleanWord(value ? 1 : 0));
  SetType(node, fldBoolean, 2);
  node.SubType = fldstNone;
}

// A NULL result of the given type.
void SetNullOf(TExpressionNode& node, uint8_t type) {
  // The zero bytes matter as much as the flag: AND, OR, NOT and EvaluateCondition read the value
  // without looking at IsNull, so a NULL counts as false there. Size, Scale and SubType stay
  // unchanged.
  std::memset(node.Value, 0, kExprValueSize);
  node.DataType = type;
  node.IsNull = 1;
}

// The view points into the node itself and goes stale as soon as the value is rewritten. The
// length is bounded by the area, so a value without a terminator is still read within it.
std::string_view StringOf(const TExpressionNode& node) {
  const char* p = reinterpret_cast<const char*>(node.Value);
  return std::string_view(p, strnlen(p, kExprValueSize));
}

// The area is cleared before the copy, so text must not be a view of this same node; callers pass
// a separate string. The null flag is left alone, which lets UPPER or TRIM of a NULL stay NULL.
// With Size 0, "abc" gives Size 4; with Size 20 it stays 20.
void PutString(TExpressionNode& node, std::string_view text) {
  size_t n = std::min<size_t>(text.size(), kMaxStringChars);
  std::memset(node.Value, 0, kExprValueSize);
  std::memcpy(node.Value, text.data(), n);
  node.DataType = fldString;
  // Keep a larger size that the type check gave the expression.
  node.Size = static_cast<uint8_t>(std::max<size_t>(node.Size, n + 1));
  node.Scale = 0;
}

// Double to a whole number without undefined behaviour: truncated, NaN as 0,
// out-of-range values clamped.
int64_t TruncToInt64(double v) {
  // Infinities give 0 as well; the clamping below concerns finite values. The limit 9.2e18 lies a
  // little under 2^63 (about 9.223e18), so the final cast is always in range.
  if (!std::isfinite(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

int64_t RoundToInt64(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  return std::llround(v);
}

// Keeps the low 32 bits, so 2147483648 becomes -2147483648. It does not count the wrap; that is
// left to the caller.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Counts results that did not fit their whole-number type, per thread. It is never reset, so a
// caller has to compare WholeNumberWraps before and after an evaluation. ApplyArithmetic and
// Negate add to it; date and time arithmetic and CoerceValue wrap without counting.
thread_local uint32_t gWholeNumberWraps = 0;
int16_t Wrap16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Timestamp (milliseconds as a double) split into day number and time of day.
void SplitTimeStamp(double ts, int64_t& day, int64_t& ms) {
  int64_t total = RoundToInt64(ts);
  day = total / kMSecsPerDayInt;
  ms = total % kMSecsPerDayInt;
  // Division truncates toward zero, so a negative total leaves a negative remainder. Borrowing a
  // day keeps ms within 0..86399999: a total of -1 becomes day -1 and 86399999 ms.
  if (ms < 0) {
    ms += kMSecsPerDayInt;
    --day;
  }
}

// --- Type classes -----------------------------------------------------------
// The evaluator reads LongWord fields as whole numbers and Extended fields
// as floats.

bool IsWholeType(uint8_t t) { return t == fldSmallInt || t == fldInteger || t == fldWord; }
// LongWord and Extended are not included, so a raw DataType has to pass through TableType or
// ArithmeticOperandType first.
bool IsNumberType(uint8_t t) { return IsWholeType(t) || t == fldFloat || t == fldBCD; }
bool IsDateTimeType(uint8_t t) { return t == fldDate || t == fldTime || t == fldTimeStamp; }

// The type as the tables see it: LongWord as Integer, Extended as Float.
uint8_t TableType(uint8_t t) {
  if (t == fldLongWord) return fldInteger;
  if (t == fldExtended) return fldFloat;
  return t;
}

// Whether the type is a number's, LongWord and Extended included.
bool IsAnyNumberType(uint8_t t) { return IsNumberType(TableType(t)); }

// The type an operand of arithmetic counts as: a LongWord as a Float, since
// its values pass the Integer range and 32-bit arithmetic would wrap them
// (every sum or difference of LongWords and Integers is exact in a Float,
// as is every LongWord); an Extended as the Float it is read as.
uint8_t ArithmeticOperandType(uint8_t t) {
  if (t == fldLongWord || t == fldExtended) return fldFloat;
  return t;
}

// Reads by the node's real type, so a LongWord of 4294967295 is not seen as -1. Types not listed,
// Float and BCD among them, give 0; callers route those to FloatOf or FixedOf.
int64_t WholeOf(const TExpressionNode& n) {
  switch (n.DataType) {
    case fldSmallInt: return Read<int16_t>(n);
    case fldInteger: case fldDate: case fldTime: return Read<int32_t>(n);
    case fldWord: case fldBoolean: return Read<uint16_t>(n);
    case fldLongWord: return Read<uint32_t>(n);
    default: return 0;
  }
}

// Types without a case go through WholeOf, so a string or an untyped NULL reads as 0.0.
double FloatOf(const TExpressionNode& n) {
  switch (n.DataType) {
    case fldFloat: case fldTimeStamp: return Read<double>(n);
    case fldExtended: return ExtendedToDouble(n.Value);
    case fldBCD: return StoredBCDToFloat(Read<int64_t>(n));
    default: return static_cast<double>(WholeOf(n));
  }
}

// A number as a fixed-point value with four decimals.
__int128 FixedOf(const TExpressionNode& n) {
  // With four decimals, 7 becomes 70000. The 128-bit width leaves room for the product of two such
  // values before it is scaled back. A float would read as 0 here, so callers convert floats
  // separately.
  if (n.DataType == fldBCD) return StoredBCDToCurrency(Read<int64_t>(n)).raw;
  return static_cast<__int128>(WholeOf(n)) * Currency::kScale;
}

// Result type of an arithmetic operator for two operand types; 0 = not
// allowed.
uint8_t ArithmeticType(uint32_t op, uint8_t left, uint8_t right) {
  // The type check and ApplyArithmetic both call this function, so a change here affects both
  // passes. Through the mapping, LongWord plus Integer is a Float.
  const uint8_t l = ArithmeticOperandType(left), r = ArithmeticOperandType(right);
  const bool lw = IsWholeType(l), rw = IsWholeType(r);
  const bool ln = IsNumberType(l), rn = IsNumberType(r);
  switch (op) {
    case eoAdd:
      if (l == fldString) return r == fldString ? fldString : 0;
      // The whole number may stand on either side of a sum: this line takes it on the right, the
      // next block on the left. A difference accepts it on the right alone, so 5 - date is
      // refused.
      if (l == fldDate || l == fldTime || l == fldTimeStamp) return rw ? l : 0;
      if (lw) {
        if (r == fldDate || r == fldTime || r == fldTimeStamp || r == fldFloat || r == fldBCD) return r;
        return rw ? fldInteger : 0;
      }
      if (l == fldFloat) return rn ? fldFloat : 0;
      if (l == fldBCD) return rn ? (r == fldFloat ? fldFloat : fldBCD) : 0;
      return 0;
    case eoSubtract:
      // Two dates differ by a whole number of days, while a date less a whole number is again a
      // date.
      if (l == fldDate) return r == fldDate ? fldInteger : (rw ? fldDate : 0);
      if (l == fldTime) return r == fldTime ? fldInteger : (rw ? fldTime : 0);
      if (l == fldTimeStamp) {
        // Subtracting a date from a timestamp gives days and subtracting a time gives
        // milliseconds, both as Integer. Two timestamps differ by milliseconds in a Float.
        if (r == fldDate || r == fldTime) return fldInteger;
        if (r == fldTimeStamp) return fldFloat;
        return rw ? fldTimeStamp : 0;
      }
      if (lw) {
        if (r == fldFloat || r == fldBCD) return r;
        // The left operand decides: Word minus Integer is a Word, Integer minus Word an Integer.
        return rw ? (l == fldWord ? fldWord : fldInteger) : 0;
      }
      if (l == fldFloat) return rn ? fldFloat : 0;
      if (l == fldBCD) return rn ? (r == fldFloat ? fldFloat : fldBCD) : 0;
      return 0;
    case eoMultiply:
    case eoDivide:
      if (!ln || !rn) return 0;
      if (l == fldFloat || r == fldFloat) return fldFloat;
      if (l == fldBCD || r == fldBCD) return fldBCD;
      // Dividing two whole numbers gives a Float, so 7 / 2 is 3.5 and not 3.
      return op == eoMultiply ? fldInteger : fldFloat;
    default:
      return 0;
  }
}

// Whether the comparison operator accepts the two types.
bool ComparisonAllowed(uint32_t op, uint8_t left, uint8_t right) {
  const bool equality = op == eoEqual || op == eoNotEqual;
  if (left == 0) return false;  // the NULL constant never on the left
  // An untyped NULL on the right may be tested with = and <> but has no order.
  if (right == 0) return equality;
  // A LongWord compares as the whole number it is, an Extended as a float.
  left = TableType(left);
  right = TableType(right);
  switch (left) {
    case fldString: return right == fldString;
    case fldDate: case fldTimeStamp: return right == fldDate || right == fldTimeStamp;
    case fldBoolean: return equality && right == fldBoolean;
    case fldTime: return right == fldTime;
    // Types without a case of their own, such as byte fields, end here and are refused, since they
    // are not numbers.
    default: return IsNumberType(left) && IsNumberType(right);
  }
}

// Both range tests depend on the operator codes being consecutive; a new code placed inside either
// range would be taken for a comparison or an arithmetic operator.
bool IsComparison(uint32_t op) { return op >= eoEqual && op <= eoLessEqual; }
bool IsArithmetic(uint32_t op) { return op >= eoAdd && op <= eoDivide; }

// NULL for comparisons: the null flag, or the untyped NULL constant (type 0,
// also an unsupplied parameter).
bool IsNullValue(const TExpressionNode& n) { return n.IsNull != 0 || n.DataType == 0; }

// --- Comparison of two values ---------------------------------------------------

constexpr int kIncomparable = 2;

template <typename T>
int Sign(T a, T b) {
  if (a < b) return -1;
  if (b < a) return 1;
  if (a == b) return 0;
  return kIncomparable;  // NaN
}

// Initialised by position, with the sort first, while EngineCompareText takes the language first.
// Both members have the same type, so the compiler would not notice a swap.
struct TLocale {
  uint16_t SortId;
  uint16_t Language;
};

// -1, 0, 1, or kIncomparable for pairs with no order between them. Null flags
// are the caller's business.
int CompareValues(const TExpressionNode& a, const TExpressionNode& b, TLocale locale) {
  const uint8_t l = TableType(a.DataType), r = TableType(b.DataType);
  if (l == fldString && r == fldString)
    return EngineCompareText(locale.Language, locale.SortId, reinterpret_cast<const char*>(a.Value),
                             reinterpret_cast<const char*>(b.Value), false, 0);
  if ((l == fldDate && r == fldDate) || (l == fldTime && r == fldTime))
    return Sign(Read<int32_t>(a), Read<int32_t>(b));
  if ((l == fldDate || l == fldTimeStamp) && (r == fldDate || r == fldTimeStamp)) {
    // A date counts as midnight of its day, so it equals a timestamp just when that timestamp has
    // no time of day. Day 2 compares as 172800000 ms.
    auto ms = [](const TExpressionNode& n) {
      return n.DataType == fldDate ? static_cast<double>(Read<int32_t>(n)) * kMSecsPerDay : Read<double>(n);
    };
    return Sign(ms(a), ms(b));
  }
  // Two true values may be stored as different nonzero words; reducing both to a bool makes them
  // equal.
  if (l == fldBoolean && r == fldBoolean) return Sign(Read<uint16_t>(a) != 0, Read<uint16_t>(b) != 0);
  if (IsNumberType(l) && IsNumberType(r)) {
    if (l == fldBCD || r == fldBCD) {
      // Fixed point with four decimals; a float beyond its range cannot
      // equal the BCD value and is ordered as a float.
      const TExpressionNode& f = l == fldFloat ? a : b;
      // When neither side is a float, fv stays 0 and the fixed-point path below is taken.
      double fv = (l == fldFloat || r == fldFloat) ? FloatOf(f) : 0.0;
      // The bound keeps the scaled float inside 64 bits: 9.0e14 times 10000 is 9.0e18. Within it
      // the float is rounded to four decimals first, so a Float of 1.00004 equals a BCD of 1.0000.
      if (std::isfinite(fv) && std::fabs(fv) < 9.0e14) {
        auto fixed = [&](const TExpressionNode& n) -> __int128 {
          if (TableType(n.DataType) == fldFloat) return RoundToInt64(FloatOf(n) * Currency::kScale);
          return FixedOf(n);
        };
        return Sign(fixed(a), fixed(b));
      }
      return Sign(static_cast<long double>(FloatOf(a)), static_cast<long double>(FloatOf(b)));
    }
    if (l == fldFloat || r == fldFloat)
      return Sign(static_cast<long double>(FloatOf(a)), static_cast<long double>(FloatOf(b)));
    // Both sides are widened to 64 bits with their own sign, so a LongWord of 4294967295 is
    // greater than an Integer of -1.
    return Sign(WholeOf(a), WholeOf(b));
  }
  // The comparison runs over the larger of the two sizes, so the bytes that follow a shorter value
  // in its area take part.
  if ((l == fldBytes || l == fldVarBytes) && (r == fldBytes || r == fldVarBytes))
    return CompareBytes(a.Value, b.Value, std::max(a.Size, b.Size));
  return kIncomparable;
}

// A comparison operator under the engine's NULL rule (expression.h).
bool CompareWith(uint32_t op, const TExpressionNode& a, const TExpressionNode& b, TLocale locale) {
  const bool an = IsNullValue(a), bn = IsNullValue(b);
  if (op == eoEqual || op == eoNotEqual) {
    // Two NULLs are equal, and a NULL and a value are not, so <> between them holds. Incomparable
    // values are treated like unequal ones here, whereas the ordering operators below give false
    // for them and for a NULL.
    bool equal = (an && bn) || (!an && !bn && CompareValues(a, b, locale) == 0);
    return op == eoEqual ? equal : !equal;
  }
  if (an || bn) return false;
  int c = CompareValues(a, b, locale);
  if (c == kIncomparable) return false;
  switch (op) {
    case eoGreater: return c > 0;
    case eoLess: return c < 0;
    case eoGreaterEqual: return c >= 0;
    case eoLessEqual: return c <= 0;
    default: return false;
  }
}

// --- Arithmetic --------------------------------------------------------------------

// Fixed-point quotient or product rounded half away from zero.
__int128 DivRound(__int128 num, __int128 den) {
  // den must not be 0; callers test for that first. 25 / 10 has quotient 2 and remainder 5, and
  // since twice 5 reaches 10 the result is 3; -25 / 10 gives -3. The sign comes from the operands
  // because q can be 0, as for -1 / 2, which gives -1.
  __int128 q = num / den, rem = num % den;
  __int128 twice = (rem < 0 ? -rem : rem) * 2;
  __int128 absDen = den < 0 ? -den : den;
  if (twice >= absDen) q += ((num < 0) != (den < 0)) ? -1 : 1;
  return q;
}

// Stores a fixed-point value as BCD of the scale; NULL when it does not fit.
void StoreFixed(TExpressionNode& out, __int128 fixed, uint8_t scale) {
  scale = std::min<uint8_t>(scale, 9);
  // Tested while still in 128 bits, since the cast below would silently drop the high part.
  if (fixed > INT64_MAX || fixed < INT64_MIN) {
    SetNullOf(out, fldBCD);
    return;
  }
  // Negate passes the same node as operand and as out. That works because fixed and scale arrive
  // by value, before the area is cleared.
  try {
    Currency c = RoundCurrency(scale, Currency::FromRaw(static_cast<int64_t>(fixed)));
    std::memset(out.Value, 0, kExprValueSize);
    Write<int64_t>(out, CurrencyToStoredBCD(scale, c));
    SetType(out, fldBCD, 8, scale);
  } catch (const EConvertError&) {
    SetNullOf(out, fldBCD);
  }
}

void StoreInt32(TExpressionNode& out, uint8_t type, int64_t v) {
  std::memset(out.Value, 0, kExprValueSize);
  Write<int32_t>(out, Wrap32(v));
  SetType(out, type, 4);
}

void StoreFloat(TExpressionNode& out, uint8_t type, double v) {
  std::memset(out.Value, 0, kExprValueSize);
  Write<double>(out, v);
  SetType(out, type, 8);
}

// Null flags are not consulted. A NULL column arrives with zero bytes and its own type, so NULL +
// 5 gives 5 and the result is not NULL. The caller must have copied the operator node into out
// beforehand, since Size and SubType are partly kept from it.
void ApplyArithmetic(uint32_t op, const TExpressionNode& a, const TExpressionNode& b, TExpressionNode& out) {
  const uint8_t rt = ArithmeticType(op, a.DataType, b.DataType);
  const uint8_t l = ArithmeticOperandType(a.DataType), r = ArithmeticOperandType(b.DataType);
  // Reached when a type is known only at evaluation, as with an untyped NULL operand.
  if (rt == 0) {
    SetNullOf(out, 0);
    return;
  }
  const uint8_t keepScale = out.Scale;
  if (rt == fldString) {
    std::string s(StringOf(a));
    s += StringOf(b);
    PutString(out, s);
    out.IsNull = 0;
    return;
  }
  const int64_t sign = op == eoSubtract ? -1 : 1;
  // Dates, times and timestamps with a whole number of days or milliseconds.
  if (rt == fldDate || rt == fldTime) {
    // Picks the date or time as base whichever side it stands on. A whole number on the left
    // occurs only in a sum, so the sign always applies to n correctly.
    int64_t base = IsWholeType(l) ? WholeOf(b) : WholeOf(a);
    int64_t n = IsWholeType(l) ? WholeOf(a) : WholeOf(b);
    StoreInt32(out, rt, base + sign * n);
    return;
  }
  if (rt == fldTimeStamp) {
    double ts = IsWholeType(l) ? Read<double>(b) : Read<double>(a);
    int64_t n = IsWholeType(l) ? WholeOf(a) : WholeOf(b);
    int64_t day, ms;
    SplitTimeStamp(ts, day, ms);
    // The number counts days and the time of day is kept: day 10 with 500 ms, plus 2, gives 12 *
    // 86400000 + 500 = 1036800500.
    StoreFloat(out, fldTimeStamp, static_cast<double>(day + sign * n) * kMSecsPerDay + static_cast<double>(ms));
    return;
  }
  if (op == eoSubtract && (l == fldDate || l == fldTime || l == fldTimeStamp)) {
    if (l == fldTimeStamp) {
      int64_t day, ms;
      SplitTimeStamp(Read<double>(a), day, ms);
      // Only the day part of the timestamp counts here; its time of day is ignored. The next case
      // does the opposite and uses just the time of day.
      if (r == fldDate) StoreInt32(out, fldInteger, day - WholeOf(b));
      else if (r == fldTime) StoreInt32(out, fldInteger, ms - WholeOf(b));
      else StoreFloat(out, fldFloat, Read<double>(a) - Read<double>(b));
    } else {
      StoreInt32(out, fldInteger, WholeOf(a) - WholeOf(b));
    }
    return;
  }
  // Numbers.
  if (rt == fldFloat) {
    double x = FloatOf(a), y = FloatOf(b), v = 0;
    switch (op) {
      case eoAdd: v = x + y; break;
      case eoSubtract: v = x - y; break;
      case eoMultiply: v = x * y; break;
      default:
        // Division by zero gives NULL, not an infinity that would spread through later arithmetic.
        // The BCD branch below follows the same rule.
        if (y == 0.0) {
          SetNullOf(out, fldFloat);
          return;
        }
        v = x / y;
    }
    StoreFloat(out, fldFloat, v);
    return;
  }
  if (rt == fldBCD) {
    __int128 x = FixedOf(a), y = FixedOf(b), v = 0;
    switch (op) {
      case eoAdd: v = x + y; break;
      case eoSubtract: v = x - y; break;
      // The raw product carries eight decimals, so it is divided by the scale once: 1.5 * 2.25 is
      // 15000 * 22500 = 337500000, which becomes 33750, or 3.375.
      case eoMultiply: v = DivRound(x * y, Currency::kScale); break;
      default:
        if (y == 0) {
          SetNullOf(out, fldBCD);
          return;
        }
        // The dividend is scaled up first, or the quotient would lose its decimals: 1 / 3 is
        // 100000000 / 30000, rounded to 3333, or 0.3333.
        v = DivRound(x * Currency::kScale, y);
    }
    // The left BCD operand's scale wins. 1.25 with scale 2 times 0.1234 with scale 4 gives raw
    // 1543, and rounding to two decimals stores 0.15.
    uint8_t scale = l == fldBCD ? a.Scale : (r == fldBCD ? b.Scale : keepScale);
    StoreFixed(out, v, scale);
    return;
  }
  // Whole numbers in 32-bit arithmetic; a word result keeps the low 16 bits.
  int64_t x = WholeOf(a), y = WholeOf(b), v = 0;
  switch (op) {
    case eoAdd: v = x + y; break;
    case eoSubtract: v = x - y; break;
    // Multiplication is what remains here, because dividing whole numbers yields a Float. The
    // product of two 32-bit values always fits in 64 bits, so v is exact for the range test below.
    default: v = static_cast<int64_t>(Wrap32(x)) * Wrap32(y); break;
  }
  // Tested before narrowing, since the stored result no longer shows the loss. Word 3 minus 5
  // gives v = -2, which is counted and stored as 65534.
  if (rt == fldWord ? (v < 0 || v > 65535) : (v < INT32_MIN || v > INT32_MAX)) ++gWholeNumberWraps;
  std::memset(out.Value, 0, kExprValueSize);
  if (rt == fldWord) {
    Write<uint16_t>(out, static_cast<uint16_t>(v));
    SetType(out, fldWord, 2);
  } else {
    StoreInt32(out, fldInteger, v);
  }
}

// Works in place and changes the value bytes, leaving type and null flag as they were; the BCD
// case needs extra care for the flag.
void Negate(TExpressionNode& n) {
  switch (n.DataType) {
    case fldDate: case fldInteger: case fldTime:
      if (n.DataType == fldInteger && Read<int32_t>(n) == INT32_MIN) ++gWholeNumberWraps;
      Write<int32_t>(n, Wrap32(-static_cast<int64_t>(Read<int32_t>(n))));
      break;
    case fldSmallInt: case fldWord: case fldBoolean:
      if ((n.DataType == fldSmallInt && Read<int16_t>(n) == INT16_MIN) || (n.DataType == fldWord && Read<uint16_t>(n) != 0))
        ++gWholeNumberWraps;
      // Reading a SmallInt as unsigned is harmless because negation gives the same 16 bits: 5
      // becomes 65531, which reads back as -5.
      Write<uint16_t>(n, static_cast<uint16_t>(-static_cast<int32_t>(Read<uint16_t>(n))));
      break;
    case fldLongWord:
      Write<uint32_t>(n, static_cast<uint32_t>(-static_cast<int64_t>(Read<uint32_t>(n))));
      break;
    case fldFloat: case fldTimeStamp:
      Write<double>(n, -Read<double>(n));
      break;
    case fldExtended:
      // The sign is the top bit of the last of the ten bytes of an extended value.
      n.Value[9] ^= 0x80;
      break;
    case fldBCD: {
      // StoreFixed clears the null flag on success, so it is remembered and set again.
      bool wasNull = n.IsNull != 0;
      StoreFixed(n, -static_cast<__int128>(StoredBCDToCurrency(Read<int64_t>(n)).raw), n.Scale);
      if (wasNull) n.IsNull = 1;
      break;
    }
    default:
      break;
  }
}

// --- Evaluation -----------------------------------------------------------------------

// Each level of the tree needs two temporary nodes. The first levels take
// them from a pool on the caller's stack; deeper levels take them from blocks
// allocated when first needed and kept until the evaluation ends, so that a
// deep tree needs little stack per level.
constexpr int kPoolDepth = 12;
constexpr int kBlockDepth = 64;

// Serves a single evaluation. A method at depth d holds the two scratch nodes of depth d and
// evaluates operands at d + 1, so a finished operand survives while its sibling is computed.
// Evaluating an operand at the method's own depth would overwrite it.
class TEvaluator {
 public:
  TEvaluator(const uint8_t* record, void* context, TLocale locale, TColumnCallback callback)
      : record_(record), context_(context), locale_(locale), callback_(callback) {}

  void Eval(const TExpressionNode* node, TExpressionNode& out, int depth);

 private:
  struct TScratch {
    TExpressionNode* a;
    TExpressionNode* b;
  };
  TScratch Scratch(int depth) {
    if (depth < kPoolDepth) return {&pool_[depth][0], &pool_[depth][1]};
    // Depth 12 is the first outside the pool and maps to block 0, slot 0; depth 80 maps to block
    // 1, slot 4.
    size_t block = static_cast<size_t>(depth - kPoolDepth) / kBlockDepth;
    size_t slot = static_cast<size_t>(depth - kPoolDepth) % kBlockDepth;
    // Growing the vector moves the owning pointers but not the nodes, so scratch nodes already
    // handed to shallower levels stay valid.
    if (block >= deep_.size()) deep_.resize(block + 1);
    if (!deep_[block]) deep_[block].reset(new TExpressionNode[2 * kBlockDepth]);
    return {&deep_[block][2 * slot], &deep_[block][2 * slot + 1]};
  }

  void EvalUnary(const TExpressionNode* node, TExpressionNode& out, int depth);
  void EvalBinary(const TExpressionNode* node, TExpressionNode& out, int depth);
  void EvalCompare(const TExpressionNode* node, TExpressionNode& out, int depth);
  void EvalFunction(const TExpressionNode* node, TExpressionNode& out, int depth);
  void EvalPredicate(const TExpressionNode* node, TExpressionNode& out, int depth);

  // The evaluator does not look into the record or the context; it passes both to the column
  // callback.
  const uint8_t* record_;
  void* context_;
  TLocale locale_;
  TColumnCallback callback_;
  TExpressionNode pool_[kPoolDepth][2];
  std::vector<std::unique_ptr<TExpressionNode[]>> deep_;
};

// Results start as copies of tree nodes, links included. Clearing the links keeps a result from
// leading into the tree, where FreeExpression on it would release nodes that the tree still owns.
void FinishConstant(TExpressionNode& out) {
  out.NodeClass = ncConstant;
  out.Left = nullptr;
  out.Right = nullptr;
  out.Parent = nullptr;
}

void TEvaluator::Eval(const TExpressionNode* node, TExpressionNode& out, int depth) {
  // A missing operand evaluates to an untyped NULL with zero bytes, so it reads as false in a
  // condition.
  if (node == nullptr) {
    std::memset(&out, 0, sizeof out);
    out.NodeClass = ncConstant;
    out.IsNull = 1;
    return;
  }
  switch (node->NodeClass) {
    case ncUnary: EvalUnary(node, out, depth); break;
    case ncBinary: EvalBinary(node, out, depth); break;
    case ncCompare: EvalCompare(node, out, depth); break;
    case ncFunction: EvalFunction(node, out, depth); break;
    case ncPredicate: EvalPredicate(node, out, depth); break;
    case ncColumn:
      // The copy hands the column's identity and type to the callback, which fills in the value
      // and may set the null flag.
      out = *node;
      if (callback_ != nullptr) callback_(context_, record_, out);
      // A NULL takes part in arithmetic with zero bytes, whatever the
      // record held.
      if (out.IsNull) std::memset(out.Value, 0, kExprValueSize);
      break;
    default:
      out = *node;
      break;
  }
  // The callback may have filled the whole area, and the text comparisons read up to a terminator,
  // so one is forced into the last byte.
  if (out.DataType == fldString) out.Value[kExprValueSize - 1] = 0;
  FinishConstant(out);
}

void TEvaluator::EvalUnary(const TExpressionNode* node, TExpressionNode& out, int depth) {
  TScratch s = Scratch(depth);
  Eval(node->Left, *s.a, depth + 1);
  switch (node->Operator) {
    case eoIsNull:
    case eoIsNotNull:
      out = *node;
      // Compares two truths: whether the operand is NULL, and whether the operator asks for that.
      // A non-NULL operand under IS NOT NULL gives false == false, which is true.
      SetBoolean(out, (s.a->IsNull != 0) == (node->Operator == eoIsNull));
      break;
    case eoNot:
      out = *node;
      // A NULL operand has zero bytes, so NOT of it is true; there is no third, unknown state.
      SetBoolean(out, Read<uint16_t>(*s.a) == 0);
      break;
    case eoNegate:
      out = *s.a;
      Negate(out);
      break;
    default:  // unary plus copies the whole value
      out = *s.a;
      break;
  }
  // The result was copied from the operand, text included, so the operator's own text is put back.
  CopyText(out.Text, node->Text);
}

void TEvaluator::EvalBinary(const TExpressionNode* node, TExpressionNode& out, int depth) {
  TScratch s = Scratch(depth);
  TExpressionNode& right = *s.b;
  TExpressionNode& left = *s.a;
  // The right operand first: it alone may decide AND and OR.
  Eval(node->Right, right, depth + 1);
  out = *node;
  // The left operand is then not evaluated, so column callbacks within it do not run for this
  // record.
  if (node->Operator == eoAnd && Read<uint16_t>(right) == 0) {
    SetBoolean(out, false);
    return;
  }
  if (node->Operator == eoOr && Read<uint16_t>(right) != 0) {
    SetBoolean(out, true);
    return;
  }
  Eval(node->Left, left, depth + 1);
  if (node->Operator == eoAnd || node->Operator == eoOr) {
    // The right operand did not decide: the left one does.
    SetBoolean(out, Read<uint16_t>(left) != 0);
  } else if (IsComparison(node->Operator)) {
    // Operands are passed in written order, although the right one was evaluated first.
    SetBoolean(out, CompareWith(node->Operator, left, right, locale_));
  } else if (IsArithmetic(node->Operator)) {
    ApplyArithmetic(node->Operator, left, right, out);
  } else {
    SetNullOf(out, 0);
  }
}

// Handles equality with the node's own text options, case-insensitive and partial-length matching,
// which the plain comparison in EvalBinary does not offer. Any operator other than <> is answered
// as equality, and NULLs follow the same rule as in CompareWith.
void TEvaluator::EvalCompare(const TExpressionNode* node, TExpressionNode& out, int depth) {
  TScratch s = Scratch(depth);
  TExpressionNode& left = *s.a;
  TExpressionNode& right = *s.b;
  Eval(node->Left, left, depth + 1);
  Eval(node->Right, right, depth + 1);
  out = *node;
  const bool ln = IsNullValue(left), rn = IsNullValue(right);
  bool equal;
  if (ln || rn) {
    equal = ln && rn;
  } else if (left.DataType == fldString && right.DataType == fldString) {
    equal = EngineCompareText(locale_.Language, locale_.SortId, reinterpret_cast<const char*>(left.Value),
                              reinterpret_cast<const char*>(right.Value), node->CaseInsensitive != 0,
                              node->PartialLength) == 0;
  } else {
    equal = CompareWith(eoEqual, left, right, locale_);
  }
  SetBoolean(out, node->Operator == eoNotEqual ? !equal : equal);
}

void TEvaluator::EvalFunction(const TExpressionNode* node, TExpressionNode& out, int depth) {
  const uint32_t op = node->Operator;
  // Relies on the three EXTRACT codes being consecutive.
  if (op >= eoExtractYear && op <= eoExtractDay) {
    TScratch s = Scratch(depth);
    Eval(node->Left, *s.a, depth + 1);
    out = *node;
    std::memset(out.Value, 0, kExprValueSize);
    // Done before the null tests, because SetType clears the null flag that they set.
    SetType(out, fldInteger, 4);
    int64_t day = 0;
    if (s.a->DataType == fldDate) {
      day = Read<int32_t>(*s.a);
    } else if (s.a->DataType == fldTimeStamp) {
      int64_t ms;
      SplitTimeStamp(Read<double>(*s.a), day, ms);
    } else {
      out.IsNull = 1;
      return;
    }
    // A missing date has no year, month or day.
    if (s.a->IsNull) {
      out.IsNull = 1;
      return;
    }
    int year = 0, month = 0, dayOfMonth = 0;
    // Day numbers outside this range are not decoded, and year, month and day stay 0 without the
    // result becoming NULL.
    if (day >= 1 && day <= INT32_MAX) DecodeDate(static_cast<double>(day - kDateDelta), year, month, dayOfMonth);
    Write<int32_t>(out, op == eoExtractYear ? year : op == eoExtractMonth ? month : dayOfMonth);
    return;
  }
  // Every other function transforms its argument's result in place, which
  // keeps the argument's null flag.
  Eval(node->Left, out, depth + 1);
  // Taken from the evaluated argument, since a column's callback or a parameter may settle the
  // type late. String functions leave other types unchanged.
  const bool isString = out.DataType == fldString;
  switch (op) {
    case eoUpper:
    case eoLower:
      if (isString) {
        std::string_view text = StringOf(out);
        PutString(out, op == eoUpper ? UpperText(locale_.Language, locale_.SortId, text)
                                     : LowerText(locale_.Language, locale_.SortId, text));
      }
      break;
    case eoSubstring: {
      TScratch s = Scratch(depth);
      // The FROM argument hangs on Right and the FOR argument on that node's Right. A count of -1
      // stands for "to the end of the text".
      int64_t start = 1, count = -1;
      if (node->Right != nullptr) {
        Eval(node->Right, *s.a, depth + 1);
        start = TruncToInt64(FloatOf(*s.a));
        if (node->Right->Right != nullptr) {
          Eval(node->Right->Right, *s.b, depth + 1);
          count = TruncToInt64(FloatOf(*s.b));
        }
      }
      if (!isString) break;
      std::string text(StringOf(out));
      start = std::max<int64_t>(start, 1);
      if (count < 0) count = static_cast<int64_t>(text.size());
      std::string part;
      // 'abcdef' from 3 for 2 gives 'cd'. A start past the end leaves part empty, and the test is
      // needed because substr throws for a position beyond the size.
      if (start <= static_cast<int64_t>(text.size()))
        part = text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(std::min<int64_t>(count, kMaxStringChars)));
      PutString(out, part);
      break;
    }
    case eoTrimLeading:
    case eoTrimTrailing:
    case eoTrimBoth: {
      TScratch s = Scratch(depth);
      char c = '\0';
      if (node->Right != nullptr) {
        Eval(node->Right, *s.a, depth + 1);
        if (s.a->DataType == fldString) c = static_cast<char>(s.a->Value[0]);
      }
      // A missing, empty or non-string trim argument leaves c at zero, and the text then stays as
      // it is.
      if (!isString || c == '\0') break;
      std::string_view text = StringOf(out);
      // The bounds close in on each other and stop when they meet, so 'xxx' trimmed of 'x' ends
      // empty. Trimming 'xxax' at both ends gives 'a'.
      size_t first = 0, last = text.size();
      if (op != eoTrimTrailing)
        while (first < last && text[first] == c) ++first;
      if (op != eoTrimLeading)
        while (last > first && text[last - 1] == c) --last;
      // Copied out first because text is a view of the very area that PutString clears.
      std::string part(text.substr(first, last - first));
      PutString(out, part);
      break;
    }
    default:  // aggregates: the argument's value for this record
      break;
  }
  CopyText(out.Text, node->Text);
}

// The NOT forms invert the plain answer after NULLs are dealt with, so a NULL value gives false
// for LIKE and true for NOT LIKE.
void TEvaluator::EvalPredicate(const TExpressionNode* node, TExpressionNode& out, int depth) {
  TScratch s = Scratch(depth);
  TExpressionNode& value = *s.a;
  TExpressionNode& other = *s.b;
  Eval(node->Left, value, depth + 1);
  bool holds = false;
  switch (node->Operator) {
    case eoLike:
    case eoNotLike:
      Eval(node->Right, other, depth + 1);
      holds = !IsNullValue(value) && !IsNullValue(other) && value.DataType == fldString &&
              other.DataType == fldString && LikeMatch(StringOf(value), StringOf(other));
      if (node->Operator == eoNotLike) holds = !holds;
      break;
    case eoIn:
    case eoNotIn:
      // List elements are chained through Right, and the walk ends at the first match. CompareWith
      // treats two NULLs as equal, so a NULL value matches a NULL element.
      for (const TExpressionNode* e = node->Right; e != nullptr && !holds; e = e->Right) {
        Eval(e, other, depth + 1);
        holds = CompareWith(eoEqual, value, other, locale_);
      }
      if (node->Operator == eoNotIn) holds = !holds;
      break;
    case eoBetween:
    case eoNotBetween:
      // The lower bound is the right operand and the upper bound follows it on Right. The upper
      // one is evaluated only when the lower one holds, so both can share one scratch node.
      if (node->Right != nullptr) {
        Eval(node->Right, other, depth + 1);
        holds = CompareWith(eoGreaterEqual, value, other, locale_);
        if (holds) {
          const TExpressionNode* upper = node->Right->Right;
          holds = upper != nullptr;
          if (holds) {
            Eval(upper, other, depth + 1);
            holds = CompareWith(eoLessEqual, value, other, locale_);
          }
        }
      }
      if (node->Operator == eoNotBetween) holds = !holds;
      break;
    default:
      break;
  }
  out = *node;
  SetBoolean(out, holds);
}

// --- Type check -------------------------------------------------------------------------

const char* KindText(const TExpressionNode* n) {
  switch (n->NodeClass) {
    case ncColumn: return "column";
    case ncConstant: return "constant";
    case ncFunction: return "function";
    default: return "expression";
  }
}

const char* PredicateName(uint32_t op) {
  switch (op) {
    case eoLike: return "LIKE";
    case eoNotLike: return "NOT LIKE";
    case eoIn: return "IN";
    case eoNotIn: return "NOT IN";
    case eoBetween: return "BETWEEN";
    case eoNotBetween: return "NOT BETWEEN";
    default: return "";
  }
}

const char* AggregateName(uint32_t op) {
  switch (op) {
    case eoSum: return "SUM";
    case eoMin: return "MIN";
    case eoMax: return "MAX";
    case eoAvg: return "AVG";
    default: return "COUNT";
  }
}

void CopyType(TExpressionNode& to, const TExpressionNode& from) {
  to.DataType = from.DataType;
  to.SubType = from.SubType;
  to.Size = from.Size;
  to.Scale = from.Scale;
}

// Checks operands before the operator that uses them, writing the resulting type into each node.
// It also rewrites the tree: quoted strings may become columns, date texts become stored dates,
// and Boolean operands of AND and OR become comparisons. A refusal raises at once and leaves the
// changes made so far in the tree.
class TTypeChecker {
 public:
  TTypeChecker(uint16_t code, std::string_view clause, TColumnResolver resolver, void* owner)
      : code_(code), clause_(clause), resolver_(resolver), owner_(owner) {}

  void Check(TExpressionNode* n);

 private:
  [[noreturn]] void Fail(const std::string& message) {
    EngineError(code_, {}, {}, {}, message + " in " + clause_);
  }
  // A refusal where one of the operands is a memo column says why.
  [[noreturn]] void FailTypes(const std::string& message, std::initializer_list<const TExpressionNode*> operands) {
    for (const TExpressionNode* e : operands)
      if (e != nullptr && IsMemoType(e->DataType, e->SubType)) FailWhole(message + " in " + clause_ + kMemoInSqlNote);
    Fail(message);
  }
  // For messages that already name the clause; Fail would append it a second time.
  [[noreturn]] void FailWhole(const std::string& whole) { EngineError(code_, {}, {}, {}, whole); }
  void OfferAsColumn(TExpressionNode* n);
  void RevertToConstant(TExpressionNode* n);
  void ConvertDateText(TExpressionNode* text, const TExpressionNode* other);
  void CheckUnary(TExpressionNode* n);
  void CheckBinary(TExpressionNode* n);
  void CheckFunction(TExpressionNode* n);
  void CheckPredicate(TExpressionNode* n);
  void CheckListConstant(TExpressionNode* predicate, TExpressionNode* value, TExpressionNode* e);
  TExpressionNode* CompareWithTrue(TExpressionNode* operand);

  uint16_t code_;
  std::string clause_;
  TColumnResolver resolver_;
  void* owner_;
};

// A string constant may name a column (names can be written as quoted
// strings); its own type is kept so that it can be turned back.
void TTypeChecker::OfferAsColumn(TExpressionNode* n) {
  if (n->NodeClass != ncConstant || n->DataType != fldString || n->IsParam || n->Value[0] == 0 ||
      resolver_ == nullptr)
    return;
  // Saved before the resolver runs, because it may fill in the column's type even when it then
  // refuses the name.
  n->SavedType = n->DataType;
  n->SavedSubType = n->SubType;
  n->SavedSize = n->Size;
  n->SavedScale = n->Scale;
  CopyText(n->ColumnName, StringOf(*n));
  n->Qualifier[0] = '\0';
  // The resolver sees the text as an unqualified column name. Value is not touched, so the
  // constant can still be recovered.
  if (resolver_(owner_, *n)) {
    n->NodeClass = ncColumn;
    n->StringAsColumn = 1;
  } else {
    RevertToConstant(n);
  }
}

// Needs the saved fields that OfferAsColumn sets. The text itself never left Value, so restoring
// the type is enough to get the constant back.
void TTypeChecker::RevertToConstant(TExpressionNode* n) {
  n->NodeClass = ncConstant;
  n->StringAsColumn = 0;
  n->ColumnName[0] = '\0';
  n->FieldNo = 0;
  n->SourceTable = nullptr;
  n->DataType = n->SavedType;
  n->SubType = n->SavedSubType;
  n->Size = n->SavedSize;
  n->Scale = n->SavedScale;
}

// The other operand's type decides how the text is parsed. Text keeps the original wording for
// later messages, while the value, type, size and scale are replaced.
void TTypeChecker::ConvertDateText(TExpressionNode* text, const TExpressionNode* other) {
  uint8_t buffer[8] = {};
  std::string value(StringOf(*text));
  if (!TextToDateTimeValue(value, other->DataType, buffer))
    Fail(std::string("Date, time, or timestamp expression expected, instead found '") + text->Text + "'");
  std::memset(text->Value, 0, kExprValueSize);
  std::memcpy(text->Value, buffer, sizeof buffer);
  text->DataType = other->DataType;
  text->Size = other->Size != 0 ? other->Size : static_cast<uint8_t>(FieldDataSize(other->DataType, 0));
  text->Scale = other->Scale;
}

void TTypeChecker::Check(TExpressionNode* n) {
  if (n == nullptr) return;
  // Comes before the switch so that a string that turned into a column is handled as one below;
  // its flag then keeps it from being resolved twice.
  OfferAsColumn(n);
  switch (n->NodeClass) {
    case ncColumn:
      // "*" names no single column and stays unresolved. Without a resolver, columns keep the
      // types they came with.
      if (n->StringAsColumn || std::strcmp(n->ColumnName, "*") == 0 || resolver_ == nullptr) break;
      if (!resolver_(owner_, *n))
        Fail(std::string("Invalid column name '") + n->ColumnName + "' or table correlation name '" +
             n->Qualifier + "' specified");
      break;
    case ncUnary: CheckUnary(n); break;
    case ncBinary: case ncCompare: CheckBinary(n); break;
    case ncFunction: CheckFunction(n); break;
    case ncPredicate: CheckPredicate(n); break;
    default: break;
  }
}

void TTypeChecker::CheckUnary(TExpressionNode* n) {
  TExpressionNode* operand = n->Left;
  if (operand == nullptr) Fail(std::string("Type mismatch between '") + n->Text + "' operator and ''");
  Check(operand);
  const uint8_t t = operand->DataType;
  bool ok;
  switch (n->Operator) {
    // A negated Word or LongWord would wrap: neither has a sign.
    case eoNegate: ok = IsDateTimeType(t) || (IsAnyNumberType(t) && t != fldWord && t != fldLongWord); break;
    case eoPlus: ok = IsDateTimeType(t) || IsAnyNumberType(t); break;
    default: ok = t == fldBoolean; break;  // NOT, IS NULL, IS NOT NULL
  }
  if (!ok)
    Fail(std::string("Type mismatch between '") + n->Text + "' operator and '" + operand->Text + "'");
  if (n->Operator == eoNegate || n->Operator == eoPlus) {
    // A signed operand keeps its type, so -price has the type and scale of price.
    CopyType(*n, *operand);
  } else {
    n->DataType = fldBoolean;
    n->SubType = fldstNone;
    n->Size = 2;
    n->Scale = 0;
  }
}

TExpressionNode* TTypeChecker::CompareWithTrue(TExpressionNode* operand) {
  // Held by an owner until it is linked, so it is released if creating the second node raises. The
  // operand then still hangs in its old place.
  TExpressionTree truth(NewExpressionNode(ncConstant, 0, "True"));
  SetBooleanValue(*truth, true);
  TExpressionNode* eq = NewExpressionNode(ncBinary, eoEqual, "=");
  eq->Left = operand;
  eq->Right = truth.release();
  eq->DataType = fldBoolean;
  eq->Size = 2;
  return eq;
}

void TTypeChecker::CheckBinary(TExpressionNode* n) {
  const uint32_t op = n->Operator;
  if (n->Left == nullptr || n->Right == nullptr)
    Fail(std::string("Type mismatch between expression '") + n->Text + "' and expression ''");
  Check(n->Left);
  Check(n->Right);
  // Runs after both operands were checked, since their types decide it. Replacing *side changes
  // the child link of n, so l and r must be read afterwards.
  if (op == eoAnd || op == eoOr) {
    // A Boolean column or function stands for "is TRUE".
    for (TExpressionNode** side : {&n->Left, &n->Right}) {
      TExpressionNode* s = *side;
      if ((s->NodeClass == ncColumn || s->NodeClass == ncFunction) && s->DataType == fldBoolean)
        *side = CompareWithTrue(s);
    }
  }
  TExpressionNode* l = n->Left;
  TExpressionNode* r = n->Right;
  // At least one quoted string was taken for a column. Where both were, the right one goes back to
  // text and the left one stays a column. This precedes the date conversion, because the recovered
  // text may be a date.
  if (l->NodeClass == ncColumn && r->NodeClass == ncColumn && (l->StringAsColumn || r->StringAsColumn))
    RevertToConstant(r->StringAsColumn ? r : l);
  if (l->NodeClass == ncConstant || r->NodeClass == ncConstant) {
    if (l->DataType == fldString && IsDateTimeType(r->DataType)) ConvertDateText(l, r);
    else if (r->DataType == fldString && IsDateTimeType(l->DataType)) ConvertDateText(r, l);
  }
  uint8_t result = 0;
  if (op == eoAnd || op == eoOr) {
    if (l->DataType == fldBoolean && r->DataType == fldBoolean) result = fldBoolean;
  } else if (IsComparison(op)) {
    if (ComparisonAllowed(op, l->DataType, r->DataType)) result = fldBoolean;
  } else if (IsArithmetic(op)) {
    result = ArithmeticType(op, l->DataType, r->DataType);
  }
  // 0 serves as "not allowed" in the rules above, so no usable result type may have that code.
  if (result == 0)
    FailTypes(std::string("Type mismatch between ") + KindText(l) + " '" + l->Text + "' and " + KindText(r) + " '" +
                  r->Text + "'",
              {l, r});
  n->DataType = result;
  n->Size = std::max(l->Size, r->Size);
  n->Scale = std::max(l->Scale, r->Scale);
  n->SubType = fldstNone;
  if (result == fldString && op == eoAdd) {
    // Sizes include the terminator, and two of them become one: sizes 11 and 21, for 10 and 20
    // characters, give 31.
    n->Size = static_cast<uint8_t>(std::min(l->Size + r->Size - 1, kExprValueSize));
    n->Scale = 0;
  }
  if (IsArithmetic(op)) {
    // Money on the left stays money with any number on the right. Money on the right carries over
    // for + and * alone, and only when the left side has no subtype of its own.
    if (l->SubType == fldstMoney && IsAnyNumberType(r->DataType)) n->SubType = fldstMoney;
    if ((op == eoAdd || op == eoMultiply) && r->SubType == fldstMoney && l->SubType == fldstNone)
      n->SubType = fldstMoney;
  }
}

void TTypeChecker::CheckFunction(TExpressionNode* n) {
  const uint32_t op = n->Operator;
  TExpressionNode* arg = n->Left;
  if (arg != nullptr) Check(arg);
  const uint8_t t = arg != nullptr ? arg->DataType : 0;
  switch (op) {
    case eoSum: case eoMin: case eoMax: case eoAvg:
      // A missing argument has type 0 and is refused here, so arg is not null below; the UPPER and
      // LOWER case depends on the same effect.
      if (!IsAnyNumberType(t) && !IsDateTimeType(t))
        Fail(std::string(AggregateName(op)) +
             " aggregate function must contain a numeric, date, time, or timestamp expression");
      CopyType(*n, *arg);
      return;
    case eoCount:
      n->DataType = fldInteger;
      n->SubType = fldstNone;
      n->Size = 4;
      n->Scale = 0;
      return;
    case eoUpper: case eoLower:
      if (t != fldString)
        FailTypes(std::string("Type mismatch between ") + (op == eoUpper ? "UPPER" : "LOWER") +
                      " function and function argument",
                  {arg});
      n->DataType = fldString;
      n->Size = arg->Size;
      n->Scale = 0;
      return;
    case eoSubstring: {
      if (t != fldString) Fail("Expression argument of SUBSTRING function must be a string");
      // Looks at the argument without calling Check on it, so it must already be an Integer
      // constant; a column or a computed value is refused.
      auto bound = [&](const TExpressionNode* c, const char* which) -> int {
        if (c == nullptr || c->NodeClass != ncConstant || c->DataType != fldInteger || c->IsNull)
          Fail(std::string(which) + " argument of SUBSTRING function must be an integer constant");
        int32_t v = Read<int32_t>(*c);
        if (v < 1 || v > kMaxSubstringArgument)
          Fail(std::string(which) + " argument of SUBSTRING function must be an integer constant between 1 and " +
               std::to_string(kMaxSubstringArgument));
        return v;
      };
      int start = bound(n->Right, "FROM");
      // With FOR, the size is the count plus the terminator. Without it, an argument of size 21
      // from position 5 gives 21 - 5 + 1 = 17, that is 16 characters and the terminator.
      int size = n->Right->Right != nullptr ? bound(n->Right->Right, "FOR") + 1 : arg->Size - start + 1;
      n->DataType = fldString;
      // A start beyond the argument's length would give 0 or less; the lower limit leaves room for
      // the terminator of an empty result.
      n->Size = static_cast<uint8_t>(std::clamp(size, 1, kExprValueSize));
      n->Scale = 0;
      return;
    }
    case eoTrimLeading: case eoTrimTrailing: case eoTrimBoth: {
      if (t != fldString) Fail("FROM argument of TRIM function must be a string");
      const TExpressionNode* c = n->Right;
      if (c == nullptr || c->NodeClass != ncConstant || c->DataType != fldString || StringOf(*c).size() != 1)
        Fail("Trim character argument of TRIM function must be a single character constant");
      n->DataType = fldString;
      n->Size = arg->Size;
      n->Scale = 0;
      return;
    }
    case eoExtractYear: case eoExtractMonth: case eoExtractDay:
      if (t != fldDate && t != fldTimeStamp)
        Fail("FROM argument of EXTRACT function must be a date or date and time");
      n->DataType = fldInteger;
      n->SubType = fldstNone;
      n->Size = 4;
      n->Scale = 0;
      return;
    default:
      return;
  }
}

// An IN element or a BETWEEN bound: a constant, or a sign applied to a
// constant, allowed with the tested value under the rules of "=". A quoted
// string here is a constant even when a column has its name.
void TTypeChecker::CheckListConstant(TExpressionNode* predicate, TExpressionNode* value, TExpressionNode* e) {
  const std::string name = PredicateName(predicate->Operator);
  const bool unaryOfConstant =
      e != nullptr && e->NodeClass == ncUnary && e->Left != nullptr && e->Left->NodeClass == ncConstant;
  if (e == nullptr || (e->NodeClass != ncConstant && !unaryOfConstant))
    Fail("Constant expression expected after " + name + " operator, instead found '" + (e ? e->Text : "") + "'");
  if (unaryOfConstant) CheckUnary(e);
  // Converted before the type test, which would refuse a string against a date.
  if (e->NodeClass == ncConstant && e->DataType == fldString && IsDateTimeType(value->DataType))
    ConvertDateText(e, value);
  if (!ComparisonAllowed(eoEqual, value->DataType, e->DataType))
    FailTypes("Type mismatch between " + name + " operator and expression '" + e->Text + "'", {value});
}

void TTypeChecker::CheckPredicate(TExpressionNode* n) {
  const std::string name = PredicateName(n->Operator);
  TExpressionNode* value = n->Left;
  if (value == nullptr) Fail("Type mismatch between " + name + " operator and expression ''");
  Check(value);
  switch (n->Operator) {
    case eoLike:
    case eoNotLike: {
      const TExpressionNode* pattern = n->Right;
      if (pattern == nullptr || pattern->NodeClass != ncConstant)
        Fail("Constant expression expected after " + name + " operator, instead found '" +
             (pattern ? pattern->Text : "") + "'");
      // A parameter has no type until its value is supplied, after the
      // statement is prepared: it is taken as the string it will be.
      const bool untypedParam = pattern->IsParam && pattern->DataType == 0;
      if (pattern->DataType != fldString && !untypedParam)
        Fail("Type mismatch between " + name + " operator and expression '" + pattern->Text + "'");
      if (value->DataType != fldString)
        FailTypes("Type mismatch between " + name + " operator and expression '" + value->Text + "'", {value});
      break;
    }
    case eoIn:
    case eoNotIn:
      // An empty list has no element to visit, so the check is called once with none to raise the
      // usual message.
      if (n->Right == nullptr) CheckListConstant(n, value, nullptr);
      for (TExpressionNode* e = n->Right; e != nullptr; e = e->Right) CheckListConstant(n, value, e);
      break;
    case eoBetween:
    case eoNotBetween:
      CheckListConstant(n, value, n->Right);
      // The call before this one raises when the lower bound is missing, so n->Right can be
      // followed here; a missing upper bound arrives as null and is refused in the same way.
      CheckListConstant(n, value, n->Right->Right);
      break;
    default:
      break;
  }
  n->DataType = fldBoolean;
  n->SubType = fldstNone;
  n->Size = 2;
  n->Scale = 0;
}

}  // namespace

// --- Building trees ----------------------------------------------------------------

TExpressionNode* NewExpressionNode(uint32_t nodeClass, uint32_t op, std::string_view text) {
  // The memory comes from the engine's allocator, so nodes must be released with FreeExpression
  // and not with delete.
  void* block = AllocZeroed(sizeof(TExpressionNode));
  TExpressionNode* node = new (block) TExpressionNode{};
  node->NodeClass = nodeClass;
  node->Operator = op;
  CopyText(node->Text, text);
  return node;
}

TExpressionNode* CopyExpression(const TExpressionNode* node) {
  // Along the Right links in a loop (long lists and right-grouped chains),
  // down the Left operands recursively.
  TExpressionNode* head = nullptr;
  // Points at the place where the next copy belongs: first head, then the Right link of the latest
  // copy.
  TExpressionNode** link = &head;
  try {
    for (const TExpressionNode* n = node; n != nullptr; n = n->Right) {
      TExpressionNode* copy = NewExpressionNode(n->NodeClass, n->Operator, "");
      *copy = *n;
      // Cleared before the node is hung into the new tree. If a deeper copy raises,
      // FreeExpression(head) would otherwise follow these links and free the source tree.
      copy->Left = copy->Right = copy->Parent = nullptr;
      *link = copy;
      copy->Left = CopyExpression(n->Left);
      link = &copy->Right;
    }
  } catch (...) {
    FreeExpression(head);
    throw;
  }
  return head;
}

// Takes the Right link before the node is released, then loops along Right and recurses into Left,
// so long lists do not deepen the stack. Null is accepted.
void FreeExpression(TExpressionNode* node) {
  while (node != nullptr) {
    TExpressionNode* next = node->Right;
    FreeExpression(node->Left);
    node->~TExpressionNode();
    FreeBlock(node);
    node = next;
  }
}

void SetStringValue(TExpressionNode& node, std::string_view text) {
  node.Size = 0;
  PutString(node, text);
  // Set to the exact need, unlike in evaluation where a larger size is kept: "abc" gives 4, and a
  // text that was cut gives kMaxStringChars + 1.
  node.Size = static_cast<uint8_t>(std::min<size_t>(text.size(), kMaxStringChars) + 1);
  node.IsNull = 0;
  node.SubType = fldstNone;
}

namespace {
template <typename T>
void SetFixed(TExpressionNode& node, uint8_t type, T value, uint8_t scale = 0) {
  // The size is taken from T, so each setter's parameter type has to be the stored form of the
  // field type it names.
  std::memset(node.Value, 0, kExprValueSize);
  Write<T>(node, value);
  SetType(node, type, static_cast<uint8_t>(sizeof(T)), scale);
  node.SubType = fldstNone;
}
}  // namespace

void SetDateValue(TExpressionNode& node, int32_t dayNumber) { SetFixed(node, fldDate, dayNumber); }
void SetTimeValue(TExpressionNode& node, int32_t milliseconds) { SetFixed(node, fldTime, milliseconds); }
void SetTimeStampValue(TExpressionNode& node, double milliseconds) { SetFixed(node, fldTimeStamp, milliseconds); }
void SetIntegerValue(TExpressionNode& node, int32_t value) { SetFixed(node, fldInteger, value); }
void SetSmallIntValue(TExpressionNode& node, int16_t value) { SetFixed(node, fldSmallInt, value); }
void SetWordValue(TExpressionNode& node, uint16_t value) { SetFixed(node, fldWord, value); }
void SetBooleanValue(TExpressionNode& node, bool value) {
  SetFixed<uint16_t>(node, fldBoolean, value ? 1 : 0);
}
void SetFloatValue(TExpressionNode& node, double value) { SetFixed(node, fldFloat, value); }
void SetBCDValue(TExpressionNode& node, int64_t storedBCD, uint8_t scale) {
  SetFixed(node, fldBCD, storedBCD, scale);
}

// Type 0 together with the flag marks an untyped NULL, which ComparisonAllowed accepts only on the
// right of = and <>.
void SetNullConstant(TExpressionNode& node) {
  std::memset(node.Value, 0, kExprValueSize);
  node.DataType = 0;
  node.SubType = 0;
  node.Size = 0;
  node.Scale = 0;
  node.IsNull = 1;
}

std::string StringValue(const TExpressionNode& node) { return std::string(StringOf(node)); }
// These readers reinterpret the leading bytes and check neither DataType nor the null flag, so the
// caller must know the type first.
int32_t Int32Value(const TExpressionNode& node) { return Read<int32_t>(node); }
int16_t Int16Value(const TExpressionNode& node) { return Read<int16_t>(node); }
uint16_t WordValue(const TExpressionNode& node) { return Read<uint16_t>(node); }
double DoubleValue(const TExpressionNode& node) { return Read<double>(node); }
int64_t Int64Value(const TExpressionNode& node) { return Read<int64_t>(node); }

// Folds ASCII letters only and compares whole words, so "sum" matches and "SUMS" does not. 0 means
// the name is no aggregate.
uint32_t AggregateCode(std::string_view name) {
  auto is = [&](const char* word) {
    size_t n = std::strlen(word);
    if (name.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
      char c = name[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != word[i]) return false;
    }
    return true;
  };
  if (is("SUM")) return eoSum;
  if (is("AVG")) return eoAvg;
  if (is("MIN")) return eoMin;
  if (is("MAX")) return eoMax;
  if (is("COUNT")) return eoCount;
  return 0;
}

bool IsUpperOfColumn(const TExpressionNode* node) {
  return node != nullptr && node->NodeClass == ncFunction && node->Operator == eoUpper &&
         node->Left != nullptr && node->Left->NodeClass == ncColumn;
}

void CheckExpressionTypes(uint16_t errorCode, std::string_view clause, TExpressionNode* node,
                          TColumnResolver resolver, void* owner) {
  // The root node is changed in place and never replaced, so the caller's pointer stays valid. A
  // Boolean column standing alone as the root is therefore not wrapped in "= True".
  TTypeChecker(errorCode, clause, resolver, owner).Check(node);
}

void EvaluateExpression(const TExpressionNode* node, const uint8_t* record, void* context,
                        TExpressionNode& result, uint16_t sortId, uint16_t languageId,
                        TColumnCallback callback) {
  TEvaluator evaluator(record, context, TLocale{sortId, languageId}, callback);
  // result must not be a node of the tree itself, because FinishConstant clears its links.
  evaluator.Eval(node, result, 0);
}

bool EvaluateCondition(const TExpressionNode* node, const uint8_t* record, void* context,
                       uint16_t sortId, uint16_t languageId, TColumnCallback callback) {
  TExpressionNode result;
  EvaluateExpression(node, record, context, result, sortId, languageId, callback);
  // A NULL result has zero bytes and counts as false, and so does a null node: a caller without a
  // condition must not expect true.
  return Read<uint16_t>(result) != 0;
}

// --- Coercion -----------------------------------------------------------------------

bool CoerceValue(const TExpressionNode& value, uint8_t toType, uint8_t toScale, uint8_t* out) {
  // The bytes are copied first, so a pair of types without a conversion passes through unchanged
  // and still returns true. out must hold kExprValueSize bytes, even for a small field. The null
  // flag is the caller's concern.
  std::memcpy(out, value.Value, kExprValueSize);
  const uint8_t from = value.DataType;
  if (from == toType) return true;
  auto put = [&](auto v) {
    // Clears the bytes copied at the start, so that a shorter converted value is followed by
    // zeros.
    std::memset(out, 0, kExprValueSize);
    std::memcpy(out, &v, sizeof v);
  };
  const bool whole = IsWholeType(from) || from == fldLongWord;
  // An Extended value goes on as the Float it is read as.
  const bool real = from == fldFloat || from == fldExtended;
  const bool numeric = whole || real || from == fldBCD;
  // Drops the fraction toward zero: a BCD of -2.75 has raw value -27500 and gives -2.
  auto truncated = [&]() -> int64_t {
    if (from == fldBCD) return StoredBCDToCurrency(Read<int64_t>(value)).raw / Currency::kScale;
    if (real) return TruncToInt64(FloatOf(value));
    return WholeOf(value);
  };
  switch (toType) {
    case fldDate:
      if (from == fldTimeStamp) {
        int64_t day, ms;
        SplitTimeStamp(Read<double>(value), day, ms);
        // The time of day is dropped.
        put(Wrap32(day));
      }
      return true;
    case fldTimeStamp:
      if (from == fldDate) put(static_cast<double>(Read<int32_t>(value)) * kMSecsPerDay);
      return true;
    case fldSmallInt:
      // Values out of range keep their low 16 bits and still return true: 70000 becomes 4464.
      if (numeric) put(Wrap16(truncated()));
      return true;
    case fldWord:
      if (numeric) put(static_cast<uint16_t>(truncated()));
      return true;
    case fldInteger:
      if (numeric) put(Wrap32(truncated()));
      return true;
    case fldLongWord:
      if (numeric) put(static_cast<uint32_t>(truncated()));
      return true;
    case fldFloat:
      if (numeric) put(FloatOf(value));
      return true;
    case fldExtended:
      if (numeric) {
        std::memset(out, 0, kExprValueSize);
        DoubleToExtended(FloatOf(value), out);
      }
      return true;
    case fldBCD:
      if (!whole && !real) return true;
      try {
        int scale = std::min<int>(toScale, 9);
        if (real) {
          put(FloatToStoredBCD(scale, FloatOf(value)));
        } else {
          __int128 fixed = static_cast<__int128>(WholeOf(value)) * Currency::kScale;
          // Joins the failures of the conversion routines, so all of them end in the handler
          // below.
          if (fixed > INT64_MAX || fixed < INT64_MIN) throw EConvertError("BCD overflow");
          put(CurrencyToStoredBCD(scale, RoundCurrency(scale, Currency::FromRaw(static_cast<int64_t>(fixed)))));
        }
      } catch (const EConvertError&) {
        // The single case that returns false; out is left all zeros so that no half-converted
        // bytes can be stored.
        std::memset(out, 0, kExprValueSize);
        return false;
      }
      return true;
    default:
      return true;
  }
}

bool CoerceValue(const TExpressionNode& value, const TFieldDescriptor& target, uint8_t* out) {
  return CoerceValue(value, target.FieldType(), target.Scale(), out);
}

uint32_t WholeNumberWraps() { return gWholeNumberWraps; }
