#include "clip_renderer.h"

#include <cstring>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include <hostsim/image.h>
#include <hostsim/module.h>

#include "base/errors.h"
#include "base/timebase.h"
#include "model/params.h"
#include "model/request.h"
#include "model/settings.h"
#include "run/prepare.h"
#include "run/render.h"
#include "run/session.h"

namespace sonotrace::mlt {

// The module, and the render the command would prepare for the clip's file with these settings.
struct ClipRenderer::Prepared {
  explicit Prepared(const ClipSettings& s) : settings(s), module(loadModule(s.module)) {
    RenderRequest request = makeRequest(declaredParams(module));
    if (!s.project.empty()) readProjectFile(request, s.project);
    // The editor decides the picture: its frame is the layer, at the profile's size, rate and
    // pixel aspect; what lies under it and the layer's opacity are its tracks' business.
    request.audio = s.audio;
    request.output = "null";
    decide(request, "depth", "8");
    decide(request, "size", std::to_string(s.width) + "x" + std::to_string(s.height));
    decide(request, "fps", std::to_string(s.fpsNum) + "/" + std::to_string(s.fpsDen));
    decide(request, "pixel-aspect",
           std::to_string(s.aspectNum) + ":" + std::to_string(s.aspectDen));
    request.range.clear();
    request.time.clear();
    request.background = {};
    request.layer = {};
    request.opacity = Track{1.0};
    request.downsample = 1;
    request.jobs = 1;
    request.quiet = true;
    // The filter's own path settings override the project's, as flags do.
    if (s.pathGiven || !s.pathSvg.empty()) {
      request.pathSvg.clear();
      request.pathId.clear();
    }
    if (s.pathGiven) setParameterFlag(request, "path", s.path);
    if (!s.pathSvg.empty()) {
      request.pathSvg = s.pathSvg;
      request.pathId = s.pathId;
    }
    render = prepareRender(std::move(request), module);
    requireEffectLayer(render.job());
  }

  // A value the editor decides, checked as its setting checks it.
  static void decide(RenderRequest& request, const char* key, const std::string& text) {
    setSetting(request, *findSetting(key), text, Origin::flag(std::string(key) + "=" + text, ""));
  }

  ClipSettings settings;
  hostsim::Module module;
  PreparedRender render;
};

// One render thread's host: its own copy of the values, set again for every frame, and the
// frame composer every output of the command goes through.
struct ClipRenderer::Worker {
  explicit Worker(std::shared_ptr<const Prepared> p)
      : prepared(std::move(p)), model(*prepared->render.job().effects.front().params),
        job(prepared->render.job()) {
    job.effects.front().params = &model;
    layers.emplace(job);
    composer.emplace(job, *layers);
  }

  std::shared_ptr<const Prepared> prepared;
  ParamModel model;
  RenderJob job;
  // Hold `job`, which holds `model`: the worker stays where it was made.
  std::optional<JobLayers> layers;
  std::optional<FrameComposer> composer;
  bool layerClear = true; // the layer holds a transparent frame
};

ClipRenderer::ClipRenderer() = default;
ClipRenderer::~ClipRenderer() = default;

bool ClipRenderer::firstReport(const std::string& text) {
  std::lock_guard lock(mutex_);
  return reported_.insert(text).second;
}

std::vector<ParamKey> ClipRenderer::parameters(const std::string& module) {
  std::lock_guard lock(mutex_);
  if (const auto it = parameters_.find(module); it != parameters_.end()) return it->second;
  const hostsim::Module loaded = loadModule(module);
  const ParamModel declared = declaredParams(loaded);
  std::vector<ParamKey> keys;
  for (const ParamInfo* entry : declared.settable()) {
    using phonarc::ParamType;
    ValueKind kind = ValueKind::number;
    switch (entry->type) {
    case ParamType::point:
      kind = ValueKind::point;
      break;
    case ParamType::color:
      kind = ValueKind::color;
      break;
    case ParamType::popup:
      kind = ValueKind::choice;
      break;
    case ParamType::checkbox:
      kind = ValueKind::toggle;
      break;
    case ParamType::path:
      kind = ValueKind::path;
      break;
    default:
      break;
    }
    keys.push_back({entry->key, kind});
  }
  return parameters_[module] = keys;
}

std::unique_ptr<ClipRenderer::Worker> ClipRenderer::takeWorker(const ClipSettings& settings) {
  std::shared_ptr<const Prepared> prepared;
  {
    std::lock_guard lock(mutex_);
    if (prepared_ && prepared_->settings == settings) {
      prepared = prepared_;
      for (auto it = idle_.begin(); it != idle_.end(); ++it)
        if ((*it)->prepared == prepared) {
          std::unique_ptr<Worker> worker = std::move(*it);
          idle_.erase(it);
          return worker;
        }
    }
  }
  // Preparing opens the audio and reads the project: outside the lock, so other threads render.
  if (!prepared) {
    prepared = std::make_shared<const Prepared>(settings);
    std::lock_guard lock(mutex_);
    prepared_ = prepared;
    std::erase_if(idle_, [&](const auto& w) { return w->prepared != prepared; });
  }
  return std::make_unique<Worker>(std::move(prepared));
}

void ClipRenderer::giveBack(std::unique_ptr<Worker> worker) {
  std::lock_guard lock(mutex_);
  if (worker->prepared == prepared_) idle_.push_back(std::move(worker));
}

namespace {

// Applies one value over the project's; a value the parameter cannot take is refused by the
// command's own checks, with its message.
void applyValue(ParamModel& model, const FrameValue& v) {
  switch (v.form) {
  case FrameValue::Form::text:
    model.setFromText(v.key, v.text, Origin::flag(v.key, v.text));
    break;
  case FrameValue::Form::number: {
    const ParamInfo* entry = model.find(v.key);
    // Integer parameters take whole numbers: an interpolated key lands between them.
    const bool whole = entry && (entry->type == phonarc::ParamType::intSlider ||
                                 entry->type == phonarc::ParamType::popup);
    const nlohmann::json value = whole ? nlohmann::json(std::llround(v.x)) : nlohmann::json(v.x);
    if (!model.setFromJson(v.key, value, Origin::project("filter property", v.key, value), {}))
      throw UsageError(v.key + ": no such parameter");
    break;
  }
  case FrameValue::Form::point:
    if (const nlohmann::json point = nlohmann::json::array({v.x, v.y});
        !model.setFromJson(v.key, point, Origin::project("filter property", v.key, point), {}))
      throw UsageError(v.key + ": no such parameter");
    break;
  }
}

} // namespace

std::vector<std::string> ClipRenderer::render(const ClipSettings& settings,
                                              const std::vector<FrameValue>& values, int64_t frame,
                                              RgbaImage image) {
  std::unique_ptr<Worker> worker = takeWorker(settings);
  struct GiveBack {
    ClipRenderer& self;
    std::unique_ptr<Worker>& worker;
    ~GiveBack() { self.giveBack(std::move(worker)); }
  } giveBack{*this, worker};

  std::vector<std::string> refused;
  worker->model = *worker->prepared->render.job().effects.front().params;
  for (const FrameValue& v : values) {
    try {
      applyValue(worker->model, v);
    } catch (const UsageError& e) {
      refused.push_back(e.what());
    }
  }
  // Frames past the audio's end still have a time; the command never renders them, so their
  // ticks are chosen to fit them.
  const Timebase& base = worker->prepared->render.job().timebase;
  worker->job.timebase = frame < base.frames ? base : chooseTimebase(base.fps, frame + 1);

  hostsim::Image& layer = worker->composer->layer();
  if (image.transparent) {
    if (!worker->layerClear)
      layer = hostsim::Image(image.width, image.height, hostsim::Depth::bits8);
    worker->layerClear = true;
  } else {
    for (int32_t y = 0; y < image.height; ++y) {
      const uint8_t* in = image.pixels + size_t(y) * image.width * 4;
      auto* row = reinterpret_cast<phonarc::Pixel8*>(layer.row(y).data());
      for (int32_t x = 0; x < image.width; ++x, in += 4) row[x] = {in[3], in[0], in[1], in[2]};
    }
    worker->layerClear = false;
  }
  const hostsim::Image& drawn = worker->composer->render(frame);
  for (int32_t y = 0; y < image.height; ++y) {
    uint8_t* to = image.pixels + size_t(y) * image.width * 4;
    const auto* row = reinterpret_cast<const phonarc::Pixel8*>(drawn.row(y).data());
    for (int32_t x = 0; x < image.width; ++x, to += 4) {
      to[0] = row[x].red;
      to[1] = row[x].green;
      to[2] = row[x].blue;
      to[3] = row[x].alpha;
    }
  }
  return refused;
}

} // namespace sonotrace::mlt
