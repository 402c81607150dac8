// Rounding of scaled coordinates: to the nearest whole number, halves away
// from zero, saturated to the target type; not-a-number gives 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace zuvor::capture {

template <class Int>
Int round_saturated(double value) {
  if (std::isnan(value)) return 0;
  double r = std::round(value);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (r >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(r);
}

}  // namespace zuvor::capture
