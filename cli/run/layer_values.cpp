#include "run/layer_values.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "host/numeric.h"
#include "model/layer_properties.h"
#include "model/paint.h"

namespace sonotrace {
namespace {

// Reads a layer's properties at one time.
class Reader {
public:
  Reader(const ParamModel& values, double seconds) : values_(values), seconds_(seconds) {}

  Value value(const char* key) const {
    const ParamInfo* entry = values_.find(key);
    return entry ? values_.valueAt(entry->index, seconds_) : Value{};
  }
  bool given(const char* key) const {
    const ParamInfo* entry = values_.find(key);
    return entry && values_.isSet(entry->index);
  }
  double number(const char* key) const { return value(key).v[0]; }
  int choice(const char* key) const { return std::max(0, phonarc::roundHalfUp(number(key)) - 1); }
  compose::Color color(const char* key) const {
    const Value v = value(key);
    return {float(v.v[0] / 255), float(v.v[1] / 255), float(v.v[2] / 255), float(v.v[3] / 255)};
  }
  // A fill: colours meet linearly between keys; a gradient holds until the next key.
  compose::Paint paint(const char* key) const {
    const ParamInfo* entry = values_.find(key);
    if (!entry) return {};
    const Track* track = values_.track(entry->index);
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
    const Value held = track->at(seconds_, false);
    if (!isGradient(held)) {
      paint.kind = compose::Paint::Kind::solid;
      paint.color = {float(held.v[0] / 255), float(held.v[1] / 255), float(held.v[2] / 255),
                     float(held.v[3] / 255)};
      return paint;
    }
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
  p.x = {lengthPixels(r.value("x"), at.width) / d, false};
  p.y = {lengthPixels(r.value("y"), at.height) / d, false};
  p.anchor = static_cast<compose::Anchor>(std::min(r.choice("anchor"), 8));
  if (r.given("width")) p.width = compose::Length{lengthPixels(r.value("width"), at.width), false};
  if (r.given("height"))
    p.height = compose::Length{lengthPixels(r.value("height"), at.height), false};
  // A picture without a size shows its own; anything else without one fills the frame.
  if (!picture) {
    if (!p.width) p.width = compose::Length{at.width, false};
    if (!p.height) p.height = compose::Length{at.height, false};
  }
  p.scale = r.number("scale") / 100 / d;
  p.rotation = r.number("rotation");
  return p;
}

compose::Mix mixOf(const Reader& r) {
  compose::Mix mix;
  mix.opacity = std::clamp(r.number("opacity") / 100, 0.0, 1.0);
  mix.blend = static_cast<compose::Blend>(std::min(r.choice("blend"), 3));
  return mix;
}

} // namespace

compose::LayerValues layerValuesAt(const JobLayer& layer, const FrameAt& at, int32_t source) {
  const Reader r(*layer.values, at.seconds);
  if (layer.type == "image" || layer.type == "video") {
    compose::PictureValues v;
    v.place = placement(r, at, true);
    v.mix = mixOf(r);
    v.source = source;
    v.fit = static_cast<hostsim::media::PictureFit>(std::min(r.choice("fit"), 3));
    v.seconds = at.seconds;
    return v;
  }
  if (layer.type == "shape") {
    compose::ShapeValues v;
    v.place = placement(r, at, false);
    v.mix = mixOf(r);
    v.kind = static_cast<compose::ShapeValues::Kind>(std::min(r.choice("shape"), 2));
    v.radius = r.number("radius");
    v.path = layer.path;
    v.fill = r.paint("fill");
    v.stroke = r.color("stroke");
    v.strokeWidth = r.number("stroke-width");
    return v;
  }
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
    if (!out.empty()) out += " ";
    out += "M " + numberText(path.start.x) + " " + numberText(path.start.y);
    for (const auto& c : path.segments)
      out += " C " + numberText(c.c1.x) + " " + numberText(c.c1.y) + " " + numberText(c.c2.x) +
             " " + numberText(c.c2.y) + " " + numberText(c.end.x) + " " + numberText(c.end.y);
    if (path.closed) out += " Z";
  }
  return out;
}

} // namespace sonotrace
