// What a render takes: every setting one row, read by its value type from a flag, a project key
// or the preview page, range-checked once with its origin kept for messages, and written back by
// the same row as a flag (for plan's chunks), as project JSON (the preview's save) and as a
// control description (the page builds its controls from them).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/request.h"

namespace sonotrace {

// Where a setting lives.
enum class Scope {
  project, // in a project file, and handed to every chunk of a plan
  chunk,   // in a project file; each chunk of a plan sets its own (output, range, ...)
  source,  // where the request is read from (--project): handed to chunks, never saved
  run,     // steers this run only (-y, -n, --chunk): never saved, never handed on
};

struct SettingRow {
  const char* key;   // the project key and the long flag's name
  const char* flags; // CLI11 names: "-o,--output", or "AUDIO" for the positional argument
  const char* help;
  Scope scope;
  bool page;   // a control of the preview page
  bool toggle; // a flag without a value; true/false in a project
  // Read and checked; throw UsageError starting with the origin's `where()`.
  void (*fromText)(RenderRequest&, std::string_view text, const Origin&);
  void (*fromJson)(RenderRequest&, const nlohmann::json& value, const Origin&,
                   const std::filesystem::path& baseDir);
  bool (*isDefault)(const RenderRequest&);
  std::string (*text)(const RenderRequest&); // as the flag takes it back
  // As a project holds it, files relative to `baseDir`.
  nlohmann::json (*toJson)(const RenderRequest&, const std::filesystem::path& baseDir);
  void (*reads)(const RenderRequest&, std::vector<std::filesystem::path>&); // its input files
  nlohmann::json (*control)(); // {"type": "text" | "number" | "toggle" | "choice" | ..., ...}

  std::string flagName() const; // "--output", "-y"
  bool inProject() const { return scope == Scope::project || scope == Scope::chunk; }
};
std::span<const SettingRow> settingRows();
const SettingRow* findSetting(std::string_view key);

// --- reading --------------------------------------------------------------------------------

// A setting's text as its flag gives it.
void setSetting(RenderRequest& request, const SettingRow& row, std::string_view text,
                const Origin& origin);
// A parameter flag (`--thickness 4`): the property of every waveform layer.
void setParameterFlag(RenderRequest& request, std::string_view key, std::string_view text);
// `--set ID.PROP=VALUE`: any property of the layer `ID`.
void setLayerProperty(RenderRequest& request, std::string_view assignment);
// --title and --captions: the text of the layer with id "title" and the source of the first
// captions layer, each added on top (the title at the top centre, the captions at the bottom
// centre) when there is none. Throws UsageError for a "title" layer that is not a text layer.
void applyTitleAndCaptions(RenderRequest& request);

// A project: settings by key, the default waveform layer's parameters by key, or a "layers"
// list of {"id", "type", ...properties}. Unknown keys, types and properties are errors that
// suggest the nearest name. `name` names it in messages; relative files are taken from
// `baseDir`. Throws UsageError.
void readProject(RenderRequest& request, const nlohmann::json& project, const std::string& name,
                 const std::filesystem::path& baseDir,
                 Origin::Source source = Origin::Source::project);
// The same from a file (bounded as readProjectFile reads it); `request.project` names it.
void readProjectFile(RenderRequest& request, const std::filesystem::path& file);

// --- writing back ---------------------------------------------------------------------------

// The values given as flags, as words a `render` takes again ("--name=value", a bare toggle),
// leaving out what each chunk of a plan sets itself.
std::vector<std::string> chunkFlags(const RenderRequest& request);
// Every value given as a flag, as words (`forChunk`: as chunkFlags).
std::vector<std::string> flagWords(const RenderRequest& request, bool forChunk = false);
// The request as a project file holds it: what differs from the defaults, files relative to
// `baseDir`, the layers as a "layers" list when there is more than the default one.
nlohmann::json projectJson(const RenderRequest& request, const std::filesystem::path& baseDir);
// The page's controls: one description per setting shown there.
nlohmann::json settingControls();

// Every file the request reads: the audio, the project, every file setting and every file a
// layer's properties name.
std::vector<std::filesystem::path> filesRead(const RenderRequest& request);

// The candidate closest to `word` by edit distance, or "" when none is close enough to be what
// was meant.
std::string nearestName(std::string_view word, const std::vector<std::string>& candidates);
// `: unknown WHAT; did you mean "NEAR"?` or `; the WHATs are ...`, for a message.
std::string unknownName(const std::string& what, std::string_view word,
                        const std::vector<std::string>& names);

} // namespace sonotrace

namespace sonotrace {

// "1920x1080" -> 1920, 1080; throws UsageError "FLAG TEXT: expected WIDTHxHEIGHT...".
std::pair<int32_t, int32_t> parseSize(const std::string& text, const std::string& flag);

} // namespace sonotrace
