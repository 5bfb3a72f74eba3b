/*
 * Scales and centres cubic paths inside a pixel frame. fitPaths takes the tight box of the curves
 * from pathBounds, picks one scale for both axes and sends the control points through one affine
 * map. pathBounds adds the points found by turningPoints to the segment ends, so control points
 * lying off the curve do not inflate the box.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "fail.h"
#include "hostsim/media/svg.h"
#include "svg_geometry.h"

namespace hostsim::media {

namespace {

// The t in (0, 1) where one coordinate of a cubic has a turning point: the roots of its
// derivative, a quadratic in t.
template <class F> void turningPoints(double p0, double p1, double p2, double p3, F&& at) {
  const double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  const auto inside = [&](double t) {
    if (t > 0 && t < 1) at(t);
  };
  // With a negligible t² coefficient the derivative is solved as linear, as dividing by 2a would
  // blow up. The 1e-300 brings all-zero coefficients here too. Values 0, 1, 1, 0 give a = 0, b =
  // -2, c = 1: a turn at t = 0.5.
  if (std::fabs(a) < 1e-12 * (std::fabs(b) + std::fabs(c) + 1e-300)) {
    if (b != 0) inside(-c / b);
    return;
  }
  const double disc = b * b - 4 * a * c;
  if (disc < 0) return;
  const double root = std::sqrt(disc);
  inside((-b + root) / (2 * a));
  inside((-b - root) / (2 * a));
}

} // namespace

void pathBounds(const std::vector<BezierPath>& subpaths, Vec2& min, Vec2& max) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Without subpaths the box stays inverted like this.
  min = {inf, inf};
  max = {-inf, -inf};
  const auto add = [&](Vec2 p) {
    min = {std::min(min.x, p.x), std::min(min.y, p.y)};
    max = {std::max(max.x, p.x), std::max(max.y, p.y)};
  };
  for (const BezierPath& path : subpaths) {
    add(path.start);
    for (size_t i = 0; i < path.segments.size(); ++i) {
      const Vec2 p0 = path.segmentStart(i);
      const BezierPath::Cubic& c = path.segments[i];
      add(c.end);
      const auto onCurve = [&](double t) { add(cubicPoint(p0, c, t)); };
      turningPoints(p0.x, c.c1.x, c.c2.x, c.end.x, onCurve);
      turningPoints(p0.y, c.c1.y, c.c2.y, c.end.y, onCurve);
    }
  }
}

void fitPaths(std::vector<BezierPath>& subpaths, PathFit fit, double margin, double width,
              double height) {
  if (fit == PathFit::none || subpaths.empty()) return;
  // The negated comparisons also catch NaN.
  if (!(margin >= 0) || !(width - 2 * margin > 0) || !(height - 2 * margin > 0))
    detail::fail("a margin of " + std::to_string(margin) + " pixels leaves no room on a " +
                 std::to_string(static_cast<long long>(width)) + "x" +
                 std::to_string(static_cast<long long>(height)) + " frame");
  Vec2 min, max;
  pathBounds(subpaths, min, max);
  const double w = max.x - min.x, h = max.y - min.y;
  // A zero extent gives 0, so that axis sets no limit; a single point keeps scale 1 and is only
  // centred.
  const double sx = w > 0 ? (width - 2 * margin) / w : 0;
  const double sy = h > 0 ? (height - 2 * margin) / h : 0;
  double scale = 1;
  if (sx > 0 && sy > 0)
    scale = fit == PathFit::contain ? std::min(sx, sy) : std::max(sx, sy);
  else if (sx > 0 || sy > 0)
    scale = std::max(sx, sy); // a straight line along one axis fits along that axis
  const double cx = (min.x + max.x) / 2, cy = (min.y + max.y) / 2;
  // Box centre goes to frame centre: a 90x30 box at the origin, margin 10 on 200x100, gets scale 2
  // under contain and spans x 10 to 190, y 20 to 80.
  const detail::Affine m{scale, 0, 0, scale, width / 2 - cx * scale, height / 2 - cy * scale};
  for (BezierPath& path : subpaths) {
    detail::transformPath(path, m);
    if (!detail::finitePath(path)) detail::fail("the fitted path leaves the range of coordinates");
  }
}

} // namespace hostsim::media
