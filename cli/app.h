// The `sonotrace` command line: `info`, `render` and `demo`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <hostsim/audio.h>
#include <hostsim/module.h>

#include "params.h"
#include "render.h"

namespace sonotrace {

// Everything `render` takes, as given.
struct RenderOptions {
  std::filesystem::path audio, output, project, pathSvg;
  std::string pathId;
  std::string fps = "30";
  std::string range, size, background, pixelAspect, time;
  std::string protocol = "smart";
  int depth = 0; // 0 = the output form's default
  int downsample = 1;
  int jobs = 0; // 0 = every processor this process may use
  bool draft = false, quiet = false;
  std::vector<std::pair<std::string, std::string>> paramFlags; // key, text
  // Audio already in memory (the demo's); `audio` then only names the file muxed into videos.
  std::shared_ptr<const hostsim::AudioClip> decodedAudio;
};

// A job with the state it points into.
struct PreparedRender {
  std::unique_ptr<ParamModel> params;
  RenderJob job;
};

// Resolves the options against the module's declarations: values, audio, timing, layer, paths
// and output. Throws UsageError or Failure.
PreparedRender prepareRender(const RenderOptions& options, const hostsim::Module& module,
                             ParamModel params);

// "1920x1080" -> 1920, 1080; throws UsageError naming `flag`.
std::pair<int32_t, int32_t> parseSize(const std::string& text, const std::string& flag);

// The whole command: returns the exit status (0, 1 failure, 2 usage, 130 interrupted); every
// error is one "sonotrace: ..." line on stderr.
int runCommandLine(int argc, char** argv);

} // namespace sonotrace
