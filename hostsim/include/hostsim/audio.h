// The audio the host serves for the "Audio Layer".
#pragma once

#include <cstdint>
#include <vector>

namespace hostsim {

inline constexpr int32_t kAudioRate = 44100; // [sample frames per second]

// Interleaved stereo (left, right), signed 16-bit, at kAudioRate.
struct AudioClip {
  std::vector<int16_t> samples;

  int64_t frames() const { return static_cast<int64_t>(samples.size() / 2); }
};

} // namespace hostsim
