// Drawing: a line agrees with pango-cairo drawing the same text, font and size; depths agree;
// colour emoji are in colour; outline, shadow and box land where they should; the vector form
// covers what the raster covers.
#include <gtest/gtest.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <numeric>

#include <hostsim/text/raster.h>

#include "support/text.h"

using namespace hostsim::text;
using hostsim::Depth;
using hostsim::Image;

namespace {

constexpr int kWidth = 900, kHeight = 80;
constexpr double kSize = 36;
const char* const kFamily = "DejaVu Sans";
const char* const kLine = "AVAWAY To Wa, \xC3\xA9t\xC3\xA9 fjord 0123 — quartz!";

// Pango's coverage of the line at (x, baseline) on an A8 surface, unhinted, positions unrounded.
std::vector<float> pangoCoverage(const char* text, double x, double baseline,
                                 const char* description = kFamily) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoContext* context = pango_layout_get_context(layout);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context, options);
  pango_context_set_round_glyph_positions(context, FALSE);
  pango_layout_context_changed(layout);
  PangoFontDescription* font = pango_font_description_from_string(description);
  pango_font_description_set_absolute_size(font, kSize * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text, -1);
  cairo_move_to(cr, x, baseline - pango_layout_get_baseline(layout) / double(PANGO_SCALE));
  pango_cairo_show_layout(cr, layout);
  cairo_surface_flush(surface);
  std::vector<float> out(kWidth * kHeight);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < kHeight; ++y)
    for (int px = 0; px < kWidth; ++px) out[y * kWidth + px] = data[y * stride + px] / 255.0f;
  pango_font_description_free(font);
  cairo_font_options_destroy(options);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return out;
}

std::vector<float> ourCoverage(FontLibrary& fonts, const TextLayout& layout, double x,
                               double baseline) {
  Image image(kWidth, kHeight, Depth::bits32);
  drawOver(image, rasterise(fonts, layout, Paint{}, x, baseline - layout.lines[0].baseline));
  std::vector<float> out(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int px = 0; px < kWidth; ++px)
      out[y * kWidth + px] = image.at<phonarc::PixelF>(px, y).alpha;
  return out;
}

// How far two drawings differ: the summed absolute difference of coverage over the ink of the
// reference, 0 for the same picture, 2 for two that do not overlap at all.
double inkDifference(const std::vector<float>& a, const std::vector<float>& reference) {
  double diff = 0, ink = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff += std::abs(a[i] - reference[i]);
    ink += reference[i];
  }
  return diff / ink;
}

} // namespace

// pango-cairo on this system (cairo 1.16) puts every glyph on a whole pixel; our glyphs keep
// their fractions (which alone makes the drawings differ by about 11 % of the ink). With our
// pen positions rounded the same way, our line and pango's agree to within 3 % of the ink (the
// two rasterizers spread an edge's coverage a little differently); a glyph advance off by a
// quarter pixel or one kerning pair left out puts them past 10 %, so the tolerance sees both.
TEST(Raster, LineAgreesWithPangoCairo) {
  FontLibrary fonts;
  TextStyle style;
  style.font.family = kFamily;
  style.size = kSize;
  const double x = 10, baseline = 56;
  const TextLayout layout = shapeText(fonts, kLine, style);
  const std::vector<float> reference = pangoCoverage(kLine, x, baseline);
  auto onWholePixels = [](TextLayout l) {
    for (Glyph& g : l.glyphs) g.x = std::round(g.x);
    return l;
  };
  EXPECT_LT(inkDifference(ourCoverage(fonts, onWholePixels(layout), x, baseline), reference), 0.03);
  EXPECT_LT(inkDifference(ourCoverage(fonts, layout, x, baseline), reference), 0.15);

  TextLayout wrongAdvance = layout;
  for (size_t i = 0; i < wrongAdvance.glyphs.size(); ++i) wrongAdvance.glyphs[i].x += 0.25f * i;
  EXPECT_GT(inkDifference(ourCoverage(fonts, onWholePixels(wrongAdvance), x, baseline), reference),
            0.10);

  // "AV" is kerned in the font: HarfBuzz narrows the A's advance. Without the pair, every glyph
  // after the A sits further right.
  const auto [file, index] = test_support::fontFile(kFamily);
  const double nominal = test_support::harfbuzzAdvance(file, index, layout.glyphs[0].id, kSize);
  const float kern = layout.glyphs[1].x - layout.glyphs[0].x - static_cast<float>(nominal);
  ASSERT_LT(kern, -1.0f);
  TextLayout unkerned = layout;
  for (size_t i = 1; i < unkerned.glyphs.size(); ++i) unkerned.glyphs[i].x -= kern;
  EXPECT_GT(inkDifference(ourCoverage(fonts, onWholePixels(unkerned), x, baseline), reference),
            0.10);
}

// Italic: the family's own italic face where it has one (DejaVu Sans Oblique), else its upright
// face slanted as fontconfig says (pango does the same), said once; either way the line agrees
// with pango's italic, and the upright line does not.
TEST(Raster, ItalicAgreesWithPangoCairo) {
  const struct {
    const char* family;
    const char* line;
    bool slanted; // the family has no italic face
  } cases[] = {
      {"DejaVu Sans", kLine, false},
      {"DejaVu Math TeX Gyre", "AVAWAY To Wa, fjord 0123 quartz!", true},
  };
  const double x = 10, baseline = 56;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    FontLibrary fonts;
    TextStyle style;
    style.font.family = c.family;
    style.size = kSize;
    const std::string description = std::string(c.family) + " Italic";
    const std::vector<float> reference = pangoCoverage(c.line, x, baseline, description.c_str());
    auto onWholePixels = [](TextLayout l) {
      for (Glyph& g : l.glyphs) g.x = std::round(g.x);
      return l;
    };
    const TextLayout upright = shapeText(fonts, c.line, style);
    style.font.italic = true;
    const TextLayout italic = shapeText(fonts, c.line, style);
    const std::vector<std::string> notes = fonts.takeNotes();
    EXPECT_EQ(notes.size(), c.slanted ? 1u : 0u);
    if (c.slanted && !notes.empty()) {
      EXPECT_NE(notes[0].find("has no italic face; its upright face is slanted"), std::string::npos)
          << notes[0];
    }
    EXPECT_EQ(fonts.info(italic.glyphs[0].face).file == fonts.info(upright.glyphs[0].face).file,
              c.slanted);
    EXPECT_LT(inkDifference(ourCoverage(fonts, onWholePixels(italic), x, baseline), reference),
              0.03);
    EXPECT_GT(inkDifference(ourCoverage(fonts, onWholePixels(upright), x, baseline), reference),
              0.10);
    shapeText(fonts, c.line, style);
    EXPECT_TRUE(fonts.takeNotes().empty()); // said once
  }

  // A span of an upright text drawn in italic (a caption's <i> word) takes the italic face.
  FontLibrary fonts;
  TextStyle style;
  style.size = kSize;
  style.italicSpans = {{4, 9}};
  const TextLayout mixed = shapeText(fonts, "one two three", style);
  for (const Glyph& g : mixed.glyphs)
    EXPECT_EQ(fonts.info(g.face).file.filename() == "DejaVuSans-Oblique.ttf",
              g.cluster >= 4 && g.cluster < 9)
        << g.cluster << " " << fonts.info(g.face).file;
}

// One drawing, three depths: 16 bits and float agree with 8 bits to the 8-bit rounding.
TEST(Raster, DepthsAgree) {
  FontLibrary fonts;
  TextStyle style;
  style.size = 30;
  Paint paint;
  paint.color = {1, 0.5f, 0.25f, 0.9f};
  paint.outlineWidth = 2;
  const TextLayout layout = shapeText(fonts, "Depth 8 16 32", style);
  const TextRaster raster = rasterise(fonts, layout, paint, 3.5, 2.25);
  Image i8(260, 50, Depth::bits8), i16(260, 50, Depth::bits16), f(260, 50, Depth::bits32);
  for (Image* image : {&i8, &i16, &f}) drawOver(*image, raster, 0.8f);
  int inked = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 260; ++x) {
      const auto a = i8.at<phonarc::Pixel8>(x, y);
      const auto b = i16.at<phonarc::Pixel16>(x, y);
      const auto c = f.at<phonarc::PixelF>(x, y);
      inked += a.alpha > 0;
      EXPECT_NEAR(a.alpha / 255.0, b.alpha / 32768.0, 0.6 / 255) << x << "," << y;
      EXPECT_NEAR(a.alpha / 255.0, c.alpha, 0.6 / 255) << x << "," << y;
      if (a.alpha > 8) {
        EXPECT_NEAR(a.red / 255.0, c.red, 0.6 / 255 + 1.0 / a.alpha);
        EXPECT_NEAR(b.green / 32768.0, c.green, 1e-4 + 1.0 / b.alpha);
      }
    }
  EXPECT_GT(inked, 500);
}

TEST(Raster, EffectsLandWhereTheyShould) {
  FontLibrary fonts;
  TextStyle style;
  style.size = 40;
  const TextLayout layout = shapeText(fonts, "I", style);
  const Line& line = layout.lines[0];
  Paint paint;
  paint.color = {1, 1, 1, 1};
  paint.outlineWidth = 3;
  paint.outlineColor = {1, 0, 0, 1};
  paint.shadow = Shadow{20, 0, 0, {0, 0, 1, 1}};
  paint.backdrop = Backdrop{{0, 1, 0, 1}, 30, 10, 0, true, true};
  Image image(200, 100, Depth::bits32);
  const double x = 60, y = 20;
  drawOver(image, rasterise(fonts, layout, paint, x, y));
  auto at = [&](double px, double py) { return image.at<phonarc::PixelF>(int(px), int(py)); };
  // The "I" stem: white in the middle, red just outside, its blue shadow 20 pixels right.
  const Glyph& g = layout.glyphs[0];
  const double stemX = x + g.x + g.advance / 2, midY = y + line.baseline - 10;
  EXPECT_FLOAT_EQ(at(stemX, midY).green, 1.0f);
  const double stemHalf = 2.5; // DejaVu Sans's I at 40 px is about 5 px wide
  EXPECT_GT(at(stemX + stemHalf + 1.5, midY).red, 0.9f);
  EXPECT_LT(at(stemX + stemHalf + 1.5, midY).green, 0.1f);
  EXPECT_GT(at(stemX + 20, midY).blue, 0.9f);
  // The pill: green at the padding, and its rounded ends leave the corners clear.
  EXPECT_FLOAT_EQ(at(x + line.left - 15, y + line.top + line.bottom / 2).green, 1.0f);
  EXPECT_FLOAT_EQ(at(x - 29, y - 9).alpha, 0.0f);
}

TEST(Raster, ColourEmojiAndLooks) {
  FontLibrary fonts;
  TextStyle style;
  style.size = 48;
  const TextLayout layout = shapeText(fonts, "a\xF0\x9F\x8D\x8E", style); // a, red apple
  ASSERT_EQ(layout.glyphs.size(), 2u);
  Image image(160, 80, Depth::bits8);
  std::vector<GlyphLook> looks(2);
  looks[0].color = Color{0, 0, 1, 1};
  drawOver(image, rasterise(fonts, layout, Paint{}, 10, 10, looks));
  int red = 0, blue = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 160; ++x) {
      const auto p = image.at<phonarc::Pixel8>(x, y);
      red += p.alpha > 200 && p.red > 180 && p.green < 80;
      blue += p.alpha > 200 && p.blue > 200 && p.red < 40;
    }
  EXPECT_GT(red, 300) << "the apple is drawn in its own colours";
  EXPECT_GT(blue, 50) << "the look recolours the a";

  // Scaled and faded looks change what is drawn, about the pivot.
  std::vector<GlyphLook> big(2);
  big[0].scale = 2;
  big[0].pivotX = layout.glyphs[0].x;
  big[0].pivotY = layout.lines[0].baseline;
  const TextRaster plain = rasterise(fonts, layout, Paint{}, 10, 10);
  const TextRaster scaled = rasterise(fonts, layout, Paint{}, 10, 10, big);
  auto ink = [](const TextRaster& r) {
    double sum = 0;
    for (size_t i = 3; i < r.rgba.size(); i += 4) sum += r.rgba[i];
    return sum;
  };
  EXPECT_GT(ink(scaled), ink(plain) * 1.2);
  std::vector<GlyphLook> gone(2);
  for (auto& l : gone) l.opacity = 0;
  EXPECT_EQ(ink(rasterise(fonts, layout, Paint{}, 10, 10, gone)), 0.0);
}

// The SVG form: glyph outlines where the raster has ink, colour glyphs as images.
TEST(Raster, VectorFormMatchesTheRaster) {
  FontLibrary fonts;
  TextStyle style;
  style.size = 40;
  const TextLayout layout = shapeText(fonts, "Hi \xF0\x9F\x98\x80", style);
  Paint paint;
  paint.backdrop = Backdrop{};
  paint.gradient = Gradient{{1, 0, 0, 1}, {0, 0, 1, 1}, 0};
  const auto items = vectorise(fonts, layout, paint, 5, 5);
  ASSERT_EQ(items.size(), 3u); // the box, the letters, the emoji
  EXPECT_EQ(items[0].kind, VectorItem::Kind::path);
  EXPECT_TRUE(items[1].color2.has_value());
  EXPECT_EQ(items[2].kind, VectorItem::Kind::image);
  EXPECT_GT(items[2].imageWidth, 0);
  // Every coordinate of the letters' path lies within the raster's bounds.
  const TextRaster raster = rasterise(fonts, layout, Paint{}, 5, 5);
  double lo = 1e9, hi = -1e9;
  std::string d = items[1].pathData;
  for (char& c : d)
    if (std::isalpha(static_cast<unsigned char>(c))) c = ' ';
  std::istringstream in(d);
  for (double x, y; in >> x >> y;) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  EXPECT_GE(lo, raster.left);
  EXPECT_LE(hi, raster.left + raster.width);
  EXPECT_LT(lo, raster.left + 3);

  const std::string svg = svgElements(
      items, [](const VectorItem&) { return "data:x"; }, "a");
  EXPECT_EQ(svg.find("<path fill=\"#000000\" fill-opacity=\"0.6\" d=\"M"), 0u) << svg.substr(0, 80);
  EXPECT_NE(svg.find("<linearGradient id=\"a1g\""), std::string::npos);
  EXPECT_NE(svg.find("fill=\"url(#a1g)\""), std::string::npos);
  EXPECT_NE(svg.find("<image x="), std::string::npos);
  EXPECT_NE(svg.find("href=\"data:x\"/>"), std::string::npos);
}
