// A request resolved into the jobs that render it, in short named steps that read only typed
// values: timing, output, size, what lies under the layers, each effect layer's module and
// paths, audio.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <hostsim/media/audio_file.h>
#include <hostsim/module.h>
#include <hostsim/text/captions.h>

#include "model/request.h"
#include "run/layers.h"
#include "run/render.h"
#include "run/sound_levels.h"

namespace sonotrace {

// What a resolve opens and reads, kept between resolves of requests that name the same files (the
// preview's frames): pictures opened and made at a size, paths parsed and fitted.
class ResolveCache {
public:
  SourceSpec& source(const std::string& text, const std::string& flag, bool videoAllowed);
  LayerSource& made(SourceSpec& spec, int32_t width, int32_t height, hostsim::media::PictureFit fit,
                    hostsim::Depth depth);
  const std::vector<hostsim::BezierPath>& path(const PathSource& source, int32_t width,
                                               int32_t height, hostsim::media::PathFit fit,
                                               int32_t margin, int32_t downsample);
  // The module of the effect `name`, loaded once.
  std::shared_ptr<const hostsim::Module> module(const std::string& name);
  // A caption file read, or a .txt transcript timed to `audio`, while the file is unchanged.
  // Throws hostsim::HostError naming the file (and the line of a malformed one).
  std::shared_ptr<const hostsim::text::Captions> captions(const std::filesystem::path& file,
                                                          const hostsim::AudioSource& audio);

private:
  std::map<std::string, std::shared_ptr<const hostsim::Module>> modules_;
  std::map<std::string, SourceSpec> sources_;
  std::map<std::tuple<std::string, int32_t, int32_t, int, int>, LayerSource> made_;
  std::map<
      std::tuple<std::string, std::string, std::string, int32_t, int32_t, int, int32_t, int32_t>,
      std::vector<hostsim::BezierPath>>
      paths_;
  std::map<std::pair<std::string, std::filesystem::file_time_type>,
           std::shared_ptr<const hostsim::text::Captions>>
      captions_;
};

// The jobs with the state they point into: the request (its layers' values), the audio read
// once, one job per size.
struct PreparedRender {
  std::unique_ptr<RenderRequest> request;
  std::unique_ptr<hostsim::media::SpooledInput> standardInput; // the audio, when AUDIO is -
  std::vector<RenderJob> jobs;
  std::list<ParamModel> aspectValues; // a layer's values for a size's aspect, where it has its own
  // The modules of the layers of effects other than the request's own, loaded once.
  std::vector<std::shared_ptr<const hostsim::Module>> modules;
  // What the values that follow the sound hear: the jobs' audio (a host that gives the jobs
  // other audio gives it here too, before the first frame).
  std::shared_ptr<AudioLevels> levels;
  RenderJob& job() { return jobs.front(); }
  const RenderJob& job() const { return jobs.front(); }
};

// Resolves the request against `module`, the module of its own effect (the other effects' layers
// get theirs from beside the command). With `cache`, pictures and paths already opened for
// an earlier request are reused. Throws UsageError or Failure.
PreparedRender prepareRender(RenderRequest request, const hostsim::Module& module,
                             ResolveCache* cache = nullptr);

// Throws UsageError when no shown layer draws an effect: the editors' hosts take a frame's audio
// window and parameters from its first effect layer.
void requireEffectLayer(const RenderJob& job);

// The output of one of several sizes: {size}, {w} and {h} in the name are replaced, or without
// them "_WxH" goes before the extension. `named` says whether the name held a field.
std::filesystem::path outputForSize(const std::filesystem::path& output, FrameSize size,
                                    bool& named);

} // namespace sonotrace
