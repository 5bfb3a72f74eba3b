// What differs between the three pixel depths, and nothing else. The plot, the scans and the
// segment drawer are written once over the pixel type and take every depth-dependent step from
// here: the channel type and full scale (the depth's facts, host/depth.h), the thin-stroke peak,
// and the integer (or float) forms of the fall-off alpha, the colour mix and the colour distance
// of the equal-alpha tie-break.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstdlib>

#include "host/depth.h"
#include "host/numeric.h"
#include "host/records.h"

namespace phonarc {

// The vocabulary every depth provides. `Distance` is the type the tie-break sums and compares
// channel differences in.
template <class T>
concept RasterDepth = requires(typename T::Channel c, float f, double d,
                               const typename T::Pixel& p) {
  typename T::Pixel;
  typename T::Channel;
  typename T::Distance;
  { T::fullScale } -> std::convertible_to<typename T::Channel>;
  { T::thinPeakAlpha(d) } -> std::same_as<typename T::Channel>;
  { T::mixFromFraction(f) } -> std::same_as<typename T::Channel>;
  { T::falloffAlpha(c, f) } -> std::same_as<typename T::Channel>;
  { T::mixChannel(c, c, c) } -> std::same_as<typename T::Channel>;
  { T::colorDistance(p, p) } -> std::same_as<typename T::Distance>;
};

// No primary definition: a depth without traits does not compile.
template <class Pixel> struct PixelTraits;

template <> struct PixelTraits<Pixel8> : DepthTraits<Pixel8> {
  using Distance = int32_t;

  // x / 255 rounded to nearest for every x >= 0, without a division; for a negative x (a
  // channel falling from inside to outside) it is used as it stands and may lie one above the
  // nearest value. `>>` of a negative int is an arithmetic shift (floor) since C++20.
  static constexpr int32_t divide255(int32_t x) { return (x + ((x + 128) >> 8) + 128) >> 8; }

  // Peak alpha of a stroke thinner than a pixel: the width scaled and rounded in single
  // precision. Saturating conversion, as the width is host data (the value is in range for
  // every width in [0, 1)).
  static Channel thinPeakAlpha(double width) {
    return static_cast<Channel>(truncToInt32(static_cast<float>(width) * 255.0f + 0.5f));
  }
  // Colour mix 0..255 from the fraction m in [0, 1]; scaled and rounded in single precision.
  static Channel mixFromFraction(float m) {
    return static_cast<Channel>(static_cast<int32_t>(m * 255.0f + 0.5f));
  }
  // peakAlpha x r with r quantised to 0..255 first, so the product stays exact in integers. At
  // the full peak the rounded 255 q / 255 is q itself, for every q of the ramp.
  static Channel falloffAlpha(Channel peak, float r) {
    const int32_t q = static_cast<int32_t>(r * 255.0f + 0.5f);
    return static_cast<Channel>(peak == fullScale ? q : divide255(peak * q));
  }
  static constexpr int32_t mixValue(int32_t inside, int32_t outside, int32_t mix) {
    return inside + divide255(mix * (outside - inside));
  }
  static Channel mixChannel(Channel inside, Channel outside, Channel mix) {
    return static_cast<Channel>(mixValue(inside, outside, mix));
  }
  static Distance colorDistance(const Pixel& p, const Pixel& inside) {
    return std::abs(p.red - inside.red) + std::abs(p.green - inside.green) +
           std::abs(p.blue - inside.blue);
  }
};

template <> struct PixelTraits<Pixel16> : DepthTraits<Pixel16> {
  using Distance = int32_t;

  // peak x q / 32768 with halves rounded down: +0x3fff, one short of half the divisor.
  static constexpr int32_t scaleAlpha(int32_t peak, int32_t q) { return (peak * q + 0x3fff) >> 15; }

  static Channel thinPeakAlpha(double width) {
    return static_cast<Channel>(truncToInt32(static_cast<float>(width) * 32768.0f + 0.5f));
  }
  static Channel mixFromFraction(float m) {
    return static_cast<Channel>(static_cast<int32_t>(m * 32768.0f + 0.5f));
  }
  // At the full peak (32768 q + 0x3fff) >> 15 is q itself, whatever the sign of q.
  static Channel falloffAlpha(Channel peak, float r) {
    const int32_t q = static_cast<int32_t>(r * 32768.0f + 0.5f);
    return static_cast<Channel>(peak == fullScale ? q : scaleAlpha(peak, q));
  }
  // mix x (o - i) / 32768 rounded toward minus infinity, no offset: the channel stays between
  // inside and outside whichever way it falls. |product| < 2^31 even for channels above 32768.
  static constexpr int32_t mixValue(int32_t inside, int32_t outside, int32_t mix) {
    return inside + ((mix * (outside - inside)) >> 15);
  }
  static Channel mixChannel(Channel inside, Channel outside, Channel mix) {
    return static_cast<Channel>(mixValue(inside, outside, mix));
  }
  static Distance colorDistance(const Pixel& p, const Pixel& inside) {
    return std::abs(p.red - inside.red) + std::abs(p.green - inside.green) +
           std::abs(p.blue - inside.blue);
  }
};

template <> struct PixelTraits<PixelF> : DepthTraits<PixelF> {
  using Distance = float;

  // The float depth keeps the single-precision steps of the integer depths and drops their
  // quantisation; nothing is clamped.
  static Channel thinPeakAlpha(double width) { return static_cast<float>(width); }
  static Channel mixFromFraction(float m) { return m; }
  static Channel falloffAlpha(Channel peak, float r) { return r * peak; }
  static Channel mixChannel(Channel inside, Channel outside, Channel mix) {
    return inside + (outside - inside) * mix;
  }
  // Summed in single precision, left to right, so equal colours compare exactly equal.
  static Distance colorDistance(const Pixel& p, const Pixel& inside) {
    return std::abs(p.red - inside.red) + std::abs(p.green - inside.green) +
           std::abs(p.blue - inside.blue);
  }
};

static_assert(RasterDepth<PixelTraits<Pixel8>>);
static_assert(RasterDepth<PixelTraits<Pixel16>>);
static_assert(RasterDepth<PixelTraits<PixelF>>);

} // namespace phonarc
