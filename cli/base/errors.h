// The command's failures, by how the process ends: every one becomes a single "sonotrace: ..."
// line on stderr, never a stack trace.
#pragma once

#include <stdexcept>
#include <string>

namespace sonotrace {

// A flag, value or file the user gave that cannot be used as given: exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Something failed while doing what was asked (unreadable input, a write, the module): status 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The user interrupted the run (SIGINT/SIGTERM): status 130, as a shell reports a killed job.
struct Cancelled : std::runtime_error {
  Cancelled() : std::runtime_error("interrupted") {}
};

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;

} // namespace sonotrace
