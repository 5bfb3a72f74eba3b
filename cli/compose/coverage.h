// Anti-aliased coverage of outlines and lines, in floats, so that every depth gets its own
// precision from the same geometry. A pixel's value comes from the distance of its centre to
// the geometry: exact for straight edges along the pixel grid, within a few percent elsewhere,
// and without seams where lines or outlines meet (the nearest part decides).
#pragma once

#include <cstdint>
#include <vector>

#include "compose/blend.h"
#include "compose/geometry.h"

namespace sonotrace::compose {

// Values of the pixels of `bounds`, row by row.
struct Field {
  Rect bounds;
  std::vector<float> values;
  float at(int32_t x, int32_t y) const {
    return values[static_cast<size_t>(y - bounds.y0) * (bounds.x1 - bounds.x0) + (x - bounds.x0)];
  }
};

// How much of each pixel the outlines fill, by the nonzero rule (open lines are closed),
// within `clip`.
Field fillCoverage(const std::vector<Polyline>& outline, const Rect& clip);

// Lines measured around each pixel within `reach` of them, within `clip`: the distance of the
// pixel's centre to the nearest point of the lines and how far along them that point lies (the
// lines one after another, from the first one's start). Past an open line's end the position
// runs on (below its start, beyond its length), so that the cut there is smooth.
class LineField {
public:
  LineField(const std::vector<Polyline>& lines, double reach, const Rect& clip);

  Rect bounds() const { return bounds_; }
  double length() const { return total_; }
  // The coverage of pixel (x, y) by the lines `width` wide, between positions `from` and `to`
  // along them (cut square there and at the ends of open lines).
  float coverage(int32_t x, int32_t y, double width, double from, double to) const;
  // The point at position `along` (clamped to the lines).
  Point pointAt(double along) const;

private:
  struct Span {
    double start, length;
    bool closed;
  };
  Rect bounds_;
  std::vector<Polyline> lines_;
  std::vector<Span> spans_;
  double total_ = 0;
  std::vector<float> distance_, along_;
  std::vector<uint32_t> line_;
};

} // namespace sonotrace::compose
