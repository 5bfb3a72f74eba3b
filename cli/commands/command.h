// The subcommands as rows of one table: each file declares its own command (its name, help and
// flags) and runs it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <hostsim/module.h>

#include "model/params.h"

namespace CLI {
class App;
}

namespace sonotrace {

// What a command's run gets besides its own flags.
struct CommandCall {
  const hostsim::Module* module = nullptr; // loaded for commands that take the effect's flags
  const ParamModel* declared = nullptr;
  std::optional<std::string> afterDashes; // the file given after "--"
};

// A command's flags, filled by the parse, and what runs it. Returns the exit status.
class CommandRun {
public:
  virtual ~CommandRun() = default;
  virtual int run(const CommandCall& call) = 0;
};

struct Command {
  const char* name;
  const char* help;
  bool takesEffectFlags; // the module is loaded before parsing: its parameters are flags
  // Declares the command's flags on `app` (with `declared` when it takes the effect's flags).
  std::unique_ptr<CommandRun> (*declare)(CLI::App& app, const ParamModel* declared);
};

extern const Command kInfoCommand, kRenderCommand, kPlanCommand, kPreviewCommand, kJoinCommand,
    kCaptionsCommand, kDemoCommand;

} // namespace sonotrace
