// `sonotrace info`: what a module file registers and declares.
#include <iostream>

#include <CLI/CLI.hpp>

#include <hostsim/module.h>

#include "commands/command.h"
#include "run/session.h"

namespace sonotrace {
namespace {

// Without a file: every effect's module found beside the command.
std::string describeEffects() {
  std::string text;
  for (const Effect& effect : effects()) {
    const std::filesystem::path file = moduleFile(effect.module);
    if (!std::filesystem::exists(file)) continue;
    if (!text.empty()) text += "\n";
    text += "Effect        " + std::string(effect.name) + "  (--effect " + effect.name + ")\n" +
            describeModule(loadModule(file));
  }
  // None found: the loader's refusal names the file it looked for.
  return text.empty() ? describeModule(loadModule()) : text;
}

class InfoRun final : public CommandRun {
public:
  explicit InfoRun(CLI::App& app) {
    app.add_option("MODULE", module_,
                   "Module file (default: every effect's module beside sonotrace)");
  }

  int run(const CommandCall& call) override {
    if (call.afterDashes) module_ = *call.afterDashes;
    if (!module_.empty() && hostsim::isForeignModule(module_)) {
      std::cout << describeForeignModule(module_);
      return 0;
    }
    if (module_.empty()) {
      std::cout << describeEffects();
      return 0;
    }
    std::cout << describeModule(loadModule(module_));
    return 0;
  }

private:
  std::filesystem::path module_;
};

} // namespace

const Command kInfoCommand{
    "info", "Show the module's registration, its parameters as declared and its about text", false,
    [](CLI::App& app, const ParamModel*) {
      return std::unique_ptr<CommandRun>(std::make_unique<InfoRun>(app));
    }};

} // namespace sonotrace
