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
  sonotrace::RenderRequest r = sonotrace::makeRequest(sonotrace::declaredParams(module));
  if (!project.empty()) sonotrace::readProjectFile(r, project);
  const auto set = [&](const std::string& key, const std::string& text) {
    sonotrace::setSetting(r, *sonotrace::findSetting(key), text,
                          sonotrace::Origin::flag(key, text));
  };
  for (const auto& [key, text] : flags) {
    if (sonotrace::findSetting(key))
      set(key, text);
    else
      sonotrace::setParameterFlag(r, key, text);
  }
  r.output = "null";
  if (depth) set("depth", std::to_string(depth));
  set("size", size);
  set("fps", fps);
  r.audio = "clip";
  r.decodedAudio = std::make_shared<hostsim::AudioClip>(clip);
  sonotrace::PreparedRender prepared = sonotrace::prepareRender(std::move(r), module);
  const sonotrace::RenderJob& job = prepared.job();
  const sonotrace::JobLayers layers(job);
  sonotrace::FrameComposer composer(job, layers);
  std::vector<hostsim::Image> frames;
  for (int64_t k = 0; k < job.timebase.frames; ++k) frames.push_back(composer.render(k));
  return frames;
}

} // namespace test_support
