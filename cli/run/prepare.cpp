#include "run/prepare.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <hostsim/error.h>
#include <hostsim/media/audio_file.h>
#include <hostsim/media/svg.h>
#include <hostsim/text/align.h>

#include "base/errors.h"
#include "base/progress.h"
#include "base/scheduler.h"
#include "model/layer_types.h"
#include "model/settings.h"
#include "run/session.h"

namespace sonotrace {
namespace {

namespace fs = std::filesystem;
namespace media = hostsim::media;

// Every shape drawn is one effect instance per subpath and frame; past this many a render would
// crawl rather than fail.
constexpr size_t kMaxSubpaths = 1000;

// How a message names a setting: where it was given, or its flag with the value.
std::string whereOf(const RenderRequest& r, const std::string& key, const std::string& text) {
  const auto it = r.origins.find(key);
  return it != r.origins.end() ? it->second.where() : "--" + key + " " + text;
}

// A plain transcript timed to the audio, its warnings said.
hostsim::text::Captions alignedCaptions(const fs::path& file, const hostsim::AudioSource& audio) {
  const std::string transcript = [&] {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw hostsim::HostError(file.string() + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  std::vector<int16_t> stereo(static_cast<size_t>(audio.frames()) * 2);
  constexpr int64_t block = 1 << 16;
  for (int64_t at = 0; at < audio.frames(); at += block)
    audio.read(at, std::min(block, audio.frames() - at), stereo.data() + at * 2);
  const hostsim::text::Alignment aligned =
      hostsim::text::alignTranscript(hostsim::text::alignerSamples(stereo, 44100), transcript);
  for (const std::string& warning : aligned.warnings)
    std::fprintf(stderr, "sonotrace: warning: %s: %s\n", file.string().c_str(), warning.c_str());
  return hostsim::text::cuesFromWords(aligned.words);
}

void checkExclusive(const RenderRequest& r) {
  if (!r.time.empty() && !r.range.empty())
    throw UsageError(whereOf(r, "time", r.time) + " and " + whereOf(r, "range", r.range) +
                     ": give one; --time picks the frame of a one-image output, --range frames");
  if (r.pathSvg.empty() && !r.pathId.empty())
    throw UsageError(whereOf(r, "path-id", r.pathId) + ": names an element of --path-svg FILE");
  if (!r.pathSvg.empty() && r.origins.count("param:path"))
    throw UsageError("--path and --path-svg: give the path one way");
}

// --path-svg: the path of every layer of the request's effect.
void applyPathSvg(RenderRequest& r) {
  if (r.pathSvg.empty()) return;
  for (LayerRequest& layer : r.layers)
    if (layer.type == r.effect)
      layer.values.setPath(
          PathSource{{}, r.pathSvg, r.pathId, whereOf(r, "path-svg", r.pathSvg.string())});
}

void resolveQuality(const RenderRequest& r, RenderJob& job) {
  job.smart = !r.classic;
  job.draft = r.draft;
  job.downsample = r.downsample;
  job.aspectNum = static_cast<int32_t>(r.pixelAspect.num);
  job.aspectDen = static_cast<int32_t>(r.pixelAspect.den);
  job.jobs = r.jobs > 0 ? r.jobs : availableProcessors();
  job.progress = progressWanted(r.quiet);
}

// The frame's size when none is given: the picture under the layer's (or the layer's own), else
// 1920x1080.
FrameSize sizeFromPictures(const SourceSpec& under, const SourceSpec& own) {
  const SourceSpec* sized = under.picture ? &under : own.picture ? &own : nullptr;
  if (!sized) return {1920, 1080};
  const FrameSize size{sized->picture->width(), sized->picture->height()};
  if (size.width > kMaxSide || size.height > kMaxSide)
    throw UsageError(sized->text + " is " + std::to_string(size.width) + "x" +
                     std::to_string(size.height) + ": give a --size of at most " +
                     std::to_string(kMaxSide) + " pixels on a side");
  return size;
}

std::vector<hostsim::BezierPath> resolvePath(const PathSource& source, double width, double height,
                                             media::PathFit fit, double margin) {
  try {
    std::vector<hostsim::BezierPath> subpaths =
        source.file.empty() ? media::parseSvgPathData(source.data)
                            : media::readSvgShape(source.file, source.id, width, height);
    if (subpaths.size() > kMaxSubpaths)
      throw UsageError(source.origin + ": " + std::to_string(subpaths.size()) +
                       " subpaths; at most " + std::to_string(kMaxSubpaths) +
                       " are drawn (one waveform along each)");
    media::fitPaths(subpaths, fit, margin, width, height);
    return subpaths;
  } catch (const hostsim::HostError& e) {
    throw UsageError(source.origin + ": " + e.what());
  }
}

// A shape's or a progress line's path as SVG path data: as given, or the element of an SVG file
// on the frame. Refused here, naming the layer, when it cannot be drawn.
std::string layerPath(const LayerRequest& layer, const ParamModel& values, FrameSize size) {
  const ParamInfo* entry = values.find("path");
  if (!entry) return {};
  const auto id = static_cast<size_t>(std::lround(values.valueAt(entry->index, 0).v[0]));
  if (id < 1 || id > values.paths().size()) return {};
  const PathSource& source = values.paths()[id - 1];
  try {
    if (!source.file.empty())
      return pathData(media::readSvgShape(source.file, source.id, size.width, size.height));
    (void)media::parseSvgPathData(source.data);
    return source.data;
  } catch (const hostsim::HostError& e) {
    throw UsageError(layer.scope + ": path: " + e.what());
  }
}

// The module that draws an effect layer: the one given for the request's own effect, or its
// effect's own, loaded once and kept by the prepared render.
const hostsim::Module& layerModule(const LayerRequest& layer, const hostsim::Module& given,
                                   ResolveCache& cache, PreparedRender& prepared) {
  if (layer.type == prepared.request->effect) return given;
  std::shared_ptr<const hostsim::Module> module;
  try {
    module = cache.module(layer.type);
  } catch (const Failure& e) {
    throw Failure(layer.scope + ": " + e.what());
  }
  if (std::find(prepared.modules.begin(), prepared.modules.end(), module) == prepared.modules.end())
    prepared.modules.push_back(module);
  return *module;
}

// Every layer shown at the frame's size, bottom to top; a layer with properties of its own for
// the frame's aspect gets its values for it, kept by `prepared`. Each effect layer is an effect
// with its module and paths.
void resolveLayers(FrameSize size, RenderJob& job, const hostsim::Module& given,
                   ResolveCache& cache, PreparedRender& prepared) {
  const RenderRequest& r = *prepared.request;
  job.fullWidth = size.width;
  job.fullHeight = size.height;
  for (const LayerRequest& layer : r.layers) {
    if (layer.hidden) continue;
    JobLayer& composed = job.layers.emplace_back();
    composed.type = layer.type;
    composed.scope = layer.scope.empty() ? "layer \"" + layer.id + "\"" : layer.scope;
    composed.values = &layer.values;
    if (layer.aspects.count(aspectOf(size)))
      composed.values = &prepared.aspectValues.emplace_back(layer.valuesFor(size));
    composed.isEffect = isEffectLayer(layer.type);
    if (composed.isEffect) {
      composed.effect = job.effects.size();
      EffectLayer& effect = job.effects.emplace_back();
      effect.module = &layerModule(layer, given, cache, prepared);
      effect.scope = layer.scope;
      effect.params = composed.values;
      for (const PathSource& source : effect.params->paths())
        effect.paths.push_back(
            cache.path(source, size.width, size.height, r.pathFit, r.pathMargin, job.downsample));
      continue;
    }
    const ParamInfo* entry = composed.values->find("source");
    if (entry && (layer.type == "image" || layer.type == "video")) {
      const auto id =
          static_cast<size_t>(std::lround(composed.values->valueAt(entry->index, 0).v[0]));
      if (id < 1 || id > composed.values->paths().size())
        throw UsageError(composed.scope + ": source: give the picture or video it shows");
      composed.source = composed.values->paths()[id - 1].file;
    }
    composed.path = layerPath(layer, *composed.values, size);
  }
}

// The source of each captions layer, read (or a transcript timed to the audio) once for every
// size; a layer without one shows nothing.
void resolveCaptions(RenderJob& job, ResolveCache& cache) {
  for (JobLayer& layer : job.layers) {
    if (layer.type != "captions") continue;
    const ParamInfo* entry = layer.values->find("source");
    const auto id = static_cast<size_t>(std::lround(layer.values->valueAt(entry->index, 0).v[0]));
    if (id < 1 || id > layer.values->paths().size()) continue;
    try {
      layer.captions = cache.captions(layer.values->paths()[id - 1].file, *job.audio);
    } catch (const hostsim::HostError& e) {
      throw UsageError(layer.scope + ": source: " + e.what());
    }
  }
}

// What lies under the layers, the effect's own layer and the opacity between them.
void resolveSources(const RenderRequest& r, SourceSpec& under, SourceSpec& own, RenderJob& job,
                    ResolveCache& cache) {
  const hostsim::Depth depth = job.output.depth;
  job.backdrop = cache.made(under, job.width, job.height, r.backgroundFit, depth);
  if (own.empty())
    job.layer = hostsim::Image(job.width, job.height, depth); // transparent
  else
    job.layer = *cache.made(own, job.width, job.height, r.backgroundFit, depth).still;
  if (under.color) job.videoBackground = *under.color;
  job.opacity = r.opacity;
}

// The audio, read once for every size. "-" is standard input, kept in a private file that the
// decoder and the video muxer both read; messages call it by that name.
void resolveAudio(const RenderRequest& r, PreparedRender& prepared, fs::path& file,
                  std::shared_ptr<const hostsim::AudioSource>& audio) {
  file = r.audio;
  try {
    if (!r.decodedAudio && r.audio == "-") {
      prepared.standardInput = std::make_unique<media::SpooledInput>(r.output.parent_path());
      file = prepared.standardInput->path();
    }
  } catch (const hostsim::HostError& e) {
    throw Failure(e.what());
  }
  const std::string spooled = prepared.standardInput ? file.string() : std::string();
  const auto shown = [spooled](std::string message) {
    if (!spooled.empty() && message.rfind(spooled + ": ", 0) == 0)
      message.replace(0, spooled.size(), "standard input");
    return message;
  };
  try {
    // Shown even with --quiet: the render holds less of the sound than the file promised.
    const auto warn = [shown](const std::string& message) {
      std::fprintf(stderr, "sonotrace: warning: %s\n", shown(message).c_str());
    };
    if (r.decodedAudio)
      audio = r.decodedAudio;
    else if (r.sizes.size() > 1) // one decode for every size
      audio = std::make_shared<const hostsim::AudioClip>(media::decodeAudioFile(file, warn));
    else
      audio = media::openAudioFile(file, warn);
  } catch (const hostsim::HostError& e) {
    throw Failure(shown(e.what()));
  }
}

// The frames a run renders: a one-frame output takes the frame at --time (or a one-frame
// --range); frame outputs take --range or every frame of the audio.
FrameRange chooseFrames(const RenderRequest& r, const OutputPlan& plan, const Timebase& tb) {
  const std::string range = r.range.empty() ? "" : whereOf(r, "range", r.range);
  if (plan.oneFrame()) {
    if (!r.range.empty()) {
      const FrameRange f = parseRange(r.range, tb.fps, tb.frames, range);
      if (f.count() != 1)
        throw UsageError(range + ": -o " + plan.path.string() +
                         " holds one frame; pick it with --time or a one-frame --range");
      return f;
    }
    const int64_t frame =
        r.time.empty() ? 0 : parseTimeFlag(r.time, tb.fps, tb.frames, whereOf(r, "time", r.time));
    return {frame, frame};
  }
  if (!r.time.empty())
    throw UsageError(whereOf(r, "time", r.time) +
                     ": picks the frame of a one-image output (.svg, or a .png/.exr file); "
                     "choose frames with --range");
  if (!r.range.empty()) return parseRange(r.range, tb.fps, tb.frames, range);
  return {0, tb.frames - 1};
}

void resolveTiming(const RenderRequest& r, RenderJob& job) {
  job.timebase = chooseTimebase(r.fps, framesForSamples(job.audio->frames(), r.fps));
  job.frames = chooseFrames(r, job.output, job.timebase);
}

// A chunk's video part carries its frames and plan, which join checks.
void markChunk(const RenderRequest& r, RenderJob& job) {
  job.videoTags = {{"sonotrace_frames",
                    std::to_string(job.frames.first) + "-" + std::to_string(job.frames.last)}};
  if (!r.planId.empty()) job.videoTags.emplace_back("sonotrace_plan", r.planId);
}

std::string pictureText(const Picture& p) {
  return p.color ? colorText(*p.color) : p.file.string();
}

// Where each size's output goes; said on stderr when a suffix had to be added.
std::vector<fs::path> outputsForSizes(const RenderRequest& r) {
  if (r.sizes.size() <= 1) return {r.output};
  std::vector<fs::path> outputs;
  bool named = false;
  for (const FrameSize& size : r.sizes) outputs.push_back(outputForSize(r.output, size, named));
  if (!named) { // said even with --quiet: the outputs are not where -o says
    std::string list;
    for (const fs::path& p : outputs) list += (list.empty() ? "" : ", ") + p.string();
    std::fprintf(stderr, "sonotrace: %zu sizes and no {size} in -o %s: writing %s\n",
                 r.sizes.size(), r.output.string().c_str(), list.c_str());
  }
  return outputs;
}

} // namespace

fs::path outputForSize(const fs::path& output, FrameSize size, bool& named) {
  const std::string w = std::to_string(size.width), h = std::to_string(size.height);
  std::string text = output.string();
  named = false;
  for (const auto& [field, value] :
       {std::pair<std::string, std::string>{"{size}", w + "x" + h}, {"{w}", w}, {"{h}", h}})
    for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at)) {
      text.replace(at, field.size(), value);
      named = true;
    }
  if (named) return text;
  const fs::path p = output;
  if (!p.has_extension() || p.filename().string().find('%') != std::string::npos)
    return p.parent_path() / (p.filename().string() + "_" + w + "x" + h);
  return p.parent_path() / (p.stem().string() + "_" + w + "x" + h + p.extension().string());
}

PreparedRender prepareRender(RenderRequest request, const hostsim::Module& module,
                             ResolveCache* cache) {
  ResolveCache own;
  ResolveCache& c = cache ? *cache : own;
  checkExclusive(request);
  applyPathSvg(request);
  applyTitleAndCaptions(request);
  PreparedRender prepared;
  prepared.request = std::make_unique<RenderRequest>(std::move(request));
  // Values that follow the sound hear the audio once it is read.
  const auto levels = prepared.levels = std::make_shared<AudioLevels>();
  for (LayerRequest& layer : prepared.request->layers) {
    layer.values.hear(levels);
    for (auto& [aspect, values] : layer.aspects) values.hear(levels);
  }
  const RenderRequest& r = *prepared.request;

  SourceSpec& under = c.source(pictureText(r.background), "--background", true);
  SourceSpec& ownLayer = c.source(pictureText(r.layer), "--layer", false);
  fs::path audioFile;
  std::shared_ptr<const hostsim::AudioSource> audio;
  const std::vector<fs::path> outputs = outputsForSizes(r);
  const std::vector<FrameSize> sizes =
      r.sizes.empty() ? std::vector<FrameSize>{sizeFromPictures(under, ownLayer)} : r.sizes;
  for (size_t i = 0; i < sizes.size(); ++i) {
    RenderJob& job = prepared.jobs.emplace_back();
    job.output = planOutput(outputs[i], r.depth);
    job.output.exr.compression = r.exrCompression;
    resolveQuality(r, job);
    job.width = (sizes[i].width + job.downsample - 1) / job.downsample;
    job.height = (sizes[i].height + job.downsample - 1) / job.downsample;
    resolveSources(r, under, ownLayer, job, c);
    resolveLayers(sizes[i], job, module, c, prepared);
    if (i == 0) {
      resolveAudio(r, prepared, audioFile, audio);
      levels->setAudio(audio);
    }
    job.audio = audio;
    resolveCaptions(job, c);
    // A chunk of a plan is a picture only: the join muxes the sound once over the whole.
    job.audioFile = r.chunk ? fs::path() : audioFile;
    resolveTiming(r, job);
    if (r.chunk) markChunk(r, job);
  }
  return prepared;
}

SourceSpec& ResolveCache::source(const std::string& text, const std::string& flag,
                                 bool videoAllowed) {
  const std::string key = flag + "\n" + text;
  if (auto it = sources_.find(key); it != sources_.end()) return it->second;
  return sources_.emplace(key, openSource(text, flag, videoAllowed)).first->second;
}

LayerSource& ResolveCache::made(SourceSpec& spec, int32_t width, int32_t height,
                                media::PictureFit fit, hostsim::Depth depth) {
  const auto key =
      std::make_tuple(spec.text, width, height, static_cast<int>(fit), static_cast<int>(depth));
  if (auto it = made_.find(key); it != made_.end()) return it->second;
  return made_.emplace(key, makeSource(spec, width, height, fit, depth)).first->second;
}

std::shared_ptr<const hostsim::Module> ResolveCache::module(const std::string& name) {
  if (auto it = modules_.find(name); it != modules_.end()) return it->second;
  auto module = std::make_shared<const hostsim::Module>(loadEffect(name));
  return modules_.emplace(name, std::move(module)).first->second;
}

std::shared_ptr<const hostsim::text::Captions>
ResolveCache::captions(const fs::path& file, const hostsim::AudioSource& audio) {
  std::error_code ec;
  const auto key = std::make_pair(file.string(), fs::last_write_time(file, ec));
  if (auto it = captions_.find(key); it != captions_.end()) return it->second;
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (ext != ".txt" && !hostsim::text::captionFormatOf(file))
    throw hostsim::HostError(file.string() +
                             ": not a caption source; give an .srt, .vtt, .ass or .ssa, .lrc or "
                             ".json word list, or a plain .txt transcript to align to the audio");
  auto read = std::make_shared<const hostsim::text::Captions>(
      ext == ".txt" ? alignedCaptions(file, audio) : hostsim::text::readCaptions(file));
  return captions_.emplace(key, std::move(read)).first->second;
}

const std::vector<hostsim::BezierPath>& ResolveCache::path(const PathSource& source, int32_t width,
                                                           int32_t height, media::PathFit fit,
                                                           int32_t margin, int32_t downsample) {
  const auto key = std::make_tuple(source.data, source.file.string(), source.id, width, height,
                                   static_cast<int>(fit), margin, downsample);
  if (auto it = paths_.find(key); it != paths_.end()) return it->second;
  std::vector<hostsim::BezierPath> subpaths = resolvePath(source, width, height, fit, margin);
  for (hostsim::BezierPath& p : subpaths) p = scalePath(std::move(p), downsample);
  return paths_.emplace(key, std::move(subpaths)).first->second;
}

void requireEffectLayer(const RenderJob& job) {
  if (job.effects.empty())
    throw UsageError("the project shows no waveform or spectrum layer (each is hidden, or there "
                     "is none): give it one to draw");
}

} // namespace sonotrace
