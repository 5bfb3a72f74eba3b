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

#include "base/color.h"
#include "host/records.h"

namespace sonotrace {

// "Audio Duration (milliseconds)" -> "audio-duration": lower case, text in parentheses dropped,
// words joined by "-".
std::string flagNameFor(std::string_view declaredName);

struct ParamInfo;

// A value in the units the user writes: a slider's number, a point's x and y in percent of the
// layer, a colour's red, green, blue, alpha on 0..255, a pop-up's 1-based choice, a checkbox's
// 0/1, or a path's number in the model's path list (0 = no path).
struct Value {
  std::array<double, 4> v{};
  friend bool operator==(const Value&, const Value&) = default;
};

// Where a path comes from: SVG path data, or an element of an SVG file.
struct PathSource {
  std::string data;
  std::filesystem::path file;
  std::string id;
  std::string origin; // the flag or key it came from, for messages
  friend bool operator==(const PathSource&, const PathSource&) = default;
};

// The paths values refer to, numbered from 1 in the order first given; one source is one number.
class PathList {
public:
  int32_t add(PathSource source);
  // Records where the source of path value `id` was first given, for messages.
  void nameOrigin(const Value& id, const std::string& origin);
  const std::vector<PathSource>& all() const { return sources_; }

private:
  std::vector<PathSource> sources_;
};

// Everything the command knows about one parameter type, so that a type is handled in one place.
// Readers return nothing for a text or JSON value that is not of the type at all; `inRange` then
// checks a value that is.
struct ParamKind {
  const char* typeName; // "integer slider"
  bool keyframeable;    // values interpolate between keys; others hold until the next key
  std::string (*accepted)(const ParamInfo&); // "an integer from 1 to 44100"
  Value (*defaultValue)(const ParamInfo&);
  std::optional<Value> (*fromText)(const ParamInfo&, std::string_view text, PathList& paths);
  // A project's value that is not a text (texts are read as the flag reads them, but for paths).
  std::optional<Value> (*fromJson)(const ParamInfo&, const nlohmann::json& value, PathList& paths,
                                   const std::filesystem::path& baseDir);
  bool (*inRange)(const ParamInfo&, const Value&);
  // A value as the user would write it ("Analog lines", "#00ff00", "10,50"); "" for none.
  std::string (*show)(const ParamInfo&, const Value&);
  // The declaration beyond its default, for `info`: ranges, precision, choices, label.
  std::string (*describe)(const ParamInfo&);
  // Sets the slot's value fields. Points become layer pixels (16.16) of `w` x `h`.
  void (*fill)(const ParamInfo&, const Value&, double w, double h, phonarc::ParamSlot& slot);
};
const ParamKind& kindOf(phonarc::ParamType type);

// One declared parameter.
struct ParamInfo {
  int32_t index = 0; // position, 1..16
  phonarc::ParamType type{};
  std::string name;                 // as declared; the label for the nameless checkbox
  std::string key;                  // flag without "--", and JSON key
  std::vector<std::string> choices; // pop-ups
  phonarc::ParamSlot decl{};        // the declaration as the host recorded it

  const ParamKind& kind() const { return kindOf(type); }
  std::string accepted() const { return kind().accepted(*this); }
  Value defaultValue() const { return kind().defaultValue(*this); }
};

struct Keyframe {
  double time = 0; // seconds
  Value value;
};

class ParamModel {
public:
  // `declared` as the host recorded them (element 0 = position 1). The slots' text pointers
  // (choices, label) are read here and not kept.
  explicit ParamModel(std::span<const phonarc::ParamSlot> declared);

  const std::vector<ParamInfo>& entries() const { return infos_; }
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
  // One project key: false when `key` is no parameter of the module.
  bool setFromJson(const std::string& key, const nlohmann::json& value, const std::string& fileName,
                   const std::filesystem::path& baseDir);

  // Makes "Path" point at `source` (flags override the project).
  void setPath(PathSource source);
  const std::vector<PathSource>& paths() const { return paths_.all(); }

  // The value at `seconds`: the keyframes' interpolation, or the declared default.
  Value valueAt(int32_t index, double seconds) const;

  // Fills a fetched slot for position `index` at `seconds`: the declaration with the value
  // fields set. Points become layer pixels (16.16) of a `layerWidth` x `layerHeight` layer.
  void fillSlot(int32_t index, double seconds, double layerWidth, double layerHeight,
                phonarc::ParamSlot& slot) const;

private:
  Value parseText(const ParamInfo& entry, std::string_view text, const std::string& where);
  Value parseJson(const ParamInfo& entry, const nlohmann::json& value, const std::string& where,
                  const std::filesystem::path& baseDir);

  std::vector<ParamInfo> infos_;
  std::map<int32_t, std::vector<Keyframe>> tracks_; // by position; a constant is one key
  PathList paths_;
};

// A project file's JSON, read with bounds: a regular file of at most `kMaxProjectBytes`, no NUL
// byte, nested at most `kMaxProjectDepth` deep. Throws UsageError naming the file (and the line
// and column of a syntax error), or Failure when it cannot be read.
inline constexpr size_t kMaxProjectBytes = size_t{16} << 20;
inline constexpr size_t kMaxProjectDepth = 64;
nlohmann::json readProjectFile(const std::filesystem::path& file);
// The same checks and parse for a project's text; `name` names it in messages.
nlohmann::json parseProjectText(std::string_view text, const std::string& name);
// The JSON parser's error about `text` as one line of ours: "line 2, column 5: syntax error ...",
// or "line 3: the number 1e400 is out of range" for a number past what a double holds.
std::string jsonErrorText(const std::exception& e, std::string_view text);

// "\"a\", \"b\" or \"c\"", for messages listing what is accepted.
std::string quotedList(const std::vector<std::string>& items);

// Numbers as a user reads them: "120", "0.5", "-30000".
std::string numberText(double v);

} // namespace sonotrace
