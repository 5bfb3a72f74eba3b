// Premultiplied compositing at the render depth: one "over" (and its blend modes) for every
// layer the command lays, and the conversions between the straight alpha images and files
// hold and the premultiplied canvas.
#pragma once

#include <algorithm>
#include <cstdint>

#include <hostsim/image.h>

#include "compose/values.h"

namespace sonotrace::compose {

// Pixels [x0, x1) x [y0, y1) of a frame.
struct Rect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  Rect meet(const Rect& o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
  Rect join(const Rect& o) const {
    if (empty()) return o;
    if (o.empty()) return *this;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

enum class Alpha { straight, premultiplied };

// Lays `layer` (its pixel 0,0 at `x`, `y` of the canvas; both at one depth) over the
// premultiplied `canvas` by `mix`. Rows of `layer` known to be zero are skipped, so an effect's
// mostly empty frame costs its drawn rows. Integer depths round once per channel and clamp;
// float channels are not clamped. Returns the canvas pixels it may have changed.
Rect composite(hostsim::Image& canvas, const hostsim::Image& layer, int32_t x, int32_t y,
               Alpha layerAlpha, const Mix& mix);

// Straight to premultiplied and back, in place (a pixel without alpha becomes zero).
void premultiply(hostsim::Image& image);
void unpremultiply(hostsim::Image& image);

// Every pixel fully opaque: a premultiplied canvas that is already straight.
bool opaque(const hostsim::Image& image);

} // namespace sonotrace::compose
