// The 80-bit extended float as stored in 10 bytes (little-endian): 64-bit
// significand with an explicit integer bit, then 15-bit exponent (bias
// 16383) and the sign in the top bit of the last byte.
//
//   byte 0..7  significand, bit 63 = integer bit
//   byte 8..9  bits 0-14 exponent, bit 15 sign
#ifndef QN_PLATFORM_CORE_EXTENDED_H
#define QN_PLATFORM_CORE_EXTENDED_H

#include <array>
#include <cstdint>

struct Extended80 {
  std::array<uint8_t, 10> bytes{};
};

// Exact for every double (the extended form has more range and precision).
Extended80 DoubleToExtended(double value);
// Rounded to nearest; values beyond the double range become infinity, tiny
// ones zero or subnormal; NaN stays NaN.
double ExtendedToDouble(const Extended80& value);
double ExtendedToDouble(const uint8_t* bytes);
void DoubleToExtended(double value, uint8_t* bytes);

#endif  // QN_PLATFORM_CORE_EXTENDED_H
