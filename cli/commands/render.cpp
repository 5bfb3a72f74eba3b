// `sonotrace render`: a request from the flags and project, resolved and rendered.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "base/errors.h"
#include "base/safety.h"
#include "commands/command.h"
#include "commands/plan.h"
#include "commands/render_flags.h"
#include "run/prepare.h"

namespace sonotrace {
namespace {

void printSummary(const RenderJob& job) {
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

class RenderRun final : public CommandRun {
public:
  explicit RenderRun(CLI::App& app, const ParamModel& declared) { flags_.declare(app, declared); }

  int run(const CommandCall& call) override {
    RenderRequest request = flags_.request(*call.declared, call.afterDashes);
    requireAudioAndOutput(request, "render");
    const std::vector<std::filesystem::path> inputs = filesRead(request);
    PreparedRender prepared = prepareRender(std::move(request), *call.module);
    const RenderRequest& r = *prepared.request;
    // Every output is checked before the first is written.
    for (RenderJob& job : prepared.jobs) {
      // A chunk's outputs were cleared when its plan was made; a retry replaces its own attempt.
      if (r.chunk) makeChunkFolder(job.output);
      guardOutputs(job.output, job.frames, inputs, r.chunk ? Overwrite::always : r.overwrite);
    }
    for (RenderJob& job : prepared.jobs) {
      runRender(job);
      if (!r.quiet) printSummary(job);
    }
    return 0;
  }

private:
  RenderFlags flags_;
};

} // namespace

const Command kRenderCommand{"render", "Render a sound file's waveform", true,
                             [](CLI::App& app, const ParamModel* declared) {
                               return std::unique_ptr<CommandRun>(
                                   std::make_unique<RenderRun>(app, *declared));
                             }};

} // namespace sonotrace
