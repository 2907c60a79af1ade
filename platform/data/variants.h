// Variant: a value of any of the types fields and parameters carry, or
// Unassigned (never given a value) or Null (a field without a value).
//
// Conversions follow the class library: Unassigned reads as 0, "" or false;
// Null refuses every conversion with EVariantError "Invalid variant type
// conversion" (VarToStr alone reads it as ""); a text converts to a number,
// date or boolean when it parses, else EConvertError with the usual text
// ("'abc' is not a valid integer value").
#ifndef QN_PLATFORM_DATA_VARIANTS_H
#define QN_PLATFORM_DATA_VARIANTS_H

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/types.h"

// Variant type codes (the class library's numbering).
enum TVarType : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varBoolean = 0x000B,
  varByte = 0x0011,
  varWord = 0x0012,
  varInt64 = 0x0014,
  varString = 0x0100,
  varBytes = 0x2011,  // an array of bytes
  varArray = 0x200C,  // an array of variants
};

class Variant {
 public:
  struct Date { TDateTime value; };
  using Bytes = std::vector<uint8_t>;
  using Array = std::vector<Variant>;

  Variant() = default;  // Unassigned
  static Variant Null();
  Variant(bool v) : v_(v) {}
  Variant(int16_t v) : v_(v) {}
  Variant(uint8_t v) : v_(static_cast<uint16_t>(v)), type_(varByte) {}
  Variant(uint16_t v) : v_(v) {}
  Variant(int32_t v) : v_(v) {}
  Variant(int64_t v) : v_(v) {}
  Variant(double v) : v_(v) {}
  Variant(Currency v) : v_(v) {}
  Variant(Date v) : v_(v) {}
  Variant(const char* v) : v_(std::string(v)) {}
  Variant(std::string v) : v_(std::move(v)) {}
  Variant(std::string_view v) : v_(std::string(v)) {}
  Variant(Bytes v) : v_(std::move(v)) {}
  Variant(Array v) : v_(std::move(v)) {}
  static Variant FromDateTime(TDateTime v) { return Variant(Date{v}); }

  TVarType VarType() const;
  bool IsEmpty() const { return v_.index() == 0; }
  bool IsNull() const { return v_.index() == 1; }
  bool IsArray() const { return std::holds_alternative<Array>(v_); }
  bool IsString() const { return std::holds_alternative<std::string>(v_); }
  // Integer, floating, currency or date types (not text, not boolean).
  bool IsNumeric() const;

  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  Bytes AsBytes() const;

  // Elements of an array (VarArrayOf); raises for a value that is not one.
  const Array& Elements() const;
  int ArrayHighBound() const { return static_cast<int>(Elements().size()) - 1; }
  const Variant& operator[](int index) const;

  // Same type class and equal value; numbers compare by value across types
  // and texts by bytes. Null equals Null only.
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  using Storage = std::variant<std::monostate, NullTag, bool, int16_t, uint16_t, int32_t, int64_t, double, Currency,
                               Date, std::string, Bytes, Array>;
  Storage v_;
  TVarType type_ = varEmpty;  // set only where the storage alone cannot tell (varByte)
};

inline const Variant Unassigned{};
Variant VarArrayOf(std::vector<Variant> items);

bool VarIsNull(const Variant& v);
bool VarIsEmpty(const Variant& v);
// Null or Unassigned.
bool VarIsClear(const Variant& v);
bool VarIsArray(const Variant& v);
TVarType VarType(const Variant& v);
// Null and Unassigned give "".
std::string VarToStr(const Variant& v);
// -1, 0 or 1; Null sorts before every value. Texts compare by bytes unless
// caseInsensitive is set.
int VarCompare(const Variant& a, const Variant& b, bool caseInsensitive = false);

#endif  // QN_PLATFORM_DATA_VARIANTS_H
