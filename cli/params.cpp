/*
 * Turns the declared parameters into named, typed entries, reads flag texts and JSON projects into
 * tracks of keyframes, and writes the value at a given time back into a host slot. Both readers
 * meet in parseText, parseJson and checkRange, so a value is checked before it is stored. Tracks
 * are keyed by position and replaced whole, so whichever of a project or a flag is applied last
 * wins. No stored track is empty, which valueAt relies on when it takes the first and last key.
 * Values stay in user units until fillSlot converts them to the host's.
 */
#include "params.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "errors.h"
#include "host/numeric.h"

namespace sonotrace {
namespace {

using nlohmann::json;
using phonarc::ParamType;

// 1.0 as a 16.16 fixed-point word. Being a double, it keeps the fraction when an integer word is
// divided by it: 98304 / 65536 = 1.5.
constexpr double kFixedOne = 65536.0;

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for a negative char, which bytes above 127 can be
  // where char is signed.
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

// Takes the whole text or nothing: blanks around the number are allowed, but "12px", empty text,
// "inf" and "nan" are refused. `out` is written only on success. The trimmed copy also gives
// strtod the closing zero that a string_view need not have.
bool parseNumber(std::string_view text, double& out) {
  const std::string s = trim(text);
  if (s.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Joins for an error message: three items read "a", "b" or "c", two read "a" or "b", and none
// gives an empty string.
std::string quotedList(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += i + 1 == items.size() ? " or " : ", ";
    out += '"' + items[i] + '"';
  }
  return out;
}

// Keeps a long value from flooding an error message: past 60 bytes, the first 57 and "..." are
// shown.
std::string jsonText(const json& value) {
  std::string s = value.dump();
  if (s.size() > 60) s = s.substr(0, 57) + "...";
  return s;
}

double lerp(double a, double b, double t) {
  return a + (b - a) * t;
}

} // namespace

// Ten significant digits hide the rounding noise of doubles, so 0.1 + 0.2 reads "0.3", and %g
// drops trailing zeros.
std::string numberText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// A separator only marks a dash as pending, and the next letter or digit writes it. Runs of
// separators therefore give one dash, and none appears at either end: " Width / Height " becomes
// "width-height". Parentheses may nest; an unmatched ")" is ignored, and an unclosed "(" drops the
// rest of the name.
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

bool parseColor(std::string_view text, phonarc::Pixel8& out) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() != 6 && s.size() != 8) return false;
  // Bytes run alpha, red, green, blue. Six digits start at index 1 and leave alpha at 255, so
  // "ff8000" gives 255, 255, 128, 0; eight digits start at index 0 and replace alpha too.
  uint8_t bytes[4] = {255, 0, 0, 0};
  const size_t first = s.size() == 8 ? 0 : 1;
  for (size_t i = 0; i < s.size() / 2; ++i) {
    const int hi = hexDigit(s[2 * i]), lo = hexDigit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[first + i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  out = {bytes[0], bytes[1], bytes[2], bytes[3]};
  return true;
}

// Two digits for each channel, zeros included, so that parseColor reads the result back as the
// same colour.
std::string colorText(phonarc::Pixel8 c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", c.alpha, c.red, c.green, c.blue);
  return buf;
}

// Brings the three slider kinds to one set of doubles; fixed sliders are divided down from 16.16,
// so a limit of 32768 becomes 0.5. The other types have no range and give nullopt, which
// accepted() uses to tell sliders from the rest.
std::optional<NumericRange> numericRange(const ParamInfo& entry) {
  const auto& u = entry.decl.u;
  switch (entry.type) {
  case ParamType::intSlider:
    return NumericRange{double(u.intSlider.validMin), double(u.intSlider.validMax),
                        double(u.intSlider.sliderMin), double(u.intSlider.sliderMax),
                        double(u.intSlider.defaultValue)};
  case ParamType::fixedSlider:
    return NumericRange{u.fixedSlider.validMin / kFixedOne, u.fixedSlider.validMax / kFixedOne,
                        u.fixedSlider.sliderMin / kFixedOne, u.fixedSlider.sliderMax / kFixedOne,
                        u.fixedSlider.defaultValue / kFixedOne};
  case ParamType::floatSlider:
    return NumericRange{u.floatSlider.validMin, u.floatSlider.validMax, u.floatSlider.sliderMin,
                        u.floatSlider.sliderMax, u.floatSlider.defaultValue};
  default:
    return std::nullopt;
  }
}

// valueAt asks this before it interpolates. The other types hold numbers that stand for something:
// halfway between choices 1 and 3 lies choice 2, which nobody asked for, and halfway between two
// path numbers may lie another path.
bool ParamInfo::keyframeable() const {
  switch (type) {
  case ParamType::intSlider:
  case ParamType::fixedSlider:
  case ParamType::floatSlider:
  case ParamType::point:
  case ParamType::color:
    return true;
  default:
    return false;
  }
}

// Sliders are answered first through numericRange, so the switch below needs only the types
// without a range. The text is built to follow "NAME takes" in the error messages.
std::string ParamInfo::accepted() const {
  if (const auto r = numericRange(*this)) {
    return std::string(type == ParamType::intSlider ? "an integer" : "a number") + " from " +
           numberText(r->validMin) + " to " + numberText(r->validMax);
  }
  switch (type) {
  case ParamType::point:
    return "x,y in percent of the layer's width and height (e.g. 10,50)";
  case ParamType::color:
    return "a colour #rrggbb or #aarrggbb (alpha first, e.g. #ff00ff)";
  case ParamType::popup:
    return "one of " + quotedList(choices) + " (or 1 to " + std::to_string(choices.size()) + ")";
  case ParamType::checkbox:
    return "on or off";
  case ParamType::path:
    return "SVG path data (e.g. \"M 100 540 C 500 200 1400 880 1820 540\"), or \"\" for none";
  default:
    return "nothing: it is the audio file itself";
  }
}

ParamModel::ParamModel(std::span<const phonarc::ParamSlot> declared) {
  for (size_t i = 0; i < declared.size(); ++i) {
    ParamInfo entry;
    // Positions count from 1. Tracks, byIndex and fillSlot all use this number, not the offset in
    // specs_.
    entry.index = static_cast<int32_t>(i + 1);
    entry.decl = declared[i];
    entry.type = entry.decl.paramType;
    entry.name = fieldText(entry.decl.name, sizeof entry.decl.name);
    if (entry.type == ParamType::checkbox) {
      // A checkbox declared without a name takes its label instead. This has to come before the
      // key is made from the name below.
      if (entry.name.empty() && entry.decl.u.checkbox.label)
        entry.name = entry.decl.u.checkbox.label;
      entry.decl.u.checkbox.label = nullptr; // the host's text; not kept
    }
    if (entry.type == ParamType::popup) {
      const int count = std::max<int>(0, entry.decl.u.popup.choiceCount);
      std::string_view all = entry.decl.u.popup.choices ? entry.decl.u.popup.choices : "";
      // Splits at '|' and stops at the declared count or the end of the text, whichever comes
      // first. "A|B|C" with a count of 2 gives A and B; with a count of 5 it gives three choices.
      // Later checks go by the list's size, not by the declared count.
      for (int c = 0; c < count && !all.empty(); ++c) {
        const size_t bar = all.find('|');
        entry.choices.emplace_back(all.substr(0, bar));
        all = bar == std::string_view::npos ? std::string_view() : all.substr(bar + 1);
      }
      entry.decl.u.popup.choices = nullptr;
    }
    entry.key = flagNameFor(entry.name);
    // The first entry with a key keeps it. A second "Size" at position 5 becomes "param-5", as
    // does a fifth parameter whose name has no letters or digits outside parentheses.
    const bool taken = std::any_of(specs_.begin(), specs_.end(),
                                   [&](const ParamInfo& s) { return s.key == entry.key; });
    if (entry.key.empty() || taken) entry.key = "param-" + std::to_string(entry.index);
    specs_.push_back(std::move(entry));
  }
}

// The pointers lead into specs_, which only the constructor fills, so they hold for as long as the
// model does.
std::vector<const ParamInfo*> ParamModel::settable() const {
  std::vector<const ParamInfo*> out;
  for (const auto& s : specs_)
    if (s.type != ParamType::layer) out.push_back(&s);
  return out;
}

// The layer is passed over although it has a key of its own, so a flag or project that names it
// gets the same error as an unknown key.
const ParamInfo* ParamModel::find(std::string_view key) const {
  for (const auto& s : specs_)
    if (s.key == key && s.type != ParamType::layer) return &s;
  return nullptr;
}

const ParamInfo* ParamModel::byIndex(int32_t index) const {
  for (const auto& s : specs_)
    if (s.index == index) return &s;
  return nullptr;
}

// Gives the default in the units parseText produces, so valueAt can return either. A point default
// of 3276800 becomes 50 percent, and a colour keeps the order alpha, red, green, blue. Defaults
// don't pass through checkRange.
Value ParamModel::defaultValue(const ParamInfo& entry) const {
  const auto& u = entry.decl.u;
  Value v;
  switch (entry.type) {
  case ParamType::intSlider:
  case ParamType::fixedSlider:
  case ParamType::floatSlider:
    // numericRange returns a value for exactly these three types, so it can be read without a
    // test.
    v.v[0] = numericRange(entry)->defaultValue;
    break;
  case ParamType::point:
    v.v = {u.point.defaultX / kFixedOne, u.point.defaultY / kFixedOne, 0, 0};
    break;
  case ParamType::color:
    v.v = {double(u.color.defaultValue.alpha), double(u.color.defaultValue.red),
           double(u.color.defaultValue.green), double(u.color.defaultValue.blue)};
    break;
  case ParamType::popup:
    v.v[0] = u.popup.defaultValue;
    break;
  case ParamType::checkbox:
    v.v[0] = u.checkbox.defaultValue != 0 ? 1 : 0;
    break;
  default: // a path starts unchosen
    break;
  }
  return v;
}

// Returns the path's 1-based number, as 0 is kept for "no path". An equal source reuses its
// number; `origin` is left out of the comparison, so the first flag or key to name the path stays
// in the messages. Entries are never removed or moved, even when a later setting replaces the
// path, because tracks hold these numbers.
int32_t ParamModel::addPath(PathSource source) {
  for (size_t i = 0; i < paths_.size(); ++i)
    if (paths_[i].data == source.data && paths_[i].file == source.file && paths_[i].id == source.id)
      return static_cast<int32_t>(i + 1);
  paths_.push_back(std::move(source));
  return static_cast<int32_t>(paths_.size());
}

// Puts one constant key in place of the whole track, keyframes included. With several path
// parameters the last declared is used, since the loop runs on to the end. The test for none comes
// before addPath, so a refused call adds nothing to the list.
void ParamModel::setPath(PathSource source) {
  const ParamInfo* entry = nullptr;
  for (const auto& s : specs_)
    if (s.type == ParamType::path) entry = &s;
  if (!entry) throw UsageError("the module declares no path parameter");
  Value v;
  v.v[0] = addPath(std::move(source));
  tracks_[entry->index] = {Keyframe{0, v}};
}

// Covers sliders and pop-ups; the other types pass as they are, so points may lie outside 0 to 100
// percent. `where` opens the error message and names the flag or key at fault.
void ParamModel::checkRange(const ParamInfo& entry, const Value& value,
                            const std::string& where) const {
  bool ok = true;
  const double x = value.v[0];
  const auto& u = entry.decl.u;
  switch (entry.type) {
  case ParamType::intSlider:
    ok = x >= u.intSlider.validMin && x <= u.intSlider.validMax;
    break;
  case ParamType::fixedSlider: {
    // Checked as the 16.16 word the host will serve.
    const double raw = std::floor(x * kFixedOne + 0.5);
    // Comparing the rounded word accepts a limit as the user would type it. With a minimum of
    // 6554, typing 0.1 gives 6553.6, which rounds to 6554 and passes, while 6554 / 65536 is about
    // 0.100006 and would refuse 0.1.
    ok = raw >= u.fixedSlider.validMin && raw <= u.fixedSlider.validMax;
    break;
  }
  case ParamType::floatSlider:
    ok = x >= u.floatSlider.validMin && x <= u.floatSlider.validMax;
    break;
  case ParamType::popup:
    ok = x >= 1 && x <= static_cast<double>(entry.choices.size());
    break;
  default:
    break;
  }
  if (!ok) throw UsageError(where + ": out of range; " + entry.name + " takes " + entry.accepted());
}

// Reads a flag's text, or a JSON string on behalf of parseJson. It isn't const because a path text
// is added to paths_. Cases that break go on to the range check at the end, and malformed text
// throws before it.
Value ParamModel::parseText(const ParamInfo& entry, std::string_view text,
                            const std::string& where) {
  const auto bad = [&] {
    return UsageError(where + ": " + entry.name + " takes " + entry.accepted());
  };
  Value v;
  switch (entry.type) {
  case ParamType::intSlider:
  case ParamType::fixedSlider:
  case ParamType::floatSlider:
    if (!parseNumber(text, v.v[0])) throw bad();
    // Only whole numbers suit an integer slider: "5.0" passes, "5.5" is refused rather than
    // rounded.
    if (entry.type == ParamType::intSlider && v.v[0] != std::floor(v.v[0])) throw bad();
    break;
  case ParamType::point: {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos || !parseNumber(text.substr(0, comma), v.v[0]) ||
        !parseNumber(text.substr(comma + 1), v.v[1]))
      throw bad();
    break;
  }
  case ParamType::color: {
    phonarc::Pixel8 c;
    if (!parseColor(trim(text), c)) throw bad();
    v.v = {double(c.alpha), double(c.red), double(c.green), double(c.blue)};
    break;
  }
  case ParamType::popup: {
    const std::string wanted = lower(trim(text));
    // Names are tried before numbers, without regard to case, so a choice called "2" wins over the
    // second choice. v.v[0] still at 0 means that no name matched; the text must then be a whole
    // number, and a typed "0" is left for checkRange to refuse.
    for (size_t i = 0; i < entry.choices.size(); ++i)
      if (lower(entry.choices[i]) == wanted) v.v[0] = static_cast<double>(i + 1);
    if (v.v[0] == 0 && (!parseNumber(text, v.v[0]) || v.v[0] != std::floor(v.v[0]))) throw bad();
    break;
  }
  case ParamType::checkbox: {
    const std::string t = lower(trim(text));
    // Empty text counts as on, so a checkbox flag can be given without a value.
    if (t.empty() || t == "on" || t == "true" || t == "yes" || t == "1")
      v.v[0] = 1;
    else if (t == "off" || t == "false" || t == "no" || t == "0")
      v.v[0] = 0;
    else
      throw bad();
    break;
  }
  case ParamType::path:
    // Blank text leaves the value at 0, no path. Other text is kept as written and isn't checked
    // as SVG data here.
    if (!trim(text).empty()) v.v[0] = addPath(PathSource{std::string(text), {}, {}, where});
    break;
  default:
    throw bad();
  }
  checkRange(entry, v, where);
  return v;
}

// Reads one JSON value, constant or keyframed. A case that returns has accepted the value; a case
// that breaks has found the wrong kind and ends at the throw after the switch, which quotes the
// value shortened by jsonText.
Value ParamModel::parseJson(const ParamInfo& entry, const json& value, const std::string& where,
                            const std::filesystem::path& baseDir) {
  const std::string shown = where + " " + jsonText(value);
  if (value.is_string()) {
    // Handled here rather than in parseText so that the path's origin is the bare key, without the
    // path data that `shown` carries.
    if (entry.type == ParamType::path) {
      Value v;
      const std::string data = value.get<std::string>();
      if (!trim(data).empty()) v.v[0] = addPath(PathSource{data, {}, {}, where});
      return v;
    }
    // Strings are read as the flag would read them ("10,50", "#ff00ff", "Analog dots", "on").
    if (entry.type != ParamType::point || value.get<std::string>().find(',') != std::string::npos)
      return parseText(entry, value.get<std::string>(), shown);
  }
  Value v;
  switch (entry.type) {
  case ParamType::intSlider:
  case ParamType::fixedSlider:
  case ParamType::floatSlider:
  case ParamType::popup:
    if (!value.is_number()) break;
    v.v[0] = value.get<double>();
    // JSON doesn't separate 3 from 3.0 for this purpose: both pass as whole, and 3.5 is refused. A
    // pop-up given as a number is its 1-based choice.
    if ((entry.type == ParamType::intSlider || entry.type == ParamType::popup) &&
        v.v[0] != std::floor(v.v[0]))
      break;
    checkRange(entry, v, shown);
    return v;
  case ParamType::point:
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number())
      break;
    v.v[0] = value[0].get<double>();
    v.v[1] = value[1].get<double>();
    return v;
  case ParamType::checkbox:
    if (value.is_boolean()) {
      v.v[0] = value.get<bool>() ? 1 : 0;
      return v;
    }
    if (value.is_number_integer() && (value == 0 || value == 1)) {
      v.v[0] = value.get<int>();
      return v;
    }
    break;
  case ParamType::path:
    if (value.is_null()) return v;
    if (value.is_object() && value.contains("file") && value["file"].is_string() &&
        value.contains("id") && value["id"].is_string()) {
      std::filesystem::path file = value["file"].get<std::string>();
      // Relative names are joined to `baseDir`, which loadProject sets to the project file's
      // folder, so a project finds its SVG files whatever the working directory is.
      if (file.is_relative()) file = baseDir / file;
      v.v[0] = addPath(PathSource{{}, file, value["id"].get<std::string>(), where});
      return v;
    }
    throw UsageError(shown + ": " + entry.name + " takes " + entry.accepted() +
                     ", or {\"file\": SVG file, \"id\": element id}");
  default:
    break;
  }
  throw UsageError(shown + ": " + entry.name + " takes " + entry.accepted());
}

void ParamModel::setFromFlag(std::string_view key, std::string_view text) {
  const ParamInfo* entry = find(key);
  if (!entry) throw UsageError("--" + std::string(key) + ": no such parameter");
  const std::string where = "--" + std::string(key) + " " + std::string(text);
  // The right side is evaluated first, so a text that parseText refuses leaves the earlier track
  // untouched and never creates an empty one. Any keyframes the parameter had give way to a single
  // key at 0.
  tracks_[entry->index] = {Keyframe{0, parseText(*entry, text, where)}};
}

// A file that can't be read is a Failure, while bad JSON in it is a UsageError. The whole text is
// read before parsing, so a read error isn't mistaken for a syntax error.
void ParamModel::loadProject(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure(file.string() + ": cannot read the project file");
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) throw Failure(file.string() + ": cannot read the project file");
  json project;
  try {
    project = json::parse(text.str());
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    // The library's message opens with its own exception tag. Cutting through the marker leaves
    // the part that starts with the line and column.
    const std::string marker = "parse error at ";
    if (const size_t at = what.find(marker); at != std::string::npos)
      what = what.substr(at + marker.size());
    throw UsageError(file.string() + ": " + what);
  }
  loadProjectJson(project, file.string(), file.parent_path());
}

// Stores each key's track as it goes, so an error at a later key leaves the earlier ones set. Keys
// not named in the project keep the tracks they had.
void ParamModel::loadProjectJson(const json& project, const std::string& fileName,
                                 const std::filesystem::path& baseDir) {
  if (!project.is_object())
    throw UsageError(fileName + ": expected an object of parameter keys, e.g. "
                                "{\"displayed-samples\": 200}");
  std::optional<std::string> svgFile, svgId;
  for (const auto& [key, value] : project.items()) {
    const std::string where = fileName + ": \"" + key + "\"";
    if (key == "path-svg" || key == "path-id") {
      // The two halves of an SVG reference are only collected here, since neither is of use alone
      // and they may come in either order.
      if (!value.is_string()) throw UsageError(where + ": expected a text");
      (key == "path-svg" ? svgFile : svgId) = value.get<std::string>();
      continue;
    }
    const ParamInfo* entry = find(key);
    if (!entry) {
      std::vector<std::string> keys;
      for (const ParamInfo* s : settable()) keys.push_back(s->key);
      throw UsageError(where + ": unknown key; the parameters are " + quotedList(keys));
    }
    std::vector<Keyframe> track;
    // The first element decides: an object means keyframes, while [10, 50] is a point's constant
    // value. An empty list goes to parseJson, which refuses it for every type, so no empty track
    // is stored.
    if (value.is_array() && !value.empty() && value[0].is_object()) {
      for (size_t i = 0; i < value.size(); ++i) {
        const json& keyframe = value[i];
        const std::string at = where + "[" + std::to_string(i) + "]";
        // The size test refuses extra keys, so a misspelt or unsupported one is reported instead
        // of ignored.
        if (!keyframe.is_object() || !keyframe.contains("time") || !keyframe.contains("value") ||
            keyframe.size() != 2)
          throw UsageError(at + ": expected a keyframe {\"time\": seconds, \"value\": ...}");
        if (!keyframe["time"].is_number() || !std::isfinite(keyframe["time"].get<double>()))
          throw UsageError(at + ".time " + jsonText(keyframe["time"]) + ": expected seconds");
        track.push_back(Keyframe{keyframe["time"].get<double>(),
                                 parseJson(*entry, keyframe["value"], at + ".value", baseDir)});
      }
      // Keys may be written in any order, but valueAt searches them by time. The sort is stable so
      // that two keys at one time keep their written order, which decides the value after a jump.
      std::stable_sort(track.begin(), track.end(),
                       [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
    } else {
      track.push_back(Keyframe{0, parseJson(*entry, value, where, baseDir)});
    }
    tracks_[entry->index] = std::move(track);
  }
  if (svgFile.has_value() != svgId.has_value())
    throw UsageError(fileName + ": \"path-svg\" and \"path-id\" go together");
  if (svgFile) {
    std::filesystem::path file = *svgFile;
    if (file.is_relative()) file = baseDir / file;
    // Runs after all keys are read, so this pair wins over a value given under the path
    // parameter's own key in the same project.
    setPath(PathSource{{}, file, *svgId, fileName + ": \"path-svg\""});
  }
}

// Never throws for an unknown position: it gets zeros, and a known one without a track gets its
// declared default. Outside the keys, the first or last value is held.
Value ParamModel::valueAt(int32_t index, double seconds) const {
  const auto it = tracks_.find(index);
  if (it == tracks_.end()) {
    const ParamInfo* entry = byIndex(index);
    return entry ? defaultValue(*entry) : Value{};
  }
  const std::vector<Keyframe>& keys = it->second;
  if (seconds <= keys.front().time) return keys.front().value;
  if (seconds >= keys.back().time) return keys.back().value;
  // The last key at or before `seconds`: on equal times the later key wins, so two keys at one
  // time make a jump.
  const auto next = std::upper_bound(keys.begin(), keys.end(), seconds,
                                     [](double t, const Keyframe& k) { return t < k.time; });
  const Keyframe& a = *(next - 1);
  const Keyframe& b = *next;
  const ParamInfo* entry = byIndex(index);
  if (!entry || !entry->keyframeable()) return a.value;
  // seconds lies at or after a.time and before b.time, so the divisor is above zero. With 10 at 1
  // s and 20 at 3 s, 1.5 s gives t = 0.25 and the value 12.5.
  const double t = (seconds - a.time) / (b.time - a.time);
  Value v;
  for (size_t c = 0; c < v.v.size(); ++c) v.v[c] = lerp(a.value.v[c], b.value.v[c], t);
  return v;
}

// Writes just the value field of the slot's own type and leaves the rest of the slot as it came.
// An unknown position changes nothing.
void ParamModel::fillSlot(int32_t index, double seconds, double layerWidth, double layerHeight,
                          phonarc::ParamSlot& slot) const {
  const ParamInfo* entry = byIndex(index);
  if (!entry) return;
  const Value v = valueAt(index, seconds);
  auto& u = slot.u;
  const auto& d = entry->decl.u;
  switch (entry->type) {
  case ParamType::intSlider:
    // Interpolation gives fractions, so the value is rounded before it is clamped. The clamp also
    // covers declared defaults, which reach this point without a range check.
    u.intSlider.value =
        std::clamp(phonarc::roundHalfUp(v.v[0]), d.intSlider.validMin, d.intSlider.validMax);
    break;
  case ParamType::fixedSlider:
    u.fixedSlider.value = std::clamp(phonarc::roundHalfUp(v.v[0] * kFixedOne),
                                     d.fixedSlider.validMin, d.fixedSlider.validMax);
    break;
  case ParamType::floatSlider:
    u.floatSlider.value =
        std::clamp(v.v[0], double(d.floatSlider.validMin), double(d.floatSlider.validMax));
    break;
  case ParamType::point:
    // The host serves points in the layer's pixels; users give them in percent of its size.
    u.point.x = phonarc::roundHalfUp(v.v[0] / 100.0 * layerWidth * kFixedOne);
    u.point.y = phonarc::roundHalfUp(v.v[1] / 100.0 * layerHeight * kFixedOne);
    break;
  case ParamType::color: {
    // Channels are rounded and held to 0..255 before the cast, which would otherwise wrap 256 to
    // 0.
    const auto channel = [&](int c) {
      return static_cast<uint8_t>(std::clamp(phonarc::roundHalfUp(v.v[c]), 0, 255));
    };
    u.color.value = {channel(0), channel(1), channel(2), channel(3)};
    break;
  }
  case ParamType::popup:
    u.popup.value = phonarc::roundHalfUp(v.v[0]);
    break;
  case ParamType::checkbox:
    u.checkbox.value = v.v[0] != 0 ? 1 : 0;
    break;
  case ParamType::path:
    // The path's number in paths(), with 0 for none.
    u.path.pathId = phonarc::roundHalfUp(v.v[0]);
    break;
  default: // the layer is the host's
    break;
  }
}

} // namespace sonotrace
