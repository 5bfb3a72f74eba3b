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
#include <hostsim/media/audio_file.h>
#include <hostsim/module.h>

#include "params.h"
#include "render.h"
#include "settings.h"

namespace sonotrace {

// A job with the state it points into.
struct PreparedRender {
  std::unique_ptr<ParamModel> params;
  std::unique_ptr<hostsim::media::SpooledInput> standardInput; // the audio, when AUDIO is -
  RenderJob job;
};

// Resolves the options against the module's declarations: values (the parameter flags over what
// `params` holds), audio, timing, layer, paths and output. Throws UsageError or Failure.
PreparedRender prepareRender(const RenderOptions& options, const hostsim::Module& module,
                             ParamModel params);

// Every file the render reads, for its outputs to be compared with.
std::vector<std::filesystem::path> renderInputs(const RenderOptions& options,
                                                const ParamModel& model);

// "1920x1080" -> 1920, 1080; throws UsageError naming `flag`.
std::pair<int32_t, int32_t> parseSize(const std::string& text, const std::string& flag);

// The whole command: returns the exit status (0, 1 failure, 2 usage, 130 interrupted); every
// error is one "sonotrace: ..." line on stderr.
int runCommandLine(int argc, char** argv);

} // namespace sonotrace
