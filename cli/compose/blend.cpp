/*
 * Blends one image over another and converts between straight and premultiplied alpha, at
 * whichever depth the image has. composite picks the pixel type and hands over to compositeAt,
 * which clips the layer to the canvas and goes row by row: normal mixing at integer depths takes
 * overRow, everything else blendRow. The canvas is premultiplied throughout; a straight layer is
 * multiplied by its alpha as it is laid. Rows known to be zero are passed over in every loop here.
 */
#include "compose/blend.h"

#include <cmath>

#include "compose/pixels.h"

namespace sonotrace::compose {
namespace {

using hostsim::Image;
using namespace detail;

// "Over" at an integer depth, the path every frame takes: one rounding per channel.
template <class P, Alpha A> void overRow(P* d, const P* s, int32_t n, uint32_t opacity) {
  // With F = 255, a source of 200 at alpha 128 over 100 gives (200 * 128 + 100 * 127 + 127) / 255
  // = 150; adding half turns the truncating division into rounding to nearest.
  constexpr uint32_t F = phonarc::DepthTraits<P>::fullScale;
  constexpr uint32_t half = F / 2;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t a = std::min<uint32_t>(s[i].alpha, F);
    if (a == 0) continue;
    if (opacity != F) a = (a * opacity + half) / F;
    const uint32_t keep = F - a;
    const auto mixed = [&](uint32_t source, uint32_t under) -> Channel<P> {
      source = std::min(source, F);
      if constexpr (A == Alpha::straight)
        return static_cast<Channel<P>>((source * a + under * keep + half) / F);
      else {
        if (opacity != F) source = (source * opacity + half) / F;
        // Source and canvas terms are rounded apart here, so their sum can pass F and is clamped.
        return static_cast<Channel<P>>(std::min(F, source + (under * keep + half) / F));
      }
    };
    P& o = d[i];
    // The new alpha needs no clamp: with the canvas alpha at most F, the second term is at most
    // keep, and a + keep is F. Each channel is worked out from the old pixel before the assignment
    // replaces it.
    o = P{static_cast<Channel<P>>(a + (o.alpha * keep + half) / F), mixed(s[i].red, o.red),
          mixed(s[i].green, o.green), mixed(s[i].blue, o.blue)};
  }
}

// Every blend mode at any depth, in 0..1 units (float channels unbounded).
template <class P, Alpha A> void blendRow(P* d, const P* s, int32_t n, float opacity, Blend mode) {
  for (int32_t i = 0; i < n; ++i) {
    const float sa = unit<P>(s[i].alpha) * opacity;
    // Written as a negation so that a NaN alpha is skipped too.
    if (!(sa > 0)) continue;
    // A premultiplied source already holds its alpha, so just the opacity is left to apply.
    const float k = A == Alpha::straight ? sa : opacity;
    const float sc[3] = {unit<P>(s[i].red) * k, unit<P>(s[i].green) * k, unit<P>(s[i].blue) * k};
    P& o = d[i];
    const float da = unit<P>(o.alpha);
    const float dc[3] = {unit<P>(o.red), unit<P>(o.green), unit<P>(o.blue)};
    float rc[3] = {0, 0, 0};
    float ra = sa + da * (1 - sa);
    for (int c = 0; c < 3; ++c) {
      switch (mode) {
      case Blend::normal:
        rc[c] = sc[c] + dc[c] * (1 - sa);
        break;
      case Blend::add:
        rc[c] = sc[c] + dc[c];
        break;
      case Blend::screen:
        rc[c] = sc[c] + dc[c] - sc[c] * dc[c];
        break;
      case Blend::multiply:
        // The first two terms keep each side where the other is absent. A source of 0.4 at alpha
        // 0.5 (sc 0.2) over an opaque 0.6 gives 0 + 0.3 + 0.12 = 0.42, halfway between 0.6 and 0.6
        // * 0.4.
        rc[c] = sc[c] * (1 - da) + dc[c] * (1 - sa) + sc[c] * dc[c];
        break;
      }
    }
    if (mode == Blend::add) ra = sa + da;
    o = P{fromUnit<P>(ra), fromUnit<P>(rc[0]), fromUnit<P>(rc[1]), fromUnit<P>(rc[2])};
  }
}

template <class P>
Rect compositeAt(Image& canvas, const Image& layer, int32_t x, int32_t y, Alpha alpha,
                 const Mix& mix) {
  const Rect area = Rect{x, y, x + layer.width(), y + layer.height()}.meet(
      {0, 0, canvas.width(), canvas.height()});
  const float opacity = static_cast<float>(std::clamp(mix.opacity, 0.0, 1.0));
  if (area.empty() || opacity <= 0) return {};
  const int32_t n = area.x1 - area.x0;
  Rect touched;
  for (int32_t cy = area.y0; cy < area.y1; ++cy) {
    const int32_t ly = cy - y;
    // A zero source leaves the canvas as it was in each blend mode, so the row can be skipped.
    if (layer.rowKnownZero(ly)) continue;
    P* d = rowOf<P>(canvas, cy) + area.x0;
    // A layer at x = -20 starts at canvas column 0 and at its own column 20.
    const P* s = rowOf<P>(layer, ly) + (area.x0 - x);
    if constexpr (!kFloat<P>) {
      if (mix.blend == Blend::normal) {
        const auto o = static_cast<uint32_t>(std::lround(opacity * kFull<P>));
        if (alpha == Alpha::straight)
          overRow<P, Alpha::straight>(d, s, n, o);
        else
          overRow<P, Alpha::premultiplied>(d, s, n, o);
        touched = touched.join({area.x0, cy, area.x1, cy + 1});
        continue;
      }
    }
    if (alpha == Alpha::straight)
      blendRow<P, Alpha::straight>(d, s, n, opacity, mix.blend);
    else
      blendRow<P, Alpha::premultiplied>(d, s, n, opacity, mix.blend);
    touched = touched.join({area.x0, cy, area.x1, cy + 1});
  }
  // A bounding box: skipped rows between two drawn ones are inside it.
  return touched;
}

} // namespace

Rect composite(Image& canvas, const Image& layer, int32_t x, int32_t y, Alpha layerAlpha,
               const Mix& mix) {
  Rect touched;
  // The layer's rows are read with the canvas's pixel type, so both need the same depth.
  withImageDepth(canvas.depth(), [&](auto pixel) {
    touched = compositeAt<decltype(pixel)>(canvas, layer, x, y, layerAlpha, mix);
  });
  return touched;
}

void premultiply(Image& image) {
  withImageDepth(image.depth(), [&](auto pixel) {
    using P = decltype(pixel);
    for (int32_t y = 0; y < image.height(); ++y) {
      if (image.rowKnownZero(y)) continue;
      P* p = rowOf<P>(image, y);
      for (int32_t x = 0; x < image.width(); ++x) {
        const float a = unit<P>(p[x].alpha);
        if constexpr (!kFloat<P>)
          if (p[x].alpha == phonarc::DepthTraits<P>::fullScale) continue;
        p[x] = P{p[x].alpha, fromUnit<P>(unit<P>(p[x].red) * a),
                 fromUnit<P>(unit<P>(p[x].green) * a), fromUnit<P>(unit<P>(p[x].blue) * a)};
        // A float pixel with zero, negative or NaN alpha is cleared whole, since an infinite
        // colour times 0 would leave NaN behind.
        if constexpr (kFloat<P>)
          if (!(a > 0)) p[x] = P{};
      }
    }
  });
}

void unpremultiply(Image& image) {
  withImageDepth(image.depth(), [&](auto pixel) {
    using P = decltype(pixel);
    for (int32_t y = 0; y < image.height(); ++y) {
      if (image.rowKnownZero(y)) continue;
      P* p = rowOf<P>(image, y);
      for (int32_t x = 0; x < image.width(); ++x) {
        P& q = p[x];
        if constexpr (kFloat<P>) {
          if (q.alpha == 1) continue;
          // An inverse of 0 clears the colour where there is no alpha to divide by; an alpha of 2
          // halves it.
          const float inv = q.alpha > 0 ? 1 / q.alpha : 0;
          q = P{q.alpha > 0 ? q.alpha : 0, q.red * inv, q.green * inv, q.blue * inv};
        } else {
          constexpr uint32_t F = phonarc::DepthTraits<P>::fullScale;
          const uint32_t a = q.alpha;
          if (a >= F) continue;
          const auto c = [&](uint32_t v) {
            // Rounded to nearest and clamped, as a colour above its alpha would pass F. The way
            // back is not exact: with F = 255, 200 at alpha 128 premultiplies to 100 and returns
            // as (25500 + 64) / 128 = 199.
            return static_cast<Channel<P>>(a == 0 ? 0 : std::min(F, (v * F + a / 2) / a));
          };
          q = P{q.alpha, c(q.red), c(q.green), c(q.blue)};
        }
      }
    }
  });
}

bool opaque(const Image& image) {
  bool all = true;
  withImageDepth(image.depth(), [&](auto pixel) {
    using P = decltype(pixel);
    for (int32_t y = 0; y < image.height() && all; ++y) {
      if (image.rowKnownZero(y)) {
        all = false;
        break;
      }
      const P* p = rowOf<P>(image, y);
      // The negated test makes a NaN alpha count as not opaque. An image without rows is reported
      // as opaque.
      for (int32_t x = 0; x < image.width(); ++x)
        if (!(p[x].alpha >= phonarc::DepthTraits<P>::fullScale)) {
          all = false;
          break;
        }
    }
  });
  return all;
}

} // namespace sonotrace::compose
