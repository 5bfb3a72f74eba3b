// The host around the real module file: loading, the lifecycle, accounting across it, and a sweep
// that fails every host call of the lifecycle in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "hostsim/host.h"

namespace hostsim {
namespace {

const Module& module() {
  static const Module m = Module::open(SONOTRACE_MODULE_PATH);
  return m;
}

// Set-up, parameters, about, tear-down: the first non-zero code, or 0.
phonarc::Err lifecycle(Host& host) {
  phonarc::Err code = host.globalSetup();
  if (code != 0) return code;
  code = host.paramsSetup();
  if (code == 0) code = host.about();
  const phonarc::Err down = host.globalTeardown();
  return code != 0 ? code : down;
}

TEST(HostAroundTheModule, Lifecycle) {
  Host host(module());
  ASSERT_EQ(host.globalSetup(), 0) << host.message();
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport(); // the effect's own state does not count
  ASSERT_EQ(host.paramsSetup(), 0);
  ASSERT_EQ(host.declarations().size(), 16u);
  EXPECT_STREQ(host.declarations()[0].name, "Audio Layer");
  EXPECT_STREQ(host.declarations()[14].u.popup.choices, "Digital|Analog lines|Analog dots");
  // Values start at the declared defaults; points are percent of the 100 x 100 layer.
  EXPECT_EQ(host.param(5).u.intSlider.value, 120);
  EXPECT_EQ(host.param(3).u.point.x, 90 << 16);
  host.setLayerSize(200, 50);
  EXPECT_EQ(host.param(3).u.point.x, 180 << 16);
  EXPECT_EQ(host.param(3).u.point.y, 25 << 16);
  EXPECT_EQ(host.param(5).u.intSlider.value, 120);

  ASSERT_EQ(host.about(), 0);
  EXPECT_EQ(host.message().rfind("Sonotrace, v2.6", 0), 0u) << host.message();
  ASSERT_EQ(host.globalTeardown(), 0);
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();
}

TEST(HostAroundTheModule, StateKeptPastTearDownIsHeld) {
  Host host(module());
  ASSERT_EQ(host.globalSetup(), 0);
  // Forget the tear-down: what set-up took now counts once the effect is gone.
  host.info().globalHandle = nullptr;
  const std::string report = host.heldReport();
  EXPECT_NE(report.find("string table"), std::string::npos) << report;
  EXPECT_NE(report.find("memory handle"), std::string::npos) << report;
}

// Every host call of the lifecycle fails in turn: the module answers the injected code (or
// copes, where the call answers no code) and nothing stays held.
TEST(HostAroundTheModule, FaultSweepOverTheLifecycle) {
  Host clean(module());
  ASSERT_EQ(lifecycle(clean), 0);
  constexpr phonarc::Err kInjected = 0x5EED;
  int swept = 0;
  for (Op op : allOps()) {
    for (int64_t nth = 1; nth <= clean.calls(op); ++nth) {
      Host host(module());
      host.failOn(op, nth, kInjected);
      const phonarc::Err code = lifecycle(host);
      EXPECT_TRUE(code == 0 || code == kInjected || code == phonarc::kErrOutOfMemory)
          << opName(op) << " #" << nth << ": " << code;
      if (host.info().globalHandle != nullptr) host.globalTeardown();
      EXPECT_TRUE(host.nothingHeld()) << opName(op) << " #" << nth << "\n" << host.heldReport();
      ++swept;
    }
  }
  EXPECT_GT(swept, 20);
}

AudioClip sine(int frames) {
  AudioClip clip;
  for (int k = 0; k < frames; ++k) {
    const auto v = static_cast<int16_t>(20000 * std::sin(k * 0.01));
    clip.samples.insert(clip.samples.end(), {v, v});
  }
  return clip;
}

int drawnPixels(const Image& image) {
  int drawn = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) drawn += image.at<phonarc::Pixel8>(x, y).alpha != 0;
  return drawn;
}

// The module drawing through the host: both protocols, a line and a closed path, composited.
TEST(HostAroundTheModule, RendersAWaveform) {
  Host host(module());
  ASSERT_EQ(host.globalSetup(), 0);
  ASSERT_EQ(host.paramsSetup(), 0);
  host.setLayerSize(64, 48);
  host.setAudio(sine(2 * kAudioRate));
  host.setFrame(30, 1, 30, 1);
  Image output(64, 48, Depth::bits8, 70 * 4); // padded rows catch writes past a row
  ASSERT_EQ(host.renderClassic(output, nullptr), 0) << host.message();
  EXPECT_GT(drawnPixels(output), 20);
  EXPECT_TRUE(output.paddingIntact());
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();

  host.addPath(3, BezierPath::polyline({{8, 8}, {56, 8}, {56, 40}, {8, 40}}, true));
  host.param(4).u.path.pathId = 3;
  host.param(16).u.checkbox.value = 1;
  Image layer(64, 48, Depth::bits8);
  layer.fill(phonarc::Pixel8{255, 0, 0, 40});
  Image smart(64, 48, Depth::bits8);
  phonarc::PreRenderOutput out{};
  ASSERT_EQ(host.preRender({0, 0, 64, 48}, out, &layer), 0);
  ASSERT_EQ(host.smartRender(smart, &layer), 0) << host.message();
  EXPECT_EQ(drawnPixels(smart), 64 * 48); // the drawing over the opaque layer
  EXPECT_EQ(host.newBufferRequests().size(), 1u);
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();

  ASSERT_EQ(host.globalTeardown(), 0);
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();
}

TEST(HostAroundTheModule, HostsRunSideBySideOnThreads) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        Host host(module());
        if (lifecycle(host) != 0 || !host.nothingHeld()) ++failures[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
} // namespace hostsim
