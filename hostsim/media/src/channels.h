// Channel conversions the file writers share: the module's full scales (255, 32768, 1.0) onto
// what files and encoders store (8 and 16 bits of 0..255 and 0..65535), rounded to nearest.
#pragma once

#include <algorithm>
#include <cstdint>

namespace hostsim::media::detail {

// 16-bit channels: full scale 32768 <-> 65535. Going up is injective (65535 / 32768 > 1) and the
// way down undoes it exactly; values above full scale are clamped.
inline uint16_t to65535(uint16_t v) {
  const uint32_t c = std::min<uint32_t>(v, 32768);
  return static_cast<uint16_t>((c * 65535u + 16384u) >> 15);
}
inline uint16_t from65535(uint32_t u) {
  return static_cast<uint16_t>((u * 65536u + 65535u) / 131070u);
}
// A 16-bit channel onto 0..255.
inline uint8_t to255(uint16_t v) {
  return static_cast<uint8_t>((std::min<uint32_t>(v, 32768) * 255u + 16384u) >> 15);
}

// Float channels, clamped to 0..1 (NaN as 0).
inline uint8_t unitTo255(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<uint8_t>(v * 255.0 + 0.5);
}
inline uint16_t unitTo65535(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 65535;
  return static_cast<uint16_t>(v * 65535.0 + 0.5);
}

// round(v / 255) for 0 <= v <= 255 * 255 without a division (integer v never ties).
inline uint32_t divide255(uint32_t v) {
  v += 128;
  return (v + (v >> 8)) >> 8;
}

} // namespace hostsim::media::detail
