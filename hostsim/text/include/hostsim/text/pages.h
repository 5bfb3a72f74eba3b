// Caption pages: the words shown together, at most N lines inside the layer's box, broken at
// sentence and phrase ends, long pauses and a longest time; and the look of each word at a time
// (spoken, active, to come; a pill behind the active word; words fading or rising in).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostsim/text/captions.h"
#include "hostsim/text/raster.h"
#include "hostsim/text/shape.h"

namespace hostsim::text {

struct PageWord {
  uint32_t byteBegin = 0, byteEnd = 0; // of the page's text
  double start = 0, end = 0;           // [seconds]
  bool bold = false, italic = false;
};

struct CaptionPage {
  double start = 0, end = 0; // [seconds] shown in [start, end)
  std::string text;          // words joined by spaces, "\n" where the source breaks a line
  std::vector<PageWord> words;
  std::string speaker;
};

struct PageRules {
  int maxLines = 2;
  double maxSeconds = 7;     // a page of flowing words lasts at most this long
  double pauseSeconds = 1.2; // a pause this long between words starts a new page
  double holdSeconds = 0.6;  // a page stays this long after its last word, unless the next starts
};

// The pages of `captions` drawn in `style` (its boxWidth bounds each line). Cues a file lays out
// stay pages of their own unless they need more lines than allowed; flowing words (word lists,
// aligned transcripts) break where a page fills, preferring sentence and then phrase ends.
std::vector<CaptionPage> paginate(const Captions& captions, FontLibrary& fonts,
                                  const TextStyle& style, const PageRules& rules = {});

// `style` with the page's italic words as its italic spans: what the page is shaped with.
TextStyle pageStyle(const CaptionPage& page, TextStyle style);

enum class Entrance { none, fade, rise };

struct CaptionLook {
  Color upcoming{1, 1, 1, 0.69f};
  Color active{1, 0.83f, 0, 1};
  Color spoken{1, 1, 1, 1};
  float activeScale = 1;
  float activeEmbolden = 0;                       // [pixels] extra weight of the active word
  float spokenScale = 1, upcomingScale = 1;       // words spoken and to come, each about its middle
  float spokenEmbolden = 0, upcomingEmbolden = 0; // [pixels]
  std::optional<Color> activePill;                // a pill behind the active word
  float pillPadX = 10, pillPadY = 2;
  Entrance entrance = Entrance::none;
  double entranceSeconds = 0.15;
  float riseDistance = 0.3; // of the font size
  friend bool operator==(const CaptionLook&, const CaptionLook&) = default;
};

// The word spoken at `t`, or -1.
int activeWord(const CaptionPage& page, double t);
// Whether a word of the page is fading or rising in at `t` (the drawing then changes every frame).
bool entering(const CaptionPage& page, double t, const CaptionLook& look);

// Per-glyph looks and the decorations behind them for `layout` (the page's text, shaped) at `t`.
void captionLooks(const CaptionPage& page, const TextLayout& layout, double t,
                  const CaptionLook& look, std::vector<GlyphLook>& looks,
                  std::vector<Decoration>& decorations);

} // namespace hostsim::text
