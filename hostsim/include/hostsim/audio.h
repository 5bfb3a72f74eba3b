// The audio the host serves for the "Audio Layer".
#pragma once

#include <cstdint>
#include <vector>

namespace hostsim {

inline constexpr int32_t kAudioRate = 44100; // [sample frames per second]

// Stereo signed 16-bit sample frames at kAudioRate, read by range. Frames render in parallel, so
// a source serves several threads at once; a file source decodes only the stretches asked for.
class AudioSource {
public:
  virtual ~AudioSource() = default;

  // Length [sample frames]; fixed for the source's life.
  virtual int64_t frames() const = 0;

  // Writes frames [first, first + count) to `out` (2 * count values, left then right); frames
  // outside [0, frames()) are silent. Safe to call from several threads. Throws std::bad_alloc
  // or hostsim::HostError when the samples cannot be had.
  virtual void read(int64_t first, int64_t count, int16_t* out) const = 0;
};

// A source held whole in memory: interleaved stereo (left, right).
struct AudioClip final : AudioSource {
  std::vector<int16_t> samples;

  int64_t frames() const override { return static_cast<int64_t>(samples.size() / 2); }
  void read(int64_t first, int64_t count, int16_t* out) const override;
};

} // namespace hostsim
