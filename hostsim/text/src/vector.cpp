/*
 * Turns a laid-out text into a flat list of vector items, then writes such a list as SVG elements.
 * vectorise appends items in painting order: backdrop, decorations, shadow, outline, fill.
 * Outlines become SVG path data as they are read from FreeType, and bitmap glyphs become image
 * items. svgElements walks the list in the same order, so later items cover earlier ones.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "glyph_shapes.h"
#include "hostsim/text/raster.h"

#include FT_OUTLINE_H

namespace hostsim::text {
namespace {

// Appends v with at most two decimals and no trailing zeros: 12.5 gives 12.5, and 3 is printed as
// 3.00, then cut to 3. The decimal point stops the zero trimming, so 100.00 keeps its whole part.
void number(std::string& out, double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  std::string s = buffer;
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  // Tiny negative values such as -0.001 print as -0.00 and are trimmed to -0.
  if (s == "-0") s = "0";
  out += s;
}

// The state FreeType hands back to each callback below. Outline coordinates are in 1/64 units, so
// 96 becomes 1.5 before the offset is added; y is not flipped.
struct PathWriter {
  std::string* out;
  double dx, dy;
  void point(const FT_Vector* v) {
    number(*out, v->x / 64.0 + dx);
    *out += ' ';
    number(*out, v->y / 64.0 + dy);
  }
  bool open = false;
};

int moveTo(const FT_Vector* to, void* user) {
  auto& w = *static_cast<PathWriter*>(user);
  // FreeType reports no end of contour, so a new contour closes the one before it. appendOutline
  // closes the last one.
  if (w.open) *w.out += "Z";
  *w.out += "M";
  w.point(to);
  w.open = true;
  return 0;
}
int lineTo(const FT_Vector* to, void* user) {
  auto& w = *static_cast<PathWriter*>(user);
  *w.out += "L";
  w.point(to);
  return 0;
}
int conicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto& w = *static_cast<PathWriter*>(user);
  *w.out += "Q";
  w.point(control);
  *w.out += ' ';
  w.point(to);
  return 0;
}
int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto& w = *static_cast<PathWriter*>(user);
  *w.out += "C";
  w.point(c1);
  *w.out += ' ';
  w.point(c2);
  *w.out += ' ';
  w.point(to);
  return 0;
}

void appendOutline(std::string& out, FT_Glyph glyph, double dx, double dy) {
  static const FT_Outline_Funcs funcs{moveTo, lineTo, conicTo, cubicTo, 0, 0};
  PathWriter writer{&out, dx, dy};
  FT_Outline_Decompose(&outlineOf(glyph), &funcs, &writer);
  // An outline without contours, such as a space, leaves the writer closed and adds nothing to the
  // path.
  if (writer.open) out += "Z";
}

std::string roundBoxPath(const Box& b, float radius) {
  // The radius is limited to half the shorter side: a 10 by 4 box with radius 5 gets 2, so
  // opposite corners cannot overlap.
  const float r = std::clamp(radius, 0.0f, std::min(b.width(), b.height()) / 2);
  std::string d;
  auto p = [&](char c, double x, double y) {
    d += c;
    number(d, x);
    d += ' ';
    number(d, y);
  };
  auto arc = [&](double x, double y) {
    d += 'A';
    number(d, r);
    d += ' ';
    number(d, r);
    // No rotation, the short arc, and clockwise with y pointing down. As each box runs the same
    // way round, overlapping boxes in one path add up under the nonzero rule instead of cutting
    // holes.
    d += " 0 0 1 ";
    number(d, x);
    d += ' ';
    number(d, y);
  };
  p('M', b.left + r, b.top);
  p('L', b.right - r, b.top);
  if (r > 0) arc(b.right, b.top + r);
  p('L', b.right, b.bottom - r);
  if (r > 0) arc(b.right - r, b.bottom);
  p('L', b.left + r, b.bottom);
  if (r > 0) arc(b.left, b.bottom - r);
  p('L', b.left, b.top + r);
  if (r > 0) arc(b.left + r, b.top);
  d += 'Z';
  return d;
}

Color faded(Color c, float opacity) {
  c.alpha *= opacity;
  return c;
}

VectorItem image(const GlyphShape& g, float opacity, double dx, double dy) {
  VectorItem item;
  item.kind = VectorItem::Kind::image;
  item.imageWidth = g.bitmapWidth;
  item.imageHeight = g.bitmapHeight;
  item.pixels.resize(g.rgba.size());
  // Converts premultiplied floats to straight 8-bit colour: red 0.25 at alpha 0.5 is stored as
  // 128. Opacity scales only the alpha, and a fully transparent pixel becomes black, which avoids
  // dividing by zero.
  for (size_t i = 0; i < g.rgba.size(); i += 4) {
    const float a = g.rgba[i + 3];
    for (int c = 0; c < 3; ++c)
      item.pixels[i + c] = static_cast<uint8_t>(
          std::lround(a > 0 ? std::clamp(g.rgba[i + c] / a, 0.0f, 1.0f) * 255 : 0));
    item.pixels[i + 3] =
        static_cast<uint8_t>(std::lround(std::clamp(a * opacity, 0.0f, 1.0f) * 255));
  }
  item.x = g.x + dx;
  item.y = g.y + dy;
  item.w = g.w;
  item.h = g.h;
  return item;
}

} // namespace

std::vector<VectorItem> vectorise(FontLibrary& fonts, const TextLayout& layout, const Paint& paint,
                                  double x, double y, std::span<const GlyphLook> looks,
                                  std::span<const Decoration> decorations) {
  // Taken before the glyph shapes are built and, as locals are destroyed in reverse order,
  // released only after they are gone.
  auto guard = fonts.lock();
  GlyphShapes glyphs(fonts, layout, paint, x, y, looks);
  std::vector<VectorItem> items;
  // The returned pointer is good only until the next item is appended, since growth of the vector
  // may move the items.
  auto path = [&](std::string d, Color color) {
    VectorItem item;
    item.pathData = std::move(d);
    item.color = color;
    items.push_back(std::move(item));
    return &items.back();
  };
  // The backdrop's boxes as one path: their nonzero fill is their union, as in the raster.
  if (paint.backdrop) {
    std::string d;
    for (const RoundBox& b : backdropBoxes(layout, *paint.backdrop, x, y))
      d += roundBoxPath(b.box, b.radius);
    if (!d.empty()) path(std::move(d), paint.backdrop->color);
  }
  for (const Decoration& d : decorations) {
    // Decoration boxes are relative to the text's origin, so x and y are added here; backdropBoxes
    // receives the origin itself.
    const Box box{static_cast<float>(x + d.box.left), static_cast<float>(y + d.box.top),
                  static_cast<float>(x + d.box.right), static_cast<float>(y + d.box.bottom)};
    path(roundBoxPath(box, d.radius), d.color);
  }
  GradientAxis axis;
  if (paint.gradient) axis = gradientAxis(layout, *paint.gradient, x, y);
  // Glyphs that share a colour and opacity are one path, in drawing order. Fills that keep the
  // paint's colour take its gradient.
  auto glyphPaths = [&](bool stroke, bool fill, double dx, double dy, auto colorOf, float blur) {
    std::string d;
    Color current{};
    bool currentGradient = false, open = false;
    auto flush = [&] {
      if (open && !d.empty()) {
        // Moves the collected data into an item and leaves d empty for the next run.
        VectorItem* item = path(std::exchange(d, {}), current);
        item->blur = blur;
        if (currentGradient) {
          // The alpha holds the glyph opacity here, so it scales both ends: a start colour of
          // alpha 0.8 at opacity 0.5 gets 0.4.
          const float opacity = current.alpha;
          item->color = faded(paint.gradient->from, opacity);
          item->color2 = faded(paint.gradient->to, opacity);
          item->x1 = axis.startX;
          item->y1 = axis.startY;
          item->x2 = axis.endX;
          item->y2 = axis.endY;
        }
      }
      d.clear();
    };
    for (const GlyphShape& g : glyphs.shapes) {
      FT_Glyph glyph = stroke ? g.stroke : g.fill;
      if (!glyph) {
        // A bitmap glyph is drawn only in the fill pass. The pending path is flushed first so the
        // image keeps its place in the drawing order, and the next outline starts a new path.
        if (fill && g.fill == nullptr && !g.rgba.empty()) {
          flush();
          open = false;
          items.push_back(image(g, g.opacity, dx, dy));
        }
        continue;
      }
      const bool gradient = fill && paint.gradient && !g.ownColor;
      // A gradient path carries the glyph's opacity as its colour's alpha until it is made.
      const Color color = gradient ? Color{0, 0, 0, g.opacity} : colorOf(g);
      // The gradient flag is compared as well because the placeholder colour can equal a real one:
      // an opaque black glyph and a gradient glyph of opacity 1 may both be 0, 0, 0, 1.
      if (!open || !(color == current) || gradient != currentGradient) {
        flush();
        current = color;
        currentGradient = gradient;
        open = true;
      }
      appendOutline(d, glyph, dx, dy);
    }
    flush();
  };
  if (paint.shadow) {
    const Shadow& s = *paint.shadow;
    // With an outline the shadow is made from the stroke shapes, otherwise from the fill shapes.
    // Passing false for fill keeps the gradient and the images out of it. Half the blur becomes
    // the standard deviation, so 8 gives 4.
    glyphPaths(
        paint.outlineWidth > 0, false, s.dx, s.dy,
        [&](const GlyphShape& g) { return faded(s.color, g.opacity); }, s.blur / 2);
  }
  if (paint.outlineWidth > 0)
    glyphPaths(
        true, false, 0, 0,
        [&](const GlyphShape& g) { return faded(paint.outlineColor, g.opacity); }, 0);
  glyphPaths(
      false, true, 0, 0, [&](const GlyphShape& g) { return faded(g.color, g.opacity); }, 0);
  return items;
}

namespace {

std::string hex(const Color& c) {
  // Room for the hash sign, six digits and the terminator; clamping keeps each channel within two
  // digits. Alpha is left out, so callers write it as a separate opacity.
  char buffer[8];
  auto byte = [](float v) {
    return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
  };
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", byte(c.red), byte(c.green), byte(c.blue));
  return buffer;
}

std::string num(double v) {
  std::string s;
  number(s, v);
  return s;
}

} // namespace

std::string svgElements(const std::vector<VectorItem>& items,
                        const std::function<std::string(const VectorItem&)>& imageHref,
                        const std::string& idPrefix) {
  std::string out;
  int id = 0;
  for (const VectorItem& item : items) {
    // The counter advances for images too, so a name follows the item's position. The suffixes g
    // and b separate gradient from filter: prefix t and item 3 give t3g and t3b. Outputs placed in
    // one document need different prefixes.
    const std::string name = idPrefix + std::to_string(id++);
    if (item.kind == VectorItem::Kind::image) {
      out += "<image x=\"" + num(item.x) + "\" y=\"" + num(item.y) + "\" width=\"" + num(item.w) +
             "\" height=\"" + num(item.h) + "\" preserveAspectRatio=\"none\" href=\"" +
             imageHref(item) + "\"/>\n";
      continue;
    }
    std::string fill = hex(item.color), extra;
    // The axis is in the same coordinates as the path data, so runs split by opacity or by an
    // image still share one continuous gradient. Opacity sits on the stops, hence no fill-opacity
    // in this case.
    if (item.color2) {
      out += "<linearGradient id=\"" + name + "g\" gradientUnits=\"userSpaceOnUse\" x1=\"" +
             num(item.x1) + "\" y1=\"" + num(item.y1) + "\" x2=\"" + num(item.x2) + "\" y2=\"" +
             num(item.y2) + "\"><stop offset=\"0\" stop-color=\"" + hex(item.color) +
             "\" stop-opacity=\"" + num(item.color.alpha) + "\"/><stop offset=\"1\" stop-color=\"" +
             hex(*item.color2) + "\" stop-opacity=\"" + num(item.color2->alpha) +
             "\"/></linearGradient>\n";
      fill = "url(#" + name + "g)";
    } else if (item.color.alpha < 1) {
      extra += " fill-opacity=\"" + num(item.color.alpha) + "\"";
    }
    if (item.blur > 0) {
      // The filter region extends half the path's bounding box beyond each side: a path 100 wide
      // gets a region 200 wide.
      out += "<filter id=\"" + name +
             "b\" x=\"-50%\" y=\"-50%\" width=\"200%\" height=\"200%\">"
             "<feGaussianBlur stdDeviation=\"" +
             num(item.blur) + "\"/></filter>\n";
      extra += " filter=\"url(#" + name + "b)\"";
    }
    out += "<path fill=\"" + fill + "\"" + extra + " d=\"" + item.pathData + "\"/>\n";
  }
  return out;
}

} // namespace hostsim::text
