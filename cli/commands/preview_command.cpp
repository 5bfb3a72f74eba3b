// `sonotrace preview`: the page over a project, started from the flags and the project.
#include <CLI/CLI.hpp>

#include "commands/command.h"
#include "commands/render_flags.h"
#include "preview/preview.h"

namespace sonotrace {
namespace {

class PreviewRun final : public CommandRun {
public:
  PreviewRun(CLI::App& app, const ParamModel& declared) {
    app.add_option("--port", options_.port,
                   "Port on 127.0.0.1 (default: a free one); the address is printed")
        ->check(CLI::Range(1, 65535));
    flags_.declare(app, declared);
  }
  int run(const CommandCall& call) override {
    options_.project = flags_.projectGiven();
    options_.preset = !options_.project.empty() && isShippedPreset(options_.project);
    std::error_code ec;
    // The page starts from the project with the flags over it; a project not written yet is
    // where the page saves.
    const bool exists = !options_.project.empty() && std::filesystem::exists(options_.project, ec);
    options_.start = flags_.request(*call.declared, call.afterDashes, exists);
    return runPreview(options_, *call.module, *call.declared);
  }

private:
  RenderFlags flags_;
  PreviewOptions options_;
};

} // namespace

const Command kPreviewCommand{
    "preview",
    "Tune a look live: serve a page on this machine whose frames the module renders, with the "
    "audio playing, keyframes and the project saved; until Ctrl-C. Takes the flags of render; "
    "--project FILE is written when the page saves",
    true, [](CLI::App& app, const ParamModel* declared) {
      return std::unique_ptr<CommandRun>(std::make_unique<PreviewRun>(app, *declared));
    }};

} // namespace sonotrace
