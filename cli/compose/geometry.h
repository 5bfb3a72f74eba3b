// Where a layer lies on the frame, and the outlines of shapes and progress lines in frame pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compose/values.h"

namespace sonotrace::compose {

struct Point {
  double x = 0, y = 0;
};

// x' = a·x + c·y + e, y' = b·x + d·y + f.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  Affine inverse() const; // the identity for a transform that cannot be inverted
  bool translationOnly() const { return a == 1 && b == 0 && c == 0 && d == 1; }
};

// A layer's box on the frame: its size [pixels] and the transform from the box's own pixels
// (0,0 its top-left corner) to the frame's.
struct Box {
  double width = 0, height = 0;
  Affine toFrame;
};

// The box of `place` on a `frameWidth` x `frameHeight` frame. `naturalWidth`/`naturalHeight`
// (a picture's own size; 0 for none) give a missing width or height, keeping the aspect when
// only one is given; without them a missing side is the frame's.
Box placeBox(const Placement& place, double frameWidth, double frameHeight, double naturalWidth = 0,
             double naturalHeight = 0);

// A run of points joined by straight lines, closed back to its first or open.
struct Polyline {
  std::vector<Point> points;
  bool closed = false;
};

// The outline of a shape in its box's pixels. Throws hostsim::HostError for bad path data.
std::vector<Polyline> shapeOutline(const ShapeValues& shape, double width, double height,
                                   double tolerance);
// The line a progress layer is drawn along, in its box's pixels, played from its start.
std::vector<Polyline> progressLine(const ProgressValues& progress, double width, double height,
                                   double tolerance);
// The thickness a progress line is drawn with, its zero replaced by the style's own.
double progressThickness(const ProgressValues& progress, double width, double height);

// Lines in the box's pixels taken to the frame's.
std::vector<Polyline> transformed(std::vector<Polyline> lines, const Affine& toFrame);

// The part of the lines between positions `from` and `to` along them (the lines one after
// another), as open lines; a closed line's part may run on over its start.
std::vector<Polyline> linePart(const std::vector<Polyline>& lines, double from, double to);

// `v` as an integer within [lo, hi]; lo for what is not a number.
inline int32_t clampToInt(double v, int32_t lo, int32_t hi) {
  if (!(v >= lo)) return lo;
  return v <= hi ? static_cast<int32_t>(v) : hi;
}

// How much a box pixel may grow on the frame: flattening tolerances divide by it.
double largestScale(const Affine& t);

} // namespace sonotrace::compose
