// Shaping: positions as HarfBuzz gives them, fonts and their fallbacks, line breaks, alignment,
// direction, spacing and case.
#include <gtest/gtest.h>

#include <algorithm>

#include <hostsim/error.h>
#include <hostsim/text/shape.h>

#include "support/text.h"

using namespace hostsim::text;

namespace {

TextStyle styled(const std::string& family, double size = 40) {
  TextStyle style;
  style.font.family = family;
  style.size = size;
  return style;
}

float lineWidth(const TextLayout& layout, size_t line = 0) {
  return layout.lines.at(line).width;
}

} // namespace

// Every script the captions serve: the glyphs and pen positions agree with HarfBuzz shaping the
// same run by itself (to its 1/64 pixel unit), kerning and marks included.
TEST(Shape, PositionsAgreeWithHarfBuzz) {
  struct Case {
    const char* family;
    const char* text;
  } cases[] = {
      {"DejaVu Sans", "AVAWAY To Wa, Ty. LT"}, // kerning pairs
      {"Noto Sans Arabic", "مرحبا بالعالم"},   // joining, right to left
      {"Noto Sans Hebrew", "שלום עולם"},
      {"Noto Sans Devanagari", "नमस्ते दुनिया"}, // conjuncts, reordered vowel signs
      {"Noto Sans CJK JP", "こんにちは世界"},
  };
  hostsim::text::FontLibrary fonts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    const auto [file, index] = test_support::fontFile(c.family);
    const TextLayout layout = shapeText(fonts, c.text, styled(c.family));
    const auto expected = test_support::harfbuzzShape(file, index, c.text, 40);
    ASSERT_EQ(layout.glyphs.size(), expected.size());
    const float left = layout.glyphs.front().x - static_cast<float>(expected.front().x);
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(layout.glyphs[i].id, expected[i].id) << i;
      EXPECT_NEAR(layout.glyphs[i].x - left, expected[i].x, 1.0 / 64) << i;
      EXPECT_NEAR(layout.glyphs[i].y - layout.lines[0].baseline, -expected[i].y, 1.0 / 64) << i;
    }
  }
}

TEST(Shape, FontsAndFallbacks) {
  FontLibrary fonts;
  // A family that is not installed is one line naming it and what fontconfig offers.
  try {
    shapeText(fonts, "x", styled("No Such Family Sans"));
    FAIL();
  } catch (const hostsim::HostError& e) {
    EXPECT_NE(std::string(e.what()).find("font \"No Such Family Sans\": not installed"),
              std::string::npos);
    EXPECT_NE(std::string(e.what()).find("fontconfig offers \""), std::string::npos) << e.what();
  }
  TextStyle fromFile;
  fromFile.font.file = "/no/such/font.ttf";
  EXPECT_THROW(shapeText(fonts, "x", fromFile), hostsim::HostError);

  // Characters the font lacks come from a font that has them, said once per pair of fonts.
  const TextLayout mixed = shapeText(fonts, "Hi नमस्ते", styled("DejaVu Sans"));
  shapeText(fonts, "नमस्ते", styled("DejaVu Sans"));
  const auto notes = fonts.takeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("using \"Noto Sans Devanagari\""), std::string::npos) << notes[0];
  EXPECT_NE(mixed.glyphs.front().face, mixed.glyphs.back().face);
  EXPECT_EQ(fonts.info(mixed.glyphs.back().face).family, "Noto Sans Devanagari");

  // Emoji come from the colour font even when the text's font has a plain glyph for them.
  const TextLayout emoji = shapeText(fonts, "\xF0\x9F\x98\x80", styled("DejaVu Sans"));
  ASSERT_EQ(emoji.glyphs.size(), 1u);
  EXPECT_TRUE(fonts.info(emoji.glyphs[0].face).color);

  // Weight and style choose the face.
  TextStyle bold = styled("DejaVu Sans");
  bold.font.weight = 700;
  const TextLayout b = shapeText(fonts, "Bold", bold);
  EXPECT_NE(fonts.info(b.glyphs[0].face).file, fonts.info(mixed.glyphs[0].face).file);
  EXPECT_GT(lineWidth(b), lineWidth(shapeText(fonts, "Bold", styled("DejaVu Sans"))));
}

TEST(Shape, LinesBreakInsideTheBox) {
  FontLibrary fonts;
  TextStyle style = styled("DejaVu Sans", 20);
  style.boxWidth = 150;
  const std::string text = "The quick brown fox jumps over the lazy dog again";
  const TextLayout layout = shapeText(fonts, text, style);
  ASSERT_GT(layout.lines.size(), 2u);
  for (size_t i = 0; i < layout.lines.size(); ++i) {
    const Line& line = layout.lines[i];
    EXPECT_LE(line.width, 150.01f) << i;
    // Each line ends at a word: before a space or at the end.
    EXPECT_TRUE(line.endByte == text.size() || text[line.endByte - 1] == ' ') << i;
    if (i > 0) {
      EXPECT_NEAR(line.baseline - layout.lines[i - 1].baseline, 25, 1e-3);
    }
  }
  EXPECT_FLOAT_EQ(layout.width, 150);
  EXPECT_FLOAT_EQ(layout.height, 25.0f * static_cast<float>(layout.lines.size()));

  // A word wider than the box breaks where it must; a line end always breaks.
  style.boxWidth = 60;
  const TextLayout longWord = shapeText(fonts, "Incomprehensibilities", style);
  EXPECT_GT(longWord.lines.size(), 1u);
  for (const Line& line : longWord.lines) EXPECT_LE(line.width, 60.01f);
  style.boxWidth = 0;
  EXPECT_EQ(shapeText(fonts, "one\ntwo\r\nthree", style).lines.size(), 3u);
  EXPECT_EQ(shapeText(fonts, text, style).lines.size(), 1u);
}

TEST(Shape, AlignmentAndDirection) {
  FontLibrary fonts;
  TextStyle style = styled("DejaVu Sans", 20);
  style.boxWidth = 400;
  struct Case {
    const char* text;
    Align align;
    float expectLeft; // as a share of the free room
  } cases[] = {
      {"Hello", Align::start, 0}, {"Hello", Align::end, 1},       {"Hello", Align::left, 0},
      {"Hello", Align::right, 1}, {"Hello", Align::center, 0.5f}, {"שלום", Align::start, 1},
      {"שלום", Align::end, 0},
  };
  for (const Case& c : cases) {
    style.align = c.align;
    const TextLayout layout = shapeText(fonts, c.text, style);
    const Line& line = layout.lines[0];
    EXPECT_NEAR(line.left, (400 - line.width) * c.expectLeft, 1e-3) << c.text;
  }
  // A Hebrew word inside a left-to-right line: its letters run right to left, the Latin words
  // stay on their sides.
  style.align = Align::start;
  const std::string text = "one שלום two";
  const TextLayout mixed = shapeText(fonts, text, style);
  const auto& g = mixed.glyphs;
  ASSERT_EQ(g.size(), text.size() - 8 + 4); // each Hebrew letter is two bytes
  EXPECT_EQ(g.front().cluster, 0u);
  EXPECT_EQ(g.back().cluster, text.size() - 1);
  std::vector<uint32_t> hebrew;
  for (const Glyph& glyph : g)
    if (glyph.cluster >= 4 && glyph.cluster < 12) hebrew.push_back(glyph.cluster);
  EXPECT_EQ(hebrew, (std::vector<uint32_t>{10, 8, 6, 4}));
  EXPECT_TRUE(std::is_sorted(g.begin(), g.end(), [](auto& a, auto& b) { return a.x < b.x; }));
  style.direction = Direction::rtl;
  EXPECT_TRUE(shapeText(fonts, "Hello", style).lines[0].rtl);
}

TEST(Shape, SpacingAndCase) {
  FontLibrary fonts;
  TextStyle style = styled("DejaVu Sans", 20);
  const float plain = lineWidth(shapeText(fonts, "abcd", style));
  style.letterSpacing = 3;
  EXPECT_NEAR(lineWidth(shapeText(fonts, "abcd", style)), plain + 12, 1e-3);
  // Joined letters keep touching.
  TextStyle arabic = styled("Noto Sans Arabic", 20);
  const float joined = lineWidth(shapeText(fonts, "مرحبا", arabic));
  arabic.letterSpacing = 3;
  EXPECT_NEAR(lineWidth(shapeText(fonts, "مرحبا", arabic)), joined, 1e-3);

  struct Case {
    CaseTransform transform;
    const char* in;
    const char* same;
  } cases[] = {{CaseTransform::upper, "Straße über", "STRASSE ÜBER"},
               {CaseTransform::lower, "ÉCOLE Ünd", "école ünd"},
               {CaseTransform::capitalize, "don't stop me now", "Don't Stop Me Now"}};
  for (const Case& c : cases) {
    TextStyle t = styled("DejaVu Sans", 20);
    t.transform = c.transform;
    const TextLayout a = shapeText(fonts, c.in, t);
    const TextLayout b = shapeText(fonts, c.same, styled("DejaVu Sans", 20));
    std::vector<uint32_t> ia, ib;
    for (auto& g : a.glyphs) ia.push_back(g.id);
    for (auto& g : b.glyphs) ib.push_back(g.id);
    if (c.transform == CaseTransform::upper) { // ß has no single capital: it stays
      EXPECT_EQ(ia.size(), ib.size() - 1);
      continue;
    }
    EXPECT_EQ(ia, ib) << c.in;
  }
}

TEST(Shape, SpanBoxesCoverTheirWords) {
  FontLibrary fonts;
  TextStyle style = styled("DejaVu Sans", 20);
  style.boxWidth = lineWidth(shapeText(fonts, "alpha beta", style)) + 1;
  const std::string text = "alpha beta gamma";
  const TextLayout layout = shapeText(fonts, text, style);
  ASSERT_EQ(layout.lines.size(), 2u);
  const auto beta = spanBoxes(layout, 6, 10);
  ASSERT_EQ(beta.size(), 1u);
  const auto alpha = spanBoxes(layout, 0, 5);
  EXPECT_GT(beta[0].left, alpha[0].right);
  EXPECT_EQ(spanBoxes(layout, 0, text.size()).size(), 2u);
  EXPECT_TRUE(spanBoxes(layout, 10, 11).empty()); // the space at a line's end takes no room
}
