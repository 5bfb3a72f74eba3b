// A tracer's segments drawn into a target buffer at a pixel depth.
#pragma once

#include <cmath>
#include <optional>

#include "host/records.h"
#include "place/trace_policy.h"
#include "raster/cell_fill.h"
#include "raster/prepared_stroke.h"
#include "raster/segment_drawer.h"
#include "raster/stroke_style.h"

namespace phonarc {

// What the render step hands the tracer: the buffer drawn into and the area it may change.
struct DrawTarget {
  PixelBuffer buffer;
  ClipRect clip;
};

// Segments go to the segment drawer of the depth, shifted from layer positions to the target's
// pixels; progress is reported.
template <class Pixel> class RasterPolicy {
public:
  static constexpr bool kReportsProgress = true;

  RasterPolicy(const HostCallInfo& info, const DrawTarget& target) : info_(info), target_(target) {}

  // The stroke is prepared once here, for all of its segments.
  void begin(const TraceStyle& s) {
    stroke_.emplace(StrokeStyle<Pixel>{strokeColor<Pixel>(s.insideColor),
                                       strokeColor<Pixel>(s.outsideColor), s.width, s.softness,
                                       info_.renderQuality});
  }
  [[nodiscard]] Err segment(double x0, double y0, double x1, double y1) {
    if (!stroke_) return kErrNone;
    const double ox = target_.buffer.layerOffsetX, oy = target_.buffer.layerOffsetY;
    return DrawSegment<Pixel>(info_, target_.clip, x0 - ox, y0 - oy, x1 - ox, y1 - oy, *stroke_,
                              target_.buffer);
  }

  // A cell is filled, not stroked: its colour's alpha is its opacity.
  [[nodiscard]] Err cell(const TraceCell& c) {
    const double ox = target_.buffer.layerOffsetX, oy = target_.buffer.layerOffsetY;
    CellQuad q{};
    for (int i = 0; i < 4; ++i) q.corner[i] = {c.corner[i].x - ox, c.corner[i].y - oy};
    q.outer = c.outer;
    const float opacity = std::isfinite(c.color.alpha) ? c.color.alpha : 0.0f;
    fillCell<Pixel>(target_.clip, q, strokeColor<Pixel>(c.color), opacity, info_.renderQuality == 1,
                    target_.buffer);
    return kErrNone;
  }

private:
  const HostCallInfo& info_;
  const DrawTarget& target_;
  std::optional<PreparedStroke<Pixel>> stroke_;
};

} // namespace phonarc
