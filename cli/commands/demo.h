// `sonotrace demo`: a built-in example that needs no input file.
#pragma once

#include <filesystem>

#include <hostsim/audio.h>

namespace sonotrace {

// A few seconds of music: a minor chord swelling and fading under a four-on-the-floor kick,
// with an arpeggio on top, stereo, deterministic.
hostsim::AudioClip synthesizeDemoAudio(double seconds);

struct DemoOptions {
  std::filesystem::path folder = "out";
  int jobs = 0; // 0 = every processor this process may use
  bool quiet = false;
};

// Writes FOLDER/demo.mp4 (or PNG frames in FOLDER/demo_frames/ without ffmpeg), FOLDER/demo.png
// and FOLDER/demo.svg. Throws Failure or Cancelled.
void runDemo(const DemoOptions& options);

} // namespace sonotrace
