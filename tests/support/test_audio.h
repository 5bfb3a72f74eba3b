// The audio the command's tests feed it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <hostsim/audio.h>

namespace test_support {

// A short stereo signal with a distinct shape in each channel: a falling chirp on the left, a
// chord on the right, and a click every tenth of a second on both.
inline hostsim::AudioClip testAudio(double seconds) {
  hostsim::AudioClip clip;
  const auto frames = static_cast<size_t>(seconds * 44100);
  clip.samples.resize(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 44100;
    const double click = std::fmod(t, 0.1) < 0.002 ? 0.4 : 0.0;
    const double left = 0.5 * std::sin(2 * M_PI * (600 * t - 400 * t * t)) + click;
    const double right =
        0.25 * (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 330 * t)) - click;
    clip.samples[2 * i] = static_cast<int16_t>(std::lround(std::clamp(left, -1.0, 1.0) * 32767));
    clip.samples[2 * i + 1] =
        static_cast<int16_t>(std::lround(std::clamp(right, -1.0, 1.0) * 32767));
  }
  return clip;
}

} // namespace test_support
