/*
 * Draws a shaped layout into a floating-point raster with premultiplied colour, and lays such a
 * raster over an image. rasterise gathers the bounds of all it will draw, allocates a raster of
 * that size, then paints from back to front: backdrop, decorations, shadow, outlines, fills.
 * Outlines reach the pixels through FreeType's span callback, colour glyphs by area sampling of
 * their bitmaps, and boxes by a distance function. Shapes keep target coordinates, and the
 * raster's left and top are subtracted to find a pixel in it. drawOver clips the raster to the
 * image and blends it in the image's own channel type.
 */
#include "hostsim/text/raster.h"

#include <algorithm>
#include <cmath>

#include <hostsim/error.h>

#include "glyph_shapes.h"
#include "host/depth.h"

#include FT_OUTLINE_H

namespace hostsim::text {
namespace {

// Larger drawings are refused rather than allocated: 8192 x 8192 pixels of floats is 1 GB.
constexpr int64_t kMaxPixels = int64_t{8192} * 8192;

struct Premultiplied {
  float r, g, b, a;
};
// Channels are limited to 0..1, but opacity is taken as given.
Premultiplied premultiply(const Color& c, float opacity) {
  const float a = std::clamp(c.alpha, 0.0f, 1.0f) * opacity;
  return {std::clamp(c.red, 0.0f, 1.0f) * a, std::clamp(c.green, 0.0f, 1.0f) * a,
          std::clamp(c.blue, 0.0f, 1.0f) * a, a};
}

// Borrows the raster and checks no bounds: callers clip their loops to its width and height first.
struct Canvas {
  TextRaster& raster;
  float* pixel(int x, int y) {
    return &raster.rgba[(static_cast<size_t>(y) * raster.width + x) * 4];
  }
  // src over the pixel, `coverage` 0..1.
  void over(int x, int y, const Premultiplied& c, float coverage) {
    // The formula holds for premultiplied values only: opaque white at coverage 0.5 over an empty
    // pixel leaves 0.5 in all four channels.
    float* p = pixel(x, y);
    const float k = 1 - c.a * coverage;
    p[0] = c.r * coverage + p[0] * k;
    p[1] = c.g * coverage + p[1] * k;
    p[2] = c.b * coverage + p[2] * k;
    p[3] = c.a * coverage + p[3] * k;
  }
};

// What FreeType's span callback fills: an alpha plane (union of coverages) or the canvas.
struct SpanTarget {
  // The alpha plane wins when both it and the canvas are set, as they are for the shadow; colour
  // and gradient are then ignored.
  Canvas* canvas = nullptr;
  std::vector<float>* alpha = nullptr;
  int width = 0, height = 0;
  Premultiplied color{};
  const GradientAxis* axis = nullptr; // with from/to: the colour per pixel
  const Gradient* gradient = nullptr;
  float opacity = 1;
  int offsetX = 0, offsetY = 0; // target pixel of the canvas's (0, 0)
};

// FreeType calls this with the spans of one scanline. y is used as the row index as it stands, so
// outlines must already have y growing downwards.
void spans(int y, int count, const FT_Span* spans, void* user) {
  auto& t = *static_cast<SpanTarget*>(user);
  if (y < 0 || y >= t.height) return;
  for (int s = 0; s < count; ++s) {
    // Opacity is folded into the coverage here, which is why the colours in SpanTarget are
    // premultiplied with an opacity of 1.
    const float coverage = spans[s].coverage / 255.0f * t.opacity;
    const int x0 = std::max<int>(spans[s].x, 0);
    const int x1 = std::min<int>(spans[s].x + spans[s].len, t.width);
    for (int x = x0; x < x1; ++x) {
      if (t.alpha) {
        float& a = (*t.alpha)[static_cast<size_t>(y) * t.width + x];
        // Two coverages of 0.5 join to 0.75 and the sum cannot pass 1, so overlapping glyphs, or a
        // stroke and its fill, add up smoothly.
        a = a + coverage - a * coverage;
      } else if (t.gradient) {
        // The axis is in target coordinates, so the raster's offset is added back; the 0.5 takes
        // the pixel's centre.
        const double px = x + t.offsetX + 0.5, py = y + t.offsetY + 0.5;
        // Projects the pixel on the axis. Clamping gives pixels beyond either end the plain end
        // colour.
        const float k = static_cast<float>(std::clamp((px - t.axis->originX) * t.axis->stepX +
                                                          (py - t.axis->originY) * t.axis->stepY,
                                                      0.0, 1.0));
        const Color& a = t.gradient->from;
        const Color& b = t.gradient->to;
        const Color c{a.red + (b.red - a.red) * k, a.green + (b.green - a.green) * k,
                      a.blue + (b.blue - a.blue) * k, a.alpha + (b.alpha - a.alpha) * k};
        // The mix is made on straight colours and premultiplied afterwards.
        t.canvas->over(x, y, premultiply(c, 1), coverage);
      } else {
        t.canvas->over(x, y, t.color, coverage);
      }
    }
  }
}

// Renders `glyph` moved by (dx, dy) target pixels, into `target`.
void render(FT_Library library, FT_Glyph glyph, SpanTarget& target, double dx, double dy) {
  // The outline is moved in place and moved back at the end, because the same glyph may be drawn
  // once for the shadow and again for itself.
  FT_Outline& outline = outlineOf(glyph);
  // Outline units are 1/64 pixel, so a shift of 1.5 pixels becomes 96. Rounding once to whole
  // units lets the move back restore the outline exactly.
  const FT_Pos mx = std::lround((dx - target.offsetX) * 64),
               my = std::lround((dy - target.offsetY) * 64);
  FT_Outline_Translate(&outline, mx, my);
  FT_Raster_Params params{};
  params.source = &outline;
  // The direct flag sends the result to the span callback instead of a bitmap, and the clip flag
  // makes clip_box count.
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = spans;
  params.user = &target;
  params.clip_box = {0, 0, target.width, target.height};
  FT_Outline_Render(library, &outline, &params);
  FT_Outline_Translate(&outline, -mx, -my);
}

// A 1-D resampling of a premultiplied image by area: each destination pixel averages the source
// under it. Used twice (rows, then columns) for colour glyphs.
void sampleBitmap(const GlyphShape& shape, Canvas& canvas, float opacity) {
  TextRaster& r = canvas.raster;
  // Source pixels per target pixel: a bitmap 128 wide shown 32 wide gives 4.
  const double sx = shape.bitmapWidth / shape.w, sy = shape.bitmapHeight / shape.h;
  // The target pixels the glyph touches, rounded outwards, then cut to the raster.
  const int x0 = std::max(0, static_cast<int>(std::floor(shape.x)) - r.left);
  const int y0 = std::max(0, static_cast<int>(std::floor(shape.y)) - r.top);
  const int x1 = std::min(r.width, static_cast<int>(std::ceil(shape.x + shape.w)) - r.left);
  const int y1 = std::min(r.height, static_cast<int>(std::ceil(shape.y + shape.h)) - r.top);
  for (int y = y0; y < y1; ++y) {
    // The source rows under this destination row, with their overlap.
    const double v0 = std::max(0.0, (y + r.top - shape.y) * sy);
    const double v1 = std::min<double>(shape.bitmapHeight, (y + 1 + r.top - shape.y) * sy);
    if (v1 <= v0) continue;
    for (int x = x0; x < x1; ++x) {
      const double u0 = std::max(0.0, (x + r.left - shape.x) * sx);
      const double u1 = std::min<double>(shape.bitmapWidth, (x + 1 + r.left - shape.x) * sx);
      if (u1 <= u0) continue;
      float sum[4] = {0, 0, 0, 0};
      for (int v = static_cast<int>(v0); v < static_cast<int>(std::ceil(v1)); ++v) {
        // Share of source row v inside v0..v1: for 2.5..4.25 the rows 2, 3 and 4 weigh 0.5, 1 and
        // 0.25. Columns are weighted alike below.
        const double wv = std::min<double>(v + 1, v1) - std::max<double>(v, v0);
        for (int u = static_cast<int>(u0); u < static_cast<int>(std::ceil(u1)); ++u) {
          const float w =
              static_cast<float>(wv * (std::min<double>(u + 1, u1) - std::max<double>(u, u0)));
          const float* p = &shape.rgba[(static_cast<size_t>(v) * shape.bitmapWidth + u) * 4];
          for (int c = 0; c < 4; ++c) sum[c] += p[c] * w;
        }
      }
      // Normalised by a whole destination pixel's source area: edges fade as they should.
      const float norm = static_cast<float>(sx * sy);
      const Premultiplied c{sum[0] / norm, sum[1] / norm, sum[2] / norm, sum[3] / norm};
      float* p = canvas.pixel(x, y);
      // The samples are premultiplied, so opacity scales colour and alpha together.
      const float k = 1 - c.a * opacity;
      p[0] = c.r * opacity + p[0] * k;
      p[1] = c.g * opacity + p[1] * k;
      p[2] = c.b * opacity + p[2] * k;
      p[3] = c.a * opacity + p[3] * k;
    }
  }
}

// A rounded box over the canvas; with `maximum`, its coverage is kept where it is more than the
// pixel's alpha (a union of boxes) instead of laid over it.
void roundBox(Canvas& canvas, const Box& box, float radius, const Premultiplied& color,
              bool maximum = false) {
  // A pixel counts by its centre's distance to the edge, so boxes may lie at fractions of a pixel.
  // Parts outside the raster are cut off.
  TextRaster& r = canvas.raster;
  const float cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  const float hx = box.width() / 2, hy = box.height() / 2;
  // At most half the shorter side: a radius of 100 on a 40 by 20 box becomes 10, which makes round
  // ends.
  const float rad = std::clamp(radius, 0.0f, std::min(hx, hy));
  const int x0 = std::max(0, static_cast<int>(std::floor(box.left)) - r.left);
  const int y0 = std::max(0, static_cast<int>(std::floor(box.top)) - r.top);
  const int x1 = std::min(r.width, static_cast<int>(std::ceil(box.right)) - r.left);
  const int y1 = std::min(r.height, static_cast<int>(std::ceil(box.bottom)) - r.top);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      // Signed distance from the pixel's centre to the rounded box; a pixel wide edge.
      const float qx = std::abs(x + r.left + 0.5f - cx) - (hx - rad);
      const float qy = std::abs(y + r.top + 0.5f - cy) - (hy - rad);
      const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
      // Negative inside the box and positive outside. A centre right on the edge has d = 0 and
      // gets coverage 0.5; the ramp runs from full at -0.5 to nothing at 0.5.
      const float d = outside + std::min(std::max(qx, qy), 0.0f) - rad;
      const float coverage = std::clamp(0.5f - d, 0.0f, 1.0f);
      if (coverage <= 0) continue;
      if (maximum) {
        float* p = canvas.pixel(x, y);
        // Only alpha is written; the colour argument plays no part in this mode.
        p[3] = std::max(p[3], coverage);
      } else {
        canvas.over(x, y, color, coverage);
      }
    }
}

// Three box blurs in each direction approximate a Gaussian of standard deviation sigma.
void blur(std::vector<float>& plane, int width, int height, double sigma) {
  // So small a blur would not show, and the smallest box used below is already three pixels wide.
  if (sigma < 0.3) return;
  // Three boxes of width w have a variance of (w * w - 1) / 4 together; solving for w and taking
  // (w - 1) / 2 gives the radius. Sigma 2 yields 1.56, rounded to 2, so a box 5 pixels wide.
  const int radius =
      std::max(1, static_cast<int>(std::lround(std::sqrt(4 * sigma * sigma + 1) / 2 - 0.5)));
  std::vector<float> line;
  for (int pass = 0; pass < 3; ++pass)
    for (int axis = 0; axis < 2; ++axis) {
      const int n = axis == 0 ? width : height, lines = axis == 0 ? height : width;
      line.resize(static_cast<size_t>(n));
      for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> float& {
          return axis == 0 ? plane[static_cast<size_t>(l) * width + i]
                           : plane[static_cast<size_t>(i) * width + l];
        };
        // The sums need the old values, which writing back into the plane would overwrite.
        for (int i = 0; i < n; ++i) line[static_cast<size_t>(i)] = at(i);
        float sum = 0;
        // The window around pixel 0. Places beyond the plane count as zero.
        for (int i = -radius; i <= radius; ++i)
          if (i >= 0 && i < n) sum += line[static_cast<size_t>(i)];
        for (int i = 0; i < n; ++i) {
          // Divides by the full window even near the border, so the plane fades out there. The
          // window then slides by one, dropping a value and taking in another, so the cost per
          // pixel does not grow with the radius.
          at(i) = sum / static_cast<float>(2 * radius + 1);
          const int out = i - radius, in = i + radius + 1;
          if (out >= 0) sum -= line[static_cast<size_t>(out)];
          if (in < n) sum += line[static_cast<size_t>(in)];
        }
      }
    }
}

// Starts inside out, so the first add sets all four sides and empty() is true until something with
// an area was added.
struct Bounds {
  double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
  void add(double l, double t, double r, double b) {
    left = std::min(left, l);
    top = std::min(top, t);
    right = std::max(right, r);
    bottom = std::max(bottom, b);
  }
  bool empty() const { return right <= left || bottom <= top; }
};

// Handles outlines only: a null glyph adds nothing, and the caller adds the rectangle of a colour
// glyph itself. The margin grow is in pixels.
void addGlyph(Bounds& b, FT_Glyph glyph, double dx, double dy, double grow) {
  if (!glyph || outlineOf(glyph).n_points == 0) return; // a space
  FT_BBox box;
  // The control box encloses all the outline's points; it can be larger than the ink but not
  // smaller.
  FT_Outline_Get_CBox(&outlineOf(glyph), &box);
  b.add(box.xMin / 64.0 + dx - grow, box.yMin / 64.0 + dy - grow, box.xMax / 64.0 + dx + grow,
        box.yMax / 64.0 + dy + grow);
}

} // namespace

// Places the layout's origin at (x, y) in target pixels. Gives back an empty raster when there is
// nothing to draw, and throws HostError when the drawing would be too large.
TextRaster rasterise(FontLibrary& fonts, const TextLayout& layout, const Paint& paint, double x,
                     double y, std::span<const GlyphLook> looks,
                     std::span<const Decoration> decorations) {
  // Taken before the glyphs are built and, being declared first, released only after they are
  // destroyed.
  auto guard = fonts.lock();
  GlyphShapes glyphs(fonts, layout, paint, x, y, looks);
  const std::vector<RoundBox> backdrop =
      paint.backdrop ? backdropBoxes(layout, *paint.backdrop, x, y) : std::vector<RoundBox>{};

  Bounds bounds;
  // The blur's sigma is half of blur, and its three passes reach about three sigma. A blur of 8
  // gives a radius of 4, a reach of 12 and a margin of 13, so the shadow is not cut off.
  const double shadowGrow = paint.shadow ? paint.shadow->blur * 1.5 + 1 : 0;
  for (const GlyphShape& g : glyphs.shapes) {
    // The stroke, where there is one, stands for the glyph's extent. A glyph without a fill is a
    // colour bitmap and is added by its rectangle.
    addGlyph(bounds, g.stroke ? g.stroke : g.fill, 0, 0, 1);
    if (g.fill == nullptr) bounds.add(g.x, g.y, g.x + g.w, g.y + g.h);
    if (paint.shadow) {
      addGlyph(bounds, g.stroke ? g.stroke : g.fill, paint.shadow->dx, paint.shadow->dy,
               shadowGrow);
      if (g.fill == nullptr)
        bounds.add(g.x + paint.shadow->dx - shadowGrow, g.y + paint.shadow->dy - shadowGrow,
                   g.x + g.w + paint.shadow->dx + shadowGrow,
                   g.y + g.h + paint.shadow->dy + shadowGrow);
    }
  }
  // The backdrop's boxes were made with x and y and are in target pixels already, while
  // decorations still need them added.
  for (const RoundBox& b : backdrop) bounds.add(b.box.left, b.box.top, b.box.right, b.box.bottom);
  for (const Decoration& d : decorations)
    bounds.add(x + d.box.left, y + d.box.top, x + d.box.right, y + d.box.bottom);

  TextRaster raster;
  // An infinite or NaN position must stop here, because converting it to int below would be
  // undefined.
  if (bounds.empty() || !std::isfinite(bounds.left + bounds.right + bounds.top + bounds.bottom))
    return raster;
  raster.left = static_cast<int>(std::floor(bounds.left));
  raster.top = static_cast<int>(std::floor(bounds.top));
  raster.width = static_cast<int>(std::ceil(bounds.right)) - raster.left;
  raster.height = static_cast<int>(std::ceil(bounds.bottom)) - raster.top;
  // Multiplied in 64 bits, so the product cannot overflow before it is compared.
  if (static_cast<int64_t>(raster.width) * raster.height > kMaxPixels)
    throw HostError("text: " + std::to_string(raster.width) + " x " +
                    std::to_string(raster.height) + " pixels is too large to draw");
  raster.rgba.assign(static_cast<size_t>(raster.width) * raster.height * 4, 0.0f);
  Canvas canvas{raster};

  // The backdrop's boxes (one per line) as one shape: where they overlap, no darker.
  if (!backdrop.empty()) {
    // The boxes go into a plane of their own first, and the colour is laid on once from it: two
    // overlapping boxes of alpha 0.5 give 0.5, not 0.75.
    TextRaster plane{raster.left, raster.top, raster.width, raster.height,
                     std::vector<float>(raster.rgba.size(), 0.0f)};
    Canvas coverage{plane};
    for (const RoundBox& b : backdrop) roundBox(coverage, b.box, b.radius, {1, 1, 1, 1}, true);
    const Premultiplied c = premultiply(paint.backdrop->color, 1);
    for (int py = 0; py < raster.height; ++py)
      for (int px = 0; px < raster.width; ++px)
        if (const float a = coverage.pixel(px, py)[3]; a > 0) canvas.over(px, py, c, a);
  }
  for (const Decoration& d : decorations) {
    const Box box{static_cast<float>(x + d.box.left), static_cast<float>(y + d.box.top),
                  static_cast<float>(x + d.box.right), static_cast<float>(y + d.box.bottom)};
    roundBox(canvas, box, d.radius, premultiply(d.color, 1));
  }

  SpanTarget base;
  base.canvas = &canvas;
  base.width = raster.width;
  base.height = raster.height;
  base.offsetX = raster.left;
  base.offsetY = raster.top;

  if (paint.shadow) {
    // All glyphs join in one plane, which is blurred and coloured once, so shadows of neighbouring
    // glyphs do not darken each other as separate layers would.
    std::vector<float> alpha(static_cast<size_t>(raster.width) * raster.height, 0.0f);
    SpanTarget t = base;
    t.alpha = &alpha;
    for (const GlyphShape& g : glyphs.shapes) {
      // A glyph that is fading in has a shadow just as faint.
      t.opacity = g.opacity;
      if (g.stroke) render(glyphs.library, g.stroke, t, paint.shadow->dx, paint.shadow->dy);
      if (g.fill) render(glyphs.library, g.fill, t, paint.shadow->dx, paint.shadow->dy);
    }
    // Colour glyphs cast a shadow of their own shape.
    for (const GlyphShape& g : glyphs.shapes) {
      if (g.fill) continue;
      // Each colour glyph is drawn alone in a clear raster, so its alpha can join the plane by the
      // same union as the outlines.
      TextRaster tmp{raster.left, raster.top, raster.width, raster.height,
                     std::vector<float>(raster.rgba.size(), 0.0f)};
      Canvas c{tmp};
      // Carries only the fields sampleBitmap reads; the FreeType glyphs stay with the original
      // shape.
      GlyphShape moved;
      moved.rgba = g.rgba;
      moved.bitmapWidth = g.bitmapWidth;
      moved.bitmapHeight = g.bitmapHeight;
      moved.x = g.x + paint.shadow->dx;
      moved.y = g.y + paint.shadow->dy;
      moved.w = g.w;
      moved.h = g.h;
      sampleBitmap(moved, c, g.opacity);
      for (size_t i = 0; i < alpha.size(); ++i) {
        const float a = tmp.rgba[i * 4 + 3];
        alpha[i] = alpha[i] + a - alpha[i] * a;
      }
    }
    blur(alpha, raster.width, raster.height, paint.shadow->blur / 2.0);
    const Premultiplied c = premultiply(paint.shadow->color, 1);
    for (int py = 0; py < raster.height; ++py)
      for (int px = 0; px < raster.width; ++px)
        if (const float a = alpha[static_cast<size_t>(py) * raster.width + px]; a > 0)
          canvas.over(px, py, c, a);
  }

  // All strokes come before any fill, so the outline of one glyph cannot cover the fill of its
  // neighbour.
  for (const GlyphShape& g : glyphs.shapes) {
    if (!g.stroke) continue;
    SpanTarget t = base;
    t.color = premultiply(paint.outlineColor, 1);
    t.opacity = g.opacity;
    render(glyphs.library, g.stroke, t, 0, 0);
  }
  GradientAxis axis;
  // One axis for the whole layout, so the gradient runs across the text instead of starting anew
  // in each glyph.
  if (paint.gradient) axis = gradientAxis(layout, *paint.gradient, x, y);
  for (const GlyphShape& g : glyphs.shapes) {
    if (!g.fill) {
      sampleBitmap(g, canvas, g.opacity);
      continue;
    }
    SpanTarget t = base;
    t.color = premultiply(g.color, 1);
    t.opacity = g.opacity;
    // Glyphs with a colour of their own, such as a highlighted word's, stay flat under a gradient.
    if (paint.gradient && !g.ownColor) {
      t.axis = &axis;
      t.gradient = &*paint.gradient;
    }
    render(glyphs.library, g.fill, t, 0, 0);
  }
  return raster;
}

namespace {

// The raster is premultiplied, while the image holds straight alpha: each channel is blended
// premultiplied and divided by the new alpha.
template <class P> void drawOverAt(Image& target, const TextRaster& raster, float opacity) {
  using Traits = phonarc::DepthTraits<P>;
  constexpr float full = static_cast<float>(Traits::fullScale);
  const int x0 = std::max(0, raster.left),
            x1 = std::min(target.width(), raster.left + raster.width);
  const int y0 = std::max(0, raster.top),
            y1 = std::min(target.height(), raster.top + raster.height);
  // Without this, the source address below could lie outside the raster.
  if (x0 >= x1) return;
  for (int y = y0; y < y1; ++y) {
    const float* src =
        &raster.rgba[(static_cast<size_t>(y - raster.top) * raster.width + (x0 - raster.left)) * 4];
    // Looks for coverage before target.row is called, so rows the text does not touch are not even
    // asked for.
    bool any = false;
    for (int x = x0; x < x1 && !any; ++x) any = src[(x - x0) * 4 + 3] > 0;
    if (!any) continue; // leaves the row's zero-knowledge alone
    P* row = reinterpret_cast<P*>(target.row(y).data());
    for (int x = x0; x < x1; ++x, src += 4) {
      const float sa = std::min(src[3] * opacity, 1.0f);
      if (sa <= 0) continue;
      P& d = row[x];
      const float da = static_cast<float>(d.alpha) / full;
      // What is left of the target's own weight. Half-covered white on opaque black has sa 0.5, k
      // 0.5 and a 1, so each channel becomes 0.5, or 128 in 8 bits. Since sa is above 0 here, the
      // division by a is sound.
      const float k = da * (1 - sa);
      const float a = sa + k;
      auto channel = [&](float s, auto dst) {
        const float v = (s * opacity + static_cast<float>(dst) / full * k) / a;
        // Floating-point channels are stored unclamped, so a target brighter than 1 keeps its
        // range; integer ones are clamped and rounded.
        if constexpr (std::is_floating_point_v<typename Traits::Channel>) {
          return static_cast<typename Traits::Channel>(v);
        } else {
          return static_cast<typename Traits::Channel>(
              std::lround(std::clamp(v, 0.0f, 1.0f) * full));
        }
      };
      d.red = channel(src[0], d.red);
      d.green = channel(src[1], d.green);
      d.blue = channel(src[2], d.blue);
      if constexpr (std::is_floating_point_v<typename Traits::Channel>) {
        d.alpha = a;
      } else {
        d.alpha =
            static_cast<typename Traits::Channel>(std::lround(std::clamp(a, 0.0f, 1.0f) * full));
      }
    }
  }
}

} // namespace

void drawOver(Image& target, const TextRaster& raster, float opacity) {
  // Written as a negation so that a NaN opacity is turned away too.
  if (raster.width <= 0 || raster.height <= 0 || !(opacity > 0)) return;
  opacity = std::min(opacity, 1.0f);
  // Picks the pixel type for the image's depth at run time; the lambda's argument serves only to
  // name that type.
  phonarc::withDepth(static_cast<int32_t>(target.depth()),
                     [&](auto pixel) { drawOverAt<decltype(pixel)>(target, raster, opacity); });
}

} // namespace hostsim::text
