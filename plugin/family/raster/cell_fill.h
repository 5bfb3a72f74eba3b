// Cells: convex quadrilaterals of one colour and opacity that tile an area between them, such as
// the columns and bands of a time-frequency picture. A stroke cannot tile (its round ends and its
// soft sides overlap or leave seams under the stronger-alpha merge), so cells are filled instead.
//
// An edge a cell shares with a neighbour is hard: a pixel belongs to the cell its centre lies in,
// and a centre exactly on the edge to one of the two only, so neighbours leave neither gaps nor
// pixels drawn by both. The other edges, the outline of the tiled area, are anti-aliased by the
// share of the pixel that lies inside them (exact for a straight edge through a pixel square, the
// product of the shares at a corner). Pixel centres are the whole coordinates, as for strokes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "host/records.h"
#include "raster/clip.h"
#include "raster/pixel_traits.h"
#include "raster/plot.h"

namespace phonarc {

struct CellPoint {
  double x, y; // [buffer pixels]
};

struct CellQuad {
  CellPoint corner[4]; // in order around the cell, either way round
  uint32_t outer;      // bit i: the edge from corner i to corner i + 1 is part of the outline
};

// One edge as both cells that share it see it: its end points taken in one order whatever the
// cell's, so the two evaluate the same number at a pixel and differ only in the side they keep.
struct CellEdge {
  double ax, ay, dx, dy; // the first end point, and the way to the other
  double side;           // +1 or -1: the sign of the side the cell lies on
  double perLength;      // 1 / the edge's length, for the distance of an outline edge
  bool outline;

  static CellEdge of(const CellPoint& p, const CellPoint& q, double orientation, bool outline) {
    const bool swap = q.x < p.x || (q.x == p.x && q.y < p.y);
    const CellPoint& a = swap ? q : p;
    const CellPoint& b = swap ? p : q;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    return CellEdge{
        a.x,    a.y, dx, dy, swap ? -orientation : orientation, length > 0 ? 1.0 / length : 0.0,
        outline};
  }
  // Positive on the cell's side.
  double at(double x, double y) const { return side * (dx * (y - ay) - dy * (x - ax)); }
};

// Fills `cell` in `color` at `opacity` (0 to 1) into the pixels of `buffer` within `clip`,
// merged by keeping the stronger alpha, as strokes are. `soft` anti-aliases the outline; without
// it (the host's low quality) every edge is hard. A cell that is not finite, or has no area,
// draws nothing.
template <class Pixel>
void fillCell(ClipRect clip, const CellQuad& cell, const Pixel& color, float opacity, bool soft,
              const PixelBuffer& buffer) {
  using T = PixelTraits<Pixel>;
  if (!isDrawableBuffer<Pixel>(buffer) || !(opacity > 0.0f)) return;
  const float strength = std::min(opacity, 1.0f);
  double area = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (int i = 0; i < 4; ++i) {
    const CellPoint& p = cell.corner[i];
    const CellPoint& q = cell.corner[(i + 1) % 4];
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    area += p.x * q.y - q.x * p.y;
    x0 = i == 0 ? p.x : std::min(x0, p.x);
    y0 = i == 0 ? p.y : std::min(y0, p.y);
    x1 = i == 0 ? p.x : std::max(x1, p.x);
    y1 = i == 0 ? p.y : std::max(y1, p.y);
  }
  if (!(std::fabs(area) > 1e-12) || !std::isfinite(area)) return;
  const double orientation = area > 0 ? 1.0 : -1.0;
  CellEdge edges[4];
  for (int i = 0; i < 4; ++i)
    edges[i] = CellEdge::of(cell.corner[i], cell.corner[(i + 1) % 4], orientation,
                            soft && (cell.outer >> i & 1u) != 0);
  // The pixels whose squares the cell can touch, within the clip and the buffer.
  const double left = std::max<double>({std::ceil(x0 - 1.0), double(clip.left), 0.0});
  const double top = std::max<double>({std::ceil(y0 - 1.0), double(clip.top), 0.0});
  const double right =
      std::min<double>({std::floor(x1 + 1.0), double(clip.right) - 1, double(buffer.width) - 1});
  const double bottom =
      std::min<double>({std::floor(y1 + 1.0), double(clip.bottom) - 1, double(buffer.height) - 1});
  if (left > right || top > bottom) return;
  for (auto y = static_cast<int32_t>(top); y <= static_cast<int32_t>(bottom); ++y) {
    uint8_t* row = pixelAddress<Pixel>(buffer, 0, y);
    for (auto x = static_cast<int32_t>(left); x <= static_cast<int32_t>(right); ++x) {
      double coverage = 1.0;
      for (const CellEdge& e : edges) {
        const double v = e.at(x, y);
        if (e.outline) {
          coverage *= std::clamp(v * e.perLength + 0.5, 0.0, 1.0);
        } else if (!(v > 0 || (v == 0 && e.side > 0))) {
          coverage = 0;
        }
        if (coverage == 0) break;
      }
      if (coverage == 0) continue;
      const auto alpha = static_cast<typename T::Channel>(
          std::is_floating_point_v<typename T::Channel>
              ? float(coverage) * strength
              : std::floor(float(coverage) * strength * float(T::fullScale) + 0.5f));
      if (!(alpha > 0)) continue;
      uint8_t* at = row + int64_t{x} * int64_t{sizeof(Pixel)};
      Pixel old;
      std::memcpy(&old, at, sizeof(Pixel));
      if (!(alpha > old.alpha)) continue;
      Pixel p = color;
      p.alpha = alpha;
      std::memcpy(at, &p, sizeof(Pixel));
    }
  }
}

} // namespace phonarc
