// A stand-in host over the spectrum effect's code linked into the test, set up, with helpers to
// set its parameters and audio.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "declare/params.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "support/linked_module.h"

namespace phonarc::spectarc::testing {

inline Fixed fixed(double v) {
  return static_cast<Fixed>(std::lround(v * 65536.0));
}

// Stereo audio at 44100 Hz from a function of the sample index giving (left, right) in -1 .. 1.
template <class F> hostsim::AudioClip audioOf(int64_t frames, F&& f) {
  hostsim::AudioClip clip;
  clip.samples.reserve(size_t(frames) * 2);
  for (int64_t i = 0; i < frames; ++i) {
    const auto [l, r] = f(i);
    clip.samples.push_back(static_cast<int16_t>(std::lround(std::clamp(l, -1.0, 1.0) * 32767)));
    clip.samples.push_back(static_cast<int16_t>(std::lround(std::clamp(r, -1.0, 1.0) * 32767)));
  }
  return clip;
}
inline hostsim::AudioClip toneOf(double hz, double seconds, double amplitude = 0.5) {
  return audioOf(int64_t(seconds * 44100), [&](int64_t i) {
    const double v = amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / 44100.0);
    return std::pair{v, v};
  });
}

class SpectrumHost {
public:
  SpectrumHost() {
    ok_ = host_.globalSetup() == 0 && host_.paramsSetup() == 0;
    host_.setFrame(0, 1, 30, 1); // frames at 30 per second
  }
  ~SpectrumHost() { (void)host_.globalTeardown(); }

  bool ok() const { return ok_; }
  hostsim::Host& host() { return host_; }
  // Frame k of a 30 fps render.
  void atFrame(int32_t k) { host_.setFrame(k, 1, 30, 1); }

  void setInt(int32_t index, int32_t v) { host_.param(index).u.intSlider.value = v; }
  void setFixed(int32_t index, double v) { host_.param(index).u.fixedSlider.value = fixed(v); }
  void setFloat(int32_t index, double v) { host_.param(index).u.floatSlider.value = float(v); }
  void setPopup(int32_t index, int32_t v) { host_.param(index).u.popup.value = v; }
  void setPoint(int32_t index, double x, double y) {
    host_.param(index).u.point.x = fixed(x);
    host_.param(index).u.point.y = fixed(y);
  }
  void setLine(double xs, double ys, double xe, double ye) {
    setPoint(kParamStartPoint, xs, ys);
    setPoint(kParamEndPoint, xe, ye);
  }

  std::vector<hostsim::Host::Segment> exportSegments() {
    std::vector<hostsim::Host::Segment> out;
    EXPECT_EQ(host_.exportSegments(out), 0) << host_.message();
    EXPECT_TRUE(host_.nothingHeld()) << host_.heldReport();
    return out;
  }

private:
  hostsim::Module module_ = test_support::linkedModule();
  hostsim::Host host_{module_};
  bool ok_ = false;
};

} // namespace phonarc::spectarc::testing
