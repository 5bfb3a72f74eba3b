/*
 * Builds the outlines and centre lines of shapes and progress marks as polylines, and the boxes
 * that place them on the frame. Curves are flattened in the shape's own units, before any
 * transform, with the tolerance given by the caller. placeBox() yields the size to build with and
 * the matrix that transformed() then applies to the points. Closed polylines do not repeat their
 * first point, and code that walks them adds the closing segment itself.
 */
#include "compose/geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include <hostsim/error.h>
#include <hostsim/media/svg.h>

namespace sonotrace::compose {
namespace {

constexpr double kPi = std::numbers::pi;

// Points on an arc of an ellipse from angle `from` to `to` [radians, clockwise on the screen],
// close enough that no chord strays more than `tolerance` from the curve; the first point is
// left out so that arcs join without repeats.
void appendArc(std::vector<Point>& out, Point centre, double rx, double ry, double from, double to,
               double tolerance) {
  const double r = std::max(rx, ry);
  // A chord spanning angle s strays r * (1 - cos(s / 2)) from its circle, solved here for s. The
  // larger radius serves for an ellipse, which is that circle squeezed. With r = 100 and tolerance
  // 0.1 the step is about 0.089, so a quarter turn takes 18 pieces. An arc no larger than the
  // tolerance gets quarter turns.
  const double step = r > tolerance ? 2 * std::acos(std::max(-1.0, 1 - tolerance / r)) : kPi / 2;
  const int n = clampToInt(std::ceil(std::abs(to - from) / step), 1, 100000);
  for (int i = 1; i <= n; ++i) {
    const double t = from + (to - from) * i / n;
    out.push_back({centre.x + rx * std::cos(t), centre.y + ry * std::sin(t)});
  }
}

Polyline flatten(const hostsim::BezierPath& path, double tolerance) {
  Polyline line;
  line.closed = path.closed;
  line.points.push_back({path.start.x, path.start.y});
  hostsim::Vec2 p0 = path.start;
  for (const auto& c : path.segments) {
    // Wang's bound: this many pieces keep every chord within the tolerance.
    const double ddx =
        std::max(std::abs(p0.x - 2 * c.c1.x + c.c2.x), std::abs(c.c1.x - 2 * c.c2.x + c.end.x));
    const double ddy =
        std::max(std::abs(p0.y - 2 * c.c1.y + c.c2.y), std::abs(c.c1.y - 2 * c.c2.y + c.end.y));
    const double m = std::hypot(ddx, ddy);
    // A straight curve with evenly spaced controls has m = 0 and stays one piece. Controls (0, 0),
    // (0, 100), (100, 100), (100, 0) give m = 141.4, so 33 pieces at tolerance 0.1. At the cap of
    // 4096 the tolerance may no longer hold.
    const int n = clampToInt(std::ceil(std::sqrt(0.75 * m / tolerance)), 1, 4096);
    for (int i = 1; i <= n; ++i) {
      const hostsim::Vec2 q = hostsim::cubicPoint(p0, c, double(i) / n);
      line.points.push_back({q.x, q.y});
    }
    p0 = c.end;
  }
  // A closing segment back onto the start point adds nothing to a closed line.
  if (line.closed && line.points.size() > 1) {
    const Point a = line.points.front(), b = line.points.back();
    if (std::abs(a.x - b.x) < 1e-12 && std::abs(a.y - b.y) < 1e-12) line.points.pop_back();
  }
  return line;
}

// Path data flattened, refused when it would take more points than any frame can show.
constexpr size_t kMostPoints = size_t{1} << 22;

std::vector<Polyline> pathLines(const std::string& data, double tolerance) {
  std::vector<Polyline> lines;
  size_t points = 0;
  for (const hostsim::BezierPath& p : hostsim::media::parseSvgPathData(data)) {
    lines.push_back(flatten(p, tolerance));
    // Counted across all the subpaths together, after each one is flattened, so many small
    // subpaths are refused just like one huge one.
    points += lines.back().points.size();
    if (points > kMostPoints)
      throw hostsim::HostError("path data: too detailed to draw (more than " +
                               std::to_string(kMostPoints) + " points at this size)");
  }
  return lines;
}

Polyline roundedRect(double w, double h, double radius, double tolerance) {
  Polyline line;
  line.closed = true;
  // At most half the shorter side, so that neighbouring corners do not overlap: a 100 x 40 box
  // with radius 30 gets 20.
  const double r = std::clamp(radius, 0.0, std::min(w, h) / 2);
  if (r <= 0) {
    line.points = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    return line;
  }
  // Clockwise from the end of the top-left corner.
  line.points.push_back({r, 0});
  // Each straight edge's end is added by hand because appendArc leaves out the first point of its
  // arc.
  line.points.push_back({w - r, 0});
  appendArc(line.points, {w - r, r}, r, r, -kPi / 2, 0, tolerance);
  line.points.push_back({w, h - r});
  appendArc(line.points, {w - r, h - r}, r, r, 0, kPi / 2, tolerance);
  line.points.push_back({r, h});
  appendArc(line.points, {r, h - r}, r, r, kPi / 2, kPi, tolerance);
  line.points.push_back({0, r});
  appendArc(line.points, {r, r}, r, r, kPi, 1.5 * kPi, tolerance);
  line.points.pop_back(); // the start point again
  return line;
}

// A whole ellipse, clockwise from its top.
Polyline ellipse(Point centre, double rx, double ry, double tolerance) {
  Polyline line;
  line.closed = true;
  line.points.push_back({centre.x, centre.y - ry});
  appendArc(line.points, centre, rx, ry, -kPi / 2, 1.5 * kPi, tolerance);
  // The full turn ends on the top point again, which a closed line must not repeat.
  line.points.pop_back();
  return line;
}

} // namespace

Affine Affine::inverse() const {
  const double det = a * d - b * c;
  // Written as a negated comparison so that a NaN determinant also takes this way out, along with
  // a matrix that flattens the plane.
  if (!(std::abs(det) > 1e-300)) return {};
  Affine r{d / det, -b / det, -c / det, a / det, 0, 0};
  // The offset is chosen so that the point (e, f), where the origin was sent, comes back to the
  // origin.
  r.e = -(r.a * e + r.c * f);
  r.f = -(r.b * e + r.d * f);
  return r;
}

Box placeBox(const Placement& place, double frameWidth, double frameHeight, double naturalWidth,
             double naturalHeight) {
  const bool natural = naturalWidth > 0 && naturalHeight > 0;
  Box box;
  if (place.width && place.height) {
    box.width = place.width->pixels(frameWidth);
    box.height = place.height->pixels(frameHeight);
  } else if (place.width) {
    box.width = place.width->pixels(frameWidth);
    // One given side sets the other by the natural proportions: a 400 x 200 picture with width 100
    // becomes 50 high. Without a natural size the other side fills the frame.
    box.height = natural ? box.width * naturalHeight / naturalWidth : frameHeight;
  } else if (place.height) {
    box.height = place.height->pixels(frameHeight);
    box.width = natural ? box.height * naturalWidth / naturalHeight : frameWidth;
  } else {
    box.width = natural ? naturalWidth : frameWidth;
    box.height = natural ? naturalHeight : frameHeight;
  }
  const int a = static_cast<int>(place.anchor);
  // The anchors count row by row in threes, so their order in the enum matters. Value 5 is column
  // 2, row 1: the middle of the right edge. The division a / 3 has to stay in integers.
  const double ax = (a % 3) * 0.5 * box.width, ay = (a / 3) * 0.5 * box.height;
  const double turn = place.rotation * kPi / 180;
  const double s = place.scale;
  Affine& t = box.toFrame;
  t.a = s * std::cos(turn);
  t.b = s * std::sin(turn);
  t.c = -t.b;
  t.d = t.a;
  if (place.rotation == 0) { // exact for the common case
    t.a = t.d = s;
    t.b = t.c = 0;
  }
  // The anchor point lands on (x, y), so scaling and turning happen around it. A 100 x 50 box
  // anchored at its centre on (300, 200) with scale 2 gets the offset (200, 150) and spans 200 to
  // 400 by 150 to 250.
  t.e = place.x.pixels(frameWidth) - (t.a * ax + t.c * ay);
  t.f = place.y.pixels(frameHeight) - (t.b * ax + t.d * ay);
  return box;
}

std::vector<Polyline> shapeOutline(const ShapeValues& shape, double width, double height,
                                   double tolerance) {
  switch (shape.kind) {
  case ShapeValues::Kind::rect:
    return {roundedRect(width, height, shape.radius, tolerance)};
  case ShapeValues::Kind::ellipse:
    return {ellipse({width / 2, height / 2}, width / 2, height / 2, tolerance)};
  case ShapeValues::Kind::path:
    break;
  }
  // Path data keeps its own coordinates: width and height do not stretch it.
  return pathLines(shape.path, tolerance);
}

double progressThickness(const ProgressValues& progress, double width, double height) {
  // Zero or less means not set, and the style then chooses: the full box height for a bar, a tenth
  // of the shorter side for a ring, 6 for a path.
  if (progress.thickness > 0) return progress.thickness;
  switch (progress.style) {
  case ProgressValues::Style::bar:
    return height;
  case ProgressValues::Style::ring:
    return std::min(width, height) / 10;
  case ProgressValues::Style::path:
    break;
  }
  return 6;
}

std::vector<Polyline> progressLine(const ProgressValues& progress, double width, double height,
                                   double tolerance) {
  switch (progress.style) {
  case ProgressValues::Style::bar:
    return {Polyline{{{0, height / 2}, {width, height / 2}}, false}};
  case ProgressValues::Style::ring: {
    // Drawn in by half the thickness so that the stroke's outer edge touches the box: at 200 x 200
    // the default thickness is 20 and the radius 90. A stroke thicker than the box leaves radius
    // 0.
    const double r =
        std::max(0.0, std::min(width, height) / 2 - progressThickness(progress, width, height) / 2);
    return {ellipse({width / 2, height / 2}, r, r, tolerance)};
  }
  case ProgressValues::Style::path:
    break;
  }
  return pathLines(progress.path, tolerance);
}

// Only the points move, so the flattening error grows with the matrix: a caller that wants a
// tolerance in frame pixels has to divide it by the scale before flattening.
std::vector<Polyline> transformed(std::vector<Polyline> lines, const Affine& toFrame) {
  for (Polyline& line : lines)
    for (Point& p : line.points) p = toFrame.apply(p);
  return lines;
}

std::vector<Polyline> linePart(const std::vector<Polyline>& lines, double from, double to) {
  std::vector<Polyline> parts;
  double start = 0;
  for (const Polyline& l : lines) {
    std::vector<Point> pts = l.points;
    if (l.closed && !pts.empty()) pts.push_back(pts.front());
    double length = 0;
    for (size_t i = 1; i < pts.size(); ++i)
      length += std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    // The range in this line's own positions. With lines of 10 and 5, the range 8 to 12 takes 8 to
    // 10 of the first and 0 to 2 of the second.
    const double lo = std::max(from - start, 0.0), hi = std::min(to - start, length);
    // Advanced before the skip below, so that lines outside the range still count towards the
    // positions of later ones.
    start += length;
    if (!(hi > lo)) continue;
    Polyline part;
    double at = 0;
    for (size_t i = 1; i < pts.size(); ++i) {
      const Point a = pts[i - 1], b = pts[i];
      const double len = std::hypot(b.x - a.x, b.y - a.y);
      const auto point = [&](double s) {
        const double t = len > 0 ? (s - at) / len : 0;
        return Point{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
      };
      // Both ends are inclusive, so a cut exactly on a corner can put that corner in twice, as a
      // segment of no length.
      if (at + len >= lo && at <= hi) {
        if (part.points.empty()) part.points.push_back(point(std::max(lo, at)));
        part.points.push_back(point(std::min(hi, at + len)));
      }
      at += len;
    }
    // A closed line stays closed only when all of it is kept; its last point is then the start
    // again and is dropped. Any shorter part is open, and a range past the end does not wrap round
    // to the start.
    part.closed = l.closed && lo <= 0 && hi >= length;
    if (part.closed) part.points.pop_back();
    parts.push_back(std::move(part));
  }
  return parts;
}

double largestScale(const Affine& t) {
  // The lengths of the two transformed unit axes; for a matrix from placeBox() both equal the size
  // of its scale at any rotation. The floor keeps the result above zero, so it can be divided by.
  return std::max({std::hypot(t.a, t.b), std::hypot(t.c, t.d), 1e-9});
}

double playedFraction(int64_t frame, int64_t first, int64_t last) {
  // A range of one frame or less counts as fully played, which also avoids dividing by zero.
  // Otherwise `last` itself gives 1: from 0 to 99, frame 49 gives about 0.495 and frame 99 gives
  // 1.
  if (last <= first) return 1;
  return std::clamp(static_cast<double>(frame - first) / static_cast<double>(last - first), 0.0,
                    1.0);
}

} // namespace sonotrace::compose
