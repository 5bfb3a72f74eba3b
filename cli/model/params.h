// The effect's parameters as the command offers them: one flag and JSON key per declared
// parameter, named, typed and range-checked from what the module declared at parameter set-up,
// so nothing about a parameter is written twice. Values may be keyframed over time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/color.h"
#include "base/numbers.h"
#include "host/records.h"
#include "model/origin.h"
#include "model/track.h"

namespace sonotrace {

// "Audio Duration (milliseconds)" -> "audio-duration": lower case, text in parentheses dropped,
// words joined by "-".
std::string flagNameFor(std::string_view declaredName);

struct ParamInfo;

// Where a path comes from: SVG path data, or an element of an SVG file.
struct PathSource {
  std::string data;
  std::filesystem::path file;
  std::string id;
  std::string origin; // the flag or key it came from, for messages; not part of its identity
  friend bool operator==(const PathSource& a, const PathSource& b) {
    return a.data == b.data && a.file == b.file && a.id == b.id;
  }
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
  // A value as a project writes it, for a kind of the command's own (a length, a fill); none
  // for the declared types, which the model writes by their type.
  nlohmann::json (*toJson)(const ParamInfo&, const Value&, const PathList&) = nullptr;
  // For a kind whose values only sometimes name an entry of the path list (a fill that is a
  // gradient): whether this one does, by its number in v[0].
  bool (*names)(const Value&) = nullptr;
};
const ParamKind& kindOf(phonarc::ParamType type);
// A file a layer reads (a picture, a video), kept in the path list as a source with a file only.
const ParamKind& fileKind();
// A text a layer shows or names (its words, a font's family), kept in the path list as a source
// with data only; held until the next key.
const ParamKind& textKind();

// One declared parameter.
struct ParamInfo {
  int32_t index = 0; // position, 1..16
  phonarc::ParamType type{};
  std::string name;                 // as declared; the label for the nameless checkbox
  std::string key;                  // flag without "--", and JSON key
  std::vector<std::string> choices; // pop-ups
  phonarc::ParamSlot decl{};        // the declaration as the host recorded it
  // A property the command declares itself (a layer's own) may bring a kind of its own.
  const ParamKind* ownKind = nullptr;

  const ParamKind& kind() const { return ownKind ? *ownKind : kindOf(type); }
  std::string accepted() const { return kind().accepted(*this); }
  Value defaultValue() const { return kind().defaultValue(*this); }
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

  // Another list of properties, declared by the command rather than a module.
  explicit ParamModel(std::vector<ParamInfo> properties);
  ParamModel() = default; // no parameters

  // A text for `key` as a flag gives it (or a --set); throws UsageError "WHERE: NAME takes
  // ACCEPTED", WHERE from `origin`. False when `key` is no parameter here.
  bool setFromText(std::string_view key, std::string_view text, const Origin& origin);
  // A project's value: a value, a list of keyframes [{"time": seconds, "value": v}, ...], or
  // one that follows the sound {"follow": ...} (see follow.h). Relative file names are taken
  // from `baseDir`. False when `key` is no parameter here.
  bool setFromJson(std::string_view key, const nlohmann::json& value, const Origin& origin,
                   const std::filesystem::path& baseDir);
  // The values given in `other` (a model of the same parameters) laid over these.
  void overlay(const ParamModel& other);
  // The same parameters with no values given.
  ParamModel unset() const;
  // Whether `key` has been given a value (else it holds its default).
  bool isSet(int32_t index) const { return tracks_.count(index) != 0; }
  const Track* track(int32_t index) const;
  // The sound the values that follow it read.
  void hear(const std::shared_ptr<const SoundLevels>& sound);

  // Makes "Path" point at `source` (flags override the project).
  void setPath(PathSource source);
  const std::vector<PathSource>& paths() const { return paths_.all(); }

  // The value at `seconds`: the keyframes' interpolation, or the declared default.
  Value valueAt(int32_t index, double seconds) const;

  // Fills a fetched slot for position `index` at `seconds`: the declaration with the value
  // fields set. Points become layer pixels (16.16) of a `layerWidth` x `layerHeight` layer.
  void fillSlot(int32_t index, double seconds, double layerWidth, double layerHeight,
                phonarc::ParamSlot& slot) const;

  // A value as a project file writes it, so that the model reads it back unchanged.
  nlohmann::json valueJson(const ParamInfo& entry, const Value& v) const;
  // The value's track as a project writes it: the value, or its keyframes; null when unset.
  nlohmann::json trackJson(const ParamInfo& entry) const;

  friend bool operator==(const ParamModel& a, const ParamModel& b) {
    return a.tracks_ == b.tracks_ && a.paths_.all() == b.paths_.all();
  }

private:
  Value parseText(const ParamInfo& entry, std::string_view text, const Origin& origin);
  Value parseJson(const ParamInfo& entry, const nlohmann::json& value, const Origin& origin,
                  const std::filesystem::path& baseDir);

  std::vector<ParamInfo> infos_;
  std::map<int32_t, Track> tracks_; // by position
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

} // namespace sonotrace
