// `sonotrace plan`: a long render or a batch of them as independent chunk commands for a job
// runner, then the joins that put each output together.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include <hostsim/module.h>

#include "base/output.h"
#include "model/request.h"

namespace CLI {
class App;
}

namespace sonotrace {

struct PlanOptions {
  std::vector<std::filesystem::path> more; // audio files or folders after the first AUDIO
  int chunks = 0;
  std::string chunkSeconds;
  bool json = false;
  std::filesystem::path parts;       // folder of the video parts (default: beside each output)
  std::string program = "sonotrace"; // how the job runner's machines call the command
};

// Adds plan's own options to a subcommand that already holds render's flags: more audio files
// or folders after render's AUDIO, and how to split.
void addPlanOptions(CLI::App& plan, PlanOptions& options);

// Prints the plan: one `render` command line per chunk (or a JSON object per line with --json),
// then one `join` per output (one per size of each audio file). `render` is the request as
// given; its values given as flags go to every chunk. The outputs are checked as a render checks
// them (never an input, an existing one replaced only with consent) before anything is printed.
// Throws UsageError or Failure.
void runPlan(const PlanOptions& options, const RenderRequest& render, const hostsim::Module& module,
             std::ostream& out);

// A chunk's video part goes into a folder of the plan's making: made here, one level, when the
// output's folder exists.
void makeChunkFolder(const OutputPlan& output);

} // namespace sonotrace
