/*
 * Turns polylines into pixel values by measuring from each pixel centre to the nearest segment.
 * Both entry points first shrink the work to the geometry's bounds within the clip, then walk the
 * segments and keep the smallest distance per pixel. The fill adds an inside or outside test by
 * winding and gives finished values at once. The line field instead stores distance, position and
 * line index in its constructor, so that coverage() can later be asked for different widths and
 * windows without measuring again.
 */
#include "compose/coverage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

namespace sonotrace::compose {
namespace {

Rect boundsOf(const std::vector<Polyline>& lines, double reach, const Rect& clip) {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const Polyline& l : lines)
    for (const Point& p : l.points) {
      // One NaN or infinite coordinate would spoil the whole box, so such points are left out;
      // with no finite point the box stays inverted and the test below returns an empty result.
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
  if (!(x0 <= x1) || !(y0 <= y1)) return {};
  const auto lo = [](double v, int32_t c) { return clampToInt(std::floor(v), c, INT32_MAX); };
  const auto hi = [](double v, int32_t c) {
    return std::isnan(v) ? c : clampToInt(std::ceil(v), INT32_MIN, c);
  };
  const Rect r{lo(x0 - reach, clip.x0), lo(y0 - reach, clip.y0), hi(x1 + reach, clip.x1),
               hi(y1 + reach, clip.y1)};
  return r.meet(clip);
}

// Calls f(a, b, index) for every segment of the line, its closing one included when closed.
template <class F> void forSegments(const Polyline& l, bool close, F&& f) {
  // Written as i + 1 < n because n - 1 would wrap around for an empty line.
  const size_t n = l.points.size();
  for (size_t i = 0; i + 1 < n; ++i) f(l.points[i], l.points[i + 1], i);
  if (close && n > 1) f(l.points[n - 1], l.points[0], n - 1);
}

bool finite(Point p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

int32_t clampedFloor(double v) {
  // The limits leave room in an int32_t for the + 1 that forPixelsNear adds to its end bounds.
  return clampToInt(std::floor(v), -2'000'000'000, 2'000'000'000);
}

// Calls f(x, y) for the pixels of `bounds` whose centres may lie within `reach` of segment a-b:
// row by row, only across the part of the segment near the row, so that a long slanted segment
// costs its length, not its bounding box.
template <class F> void forPixelsNear(Point a, Point b, double reach, const Rect& bounds, F&& f) {
  if (!finite(a) || !finite(b)) return;
  const int32_t y0 = std::max(bounds.y0, clampedFloor(std::min(a.y, b.y) - reach - 1));
  const int32_t y1 = std::min(bounds.y1, clampedFloor(std::max(a.y, b.y) + reach + 1) + 1);
  const double dy = b.y - a.y;
  for (int32_t y = y0; y < y1; ++y) {
    const double yc = y + 0.5;
    double t0 = 0, t1 = 1;
    if (std::abs(dy) > 1e-12) {
      // The nearest point of a pixel within reach must itself lie within reach of the row's
      // centre, which bounds t. From (0, 0) to (100, 10) with reach 1, row 5 has its centre at
      // 5.5, so t runs from 0.45 to 0.65 and x from 45 to 65; with the margins, pixels 43 to 67
      // are visited.
      t0 = (yc - reach - a.y) / dy;
      t1 = (yc + reach - a.y) / dy;
      if (t0 > t1) std::swap(t0, t1);
      t0 = std::max(t0, 0.0);
      t1 = std::min(t1, 1.0);
      if (t0 > t1) continue;
    } else if (std::abs(a.y - yc) > reach) {
      continue;
    }
    const double xa = a.x + t0 * (b.x - a.x), xb = a.x + t1 * (b.x - a.x);
    const int32_t x0 = std::max(bounds.x0, clampedFloor(std::min(xa, xb) - reach - 1));
    const int32_t x1 = std::min(bounds.x1, clampedFloor(std::max(xa, xb) + reach + 1) + 1);
    for (int32_t x = x0; x < x1; ++x) f(x, y);
  }
}

float clamp01(double v) {
  return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

} // namespace

Field fillCoverage(const std::vector<Polyline>& outline, const Rect& clip) {
  Field field;
  field.bounds = boundsOf(outline, 1, clip);
  const Rect& b = field.bounds;
  if (b.empty()) return field;
  const int32_t w = b.x1 - b.x0;
  // Starting at 1 is enough for pixels no segment reaches: past a distance of 0.5 the value is
  // already full or zero.
  std::vector<float> distance(static_cast<size_t>(w) * (b.y1 - b.y0), 1.0f);
  for (const Polyline& l : outline)
    forSegments(l, true, [&](Point p, Point q, size_t) {
      const double dx = q.x - p.x, dy = q.y - p.y, len2 = dx * dx + dy * dy;
      forPixelsNear(p, q, 1, b, [&](int32_t x, int32_t y) {
        const double px = x + 0.5 - p.x, py = y + 0.5 - p.y;
        // A segment of no length is measured as the point p, which also avoids dividing by zero.
        const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0;
        const float d = static_cast<float>(std::hypot(px - t * dx, py - t * dy));
        float& slot = distance[static_cast<size_t>(y - b.y0) * w + (x - b.x0)];
        slot = std::min(slot, d);
      });
    });

  // Inside or out at each pixel centre by the winding of the crossings left of it; the edges a
  // row crosses are kept as the rows go down.
  struct Edge {
    Point a, b; // a above b
    int direction;
  };
  std::vector<Edge> edges;
  for (const Polyline& l : outline)
    forSegments(l, true, [&](Point p, Point q, size_t) {
      // A level edge crosses no row centre from one side to the other, and its zero height would
      // be a divisor in the crossing formula below.
      if (!finite(p) || !finite(q) || p.y == q.y) return;
      edges.push_back(p.y < q.y ? Edge{p, q, 1} : Edge{q, p, -1});
    });
  // Sorted by upper end, the edges can be taken in by one index that only moves forward as the
  // rows go down.
  std::sort(edges.begin(), edges.end(), [](const Edge& e, const Edge& f) { return e.a.y < f.a.y; });
  field.values.assign(distance.size(), 0.0f);
  std::vector<const Edge*> active;
  std::vector<std::pair<double, int>> crossings;
  size_t next = 0;
  for (int32_t y = b.y0; y < b.y1; ++y) {
    const double yc = y + 0.5;
    while (next < edges.size() && edges[next].a.y <= yc) active.push_back(&edges[next++]);
    // An edge counts for a.y <= yc < b.y, so a corner lying exactly on a row's centre is counted
    // once, not for both edges meeting there. Edges that end above this row leave here too, even
    // if they were added just now.
    std::erase_if(active, [&](const Edge* e) { return e->b.y <= yc; });
    crossings.clear();
    for (const Edge* e : active)
      crossings.emplace_back(e->a.x + (yc - e->a.y) * (e->b.x - e->a.x) / (e->b.y - e->a.y),
                             e->direction);
    std::sort(crossings.begin(), crossings.end());
    size_t crossed = 0;
    int winding = 0;
    for (int32_t x = b.x0; x < b.x1; ++x) {
      const double xc = x + 0.5;
      // Crossings are not clipped, so those left of the bounds still count and the winding is
      // right at the row's first pixel.
      while (crossed < crossings.size() && crossings[crossed].first < xc)
        winding += crossings[crossed++].second;
      const size_t i = static_cast<size_t>(y - b.y0) * w + (x - b.x0);
      const float d = distance[i];
      // The edge passes through 0.5 from both sides: a centre 0.2 inside gives 0.7, one 0.2
      // outside gives 0.3.
      field.values[i] = winding != 0 ? std::min(1.0f, 0.5f + d) : std::max(0.0f, 0.5f - d);
    }
  }
  return field;
}

LineField::LineField(const std::vector<Polyline>& lines, double reach, const Rect& clip)
    : bounds_(boundsOf(lines, reach, clip)), lines_(lines) {
  for (const Polyline& l : lines_) {
    double length = 0;
    forSegments(l, l.closed, [&](Point p, Point q, size_t) {
      if (finite(p) && finite(q)) length += std::hypot(q.x - p.x, q.y - p.y);
    });
    // Each line starts where the one before ended: lengths 10 and 5 give starts 0 and 10 and a
    // total of 15.
    spans_.push_back({total_, length, l.closed});
    total_ += length;
  }
  // The spans are filled before this return, so length() and pointAt() work even when nothing
  // falls within the clip.
  if (bounds_.empty()) return;
  const int32_t w = bounds_.x1 - bounds_.x0;
  const size_t size = static_cast<size_t>(w) * (bounds_.y1 - bounds_.y0);
  distance_.assign(size, std::numeric_limits<float>::infinity());
  along_.assign(size, 0.0f);
  line_.assign(size, 0);
  for (size_t k = 0; k < lines_.size(); ++k) {
    const Polyline& l = lines_[k];
    // The index of the final segment as forSegments numbers it. It wraps for lines with too few
    // points, but those have no segments to compare it with.
    const size_t last = l.points.size() - (l.closed ? 1 : 2);
    double start = spans_[k].start;
    forSegments(l, l.closed, [&](Point p, Point q, size_t index) {
      const double dx = q.x - p.x, dy = q.y - p.y, len2 = dx * dx + dy * dy, len = std::sqrt(len2);
      // Past an open line's ends the position runs on, so that the square cut there is smooth.
      const bool before = !l.closed && index == 0, after = !l.closed && index == last;
      forPixelsNear(p, q, reach, bounds_, [&](int32_t x, int32_t y) {
        const double px = x + 0.5 - p.x, py = y + 0.5 - p.y;
        const double t = len2 > 0 ? (px * dx + py * dy) / len2 : 0;
        const double tc = std::clamp(t, 0.0, 1.0);
        // Only the position runs on past an open end; the distance uses the clamped tc. On a first
        // segment of length 10, a centre 0.4 before the start has t = -0.04 and position start -
        // 0.4.
        const double ta = (before && t < 0) || (after && t > 1) ? t : tc;
        const float d = static_cast<float>(std::hypot(px - tc * dx, py - tc * dy));
        const size_t i = static_cast<size_t>(y - bounds_.y0) * w + (x - bounds_.x0);
        if (d < distance_[i]) {
          distance_[i] = d;
          along_[i] = static_cast<float>(start + ta * len);
          line_[i] = static_cast<uint32_t>(k);
        }
      });
      start += len;
    });
  }
}

float LineField::coverage(int32_t x, int32_t y, double width, double from, double to) const {
  if (x < bounds_.x0 || y < bounds_.y0 || x >= bounds_.x1 || y >= bounds_.y1) return 0;
  const size_t i =
      static_cast<size_t>(y - bounds_.y0) * (bounds_.x1 - bounds_.x0) + (x - bounds_.x0);
  const double d = distance_[i];
  if (!std::isfinite(d)) return 0;
  // Width 4 at distance 2.2 gives 0.3. Below one pixel the line fades instead of narrowing, and
  // both formulas give 1 - d at width 1. The constructor's reach must cover width / 2 + 0.5, and
  // at least 1, or the soft edge is cut off.
  const float across =
      width >= 1 ? clamp01(width / 2 + 0.5 - d) : static_cast<float>(width) * clamp01(1 - d);
  if (across <= 0) return 0;
  const Span& span = spans_[line_[i]];
  const double s = along_[i];
  const auto window = [&](double at) {
    // An open line confines the window to its own span, which cuts its ends square; a closed line
    // has no ends, so its limits are put out of the way.
    const double lo = std::max(from, span.closed ? -1e300 : span.start);
    const double hi = std::min(to, span.closed ? 1e300 : span.start + span.length);
    // A window narrower than a pixel covers no more than its width.
    return std::clamp(std::min({0.5 + at - lo, 0.5 + hi - at, hi - lo}), 0.0, 1.0);
  };
  double cut = window(s);
  if (span.closed && span.length > 0) {
    // A closed line's start and end meet: a window past one of them continues at the other.
    if (from <= span.start && to >= span.start + span.length)
      cut = 1;
    else
      cut = std::max({cut, window(s - span.length), window(s + span.length)});
  }
  return across * static_cast<float>(cut);
}

Point LineField::pointAt(double along) const {
  for (size_t k = 0; k < lines_.size(); ++k) {
    const Span& span = spans_[k];
    // A position exactly where two lines join belongs to the earlier one, and the last line takes
    // whatever lies beyond the total.
    if (along > span.start + span.length && k + 1 < lines_.size()) continue;
    double left = std::clamp(along - span.start, 0.0, span.length);
    const Polyline& l = lines_[k];
    Point found = l.points.empty() ? Point{} : l.points.front();
    bool done = false;
    forSegments(l, l.closed, [&](Point p, Point q, size_t) {
      // forSegments cannot be stopped early, so the remaining calls do nothing once the point is
      // found. If rounding leaves a little length over, the last segment's end stands.
      if (done) return;
      const double len = std::hypot(q.x - p.x, q.y - p.y);
      const double t = len > 0 ? std::min(1.0, left / len) : 1;
      found = {p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
      done = left <= len;
      left -= len;
    });
    return found;
  }
  return {};
}

} // namespace sonotrace::compose
