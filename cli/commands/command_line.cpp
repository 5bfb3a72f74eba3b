#include "commands/command_line.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include <CLI/CLI.hpp>

#include <hostsim/error.h>

#include "base/errors.h"
#include "commands/command.h"
#include "model/settings.h"
#include "run/session.h"

namespace sonotrace {
namespace {

// Every subcommand, in the order `sonotrace --help` lists them.
const Command* const kCommands[] = {&kInfoCommand,    &kRenderCommand, &kPlanCommand,
                                    &kPreviewCommand, &kJoinCommand,   &kCaptionsCommand,
                                    &kDemoCommand};

int printError(const std::string& message, int status) {
  std::fprintf(stderr, "sonotrace: %s\n", message.c_str());
  return status;
}

// The subcommand named on the command line, if any.
std::string_view subcommandOf(int argc, char** argv) {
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
  std::string which = "sonotrace";
  for (const CLI::App* sub : app.get_subcommands()) which += " " + sub->get_name();
  std::string message = e.what();
  std::vector<std::string> names;
  const CLI::App* scope = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
  for (const CLI::Option* opt : scope->get_options())
    for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
  for (const std::string& extra : extras) {
    if (extra.size() > 1 && extra[0] == '-') {
      if (std::filesystem::exists(extra))
        return extra +
               ": looks like a flag; to give a file whose name starts with \"-\", put it "
               "after -- (" +
               which + " ... -- " + extra + ")";
      const std::string flag = extra.substr(0, extra.find('='));
      std::string hint = nearestName(flag, names);
      return flag + ": no such flag" + (hint.empty() ? "" : "; did you mean " + hint + "?") +
             " (see " + which + " --help)";
    }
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

// The value of `--effect` among the words (the effect whose module gives the parameter flags),
// or the default effect's name.
std::string effectOf(int argc, char** argv) {
  std::string effect = effects().front().name;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") break;
    if (a == "--effect" && i + 1 < argc)
      effect = argv[++i];
    else if (a.starts_with("--effect="))
      effect = a.substr(9);
  }
  return effect;
}

// "--" ends the flags: what follows is the AUDIO (or MODULE) file, whatever its name looks like.
// The words left are in the order CLI11 takes them (last first).
bool splitDashes(int argc, char** argv, std::vector<std::string>& args,
                 std::optional<std::string>& afterDashes) {
  args.assign(argv + 1, argv + argc);
  if (const auto dashes = std::find(args.begin(), args.end(), "--"); dashes != args.end()) {
    if (args.end() - dashes != 2) return false;
    afterDashes = *(dashes + 1);
    args.erase(dashes, args.end());
  }
  std::reverse(args.begin(), args.end());
  return true;
}

// Every command takes extras (they inherit the app's setting) so that they are explained here.
int reportExtras(const CLI::App& app) {
  std::vector<const CLI::App*> scopes = {&app};
  for (const CLI::App* sub : app.get_subcommands({})) scopes.push_back(sub);
  for (const CLI::App* scope : scopes)
    if (!scope->remaining().empty())
      return printError(
          explainParseError(CLI::ExtrasError(scope->remaining()), app, scope->remaining()),
          kExitUsage);
  return 0;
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

  CommandCall call;
  std::optional<hostsim::Module> module;
  std::optional<ParamModel> declared;
  std::vector<std::pair<CLI::App*, std::unique_ptr<CommandRun>>> runs;
  const std::string_view wanted = subcommandOf(argc, argv);
  for (const Command* command : kCommands) {
    CLI::App* sub = app.add_subcommand(command->name, command->help);
    sub->allow_extras();
    // The parameter flags come from the module's declarations, so it is loaded before parsing;
    // only the command named declares its flags.
    if (command->takesEffectFlags && wanted != command->name) {
      runs.emplace_back(sub, nullptr);
      continue;
    }
    if (command->takesEffectFlags) {
      module.emplace(loadEffect(effectOf(argc, argv)));
      declared.emplace(declaredParams(*module));
      call.module = &*module;
      call.declared = &*declared;
    }
    runs.emplace_back(sub, command->declare(*sub, call.declared));
  }
  if (argc <= 1) {
    std::cout << app.help();
    return kExitUsage;
  }
  std::vector<std::string> args;
  if (!splitDashes(argc, argv, args, call.afterDashes))
    return printError("--: expected one file after it", kExitUsage);
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e); // --help, --version
    std::vector<std::string> words;
    for (int i = 1; i < argc && app.get_subcommands().empty(); ++i)
      if (argv[i][0] != '-') {
        words.emplace_back(argv[i]);
        break;
      }
    return printError(explainParseError(e, app, words), kExitUsage);
  }
  if (const int status = reportExtras(app)) return status;
  for (auto& [sub, run] : runs)
    if (sub->parsed() && run) return run->run(call);
  return kExitUsage;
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
