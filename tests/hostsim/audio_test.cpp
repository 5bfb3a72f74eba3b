#include <gtest/gtest.h>

#include <climits>

#include "support/scripted_module.h"

namespace hostsim {
namespace {

using test_support::Call;
using test_support::run;

constexpr uint32_t kRate = 0xAC440000; // 44100 as 16.16

// A clip whose frame k holds (k, -k), so a window shows which frames it took.
AudioClip rampClip(int frames) {
  AudioClip clip;
  for (int k = 0; k < frames; ++k) {
    clip.samples.push_back(static_cast<int16_t>(k));
    clip.samples.push_back(static_cast<int16_t>(-k));
  }
  return clip;
}

struct Window {
  phonarc::Err code = -1;
  bool got = false;
  std::vector<int16_t> samples;
  int32_t frames = -1;
};

Window fetch(Host& host, int32_t start, int32_t duration, uint32_t timeScale, uint32_t rate = kRate,
             int32_t channels = 2, int32_t index = 1) {
  Window w;
  run(host, [&](Call c) {
    void* audio = nullptr;
    w.code = c.info.fetchAudio(c.info.effectHandle, index, start, duration, timeScale, rate, 2,
                               channels, 1, &audio);
    if (w.code != 0 || audio == nullptr) return 0;
    w.got = true;
    const void* samples = nullptr;
    EXPECT_EQ(c.info.audioSamples(c.info.effectHandle, audio, &samples, &w.frames, nullptr, nullptr,
                                  nullptr, nullptr),
              0);
    const auto* s = static_cast<const int16_t*>(samples);
    w.samples.assign(s, s + 2 * w.frames);
    return c.info.releaseAudio(c.info.effectHandle, audio);
  });
  return w;
}

struct WindowCase {
  int32_t start, duration;
  uint32_t timeScale;
  int64_t firstFrame;
  int32_t frames;
};

class AudioWindowTest : public ::testing::TestWithParam<WindowCase> {};

// The window [start, start + duration) ticks holds exactly the frames k with k / 44100 s inside.
TEST_P(AudioWindowTest, HoldsTheFramesWhoseTimeFallsInside) {
  const WindowCase& c = GetParam();
  Host host(test_support::scriptedModule());
  host.setAudio(rampClip(100));
  const Window w = fetch(host, c.start, c.duration, c.timeScale);
  ASSERT_EQ(w.code, 0);
  ASSERT_TRUE(w.got);
  EXPECT_EQ(w.frames, c.frames);
  ASSERT_EQ(host.audioRequests().size(), 1u);
  EXPECT_EQ(host.audioRequests()[0].firstFrame, c.firstFrame);
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, AudioWindowTest,
    ::testing::Values(WindowCase{0, 1, 44100, 0, 1},       // one tick is one frame
                      WindowCase{0, 1, 30, 0, 1470},       // a 30 fps frame
                      WindowCase{58, 4, 30, 85260, 5880},  // exact boundaries at both ends
                      WindowCase{1, 1, 44101, 1, 1},       // boundaries between frames
                      WindowCase{-3, 2, 44100, -3, 2},     // before the clip
                      WindowCase{-1, 1, 3, -14700, 14700}, // negative, exact
                      WindowCase{-1, 1, 44101, 0, 0},      // frame 0 lies at the window's end
                      WindowCase{5, 0, 30, 7350, 0},       // empty window
                      WindowCase{5, -7, 30, 7350, 0},      // negative length
                      WindowCase{INT32_MAX, 1000, 1000000, 94704029, 44})); // end past 2^31 ticks

TEST(AudioWindow, SilenceOutsideTheClip) {
  Host host(test_support::scriptedModule());
  host.setAudio(rampClip(4));
  // Frames -2 .. 5 of a four-frame clip.
  const Window w = fetch(host, -2, 8, 44100);
  ASSERT_EQ(w.frames, 8);
  const std::vector<int16_t> expected = {0, 0, 0, 0, 0, 0, 1, -1, 2, -2, 3, -3, 0, 0, 0, 0};
  EXPECT_EQ(w.samples, expected);
}

TEST(AudioWindow, NoAudioIsSuccessWithoutAudio) {
  Host host(test_support::scriptedModule());
  const Window w = fetch(host, 0, 100, 30);
  EXPECT_EQ(w.code, 0);
  EXPECT_FALSE(w.got);
  EXPECT_TRUE(host.nothingHeld());
}

TEST(AudioWindow, RefusesWhatItCannotServe) {
  Host host(test_support::scriptedModule());
  host.setAudio(rampClip(10));
  EXPECT_EQ(fetch(host, 0, 1, 30, 48000u << 16).code, kHostErrUnsupported);
  EXPECT_EQ(fetch(host, 0, 1, 30, kRate, 1).code, kHostErrUnsupported);
  EXPECT_EQ(fetch(host, 0, 1, 30, kRate, 2, 2).code, kHostErrBadIndex);
  EXPECT_EQ(fetch(host, 0, 1, 0).code, kHostErrBadArgument); // time scale 0: no division
  // A window of 2^31 seconds is not served, it is out of memory.
  EXPECT_EQ(fetch(host, 0, INT32_MAX, 1).code, kHostErrOutOfMemory);
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();
}

TEST(AudioWindow, HeldUntilReleasedAndReleasedOnlyOnce) {
  Host host(test_support::scriptedModule());
  host.setAudio(rampClip(10));
  void* audio = nullptr;
  run(host, [&](Call c) {
    return c.info.fetchAudio(c.info.effectHandle, 1, 0, 1, 30, kRate, 2, 2, 1, &audio);
  });
  EXPECT_FALSE(host.nothingHeld());
  phonarc::Err first = -1, second = -1;
  run(host, [&](Call c) {
    first = c.info.releaseAudio(c.info.effectHandle, audio);
    second = c.info.releaseAudio(c.info.effectHandle, audio);
    return 0;
  });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, kHostErrBadArgument);
  EXPECT_NE(host.heldReport().find("releaseAudio"), std::string::npos);
}

} // namespace
} // namespace hostsim
