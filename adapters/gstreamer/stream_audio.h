// The audio of a stream as the host serves it to the module: sample frames counted from the
// stream's first, appended as they arrive, silent where nothing has arrived (yet).
#pragma once

#include <cstdint>
#include <vector>

#include <hostsim/audio.h>

namespace sonotrace::gst {

class StreamAudio final : public hostsim::AudioSource {
public:
  // What has arrived, counted from the origin. Unlike a file's, it grows as the stream goes on;
  // the host asks only for windows, so nothing relies on the length staying put.
  int64_t frames() const override { return received_ - origin_; }
  // Frames [first, first + count) after the origin; what was forgotten or has not arrived is
  // silent.
  void read(int64_t first, int64_t count, int16_t* out) const override;

  // Appends interleaved stereo frames; null appends silence (a gap in the stream).
  void append(const int16_t* samples, int64_t frames);
  // Frames before `frame` (counted from the stream's start) are no longer asked for.
  void forgetBefore(int64_t frame);
  // Where the host's frame 0 lies, counted from the stream's start.
  void setOrigin(int64_t frame) { origin_ = frame; }
  int64_t origin() const { return origin_; }
  int64_t received() const { return received_; }
  void reset();

private:
  std::vector<int16_t> kept_; // frames [keptFirst_, received_), interleaved
  int64_t keptFirst_ = 0, received_ = 0, origin_ = 0;
};

} // namespace sonotrace::gst
