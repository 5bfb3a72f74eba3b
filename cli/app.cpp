/*
 * Turns a command line into a finished render, or into one of the commands beside it, and maps
 * failures to exit statuses. The module is loaded before parsing because its declared parameters
 * become flags. After parsing, the project is read first, the flags are laid over it, and the
 * merged options become a self-contained job that is checked against existing files and then run.
 * Errors travel as exceptions up to the outermost function, which prints one line and picks the
 * status; mistakes in the flags themselves are explained on the spot with the nearest known name.
 */
#include "app.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <set>

#include <CLI/CLI.hpp>

#include <hostsim/error.h>
#include <hostsim/media/audio_file.h>
#include <hostsim/media/image_file.h>
#include <hostsim/media/svg.h>

#include "demo.h"
#include "errors.h"
#include "join.h"
#include "plan.h"
#include "preview/preview.h"
#include "progress.h"
#include "safety.h"
#include "scheduler.h"
#include "session.h"

namespace sonotrace {
namespace {

// Largest frame side in pixels. It limits a typed size and also a size taken from a picture, so
// neither route gets past it.
constexpr int32_t kMaxSide = 16384;

// Reads plain decimal digits only: a sign, a space or an empty text fails, while leading zeros
// pass. The cap of nine digits keeps v at or below 999,999,999, so neither the sum nor the final
// narrowing to 32 bits can overflow, whatever the limit. On failure out keeps its old value, which
// callers rely on for their defaults.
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
    // Without --time a one-frame output takes frame 0. The range is inclusive at both ends, so the
    // same number twice means one frame.
    const int64_t frame = o.time.empty() ? 0 : parseTimeFlag(o.time, tb.fps, tb.frames);
    return {frame, frame};
  }
  if (!o.time.empty())
    throw UsageError("--time " + o.time +
                     ": picks the frame of a one-image output (.svg, or a .png/.exr file); "
                     "choose frames with --range");
  if (!o.range.empty()) return parseRange(o.range, tb.fps, tb.frames);
  // The last index is inclusive: 90 frames give 0 to 89.
  return {0, tb.frames - 1};
}

// Every shape drawn is one effect instance per subpath and frame; past this many a render would
// crawl rather than fail.
constexpr size_t kMaxSubpaths = 1000;

// Loads one path source as subpaths placed in a frame of width by height. Inline path data is used
// when the source names no file. The count is checked before fitting, so 1000 subpaths pass and
// 1001 are refused without further work. Errors from the SVG reader and the fitting come back as
// usage errors that begin with the source's origin, so the user sees which flag or project entry
// is meant.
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
    // Fits the subpaths in place, all in one call, so they are placed as one group.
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

// Splits at the first x or X and needs a valid number on both sides. "1920x1080" splits at index 4
// into 1920 and 1080; "1920x" fails on the empty second half, and "1x2x3" fails because "2x3" is
// not all digits. The flag name is a parameter so that the message can name whichever flag
// supplied the text.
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
  // Added without a check, so the entry is an empty path when no project was named.
  inputs.push_back(o.project);
  for (const PathSource& p : model.paths())
    if (!p.file.empty()) inputs.push_back(p.file);
  return inputs;
}

// Builds everything a render needs from the merged options, without writing any output. Bad option
// values raise UsageError; audio that can't be read raises Failure. The order matters: the output
// plan comes before the sources, which need its depth, and before the frame choice, which asks
// whether it holds one frame; the audio comes before the timebase, which needs its length. The job
// keeps a bare pointer to the module, so the module must outlive the result.
PreparedRender prepareRender(const RenderOptions& o, const hostsim::Module& module,
                             ParamModel params) {
  PreparedRender prepared;
  // The model moves to the heap because the job points at it: the address stays the same when the
  // PreparedRender is moved to the caller.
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
  // Flags are applied in the order given, over the values already in the model. Only a path set by
  // a flag is noted here, so a path that came from the project doesn't clash with --path-svg
  // below.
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
    // With no separator the whole text is the numerator and d stays 1, so "2" means 2:1. Otherwise
    // both halves must parse: "10:11" and "10/11" both give 10 and 11.
    if (colon == std::string::npos ? !parsePositive(text, 10000, n)
                                   : !parsePositive(text.substr(0, colon), 10000, n) ||
                                         !parsePositive(text.substr(colon + 1), 10000, d))
      throw UsageError("--pixel-aspect " + o.pixelAspect +
                       ": expected N:D, each 1 to 10000 (e.g. 1:1, 10:11)");
    job.aspectNum = n;
    job.aspectDen = d;
  }
  // Zero jobs means that no number was chosen, and the processor count decides. Negative numbers
  // were refused above.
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
  // Rounds up, so that no side reaches zero and a partial last pixel is kept: 1080 at a downsample
  // of 7 gives (1080 + 6) / 7 = 155, where plain division would give 154.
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

  const hostsim::media::PathFit fit = parsePathFit(o.pathFit);
  // Paths are fitted in the full-size frame and only then scaled down. The margin is therefore
  // measured in full-size pixels and a draft at a lower resolution keeps the same layout.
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
    // Audio that arrives already decoded is used as it is, so standard input isn't read for it.
    // The spooled file belongs to the returned PreparedRender and must stay with the job, whose
    // audioFile points to it.
    if (!o.decodedAudio && o.audio == "-") {
      prepared.standardInput = std::make_unique<hostsim::media::SpooledInput>();
      job.audioFile = prepared.standardInput->path();
    }
  } catch (const hostsim::HostError& e) {
    throw Failure(e.what());
  }
  // Empty unless standard input was spooled, in which case messages are rewritten. Only a leading
  // "path: " is matched and only the path is replaced, so "path: bad header" reads "standard
  // input: bad header". The text is captured by value, as is the lambda itself in the warning
  // callback, so neither refers to this function's locals.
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
  // The audio length in samples is turned into a frame count at the requested rate, and the
  // timebase is chosen from both. The frame selection below is checked against that timebase, not
  // against the raw rate.
  job.timebase = chooseTimebase(fps, framesForSamples(job.audio->frames(), fps));
  job.frames = chooseFrames(o, job.output, job.timebase);
  return prepared;
}

namespace {

// The settings' flags, and one flag per declared parameter. What each flag received is kept
// by its project key (or its flag name), so it can override the project.
struct GivenFlags {
  // CLI11 writes parsed values through references into these two maps. A std::map keeps its
  // elements in place when others are added, which those references depend on; a container that
  // relocates its elements would leave them dangling. The object must also stay alive and unmoved
  // until parsing is done.
  std::map<std::string, std::string> texts;
  std::map<std::string, bool> toggles;
  std::vector<std::pair<const RenderSetting*, CLI::Option*>> settings;
  std::vector<std::pair<std::string, CLI::Option*>> params;
};

// Binds each flag to its slot in the maps and records the option, so that its count can later tell
// a given flag from an untouched one. A setting without a project key is stored under its flag
// text, and the later lookups must build the same id.
void addRenderOptions(CLI::App& render, const ParamModel& model, GivenFlags& given) {
  for (const RenderSetting& s : renderSettings()) {
    const std::string id = s.key ? s.key : s.flags;
    CLI::Option* opt = s.form == RenderSetting::Form::toggle
                           ? render.add_flag(s.flags, given.toggles[id], s.help)
                           : render.add_option(s.flags, given.texts[id], s.help);
    given.settings.emplace_back(&s, opt);
  }
  for (const ParamInfo* entry : model.settable()) {
    std::string help = entry->name + ": " + entry->accepted();
    const std::string shown = entry->kind().show(*entry, entry->defaultValue());
    if (!shown.empty()) help += " (default " + shown + ")";
    CLI::Option* opt = render.add_option("--" + entry->key, given.texts[entry->key], help);
    opt->group("Effect parameters (as the module declares them)");
    // Lets a checkbox flag stand alone or carry a value.
    if (entry->type == phonarc::ParamType::checkbox) opt->expected(0, 1);
    given.params.emplace_back(entry->key, opt);
  }
}

// `--project NAME`: a bare name (no folder, no extension) is one of the presets shipped beside
// the command.
std::filesystem::path projectFile(const std::filesystem::path& given) {
  // Anything that looks like a path, or exists under that bare name, is returned untouched, so a
  // local file wins over a preset of the same name. A path that doesn't exist also passes; opening
  // it is left to the loader.
  if (given.has_parent_path() || given.has_extension() || std::filesystem::exists(given))
    return given;
  const std::filesystem::path dir = hostsim::moduleBesideExecutable().parent_path();
  std::vector<std::string> names;
  for (const std::filesystem::path& folder :
       {dir / "presets", dir / "../share/sonotrace/presets"}) {
    const std::filesystem::path preset = folder / (given.string() + ".json");
    if (std::filesystem::is_regular_file(preset)) return preset;
    // With an error code, a folder that is absent gives an empty listing instead of an exception,
    // and the search goes on to the next one. The names collected serve only the error message.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  std::string message = "--project " + given.string() + ": no such file or preset";
  if (const std::string near = nearestName(given.string(), names); !near.empty())
    message += "; did you mean " + near + "?";
  else if (!names.empty())
    message += "; the presets are " + [&] {
      std::string all;
      for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
      return all;
    }();
  throw UsageError(message);
}

int printError(const std::string& message, int status) {
  std::fprintf(stderr, "sonotrace: %s\n", message.c_str());
  return status;
}

// The subcommand named on the command line, if any.
std::string_view subcommandOf(int argc, char** argv) {
  // Takes the first word that doesn't start with "-". It runs before the real parser, just to
  // decide whose flags to declare, and an unknown word is returned as it stands for the parser to
  // reject.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.empty() || a[0] == '-') continue;
    return a;
  }
  return {};
}

// A parse error with what the user most likely meant: the nearest flag or subcommand, or how to
// give a file whose name starts with "-".
std::string explainParseError(const CLI::ParseError& e, const CLI::App& app,
                              const std::vector<std::string>& extras) {
  // The command as typed so far, such as "sonotrace render", used to point to the matching help.
  // Called without arguments, get_subcommands returns the parsed ones; with an empty filter, as
  // further down, it returns all that are declared.
  std::string which = "sonotrace";
  for (const CLI::App* sub : app.get_subcommands()) which += " " + sub->get_name();
  std::string message = e.what();
  std::vector<std::string> names;
  const CLI::App* scope = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
  for (const CLI::Option* opt : scope->get_options())
    for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
  for (const std::string& extra : extras) {
    // A lone "-" is left alone, since it stands for standard input. An existing file is tested
    // before the spelling hint, because for "-take.wav" advice about flags would mislead.
    if (extra.size() > 1 && extra[0] == '-') {
      if (std::filesystem::exists(extra))
        return extra +
               ": looks like a flag; to give a file whose name starts with \"-\", put it "
               "after -- (" +
               which + " ... -- " + extra + ")";
      // Drops a value attached with "=", so "--widht=4" is compared as "--widht".
      const std::string flag = extra.substr(0, extra.find('='));
      std::string hint = nearestName(flag, names);
      return flag + ": no such flag" + (hint.empty() ? "" : "; did you mean " + hint + "?") +
             " (see " + which + " --help)";
    }
    // A plain word counts as a mistyped command only while no command has been recognised; after
    // one, it falls through to the parser's own message.
    if (app.get_subcommands().empty()) {
      std::vector<std::string> subs;
      for (const CLI::App* sub : app.get_subcommands({})) subs.push_back(sub->get_name());
      const std::string hint = nearestName(extra, subs);
      return extra + ": no such command" + (hint.empty() ? "" : "; did you mean " + hint + "?") +
             " (see sonotrace --help)";
    }
  }
  return message + " (see " + which + " --help)";
}

int runParsed(int argc, char** argv) {
  CLI::App app("Sonotrace: draws the waveform of a sound file as an anti-aliased stroke, "
               "through the effect module loaded by its own stand-in host.",
               "sonotrace");
  app.require_subcommand(1);
  app.allow_extras(); // reported by explainParseError, with a suggestion
  // A repeated flag takes its last value, so a script can append overrides.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_version_flag("--version", "sonotrace 2.6");

  std::filesystem::path infoModule;
  CLI::App* info = app.add_subcommand(
      "info", "Show the module's registration, its parameters as declared and its about text");
  info->add_option("MODULE", infoModule, "Module file (default: Phonarc.so beside sonotrace)");

  CLI::App* render = app.add_subcommand("render", "Render a sound file's waveform");
  // plan takes every render flag, to hand them on to each chunk.
  CLI::App* plan = app.add_subcommand(
      "plan", "Split renders into chunks for a job runner: prints one render command per chunk, "
              "then the joins");
  PlanOptions planOptions;
  // Filled only for the commands that need the parameter flags, so join and demo parse without
  // loading a module here. It is declared before the model and the prepared render, and so is
  // destroyed after both, which the job's pointer to it needs.
  std::optional<hostsim::Module> module;
  std::optional<ParamModel> model;
  GivenFlags given;
  CLI::App* preview = app.add_subcommand(
      "preview", "Tune a look live: serve a page on this machine whose frames the module renders, "
                 "with the audio playing, keyframes and the project saved; until Ctrl-C. Takes "
                 "the flags of render; --project FILE is written when the page saves");
  PreviewOptions previewOptions;
  preview
      ->add_option("--port", previewOptions.port,
                   "Port on 127.0.0.1 (default: a free one); the address is printed")
      ->check(CLI::Range(1, 65535));
  const std::string_view wanted = subcommandOf(argc, argv);
  if (wanted == "render" || wanted == "preview" || wanted == "plan") {
    // The parameter flags come from the module's declarations, so it is loaded before parsing.
    module.emplace(loadModule());
    // The flags must exist before app.parse runs, or each parameter flag would be reported as
    // unknown. Just the command in use receives them.
    model.emplace(declaredParams(*module));
    CLI::App& takesFlags = wanted == "render" ? *render : wanted == "preview" ? *preview : *plan;
    addRenderOptions(takesFlags, *model, given);
    if (wanted == "plan") addPlanOptions(*plan, planOptions);
  }
  render->allow_extras();
  preview->allow_extras();
  plan->allow_extras();

  JoinOptions joinOptions;
  CLI::App* join = app.add_subcommand(
      "join", "Check the parts of a split render and join them (videos without re-encoding)");
  addJoinOptions(*join, joinOptions);

  DemoOptions demoOptions;
  CLI::App* demo = app.add_subcommand(
      "demo", "Render a built-in example into the folder -o DIR: DIR/demo.mp4 (PNG frames "
              "without ffmpeg), DIR/demo.png and DIR/demo.svg");
  demo->add_option("-o,--output", demoOptions.folder, "Output folder DIR")->capture_default_str();
  demo->add_option("--jobs,-j", demoOptions.jobs, "Frames rendered at once")
      ->check(CLI::Range(1, 1024));
  demo->add_flag("--quiet,-q", demoOptions.quiet, "No progress line");

  if (argc <= 1) {
    std::cout << app.help();
    return kExitUsage;
  }
  // "--" ends the flags: what follows is the AUDIO (or MODULE) file, whatever its name looks like.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> audioAfterFlags;
  if (const auto dashes = std::find(args.begin(), args.end(), "--"); dashes != args.end()) {
    // The distance counts "--" itself, so 2 means exactly one file after it. Both are then removed
    // from the arguments: in "render -o a.png -- -x.wav" the parser sees only the first three
    // words, and -x.wav is kept aside.
    if (args.end() - dashes != 2) return printError("--: expected one file after it", kExitUsage);
    audioAfterFlags = *(dashes + 1);
    args.erase(dashes, args.end());
  }
  std::reverse(args.begin(), args.end()); // CLI11 takes them last first
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    // CLI11 also raises --help and --version as parse errors, with exit code 0; app.exit prints
    // their text.
    if (e.get_exit_code() == 0) return app.exit(e); // --help, --version
    // When no command was recognised, the first plain word is the likely misspelling: "sonotrace
    // rendr a.wav" passes on "rendr", not the file name.
    std::vector<std::string> words;
    for (int i = 1; i < argc && app.get_subcommands().empty(); ++i)
      if (argv[i][0] != '-') {
        words.emplace_back(argv[i]);
        break;
      }
    return printError(explainParseError(e, app, words), kExitUsage);
  }
  // Every command takes extras (they inherit the app's setting) so that they are explained here.
  std::vector<const CLI::App*> scopes = {&app};
  for (const CLI::App* sub : app.get_subcommands({})) scopes.push_back(sub);
  for (const CLI::App* scope : scopes) {
    // Leftover words didn't stop the parser, so the matching error is built by hand here and
    // explained like a thrown one. Without this check a mistyped flag would be silently ignored.
    if (!scope->remaining().empty())
      return printError(
          explainParseError(CLI::ExtrasError(scope->remaining()), app, scope->remaining()),
          kExitUsage);
  }

  if (info->parsed()) {
    if (audioAfterFlags) infoModule = *audioAfterFlags;
    // A foreign module is described from its file and returns before loadModule is reached.
    if (!infoModule.empty() && hostsim::isForeignModule(infoModule)) {
      std::cout << describeForeignModule(infoModule);
      return 0;
    }
    const hostsim::Module m = loadModule(infoModule);
    std::cout << describeModule(m);
    return 0;
  }
  if (demo->parsed()) {
    runDemo(demoOptions);
    return 0;
  }
  if (join->parsed()) {
    runJoin(joinOptions);
    return 0;
  }

  // The project first, then every flag given over it.
  RenderOptions options;
  std::set<std::string> flagKeys;
  // A file after "--" never reaches the parser, so its option has a count of zero and must be
  // counted as given here. This relies on the audio being the first entry of renderSettings() and
  // having the key "audio", under which the text is stored below.
  const auto isGiven = [&](const RenderSetting* s, const CLI::Option* opt) {
    return opt->count() > 0 || (audioAfterFlags && s == &renderSettings().front());
  };
  if (audioAfterFlags) given.texts["audio"] = *audioAfterFlags;
  if (preview->parsed()) {
    // The page starts from the project with the flags over it; it reads them itself.
    for (const auto& [setting, opt] : given.settings) {
      if (!isGiven(setting, opt)) continue;
      if (std::string_view(setting->flags) == "--project")
        previewOptions.project = given.texts["--project"];
      // Settings without a project key, other than the project itself, aren't passed to the
      // preview.
      if (!setting->key) continue;
      const std::string key = setting->key;
      if (setting->form == RenderSetting::Form::toggle)
        previewOptions.settings.emplace_back(key, given.toggles[key]);
      else
        previewOptions.settings.emplace_back(key, given.texts[key]);
    }
    for (const auto& [key, opt] : given.params)
      if (opt->count() > 0) previewOptions.paramFlags.emplace_back(key, given.texts[key]);
    return runPreview(previewOptions, *module, *model);
  }
  // Collected before the project is loaded, so the loader knows which keys the command line
  // overrides.
  for (const auto& [setting, opt] : given.settings)
    if (isGiven(setting, opt) && setting->key) flagKeys.insert(setting->key);
  // The project is found under its flag text, so its setting must have no key and flags of exactly
  // "--project".
  if (!given.texts["--project"].empty()) {
    options.project = projectFile(given.texts["--project"]);
    loadRenderProject(options.project, options, *model, flagKeys);
  }
  // Runs after the project is loaded so that the flags win. Toggles become "on" or "off" to share
  // the text route of the other settings. The last argument labels errors as the user would type
  // them, such as "--fps 30", with the long name preferred and no value after a toggle.
  for (const auto& [setting, opt] : given.settings) {
    if (!isGiven(setting, opt) || std::string_view(setting->flags) == "--project") continue;
    const std::string id = setting->key ? setting->key : setting->flags;
    const bool toggle = setting->form == RenderSetting::Form::toggle;
    const std::string text = toggle ? (given.toggles[id] ? "on" : "off") : given.texts[id];
    const std::string flag = !opt->get_lnames().empty()   ? "--" + opt->get_lnames().front()
                             : !opt->get_snames().empty() ? "-" + opt->get_snames().front()
                                                          : opt->get_name();
    applySetting(*setting, options, text, flag + (toggle ? "" : " " + text));
  }
  // The other commands have returned by now, so this is plan or render. The two checks wait until
  // here because audio and output may come from either the project or the flags.
  const std::string command = plan->parsed() ? "plan" : "render";
  if (options.audio.empty())
    throw UsageError(command +
                     ": no AUDIO file given (as the argument, or \"audio\" in a project)");
  if (options.output.empty())
    throw UsageError(command + ": no output given (-o, or \"output\" in a project)");
  // Kept as text; prepareRender parses them over the project's values.
  for (const auto& [key, opt] : given.params)
    if (opt->count() > 0) options.paramFlags.emplace_back(key, given.texts[key]);
  if (plan->parsed()) {
    runPlan(planOptions, options, givenRenderFlags(*plan), *module, std::cout);
    return 0;
  }

  // The model is moved from here on; use prepared.params instead.
  PreparedRender prepared = prepareRender(options, *module, std::move(*model));
  // A chunk's outputs were cleared when its plan was made; a retry replaces its own attempt.
  if (options.chunk) makeChunkFolder(prepared.job.output);
  // Must stay ahead of runRender, so that the output is compared with the inputs and existing
  // files before anything is rendered.
  guardOutputs(prepared.job.output, prepared.job.frames, renderInputs(options, *prepared.params),
               options.chunk ? Overwrite::always : options.overwrite);
  runRender(prepared.job);
  if (!options.quiet) {
    const RenderJob& job = prepared.job;
    // A stream on standard output keeps the summary off it.
    const bool stream = job.output.kind == OutputKind::video &&
                        job.output.video == hostsim::media::VideoFormat::stream;
    // The casts match %lld, since a 64-bit integer type is long on some platforms and long long on
    // others.
    std::fprintf(stream ? stderr : stdout,
                 "sonotrace: wrote %s (%lld frame%s from %lld, %dx%d, %lld/%lld fps)\n",
                 job.output.path.string().c_str(), static_cast<long long>(job.frames.count()),
                 job.frames.count() == 1 ? "" : "s", static_cast<long long>(job.frames.first),
                 job.width, job.height, static_cast<long long>(job.timebase.fps.num),
                 static_cast<long long>(job.timebase.fps.den));
  }
  return 0;
}

} // namespace

// The one place where exceptions become exit statuses. Handlers are tried from top to bottom, so
// the std::exception one must stay last: placed earlier, it would catch bad_alloc too and lose the
// advice on memory.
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
