// What `render` takes: every setting is one row of a table that gives both its flag and its
// project key, so a project file can hold the whole render and flags given as well override it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hostsim/audio.h>
#include <hostsim/media/image_file.h>
#include <hostsim/media/picture.h>

#include "base/safety.h"
#include "model/params.h"

namespace sonotrace {

// Everything `render` takes, as given.
struct RenderOptions {
  std::filesystem::path audio, output, project, pathSvg;
  std::string pathId;
  std::string fps = "30";
  std::string range, size, background, pixelAspect, time;
  std::string layer, backgroundFit = "cover", opacity = "100";
  std::string title;
  std::filesystem::path captions;
  std::string protocol = "smart";
  std::string pathFit = "none";
  double pathMargin = 0; // [pixels of the full-size layer]
  int depth = 0;         // 0 = the output form's default
  hostsim::media::ExrCompression exrCompression = hostsim::media::ExrCompression::zip;
  int downsample = 1;
  int jobs = 0; // 0 = every processor this process may use
  bool draft = false, quiet = false;
  Overwrite overwrite = Overwrite::ask;
  // One chunk of a plan: a video without the sound (the join muxes it once), its folder made if
  // missing, an earlier attempt at it replaced.
  bool chunk = false;
  std::string planId; // the plan a chunk belongs to, kept in its video part for join to check
  std::vector<std::pair<std::string, std::string>> paramFlags; // key, text
  // Every file a setting named (but the output), for outputs to be compared with.
  std::vector<std::filesystem::path> inputFiles;
  // Audio already in memory (the demo's); `audio` then only names the file muxed into videos.
  std::shared_ptr<const hostsim::AudioClip> decodedAudio;
};

// One setting of `render`.
struct RenderSetting {
  enum class Form {
    text,        // kept as written
    file,        // a file name: in a project, relative to the project's folder
    fileOrColor, // a colour, else a file name as above
    toggle,      // a flag without a value; true/false in a project
    keyframes,   // a number, or "TIME:VALUE,..."; in a project also [{"time": s, "value": v}]
  };
  const char* flags; // CLI11 names: "-o,--output", or "AUDIO" for the positional argument
  const char* key;   // the project key; nullptr for flags that only steer this run
  const char* help;
  Form form;
  // Stores the text (a toggle's is "on" or "off"), checking what can be checked alone. Throws
  // UsageError starting with `where`.
  void (*apply)(RenderOptions& options, const std::string& text, const std::string& where);
};
const std::vector<RenderSetting>& renderSettings();

// Applies a setting's text and notes the file it names, if it names an input file.
void applySetting(const RenderSetting& setting, RenderOptions& options, const std::string& text,
                  const std::string& where);

// The project keys: the settings' and, for every declared parameter, its flag's name.
std::vector<std::string> projectKeys(const ParamModel& model);

// Reads a project file into `options` and `model`, leaving `options`' settings whose keys are in
// `flagKeys` (given as flags, which override the project) as they are; parameter flags are
// applied over the model afterwards. Unknown keys are errors
// that suggest the nearest known one. Throws UsageError naming the file and key, or Failure
// when the file cannot be read.
void loadRenderProject(const std::filesystem::path& file, RenderOptions& options, ParamModel& model,
                       const std::set<std::string>& flagKeys);
// The same for a project already parsed: `name` for messages, `baseDir` for relative files.
void loadRenderProjectJson(const nlohmann::json& project, const std::string& name,
                           const std::filesystem::path& baseDir, RenderOptions& options,
                           ParamModel& model, const std::set<std::string>& flagKeys);

// "cover", "contain", "stretch", "center"; throws UsageError naming `where`.
hostsim::media::PictureFit parsePictureFit(const std::string& text, const std::string& where);

// The candidate closest to `word` by edit distance, or "" when none is close enough to be what
// was meant.
std::string nearestName(std::string_view word, const std::vector<std::string>& candidates);

// A whole number from `min` to `max`, exactly: digits only, no sign, no overflow.
bool parseCount(std::string_view text, int64_t min, int64_t max, int64_t& out);

} // namespace sonotrace
