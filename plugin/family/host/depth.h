// The three pixel depths, each described once: its pixel type, channel type, bits per channel,
// the host's format code and the channel's full scale. The module's raster arithmetic builds on
// these (raster/pixel_traits.h); the stand-in host makes and converts buffers by them.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace phonarc {

// No primary definition: a depth without traits does not compile.
template <class P> struct DepthTraits;

template <> struct DepthTraits<Pixel8> {
  using Pixel = Pixel8;
  using Channel = uint8_t;
  static constexpr int32_t bits = 8;
  static constexpr uint32_t format = kFormat8;
  static constexpr Channel fullScale = 255;
};

template <> struct DepthTraits<Pixel16> {
  using Pixel = Pixel16;
  using Channel = uint16_t;
  static constexpr int32_t bits = 16;
  static constexpr uint32_t format = kFormat16;
  static constexpr Channel fullScale = 32768; // not 65535: the host's deep colour scale
};

template <> struct DepthTraits<PixelF> {
  using Pixel = PixelF;
  using Channel = float;
  static constexpr int32_t bits = 32;
  static constexpr uint32_t format = kFormat32;
  static constexpr Channel fullScale = 1.0f;
};

// The one place where a run-time depth becomes a pixel type: calls f(Pixel{}) for 8, 16 or 32
// bits per channel and returns true; any other depth calls nothing and returns false.
template <class F> constexpr bool withDepth(int32_t bits, F&& f) {
  switch (bits) {
  case DepthTraits<Pixel8>::bits:
    f(Pixel8{});
    return true;
  case DepthTraits<Pixel16>::bits:
    f(Pixel16{});
    return true;
  case DepthTraits<PixelF>::bits:
    f(PixelF{});
    return true;
  default:
    return false;
  }
}

// The host's format code of a depth, and the depth of a format code; 0 for neither.
constexpr uint32_t formatOfDepth(int32_t bits) {
  uint32_t format = 0;
  withDepth(bits, [&](auto pixel) { format = DepthTraits<decltype(pixel)>::format; });
  return format;
}
constexpr int32_t depthOfFormat(uint32_t format) {
  if (format == DepthTraits<Pixel8>::format) return DepthTraits<Pixel8>::bits;
  if (format == DepthTraits<Pixel16>::format) return DepthTraits<Pixel16>::bits;
  if (format == DepthTraits<PixelF>::format) return DepthTraits<PixelF>::bits;
  return 0;
}

static_assert(formatOfDepth(16) == kFormat16 && depthOfFormat(kFormat32) == 32);
static_assert(formatOfDepth(24) == 0 && depthOfFormat(0) == 0);

} // namespace phonarc
