#include "platform/core/extended.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr int kBias = 16383;

void Store(uint64_t mantissa, unsigned exponent, bool negative, uint8_t* bytes) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(mantissa >> (8 * i));
  unsigned top = (exponent & 0x7FFF) | (negative ? 0x8000 : 0);
  bytes[8] = static_cast<uint8_t>(top);
  bytes[9] = static_cast<uint8_t>(top >> 8);
}

}  // namespace

void DoubleToExtended(double value, uint8_t* bytes) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  bool negative = bits >> 63;
  unsigned exponent = static_cast<unsigned>((bits >> 52) & 0x7FF);
  uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (exponent == 0x7FF) {
    // Infinity keeps only the integer bit; NaN also the quiet bit and payload.
    uint64_t m = uint64_t{1} << 63;
    if (fraction != 0) m |= (uint64_t{1} << 62) | (fraction << 11);
    Store(m, 0x7FFF, negative, bytes);
  } else if (exponent == 0) {
    if (fraction == 0) {
      Store(0, 0, negative, bytes);
      return;
    }
    // A subnormal double is a normal extended value.
    int shift = std::countl_zero(fraction);
    Store(fraction << shift, static_cast<unsigned>(kBias - 1022 - 52 + 63 - shift), negative, bytes);
  } else {
    Store((uint64_t{1} << 63) | (fraction << 11), exponent - 1023 + kBias, negative, bytes);
  }
}

Extended80 DoubleToExtended(double value) {
  Extended80 e;
  DoubleToExtended(value, e.bytes.data());
  return e;
}

double ExtendedToDouble(const uint8_t* bytes) {
  uint64_t mantissa = 0;
  for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | bytes[i];
  unsigned top = bytes[8] | (static_cast<unsigned>(bytes[9]) << 8);
  bool negative = top & 0x8000;
  int exponent = static_cast<int>(top & 0x7FFF);
  double result;
  if (exponent == 0x7FFF) {
    result = (mantissa << 1) == 0 ? HUGE_VAL : std::nan("");
  } else if (mantissa == 0) {
    result = 0.0;
  } else {
    // value = mantissa * 2^(exponent - bias - 63); the conversion of the
    // 64-bit mantissa rounds to nearest, ldexp scales exactly (or to
    // infinity or a subnormal).
    result = std::ldexp(static_cast<double>(mantissa), exponent - kBias - 63);
  }
  return negative ? -result : result;
}

double ExtendedToDouble(const Extended80& value) { return ExtendedToDouble(value.bytes.data()); }
