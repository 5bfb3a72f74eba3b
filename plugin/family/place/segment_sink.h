// The trace policy of the segment export (general query, kind 2): every segment handed to the
// host's sink with the inside colour in its 8-bit form and the width; the outside colour, the
// softness and the render quality do not go with it.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "place/trace_policy.h"

namespace phonarc {

class SinkPolicy {
public:
  static constexpr bool kReportsProgress = false;

  explicit SinkPolicy(const SegmentSink& sink) : sink_(sink) {}

  void begin(const TraceStyle& style) {
    const Pixel8 c = strokeColor<Pixel8>(style.insideColor);
    argb_[0] = c.alpha;
    argb_[1] = c.red;
    argb_[2] = c.green;
    argb_[3] = c.blue;
    width_ = style.width;
  }
  [[nodiscard]] Err segment(double x0, double y0, double x1, double y1) {
    return sink_.addSegment(argb_, width_, x0, y0, x1, y1, sink_.context);
  }

  // A cell goes as its middle line, as wide as the cell, in its colour and opacity.
  [[nodiscard]] Err cell(const TraceCell& c) {
    const Pixel8 color = strokeColor<Pixel8>(c.color);
    const uint8_t argb[4] = {color.alpha, color.red, color.green, color.blue};
    return sink_.addSegment(argb, c.width, c.from.x, c.from.y, c.to.x, c.to.y, sink_.context);
  }

private:
  const SegmentSink& sink_;
  uint8_t argb_[4] = {};
  double width_ = 0;
};

} // namespace phonarc
