// Shared by the SVG path data parser and the SVG file reader.
#pragma once

#include <cmath>

#include <hostsim/path.h>

namespace hostsim::media::detail {

// x' = a x + c y + e, y' = b x + d y + f (the SVG matrix(a b c d e f) order). Affine maps carry
// cubics onto cubics exactly, so a transformed path is its transformed control points.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  Vec2 operator()(Vec2 p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  // this after `inner`: (this * inner)(p) = this(inner(p)).
  Affine operator*(const Affine& m) const {
    return {a * m.a + c * m.b, b * m.a + d * m.b,     a * m.c + c * m.d,
            b * m.c + d * m.d, a * m.e + c * m.f + e, b * m.e + d * m.f + f};
  }
  bool identity() const { return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0; }
};

inline void transformPath(BezierPath& path, const Affine& m) {
  path.start = m(path.start);
  for (auto& s : path.segments) {
    s.c1 = m(s.c1);
    s.c2 = m(s.c2);
    s.end = m(s.end);
  }
}

// Huge but finite numbers can still overflow in arcs and transforms; no caller wants inf or NaN.
inline bool finitePath(const BezierPath& path) {
  const auto ok = [](Vec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  if (!ok(path.start)) return false;
  for (const auto& s : path.segments)
    if (!ok(s.c1) || !ok(s.c2) || !ok(s.end)) return false;
  return true;
}

} // namespace hostsim::media::detail
