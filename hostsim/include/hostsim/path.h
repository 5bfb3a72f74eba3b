// Cubic bezier paths as the path suites serve them, measured by arc length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostsim {

struct Vec2 {
  double x = 0, y = 0;
};

// A closed path's last segment ends at `start` (it is the closing segment); a straight segment is
// a cubic with its control points on the line.
struct BezierPath {
  struct Cubic {
    Vec2 c1, c2, end;
  };
  Vec2 start;
  std::vector<Cubic> segments;
  bool closed = false;

  // Through the points with straight segments; closed adds the segment back to the first point.
  static BezierPath polyline(const std::vector<Vec2>& points, bool closed);
  Vec2 segmentStart(size_t segment) const {
    return segment == 0 ? start : segments[segment - 1].end;
  }
};

// Point and first derivative (d/dt) of a cubic at t in [0, 1].
Vec2 cubicPoint(Vec2 p0, const BezierPath::Cubic& c, double t);
Vec2 cubicDerivative(Vec2 p0, const BezierPath::Cubic& c, double t);

// Arc length of a cubic, accurate to about 1e-9 relative (adaptive Gauss-Legendre).
double cubicLength(Vec2 p0, const BezierPath::Cubic& c);

// An arc-length table of `resolution` chords over one cubic, and its inversion.
class ArcTable {
public:
  ArcTable(Vec2 p0, const BezierPath::Cubic& c, int32_t resolution);

  double length() const { return cumulative_.back(); }
  // Point and a tangent at arc length `distance`: inside the table by interpolating t between
  // chords; before 0 along the start tangent, beyond length() along the end tangent.
  void pointAt(double distance, Vec2& point, Vec2& tangent) const;

private:
  Vec2 p0_;
  BezierPath::Cubic c_;
  std::vector<double> cumulative_; // resolution + 1 entries, from 0
};

} // namespace hostsim
