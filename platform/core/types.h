// Value types shared by every layer.
#ifndef QN_PLATFORM_CORE_TYPES_H
#define QN_PLATFORM_CORE_TYPES_H

#include <cstdint>

// Days since 30 December 1899; the fraction is the time of day.
using TDateTime = double;

// A fixed-point amount: a signed 64-bit count of ten-thousandths.
struct Currency {
  int64_t raw = 0;

  static constexpr int64_t kScale = 10000;
  static constexpr Currency FromRaw(int64_t raw) { return Currency{raw}; }
  double ToDouble() const { return static_cast<double>(raw) / kScale; }
  friend constexpr bool operator==(Currency a, Currency b) { return a.raw == b.raw; }
  friend constexpr auto operator<=>(Currency a, Currency b) { return a.raw <=> b.raw; }
};

#endif  // QN_PLATFORM_CORE_TYPES_H
