// What each layer of a composition is at one frame: plain values, already evaluated at the
// frame's time (keyframes are the caller's), so that a frame is a pure function of them and a
// layer whose values did not change is not drawn again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <hostsim/media/picture.h>
#include <hostsim/text/pages.h>

namespace sonotrace::compose {

// A straight colour, each channel 0 to 1.
struct Color {
  float red = 0, green = 0, blue = 0, alpha = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

// How a layer meets what lies under it (premultiplied, as compositing hosts define them):
// `normal` is "over"; `add` sums colour and alpha (clamped at integer depths); `screen` is
// 1 − (1 − a)(1 − b); `multiply` is a·b, each where both layers cover.
enum class Blend { normal, add, screen, multiply };

// The point of a layer's box that its position names.
enum class Anchor { topLeft, top, topRight, left, center, right, bottomLeft, bottom, bottomRight };

// A length as written: pixels, or a percentage of the frame's width (x, width) or height.
struct Length {
  double value = 0;
  bool percent = false;
  double pixels(double frameSize) const { return percent ? value * frameSize / 100 : value; }
  friend bool operator==(const Length&, const Length&) = default;
};

// Where a layer's box goes: its anchor at (x, y), then scaled and rotated about that point.
// A box without a width or height takes the frame's (a picture: its own size, or the aspect
// it keeps when one of the two is given).
struct Placement {
  Length x, y;
  Anchor anchor = Anchor::topLeft;
  std::optional<Length> width, height;
  double scale = 1;    // factor
  double rotation = 0; // degrees, clockwise on the screen
  friend bool operator==(const Placement&, const Placement&) = default;
};

// What every layer has besides its content.
struct Mix {
  double opacity = 1; // 0 to 1
  Blend blend = Blend::normal;
  friend bool operator==(const Mix&, const Mix&) = default;
};

struct GradientStop {
  double offset = 0; // 0 to 1 along the gradient
  Color color;
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

// A fill. Gradient geometry is in fractions of the layer's box (0,0 its top-left corner, 1,1 its
// bottom-right): linear from `from` to `to`; radial about `from` with radius `radius` (a circle
// in a square box, an ellipse following the box otherwise). Colours between stops are mixed
// premultiplied, so a stop fading to transparent never darkens what it fades.
struct Paint {
  enum class Kind { none, solid, linear, radial };
  Kind kind = Kind::none;
  Color color;                     // solid
  double fromX = 0, fromY = 0;     // linear start, radial centre
  double toX = 0, toY = 1;         // linear end
  double radius = 0.5;             // radial
  std::vector<GradientStop> stops; // by offset; at least one for a gradient
  friend bool operator==(const Paint&, const Paint&) = default;
};

// A rectangle (corners rounded by `radius` [pixels]), an ellipse filling the box, or SVG path
// data in the box's pixels (0,0 its top-left corner). The stroke is centred on the outline, with
// round joins; an open path's ends are cut square.
struct ShapeValues {
  Placement place;
  Mix mix;
  enum class Kind { rect, ellipse, path };
  Kind kind = Kind::rect;
  double radius = 0;
  std::string path;
  Paint fill;
  Color stroke{0, 0, 0, 0};
  double strokeWidth = 0; // [pixels]
  friend bool operator==(const ShapeValues&, const ShapeValues&) = default;
};

// A picture or a video's frame, by its index among the render's sources (Sources::add), fitted
// into the box. `seconds` is the time into a video.
struct PictureValues {
  Placement place;
  Mix mix;
  int32_t source = 0;
  hostsim::media::PictureFit fit = hostsim::media::PictureFit::cover;
  double seconds = 0;
  friend bool operator==(const PictureValues&, const PictureValues&) = default;
};

// The played part of the audio: a line `thickness` wide along a bar (the box's middle line, from
// its left to its right side, `thickness` 0 meaning the box's height), a ring (a circle inside
// the box from the top clockwise, `thickness` 0 meaning a tenth of the box's smaller side) or an
// SVG path in the box's pixels (`thickness` 0 meaning 6 pixels). The first `fraction` of its length
// is played, the rest unplayed; the cut between them and the ends of an open line are square. A
// knob of radius `knob` [pixels] marks where the played part ends.
struct ProgressValues {
  Placement place;
  Mix mix;
  enum class Style { bar, ring, path };
  Style style = Style::bar;
  std::string path;
  double thickness = 0;
  Color played{1, 1, 1, 1}, unplayed{1, 1, 1, 0.25f};
  double knob = 0;
  Color knobColor{1, 1, 1, 1};
  double fraction = 0; // 0 to 1
  friend bool operator==(const ProgressValues&, const ProgressValues&) = default;
};

// An effect instance's output, rendered by the module for this frame (straight alpha, the
// frame's size): the next of the images handed to Compositor::compose, or several for an effect
// applied once per subpath (laid over each other first, then over what lies under as one).
struct EffectValues {
  Mix mix;
  int32_t images = 1;
  friend bool operator==(const EffectValues&, const EffectValues&) = default;
};

// The part of the frame text is kept inside: pixels left free at each edge. What the placement
// would put beyond it is moved in, and lines break to fit its width.
struct SafeArea {
  double left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const SafeArea&, const SafeArea&) = default;
};

// Text in its layer's box: with a width, lines break inside it and the style's alignment places
// them there; without one the box is the text's own size. The box is scaled and turned about its
// anchor as any layer's; the text is shaped at its scaled size, so that it stays sharp. Fonts,
// fill, outline, shadow and box are the text library's, in the layer's unscaled pixels.
struct TextValues {
  Placement place;
  Mix mix;
  SafeArea safe;
  std::string text;
  hostsim::text::TextStyle style;
  hostsim::text::Paint paint;
  friend bool operator==(const TextValues&, const TextValues&) = default;
};

// A caption file's pages, made once for a render.
struct CaptionPages {
  std::vector<hostsim::text::CaptionPage> pages;
};

// A page shown at the frame's time, as far as it changes the drawing: its active word, how many
// words are spoken, and the time itself only while a word fades or rises in.
struct ShownPage {
  int32_t index = 0, active = -1, spoken = 0;
  bool entering = false;
  double seconds = 0;
  friend bool operator==(const ShownPage& a, const ShownPage& b) {
    return a.index == b.index && a.active == b.active && a.spoken == b.spoken &&
           a.entering == b.entering && (!a.entering || a.seconds == b.seconds);
  }
};

// Captions: the pages shown at the frame's time in the layer's box, each word styled by whether
// it is spoken, being spoken or to come.
struct CaptionsValues {
  Placement place;
  Mix mix;
  SafeArea safe;
  std::shared_ptr<const CaptionPages> pages;
  hostsim::text::TextStyle style;
  hostsim::text::Paint paint;
  hostsim::text::CaptionLook look;
  std::vector<ShownPage> shown;
  friend bool operator==(const CaptionsValues&, const CaptionsValues&) = default;
};

using LayerValues = std::variant<EffectValues, PictureValues, ShapeValues, ProgressValues,
                                 TextValues, CaptionsValues>;

// The share of the whole that frame `frame` of `first`..`last` shows played: exactly
// (frame − first) / (last − first), and all of it for a range of one frame.
double playedFraction(int64_t frame, int64_t first, int64_t last);

} // namespace sonotrace::compose
