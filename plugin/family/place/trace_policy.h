// What a tracer hands on: the stroke style, the policy that receives the segments, and the form
// of a stroke colour at each pixel depth.
#pragma once

#include <concepts>

#include "host/depth.h"
#include "host/numeric.h"
#include "host/records.h"
#include "place/placement.h"

namespace phonarc {

// The stroke as the parameters give it, before any conversion to a pixel depth.
struct TraceStyle {
  PixelF insideColor;
  PixelF outsideColor;
  double width;    // [pixels] full width at the render resolution
  double softness; // 0 to 1, not scaled
};

// A cell of a picture that tiles an area (a spectrogram's column and band): its corners in order
// around it, which of its edges are part of the picture's outline (bit i: corner i to i + 1),
// its colour with the opacity as alpha, and its middle line with the width across it, for a
// receiver that takes strokes only. Neighbouring cells share their corners exactly.
struct TraceCell {
  LayerPoint corner[4];
  uint32_t outer;
  PixelF color;
  LayerPoint from, to;
  double width;
};

// Where the tracer's segments go. begin() comes once, before the first segment; segment() gets
// the end points in layer coordinates and answers 0 to go on.
template <class P>
concept TracePolicy = requires(P& policy, const TraceStyle& style, double v) {
  { P::kReportsProgress } -> std::convertible_to<bool>;
  policy.begin(style);
  { policy.segment(v, v, v, v) } -> std::same_as<Err>;
};

// The depth's form of a stroke colour: red, green and blue scaled to the full scale and clamped,
// alpha scaled but not clamped (it goes through int32 and keeps its low bits). Single precision,
// rounding by adding 0.5 and truncating.
template <class Pixel> Pixel strokeColor(const PixelF& c) {
  using Channel = typename DepthTraits<Pixel>::Channel;
  constexpr float kFull = DepthTraits<Pixel>::fullScale;
  const auto color = [](float v) -> Channel {
    const float s = v * kFull;
    if (s < 0.0f) return 0;
    if (s > kFull) return static_cast<Channel>(kFull);
    return static_cast<Channel>(truncToInt32(s + 0.5f)); // NaN gives 0
  };
  const auto alpha = [](float v) { return wrapToChannel<Channel>(v * kFull + 0.5f); };
  return Pixel{alpha(c.alpha), color(c.red), color(c.green), color(c.blue)};
}
template <> inline PixelF strokeColor<PixelF>(const PixelF& c) {
  return c;
}

} // namespace phonarc
