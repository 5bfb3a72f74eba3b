/*
 * Builds the sonotrace parser, runs the one subcommand the words name and turns exceptions into
 * one line on stderr and an exit status. For render, preview and plan, the words are scanned
 * before parsing, because the chosen effect's module must be loaded to know which parameter flags
 * exist. What those flags received is gathered in GivenFlags and laid over the project afterwards,
 * so a flag wins wherever it stands. The parser refers to local variables of runParsed, which must
 * therefore stay in place while it is in use.
 */
#include "commands/command_line.h"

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

#include "base/errors.h"
#include "base/progress.h"
#include "base/safety.h"
#include "base/scheduler.h"
#include "commands/captions.h"
#include "commands/demo.h"
#include "commands/join.h"
#include "commands/plan.h"
#include "preview/preview.h"
#include "run/prepare.h"
#include "run/session.h"

namespace sonotrace {
namespace {

// The settings' flags, and one flag per declared parameter. What each flag received is kept
// by its project key (or its flag name), so it can override the project.
struct GivenFlags {
  // The parser writes through references to the mapped strings. std::map doesn't move its entries
  // when keys are added, so earlier bindings stay valid while addRenderOptions goes on inserting.
  std::map<std::string, std::string> texts;
  std::map<std::string, bool> toggles;
  // Points at rows of the renderSettings() table; isGiven compares these addresses, so rows must
  // not be copied.
  std::vector<std::pair<const RenderSetting*, CLI::Option*>> settings;
  std::vector<std::pair<std::string, CLI::Option*>> params;
};

// Registers two groups of flags: the fixed settings from the table, then one per settable
// parameter of the loaded module. Each option is remembered beside its setting or key, so that its
// count can later tell a given flag from an absent one.
void addRenderOptions(CLI::App& render, const ParamModel& model, GivenFlags& given) {
  for (const RenderSetting& s : renderSettings()) {
    // A setting with no project key is filed under its flag spelling, which is why the project
    // path is later found as texts["--project"].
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
    // A checkbox flag may stand alone or carry one value.
    if (entry->type == phonarc::ParamType::checkbox) opt->expected(0, 1);
    given.params.emplace_back(entry->key, opt);
  }
}

// The folders of the presets shipped beside the command.
std::vector<std::filesystem::path> presetFolders() {
  // Covers two layouts: presets next to the executable, and an installed tree with share beside
  // the executable's folder. projectFile searches them in this order.
  const std::filesystem::path dir = hostsim::moduleBesideExecutable().parent_path();
  return {dir / "presets", dir / "../share/sonotrace/presets"};
}

// A file of the shipped presets, however it is named: never a place to save to.
bool isShippedPreset(const std::filesystem::path& file) {
  // Compares the folders themselves rather than their spelling, so a path through ".." or a
  // symbolic link still matches. weakly_canonical accepts a file that doesn't exist yet, and a
  // presets folder that is missing counts as no match.
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(file, ec).parent_path();
  for (const std::filesystem::path& presets : presetFolders())
    if (std::filesystem::equivalent(folder, presets, ec)) return true;
  return false;
}

// `--project NAME`: a bare name (no folder, no extension) is one of the presets shipped beside
// the command.
std::filesystem::path projectFile(const std::filesystem::path& given) {
  // A path with a folder or an extension is returned unchecked, even if nothing is there. An
  // existing file or folder with the bare name wins over a preset of that name.
  if (given.has_parent_path() || given.has_extension() || std::filesystem::exists(given))
    return given;
  std::vector<std::string> names;
  for (const std::filesystem::path& folder : presetFolders()) {
    const std::filesystem::path preset = folder / (given.string() + ".json");
    if (std::filesystem::is_regular_file(preset)) return preset;
    // With the error code, a missing folder simply lists nothing. The names gathered here serve
    // only the error message below.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
  }
  // Directory order is unspecified, so sorting keeps the message the same from run to run.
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

// Hands the status back so that a caller can report and return in one statement.
int printError(const std::string& message, int status) {
  std::fprintf(stderr, "sonotrace: %s\n", message.c_str());
  return status;
}

// The subcommand named on the command line, if any.
std::string_view subcommandOf(int argc, char** argv) {
  // Works on the raw words because the answer decides which flags the parser will have. The view
  // points into argv, and an empty one means no such word was found.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.empty() || a[0] == '-') continue;
    return a;
  }
  return {};
}

// The value of `--effect` among the words (the effect whose module gives the parameter flags),
// or the default effect's name.
std::string effectOf(int argc, char** argv) {
  // The first effect in the list is the default. The last --effect wins, as it does in the parser:
  // "--effect spectrum --effect=waveform" gives waveform.
  std::string effect = effects().front().name;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Words after "--" are file names, so one spelled like the flag must not choose the effect.
    if (a == "--") break;
    // Steps over the value so that it isn't examined as a flag itself. An --effect with nothing
    // after it is left for the parser to deal with.
    if (a == "--effect" && i + 1 < argc)
      effect = argv[++i];
    else if (a.starts_with("--effect="))
      effect = a.substr(9);
  }
  // substr(9) above skips the nine characters of "--effect=".
  return effect;
}

// `sonotrace info` without a file: every effect's module found beside the command.
std::string describeEffects() {
  std::string text;
  for (const Effect& effect : effects()) {
    const std::filesystem::path file = moduleFile(effect.module);
    // An effect whose module isn't installed is left out without an error; with none installed the
    // text is empty.
    if (!std::filesystem::exists(file)) continue;
    if (!text.empty()) text += "\n";
    text += "Effect        " + std::string(effect.name) + "  (--effect " + effect.name + ")\n" +
            describeModule(loadModule(file));
  }
  return text;
}

// A parse error with what the user most likely meant: the nearest flag or subcommand, or how to
// give a file whose name starts with "-".
std::string explainParseError(const CLI::ParseError& e, const CLI::App& app,
                              const std::vector<std::string>& extras) {
  // Looks at the unrecognized words in order and returns at the first one it can explain. If none
  // fits, the parser's own message is used, with a pointer to the right --help.
  std::string which = "sonotrace";
  for (const CLI::App* sub : app.get_subcommands()) which += " " + sub->get_name();
  std::string message = e.what();
  std::vector<std::string> names;
  // Without arguments get_subcommands() gives only the subcommands that were parsed, so
  // suggestions come from the flags of the command in use, or from the top level when there is
  // none.
  const CLI::App* scope = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
  for (const CLI::Option* opt : scope->get_options())
    for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
  for (const std::string& extra : extras) {
    // A lone "-" is not treated as a flag.
    if (extra.size() > 1 && extra[0] == '-') {
      // A file of exactly this name exists, so the word was probably meant as a file and not as a
      // mistyped flag.
      if (std::filesystem::exists(extra))
        return extra +
               ": looks like a flag; to give a file whose name starts with \"-\", put it "
               "after -- (" +
               which + " ... -- " + extra + ")";
      // Drops an attached value so that only the name is compared: "--sise=640x480" is looked up
      // as "--sise". Without "=", find returns npos and the whole word is kept.
      const std::string flag = extra.substr(0, extra.find('='));
      std::string hint = nearestName(flag, names);
      return flag + ": no such flag" + (hint.empty() ? "" : "; did you mean " + hint + "?") +
             " (see " + which + " --help)";
    }
    // With no subcommand parsed, a plain word can only be a mistyped command. The empty filter
    // passed to get_subcommands lists all the declared ones, parsed or not.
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

// Goes through fixed stages: declare the commands, loading a module if the command needs its
// flags; split off the file after "--"; parse; report leftover words; then run the command. Render
// and plan continue past the other commands, to where project and flags are merged.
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
  info->add_option("MODULE", infoModule,
                   "Module file (default: every effect's module beside sonotrace)");

  CLI::App* render = app.add_subcommand("render", "Render a sound file's waveform");
  // plan takes every render flag, to hand them on to each chunk.
  CLI::App* plan = app.add_subcommand(
      "plan", "Split renders into chunks for a job runner: prints one render command per chunk, "
              "then the joins");
  PlanOptions planOptions;
  // Stays empty unless the command is render, preview or plan; the code that dereferences it is
  // reached only by those three. Being declared before model, it is destroyed after it.
  std::optional<hostsim::Module> module;
  std::string effectName;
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
    effectName = effectOf(argc, argv);
    module.emplace(loadEffect(effectName));
    model.emplace(declaredParams(*module));
    // Only the command in use gets the effect and render flags; the other two are declared bare,
    // enough to appear in the help.
    CLI::App& takesFlags = wanted == "render" ? *render : wanted == "preview" ? *preview : *plan;
    std::vector<std::string> names;
    for (const Effect& effect : effects()) names.emplace_back(effect.name);
    takesFlags
        .add_option("--effect", effectName,
                    "The effect drawn: waveform (default) or spectrum; its parameters' flags "
                    "follow (see --effect spectrum --help)")
        ->check(CLI::IsMember(names));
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

  CaptionsOptions captionsOptions;
  CLI::App* captions = app.add_subcommand(
      "captions", "Time a transcript to its speech offline and write it as captions: "
                  "sonotrace captions talk.wav --transcript talk.txt -o talk.vtt");
  addCaptionsOptions(*captions, captionsOptions);

  DemoOptions demoOptions;
  CLI::App* demo = app.add_subcommand(
      "demo", "Render a built-in example into the folder -o DIR: DIR/demo.mp4 (PNG frames "
              "without ffmpeg), DIR/demo.png and DIR/demo.svg");
  demo->add_option("-o,--output", demoOptions.folder, "Output folder DIR")->capture_default_str();
  demo->add_option("--jobs,-j", demoOptions.jobs, "Frames rendered at once")
      ->check(CLI::Range(1, 1024));
  demo->add_flag("--quiet,-q", demoOptions.quiet, "No progress line");

  // Placed after the declarations so that the help lists the subcommands. Help shown for want of
  // arguments still returns the usage status.
  if (argc <= 1) {
    std::cout << app.help();
    return kExitUsage;
  }
  // "--" ends the flags: what follows is the AUDIO (or MODULE) file, whatever its name looks like.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> audioAfterFlags;
  // Takes effect at the first "--". In "render -o a.mp4 -- -x.wav" the distance to the end is 2,
  // so "-x.wav" is set aside and the parser sees only "render -o a.mp4". No word, or more than
  // one, after it is an error.
  if (const auto dashes = std::find(args.begin(), args.end(), "--"); dashes != args.end()) {
    if (args.end() - dashes != 2) return printError("--: expected one file after it", kExitUsage);
    audioAfterFlags = *(dashes + 1);
    args.erase(dashes, args.end());
  }
  std::reverse(args.begin(), args.end()); // CLI11 takes them last first
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    // The parser reports help and version requests as exceptions too; exit code 0 tells them from
    // real errors.
    if (e.get_exit_code() == 0) return app.exit(e); // --help, --version
    std::vector<std::string> words;
    // If parsing stopped before any subcommand was recognized, the first word without a dash is
    // passed on as the likely mistyped command. Otherwise words stays empty and the parser's
    // message is kept.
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
    // The top level is looked at first, then each subcommand; only the first scope with leftovers
    // is reported. This must come before any command runs, since the parser itself lets extra
    // words through.
    if (!scope->remaining().empty())
      return printError(
          explainParseError(CLI::ExtrasError(scope->remaining()), app, scope->remaining()),
          kExitUsage);
  }

  if (info->parsed()) {
    if (audioAfterFlags) infoModule = *audioAfterFlags;
    // Foreign modules are recognized before loadModule is tried, and take a separate description
    // path. An empty path skips the test and lists the installed effects instead.
    if (!infoModule.empty() && hostsim::isForeignModule(infoModule)) {
      std::cout << describeForeignModule(infoModule);
      return 0;
    }
    if (infoModule.empty()) {
      std::cout << describeEffects();
      return 0;
    }
    std::cout << describeModule(loadModule(infoModule));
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
  if (captions->parsed()) {
    if (audioAfterFlags) captionsOptions.audio = *audioAfterFlags;
    runCaptions(captionsOptions);
    return 0;
  }

  // The project first, then every flag given over it.
  RenderOptions options;
  std::set<std::string> flagKeys;
  // A file after "--" counts as giving the first row of renderSettings(), so that row has to stay
  // the audio setting.
  const auto isGiven = [&](const RenderSetting* s, const CLI::Option* opt) {
    return opt->count() > 0 || (audioAfterFlags && s == &renderSettings().front());
  };
  // Replaces any AUDIO the parser stored, so the file after "--" wins.
  if (audioAfterFlags) given.texts["audio"] = *audioAfterFlags;
  if (preview->parsed()) {
    // The page starts from the project with the flags over it; it reads them itself.
    for (const auto& [setting, opt] : given.settings) {
      if (!isGiven(setting, opt)) continue;
      if (std::string_view(setting->flags) == "--project") {
        previewOptions.project = projectFile(given.texts["--project"]);
        // Tells the preview that the project is a shipped preset, which must not be saved over.
        previewOptions.preset = isShippedPreset(previewOptions.project);
      }
      // Settings without a project key, --project among them, are not passed on as settings.
      if (!setting->key) continue;
      const std::string key = setting->key;
      if (setting->form == RenderSetting::Form::toggle)
        previewOptions.settings.emplace_back(key, given.toggles[key]);
      else
        previewOptions.settings.emplace_back(key, given.texts[key]);
    }
    for (const auto& [key, opt] : given.params)
      if (opt->count() > 0) previewOptions.paramFlags.emplace_back(key, given.texts[key]);
    // Returns before the checks for audio and output below, so these do not apply to preview.
    return runPreview(previewOptions, *module, *model);
  }
  // Gathered before the project is loaded, because loadRenderProject is told which keys the flags
  // take over.
  for (const auto& [setting, opt] : given.settings)
    if (isGiven(setting, opt) && setting->key) flagKeys.insert(setting->key);
  // Looking up an absent flag just creates an empty string, which means no project.
  if (!given.texts["--project"].empty()) {
    options.project = projectFile(given.texts["--project"]);
    loadRenderProject(options.project, options, *model, flagKeys);
  }
  // Runs after the project is loaded, so that these values replace the project's. --project is
  // left out because it has already been used.
  for (const auto& [setting, opt] : given.settings) {
    if (!isGiven(setting, opt) || std::string_view(setting->flags) == "--project") continue;
    const std::string id = setting->key ? setting->key : setting->flags;
    const bool toggle = setting->form == RenderSetting::Form::toggle;
    // A toggle is turned into "on" or "off", so applySetting gets text for both forms.
    const std::string text = toggle ? (given.toggles[id] ? "on" : "off") : given.texts[id];
    // Rebuilds how the flag is spelled for applySetting: the first long name, else the short one,
    // else the positional name. A valued setting also shows its value, as in "--size 1280x720"; a
    // toggle shows the flag alone.
    const std::string flag = !opt->get_lnames().empty()   ? "--" + opt->get_lnames().front()
                             : !opt->get_snames().empty() ? "-" + opt->get_snames().front()
                                                          : opt->get_name();
    applySetting(*setting, options, text, flag + (toggle ? "" : " " + text));
  }
  const std::string command = plan->parsed() ? "plan" : "render";
  // Checked only now because either the project or a flag may have supplied the paths.
  if (options.audio.empty())
    throw UsageError(command +
                     ": no AUDIO file given (as the argument, or \"audio\" in a project)");
  if (options.output.empty())
    throw UsageError(command + ": no output given (-o, or \"output\" in a project)");
  // Only parameters actually given are passed on, so an untouched one is not mistaken for an
  // override with empty text.
  for (const auto& [key, opt] : given.params)
    if (opt->count() > 0) options.paramFlags.emplace_back(key, given.texts[key]);
  if (plan->parsed()) {
    runPlan(planOptions, options, givenRenderFlags(*plan), *module, std::cout);
    return 0;
  }

  // model is moved from here and must not be read afterwards; the parameters are reached through
  // prepared instead.
  PreparedRender prepared = prepareRender(options, *module, std::move(*model));
  // A chunk's outputs were cleared when its plan was made; a retry replaces its own attempt.
  if (options.chunk) makeChunkFolder(prepared.job.output);
  // Has to precede runRender, while existing files are still untouched. A chunk skips the
  // overwrite setting and always replaces.
  guardOutputs(prepared.job.output, prepared.job.frames, renderInputs(options, *prepared.params),
               options.chunk ? Overwrite::always : options.overwrite);
  runRender(prepared.job);
  if (!options.quiet) {
    const RenderJob& job = prepared.job;
    // A stream on standard output keeps the summary off it.
    const bool stream = job.output.kind == OutputKind::video &&
                        job.output.video == hostsim::media::VideoFormat::stream;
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

// The first matching handler wins, so std::exception has to stay last: std::bad_alloc derives from
// it and would otherwise lose its own advice.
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
