// Shaped text drawn: fill (colour or gradient), outline, shadow, a box or pill behind it, and
// per-glyph looks for captions (colour, scale, rise, fade, weight); into premultiplied float
// pixels once, then over an image of any depth as often as it is needed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <hostsim/image.h>

#include "hostsim/text/shape.h"

namespace hostsim::text {

struct Gradient {
  Color from, to;
  float angle = 90; // [degrees] direction of the change: 0 left to right, 90 top to bottom
  friend bool operator==(const Gradient&, const Gradient&) = default;
};

struct Shadow {
  float dx = 2, dy = 2; // [pixels]
  float blur = 4;       // [pixels] the blur's radius (about two standard deviations)
  Color color{0, 0, 0, 0.6f};
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

// A box behind the text: the layout's lines (or, with fitLines, each line's own width) grown by
// the padding; a pill rounds its ends fully.
struct Backdrop {
  Color color{0, 0, 0, 0.6f};
  float padX = 16, padY = 8; // [pixels]
  float radius = 0;          // [pixels] corner radius
  bool pill = false;
  bool fitLines = true;
  friend bool operator==(const Backdrop&, const Backdrop&) = default;
};

struct Paint {
  Color color{1, 1, 1, 1};
  std::optional<Gradient> gradient; // replaces color over the layout's box
  float outlineWidth = 0;           // [pixels] around every glyph, under the fill
  Color outlineColor{0, 0, 0, 1};
  std::optional<Shadow> shadow;
  std::optional<Backdrop> backdrop;
  friend bool operator==(const Paint&, const Paint&) = default;
};

// How one glyph differs from the paint (captions style words by these).
struct GlyphLook {
  std::optional<Color> color; // replaces the fill
  float scale = 1;            // about (pivotX, pivotY), in layout pixels
  float pivotX = 0, pivotY = 0;
  float dy = 0;       // [pixels] moved down (negative: up)
  float opacity = 1;  // multiplies everything the glyph draws
  float embolden = 0; // [pixels] of extra stroke weight
  friend bool operator==(const GlyphLook&, const GlyphLook&) = default;
};

// A rounded box drawn behind the text (before its shadow), in layout pixels.
struct Decoration {
  Box box;
  Color color;
  float radius = 0;
  friend bool operator==(const Decoration&, const Decoration&) = default;
};

// Premultiplied red, green, blue, alpha floats (0..1) of the pixels [left, left + width) x
// [top, top + height) of the target.
struct TextRaster {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<float> rgba;
};

// Draws `layout` with its top-left corner at (x, y) of the target (fractions kept: glyphs are
// placed to 1/64 pixel). `looks` is empty or one per glyph.
TextRaster rasterise(FontLibrary& fonts, const TextLayout& layout, const Paint& paint, double x,
                     double y, std::span<const GlyphLook> looks = {},
                     std::span<const Decoration> decorations = {});

// Composites `raster` over `target` (straight alpha at its depth), times `opacity`.
void drawOver(Image& target, const TextRaster& raster, float opacity = 1);

// The same drawing as vector shapes for SVG: glyph outlines as path data (glyphs from colour
// bitmaps as images), in target pixels, bottom first.
struct VectorItem {
  enum class Kind { path, image } kind = Kind::path;
  std::string pathData; // "M x y L ... Q ... C ... Z", nonzero fill
  Color color;          // the path's fill, alpha included
  float blur = 0;       // [pixels] a Gaussian's standard deviation, for shadows
  // Images: straight 8-bit red, green, blue, alpha rows, drawn into (x, y, w, h).
  int imageWidth = 0, imageHeight = 0;
  std::vector<uint8_t> pixels;
  double x = 0, y = 0, w = 0, h = 0;
  // Gradient fills: `color` runs to `color2` from (x1, y1) to (x2, y2).
  std::optional<Color> color2;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
std::vector<VectorItem> vectorise(FontLibrary& fonts, const TextLayout& layout, const Paint& paint,
                                  double x, double y, std::span<const GlyphLook> looks = {},
                                  std::span<const Decoration> decorations = {});

// The items as SVG elements, bottom first: <path> with its fill (a <linearGradient> for
// gradients, a Gaussian blur filter for shadows) and <image> for colour glyphs, whose href
// `imageHref` makes (a data URI of a PNG, say). `idPrefix` keeps the gradient and filter ids of
// several texts in one document apart.
std::string svgElements(const std::vector<VectorItem>& items,
                        const std::function<std::string(const VectorItem&)>& imageHref,
                        const std::string& idPrefix = "t");

} // namespace hostsim::text
