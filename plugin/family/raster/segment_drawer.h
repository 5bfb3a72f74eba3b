// The segment drawer: the one entry through which the tracer puts a stroke segment into a
// buffer. It cuts the segment to the clip rectangle grown by the stroke width and hands what is
// left to the scan of its octant class, oriented in that class's directions.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/records.h"
#include "raster/clip.h"
#include "raster/scan.h"
#include "raster/scan_geometry.h"
#include "raster/stroke_style.h"

namespace phonarc {

// Which scan gets a segment of unclipped direction (dx, dy), and whether S and E swap so that
// it travels the class's way. Diagonal ties go to an x-major class except for dx = dy < 0; a
// zero-length segment goes to rightUp, reversed.
struct ScanChoice {
  ScanClass scan;
  bool reversed;
  friend bool operator==(const ScanChoice&, const ScanChoice&) = default;
};

constexpr ScanChoice chooseScan(double dx, double dy) {
  if (dx > 0) {
    if (dy > 0)
      return dy > dx ? ScanChoice{ScanClass::upLeft, true} : ScanChoice{ScanClass::leftUp, true};
    return -dy > dx ? ScanChoice{ScanClass::upRight, false} : ScanChoice{ScanClass::rightUp, false};
  }
  if (dy >= 0)
    return dy > -dx ? ScanChoice{ScanClass::upRight, true} : ScanChoice{ScanClass::rightUp, true};
  return dy > dx ? ScanChoice{ScanClass::leftUp, false} : ScanChoice{ScanClass::upLeft, false};
}

// Clips one stroke segment to `clip` grown by the stroke width and rasterizes what is left.
// Returns 0, or the host's non-zero abort answer unchanged.
//
// Beyond the literal rule, and for the sake of bounded, defined work on any input:
// - a non-finite end point or width, a negative width or one above kMaxStrokeWidth, and a
//   buffer that cannot be written draw nothing (result 0);
// - for the soft scan the bounds grow by the stroke's reach where it exceeds the width;
// - the clip rectangle is first cut to the buffer (pixels outside it are never written, so a
//   larger rectangle only adds work: an INT32-wide one would make a single segment scan for
//   hours) and to 2^26 pixels a side, which keeps every scan coordinate far inside int32; an
//   empty rectangle draws nothing.
// `plot` is the module's own plot except in the benchmark, which counts visits through it;
// `scanner` is the module's fast scan except in the tests and the benchmark, which compare it
// with the reference one.
template <class Pixel, class Plot = PixelPlot, class Scanner = FastScan>
[[nodiscard]] Err drawSegmentWith(const HostCallInfo& host, ClipRect clip, double x0, double y0,
                                  double x1, double y1, const PreparedStroke<Pixel>& stroke,
                                  const PixelBuffer& buffer, Plot plot = {}, Scanner scanner = {}) {
  constexpr int32_t kMaxExtent = 1 << 26; // [pixels] plus the largest width stays below 2^27
  const StrokeStyle<Pixel>& style = stroke.style;
  const double w = style.width;
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) ||
      !std::isfinite(w) || w < 0.0 || w > kMaxStrokeWidth || !isDrawableBuffer<Pixel>(buffer))
    return kErrNone;
  const int32_t left = std::max(clip.left, 0);
  const int32_t top = std::max(clip.top, 0);
  const int32_t right = std::min({clip.right, buffer.width, kMaxExtent});
  const int32_t bottom = std::min({clip.bottom, buffer.height, kMaxExtent});
  if (left >= right || top >= bottom) return kErrNone;

  // Grown by the width, or for the soft scan by the stroke's reach where that is larger (thin
  // strokes, narrow pixels): a cap at a clipped end then never shows inside the rectangle, and
  // a dot or an end just outside it is still drawn where it reaches in.
  double growX = w, growY = w;
  if (style.quality == 1) {
    const StrokeReach reach = softStrokeReach(stroke.plot, pixelAspectRatio(host));
    growX = std::max(w, reach.x);
    growY = std::max(w, reach.y);
  }
  const GrownBounds bounds{left - growX, top - growY, right + growX, bottom + growY};
  const ScanChoice choice = chooseScan(x1 - x0, y1 - y0); // the unclipped direction
  Segment seg{x0, y0, x1, y1};
  if (!clipSegment(bounds, seg)) return kErrNone;
  if (choice.reversed) seg = Segment{seg.x1, seg.y1, seg.x0, seg.y0};

  return withScanClass(choice.scan, [&](auto cls) {
    return scanner.template run<decltype(cls)::value>(host, seg.x0, seg.y0, seg.x1, seg.y1, stroke,
                                                      buffer, plot);
  });
}

// A single segment of a style, its stroke prepared for it alone.
template <class Pixel, class Plot = PixelPlot, class Scanner = FastScan>
[[nodiscard]] Err drawSegmentWith(const HostCallInfo& host, ClipRect clip, double x0, double y0,
                                  double x1, double y1, const StrokeStyle<Pixel>& style,
                                  const PixelBuffer& buffer, Plot plot = {}, Scanner scanner = {}) {
  return drawSegmentWith(host, clip, x0, y0, x1, y1, PreparedStroke<Pixel>(style), buffer, plot,
                         scanner);
}

template <class Pixel>
[[nodiscard]] Err DrawSegment(const HostCallInfo& host, ClipRect clip, double x0, double y0,
                              double x1, double y1, const PreparedStroke<Pixel>& stroke,
                              const PixelBuffer& buffer) {
  return drawSegmentWith(host, clip, x0, y0, x1, y1, stroke, buffer);
}
template <class Pixel>
[[nodiscard]] Err DrawSegment(const HostCallInfo& host, ClipRect clip, double x0, double y0,
                              double x1, double y1, const StrokeStyle<Pixel>& style,
                              const PixelBuffer& buffer) {
  return drawSegmentWith(host, clip, x0, y0, x1, y1, style, buffer);
}

} // namespace phonarc
