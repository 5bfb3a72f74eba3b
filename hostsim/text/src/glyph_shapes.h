// The glyphs of a layout as shapes in target pixels: outlines (and their stroked outlines) or
// colour bitmaps, with the look each is drawn with. Shared by the raster and the vector output,
// so both draw the same thing.
#pragma once

#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include "hostsim/text/raster.h"

namespace hostsim::text {

struct GlyphShape {
  FT_Glyph fill = nullptr;   // an outline glyph, 26.6 target pixels, y down
  FT_Glyph stroke = nullptr; // its outline ring, when the paint has an outline
  Color color;               // straight, the look's or the paint's (gradients: paint's)
  bool ownColor = false;     // the look gave the colour, so no gradient
  float opacity = 1;
  // A colour bitmap instead: premultiplied floats, drawn into (x, y, w, h) target pixels.
  std::vector<float> rgba;
  int bitmapWidth = 0, bitmapHeight = 0;
  double x = 0, y = 0, w = 0, h = 0;
};

class GlyphShapes {
public:
  // Call with the library locked.
  GlyphShapes(FontLibrary& fonts, const TextLayout& layout, const Paint& paint, double x, double y,
              std::span<const GlyphLook> looks);
  ~GlyphShapes();
  GlyphShapes(const GlyphShapes&) = delete;
  GlyphShapes& operator=(const GlyphShapes&) = delete;

  std::vector<GlyphShape> shapes;
  FT_Library library = nullptr;
};

FT_Outline& outlineOf(FT_Glyph glyph);

// The gradient's parameter over the layout's box placed at (x, y): t = (p - origin) . step.
struct GradientAxis {
  double originX = 0, originY = 0, stepX = 0, stepY = 0;
  double startX = 0, startY = 0, endX = 0, endY = 0; // where t is 0 and 1
};
GradientAxis gradientAxis(const TextLayout& layout, const Gradient& gradient, double x, double y);

// Backdrop boxes in target pixels, with their corner radius.
struct RoundBox {
  Box box;
  float radius = 0;
};
std::vector<RoundBox> backdropBoxes(const TextLayout& layout, const Backdrop& backdrop, double x,
                                    double y);

} // namespace hostsim::text
