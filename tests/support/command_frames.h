// The frames `sonotrace render` draws, in process: the command's own render set-up and frame
// renderer over audio in memory, for adapters' frames to be compared with.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <hostsim/audio.h>
#include <hostsim/image.h>
#include <hostsim/module.h>

#include "model/settings.h"
#include "run/layers.h"
#include "run/prepare.h"
#include "run/render.h"
#include "run/session.h"

namespace test_support {

// Settings and effect parameters by the command's flag names, values as the flags take them.
using Flags = std::vector<std::pair<std::string, std::string>>;

// What `sonotrace render` draws for `clip` with these flags (and project), at `size`, `fps` and
// `depth`: every frame of the audio.
inline std::vector<hostsim::Image> commandFrames(const hostsim::Module& module,
                                                 const hostsim::AudioClip& clip,
                                                 const std::string& size, const std::string& fps,
                                                 int depth, const Flags& flags,
                                                 const std::filesystem::path& project = {}) {
  sonotrace::ParamModel model = sonotrace::declaredParams(module);
  sonotrace::RenderOptions o;
  if (!project.empty()) sonotrace::loadRenderProject(project, o, model, {});
  for (const auto& [key, text] : flags) {
    bool setting = false;
    for (const sonotrace::RenderSetting& s : sonotrace::renderSettings())
      if (s.key && key == s.key) {
        sonotrace::applySetting(s, o, text, key);
        setting = true;
      }
    if (!setting) o.paramFlags.emplace_back(key, text);
  }
  o.output = "null";
  o.depth = depth;
  o.size = size;
  o.fps = fps;
  o.audio = "clip";
  o.decodedAudio = std::make_shared<hostsim::AudioClip>(clip);
  sonotrace::PreparedRender prepared = sonotrace::prepareRender(o, module, std::move(model));
  const sonotrace::RenderJob& job = prepared.job;
  const sonotrace::JobLayers layers(job);
  sonotrace::FrameComposer composer(job, layers);
  std::vector<hostsim::Image> frames;
  for (int64_t k = 0; k < job.timebase.frames; ++k) frames.push_back(composer.render(k));
  return frames;
}

} // namespace test_support
