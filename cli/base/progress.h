// The one progress line on stderr: frames done of total, frames per second, time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sonotrace {

// Whether a progress line belongs on stderr: it is a terminal and --quiet was not given.
bool progressWanted(bool quiet);

// "  42/120 frames  37.5 fps  0:02 left", for `elapsed` seconds since the start.
std::string progressText(int64_t done, int64_t total, double elapsedSeconds);

class ProgressLine {
public:
  ProgressLine(int64_t total, bool enabled, std::FILE* out = stderr);
  ~ProgressLine(); // ends the line if one was drawn
  // Redraws at most ten times a second (and always for the last frame).
  void update(int64_t done);
  void finish();

private:
  using Clock = std::chrono::steady_clock;
  int64_t total_;
  bool enabled_;
  std::FILE* out_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDraw_{};
  size_t drawnWidth_ = 0;
  bool drawn_ = false;
};

} // namespace sonotrace
