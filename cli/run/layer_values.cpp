/*
 * Turns a layer's keyframed properties into the plain values the compositor draws for one frame.
 * layerValuesAt sets up a Reader over the layer's ParamModel at the frame's time and picks a
 * builder by the layer's type; the builders share placement, mixOf and, for text and captions,
 * lettering. Sizes stay in full-size pixels because the placement's scale carries the downsample,
 * while positions and safe areas are divided by it directly. Nothing is kept between calls.
 * pageRules reads its properties at time 0, and pathData stands apart, writing bezier subpaths as
 * SVG path data.
 */
#include "run/layer_values.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "compose/text.h"
#include "host/numeric.h"
#include "model/layer_properties.h"
#include "model/paint.h"

namespace sonotrace {
namespace {

// Reads a layer's properties at one time.
class Reader {
public:
  // Keeps a reference to the model, which must therefore outlive the Reader.
  Reader(const ParamModel& values, double seconds) : values_(values), seconds_(seconds) {}

  // A key the model lacks gives a default Value, not an error.
  Value value(const char* key) const {
    const ParamInfo* entry = values_.find(key);
    return entry ? values_.valueAt(entry->index, seconds_) : Value{};
  }
  // Tells a property that was set from one that merely has a value, which value() cannot; width,
  // height, font and font-size need the difference to fall back on something else.
  bool given(const char* key) const {
    const ParamInfo* entry = values_.find(key);
    return entry && values_.isSet(entry->index);
  }
  double number(const char* key) const { return value(key).v[0]; }
  // Choices are stored counting from 1 and returned counting from 0: a stored 3 gives 2, and 0 or
  // less gives 0. The upper end is not bounded here, so callers that cast the result to an enum
  // cap it first.
  int choice(const char* key) const { return std::max(0, phonarc::roundHalfUp(number(key)) - 1); }
  std::string text(const char* key) const {
    // The number is a place in paths() counting from 1, so 1 reads paths()[0]. Zero, a place past
    // the end and a negative number (huge once cast to size_t) fail the range test and give an
    // empty string.
    const auto id = static_cast<size_t>(std::lround(number(key)));
    return id >= 1 && id <= values_.paths().size() ? values_.paths()[id - 1].data : "";
  }
  std::filesystem::path file(const char* key) const {
    const auto id = static_cast<size_t>(std::lround(number(key)));
    return id >= 1 && id <= values_.paths().size() ? values_.paths()[id - 1].file
                                                   : std::filesystem::path();
  }
  compose::Color color(const char* key) const {
    const Value v = value(key);
    return {float(v.v[0] / 255), float(v.v[1] / 255), float(v.v[2] / 255), float(v.v[3] / 255)};
  }
  // A fill: colours meet linearly between keys; a gradient holds until the next key.
  compose::Paint paint(const char* key) const {
    const ParamInfo* entry = values_.find(key);
    if (!entry) return {};
    const Track* track = values_.track(entry->index);
    // One gradient key anywhere in the track changes how the whole track is read: a gradient's
    // number is a place in paths(), not a colour channel, so blending it with a neighbouring key
    // would give a meaningless place.
    bool gradient = false;
    if (track)
      for (const Keyframe& k : track->keys()) gradient = gradient || isGradient(k.value);
    const Value v = values_.valueAt(entry->index, seconds_);
    compose::Paint paint;
    if (!gradient || !track) {
      paint.kind = compose::Paint::Kind::solid;
      paint.color = {float(v.v[0] / 255), float(v.v[1] / 255), float(v.v[2] / 255),
                     float(v.v[3] / 255)};
      return paint;
    }
    // Plain colours in such a track are read this way too, even between two colour keys.
    const Value held = track->at(seconds_, false);
    if (!isGradient(held)) {
      paint.kind = compose::Paint::Kind::solid;
      paint.color = {float(held.v[0] / 255), float(held.v[1] / 255), float(held.v[2] / 255),
                     float(held.v[3] / 255)};
      return paint;
    }
    // A place out of range, or data that parsePaint does not take, leaves the default Paint.
    const auto id = static_cast<size_t>(std::lround(held.v[0]));
    if (id >= 1 && id <= values_.paths().size())
      if (auto parsed = parsePaint(values_.paths()[id - 1].data)) return *parsed;
    return paint;
  }

private:
  const ParamModel& values_;
  double seconds_;
};

// The box: lengths in full-size pixels (percentages of the full frame), then the whole taken
// down by the downsample about the frame's origin, so that what is drawn inside the box (radii,
// strokes, paths) follows.
compose::Placement placement(const Reader& r, const FrameAt& at, bool picture) {
  compose::Placement p;
  const double d = at.downsample;
  // Positions are divided by the downsample here, but width and height are not, since the scale
  // below shrinks them. At 1920 wide and downsample 2, an x of 50% is 960 / 2 = 480, while a width
  // of 50% stays 960 and is drawn 480 wide at scale 0.5. Dividing the sizes here as well would
  // shrink them twice.
  p.x = {lengthPixels(r.value("x"), at.width) / d, false};
  p.y = {lengthPixels(r.value("y"), at.height) / d, false};
  // The cast relies on the enum's order matching the property's choices; the cap keeps a larger
  // number at the last one, 8.
  p.anchor = static_cast<compose::Anchor>(std::min(r.choice("anchor"), 8));
  if (r.given("width")) p.width = compose::Length{lengthPixels(r.value("width"), at.width), false};
  if (r.given("height"))
    p.height = compose::Length{lengthPixels(r.value("height"), at.height), false};
  // A picture without a size shows its own; anything else without one fills the frame.
  if (!picture) {
    if (!p.width) p.width = compose::Length{at.width, false};
    if (!p.height) p.height = compose::Length{at.height, false};
  }
  // A percentage: 100 at downsample 2 gives 0.5.
  p.scale = r.number("scale") / 100 / d;
  p.rotation = r.number("rotation");
  return p;
}

compose::Mix mixOf(const Reader& r) {
  compose::Mix mix;
  // Opacity may leave 0 to 100 in the model; what is drawn stays within 0 to 1.
  mix.opacity = std::clamp(r.number("opacity") / 100, 0.0, 1.0);
  mix.blend = static_cast<compose::Blend>(std::min(r.choice("blend"), 3));
  return mix;
}

namespace text = hostsim::text;

text::Color textColor(const compose::Color& c) {
  return {c.red, c.green, c.blue, c.alpha};
}

// A fill as text takes it: a colour, or a gradient from its first stop to its last along the
// gradient's direction (a radial one from its middle's colour at the top to its edge's at the
// bottom).
void textFill(const compose::Paint& fill, text::Paint& paint) {
  if (fill.kind == compose::Paint::Kind::solid) paint.color = textColor(fill.color);
  if (fill.kind == compose::Paint::Kind::none) paint.color = {0, 0, 0, 0};
  // A gradient kind without stops returns here too, leaving the paint's colour as it was.
  if (fill.stops.empty()) return;
  // Only the two end stops are used. The angle of 90 stays for a radial fill; a linear one running
  // from (0, 0) to (1, 0) gets 0, and one to (0, 1) gets 90.
  text::Gradient g{textColor(fill.stops.front().color), textColor(fill.stops.back().color), 90};
  if (fill.kind == compose::Paint::Kind::linear)
    g.angle = static_cast<float>(std::atan2(fill.toY - fill.fromY, fill.toX - fill.fromX) * 180 /
                                 3.14159265358979323846);
  // The plain colour is set beside the gradient because captionLook takes paint.color as the
  // colour of upcoming words.
  paint.color = g.from;
  paint.gradient = g;
}

text::Backdrop backdropOf(const Reader& r, int style) {
  text::Backdrop b;
  b.color = textColor(r.color("box-color"));
  b.padX = static_cast<float>(r.number("box-padding-x"));
  b.padY = static_cast<float>(r.number("box-padding-y"));
  b.radius = static_cast<float>(r.number("box-radius"));
  b.fitLines = style != 2; // lines and pills hug each line; a block holds them all
  b.pill = style == 3;
  return b;
}

// Font, size, spacing and look, shared by text and captions; sizes in full-size pixels (the
// layer's scale takes them down with the frame), the safe area in the frame's.
void lettering(const Reader& r, const FrameAt& at, text::TextStyle& style, text::Paint& paint,
               compose::SafeArea& safe) {
  style.font.family = r.given("font") ? r.text("font") : "DejaVu Sans";
  style.font.file = r.file("font-file");
  style.font.weight = std::clamp(phonarc::roundHalfUp(r.number("weight")), 1, 1000);
  style.font.italic = r.choice("style") == 1;
  // A share of the frame's smaller side, so that one design reads alike at every aspect.
  const double side = std::min(at.width, at.height);
  // At 1920 x 1080 the side is 1080, so an unset size is 54 pixels, and it is the same at 1080 x
  // 1920.
  style.size = r.given("font-size") ? lengthPixels(r.value("font-size"), side)
                                    : side * 5 / 100; // unset: a twentieth of it
  style.lineHeight = r.number("line-height");
  style.letterSpacing = r.number("letter-spacing");
  style.align = static_cast<text::Align>(std::min(r.choice("align"), 4));
  style.transform = static_cast<text::CaseTransform>(std::min(r.choice("case"), 3));
  style.direction = static_cast<text::Direction>(std::min(r.choice("direction"), 2));
  style.language = r.text("language");
  textFill(r.paint("color"), paint);
  paint.outlineWidth = static_cast<float>(r.number("outline-width"));
  paint.outlineColor = textColor(r.color("outline-color"));
  // A fully transparent shadow colour means no shadow, whatever its offsets and blur say.
  if (const compose::Color shadow = r.color("shadow-color"); shadow.alpha > 0)
    paint.shadow = text::Shadow{static_cast<float>(r.number("shadow-x")),
                                static_cast<float>(r.number("shadow-y")),
                                static_cast<float>(r.number("shadow-blur")), textColor(shadow)};
  // Choice 0 is no box, so the backdrop stays unset; 1 to 3 are lines, block and pill.
  if (const int box = std::min(r.choice("box"), 3); box > 0) paint.backdrop = backdropOf(r, box);
  const Value margin = r.value("safe-area");
  safe.left = safe.right = lengthPixels(margin, at.width) / at.downsample;
  safe.top = safe.bottom = lengthPixels(margin, at.height) / at.downsample;
}

// Extra stroke for a word drawn at `weight` over text of `base` weight: as much as a bold word
// of the source gets for the step from 400 to 700.
float emboldening(double weight, double base, double size) {
  // For size 50 over a base of 400, a weight of 700 gives 1 * 0.04 * 50 = 2 and 550 gives 1. A
  // weight below the base gives 0: strokes are only added, never thinned.
  return static_cast<float>(std::max(0.0, (weight - base) / 300) * 0.04 * size);
}

text::CaptionLook captionLook(const Reader& r, const text::TextStyle& style,
                              const text::Paint& paint) {
  text::CaptionLook look;
  // Both come from the style that lettering has filled, so lettering must run first.
  const double base = style.font.weight, size = style.size;
  look.upcoming = paint.color;
  look.active = textColor(r.color("active-color"));
  look.spoken = textColor(r.color("spoken-color"));
  look.activeScale = static_cast<float>(r.number("active-scale") / 100);
  look.spokenScale = static_cast<float>(r.number("spoken-scale") / 100);
  look.upcomingScale = static_cast<float>(r.number("coming-scale") / 100);
  look.activeEmbolden = emboldening(r.number("active-weight"), base, size);
  look.spokenEmbolden = emboldening(r.number("spoken-weight"), base, size);
  look.upcomingEmbolden = emboldening(r.number("coming-weight"), base, size);
  if (const compose::Color pill = r.color("active-pill"); pill.alpha > 0)
    look.activePill = textColor(pill);
  // The pill's padding grows with the text: at size 54 it is 13.5 across and 3.24 up and down.
  look.pillPadX = static_cast<float>(size * 0.25);
  look.pillPadY = static_cast<float>(size * 0.06);
  look.entrance = static_cast<text::Entrance>(std::min(r.choice("entrance"), 2));
  look.entranceSeconds = r.number("entrance-duration");
  return look;
}

compose::TextValues textValues(const Reader& r, const FrameAt& at) {
  compose::TextValues v;
  // Passing true keeps an unset width unset instead of filling the frame.
  v.place = placement(r, at, true);
  v.place.height.reset(); // the text's own height
  v.mix = mixOf(r);
  v.text = r.text("text");
  lettering(r, at, v.style, v.paint, v.safe);
  return v;
}

compose::CaptionsValues captionsValues(const Reader& r, const FrameAt& at,
                                       const LayerInputs& inputs) {
  compose::CaptionsValues v;
  v.place = placement(r, at, true);
  v.place.height.reset();
  v.mix = mixOf(r);
  lettering(r, at, v.style, v.paint, v.safe);
  // Must come before the paint turns white below, since the look copies paint.color for upcoming
  // words.
  v.look = captionLook(r, v.style, v.paint);
  v.paint.color = {1, 1, 1, 1}; // each word's own colour replaces it
  v.pages = inputs.pages;
  // Without pages, shown keeps its default.
  if (v.pages) v.shown = compose::shownPages(*v.pages, v.look, at.seconds);
  return v;
}

} // namespace

text::PageRules pageRules(const JobLayer& layer) {
  // Read at time 0, so later keyframes on these properties do not change how words are split into
  // pages.
  const Reader r(*layer.values, 0);
  text::PageRules rules;
  // At least one line, even when the property is 0 or negative.
  rules.maxLines = std::max(1, phonarc::roundHalfUp(r.number("lines")));
  rules.maxSeconds = r.number("max-duration");
  return rules;
}

compose::LayerValues layerValuesAt(const JobLayer& layer, const FrameAt& at,
                                   const LayerInputs& inputs) {
  // layer.values is dereferenced unchecked, so it must be set before the call.
  const Reader r(*layer.values, at.seconds);
  if (layer.type == "text") return textValues(r, at);
  if (layer.type == "captions") return captionsValues(r, at, inputs);
  if (layer.type == "image" || layer.type == "video") {
    compose::PictureValues v;
    v.place = placement(r, at, true);
    v.mix = mixOf(r);
    v.source = inputs.source;
    v.fit = static_cast<hostsim::media::PictureFit>(std::min(r.choice("fit"), 3));
    v.seconds = at.seconds;
    return v;
  }
  if (layer.type == "shape") {
    compose::ShapeValues v;
    // Passing false makes a shape without a width or height fill the frame on that side.
    v.place = placement(r, at, false);
    v.mix = mixOf(r);
    v.kind = static_cast<compose::ShapeValues::Kind>(std::min(r.choice("shape"), 2));
    v.radius = r.number("radius");
    // The path comes from the layer itself, not from a keyframed property, so it is the same in
    // every frame.
    v.path = layer.path;
    v.fill = r.paint("fill");
    v.stroke = r.color("stroke");
    v.strokeWidth = r.number("stroke-width");
    return v;
  }
  // Any type not matched above is drawn as progress, so effect layers must be kept out by the
  // caller.
  compose::ProgressValues v;
  v.place = placement(r, at, false);
  v.mix = mixOf(r);
  v.style = static_cast<compose::ProgressValues::Style>(std::min(r.choice("style"), 2));
  v.path = layer.path;
  v.thickness = r.number("thickness");
  v.played = r.color("played-color");
  v.unplayed = r.color("unplayed-color");
  v.knob = r.number("knob");
  v.knobColor = r.color("knob-color");
  v.fraction = at.played;
  return v;
}

std::string pathData(const std::vector<hostsim::BezierPath>& subpaths) {
  std::string out;
  for (const hostsim::BezierPath& path : subpaths) {
    // Separates subpaths with one space; an empty list gives an empty string.
    if (!out.empty()) out += " ";
    out += "M " + numberText(path.start.x) + " " + numberText(path.start.y);
    for (const auto& c : path.segments)
      out += " C " + numberText(c.c1.x) + " " + numberText(c.c1.y) + " " + numberText(c.c2.x) +
             " " + numberText(c.c2.y) + " " + numberText(c.end.x) + " " + numberText(c.end.y);
    // An open subpath gets no Z, so its ends are not joined by a line.
    if (path.closed) out += " Z";
  }
  return out;
}

} // namespace sonotrace
