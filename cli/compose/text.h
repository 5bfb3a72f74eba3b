// Text and caption layers, drawn through the host's text library: shaped and drawn once per
// change (the compositor keeps the result while the values stay equal), at the layer's
// sub-pixel position and scale, turned with the layer, and handed over premultiplied at the
// render depth.
#pragma once

#include <cstdint>
#include <vector>

#include <hostsim/text/pages.h>

#include "compose/geometry.h"
#include "compose/paint.h"
#include "compose/values.h"

namespace sonotrace::compose {

// A text laid out at its size on the frame, with its top-left corner at (x, y) of its drawing
// space, which `turn` takes to the frame (the identity unless the layer is turned), and the look
// it is drawn in (scaled with it).
struct PlacedText {
  hostsim::text::TextLayout layout;
  double x = 0, y = 0;
  Affine turn;
  bool turned = false;
  hostsim::text::Paint paint;
  std::vector<hostsim::text::GlyphLook> looks;
  std::vector<hostsim::text::Decoration> decorations;
};

// The text of a text layer. Throws hostsim::HostError for a font that is not installed.
PlacedText placeText(hostsim::text::FontLibrary& fonts, const TextValues& text, int32_t frameWidth,
                     int32_t frameHeight);
// The pages a captions layer shows, each laid out with the look of its words at the frame's
// time; the first at the layer's anchor, the others stacked away from the frame's nearer edge
// (above it for captions at the bottom), as players show cues that overlap.
std::vector<PlacedText> placeCaptions(hostsim::text::FontLibrary& fonts,
                                      const CaptionsValues& captions, int32_t frameWidth,
                                      int32_t frameHeight);
// The style a captions layer's pages are shaped in on the frame (its size scaled, its lines as
// wide as its box within the safe area): what its pages are made with.
hostsim::text::TextStyle drawnStyle(const CaptionsValues& captions, int32_t frameWidth,
                                    int32_t frameHeight);

Drawn drawText(hostsim::text::FontLibrary& fonts, const TextValues& text, int32_t frameWidth,
               int32_t frameHeight, hostsim::Depth depth);
Drawn drawCaptions(hostsim::text::FontLibrary& fonts, const CaptionsValues& captions,
                   int32_t frameWidth, int32_t frameHeight, hostsim::Depth depth);

// The pages shown at `seconds`, with what of each changes the drawing.
std::vector<ShownPage> shownPages(const CaptionPages& pages, const hostsim::text::CaptionLook& look,
                                  double seconds);

} // namespace sonotrace::compose
