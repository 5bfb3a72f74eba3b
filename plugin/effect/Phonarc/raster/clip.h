// Placeholder with the final signature until the segment drawer lands.
#pragma once

#include "host/records.h"
#include "raster/stroke_style.h"

namespace phonarc {

// Clips one stroke segment to `clip` grown by the stroke width and rasterizes what is left.
// Returns 0, or the host's non-zero abort answer unchanged.
template <class Pixel>
Err DrawSegment(const HostCallInfo& host, ClipRect clip, double x0, double y0, double x1,
                double y1, const StrokeStyle<Pixel>& style, const PixelBuffer& buffer) {
  (void)host, (void)clip, (void)x0, (void)y0, (void)x1, (void)y1, (void)style, (void)buffer;
  return 0;
}

} // namespace phonarc
