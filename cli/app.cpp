#include "app.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include <hostsim/error.h>
#include <hostsim/media/audio_file.h>
#include <hostsim/media/image_file.h>
#include <hostsim/media/svg.h>

#include "demo.h"
#include "errors.h"
#include "progress.h"
#include "scheduler.h"
#include "session.h"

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

std::string lowerExtension(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The frames a run renders: a one-frame output takes the frame at --time (or a one-frame
// --range); frame outputs take --range or every frame of the audio.
FrameRange chooseFrames(const RenderOptions& o, const OutputPlan& plan, const Timebase& tb) {
  if (plan.oneFrame()) {
    if (!o.range.empty()) {
      const FrameRange r = parseRange(o.range, tb.fps, tb.frames);
      if (r.count() != 1)
        throw UsageError("--range " + o.range + ": -o " + plan.path.string() +
                         " holds one frame; pick it with --time SECONDS or a one-frame --range");
      return r;
    }
    Rational t{0, 1};
    if (!o.time.empty() && !parseDecimal(o.time, t))
      throw UsageError("--time " + o.time + ": expected seconds from 0, e.g. 1.5");
    const int64_t frame = frameAtSeconds(t, tb.fps);
    if (frame >= tb.frames)
      throw UsageError("--time " + o.time + ": past the end of the audio (" +
                       std::to_string(tb.frames) + " frames, the last at " +
                       numberText(tb.seconds(tb.frames - 1)) + "s)");
    return {frame, frame};
  }
  if (!o.time.empty())
    throw UsageError("--time " + o.time +
                     ": picks the frame of a one-image output (.svg, or a .png/.exr file); "
                     "choose frames with --range");
  if (!o.range.empty()) return parseRange(o.range, tb.fps, tb.frames);
  return {0, tb.frames - 1};
}

hostsim::BezierPath resolvePath(const PathSource& source) {
  if (source.file.empty()) {
    try {
      return hostsim::media::parseSvgPathData(source.data);
    } catch (const hostsim::HostError& e) {
      throw UsageError(source.origin + ": " + e.what());
    }
  }
  try {
    return hostsim::media::readSvgPath(source.file, source.id);
  } catch (const hostsim::HostError& e) {
    throw UsageError(source.origin + ": " + e.what());
  }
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

PreparedRender prepareRender(const RenderOptions& o, const hostsim::Module& module,
                             ParamModel params) {
  PreparedRender prepared;
  prepared.params = std::make_unique<ParamModel>(std::move(params));
  ParamModel& model = *prepared.params;
  RenderJob& job = prepared.job;
  job.module = &module;
  job.params = &model;

  // Values: the project first, then the flags over it.
  if (!o.project.empty()) model.loadProject(o.project);
  bool pathFlag = false;
  for (const auto& [key, text] : o.paramFlags) {
    model.setFromFlag(key, text);
    if (const ParamInfo* entry = model.find(key); entry && entry->type == phonarc::ParamType::path)
      pathFlag = true;
  }
  if (!o.pathSvg.empty() || !o.pathId.empty()) {
    if (o.pathSvg.empty() || o.pathId.empty())
      throw UsageError("--path-svg FILE and --path-id ID go together");
    if (pathFlag) throw UsageError("--path and --path-svg: give the path one way");
    model.setPath(PathSource{{}, o.pathSvg, o.pathId, "--path-svg " + o.pathSvg.string()});
  }

  job.output = planOutput(o.output, o.depth);
  if (o.protocol != "smart" && o.protocol != "classic")
    throw UsageError("--protocol " + o.protocol + ": expected smart or classic");
  job.smart = o.protocol == "smart";
  job.draft = o.draft;
  if (o.downsample < 1 || o.downsample > 64)
    throw UsageError("--downsample " + std::to_string(o.downsample) + ": expected 1 to 64");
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

  // The layer: its full size, then as rendered.
  std::optional<phonarc::Pixel8> color;
  std::optional<hostsim::Image> image;
  if (!o.background.empty()) {
    if (const auto c = parseColor(o.background)) {
      color = toPixel8(*c);
    } else if (lowerExtension(o.background) == ".png") {
      try {
        image = hostsim::media::readPng(o.background, job.output.depth == hostsim::Depth::bits32
                                                          ? hostsim::Depth::bits32
                                                          : job.output.depth);
      } catch (const hostsim::HostError& e) {
        throw Failure(std::string("--background: ") + e.what());
      }
    } else {
      throw UsageError("--background " + o.background +
                       ": expected a colour (#rrggbb, #rrggbbaa, a CSS name) or a .png image");
    }
  }
  int32_t width = 1920, height = 1080;
  if (!o.size.empty()) std::tie(width, height) = parseSize(o.size, "--size");
  if (image) {
    if (o.size.empty()) {
      width = image->width();
      height = image->height();
    } else if (image->width() != width || image->height() != height) {
      throw UsageError("--background " + o.background + " is " + std::to_string(image->width()) +
                       "x" + std::to_string(image->height()) + " but --size is " + o.size +
                       "; give an image of the layer's size, or leave --size out");
    }
    if (width > kMaxSide || height > kMaxSide)
      throw UsageError("--background " + o.background + ": at most " + std::to_string(kMaxSide) +
                       " pixels on a side");
  }
  job.width = (width + job.downsample - 1) / job.downsample;
  job.height = (height + job.downsample - 1) / job.downsample;
  if (image)
    job.layer = downsampleImage(*image, job.downsample);
  else
    job.layer = solidImage(job.width, job.height, job.output.depth,
                           color.value_or(phonarc::Pixel8{0, 0, 0, 0}));
  if (color) job.videoBackground = *color;

  for (const PathSource& source : model.paths())
    job.paths.push_back(scalePath(resolvePath(source), job.downsample));

  // The audio, then the frames it covers.
  try {
    job.audio =
        o.decodedAudio
            ? o.decodedAudio
            : std::make_shared<const hostsim::AudioClip>(hostsim::media::decodeAudioFile(o.audio));
  } catch (const hostsim::HostError& e) {
    throw Failure(e.what());
  }
  job.audioFile = o.audio;
  const Rational fps = parseFps(o.fps);
  job.timebase = chooseTimebase(fps, framesForSamples(job.audio->frames(), fps));
  job.frames = chooseFrames(o, job.output, job.timebase);
  return prepared;
}

namespace {

void addRenderOptions(CLI::App& render, RenderOptions& o, const ParamModel& model,
                      std::vector<std::pair<std::string, CLI::Option*>>& paramOptions,
                      std::map<std::string, std::string>& paramValues) {
  render.add_option("AUDIO", o.audio, "Audio file (WAV, AIFF, FLAC, MP3, Ogg, Opus, M4A, MP4...)")
      ->required();
  render
      .add_option("-o,--output", o.output,
                  "A folder or name_%05d.png: PNG frames; name_%05d.exr: EXR frames; .mp4, .mov, "
                  ".webm: video with the audio; .svg or a .png/.exr file: the frame at --time")
      ->required();
  render.add_option("--project", o.project,
                    "JSON project: parameter keys as the flags (without --), each a value or "
                    "keyframes [{\"time\": seconds, \"value\": ...}]; flags override it");
  render.add_option("--fps", o.fps, "Frames per second: 30, 25, 23.976, 29.97, 30000/1001...")
      ->capture_default_str();
  render.add_option("--range", o.range,
                    "Frames A-B (inclusive), A-, A, or seconds 1.5s-3s (default: all frames)");
  render.add_option("--size", o.size, "Layer size WIDTHxHEIGHT (default 1920x1080)");
  render.add_option(
      "--background", o.background,
      "The layer under the effect: a colour (#rrggbb, #rrggbbaa, a CSS name) or a .png image "
      "(default transparent); see --composite-on-original");
  render.add_option("--path-svg", o.pathSvg, "Take the path from this SVG file (with --path-id)");
  render.add_option("--path-id", o.pathId, "Element id of the path in --path-svg");
  render.add_option("--depth", o.depth,
                    "Bits per channel: 8 or 16 for PNG (default 8), 32 for EXR; video: the "
                    "render depth (default 16 for .mov, else 8)");
  render.add_option("--time", o.time, "Seconds: the frame of a one-image output (default 0)");
  render.add_option("--protocol", o.protocol, "Render command: smart or classic")
      ->capture_default_str();
  render.add_flag("--draft", o.draft, "Low render quality (faster)");
  render.add_option("--pixel-aspect", o.pixelAspect, "Pixel aspect ratio N:D (default 1:1)");
  render.add_option("--downsample", o.downsample,
                    "Render at 1/N of the size on both axes (a preview)");
  render.add_option("--jobs,-j", o.jobs, "Frames rendered at once (default: every processor)");
  render.add_flag("--quiet,-q", o.quiet, "No progress line");

  for (const ParamInfo* entry : model.settable()) {
    std::string help = entry->name + ": " + entry->accepted();
    const std::string shown = entry->kind().show(*entry, entry->defaultValue());
    if (!shown.empty()) help += " (default " + shown + ")";
    CLI::Option* opt = render.add_option("--" + entry->key, paramValues[entry->key], help);
    opt->group("Effect parameters (as the module declares them)");
    if (entry->type == phonarc::ParamType::checkbox) opt->expected(0, 1);
    paramOptions.emplace_back(entry->key, opt);
  }
}

int printError(const std::string& message, int status) {
  std::fprintf(stderr, "sonotrace: %s\n", message.c_str());
  return status;
}

bool wantsRender(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.empty() || a[0] == '-') continue;
    return a == "render";
  }
  return false;
}

int runParsed(int argc, char** argv) {
  CLI::App app("Sonotrace: draws the waveform of a sound file as an anti-aliased stroke, "
               "through the effect module loaded by its own stand-in host.",
               "sonotrace");
  app.require_subcommand(1);
  // A repeated flag takes its last value, so a script can append overrides.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_version_flag("--version", "sonotrace 2.6");

  std::filesystem::path infoModule;
  CLI::App* info = app.add_subcommand(
      "info", "Show the module's registration, its parameters as declared and its about text");
  info->add_option("MODULE", infoModule, "Module file (default: Phonarc.so beside sonotrace)");

  RenderOptions renderOptions;
  CLI::App* render = app.add_subcommand("render", "Render a sound file's waveform");
  std::optional<hostsim::Module> module;
  std::optional<ParamModel> model;
  std::vector<std::pair<std::string, CLI::Option*>> paramOptions;
  std::map<std::string, std::string> paramValues;
  if (wantsRender(argc, argv)) {
    // The parameter flags come from the module's declarations, so it is loaded before parsing.
    module.emplace(loadModule());
    model.emplace(declaredParams(*module));
    addRenderOptions(*render, renderOptions, *model, paramOptions, paramValues);
  } else {
    render->allow_extras();
  }

  DemoOptions demoOptions;
  CLI::App* demo = app.add_subcommand(
      "demo", "Render a built-in example: DIR/demo.mp4 (PNG frames without ffmpeg), DIR/demo.png "
              "and DIR/demo.svg");
  demo->add_option("-o,--output", demoOptions.folder, "Output folder")->capture_default_str();
  demo->add_option("--jobs,-j", demoOptions.jobs, "Frames rendered at once");
  demo->add_flag("--quiet,-q", demoOptions.quiet, "No progress line");

  if (argc <= 1) {
    std::cout << app.help();
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e); // --help, --version
    std::string which = "sonotrace";
    for (const CLI::App* sub : app.get_subcommands()) which += " " + sub->get_name();
    return printError(std::string(e.what()) + " (see " + which + " --help)", kExitUsage);
  }

  if (info->parsed()) {
    const hostsim::Module m = loadModule(infoModule);
    std::cout << describeModule(m);
    return 0;
  }
  if (demo->parsed()) {
    runDemo(demoOptions);
    return 0;
  }
  for (const auto& [key, opt] : paramOptions)
    if (opt->count() > 0) renderOptions.paramFlags.emplace_back(key, paramValues[key]);
  PreparedRender prepared = prepareRender(renderOptions, *module, std::move(*model));
  runRender(prepared.job);
  if (!renderOptions.quiet) {
    const RenderJob& job = prepared.job;
    std::printf("sonotrace: wrote %s (%lld frame%s from %lld, %dx%d, %lld/%lld fps)\n",
                job.output.path.string().c_str(), static_cast<long long>(job.frames.count()),
                job.frames.count() == 1 ? "" : "s", static_cast<long long>(job.frames.first),
                job.width, job.height, static_cast<long long>(job.timebase.fps.num),
                static_cast<long long>(job.timebase.fps.den));
  }
  return 0;
}

} // namespace

int runCommandLine(int argc, char** argv) {
  try {
    return runParsed(argc, argv);
  } catch (const UsageError& e) {
    return printError(e.what(), kExitUsage);
  } catch (const Cancelled&) {
    return printError("interrupted; no partial output was left", kExitCancelled);
  } catch (const Failure& e) {
    return printError(e.what(), kExitFailure);
  } catch (const hostsim::HostError& e) {
    return printError(e.what(), kExitFailure);
  } catch (const std::bad_alloc&) {
    return printError("out of memory; try a smaller --size or fewer --jobs", kExitFailure);
  } catch (const std::exception& e) {
    return printError(e.what(), kExitFailure);
  }
}

} // namespace sonotrace
