#include "run/prepare.h"

#include <cctype>
#include <cstdio>

#include <hostsim/error.h>
#include <hostsim/media/audio_file.h>
#include <hostsim/media/svg.h>

#include "base/errors.h"
#include "base/progress.h"
#include "base/scheduler.h"

namespace sonotrace {
namespace {

constexpr int32_t kMaxSide = 16384;

bool parsePositive(std::string_view text, int64_t limit, int32_t& out) {
  if (text.empty() || text.size() > 9) return false;
  int64_t v = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > limit) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// The frames a run renders: a one-frame output takes the frame at --time (or a one-frame
// --range); frame outputs take --range or every frame of the audio.
FrameRange chooseFrames(const RenderOptions& o, const OutputPlan& plan, const Timebase& tb) {
  if (plan.oneFrame()) {
    if (!o.range.empty()) {
      const FrameRange r = parseRange(o.range, tb.fps, tb.frames);
      if (r.count() != 1)
        throw UsageError("--range " + o.range + ": -o " + plan.path.string() +
                         " holds one frame; pick it with --time or a one-frame --range");
      return r;
    }
    const int64_t frame = o.time.empty() ? 0 : parseTimeFlag(o.time, tb.fps, tb.frames);
    return {frame, frame};
  }
  if (!o.time.empty())
    throw UsageError("--time " + o.time +
                     ": picks the frame of a one-image output (.svg, or a .png/.exr file); "
                     "choose frames with --range");
  if (!o.range.empty()) return parseRange(o.range, tb.fps, tb.frames);
  return {0, tb.frames - 1};
}

// Every shape drawn is one effect instance per subpath and frame; past this many a render would
// crawl rather than fail.
constexpr size_t kMaxSubpaths = 1000;

std::vector<hostsim::BezierPath> resolvePath(const PathSource& source, double width, double height,
                                             hostsim::media::PathFit fit, double margin) {
  try {
    std::vector<hostsim::BezierPath> subpaths =
        source.file.empty() ? hostsim::media::parseSvgPathData(source.data)
                            : hostsim::media::readSvgShape(source.file, source.id, width, height);
    if (subpaths.size() > kMaxSubpaths)
      throw UsageError(source.origin + ": " + std::to_string(subpaths.size()) +
                       " subpaths; at most " + std::to_string(kMaxSubpaths) +
                       " are drawn (one waveform along each)");
    hostsim::media::fitPaths(subpaths, fit, margin, width, height);
    return subpaths;
  } catch (const hostsim::HostError& e) {
    throw UsageError(source.origin + ": " + e.what());
  }
}

hostsim::media::PathFit parsePathFit(const std::string& text) {
  if (text == "none") return hostsim::media::PathFit::none;
  if (text == "contain") return hostsim::media::PathFit::contain;
  if (text == "cover") return hostsim::media::PathFit::cover;
  throw UsageError("--path-fit " + text + ": expected none, contain or cover");
}

} // namespace

std::pair<int32_t, int32_t> parseSize(const std::string& text, const std::string& flag) {
  const size_t x = text.find_first_of("xX");
  int32_t w = 0, h = 0;
  if (x == std::string::npos || !parsePositive(std::string_view(text).substr(0, x), kMaxSide, w) ||
      !parsePositive(std::string_view(text).substr(x + 1), kMaxSide, h))
    throw UsageError(flag + " " + text + ": expected WIDTHxHEIGHT in pixels, each 1 to " +
                     std::to_string(kMaxSide) + " (e.g. 1920x1080)");
  return {w, h};
}

// Every file the render reads, for the output to be compared with.
std::vector<std::filesystem::path> renderInputs(const RenderOptions& o, const ParamModel& model) {
  std::vector<std::filesystem::path> inputs = o.inputFiles; // audio, pictures, SVG, video...
  inputs.push_back(o.project);
  for (const PathSource& p : model.paths())
    if (!p.file.empty()) inputs.push_back(p.file);
  return inputs;
}

PreparedRender prepareRender(const RenderOptions& o, const hostsim::Module& module,
                             ParamModel params) {
  PreparedRender prepared;
  prepared.params = std::make_unique<ParamModel>(std::move(params));
  ParamModel& model = *prepared.params;
  RenderJob& job = prepared.job;
  job.module = &module;
  job.params = &model;

  if (!o.time.empty() && !o.range.empty())
    throw UsageError("--time " + o.time + " and --range " + o.range +
                     ": give one; --time picks the frame of a one-image output, --range frames");
  // Values: the flags over what the model holds (the project's).
  bool pathFlag = false;
  for (const auto& [key, text] : o.paramFlags) {
    model.setFromFlag(key, text);
    if (const ParamInfo* entry = model.find(key); entry && entry->type == phonarc::ParamType::path)
      pathFlag = true;
  }
  if (!o.pathSvg.empty() || !o.pathId.empty()) {
    if (o.pathSvg.empty())
      throw UsageError("--path-id " + o.pathId + ": names an element of --path-svg FILE");
    if (pathFlag) throw UsageError("--path and --path-svg: give the path one way");
    model.setPath(PathSource{{}, o.pathSvg, o.pathId, "--path-svg " + o.pathSvg.string()});
  }

  job.output = planOutput(o.output, o.depth);
  job.output.exr.compression = o.exrCompression;
  if (o.protocol != "smart" && o.protocol != "classic")
    throw UsageError("--protocol " + o.protocol + ": expected smart or classic");
  job.smart = o.protocol == "smart";
  job.draft = o.draft;
  if (o.downsample < 1 || o.downsample > 64)
    throw UsageError("--downsample " + std::to_string(o.downsample) + ": expected 1 to 64");
  if (o.jobs < 0) throw UsageError("--jobs " + std::to_string(o.jobs) + ": expected 1 or more");
  job.downsample = o.downsample;
  if (!o.pixelAspect.empty()) {
    const size_t colon = o.pixelAspect.find_first_of(":/");
    int32_t n = 0, d = 1;
    const std::string_view text = o.pixelAspect;
    if (colon == std::string::npos ? !parsePositive(text, 10000, n)
                                   : !parsePositive(text.substr(0, colon), 10000, n) ||
                                         !parsePositive(text.substr(colon + 1), 10000, d))
      throw UsageError("--pixel-aspect " + o.pixelAspect +
                       ": expected N:D, each 1 to 10000 (e.g. 1:1, 10:11)");
    job.aspectNum = n;
    job.aspectDen = d;
  }
  job.jobs = o.jobs > 0 ? o.jobs : availableProcessors();
  job.progress = progressWanted(o.quiet);

  // The layer the effect is applied to and what lies under it: colours or pictures fitted to
  // the frame; the layer takes the size of the picture under it (or its own) unless --size says.
  const hostsim::media::PictureFit pictureFit =
      parsePictureFit(o.backgroundFit, "--background-fit " + o.backgroundFit);
  SourceSpec under = openSource(o.background, "--background", true);
  SourceSpec own = openSource(o.layer, "--layer", false);
  int32_t width = 1920, height = 1080;
  if (!o.size.empty()) {
    std::tie(width, height) = parseSize(o.size, "--size");
  } else if (const SourceSpec* sized = under.picture ? &under : own.picture ? &own : nullptr) {
    width = sized->picture->width();
    height = sized->picture->height();
    if (width > kMaxSide || height > kMaxSide)
      throw UsageError(sized->text + " is " + std::to_string(width) + "x" + std::to_string(height) +
                       ": give a --size of at most " + std::to_string(kMaxSide) +
                       " pixels on a side");
  }
  job.width = (width + job.downsample - 1) / job.downsample;
  job.height = (height + job.downsample - 1) / job.downsample;
  const hostsim::Depth depth = job.output.depth;
  job.backdrop = makeSource(under, job.width, job.height, pictureFit, depth);
  if (own.empty())
    job.layer = hostsim::Image(job.width, job.height, depth); // transparent
  else
    job.layer = *makeSource(own, job.width, job.height, pictureFit, depth).still;
  if (under.color) job.videoBackground = *under.color;
  job.opacity = parseOpacity(o.opacity, "--opacity " + o.opacity);
  job.title = o.title;
  job.captions = o.captions;

  const hostsim::media::PathFit fit = parsePathFit(o.pathFit);
  for (const PathSource& source : model.paths()) {
    std::vector<hostsim::BezierPath> subpaths =
        resolvePath(source, width, height, fit, o.pathMargin);
    for (hostsim::BezierPath& path : subpaths) path = scalePath(std::move(path), job.downsample);
    job.paths.push_back(std::move(subpaths));
  }

  // The audio, then the frames it covers. "-" is standard input, kept in a private file that
  // the decoder and the video muxer both read; messages call it by that name.
  job.audioFile = o.audio;
  try {
    if (!o.decodedAudio && o.audio == "-") {
      prepared.standardInput =
          std::make_unique<hostsim::media::SpooledInput>(o.output.parent_path());
      job.audioFile = prepared.standardInput->path();
    }
  } catch (const hostsim::HostError& e) {
    throw Failure(e.what());
  }
  const std::string spooled = prepared.standardInput ? job.audioFile.string() : std::string();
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
    job.audio =
        o.decodedAudio ? o.decodedAudio : hostsim::media::openAudioFile(job.audioFile, warn);
  } catch (const hostsim::HostError& e) {
    throw Failure(shown(e.what()));
  }
  // A chunk of a plan is a picture only: the join muxes the sound once over the whole.
  if (o.chunk) job.audioFile.clear();
  const Rational fps = parseFps(o.fps);
  job.timebase = chooseTimebase(fps, framesForSamples(job.audio->frames(), fps));
  job.frames = chooseFrames(o, job.output, job.timebase);
  if (o.chunk) {
    job.videoTags = {{"sonotrace_frames",
                      std::to_string(job.frames.first) + "-" + std::to_string(job.frames.last)}};
    if (!o.planId.empty()) job.videoTags.emplace_back("sonotrace_plan", o.planId);
  }
  return prepared;
}

} // namespace sonotrace
