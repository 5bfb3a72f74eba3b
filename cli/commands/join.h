// `sonotrace join`: checks the parts of a split render and puts them together.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace sonotrace {

struct JoinOptions {
  std::vector<std::filesystem::path> inputs; // the parts in order, or one plan file
  std::filesystem::path output;
  std::filesystem::path audio; // the source whose sound goes over the joined picture
  std::string fps, frames, size;
  std::string planId; // the plan every part must belong to (its mark, written by the chunk)
  int depth = 0;
  bool quiet = false;
  bool yes = false, no = false; // -y, -n: an existing output replaced without asking, never
};

void addJoinOptions(CLI::App& join, JoinOptions& options);

// Checks every part (present, complete, of its frame count, size, rate and codec) before
// anything is written, then joins: videos are concatenated without re-encoding the picture and
// get the sound once from the source; frame files are only checked, as the chunks wrote them in
// place. A plan file instead of parts runs the plan's join for `-o` (or all of them). Throws
// UsageError, Failure or Cancelled.
void runJoin(const JoinOptions& options);

} // namespace sonotrace
