/*
 * Builds the property table of each host-drawn layer type: a public function adds rows to a Rows
 * in display order and moves them into a ParamModel, which numbers them from 1 by place. Lengths,
 * fills and weights bring a kind of their own, a constexpr table of functions that a row points to
 * through ownKind; rows without one carry just their type and declaration. A value passes through
 * its kind as text or JSON in, a range check, and text or JSON out. Gradients and other texts live
 * in the model's PathList, with their number held in the value.
 */
#include "model/layer_properties.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <hostsim/text/font.h>

#include "base/color.h"
#include "base/numbers.h"
#include "model/paint.h"

namespace sonotrace {
namespace {

using json = nlohmann::json;
using phonarc::ParamType;

// --- lengths: pixels and a share of the frame's side ------------------------------------------

std::string lengthAccepted(const ParamInfo&) {
  return "pixels (a number) or a share of the frame in percent (\"50%\")";
}

Value zeroLength(const ParamInfo&) {
  return {};
}

// Splits the text into a pixel part and a percent part and parses them apart: "12+50%" gives px
// "12" and pc "50", so {12, 50}. Text that does not end in "%" is read whole as pixels. The search
// for "+" starts at the second character, so a leading sign is not taken for the join. The range
// is checked by the caller afterwards.
std::optional<Value> lengthFromText(const ParamInfo&, std::string_view text, PathList&) {
  std::string t(text);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  Value v;
  // "12", "50%", or both as a key between them writes itself: "12+50%".
  const size_t plus = t.find('+', 1);
  std::string px = t, pc;
  if (!t.empty() && t.back() == '%') {
    px = plus == std::string::npos ? "" : t.substr(0, plus);
    pc = t.substr(plus == std::string::npos ? 0 : plus + 1);
    pc.pop_back();
  }
  if (!px.empty()) {
    const auto n = parseNumber(px);
    if (!n) return std::nullopt;
    v.v[0] = *n;
  }
  if (!pc.empty()) {
    const auto n = parseNumber(pc);
    if (!n) return std::nullopt;
    v.v[1] = *n;
  }
  // An empty text or a bare "%" leaves both parts empty; without this test it would be read as a
  // length of zero.
  if (px.empty() && pc.empty()) return std::nullopt;
  return v;
}

// A bare number is pixels, so 100 gives {100, 0}. Strings do not get here: ParamModel::parseJson
// sends them to lengthFromText, which also reads percentages.
std::optional<Value> lengthFromJson(const ParamInfo&, const json& value, PathList&,
                                    const std::filesystem::path&) {
  if (value.is_number()) return single(value.get<double>());
  return std::nullopt; // texts are read as the flag reads them
}

// The two parts are bounded separately, before the frame's side is known: a million pixels, and
// 10000 percent, which is a hundred times the side.
bool lengthInRange(const ParamInfo&, const Value& v) {
  return std::abs(v.v[0]) <= 1e6 && std::abs(v.v[1]) <= 1e4;
}

// Writes the shortest form that lengthFromText reads back: {12, 0} is "12", {0, 50} is "50%", {12,
// 50} is "12+50%". A negative share keeps the join, {12, -5} being "12+-5%".
std::string lengthShow(const ParamInfo&, const Value& v) {
  if (v.v[1] == 0) return numberText(v.v[0]);
  if (v.v[0] == 0) return numberText(v.v[1]) + "%";
  return numberText(v.v[0]) + "+" + numberText(v.v[1]) + "%";
}

// Pure pixels are written as a number and the rest as text, matching the two ways parseJson reads
// a length.
json lengthJson(const ParamInfo& p, const Value& v, const PathList&) {
  if (v.v[1] == 0) return v.v[0];
  return lengthShow(p, v);
}

std::string lengthDescribe(const ParamInfo&) {
  return "a length";
}

// The values of these kinds are not served through a ParamSlot, so the slot is left as it was.
void noFill(const ParamInfo&, const Value&, double, double, phonarc::ParamSlot&) {}

// The entries go by position. The second lets the property be interpolated between keys and follow
// the sound. The last is needed because the rows have the float slider's type: without it
// ParamModel::valueJson would write v[0] alone and lose the percent part.
constexpr ParamKind kLength{"length",       true,           lengthAccepted, zeroLength,
                            lengthFromText, lengthFromJson, lengthInRange,  lengthShow,
                            lengthDescribe, noFill,         lengthJson};

// --- fills: a colour, or a gradient kept as its text in the path list ---------------------------

std::string paintAccepted(const ParamInfo&) {
  return "a colour (\"#00000099\", \"white\"), \"none\", or a CSS linear-gradient(...) or "
         "radial-gradient(...)";
}

// Channels in a Value run red, green, blue, alpha on 0..255, so this is opaque white.
Value whiteFill(const ParamInfo&) {
  Value v;
  v.v = {255, 255, 255, 255};
  return v;
}

// A solid colour becomes its four channels. A gradient is parsed here just to check it; its text
// goes into the path list and the value holds the number it got, with -1 in the alpha place as the
// mark isGradient looks for: {3, 0, 0, -1} for the third source. "none" leaves a default Value.
std::optional<Value> paintFromText(const ParamInfo&, std::string_view text, PathList& paths) {
  const std::optional<compose::Paint> paint = parsePaint(text);
  if (!paint) return std::nullopt;
  Value v;
  if (paint->kind == compose::Paint::Kind::solid) {
    // The paint holds channels as n/255 in floating point, so times 255 may land slightly beside
    // the whole number; rounding brings n back exactly.
    const compose::Color& c = paint->color;
    v.v = {std::round(c.red * 255), std::round(c.green * 255), std::round(c.blue * 255),
           std::round(c.alpha * 255)};
  } else if (paint->kind != compose::Paint::Kind::none) {
    v.v = {double(paths.add(PathSource{std::string(text), {}, {}, {}})), 0, 0, -1};
  }
  return v;
}

// Colour and gradient strings are read by paintFromText before this could be asked, so what
// arrives here is a number, list or object, and is refused.
std::optional<Value> noJson(const ParamInfo&, const json&, PathList&,
                            const std::filesystem::path&) {
  return std::nullopt;
}

bool anyValue(const ParamInfo&, const Value&) {
  return true;
}

// No path list is at hand here, so a gradient can only be named as such; paintJson, which has the
// list, gives its text.
std::string paintShow(const ParamInfo&, const Value& v) {
  if (isGradient(v)) return "a gradient";
  return colorText(Rgba{uint8_t(v.v[0]), uint8_t(v.v[1]), uint8_t(v.v[2]), uint8_t(v.v[3])});
}

// Gives a gradient back as the user typed it, by its 1-based number in the list. A number outside
// the list gives an empty text instead of an access past the end.
json paintJson(const ParamInfo& p, const Value& v, const PathList& paths) {
  if (!isGradient(v)) return paintShow(p, v);
  const auto id = static_cast<size_t>(std::lround(v.v[0]));
  return id >= 1 && id <= paths.all().size() ? paths.all()[id - 1].data : "";
}

std::string paintDescribe(const ParamInfo&) {
  return "a fill";
}

// Tells ParamModel::overlay whether v[0] is a number in the path list. For a plain colour v[0] is
// the red channel, and a red of 2 would otherwise be replaced by the number of some source.
bool namesGradient(const Value& v) {
  return isGradient(v);
}

constexpr ParamKind kPaint{"fill",        true,   paintAccepted, whiteFill,
                           paintFromText, noJson, anyValue,      paintShow,
                           paintDescribe, noFill, paintJson,     namesGradient};

// --- font weights: 1 to 1000 as in CSS, or their names ("bold", "light") ------------------------

std::string weightAccepted(const ParamInfo&) {
  return "a weight from 1 to 1000 (400 normal, 700 bold) or its name (\"thin\", \"light\", "
         "\"normal\", \"medium\", \"semibold\", \"bold\", \"black\"...)";
}

Value normalWeight(const ParamInfo&) {
  return single(400);
}

// Names are tried first, then numbers. A number outside 1 to 1000 still comes back as a value;
// weightInRange refuses it afterwards, so the user gets the "out of range" message.
std::optional<Value> weightFromText(const ParamInfo&, std::string_view text, PathList&) {
  if (const auto named = hostsim::text::parseWeight(text)) return single(*named);
  if (const auto n = parseNumber(text)) return single(*n);
  return std::nullopt;
}

std::optional<Value> weightFromJson(const ParamInfo&, const json& value, PathList&,
                                    const std::filesystem::path&) {
  if (value.is_number()) return single(value.get<double>());
  return std::nullopt;
}

// Fractions are accepted, so keys at 400 and 700 can pass through the weights between.
bool weightInRange(const ParamInfo&, const Value& v) {
  return v.v[0] >= 1 && v.v[0] <= 1000;
}

std::string weightShow(const ParamInfo&, const Value& v) {
  return numberText(v.v[0]);
}

// The name is not kept: a weight given as "bold" is written back as its number.
json weightJson(const ParamInfo&, const Value& v, const PathList&) {
  return v.v[0];
}

std::string weightDescribe(const ParamInfo&) {
  return "a font weight";
}

constexpr ParamKind kWeight{"weight",       true,           weightAccepted, normalWeight,
                            weightFromText, weightFromJson, weightInRange,  weightShow,
                            weightDescribe, noFill,         weightJson};

// --- the rows -----------------------------------------------------------------------------------

struct Rows {
  std::vector<ParamInfo> infos;

  // The reference returned lasts only until the next add, which may move the vector's storage, so
  // callers finish the row at once. The type is set both in the row and in its declaration, which
  // says what member of the union is in use.
  ParamInfo& add(ParamType type, const char* key, const char* name) {
    ParamInfo p;
    p.index = static_cast<int32_t>(infos.size()) + 101; // beyond the effect's own positions
    p.type = type;
    p.decl.paramType = type;
    p.key = key;
    p.name = name;
    infos.push_back(std::move(p));
    return infos.back();
  }
  // The valid range is what a user may write, the slider range what a control offers: "scale"
  // takes up to 100000 while its slider ends at 400. A sliderMax of 0 means the slider runs to the
  // valid maximum.
  void number(const char* key, const char* name, float min, float max, float byDefault,
              float sliderMax = 0) {
    ParamInfo& p = add(ParamType::floatSlider, key, name);
    auto& d = p.decl.u.floatSlider;
    d.validMin = d.sliderMin = min;
    d.validMax = max;
    d.sliderMax = sliderMax > 0 ? sliderMax : max;
    d.defaultValue = byDefault;
    d.precision = 2;
  }
  // byDefault is 1-based, as is the stored value: "align" with 4 starts at "center". Adding a
  // choice in the middle shifts the numbers of those after it, and projects may hold numbers.
  void choice(const char* key, const char* name, std::vector<std::string> choices,
              int16_t byDefault = 1) {
    ParamInfo& p = add(ParamType::popup, key, name);
    // Counted before the list is moved into the row below, after which `choices` may be empty.
    p.decl.u.popup.choiceCount = static_cast<int16_t>(choices.size());
    p.decl.u.popup.defaultValue = byDefault;
    p.choices = std::move(choices);
  }
  // The default is a Pixel8, whose values here put alpha first, unlike a Value, which has it last.
  void color(const char* key, const char* name, phonarc::Pixel8 byDefault) {
    ParamInfo& p = add(ParamType::color, key, name);
    p.decl.u.color.defaultValue = byDefault;
  }
  // The type is just a base for the row and no range is declared on it; lengthInRange sets the
  // bounds, so the row depends on its ownKind.
  void length(const char* key, const char* name) {
    add(ParamType::floatSlider, key, name).ownKind = &kLength;
  }
  void paint(const char* key, const char* name) {
    add(ParamType::color, key, name).ownKind = &kPaint;
  }
  void path(const char* key, const char* name) { add(ParamType::path, key, name); }
  // The path type makes the value a number in the path list, as for file rows; the kind decides
  // that the source's data is the text, not SVG path data.
  void text(const char* key, const char* name) {
    add(ParamType::path, key, name).ownKind = &textKind();
  }
  void weight(const char* key, const char* name) {
    add(ParamType::floatSlider, key, name).ownKind = &kWeight;
  }
  void file(const char* key, const char* name) {
    add(ParamType::path, key, name).ownKind = &fileKind();
  }

  // What every layer the command draws has: where its box lies, and how it meets what lies
  // under it.
  void placed() {
    length("x", "X");
    length("y", "Y");
    choice("anchor", "Anchor",
           {"top-left", "top", "top-right", "left", "center", "right", "bottom-left", "bottom",
            "bottom-right"});
    length("width", "Width");
    length("height", "Height");
    number("scale", "Scale (percent)", 0, 100000, 100, 400);
    number("rotation", "Rotation (degrees)", -36000, 36000, 0, 360);
    mixed();
  }
  void mixed() {
    number("opacity", "Opacity (percent)", 0, 100, 100);
    choice("blend", "Blend", {"normal", "add", "screen", "multiply"});
  }
};

// How text looks, for text and captions layers alike: the font, its size and spacing, the fill,
// an outline, a shadow, and a box or pill behind the lines.
void lettering(Rows& r) {
  r.text("font", "Font");
  r.file("font-file", "Font File");
  r.weight("weight", "Weight");
  r.choice("style", "Style", {"normal", "italic"});
  r.length("font-size", "Font Size");
  r.number("line-height", "Line Height", 0.1f, 10, 1.25f, 3);
  r.number("letter-spacing", "Letter Spacing", -1000, 1000, 0, 50);
  r.choice("align", "Align", {"start", "end", "left", "center", "right"}, 4);
  r.choice("case", "Case", {"none", "upper", "lower", "capitalize"});
  r.choice("direction", "Direction", {"auto", "ltr", "rtl"});
  r.text("language", "Language");
  r.paint("color", "Color");
  r.number("outline-width", "Outline Width", 0, 1000, 0, 20);
  r.color("outline-color", "Outline Color", {255, 0, 0, 0});
  r.color("shadow-color", "Shadow Color", {0, 0, 0, 0});
  r.number("shadow-x", "Shadow X", -1000, 1000, 2, 50);
  r.number("shadow-y", "Shadow Y", -1000, 1000, 2, 50);
  r.number("shadow-blur", "Shadow Blur", 0, 1000, 4, 50);
  r.choice("box", "Box", {"none", "lines", "block", "pill"});
  // Black at 153/255, which is 60 percent opaque.
  r.color("box-color", "Box Color", {153, 0, 0, 0});
  r.number("box-padding-x", "Box Padding X", 0, 10000, 16, 100);
  r.number("box-padding-y", "Box Padding Y", 0, 10000, 8, 100);
  r.number("box-radius", "Box Radius", 0, 10000, 0, 100);
  // Kept inside the frame less this margin at every edge, whatever the position and size say.
  r.length("safe-area", "Safe Area");
}

// Shared by images and videos, so the two have the same keys at the same indices.
ParamModel picture() {
  Rows r;
  r.file("source", "Source");
  r.choice("fit", "Fit", {"cover", "contain", "stretch", "center"});
  r.placed();
  return ParamModel(std::move(r.infos));
}

} // namespace

// The declared parameters go unused in this and the functions below; the argument is there to fit
// LayerType::properties.
ParamModel imageProperties(const ParamModel&) {
  return picture();
}

ParamModel videoProperties(const ParamModel&) {
  return picture();
}

ParamModel shapeProperties(const ParamModel&) {
  Rows r;
  r.choice("shape", "Shape", {"rect", "ellipse", "path"});
  r.number("radius", "Radius", 0, 100000, 0, 200);
  r.path("path", "Path");
  r.paint("fill", "Fill");
  r.color("stroke", "Stroke", {0, 0, 0, 0});
  r.number("stroke-width", "Stroke Width", 0, 10000, 0, 50);
  r.placed();
  return ParamModel(std::move(r.infos));
}

ParamModel textProperties(const ParamModel&) {
  Rows r;
  r.text("text", "Text");
  lettering(r);
  r.placed();
  return ParamModel(std::move(r.infos));
}

ParamModel captionsProperties(const ParamModel&) {
  Rows r;
  r.file("source", "Source");
  r.number("lines", "Lines", 1, 20, 2, 6);
  r.number("max-duration", "Max Duration (seconds)", 0.5f, 600, 7, 20);
  lettering(r);
  // Opaque, with red 255, green 212 and blue 0: a strong yellow.
  r.color("active-color", "Active Color", {255, 255, 212, 0});
  r.number("active-scale", "Active Scale (percent)", 10, 1000, 100, 200);
  r.weight("active-weight", "Active Weight");
  r.color("active-pill", "Active Pill", {0, 0, 0, 0});
  r.color("spoken-color", "Spoken Color", {255, 255, 255, 255});
  r.number("spoken-scale", "Spoken Scale (percent)", 10, 1000, 100, 200);
  r.weight("spoken-weight", "Spoken Weight");
  r.number("coming-scale", "Coming Scale (percent)", 10, 1000, 100, 200);
  r.weight("coming-weight", "Coming Weight");
  r.choice("entrance", "Entrance", {"none", "fade", "rise"});
  r.number("entrance-duration", "Entrance Duration (seconds)", 0, 10, 0.15f, 1);
  r.placed();
  return ParamModel(std::move(r.infos));
}

ParamModel progressProperties(const ParamModel&) {
  Rows r;
  // The key "style" means something else here than in lettering. Keys need to be unique only
  // within one model, so the two may not be combined in one layer as they stand.
  r.choice("style", "Style", {"bar", "ring", "path"});
  r.path("path", "Path");
  r.number("thickness", "Thickness", 0, 10000, 0, 100);
  r.color("played-color", "Played Color", {255, 255, 255, 255});
  // White at 64/255, about a quarter opaque, against the fully opaque played colour.
  r.color("unplayed-color", "Unplayed Color", {64, 255, 255, 255});
  r.number("knob", "Knob", 0, 10000, 0, 50);
  r.color("knob-color", "Knob Color", {255, 255, 255, 255});
  r.placed();
  return ParamModel(std::move(r.infos));
}

} // namespace sonotrace
