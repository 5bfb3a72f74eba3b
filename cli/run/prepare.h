// One render resolved from what `render` was given: the module's values, audio, timing, layer,
// paths and output, as a job ready to run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <hostsim/media/audio_file.h>
#include <hostsim/module.h>

#include "model/params.h"
#include "model/settings.h"
#include "run/render.h"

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

} // namespace sonotrace
