#include "compose/coverage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace sonotrace::compose {
namespace {

Rect boundsOf(const std::vector<Polyline>& lines, double reach, const Rect& clip) {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const Polyline& l : lines)
    for (const Point& p : l.points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
  if (!(x0 <= x1) || !(y0 <= y1)) return {};
  const auto lo = [](double v, int32_t c) {
    return static_cast<int32_t>(std::clamp(std::floor(v), double(c), 2e9));
  };
  const auto hi = [](double v, int32_t c) {
    return static_cast<int32_t>(std::clamp(std::ceil(v), -2e9, double(c)));
  };
  const Rect r{lo(x0 - reach, clip.x0), lo(y0 - reach, clip.y0), hi(x1 + reach, clip.x1),
               hi(y1 + reach, clip.y1)};
  return r.meet(clip);
}

// Calls f(a, b, index) for every segment of the line, its closing one included when closed.
template <class F> void forSegments(const Polyline& l, bool close, F&& f) {
  const size_t n = l.points.size();
  for (size_t i = 0; i + 1 < n; ++i) f(l.points[i], l.points[i + 1], i);
  if (close && n > 1) f(l.points[n - 1], l.points[0], n - 1);
}

// The pixels of `r` within `reach` of segment a-b, clipped to `bounds`.
Rect around(Point a, Point b, double reach, const Rect& bounds) {
  return Rect{static_cast<int32_t>(std::floor(std::max(std::min(a.x, b.x) - reach, -1e9))),
              static_cast<int32_t>(std::floor(std::max(std::min(a.y, b.y) - reach, -1e9))),
              static_cast<int32_t>(std::ceil(std::min(std::max(a.x, b.x) + reach, 1e9))),
              static_cast<int32_t>(std::ceil(std::min(std::max(a.y, b.y) + reach, 1e9)))}
      .meet(bounds);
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
  std::vector<float> distance(static_cast<size_t>(w) * (b.y1 - b.y0), 1.0f);
  for (const Polyline& l : outline)
    forSegments(l, true, [&](Point p, Point q, size_t) {
      const double dx = q.x - p.x, dy = q.y - p.y, len2 = dx * dx + dy * dy;
      const Rect r = around(p, q, 1, b);
      for (int32_t y = r.y0; y < r.y1; ++y)
        for (int32_t x = r.x0; x < r.x1; ++x) {
          const double px = x + 0.5 - p.x, py = y + 0.5 - p.y;
          const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0;
          const float d = static_cast<float>(std::hypot(px - t * dx, py - t * dy));
          float& slot = distance[static_cast<size_t>(y - b.y0) * w + (x - b.x0)];
          slot = std::min(slot, d);
        }
    });

  // Inside or out at each pixel centre by the winding of the crossings left of it.
  field.values.assign(distance.size(), 0.0f);
  std::vector<std::pair<double, int>> crossings;
  for (int32_t y = b.y0; y < b.y1; ++y) {
    const double yc = y + 0.5;
    crossings.clear();
    for (const Polyline& l : outline)
      forSegments(l, true, [&](Point p, Point q, size_t) {
        if ((p.y <= yc && yc < q.y) || (q.y <= yc && yc < p.y))
          crossings.emplace_back(p.x + (yc - p.y) * (q.x - p.x) / (q.y - p.y), p.y < q.y ? 1 : -1);
      });
    std::sort(crossings.begin(), crossings.end());
    size_t next = 0;
    int winding = 0;
    for (int32_t x = b.x0; x < b.x1; ++x) {
      const double xc = x + 0.5;
      while (next < crossings.size() && crossings[next].first < xc)
        winding += crossings[next++].second;
      const size_t i = static_cast<size_t>(y - b.y0) * w + (x - b.x0);
      const float d = distance[i];
      field.values[i] = winding != 0 ? std::min(1.0f, 0.5f + d) : std::max(0.0f, 0.5f - d);
    }
  }
  return field;
}

LineField::LineField(const std::vector<Polyline>& lines, double reach, const Rect& clip)
    : bounds_(boundsOf(lines, reach, clip)), lines_(lines) {
  for (const Polyline& l : lines_) {
    double length = 0;
    forSegments(l, l.closed,
                [&](Point p, Point q, size_t) { length += std::hypot(q.x - p.x, q.y - p.y); });
    spans_.push_back({total_, length, l.closed});
    total_ += length;
  }
  if (bounds_.empty()) return;
  const int32_t w = bounds_.x1 - bounds_.x0;
  const size_t size = static_cast<size_t>(w) * (bounds_.y1 - bounds_.y0);
  distance_.assign(size, std::numeric_limits<float>::infinity());
  along_.assign(size, 0.0f);
  line_.assign(size, 0);
  for (size_t k = 0; k < lines_.size(); ++k) {
    const Polyline& l = lines_[k];
    const size_t last = l.points.size() - (l.closed ? 1 : 2);
    double start = spans_[k].start;
    forSegments(l, l.closed, [&](Point p, Point q, size_t index) {
      const double dx = q.x - p.x, dy = q.y - p.y, len2 = dx * dx + dy * dy, len = std::sqrt(len2);
      // Past an open line's ends the position runs on, so that the square cut there is smooth.
      const bool before = !l.closed && index == 0, after = !l.closed && index == last;
      const Rect r = around(p, q, reach, bounds_);
      for (int32_t y = r.y0; y < r.y1; ++y)
        for (int32_t x = r.x0; x < r.x1; ++x) {
          const double px = x + 0.5 - p.x, py = y + 0.5 - p.y;
          const double t = len2 > 0 ? (px * dx + py * dy) / len2 : 0;
          const double tc = std::clamp(t, 0.0, 1.0);
          const double ta = (before && t < 0) || (after && t > 1) ? t : tc;
          const float d = static_cast<float>(std::hypot(px - tc * dx, py - tc * dy));
          const size_t i = static_cast<size_t>(y - bounds_.y0) * w + (x - bounds_.x0);
          if (d < distance_[i]) {
            distance_[i] = d;
            along_[i] = static_cast<float>(start + ta * len);
            line_[i] = static_cast<uint32_t>(k);
          }
        }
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
  const float across =
      width >= 1 ? clamp01(width / 2 + 0.5 - d) : static_cast<float>(width) * clamp01(1 - d);
  if (across <= 0) return 0;
  const Span& span = spans_[line_[i]];
  const double s = along_[i];
  const auto window = [&](double at) {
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
    if (along > span.start + span.length && k + 1 < lines_.size()) continue;
    double left = std::clamp(along - span.start, 0.0, span.length);
    const Polyline& l = lines_[k];
    Point found = l.points.empty() ? Point{} : l.points.front();
    bool done = false;
    forSegments(l, l.closed, [&](Point p, Point q, size_t) {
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
