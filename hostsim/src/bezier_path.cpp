// Cubic bezier geometry: points, derivatives and arc length.
#include "hostsim/path.h"

#include <array>
#include <cmath>
#include <stdexcept>

namespace hostsim {
namespace {

// Measures and walks cubic segments, whose start point is passed separately because a Cubic holds
// just its two controls and its end. cubicLength integrates the magnitude of cubicDerivative,
// splitting the range until the estimates settle. ArcTable instead adds up straight chords between
// evenly spaced parameters, and pointAt inverts that running sum to turn a distance into a
// parameter, then into a point and tangent. Distances outside the table continue in a straight
// line from the nearer end.
Vec2 add(Vec2 a, Vec2 b) {
  return {a.x + b.x, a.y + b.y};
}
Vec2 sub(Vec2 a, Vec2 b) {
  return {a.x - b.x, a.y - b.y};
}
Vec2 scale(Vec2 a, double s) {
  return {a.x * s, a.y * s};
}
double norm(Vec2 a) {
  return std::hypot(a.x, a.y);
}
bool isZero(Vec2 a) {
  return a.x == 0 && a.y == 0;
}

// A zero vector stays zero instead of dividing by zero. A NaN length also fails the comparison and
// yields zero.
Vec2 unit(Vec2 a) {
  const double n = norm(a);
  return n > 0 ? scale(a, 1 / n) : Vec2{0, 0};
}

double speed(Vec2 p0, const BezierPath::Cubic& c, double t) {
  return norm(cubicDerivative(p0, c, t));
}

// 5-point Gauss-Legendre on [a, b].
double gaussLegendre(Vec2 p0, const BezierPath::Cubic& c, double a, double b) {
  static constexpr std::array<double, 5> x = {0.0, 0.5384693101056831, -0.5384693101056831,
                                              0.9061798459386640, -0.9061798459386640};
  static constexpr std::array<double, 5> w = {0.5688888888888889, 0.4786286704993665,
                                              0.4786286704993665, 0.2369268850561891,
                                              0.2369268850561891};
  // Maps the nodes from [-1, 1] onto [a, b]: for a = 0 and b = 0.5 both half and mid are 0.25, so
  // the first node samples t = 0.25. The weights sum to 2, which half scales back to b - a.
  const double half = (b - a) / 2, mid = (a + b) / 2;
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) sum += w[i] * speed(p0, c, mid + half * x[i]);
  return sum * half;
}

// Splits where the halves disagree with the whole; the depth cap bounds the work near cusps, and
// a non-finite estimate (NaN or infinite points) ends the recursion at once.
double adaptiveLength(Vec2 p0, const BezierPath::Cubic& c, double a, double b, double whole,
                      double tolerance, int depth) {
  const double m = (a + b) / 2;
  const double left = gaussLegendre(p0, c, a, m);
  const double right = gaussLegendre(p0, c, m, b);
  const double both = left + right;
  if (!std::isfinite(both) || depth >= 18 || std::fabs(both - whole) <= tolerance) return both;
  // Each half gets half the tolerance, so the accepted differences add up to no more than the
  // caller's. Passing left and right down saves integrating them again as the next whole.
  return adaptiveLength(p0, c, a, m, left, tolerance / 2, depth + 1) +
         adaptiveLength(p0, c, m, b, right, tolerance / 2, depth + 1);
}

// Directions at the ends, falling back to the next control point where one coincides with the
// end point (the derivative vanishes there).
Vec2 startDirection(Vec2 p0, const BezierPath::Cubic& c) {
  for (Vec2 v : {sub(c.c1, p0), sub(c.c2, p0), sub(c.end, p0)})
    if (!isZero(v)) return v;
  return {0, 0};
}
// These vectors point forward along the curve, as in startDirection, so a positive distance added
// at the end moves away from it.
Vec2 endDirection(Vec2 p0, const BezierPath::Cubic& c) {
  for (Vec2 v : {sub(c.end, c.c2), sub(c.end, c.c1), sub(c.end, p0)})
    if (!isZero(v)) return v;
  return {0, 0};
}

} // namespace

// An open path of n points gets n - 1 segments and a closed one gets n. A single closed point
// therefore yields one zero-length segment, while no points leave only the closed flag set.
BezierPath BezierPath::polyline(const std::vector<Vec2>& points, bool closed) {
  BezierPath path;
  path.closed = closed;
  if (points.empty()) return path;
  path.start = points.front();
  // Controls at the thirds make the derivative equal b - a at every t, so the parameter advances
  // evenly. From (0, 0) to (3, 0) the controls are (1, 0) and (2, 0), and t = 0.5 gives (1.5, 0).
  const auto line = [](Vec2 a, Vec2 b) {
    return Cubic{add(a, scale(sub(b, a), 1.0 / 3)), add(a, scale(sub(b, a), 2.0 / 3)), b};
  };
  for (size_t i = 1; i < points.size(); ++i)
    path.segments.push_back(line(points[i - 1], points[i]));
  if (closed) path.segments.push_back(line(points.back(), points.front()));
  return path;
}

Vec2 cubicPoint(Vec2 p0, const BezierPath::Cubic& c, double t) {
  const double u = 1 - t;
  const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
  return {b0 * p0.x + b1 * c.c1.x + b2 * c.c2.x + b3 * c.end.x,
          b0 * p0.y + b1 * c.c1.y + b2 * c.c2.y + b3 * c.end.y};
}

Vec2 cubicDerivative(Vec2 p0, const BezierPath::Cubic& c, double t) {
  const double u = 1 - t;
  const Vec2 d0 = sub(c.c1, p0), d1 = sub(c.c2, c.c1), d2 = sub(c.end, c.c2);
  return {3 * (u * u * d0.x + 2 * u * t * d1.x + t * t * d2.x),
          3 * (u * u * d0.y + 2 * u * t * d1.y + t * t * d2.y)};
}

double cubicLength(Vec2 p0, const BezierPath::Cubic& c) {
  const double estimate = gaussLegendre(p0, c, 0, 1);
  if (!std::isfinite(estimate)) return estimate;
  return adaptiveLength(p0, c, 0, 1, estimate, 1e-10 * estimate + 1e-13, 0);
}

// Entry k holds the chord length from the start to t = k / resolution, so entries never decrease
// for finite points. pointAt needs at least one chord, hence the lower limit on resolution.
ArcTable::ArcTable(Vec2 p0, const BezierPath::Cubic& c, int32_t resolution) : p0_(p0), c_(c) {
  if (resolution < 1) throw std::invalid_argument("arc table: resolution below 1");
  cumulative_.resize(static_cast<size_t>(resolution) + 1);
  cumulative_[0] = 0;
  Vec2 previous = p0;
  for (int32_t k = 1; k <= resolution; ++k) {
    const Vec2 p = k == resolution ? c.end : cubicPoint(p0, c, double(k) / resolution);
    cumulative_[static_cast<size_t>(k)] =
        cumulative_[static_cast<size_t>(k) - 1] + norm(sub(p, previous));
    previous = p;
  }
}

void ArcTable::pointAt(double distance, Vec2& point, Vec2& tangent) const {
  const double total = length();
  const size_t chords = cumulative_.size() - 1;
  if (distance >= 0 && distance <= total) {
    // The chord holding the distance; the loop is bounded whatever the table holds.
    size_t lo = 0, hi = chords;
    // Keeps cumulative_[lo] <= distance. With entries 0, 2, 4, 8 and distance 5, lo moves to 1,
    // then 2; f is (5 - 4) / 4 = 0.25 and t is 2.25 / 3 = 0.75.
    while (hi - lo > 1) {
      const size_t mid = (lo + hi) / 2;
      if (cumulative_[mid] <= distance)
        lo = mid;
      else
        hi = mid;
    }
    const double chord = cumulative_[lo + 1] - cumulative_[lo];
    // Assumes even speed within a chord, so a finer table follows the curve more closely. A chord
    // of zero length would otherwise divide by zero.
    const double f = chord > 0 ? (distance - cumulative_[lo]) / chord : 0;
    const double t = (double(lo) + f) / double(chords);
    point = cubicPoint(p0_, c_, t);
    tangent = cubicDerivative(p0_, c_, t);
    if (isZero(tangent)) // a cusp: the chord's direction stands in
      tangent = sub(cubicPoint(p0_, c_, double(lo + 1) / double(chords)),
                    cubicPoint(p0_, c_, double(lo) / double(chords)));
    return;
  }
  // The distance is negative, so adding it along the start direction steps backward from p0_. Only
  // the step uses the unit vector; the tangent handed back keeps its own length.
  if (distance < 0) {
    tangent = startDirection(p0_, c_);
    point = add(p0_, scale(unit(tangent), distance));
    return;
  }
  // Beyond the end, or a NaN distance (which stays NaN).
  tangent = endDirection(p0_, c_);
  point = add(c_.end, scale(unit(tangent), distance - total));
}

} // namespace hostsim
