// Real-to-integer conversions that are defined for every input. C++ leaves the conversion of an
// out-of-range double to an integer undefined, and host values, paths and parameters can hold
// anything: these saturate to the int32 range and map NaN to 0, and are exact for in-range values.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace phonarc {

// Truncation toward zero, saturated.
constexpr int32_t truncToInt32(double v) {
  if (!(v == v)) return 0; // NaN
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// The one rounding rule for placing real values on whole ticks and pixels: floor(v + 0.5), with
// v + 0.5 formed in double precision, so halves go up (2.5 -> 3, -0.5 -> 0, -1.5 -> -1).
inline int32_t roundHalfUp(double v) {
  return truncToInt32(std::floor(v + 0.5));
}

// Conversions whose result is stored in a narrower unsigned channel without clamping: the value
// goes through int32 (saturated as above) and keeps its low bits, so every in-range value is
// exactly what a plain cast gives.
template <class Narrow> constexpr Narrow wrapToChannel(double v) {
  return static_cast<Narrow>(static_cast<uint32_t>(truncToInt32(v)));
}

} // namespace phonarc
