// Keeping a user's files: an output never replaces one of the run's inputs, an existing output
// is replaced only when the user says so, and outputs go only into folders that exist.
#pragma once

#include <filesystem>
#include <vector>

#include "base/output.h"
#include "base/timebase.h"

namespace sonotrace {

// What to do with an output that already exists.
enum class Overwrite { ask, always, never };

// Checks what `plan` will write for `frames` before anything is written. Refuses (UsageError) an
// output that is one of `inputs` by identity (after resolving links; frame files of a pattern or
// folder included) and an output whose folder does not exist (a frames folder named by -o itself
// may be created, one level). An existing output is kept unless `policy` allows it; `ask` asks on
// a terminal and refuses without one. Throws Failure when refused.
void guardOutputs(const OutputPlan& plan, const FrameRange& frames,
                  const std::vector<std::filesystem::path>& inputs, Overwrite policy);

} // namespace sonotrace
