// Segment clipping: a stroke segment cut to the clip rectangle grown by the stroke's reach, so
// that the scan is handed only what can show.
#pragma once

namespace phonarc {

struct Segment {
  double x0, y0, x1, y1;
};

// The clip rectangle grown by the full stroke width, as doubles.
struct GrownBounds {
  double left, top, right, bottom;
};

// Cuts `seg` to `b`, side by side in the order left, right, top, bottom, each on the end points
// the previous side left. An end point exactly on a bound is inside. Returns false when nothing
// is left; `seg` then holds no meaning.
inline bool clipSegment(const GrownBounds& b, Segment& seg) {
  double& x0 = seg.x0;
  double& y0 = seg.y0;
  double& x1 = seg.x1;
  double& y1 = seg.y1;
  // One side: `a` is the coordinate the side tests, `o` the other one; `outside` tells whether
  // a value lies beyond the bound.
  const auto side = [](double& a0, double& o0, double& a1, double& o1, double bound,
                       auto outside) -> bool {
    bool startOutside = false;
    if (outside(a0)) {
      if (a1 - a0 == 0.0) return false;
      const double t = (bound - a0) / (a1 - a0);
      o0 = o0 + t * (o1 - o0);
      a0 = bound;
      startOutside = true;
    }
    if (outside(a1)) {
      const double t = (a1 - bound) / (a1 - a0);
      o1 = o1 - t * (o1 - o0);
      a1 = bound;
      if (startOutside) return false;
    }
    return true;
  };
  return side(x0, y0, x1, y1, b.left, [&](double v) { return v < b.left; }) &&
         side(x0, y0, x1, y1, b.right, [&](double v) { return v > b.right; }) &&
         side(y0, x0, y1, x1, b.top, [&](double v) { return v < b.top; }) &&
         side(y0, x0, y1, x1, b.bottom, [&](double v) { return v > b.bottom; });
}

} // namespace phonarc
