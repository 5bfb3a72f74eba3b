// Text shaped into positioned glyphs: fonts per character (with fallback), bidirectional order,
// line breaks by the Unicode rules inside a box width, alignment, line height, letter spacing and
// case transforms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostsim/text/font.h"

namespace hostsim::text {

// start and end follow each paragraph's direction (start is left for Latin, right for Arabic).
enum class Align { start, end, left, center, right };
enum class CaseTransform { none, upper, lower, capitalize };
enum class Direction { automatic, ltr, rtl };

struct TextStyle {
  FontSpec font;
  double size = 48;         // [pixels] the em size
  double lineHeight = 1.25; // distance of baselines, a multiple of size
  double letterSpacing = 0; // [pixels] after each character (not inside joined scripts)
  double boxWidth = 0;      // [pixels] lines break to fit it; 0 breaks only at line ends
  Align align = Align::start;
  CaseTransform transform = CaseTransform::none;
  Direction direction = Direction::automatic;
  std::string language; // BCP 47 ("ja", "ar", "hi"): shaping and the choice of fallback fonts
  // Byte ranges [begin, end) of the text drawn in the family's italic (a caption's <i> words),
  // whatever font.italic says for the rest.
  std::vector<std::pair<uint32_t, uint32_t>> italicSpans;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// A glyph at its pen position: x [pixels] from the layout's left edge, y [pixels] the baseline
// from the layout's top (y down). Sub-pixel positions are kept.
struct Glyph {
  FaceId face = 0;
  uint32_t id = 0;
  float x = 0, y = 0;
  float advance = 0;
  uint32_t cluster = 0; // byte offset in the source text of the first character it draws
};

struct Line {
  size_t firstGlyph = 0, glyphCount = 0; // in visual order, left to right
  float top = 0, baseline = 0, bottom = 0;
  float left = 0, width = 0; // where the aligned line starts and its advance width
  uint32_t beginByte = 0, endByte = 0;
  bool rtl = false; // the paragraph's direction
};

struct Box {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
};

struct TextLayout {
  std::vector<Glyph> glyphs;
  std::vector<Line> lines;
  float width = 0, height = 0; // the box: boxWidth when set, else the widest line; all lines
  float size = 0;              // the em size it was shaped at
};

// Shapes `utf8` (invalid bytes read as U+FFFD; "\n" ends a paragraph). Throws hostsim::HostError
// for a missing font (FontLibrary::open); fallbacks are noted in the library.
TextLayout shapeText(FontLibrary& fonts, std::string_view utf8, const TextStyle& style);

// The boxes, one per line it touches, of the characters in bytes [begin, end) of the source.
std::vector<Box> spanBoxes(const TextLayout& layout, uint32_t begin, uint32_t end);

} // namespace hostsim::text
