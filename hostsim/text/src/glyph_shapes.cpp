/*
 * Turns a laid-out text into shapes in target pixels for the drawing code, along with the gradient
 * axis and backdrop boxes that go with it. The GlyphShapes constructor loads each glyph at the
 * layout's size, tries a colour bitmap first for colour faces, and otherwise takes the outline,
 * slants, emboldens and strokes it, and places it last. Loading changes the size and glyph slot of
 * the shared FreeType faces, which is why the library must be locked meanwhile. The finished
 * outlines are copies owned by GlyphShapes.
 */
#include "glyph_shapes.h"

#include <algorithm>
#include <cmath>

#include FT_OUTLINE_H
#include FT_STROKER_H

#include "face.h"

namespace hostsim::text {
namespace {

// Converts pixels to FreeType's 26.6 fixed point, where 1.5 pixels is 96.
FT_Pos to26(double v) {
  return static_cast<FT_Pos>(std::lround(v * 64.0));
}

// Scales a glyph about a pivot instead of its own pen. With pivotX 100, penX 80 and scale 2, a
// point at px 10 lies 10 left of the pivot and lands 20 left of it, at 80.
struct Placement {
  double penX, penY, pivotX, pivotY, scale;
  // Where a point (px, py) of the glyph (pixels, y down, relative to the pen) lands.
  double mapX(double px) const { return pivotX + scale * (penX - pivotX + px); }
  double mapY(double py) const { return pivotY + scale * (penY - pivotY + py); }
};

// Scales, flips y and moves an outline from glyph space to target pixels.
void place(FT_Glyph glyph, const Placement& p) {
  FT_Outline& outline = outlineOf(glyph);
  // FreeType outlines have y up and the target has y down, hence the negative entry. The
  // translation follows because it is already in target pixels.
  FT_Matrix matrix{static_cast<FT_Fixed>(std::lround(p.scale * 65536)), 0, 0,
                   static_cast<FT_Fixed>(-std::lround(p.scale * 65536))};
  FT_Outline_Transform(&outline, &matrix);
  FT_Outline_Translate(&outline, to26(p.mapX(0)), to26(p.mapY(0)));
}

// The bitmap strike nearest above `size`, or the largest.
void selectStrike(FT_Face face, double size) {
  int best = 0;
  for (int i = 0; i < face->num_fixed_sizes; ++i) {
    const double ppem = face->available_sizes[i].y_ppem / 64.0;
    const double bestPpem = face->available_sizes[best].y_ppem / 64.0;
    // With strikes of 64, 109 and 136 and a size of 100, 109 replaces 64 for being larger and 136
    // then loses for being further away. A size of 200 ends at 136.
    if ((bestPpem < size && ppem > bestPpem) || (ppem >= size && ppem < bestPpem)) best = i;
  }
  FT_Select_Size(face, best);
}

// Fills the shape from a colour bitmap. It writes to the shape only after the last check, so on
// false the caller can go on to the outline with the same shape.
bool colourBitmap(Face& face, const Glyph& glyph, double size, const Placement& p,
                  GlyphShape& shape) {
  if (!face.scalable)
    selectStrike(face.ft, size);
  else
    FT_Set_Char_Size(face.ft, 0, to26(size), 72, 72);
  if (FT_Load_Glyph(face.ft, glyph.id, FT_LOAD_COLOR | FT_LOAD_NO_HINTING) != 0) return false;
  FT_GlyphSlot slot = face.ft->glyph;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
    return false;
  const FT_Bitmap& bitmap = slot->bitmap;
  // Rendering a plain outline gives a grey bitmap, which is rejected here so that the glyph is
  // drawn as an outline in the paint's colour.
  if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA) return false;
  const double strike = face.scalable ? size : face.ft->size->metrics.y_ppem;
  // Brings a fixed strike to the wanted size: at size 50 a strike of 100 gives 0.5, so a bitmap
  // 120 wide covers 60 pixels before the look's scale.
  const double k = strike > 0 ? size / strike : 1;
  shape.bitmapWidth = static_cast<int>(bitmap.width);
  shape.bitmapHeight = static_cast<int>(bitmap.rows);
  shape.rgba.resize(static_cast<size_t>(shape.bitmapWidth) * shape.bitmapHeight * 4);
  for (int row = 0; row < shape.bitmapHeight; ++row) {
    // Rows are stepped by pitch, as a FreeType row may be longer than its pixels.
    const unsigned char* src = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
    float* dst = &shape.rgba[static_cast<size_t>(row) * shape.bitmapWidth * 4];
    for (int col = 0; col < shape.bitmapWidth; ++col, src += 4, dst += 4) {
      dst[0] = src[2] / 255.0f; // FreeType's colour bitmaps are premultiplied BGRA
      dst[1] = src[1] / 255.0f;
      dst[2] = src[0] / 255.0f;
      dst[3] = src[3] / 255.0f;
    }
  }
  shape.x = p.mapX(slot->bitmap_left * k);
  // bitmap_top counts upwards from the baseline, so it is negated for y down.
  shape.y = p.mapY(-slot->bitmap_top * k);
  shape.w = shape.bitmapWidth * k * p.scale;
  shape.h = shape.bitmapHeight * k * p.scale;
  return true;
}

} // namespace

FT_Outline& outlineOf(FT_Glyph glyph) {
  return reinterpret_cast<FT_OutlineGlyph>(glyph)->outline;
}

GlyphShapes::GlyphShapes(FontLibrary& fonts, const TextLayout& layout, const Paint& paint, double x,
                         double y, std::span<const GlyphLook> looks) {
  library = fonts.impl().ft;
  FT_Stroker stroker = nullptr;
  if (paint.outlineWidth > 0) FT_Stroker_New(library, &stroker);
  const GlyphLook plain;
  shapes.reserve(layout.glyphs.size());
  // Looks pair with glyphs by index, and glyphs beyond the end of looks get a default one. Glyphs
  // that cannot be loaded are skipped, so an index into shapes need not match one into the layout.
  for (size_t i = 0; i < layout.glyphs.size(); ++i) {
    const Glyph& glyph = layout.glyphs[i];
    const GlyphLook& look = i < looks.size() ? looks[i] : plain;
    Face& face = fonts.impl().face(glyph.face);
    GlyphShape shape;
    shape.color = look.color.value_or(paint.color);
    shape.ownColor = look.color.has_value();
    shape.opacity = std::clamp(look.opacity, 0.0f, 1.0f);
    const Placement p{x + glyph.x, y + glyph.y + look.dy, x + look.pivotX, y + look.pivotY,
                      std::max(look.scale, 0.0f)};
    if (face.info.color && colourBitmap(face, glyph, layout.size, p, shape)) {
      shapes.push_back(std::move(shape));
      continue;
    }
    if (!face.scalable) continue; // a bitmap-only face that did not draw: nothing to outline
    // At 72 dpi a point is one pixel, so the size is passed as pixels.
    FT_Set_Char_Size(face.ft, 0, to26(layout.size), 72, 72);
    if (FT_Load_Glyph(face.ft, glyph.id, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
        face.ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE ||
        FT_Get_Glyph(face.ft->glyph, &shape.fill) != 0)
      continue;
    if (face.shear != 0) {
      // Must come before place, while y still points up. A shear of 0.2 moves a point 10 pixels
      // above the baseline 2 to the right.
      const FT_Matrix slant{0x10000, static_cast<FT_Fixed>(std::lround(face.shear * 0x10000)), 0,
                            0x10000};
      FT_Outline_Transform(&outlineOf(shape.fill), &slant);
    }
    if (look.embolden > 0) FT_Outline_Embolden(&outlineOf(shape.fill), to26(look.embolden));
    if (stroker) {
      FT_Stroker_Set(stroker, to26(paint.outlineWidth), FT_STROKER_LINECAP_ROUND,
                     FT_STROKER_LINEJOIN_ROUND, 0);
      // The stroke starts as a copy of the slanted and emboldened fill, before placing, so the
      // ring follows the same contour and place scales its width too. FT_Glyph_Stroke replaces the
      // copy and frees it.
      if (FT_Glyph_Copy(shape.fill, &shape.stroke) == 0 &&
          FT_Glyph_Stroke(&shape.stroke, stroker, 1) == 0)
        place(shape.stroke, p);
    }
    place(shape.fill, p);
    shapes.push_back(std::move(shape));
  }
  if (stroker) FT_Stroker_Done(stroker);
}

// Bitmap shapes have null glyphs, which FT_Done_Glyph ignores. Freeing the others uses the
// FreeType library, so this must run before the FontLibrary is destroyed.
GlyphShapes::~GlyphShapes() {
  for (GlyphShape& shape : shapes) {
    FT_Done_Glyph(shape.fill);
    FT_Done_Glyph(shape.stroke);
  }
}

// At angle 0, a box from x 10 to 110 gives lo 10, hi 110 and stepX 0.01, so t at x 60 is 0.5.
// Angle 90 runs downwards, as y points down.
GradientAxis gradientAxis(const TextLayout& layout, const Gradient& gradient, double x, double y) {
  const double a = gradient.angle * M_PI / 180.0;
  const double dx = std::cos(a), dy = std::sin(a);
  // The box's corners projected on the direction: t runs from the first to the last one.
  const double xs[2] = {x, x + layout.width}, ys[2] = {y, y + layout.height};
  double lo = 1e300, hi = -1e300;
  for (double cx : xs)
    for (double cy : ys) {
      lo = std::min(lo, cx * dx + cy * dy);
      hi = std::max(hi, cx * dx + cy * dy);
    }
  // The lower bound avoids dividing by zero for an empty box.
  const double span = std::max(hi - lo, 1e-6);
  GradientAxis axis;
  axis.originX = dx * lo;
  axis.originY = dy * lo;
  axis.stepX = dx / span;
  axis.stepY = dy / span;
  axis.startX = axis.originX;
  axis.startY = axis.originY;
  axis.endX = dx * hi;
  axis.endY = dy * hi;
  return axis;
}

std::vector<RoundBox> backdropBoxes(const TextLayout& layout, const Backdrop& backdrop, double x,
                                    double y) {
  std::vector<RoundBox> boxes;
  auto add = [&](double left, double top, double right, double bottom) {
    RoundBox b;
    b.box = {static_cast<float>(x + left - backdrop.padX),
             static_cast<float>(y + top - backdrop.padY),
             static_cast<float>(x + right + backdrop.padX),
             static_cast<float>(y + bottom + backdrop.padY)};
    // Half the shorter side rounds the ends fully: a line of 100 by 20 with padding 10 and 5 gives
    // a box of 120 by 30 and a radius of 15.
    b.radius = backdrop.pill ? std::min(b.box.width(), b.box.height()) / 2 : backdrop.radius;
    boxes.push_back(b);
  };
  if (!backdrop.fitLines) {
    add(0, 0, layout.width, layout.height);
    return boxes;
  }
  // Lines without width, such as blank ones, get no box, or the padding alone would show as one.
  for (const Line& line : layout.lines)
    if (line.width > 0) add(line.left, line.top, line.left + line.width, line.bottom);
  return boxes;
}

} // namespace hostsim::text
