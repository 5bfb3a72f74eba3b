// The stream renderer alone: frames as audio arrives, whatever the stream's announced length.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <hostsim/module.h>

#include "base/errors.h"
#include "run/session.h"
#include "stream_renderer.h"
#include "support/command_frames.h"
#include "support/temp_dir.h"
#include "support/test_audio.h"

namespace {

using sonotrace::gst::StreamRenderer;

void framesAsTheCommandDraws(const std::filesystem::path& project);

// An announced length too short (an estimate from a compressed file's header) only sets where
// the time base starts: the frames past it go on as the command draws them. A thickness that
// follows the sound hears the stream as it arrives.
TEST(StreamRenderer, FramesGoOnPastAnAnnouncedLengthTooShort) {
  const test_support::TempDir dir;
  std::ofstream(dir / "follow.json")
      << R"({"thickness": {"follow": "loudness", "to": [1, 30], "release": 400}})";
  for (const std::filesystem::path& project : {std::filesystem::path(), dir / "follow.json"}) {
    SCOPED_TRACE(project.string());
    framesAsTheCommandDraws(project);
  }
}

void framesAsTheCommandDraws(const std::filesystem::path& project) {
  const hostsim::Module module = hostsim::Module::open(SONOTRACE_MODULE_PATH);
  const hostsim::AudioClip clip = test_support::testAudio(1.2);
  StreamRenderer renderer(module, sonotrace::declaredParams(module));
  // The flags override the project: the thickness follows only without them.
  const test_support::Flags flags =
      project.empty() ? test_support::Flags{{"thickness", "7"}} : test_support::Flags{};
  renderer.configure({project, flags});
  renderer.setExpectedLength(4410);
  sonotrace::gst::StreamFormat format;
  format.width = 64;
  format.height = 36;
  format.fps = {30000, 1001};
  renderer.setFormat(format);

  const std::vector<hostsim::Image> expected =
      test_support::commandFrames(module, clip, "64x36", "30000/1001", 8, flags, project);
  std::vector<uint8_t> pixels(64 * 36 * 4);
  size_t frames = 0;
  const auto drawNext = [&] {
    ASSERT_LT(frames, expected.size());
    renderer.render(pixels.data(), 64 * 4);
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 64; ++x) {
        const auto& p = expected[frames].at<phonarc::Pixel8>(x, y);
        const uint8_t* got = &pixels[static_cast<size_t>(y * 64 + x) * 4];
        ASSERT_TRUE(got[0] == p.red && got[1] == p.green && got[2] == p.blue && got[3] == p.alpha)
            << "frame " << frames << " at " << x << "," << y;
      }
    ++frames;
  };
  // The audio arrives a little at a time; each frame is drawn as soon as it is ready (a frame
  // drawn before its window had arrived would differ).
  for (int64_t at = 0; at < clip.frames(); at += 441) {
    renderer.audio().append(clip.samples.data() + at * 2,
                            std::min<int64_t>(441, clip.frames() - at));
    while (renderer.nextReady()) drawNext();
  }
  while (renderer.nextBeforeEnd()) drawNext();
  EXPECT_EQ(frames, expected.size());
}

// A project that shows no effect layer (its one waveform hidden) is refused when the element
// is configured, never rendered by reaching for a first effect that is not there.
TEST(StreamRenderer, RefusesAProjectThatShowsNoEffect) {
  const hostsim::Module module = hostsim::Module::open(SONOTRACE_MODULE_PATH);
  const test_support::TempDir dir;
  std::ofstream(dir / "hidden.json")
      << R"({"layers": [{"id": "wave", "type": "waveform", "hidden": true}]})";
  StreamRenderer renderer(module, sonotrace::declaredParams(module));
  try {
    renderer.configure({dir / "hidden.json", {}});
    FAIL() << "configured";
  } catch (const sonotrace::UsageError& e) {
    EXPECT_NE(std::string(e.what()).find("no waveform or spectrum layer"), std::string::npos)
        << e.what();
  }
}

} // namespace
