// Pixel plotting and blending: a distance from the stroke becomes an alpha and a colour between
// the inside and the outside colour, merged into the buffer by keeping the stronger alpha.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/records.h"
#include "raster/pixel_traits.h"

namespace phonarc {

// Everything the plot needs for one segment, prepared once by the scan that owns it. After
// preparation only `alpha` changes.
template <class Pixel> struct PlotState {
  using Channel = typename PixelTraits<Pixel>::Channel;
  double coverageScale; // 2 / width: the nominal edge maps to 1; 0 for a width of 0
  double rampSlope;     // share of peakAlpha lost per pixel beyond innerRadius
  double innerRadius;   // [pixels] up to here the alpha is peakAlpha
  double outerRadius;   // [pixels] from here on the alpha is 0
  Channel alpha;        // the latest plotPixel's alpha, written to the buffer or not
  Channel peakAlpha;    // alpha of the opaque core
  double contrast;      // share of the inside-to-outside range: 1 from 4 pixels wide, less below
  double width;         // [pixels] full stroke width
  Pixel insideColor;    // on the centre line; alpha unused
  Pixel outsideColor;   // at the nominal edge and beyond; alpha unused
};

// A buffer the plot may write: pixels present, and rows long enough for the width. Checked once
// per segment; the plot itself only tests the position against width and height.
template <class Pixel> bool isDrawableBuffer(const PixelBuffer& buffer) {
  if (buffer.pixels == nullptr || buffer.width <= 0 || buffer.height <= 0) return false;
  const int64_t rowBytes = int64_t{buffer.width} * int64_t{sizeof(Pixel)};
  return std::abs(int64_t{buffer.rowStride}) >= rowBytes;
}

// Start of the pixel at (x, y), which must lie inside the buffer. Rows go through rowStride
// only, in 64-bit arithmetic.
template <class Pixel> uint8_t* pixelAddress(const PixelBuffer& buffer, int32_t x, int32_t y) {
  return static_cast<uint8_t*>(buffer.pixels) + int64_t{y} * int64_t{buffer.rowStride} +
         int64_t{x} * int64_t{sizeof(Pixel)};
}

// width: full stroke width [pixels], softness 0..1. The width is host data: one that is negative
// or not finite prepares a stroke of width 0 (nothing is written), and the softness is held to
// 0..1 (NaN as 0), so every later step stays within its numeric range.
template <class Pixel>
PlotState<Pixel> preparePlotState(double width, double softness, const Pixel& insideColor,
                                  const Pixel& outsideColor) {
  using T = PixelTraits<Pixel>;
  const double w = (std::isfinite(width) && width > 0.0) ? width : 0.0;
  const double s = softness > 0.0 ? (softness < 1.0 ? softness : 1.0) : 0.0;
  PlotState<Pixel> st{};
  st.width = w;
  st.insideColor = insideColor;
  st.outsideColor = outsideColor;
  st.coverageScale = w == 0.0 ? 0.0 : 2.0 / w;
  if (w >= 1.0) {
    st.innerRadius = (w - 1.0) * 0.5 * (1.0 - s);
    st.rampSlope = 1.0 / (s * (w - 1.0) + 1.0);
    st.outerRadius = st.innerRadius + 1.0 / st.rampSlope;
    st.peakAlpha = T::fullScale;
  } else {
    // A stroke thinner than a pixel keeps a one-pixel fall-off from a peak scaled by its width.
    st.innerRadius = 0.0;
    st.rampSlope = 1.0;
    st.outerRadius = 1.0;
    st.peakAlpha = T::thinPeakAlpha(w);
  }
  st.contrast = w >= 4.0 ? 1.0 : 0.25 * w;
  st.alpha = 0;
  return st;
}

// The alpha at distance a >= 0 from the stroke: the plot's own rule, shared with the scans that
// only need to know whether a pixel would be lit.
template <class Pixel>
inline typename PixelTraits<Pixel>::Channel plotAlpha(const PlotState<Pixel>& st, double a) {
  using T = PixelTraits<Pixel>;
  if (a == 0.0 || a < st.innerRadius) return st.peakAlpha;
  if (a < st.outerRadius) {
    // r in double, then single precision, as the integer depths quantise it from a float.
    const float r = static_cast<float>(1.0 - (a - st.innerRadius) * st.rampSlope);
    return T::falloffAlpha(st.peakAlpha, r);
  }
  return 0;
}

// The colour mix at coverage t, 0 meaning the inside colour and the full scale the outside one:
// t to single precision, less 0.5 in single, times contrast plus 0.5 in double, then back
// to single.
template <class Pixel>
inline typename PixelTraits<Pixel>::Channel mixAtCoverage(const PlotState<Pixel>& st, double t) {
  const float centred = static_cast<float>(t) - 0.5f;
  const float m = static_cast<float>(static_cast<double>(centred) * st.contrast + 0.5);
  return PixelTraits<Pixel>::mixFromFraction(m);
}
// t: 0 on the centre line, 1 at the nominal edge and beyond.
template <class Pixel>
inline typename PixelTraits<Pixel>::Channel plotMix(const PlotState<Pixel>& st, double a) {
  return mixAtCoverage(st, std::min(1.0, st.coverageScale * a));
}

// The colour of a mix, its alpha left 0.
template <class Pixel>
inline Pixel mixedColor(const PlotState<Pixel>& st, typename PixelTraits<Pixel>::Channel mix) {
  using T = PixelTraits<Pixel>;
  const Pixel& in = st.insideColor;
  const Pixel& out = st.outsideColor;
  return Pixel{0, T::mixChannel(in.red, out.red, mix), T::mixChannel(in.green, out.green, mix),
               T::mixChannel(in.blue, out.blue, mix)};
}

// Whether a pixel of `alpha`, at least the old one's, and `color` replaces `old`: the stronger
// alpha wins; at equal alpha the colour nearer the inside colour, and at equal nearness the one
// already there.
template <class Pixel>
inline bool replaces(const PlotState<Pixel>& st, typename PixelTraits<Pixel>::Channel alpha,
                     const Pixel& color, const Pixel& old) {
  using T = PixelTraits<Pixel>;
  return alpha > old.alpha ||
         T::colorDistance(color, st.insideColor) < T::colorDistance(old, st.insideColor);
}

// Merges `alpha` (not 0), at distance a, into the pixel that starts at `at` on the buffer.
// `colorOf(a)` gives the mixed colour; the scans hand a table of the segment's mixes, the plot
// computes it.
template <class Pixel, class ColorOf>
inline void blendInto(const PlotState<Pixel>& st, uint8_t* at,
                      typename PixelTraits<Pixel>::Channel alpha, double a,
                      const ColorOf& colorOf) {
  // Copied, not dereferenced: the host's row stride need not keep pixels aligned.
  Pixel old;
  std::memcpy(&old, at, sizeof(Pixel));
  // The stronger alpha wins; a weaker one (or a stored alpha that is not a number) leaves the
  // pixel as it is, so its colour is not needed.
  if (!(alpha >= old.alpha)) return;
  const Pixel color = colorOf(a);
  if (replaces(st, alpha, color, old)) {
    // The colour as it stands, then its alpha over it: the pixel is written whole, without
    // taking the colour apart to put the alpha in.
    std::memcpy(at, &color, sizeof(Pixel));
    std::memcpy(at + offsetof(Pixel, alpha), &alpha, sizeof alpha);
  }
}

// blendInto for a pixel whose alpha (not 0) is already its own: one store writes it whole.
template <class Pixel> inline void mergeShade(const PlotState<Pixel>& st, uint8_t* at, Pixel p) {
  Pixel old;
  std::memcpy(&old, at, sizeof(Pixel));
  if (!(p.alpha >= old.alpha)) return;
  if (replaces(st, p.alpha, p, old)) std::memcpy(at, &p, sizeof(Pixel));
}

// Plots the pixel at (x, y), which may lie outside the buffer, at `distance` from the stroke
// (only its magnitude counts). Sets state.alpha whether or not the pixel is written.
template <class Pixel>
inline void plotPixel(PlotState<Pixel>& st, int32_t x, int32_t y, double distance,
                      const PixelBuffer& buffer) {
  const double a = std::fabs(distance);
  const auto alpha = plotAlpha(st, a);
  st.alpha = alpha; // before the position test: the scan steers by it off the buffer too

  if (alpha == 0 || x < 0 || y < 0 || x >= buffer.width || y >= buffer.height) return;
  blendInto(st, pixelAddress<Pixel>(buffer, x, y), alpha, a,
            [&st](double d) { return mixedColor(st, plotMix(st, d)); });
}

// The plot as the scans take it. They take the plot as a parameter only so that the benchmark
// can count visits and the tests can record them; in the module it is always this one, inlined.
struct PixelPlot {
  template <class Pixel>
  void operator()(PlotState<Pixel>& st, int32_t x, int32_t y, double distance,
                  const PixelBuffer& buffer) const {
    plotPixel(st, x, y, distance, buffer);
  }
};

} // namespace phonarc
