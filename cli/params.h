// The effect's parameters as the command offers them: one flag and JSON key per declared
// parameter, named, typed and range-checked from what the module declared at parameter set-up,
// so nothing about a parameter is written twice. Values may be keyframed over time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/records.h"

namespace sonotrace {

// "Audio Duration (milliseconds)" -> "audio-duration": lower case, text in parentheses dropped,
// words joined by "-".
std::string flagNameFor(std::string_view declaredName);

// One declared parameter.
struct ParamInfo {
  int32_t index = 0; // position, 1..16
  phonarc::ParamType type{};
  std::string name;                 // as declared; the label for the nameless checkbox
  std::string key;                  // flag without "--", and JSON key
  std::vector<std::string> choices; // pop-ups
  phonarc::ParamSlot decl{};        // the declaration as the host recorded it

  bool keyframeable() const;    // numeric, point and colour values interpolate; others hold
  std::string accepted() const; // "an integer from 1 to 44100", for error messages
};

// A value in the units the user writes: a slider's number, a point's x and y in percent of the
// layer, a colour's alpha, red, green, blue on 0..255, a pop-up's 1-based choice, a checkbox's
// 0/1, or a path's number in the model's path list (0 = no path).
struct Value {
  std::array<double, 4> v{};
  friend bool operator==(const Value&, const Value&) = default;
};

struct Keyframe {
  double time = 0; // seconds
  Value value;
};

// Where a path comes from: SVG path data, or an element of an SVG file.
struct PathSource {
  std::string data;
  std::filesystem::path file;
  std::string id;
  std::string origin; // the flag or key it came from, for messages
  friend bool operator==(const PathSource&, const PathSource&) = default;
};

class ParamModel {
public:
  // `declared` as the host recorded them (element 0 = position 1). The slots' text pointers
  // (choices, label) are read here and not kept.
  explicit ParamModel(std::span<const phonarc::ParamSlot> declared);

  const std::vector<ParamInfo>& entries() const { return specs_; }
  // The parameters a user sets (all but the layer, which is the audio file itself).
  std::vector<const ParamInfo*> settable() const;
  const ParamInfo* find(std::string_view key) const;
  const ParamInfo* byIndex(int32_t index) const;

  // A flag's text for `key`; throws UsageError "--KEY TEXT: REASON; NAME takes ACCEPTED".
  void setFromFlag(std::string_view key, std::string_view text);
  // A JSON project: an object of keys as above, each a value or a list of keyframes
  // [{"time": seconds, "value": v}, ...]. Relative file names are taken from `baseDir`.
  // Throws UsageError "FILE: ..." naming the line and column of a syntax error, or the key.
  void loadProject(const std::filesystem::path& file);
  void loadProjectJson(const nlohmann::json& project, const std::string& fileName,
                       const std::filesystem::path& baseDir);

  // Makes "Path" point at `source` (flags override the project).
  void setPath(PathSource source);
  const std::vector<PathSource>& paths() const { return paths_; }

  bool isSet(int32_t index) const { return tracks_.count(index) != 0; }
  // The value at `seconds`: the keyframes' interpolation, or the declared default.
  Value valueAt(int32_t index, double seconds) const;

  // Fills a fetched slot for position `index` at `seconds`: the declaration with the value
  // fields set. Points become layer pixels (16.16) of a `layerWidth` x `layerHeight` layer.
  void fillSlot(int32_t index, double seconds, double layerWidth, double layerHeight,
                phonarc::ParamSlot& slot) const;

  // A declared default, in user units.
  Value defaultValue(const ParamInfo& entry) const;

private:
  Value parseText(const ParamInfo& entry, std::string_view text, const std::string& where);
  Value parseJson(const ParamInfo& entry, const nlohmann::json& value, const std::string& where,
                  const std::filesystem::path& baseDir);
  void checkRange(const ParamInfo& entry, const Value& value, const std::string& where) const;
  int32_t addPath(PathSource source);

  std::vector<ParamInfo> specs_;
  std::map<int32_t, std::vector<Keyframe>> tracks_; // by position; a constant is one key
  std::vector<PathSource> paths_;
};

// The declared value range of a numeric slider in user units.
struct NumericRange {
  double validMin, validMax, sliderMin, sliderMax, defaultValue;
};
std::optional<NumericRange> numericRange(const ParamInfo& entry);

// Colours: "#rrggbb" (opaque) or "#aarrggbb", the '#' optional; alpha first, as the module
// stores colours. False when `text` is neither.
bool parseColor(std::string_view text, phonarc::Pixel8& out);
std::string colorText(phonarc::Pixel8 color); // "#aarrggbb"

// Numbers as a user reads them: "120", "0.5", "-30000".
std::string numberText(double v);

} // namespace sonotrace
