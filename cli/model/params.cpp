/*
 * Turns what users write for a parameter into values over time, and back into a project's JSON. A
 * ParamKind is a table of functions that read, check, show and serve one Value, and kindOf picks
 * it by type. ParamModel holds the rows, a track for each row that was set, and the PathList that
 * path, file and text values are numbers into. Its setters go through parseText or parseJson;
 * fillSlot evaluates a track at a time and lets the kind write the slot. Project files are bounded
 * in size and nesting before the JSON parser sees them.
 */
#include "model/params.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/timebase.h"
#include "host/numeric.h"
#include "model/follow.h"

namespace sonotrace {
namespace {

using nlohmann::json;
using phonarc::ParamType;

// One in 16.16 fixed point: 2.5 is the word 163840.
constexpr double kFixedOne = 65536.0;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// A declared text field: up to its first zero, never past its size.
std::string fieldText(const char* field, size_t size) {
  return std::string(field, std::find(field, field + size, '\0'));
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
  return out;
}

// A keyframe's time: seconds as a number, or a time text as --time takes it (not a frame
// number: the project's keys do not depend on its frame rate).
std::optional<double> keyframeSeconds(const json& time) {
  if (time.is_number()) {
    const double t = time.get<double>();
    return std::isfinite(t) ? std::optional<double>(t) : std::nullopt;
  }
  Moment m;
  if (!time.is_string() || !parseMoment(time.get<std::string>(), m) || m.isFrame)
    return std::nullopt;
  return m.seconds.value();
}

// --- sliders: one template over what each kind of slider declares ----------------------------

struct NumericRange {
  // In the units users write: FixedSlider has already divided its words by 65536. The three slider
  // structs offer the same members, range, inRange, fill and whole, which the number templates
  // below call.
  double validMin, validMax, sliderMin, sliderMax, defaultValue;
  int precision = -1, displayFlags = 0; // -1: the type has neither
};

// An integer slider: whole numbers, served as they are.
struct IntSlider {
  static constexpr bool whole = true;
  static NumericRange range(const ParamInfo& p) {
    const auto& d = p.decl.u.intSlider;
    return {double(d.validMin), double(d.validMax), double(d.sliderMin), double(d.sliderMax),
            double(d.defaultValue)};
  }
  static bool inRange(const ParamInfo& p, double x) {
    const NumericRange r = range(p);
    return x >= r.validMin && x <= r.validMax;
  }
  static void fill(const ParamInfo& p, double x, phonarc::ParamSlot& slot) {
    const auto& d = p.decl.u.intSlider;
    // Rounded here because a value between two keys can be fractional even though both keys are
    // whole; the clamp then keeps the declared range.
    slot.u.intSlider.value = std::clamp(phonarc::roundHalfUp(x), d.validMin, d.validMax);
  }
};

// A fixed-point slider: 16.16 words, checked as the word the host will serve.
struct FixedSlider {
  static constexpr bool whole = false;
  static NumericRange range(const ParamInfo& p) {
    const auto& d = p.decl.u.fixedSlider;
    return {d.validMin / kFixedOne,  d.validMax / kFixedOne,     d.sliderMin / kFixedOne,
            d.sliderMax / kFixedOne, d.defaultValue / kFixedOne, d.precision,
            d.displayFlags};
  }
  static bool inRange(const ParamInfo& p, double x) {
    // Rounded to the word but kept as a double, so a huge x cannot overflow an integer before the
    // comparison. With a maximum of 1.0, the word 65536, an x of 1.000005 rounds to that same word
    // and is accepted.
    const double raw = std::floor(x * kFixedOne + 0.5);
    return raw >= p.decl.u.fixedSlider.validMin && raw <= p.decl.u.fixedSlider.validMax;
  }
  static void fill(const ParamInfo& p, double x, phonarc::ParamSlot& slot) {
    const auto& d = p.decl.u.fixedSlider;
    slot.u.fixedSlider.value =
        std::clamp(phonarc::roundHalfUp(x * kFixedOne), d.validMin, d.validMax);
  }
};

// A floating-point slider.
struct FloatSlider {
  static constexpr bool whole = false;
  static NumericRange range(const ParamInfo& p) {
    const auto& d = p.decl.u.floatSlider;
    return {d.validMin,     d.validMax,  d.sliderMin,   d.sliderMax,
            d.defaultValue, d.precision, d.displayFlags};
  }
  // A NaN fails both comparisons and so counts as out of range.
  static bool inRange(const ParamInfo& p, double x) {
    const NumericRange r = range(p);
    return x >= r.validMin && x <= r.validMax;
  }
  static void fill(const ParamInfo& p, double x, phonarc::ParamSlot& slot) {
    const auto& d = p.decl.u.floatSlider;
    slot.u.floatSlider.value = std::clamp(x, double(d.validMin), double(d.validMax));
  }
};

template <class S> std::string numberAccepted(const ParamInfo& p) {
  const NumericRange r = S::range(p);
  return std::string(S::whole ? "an integer" : "a number") + " from " + numberText(r.validMin) +
         " to " + numberText(r.validMax);
}

template <class S> Value numberDefault(const ParamInfo& p) {
  return single(S::range(p).defaultValue);
}

// Whole sliders refuse fractions but take "3.0", since the value is compared and not its spelling.
// The range is left to inRange, so the user is told which of the two was wrong.
template <class S> std::optional<Value> numberChecked(double x) {
  if (S::whole && x != std::floor(x)) return std::nullopt;
  return single(x);
}

template <class S>
std::optional<Value> numberFromText(const ParamInfo&, std::string_view text, PathList&) {
  const auto x = parseNumber(text);
  return x ? numberChecked<S>(*x) : std::nullopt;
}

template <class S>
std::optional<Value> numberFromJson(const ParamInfo&, const json& value, PathList&,
                                    const std::filesystem::path&) {
  if (!value.is_number()) return std::nullopt;
  return numberChecked<S>(value.get<double>());
}

template <class S> bool numberInRange(const ParamInfo& p, const Value& v) {
  return S::inRange(p, v.v[0]);
}

std::string numberShow(const ParamInfo&, const Value& v) {
  return numberText(v.v[0]);
}

// Integer sliders leave precision at -1, which drops the last part of the text.
template <class S> std::string numberDescribe(const ParamInfo& p) {
  const NumericRange r = S::range(p);
  std::string text = "valid " + numberText(r.validMin) + " to " + numberText(r.validMax) +
                     ", slider " + numberText(r.sliderMin) + " to " + numberText(r.sliderMax);
  if (r.precision >= 0)
    text += ", precision " + std::to_string(r.precision) + ", display flags " +
            std::to_string(r.displayFlags);
  return text;
}

template <class S>
void numberFill(const ParamInfo& p, const Value& v, double, double, phonarc::ParamSlot& slot) {
  S::fill(p, v.v[0], slot);
}

// The `true` makes sliders interpolate between keys. The JSON writer and the path-list test are
// not given, so valueJson writes these by type and overlay copies their tracks unchanged.
template <class S> constexpr ParamKind sliderKind(const char* typeName) {
  return {typeName,          true,
          numberAccepted<S>, numberDefault<S>,
          numberFromText<S>, numberFromJson<S>,
          numberInRange<S>,  numberShow,
          numberDescribe<S>, numberFill<S>};
}

// --- points: x and y in percent of the layer ----------------------------------------------------

std::string pointAccepted(const ParamInfo&) {
  return "x,y in percent of the layer's width and height (e.g. 10,50)";
}

// The declared default is a percentage in 16.16: the word 3276800 is 50.
Value pointDefault(const ParamInfo& p) {
  Value v;
  v.v = {p.decl.u.point.defaultX / kFixedOne, p.decl.u.point.defaultY / kFixedOne, 0, 0};
  return v;
}

// Splits at the first comma; both sides have to be numbers, so "10," is refused with the rest.
std::optional<Value> pointFromText(const ParamInfo&, std::string_view text, PathList&) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto x = parseNumber(text.substr(0, comma)), y = parseNumber(text.substr(comma + 1));
  if (!x || !y) return std::nullopt;
  Value v;
  v.v = {*x, *y, 0, 0};
  return v;
}

// Takes a list of exactly two numbers. setFromJson tells such a list from a list of keyframes by
// its first element, which is an object in the latter.
std::optional<Value> pointFromJson(const ParamInfo&, const json& value, PathList&,
                                   const std::filesystem::path&) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number())
    return std::nullopt;
  Value v;
  v.v = {value[0].get<double>(), value[1].get<double>(), 0, 0};
  return v;
}

// Far outside the layer is still a place to draw towards, but not one that overflows the host's
// 16.16 pixels.
bool pointInRange(const ParamInfo&, const Value& v) {
  return std::abs(v.v[0]) <= 1e6 && std::abs(v.v[1]) <= 1e6;
}

std::string pointShow(const ParamInfo&, const Value& v) {
  return numberText(v.v[0]) + "," + numberText(v.v[1]);
}

std::string pointDescribe(const ParamInfo&) {
  return "percent of the layer";
}

// Turns percent into pixels and then into 16.16 words: 50 percent of a width of 1920 is 960
// pixels, the word 62914560. The result depends on the layer's size, which is why the fill
// functions are given it.
void pointFill(const ParamInfo&, const Value& v, double w, double h, phonarc::ParamSlot& slot) {
  // The host serves points in the layer's pixels; users give them in percent of its size.
  slot.u.point.x = phonarc::roundHalfUp(v.v[0] / 100.0 * w * kFixedOne);
  slot.u.point.y = phonarc::roundHalfUp(v.v[1] / 100.0 * h * kFixedOne);
}

// --- colours ------------------------------------------------------------------------------------

Value colorValue(Rgba c) {
  Value v;
  v.v = {double(c.red), double(c.green), double(c.blue), double(c.alpha)};
  return v;
}

// Rounds and clamps each channel before narrowing it to a byte, where a value such as 256 would
// wrap around to 0.
Rgba colorOf(const Value& v) {
  const auto channel = [&](int c) {
    return static_cast<uint8_t>(std::clamp(phonarc::roundHalfUp(v.v[c]), 0, 255));
  };
  return {channel(0), channel(1), channel(2), channel(3)};
}

std::string colorAccepted(const ParamInfo&) {
  return "a colour #rrggbb, #rgb, #rrggbbaa (alpha last) or a CSS name (e.g. tomato); the "
         "drawing uses its red, green and blue, not its alpha";
}

Value colorDefault(const ParamInfo& p) {
  return colorValue(fromPixel8(p.decl.u.color.defaultValue));
}

std::optional<Value> colorFromText(const ParamInfo&, std::string_view text, PathList&) {
  const auto c = parseColor(trim(text));
  return c ? std::optional<Value>(colorValue(*c)) : std::nullopt;
}

// For colours, strings have already gone to colorFromText by way of parseJson, so other JSON types
// are refused here. The layer and unknown kinds use it to refuse any JSON.
std::optional<Value> noJson(const ParamInfo&, const json&, PathList&,
                            const std::filesystem::path&) {
  return std::nullopt;
}

bool anyInRange(const ParamInfo&, const Value&) {
  return true;
}

// The drawing ignores a colour's alpha, so what it draws is shown: the opaque colour.
std::string colorShow(const ParamInfo&, const Value& v) {
  Rgba c = colorOf(v);
  c.alpha = 255;
  return colorText(c);
}

std::string colorDescribe(const ParamInfo& p) {
  return "declared alpha " + std::to_string(p.decl.u.color.defaultValue.alpha) +
         ", not used by the drawing";
}

// Alpha is passed on in the slot as it is, even though colorShow prints the colour as opaque.
void colorFill(const ParamInfo&, const Value& v, double, double, phonarc::ParamSlot& slot) {
  slot.u.color.value = toPixel8(colorOf(v));
}

// --- pop-ups: a choice by name or by its 1-based number
// -------------------------------------------

std::string popupAccepted(const ParamInfo& p) {
  return "one of " + quotedList(p.choices) + " (or 1 to " + std::to_string(p.choices.size()) + ")";
}

Value popupDefault(const ParamInfo& p) {
  return single(p.decl.u.popup.defaultValue);
}

// Names are compared without case or surrounding blanks and win over numbers, so a choice that is
// itself called "2" is found by name. A whole number outside the list is still returned here;
// popupInRange refuses it afterwards.
std::optional<Value> popupFromText(const ParamInfo& p, std::string_view text, PathList&) {
  const std::string wanted = lower(trim(text));
  for (size_t i = 0; i < p.choices.size(); ++i)
    if (lower(p.choices[i]) == wanted) return single(static_cast<double>(i + 1));
  const auto n = parseNumber(text);
  if (!n || *n != std::floor(*n)) return std::nullopt;
  return single(*n);
}

std::optional<Value> popupFromJson(const ParamInfo&, const json& value, PathList&,
                                   const std::filesystem::path&) {
  if (!value.is_number() || value.get<double>() != std::floor(value.get<double>()))
    return std::nullopt;
  return single(value.get<double>());
}

bool popupInRange(const ParamInfo& p, const Value& v) {
  return v.v[0] >= 1 && v.v[0] <= static_cast<double>(p.choices.size());
}

// A number with no choice is shown as a number, since using it as an index would read outside the
// list. The stored value is 1-based, hence the minus one.
std::string popupShow(const ParamInfo& p, const Value& v) {
  if (!popupInRange(p, v)) return numberText(v.v[0]);
  return p.choices[static_cast<size_t>(v.v[0]) - 1];
}

std::string popupDescribe(const ParamInfo& p) {
  return std::to_string(p.decl.u.popup.choiceCount) + " choices: " + joined(p.choices, " | ");
}

void popupFill(const ParamInfo&, const Value& v, double, double, phonarc::ParamSlot& slot) {
  slot.u.popup.value = phonarc::roundHalfUp(v.v[0]);
}

// --- checkboxes ---------------------------------------------------------------------------------

std::string checkboxAccepted(const ParamInfo&) {
  return "on or off";
}

Value checkboxDefault(const ParamInfo& p) {
  return single(p.decl.u.checkbox.defaultValue != 0 ? 1 : 0);
}

// An empty text means on, which lets a flag without a value switch the box on.
std::optional<Value> checkboxFromText(const ParamInfo&, std::string_view text, PathList&) {
  const std::string t = lower(trim(text));
  if (t.empty() || t == "on" || t == "true" || t == "yes" || t == "1") return single(1);
  if (t == "off" || t == "false" || t == "no" || t == "0") return single(0);
  return std::nullopt;
}

std::optional<Value> checkboxFromJson(const ParamInfo&, const json& value, PathList&,
                                      const std::filesystem::path&) {
  if (value.is_boolean()) return single(value.get<bool>() ? 1 : 0);
  // Only the integers 0 and 1 stand in for a boolean; 1.0 is a floating-point number in JSON and
  // is refused.
  if (value.is_number_integer() && (value == 0 || value == 1)) return single(value.get<int>());
  return std::nullopt;
}

std::string checkboxShow(const ParamInfo&, const Value& v) {
  return v.v[0] != 0 ? "on" : "off";
}

std::string checkboxDescribe(const ParamInfo& p) {
  return "label \"" + p.name + "\"";
}

void checkboxFill(const ParamInfo&, const Value& v, double, double, phonarc::ParamSlot& slot) {
  slot.u.checkbox.value = v.v[0] != 0 ? 1 : 0;
}

// --- paths: a number in the path list
// -------------------------------------------------------------

std::string pathAccepted(const ParamInfo&) {
  return "SVG path data (e.g. \"M 100 540 C 500 200 1400 880 1820 540\"), or \"\" for none";
}

Value noValue(const ParamInfo&) {
  return {}; // a path starts unchosen
}

// A blank text chooses nothing and adds nothing to the list: 0 means none, since the list's
// numbers start at 1. Otherwise the text is stored as written, blanks included.
std::optional<Value> pathFromText(const ParamInfo&, std::string_view text, PathList& paths) {
  if (trim(text).empty()) return Value{};
  return single(paths.add(PathSource{std::string(text), {}, {}, {}}));
}

// Takes null for none, a string of path data, or an object naming an SVG file. Relative files are
// resolved against baseDir, so the stored source no longer depends on the project's folder.
std::optional<Value> pathFromJson(const ParamInfo& p, const json& value, PathList& paths,
                                  const std::filesystem::path& baseDir) {
  if (value.is_null()) return Value{};
  if (value.is_string()) return pathFromText(p, value.get<std::string>(), paths);
  // Without an id: the document's only shape.
  const bool withId = value.is_object() && value.contains("id");
  // The size test allows "file" alone or with "id" and nothing else, so a misspelt key is refused
  // instead of being ignored.
  if (value.is_object() && value.size() == (withId ? 2u : 1u) && value.contains("file") &&
      value["file"].is_string() && (!withId || value["id"].is_string())) {
    std::filesystem::path file = value["file"].get<std::string>();
    if (file.is_relative()) file = baseDir / file;
    return single(
        paths.add(PathSource{{}, file, withId ? value["id"].get<std::string>() : "", {}}));
  }
  return std::nullopt;
}

std::string noShow(const ParamInfo&, const Value&) {
  return "";
}

std::string pathDescribe(const ParamInfo& p) {
  return "path " + std::to_string(p.decl.u.path.pathId) + " (none), definition value " +
         std::to_string(p.decl.u.path.defaultPath);
}

void pathFill(const ParamInfo&, const Value& v, double, double, phonarc::ParamSlot& slot) {
  slot.u.path.pathId = phonarc::roundHalfUp(v.v[0]);
}

// --- the layer, and types the command does not know: nothing a user sets ------------------------

std::string layerAccepted(const ParamInfo&) {
  return "nothing: it is the audio file itself";
}

std::optional<Value> noText(const ParamInfo&, std::string_view, PathList&) {
  return std::nullopt;
}

std::string layerDescribe(const ParamInfo& p) {
  return std::to_string(p.decl.u.layerDef.defaultLayer) + " (set by the audio file)";
}

std::string unknownDescribe(const ParamInfo&) {
  return "not a type this host knows";
}

void noFill(const ParamInfo&, const Value&, double, double, phonarc::ParamSlot&) {}

// --- files a layer shows: a number in the path list, whose source names the file --------------

std::string fileAccepted(const ParamInfo&) {
  return "a file name, or \"\" for none";
}

// The name is kept as given, with no folder put before it; fileFromJson resolves relative names
// first and then comes here.
std::optional<Value> fileFromText(const ParamInfo&, std::string_view text, PathList& paths) {
  if (trim(text).empty()) return Value{};
  return single(paths.add(PathSource{{}, std::filesystem::path(text), {}, {}}));
}

std::optional<Value> fileFromJson(const ParamInfo& p, const json& value, PathList& paths,
                                  const std::filesystem::path& baseDir) {
  if (value.is_null()) return Value{};
  if (!value.is_string()) return std::nullopt;
  std::filesystem::path file = value.get<std::string>();
  // Tested before the folder is joined on: an empty name would otherwise turn into the folder
  // itself.
  if (file.empty()) return Value{};
  if (file.is_relative()) file = baseDir / file;
  return fileFromText(p, file.string(), paths);
}

std::string fileDescribe(const ParamInfo&) {
  return "a file read";
}

// --- texts a layer shows or names (its words, a font family): a number in the path list, whose
// source's data is the text ----------------------------------------------------------------------

std::string textAccepted(const ParamInfo&) {
  return "a text";
}

// Only a truly empty text means none. One made of blanks is kept as a text, unlike paths and
// files, where blanks mean none.
std::optional<Value> textFromText(const ParamInfo&, std::string_view text, PathList& paths) {
  if (text.empty()) return Value{};
  return single(paths.add(PathSource{std::string(text), {}, {}, {}}));
}

std::optional<Value> textFromJson(const ParamInfo& p, const json& value, PathList& paths,
                                  const std::filesystem::path&) {
  if (value.is_null()) return Value{};
  if (!value.is_string()) return std::nullopt;
  return textFromText(p, value.get<std::string>(), paths);
}

std::string textDescribe(const ParamInfo&) {
  return "a text";
}

constexpr ParamKind kIntSlider = sliderKind<IntSlider>("integer slider");
constexpr ParamKind kFixedSlider = sliderKind<FixedSlider>("fixed-point slider");
constexpr ParamKind kFloatSlider = sliderKind<FloatSlider>("floating-point slider");
constexpr ParamKind kPoint{"point",       true,         pointAccepted, pointDefault,  pointFromText,
                           pointFromJson, pointInRange, pointShow,     pointDescribe, pointFill};
constexpr ParamKind kColor{"colour", true,       colorAccepted, colorDefault,  colorFromText,
                           noJson,   anyInRange, colorShow,     colorDescribe, colorFill};
// The `false` here and in the kinds below keeps a value until the next key, as there is nothing
// between two choices. It also makes setFromJson refuse a value that follows the sound.
constexpr ParamKind kPopup{"pop-up",      false,        popupAccepted, popupDefault,  popupFromText,
                           popupFromJson, popupInRange, popupShow,     popupDescribe, popupFill};
constexpr ParamKind kCheckbox{
    "checkbox",       false,      checkboxAccepted, checkboxDefault,  checkboxFromText,
    checkboxFromJson, anyInRange, checkboxShow,     checkboxDescribe, checkboxFill};
constexpr ParamKind kPath{"path",       false,      pathAccepted, noValue,      pathFromText,
                          pathFromJson, anyInRange, noShow,       pathDescribe, pathFill};
// listed and valueJson recognise this kind and kText by address, so rows have to point at these
// objects and not at copies.
constexpr ParamKind kFile{"file",       false,      fileAccepted, noValue,      fileFromText,
                          fileFromJson, anyInRange, noShow,       fileDescribe, noFill};
constexpr ParamKind kText{"text",       false,      textAccepted, noValue,      textFromText,
                          textFromJson, anyInRange, noShow,       textDescribe, noFill};
constexpr ParamKind kLayer{"layer", false,      layerAccepted, noValue,       noText,
                           noJson,  anyInRange, noShow,        layerDescribe, noFill};
constexpr ParamKind kUnknown{"unknown type", false,      layerAccepted, noValue,         noText,
                             noJson,         anyInRange, noShow,        unknownDescribe, noFill};

} // namespace

// The switch has no default; a type outside the cases falls through to the unknown kind, which
// accepts no text or JSON and leaves the slot alone.
const ParamKind& kindOf(ParamType type) {
  switch (type) {
  case ParamType::layer:
    return kLayer;
  case ParamType::intSlider:
    return kIntSlider;
  case ParamType::fixedSlider:
    return kFixedSlider;
  case ParamType::floatSlider:
    return kFloatSlider;
  case ParamType::point:
    return kPoint;
  case ParamType::color:
    return kColor;
  case ParamType::popup:
    return kPopup;
  case ParamType::checkbox:
    return kCheckbox;
  case ParamType::path:
    return kPath;
  }
  return kUnknown;
}

const ParamKind& fileKind() {
  return kFile;
}

const ParamKind& textKind() {
  return kText;
}

namespace {

// Kinds whose values are numbers in the path list.
bool listed(const ParamInfo& entry) {
  // Text and file rows built in layer_properties.cpp have the path type as well. Fills are not
  // counted here, because only some of their values are such numbers; the kind's `names` function
  // tells which.
  return entry.type == ParamType::path || &entry.kind() == &kFile || &entry.kind() == &kText;
}

} // namespace

// Three items give "a", "b" or "c"; two are joined by "or" alone, and an empty list gives an empty
// text.
std::string quotedList(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += i + 1 == items.size() ? " or " : ", ";
    out += '"' + items[i] + '"';
  }
  return out;
}

// Lowers letters, drops what stands in parentheses and joins the words with dashes: "Max Duration
// (seconds)" gives "max-duration". The dash is held back until another letter or digit comes, so
// none leads, trails or doubles. A stray ")" leaves the depth at 0. The result may be empty, which
// the ParamModel constructor handles.
std::string flagNameFor(std::string_view declaredName) {
  std::string out;
  int depth = 0;
  bool pendingDash = false;
  for (char c : declaredName) {
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      depth = std::max(0, depth - 1);
    } else if (depth == 0) {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        if (pendingDash && !out.empty()) out += '-';
        pendingDash = false;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else {
        pendingDash = true;
      }
    }
  }
  return out;
}

// Gives the 1-based number of the source, reusing an entry with the same data, file and id; the
// origin is not compared. Entries are only appended here, so numbers already held in tracks keep
// their meaning.
int32_t PathList::add(PathSource source) {
  for (size_t i = 0; i < sources_.size(); ++i)
    if (sources_[i].data == source.data && sources_[i].file == source.file &&
        sources_[i].id == source.id)
      return static_cast<int32_t>(i + 1);
  sources_.push_back(std::move(source));
  return static_cast<int32_t>(sources_.size());
}

// The first place that named a source keeps it: when two keys share an entry, messages point to
// the earlier one. A value of 0, nothing chosen, is passed over.
void PathList::nameOrigin(const Value& id, const std::string& origin) {
  const double n = id.v[0];
  if (n >= 1 && n <= static_cast<double>(sources_.size())) {
    std::string& o = sources_[static_cast<size_t>(n) - 1].origin;
    if (o.empty()) o = origin;
  }
}

// Makes a row from each declared slot, numbered from 1. The declaration is copied, while the texts
// it points to are copied into the row and their pointers cleared, so the model does not depend on
// how long the module keeps them.
ParamModel::ParamModel(std::span<const phonarc::ParamSlot> declared) {
  for (size_t i = 0; i < declared.size(); ++i) {
    ParamInfo entry;
    entry.index = static_cast<int32_t>(i + 1);
    entry.decl = declared[i];
    entry.type = entry.decl.paramType;
    entry.name = fieldText(entry.decl.name, sizeof entry.decl.name);
    // The label stands in for a missing name, and has to do so before the key is derived from the
    // name below.
    if (entry.type == ParamType::checkbox) {
      if (entry.name.empty() && entry.decl.u.checkbox.label)
        entry.name = entry.decl.u.checkbox.label;
      entry.decl.u.checkbox.label = nullptr; // the host's text; not kept
    }
    if (entry.type == ParamType::popup) {
      // A negative count is taken as 0, and a null list as empty. "a|b|c" with a count of 2 gives
      // a and b; with a count of 5 it gives three choices, and popupInRange goes by the choices
      // found.
      const int count = std::max<int>(0, entry.decl.u.popup.choiceCount);
      std::string_view all = entry.decl.u.popup.choices ? entry.decl.u.popup.choices : "";
      for (int c = 0; c < count && !all.empty(); ++c) {
        const size_t bar = all.find('|');
        entry.choices.emplace_back(all.substr(0, bar));
        all = bar == std::string_view::npos ? std::string_view() : all.substr(bar + 1);
      }
      entry.decl.u.popup.choices = nullptr;
    }
    entry.key = flagNameFor(entry.name);
    // The first row to claim a key keeps it; a later one with the same key, or one whose name
    // yields none, is called by its position, such as "param-7".
    const bool taken = std::any_of(infos_.begin(), infos_.end(),
                                   [&](const ParamInfo& s) { return s.key == entry.key; });
    if (entry.key.empty() || taken) entry.key = "param-" + std::to_string(entry.index);
    infos_.push_back(std::move(entry));
  }
}

// Replaces whatever indices the rows came with by their place in the list. Two models built from
// the same rows therefore agree on indices, which overlay relies on.
ParamModel::ParamModel(std::vector<ParamInfo> properties) : infos_(std::move(properties)) {
  for (size_t i = 0; i < infos_.size(); ++i) infos_[i].index = static_cast<int32_t>(i + 1);
}

// The pointers go into this model's own rows and are valid only while it lives.
std::vector<const ParamInfo*> ParamModel::settable() const {
  std::vector<const ParamInfo*> out;
  for (const auto& s : infos_)
    if (s.type != ParamType::layer) out.push_back(&s);
  return out;
}

// The layer row is skipped, so it cannot be set by key; byIndex still finds it.
const ParamInfo* ParamModel::find(std::string_view key) const {
  for (const auto& s : infos_)
    if (s.key == key && s.type != ParamType::layer) return &s;
  return nullptr;
}

const ParamInfo* ParamModel::byIndex(int32_t index) const {
  for (const auto& s : infos_)
    if (s.index == index) return &s;
  return nullptr;
}

// The loop does not stop at the first match, so with several path parameters the last one is set.
// A track already there is replaced.
void ParamModel::setPath(PathSource source) {
  const ParamInfo* entry = nullptr;
  for (const auto& s : infos_)
    if (s.type == ParamType::path) entry = &s;
  if (!entry) throw UsageError("the module declares no path parameter");
  tracks_[entry->index] = Track(single(paths_.add(std::move(source))));
}

// Reads first and checks the range second, so that a text of the wrong form and a value out of
// bounds get different messages. Reading may add a source to paths_; only after both checks does
// that source get its origin.
Value ParamModel::parseText(const ParamInfo& entry, std::string_view text, const Origin& origin) {
  const ParamKind& kind = entry.kind();
  const std::optional<Value> v = kind.fromText(entry, text, paths_);
  const std::string where = origin.where();
  if (!v) throw UsageError(where + ": " + entry.name + " takes " + entry.accepted());
  if (!kind.inRange(entry, *v))
    throw UsageError(where + ": out of range; " + entry.name + " takes " + entry.accepted());
  if (listed(entry)) paths_.nameOrigin(*v, where);
  return *v;
}

// Like parseText, but for a project's value. Strings for path, file and text rows do not take the
// short cut below, since their kinds read JSON strings themselves and files need baseDir.
Value ParamModel::parseJson(const ParamInfo& entry, const json& value, const Origin& origin,
                            const std::filesystem::path& baseDir) {
  const ParamKind& kind = entry.kind();
  const bool named = listed(entry);
  // Texts are read as the flag reads them ("10,50", "#ff00ff", "Analog dots", "on"); the names
  // of files are taken from the project's folder.
  if (value.is_string() && !named) return parseText(entry, value.get<std::string>(), origin);
  const std::optional<Value> v = kind.fromJson(entry, value, paths_, baseDir);
  const std::string where = origin.where();
  if (!v) {
    std::string takes = entry.accepted();
    if (entry.type == ParamType::path)
      takes += ", or {\"file\": SVG file, \"id\": element id (without: its only shape)}";
    throw UsageError(where + ": " + entry.name + " takes " + takes);
  }
  if (!kind.inRange(entry, *v))
    throw UsageError(where + ": out of range; " + entry.name + " takes " + entry.accepted());
  if (named) paths_.nameOrigin(*v, where);
  return *v;
}

// False means only that the key is unknown; a bad value throws. The value is parsed before the map
// is touched, so after a throw the earlier track is still in place.
bool ParamModel::setFromText(std::string_view key, std::string_view text, const Origin& origin) {
  const ParamInfo* entry = find(key);
  if (!entry) return false;
  tracks_[entry->index] = Track(parseText(*entry, text, origin));
  return true;
}

// Tells three forms apart, in this order: an object that follows the sound, a list of keyframes,
// and a single value. As with setFromText, an unknown key gives false and a bad value throws
// without changing the track.
bool ParamModel::setFromJson(std::string_view key, const json& value, const Origin& origin,
                             const std::filesystem::path& baseDir) {
  const ParamInfo* entry = find(key);
  if (!entry) return false;
  if (isFollow(value)) {
    if (!entry->kind().keyframeable)
      throw UsageError(origin.where() + ": " + entry->name +
                       " holds each value until the next; it cannot follow the sound");
    // Both ends of "to" are read by parseJson, so they meet the same forms and range as a plain
    // value, and their messages name the place inside the follow object.
    tracks_[entry->index] = Track(readFollow(value, origin, [&](const json& v, const Origin& at) {
      return parseJson(*entry, v, at, baseDir);
    }));
    return true;
  }
  // A non-empty list whose first element is an object is a list of keyframes. [10, 50] is not and
  // goes to the kind as a point; an empty list goes there too.
  if (!(value.is_array() && !value.empty() && value[0].is_object())) {
    tracks_[entry->index] = Track(parseJson(*entry, value, origin, baseDir));
    return true;
  }
  std::vector<Keyframe> keys;
  for (size_t i = 0; i < value.size(); ++i) {
    const json& keyframe = value[i];
    const std::string at = "[" + std::to_string(i) + "]";
    // The size test refuses extra fields, so a misspelt third key is reported and not passed over
    // in silence.
    if (!keyframe.is_object() || !keyframe.contains("time") || !keyframe.contains("value") ||
        keyframe.size() != 2)
      throw UsageError(origin.at(at, nullptr).where() +
                       ": expected a keyframe {\"time\": seconds, \"value\": ...}");
    // The time is checked before the value is read, and a fault in either is reported at its own
    // place, such as "[1].time".
    const std::optional<double> time = keyframeSeconds(keyframe["time"]);
    if (!time)
      throw UsageError(origin.at(at + ".time", keyframe["time"]).where() +
                       ": expected seconds, as a number (2.5) or a time (\"2.5s\", \"1:23.5\")");
    keys.push_back(
        Keyframe{*time, parseJson(*entry, keyframe["value"],
                                  origin.at(at + ".value", keyframe["value"]), baseDir)});
  }
  // Stored only once the whole list has been read, so a fault in a later keyframe leaves the
  // earlier track in place.
  tracks_[entry->index] = Track(std::move(keys));
  return true;
}

// Lays the tracks set in `other` over this model's; rows that `other` leaves unset keep what they
// have. Rows are matched by index alone, so both models should come from the same list of rows. An
// index without a row here is skipped.
void ParamModel::overlay(const ParamModel& other) {
  for (const auto& [index, track] : other.tracks_) {
    const ParamInfo* entry = byIndex(index);
    if (!entry) continue;
    const auto names = entry->kind().names;
    // Plain values mean the same in any model, so the track is copied whole. Those that may hold
    // list numbers go on to be renumbered.
    if (!listed(*entry) && !names) {
      tracks_[index] = track;
      continue;
    }
    // A number in the other's list of paths becomes one in this list.
    std::vector<Keyframe> keys = track.keys();
    for (Keyframe& k : keys) {
      const auto id = static_cast<size_t>(std::lround(k.value.v[0]));
      if (names && !names(k.value)) continue;
      // The source is added to this list and the key takes the number it gets: source 1 of the
      // other becomes 3 here if two different ones are already present, or an existing number if
      // this list holds the same source.
      if (id >= 1 && id <= other.paths().size()) k.value.v[0] = paths_.add(other.paths()[id - 1]);
    }
    tracks_[index] = Track(std::move(keys));
  }
}

// Gives the same rows with no tracks and an empty path list, so every property is back at its
// default.
ParamModel ParamModel::unset() const {
  ParamModel empty;
  empty.infos_ = infos_;
  return empty;
}

// Reaches only the tracks present now. One that is set or laid over afterwards is a new track, so
// this has to be called again for it.
void ParamModel::hear(const std::shared_ptr<const SoundLevels>& sound) {
  for (auto& [index, track] : tracks_) track.hear(sound);
}

// Null means the property was not set, which differs from one set to its default value.
const Track* ParamModel::track(int32_t index) const {
  const auto it = tracks_.find(index);
  return it == tracks_.end() ? nullptr : &it->second;
}

// An unset row gives its declared default and an unknown index an empty Value. The second argument
// to the track's `at` says whether values may be interpolated or are held until the next key.
Value ParamModel::valueAt(int32_t index, double seconds) const {
  const ParamInfo* entry = byIndex(index);
  const auto it = tracks_.find(index);
  if (it == tracks_.end()) return entry ? entry->defaultValue() : Value{};
  return it->second.at(seconds, entry && entry->kind().keyframeable);
}

// Writes a value in a form setFromJson reads back. The order of the tests matters: file and text
// rows have the path type, and lengths and weights the float slider's, so kinds are asked before
// the type.
json ParamModel::valueJson(const ParamInfo& entry, const Value& v) const {
  const long id = std::lround(v.v[0]);
  // Guards the lookups below: 0, nothing chosen, and numbers past the end are written as an empty
  // text.
  const bool inList = id >= 1 && id <= static_cast<long>(paths().size());
  if (&entry.kind() == &kFile) return inList ? paths()[size_t(id) - 1].file.string() : "";
  if (&entry.kind() == &kText) return inList ? paths()[size_t(id) - 1].data : "";
  if (entry.kind().toJson) return entry.kind().toJson(entry, v, paths_);
  switch (entry.type) {
  case ParamType::intSlider:
    // Converted to an integer so that the JSON shows 3 and not 3.0.
    return std::llround(v.v[0]);
  case ParamType::point:
    return json::array({v.v[0], v.v[1]});
  case ParamType::checkbox:
    return v.v[0] != 0;
  case ParamType::color:
    return colorText(colorOf(v)); // with its alpha: the drawing shows none, a project keeps it
  case ParamType::popup:
    return entry.kind().show(entry, v); // "Analog lines": as the flag takes it
  case ParamType::path: {
    if (!inList) return "";
    // Mirrors pathFromJson: data typed in is a plain string, a file an object, with "id" only if
    // one was given.
    const PathSource& source = paths()[static_cast<size_t>(id) - 1];
    if (source.file.empty()) return source.data;
    json file{{"file", source.file.string()}};
    if (!source.id.empty()) file["id"] = source.id;
    return file;
  }
  default:
    return v.v[0];
  }
}

// Null for a row that was not set. A constant whose key stands at time 0 is written as a bare
// value; with its key at another time it stays a list, so that the time is not lost.
json ParamModel::trackJson(const ParamInfo& entry) const {
  const Track* t = track(entry.index);
  if (!t || t->empty()) return nullptr;
  if (t->follow())
    return followJson(*t->follow(), [&](const Value& v) { return valueJson(entry, v); });
  if (t->constant() && t->keys().front().time == 0)
    return valueJson(entry, t->keys().front().value);
  json keys = json::array();
  for (const Keyframe& k : t->keys())
    keys.push_back({{"time", k.time}, {"value", valueJson(entry, k.value)}});
  return keys;
}

// An index without a row leaves the slot as it was, and so do the kinds that fill nothing.
void ParamModel::fillSlot(int32_t index, double seconds, double layerWidth, double layerHeight,
                          phonarc::ParamSlot& slot) const {
  if (const ParamInfo* entry = byIndex(index))
    entry->kind().fill(*entry, valueAt(index, seconds), layerWidth, layerHeight, slot);
}

// Checks what the name refers to before opening it. A missing or unreadable file is a Failure,
// while one of the wrong sort or size is a UsageError.
json readProjectFile(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status))
    throw Failure(name + ": cannot read the project file: " + (ec ? ec.message() : "no such file"));
  // Reading from a pipe or a device might block or not end, so only regular files are opened.
  if (!std::filesystem::is_regular_file(status))
    throw UsageError(name + ": not a project file (a folder or a device); expected a JSON file");
  const auto size = std::filesystem::file_size(file, ec);
  // Done ahead of reading so that the message can give the real size. If the size cannot be had,
  // the bounded read below still applies.
  if (!ec && size > kMaxProjectBytes)
    throw UsageError(name + ": " + std::to_string(size) + " bytes; a project file holds at most " +
                     std::to_string(kMaxProjectBytes));
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure(name + ": cannot read the project file");
  // Bounded even if the file grows while it is read.
  std::string text(kMaxProjectBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Only `bad` is tested: a file shorter than the buffer sets the end-of-file and fail bits in
  // normal use. gcount then gives the length actually read.
  if (in.bad()) throw Failure(name + ": cannot read the project file");
  text.resize(static_cast<size_t>(in.gcount()));
  return parseProjectText(text, name);
}

// Also repeats the size limit, for texts that do not come from readProjectFile. Faults found here
// and in the parser come out as UsageError with `name` in front.
json parseProjectText(std::string_view text, const std::string& name) {
  if (text.size() > kMaxProjectBytes)
    throw UsageError(name + ": a project file holds at most " + std::to_string(kMaxProjectBytes) +
                     " bytes");
  if (const size_t nul = text.find('\0'); nul != std::string::npos)
    throw UsageError(name + ": holds a NUL byte at offset " + std::to_string(nul) +
                     "; expected JSON text");
  // Nesting is bounded before parsing: the parser and the value's destructor both recurse.
  size_t depth = 0, line = 1;
  // Brackets inside strings do not nest, so the scan follows quotes, and `escaped` keeps the quote
  // in \" from ending a string.
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (c == '\n') ++line;
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Counts before comparing, so exactly kMaxProjectDepth levels pass and one more throws.
      if (++depth > kMaxProjectDepth)
        throw UsageError(name + ": line " + std::to_string(line) + ": nested more than " +
                         std::to_string(kMaxProjectDepth) + " levels deep");
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    throw UsageError(name + ": " + jsonErrorText(e, text));
  }
}

// Rewords the JSON library's message in three cases: a number too large, a byte that is not UTF-8,
// and the rest, which just loses the library's prefix. `text` has to be the text that was parsed,
// as places are looked up in it.
std::string jsonErrorText(const std::exception& e, std::string_view text) {
  std::string what = e.what();
  const auto* parsed = dynamic_cast<const json::exception*>(&e);
  if (parsed &&
      parsed->id == 406) { // "number overflow parsing 'X'": the only range error of parsing
    // The number is cut out from between the quotes of the message, such as 1e999, and its first
    // occurrence in the text gives the line. With fewer than two quotes `open < close` is false
    // and no line is given.
    const size_t open = what.find('\''), close = what.rfind('\'');
    const std::string number = open < close ? what.substr(open + 1, close - open - 1) : "";
    const size_t at = number.empty() ? std::string_view::npos : text.find(number);
    // Newlines before the number; one is added below, since lines count from 1.
    const auto lines =
        at == std::string_view::npos ? 0 : std::count(text.begin(), text.begin() + at, '\n');
    return (at == std::string_view::npos ? std::string()
                                         : "line " + std::to_string(lines + 1) + ": ") +
           "the number " + number + " is out of range (at most about 1.8e308)";
  }
  const auto* syntax = dynamic_cast<const json::parse_error*>(&e);
  if (syntax && what.find("ill-formed UTF-8") != std::string::npos) {
    // The key whose value holds the byte: the last "key": before it.
    const std::string_view before = text.substr(0, std::min(syntax->byte, text.size()));
    std::string key;
    // Walks back from the bad byte over the colons. A colon belongs to a key if the last non-blank
    // before it is a quote; one inside a value, as in "12:30, is passed over because a digit
    // stands there. The conditional subtractions keep a position of 0 from wrapping.
    for (size_t colon = before.rfind(':'); colon != std::string_view::npos && key.empty();
         colon = colon == 0 ? std::string_view::npos : before.rfind(':', colon - 1)) {
      const size_t close = before.find_last_not_of(" \t\r\n", colon - (colon > 0));
      if (close == std::string_view::npos || before[close] != '"') continue;
      // Finds the quote that opens the key, searching from just before the closing one. The key is
      // kept with its quotes for the message.
      const size_t open = before.rfind('"', close - (close > 0));
      if (open != std::string_view::npos && open < close)
        key = std::string(before.substr(open, close - open + 1));
    }
    return (key.empty() ? std::string("a string") : key) + ": not UTF-8 text (byte " +
           std::to_string(syntax->byte) + ")";
  }
  // The longer marker comes first: "] " occurs in a syntax error too, but cutting there would
  // leave "parse error at" in front of the line and column.
  for (const std::string marker : {"parse error at ", "] "})
    if (const size_t at = what.find(marker); at != std::string::npos) {
      what = what.substr(at + marker.size());
      break;
    }
  return what;
}

} // namespace sonotrace
