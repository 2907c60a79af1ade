/*
 * Stores one value as a tagged union and converts or compares it by the alternative actually held.
 * The type code matters for classification, not for how a conversion reads the value. AsInteger
 * narrows the result of AsInt64, while AsCurrency, AsDateTime and AsBoolean deal with their
 * special cases first and leave the rest to AsFloat, which refuses Null, bytes and arrays. The
 * comparisons settle Null and Unassigned before they convert anything, because converting Null
 * raises.
 */
#include "platform/data/variants.h"

#include <cmath>

#include "platform/core/exceptions.h"
#include "platform/data/db_text.h"

namespace {

[[noreturn]] void InvalidConversion() { throw EVariantError("Invalid variant type conversion"); }

// Joins the lambdas into one callable for std::visit. Keep one for each stored type: without the
// uint16_t lambda, say, that value would quietly promote to the int32_t one.
template <typename... Ts>
struct Overload : Ts... {
  using Ts::operator()...;
};
template <typename... Ts>
Overload(Ts...) -> Overload<Ts...>;

}  // namespace

Variant Variant::Null() {
  Variant v;
  // Set directly, since no constructor takes the private tag; type_ stays varEmpty so VarType goes
  // by the index.
  v.v_ = NullTag{};
  return v;
}

Variant VarArrayOf(std::vector<Variant> items) { return Variant(Variant::Array(std::move(items))); }

TVarType Variant::VarType() const {
  // A byte is stored as uint16_t, so the index alone would report it as varWord.
  if (type_ != varEmpty) return type_;
  // These numbers are positions in Storage; reordering its alternatives means renumbering the
  // cases.
  switch (v_.index()) {
    case 0: return varEmpty;
    case 1: return varNull;
    case 2: return varBoolean;
    case 3: return varSmallint;
    case 4: return varWord;
    case 5: return varInteger;
    case 6: return varInt64;
    case 7: return varDouble;
    case 8: return varCurrency;
    case 9: return varDate;
    case 10: return varString;
    case 11: return varBytes;
    default: return varArray;
  }
}

// Booleans are left out, so True does not equal -1 although AsFloat reads it as -1.
bool Variant::IsNumeric() const {
  switch (VarType()) {
    case varSmallint: case varInteger: case varDouble: case varCurrency: case varDate:
    case varByte: case varWord: case varInt64:
      return true;
    default:
      return false;
  }
}

std::string Variant::AsString() const {
  return std::visit(Overload{
      [](std::monostate) -> std::string { return {}; },
      [](NullTag) -> std::string { InvalidConversion(); },
      [](bool b) -> std::string { return b ? "True" : "False"; },
      [](int16_t i) -> std::string { return dbtext::IntText(i); },
      [](uint16_t i) -> std::string { return dbtext::IntText(i); },
      [](int32_t i) -> std::string { return dbtext::IntText(i); },
      [](int64_t i) -> std::string { return dbtext::IntText(i); },
      [](double d) -> std::string { return dbtext::FloatText(d); },
      [](Currency c) -> std::string { return dbtext::CurrText(c); },
      [](Date d) -> std::string { return dbtext::DateTimeText(d.value); },
      [](const std::string& s) -> std::string { return s; },
      [](const Bytes& b) -> std::string { return std::string(b.begin(), b.end()); },
      [](const Array&) -> std::string { InvalidConversion(); },
  }, v_);
}

int64_t Variant::AsInt64() const {
  return std::visit(Overload{
      [](std::monostate) -> int64_t { return 0; },
      [](NullTag) -> int64_t { InvalidConversion(); },
      [](bool b) -> int64_t { return b ? -1 : 0; },
      [](int16_t i) -> int64_t { return i; },
      [](uint16_t i) -> int64_t { return i; },
      [](int32_t i) -> int64_t { return i; },
      [](int64_t i) -> int64_t { return i; },
      [](double d) -> int64_t {
        // Written as a negated test so that NaN, for which every comparison is false, raises too.
        // The bound lies just below 2^63, which keeps the cast in range.
        if (!(std::fabs(d) < 9.2e18)) InvalidConversion();
        return static_cast<int64_t>(std::nearbyint(d));
      },
      [](Currency c) -> int64_t {
        // Round half to even, as a currency assigned to an integer does.
        int64_t q = c.raw / Currency::kScale, r = c.raw % Currency::kScale;
        // With a scale of 10000, raw 25000 gives q 2 and r 5000 and stays 2, while 35000 gives q 3
        // and becomes 4.
        if (r > 5000 || (r == 5000 && (q & 1))) ++q;
        // Division truncates toward zero, so a negative amount leaves a negative remainder: -35000
        // gives q -3, r -5000 and ends at -4.
        if (r < -5000 || (r == -5000 && (q & 1))) --q;
        return q;
      },
      [](Date d) -> int64_t { return static_cast<int64_t>(std::nearbyint(d.value)); },
      [](const std::string& s) -> int64_t {
        int64_t v;
        // Whole numbers are tried first because a double cannot hold every integer above 2^53
        // exactly.
        if (dbtext::TryParseInt(s, v)) return v;
        double f;
        if (dbtext::TryParseFloat(s, f) && std::fabs(f) < 9.2e18) return static_cast<int64_t>(std::nearbyint(f));
        throw EConvertError("'" + s + "' is not a valid integer value");
      },
      [](const Bytes&) -> int64_t { InvalidConversion(); },
      [](const Array&) -> int64_t { InvalidConversion(); },
  }, v_);
}

int32_t Variant::AsInteger() const {
  int64_t v = AsInt64();
  // Checked after rounding: 2147483647.5 rounds to 2147483648 in the default rounding mode and
  // raises.
  if (v < INT32_MIN || v > INT32_MAX) throw EVariantError("Arithmetic overflow converting variant");
  return static_cast<int32_t>(v);
}

double Variant::AsFloat() const {
  return std::visit(Overload{
      [](std::monostate) -> double { return 0; },
      [](NullTag) -> double { InvalidConversion(); },
      [](bool b) -> double { return b ? -1 : 0; },
      [](int16_t i) -> double { return i; },
      [](uint16_t i) -> double { return i; },
      [](int32_t i) -> double { return i; },
      [](int64_t i) -> double { return static_cast<double>(i); },
      [](double d) -> double { return d; },
      [](Currency c) -> double { return c.ToDouble(); },
      [](Date d) -> double { return d.value; },
      [](const std::string& s) -> double { return dbtext::ParseFloat(s); },
      [](const Bytes&) -> double { InvalidConversion(); },
      [](const Array&) -> double { InvalidConversion(); },
  }, v_);
}

Currency Variant::AsCurrency() const {
  if (auto* c = std::get_if<Currency>(&v_)) return *c;
  if (auto* s = std::get_if<std::string>(&v_)) return dbtext::ParseCurr(*s);
  // Scaled as an integer, since going through a double could lose digits of a large value.
  if (auto* i = std::get_if<int64_t>(&v_)) {
    // Dividing the limits tests the range without overflowing. At a scale of 10000,
    // 922337203685477 passes and 922337203685478 raises.
    if (*i > INT64_MAX / Currency::kScale || *i < INT64_MIN / Currency::kScale) InvalidConversion();
    return Currency::FromRaw(*i * Currency::kScale);
  }
  return dbtext::DoubleToCurr(AsFloat());
}

TDateTime Variant::AsDateTime() const {
  if (auto* s = std::get_if<std::string>(&v_)) return dbtext::ParseDateTime(*s);
  // A number is taken as the date value itself, and Unassigned gives 0.
  return AsFloat();
}

bool Variant::AsBoolean() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  if (auto* s = std::get_if<std::string>(&v_)) {
    if (dbtext::SameText(*s, "True")) return true;
    if (dbtext::SameText(*s, "False")) return false;
    double d;
    // Any text that parses as a nonzero number is true, so "2" is true and "0" is false.
    if (dbtext::TryParseFloat(*s, d)) return d != 0;
    throw EConvertError("'" + *s + "' is not a valid boolean value");
  }
  return AsFloat() != 0;
}

// Only bytes, text and Unassigned convert; numbers are refused along with Null and arrays.
Variant::Bytes Variant::AsBytes() const {
  if (auto* b = std::get_if<Bytes>(&v_)) return *b;
  if (auto* s = std::get_if<std::string>(&v_)) return Bytes(s->begin(), s->end());
  if (IsEmpty()) return {};
  InvalidConversion();
}

// The reference points into this variant, so it must not outlive the variant or a new assignment
// to it.
const Variant::Array& Variant::Elements() const {
  if (auto* a = std::get_if<Array>(&v_)) return *a;
  throw EVariantError("Variant is not an array");
}

const Variant& Variant::operator[](int index) const {
  const Array& a = Elements();
  // The sign is tested before the cast to size_t, which would turn -1 into a huge index. An empty
  // array refuses every index.
  if (index < 0 || index >= static_cast<int>(a.size())) throw EVariantError("Variant array index out of bounds");
  return a[static_cast<size_t>(index)];
}

bool operator==(const Variant& a, const Variant& b) {
  // Null and Unassigned are unequal here, whereas VarCompare ranks them the same.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  if (a.IsNumeric() && b.IsNumeric()) return a.AsFloat() == b.AsFloat();
  if (a.VarType() != b.VarType()) return false;
  // Numbers were settled above, so this compares booleans, texts, bytes or arrays, the last
  // element by element through this same operator.
  return a.v_ == b.v_;
}

bool VarIsNull(const Variant& v) { return v.IsNull(); }
bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
bool VarIsClear(const Variant& v) { return v.IsNull() || v.IsEmpty(); }
bool VarIsArray(const Variant& v) { return v.IsArray(); }
TVarType VarType(const Variant& v) { return v.VarType(); }

std::string VarToStr(const Variant& v) { return VarIsClear(v) ? std::string() : v.AsString(); }

int VarCompare(const Variant& a, const Variant& b, bool caseInsensitive) {
  bool an = VarIsClear(a), bn = VarIsClear(b);
  if (an || bn) return an == bn ? 0 : an ? -1 : 1;
  if (a.IsNumeric() && b.IsNumeric()) {
    double x = a.AsFloat(), y = b.AsFloat();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.VarType() == varBoolean && b.VarType() == varBoolean) return a.AsBoolean() == b.AsBoolean() ? 0 : a.AsBoolean() ? 1 : -1;
  // Mixed kinds are ordered as text, so the text "10" sorts before the number 9. An array raises
  // here.
  std::string x = a.AsString(), y = b.AsString();
  if (caseInsensitive) return dbtext::CompareText(x, y);
  int c = x.compare(y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}
