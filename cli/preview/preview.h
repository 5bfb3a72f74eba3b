// `sonotrace preview`: a page on the loopback interface whose frames the module renders through
// the same host set-up as `render`, so what the page shows is what a render writes.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <hostsim/module.h>

#include "model/params.h"
#include "model/request.h"

namespace sonotrace {

struct PreviewOptions {
  int port = 0;                  // 0 = a free port
  std::filesystem::path project; // may not exist yet; saving writes it
  bool preset = false;           // `project` is a shipped preset: read, never written
  // Where the page starts: the project (when it exists) with the flags over it.
  RenderRequest start;
};

// Serves the page until Ctrl-C or SIGTERM; returns the exit status. `declared` are the module's
// parameters.
int runPreview(const PreviewOptions& options, const hostsim::Module& module,
               const ParamModel& declared);

} // namespace sonotrace
