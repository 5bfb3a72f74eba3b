/*
 * Draws a frame counter that rewrites itself on one terminal line. update formats the count
 * through progressText and returns to the line's start each time it draws; finish or the
 * destructor then moves to a new line.
 */
#include "base/progress.h"

#include <cmath>
#include <unistd.h>

namespace sonotrace {

bool progressWanted(bool quiet) {
  // A redirected stderr would collect the carriage returns, so it gets no line.
  return !quiet && isatty(STDERR_FILENO) == 1;
}

std::string progressText(int64_t done, int64_t total, double elapsedSeconds) {
  char buf[128];
  const double fps = elapsedSeconds > 0 ? static_cast<double>(done) / elapsedSeconds : 0;
  std::string left = "--:--";
  if (fps > 0 && done < total) {
    // Rounded up, so the time left is not 0:00 while frames remain: 30 of 120 in 2 s is 15 fps,
    // and 90 / 15 gives 0:06.
    const auto seconds = static_cast<int64_t>(std::ceil(static_cast<double>(total - done) / fps));
    char t[32];
    if (seconds >= 3600)
      std::snprintf(t, sizeof t, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                    static_cast<long long>(seconds / 60 % 60),
                    static_cast<long long>(seconds % 60));
    else
      std::snprintf(t, sizeof t, "%lld:%02lld", static_cast<long long>(seconds / 60),
                    static_cast<long long>(seconds % 60));
    left = t;
  } else if (done >= total) {
    left = "0:00";
  }
  std::snprintf(buf, sizeof buf, "%lld/%lld frames  %.1f fps  %s left",
                static_cast<long long>(done), static_cast<long long>(total), fps, left.c_str());
  return buf;
}

ProgressLine::ProgressLine(int64_t total, bool enabled, std::FILE* out)
    : total_(total), enabled_(enabled), out_(out) {}

ProgressLine::~ProgressLine() {
  if (drawn_) std::fputc('\n', out_);
}

void ProgressLine::update(int64_t done) {
  if (!enabled_) return;
  const auto now = Clock::now();
  // The first draw passes at once, as nothing is on the line yet.
  if (drawn_ && done < total_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  const std::string text =
      "sonotrace: " +
      progressText(done, total_, std::chrono::duration<double>(now - start_).count());
  // Overwrite what the last draw left when the new line is shorter.
  const size_t pad = drawnWidth_ > text.size() ? drawnWidth_ - text.size() : 0;
  std::fprintf(out_, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
  std::fflush(out_);
  drawnWidth_ = text.size();
  drawn_ = true;
}

void ProgressLine::finish() {
  if (drawn_) std::fputc('\n', out_);
  // Keeps the destructor from ending the line a second time.
  drawn_ = false;
}

} // namespace sonotrace
