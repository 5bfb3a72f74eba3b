// A stand-in host over the module's code linked into the test, with the effect set up and
// helpers to set parameter values, audio and paths, and to run the tracer with a recording
// policy.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "declare/params.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "support/linked_module.h"
#include "trace/tracer.h"

namespace test_support {

using namespace phonarc;

struct Seg {
  double x0, y0, x1, y1;
};
inline std::ostream& operator<<(std::ostream& os, const Seg& s) {
  return os << "(" << s.x0 << ", " << s.y0 << ") -> (" << s.x1 << ", " << s.y1 << ")";
}

// Positions come from the host's arc-length tables; a nanometre of a pixel is equality here.
inline void expectSegments(const std::vector<Seg>& actual, const std::vector<Seg>& expected,
                           double tolerance = 1e-6) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    const Seg& a = actual[i];
    const Seg& e = expected[i];
    EXPECT_TRUE(std::abs(a.x0 - e.x0) <= tolerance && std::abs(a.y0 - e.y0) <= tolerance &&
                std::abs(a.x1 - e.x1) <= tolerance && std::abs(a.y1 - e.y1) <= tolerance)
        << "segment " << i << ": " << a << ", expected " << e;
  }
}

// Keeps what the tracer hands out; answers `answer` from the `failAt`-th segment on (from 1).
struct RecordingPolicy {
  static constexpr bool kReportsProgress = true;
  TraceStyle style{};
  int begun = 0;
  std::vector<Seg> segments;
  Err answer = 0;
  size_t failAt = 0;

  void begin(const TraceStyle& s) {
    style = s;
    ++begun;
  }
  Err segment(double x0, double y0, double x1, double y1) {
    segments.push_back({x0, y0, x1, y1});
    return failAt != 0 && segments.size() >= failAt ? answer : 0;
  }
};

inline Fixed fixed(double v) {
  return static_cast<Fixed>(std::lround(v * 65536.0));
}

// Audio from (left, right) pairs, one per sample frame.
inline hostsim::AudioClip stereo(const std::vector<std::pair<int16_t, int16_t>>& frames) {
  hostsim::AudioClip clip;
  for (const auto& [l, r] : frames) {
    clip.samples.push_back(l);
    clip.samples.push_back(r);
  }
  return clip;
}

class TraceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(host_.globalSetup(), 0);
    ASSERT_EQ(host_.paramsSetup(), 0);
    // At 44100 ticks per second a tick is a sample frame.
    host_.setFrame(0, 1, 44100, 1);
    setInt(kParamRandomSeed, 0);
    setFixed(kParamThickness, 3);
    setFixed(kParamSoftness, 0.5);
    setFixed(kParamMaximumHeight, 100);
    setPopup(kParamWaveformOptions, kChannelMono);
  }
  void TearDown() override {
    EXPECT_TRUE(host_.nothingHeld()) << host_.heldReport();
    EXPECT_EQ(host_.globalTeardown(), 0);
    EXPECT_TRUE(host_.nothingHeld()) << host_.heldReport();
  }

  // The window covers exactly frames 0 .. frames-1 of the audio.
  void setWindowFrames(int32_t frames) {
    host_.setFrame(0, 1, 44100, host_.info().layerFrameStep);
    const double ms = frames * 1000.0 / 44100.0;
    setFloat(kParamAudioDuration, ms);
    setFloat(kParamAudioOffset, ms / 2);
  }
  // Audio of frames (v, v) and a window over all of them.
  void setMonoAudio(const std::vector<int16_t>& values) {
    std::vector<std::pair<int16_t, int16_t>> frames;
    for (int16_t v : values) frames.emplace_back(v, v);
    host_.setAudio(stereo(frames));
    setWindowFrames(static_cast<int32_t>(values.size()));
  }

  void setInt(int32_t index, int32_t v) { host_.param(index).u.intSlider.value = v; }
  void setFixed(int32_t index, double v) { host_.param(index).u.fixedSlider.value = fixed(v); }
  void setFloat(int32_t index, double v) { host_.param(index).u.floatSlider.value = v; }
  void setPopup(int32_t index, int32_t v) { host_.param(index).u.popup.value = v; }
  void setColor(int32_t index, Pixel8 c) { host_.param(index).u.color.value = c; }
  void setPath(int32_t id) { host_.param(kParamPath).u.path.pathId = id; }
  void setCheckbox(bool on) { host_.param(kParamCompositeOnOriginal).u.checkbox.value = on; }
  void setPoint(int32_t index, double x, double y) {
    host_.param(index).u.point.x = fixed(x);
    host_.param(index).u.point.y = fixed(y);
  }
  void setLine(double xs, double ys, double xe, double ye) {
    setPoint(kParamStartPoint, xs, ys);
    setPoint(kParamEndPoint, xe, ye);
  }

  // Runs the trace once with `policy`, as a command of the host would.
  template <class Policy> Err trace(Policy& policy) {
    auto scope = host_.scope();
    return traceWaveform(host_.info(), host_.reply(), policy);
  }

  hostsim::Module module_ = linkedModule();
  hostsim::Host host_{module_};
};

} // namespace test_support
