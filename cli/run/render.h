// One render as the command runs it, once every flag has been resolved: the module, the
// parameter values, the audio, the time base, the layer, the paths and the output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <hostsim/audio.h>
#include <hostsim/host.h>
#include <hostsim/image.h>
#include <hostsim/module.h>
#include <hostsim/path.h>

#include "base/output.h"
#include "base/timebase.h"
#include "compose/compositor.h"
#include "model/params.h"
#include "run/layer_values.h"
#include "run/layers.h"

namespace sonotrace {

// One effect instance per subpath of its path: an effect layer (a waveform, a spectrum) as the
// host renders it, by its own module.
struct EffectLayer {
  const hostsim::Module* module = nullptr;
  std::string scope; // how messages name it (layers[1] "bars"); empty for the one default layer
  const ParamModel* params = nullptr;
  // By path number - 1: its subpaths in layer pixels, each drawn by an effect instance of its own.
  std::vector<std::vector<hostsim::BezierPath>> paths;
};

struct RenderJob {
  std::shared_ptr<const hostsim::AudioSource> audio;
  std::filesystem::path audioFile; // muxed into videos
  Timebase timebase;
  FrameRange frames;
  // The layer as rendered: its size after --downsample, the effect's own input image (transparent
  // when no --background), and the colour a video without alpha is laid over.
  int32_t width = 0, height = 0;
  std::optional<hostsim::Image> layer;
  // What lies under the layer, shown by every output through the effect's transparent pixels,
  // and the layer's opacity over it (0 to 1).
  LayerSource backdrop;
  Track opacity{1.0};
  phonarc::Pixel8 videoBackground{255, 0, 0, 0};
  int32_t downsample = 1;
  int32_t aspectNum = 1, aspectDen = 1;
  bool draft = false;
  bool smart = true;
  // The effect layers, bottom to top; the first is drawn on `layer`, the others on transparent
  // layers of their own.
  std::vector<EffectLayer> effects;
  // Every layer of the composition, bottom to top, the effect layers among them; and the
  // frame's size before --downsample, which lengths in pixels and percent are measured on.
  std::vector<JobLayer> layers;
  int32_t fullWidth = 0, fullHeight = 0;
  OutputPlan output;
  // Asked by the module's abort check besides the interrupt flag: true stops the frame (a preview
  // frame a newer request replaced, or one past its time).
  std::function<bool()> stopped;
  // Written into a video's container: a chunk's frames and plan, which join checks.
  std::vector<std::pair<std::string, std::string>> videoTags;
  int jobs = 1;
  bool progress = false;
};

// Renders the job's frames (or its one SVG frame) to its output. Throws Failure, UsageError or
// Cancelled; no partial file is left under a final name.
void runRender(const RenderJob& job);

// One frame of the job as the host renders it: the effect once per subpath of the layer's path
// (over the original, each further instance takes the result so far as its input; alone, each
// result is an image of its own, laid over the ones before by the compositor), into the same
// images frame after frame. Throws Failure or Cancelled.
class FrameRenderer {
public:
  explicit FrameRenderer(const RenderJob& job, size_t effect = 0);
  ~FrameRenderer();
  FrameRenderer(const FrameRenderer&) = delete; // the host holds the address of instance_
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  // The effect's output for `frame`, one image per instance to be laid in order, before what
  // lies under the layer is laid beneath it. Their rows known to be zero are noted.
  std::span<const hostsim::Image* const> render(int64_t frame);
  // The layer the effect is applied to, the same image frame after frame: a host whose frames
  // come from elsewhere (an editor's clip) writes each frame's picture here before rendering it.
  hostsim::Image& layer() { return layer_; }

private:
  void renderInstance(int64_t frame, int32_t instance, hostsim::Image& input, hostsim::Image& out);

  const RenderJob& job_;
  const EffectLayer& effect_;
  hostsim::Host host_;
  hostsim::Image layer_;
  hostsim::Image out_;
  std::vector<hostsim::Image> spares_; // made for further subpaths
  std::vector<const hostsim::Image*> shown_;
  SubpathIds ids_;
  int32_t instance_ = 0;
  int32_t pathIndex_ = 0, compositeIndex_ = 0;
};

// Sets a Host up as every render uses it: global and parameter set-up, the layer size, audio,
// paths, parameter values of the job's effect layer `effect`, quality and scale factors, and the
// abort hook. The "Path" parameter serves subpath `*instance` of its path (the first without
// `instance`). Throws Failure.
void prepareHost(hostsim::Host& host, const RenderJob& job, const int32_t* instance = nullptr,
                 size_t effect = 0);

// What a job lays beside the effect, opened once and shared by its workers: the pictures and
// videos, and what lies under the effect's layer.
class JobLayers {
public:
  explicit JobLayers(const RenderJob& job);
  const compose::Sources& sources() const { return sources_; }
  // The layers of frame `frame`, bottom to top: the backdrop, then the job's layers, each
  // effect layer with its `images` (the count of its instances, bottom to top) at the job's
  // opacity. Throws Failure naming a layer whose value cannot be drawn. Throws UsageError naming
  // a text or captions layer whose font is missing.
  std::vector<compose::LayerValues> at(int64_t frame, std::span<const size_t> images) const;

private:
  void prepareText(size_t index);

  const RenderJob& job_;
  compose::Sources sources_;
  std::optional<compose::PictureValues> backdrop_;
  std::vector<LayerInputs> inputs_; // by layer
};

// A frame as every output shows it: the effect rendered by the host, laid with the job's other
// layers; one per worker. The frame stays valid until the next call.
class FrameComposer {
public:
  FrameComposer(const RenderJob& job, const JobLayers& layers);
  const hostsim::Image& render(int64_t frame);
  hostsim::Image& layer() { return renderers_.front()->layer(); } // see FrameRenderer::layer

private:
  const RenderJob& job_;
  const JobLayers& layers_;
  std::vector<std::unique_ptr<FrameRenderer>> renderers_; // one per effect layer
  std::vector<const hostsim::Image*> images_;
  std::vector<size_t> counts_;
  compose::Compositor compositor_;
};

// A layer image of `width` x `height` at `depth` filled with `color` (straight alpha).
hostsim::Image solidImage(int32_t width, int32_t height, hostsim::Depth depth,
                          phonarc::Pixel8 color);
// A path's coordinates divided by `factor`.
hostsim::BezierPath scalePath(hostsim::BezierPath path, double factor);

} // namespace sonotrace
