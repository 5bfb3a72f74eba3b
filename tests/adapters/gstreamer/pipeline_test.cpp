// The plugin as users run it, through gst-launch-1.0: a file pipeline gives the frames
// `sonotrace render` writes, and a live source keeps every frame at a synchronised sink.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hostsim/media/audio_file.h>
#include <hostsim/media/image_file.h>
#include <hostsim/media/video.h>

#include "support/module_file.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_audio.h"

namespace {

namespace fs = std::filesystem;
namespace media = hostsim::media;
using test_support::TempDir;

class Pipeline : public testing::Test {
protected:
  void SetUp() override {
    if (!media::findProgram("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    // The plugin from the build, and a registry of the test's own.
    setenv("GST_PLUGIN_PATH", SONOTRACE_GST_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY", (dir_ / "registry.bin").c_str(), 1);
#ifdef SONOTRACE_PRELOAD
    setenv("LD_PRELOAD", SONOTRACE_PRELOAD, 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // GStreamer's own, at exit
#endif
  }
  void TearDown() override {
    unsetenv("LD_PRELOAD");
  }

  test_support::ProcessResult launch(std::vector<std::string> pipeline) {
    pipeline.insert(pipeline.begin(), "gst-launch-1.0");
    return test_support::runProcess(pipeline);
  }

  TempDir dir_;
};

TEST_F(Pipeline, AFileGivesTheFramesOfRender) {
  const fs::path wav = dir_ / "talk.wav";
  media::writeWav(wav, test_support::testAudio(1.5));
  fs::create_directory(dir_ / "gst");
  const test_support::ProcessResult gst =
      launch({"-q",
              "filesrc",
              "location=" + wav.string(),
              "!",
              "decodebin",
              "!",
              "audioconvert",
              "!",
              "audioresample",
              "!",
              "sonotrace",
              "thickness=5",
              "display-options=\"Analog dots\"",
              "!",
              "video/x-raw,width=160,height=90,framerate=30/1",
              "!",
              "pngenc",
              "!",
              "multifilesink",
              "location=" + (dir_ / "gst" / "frame_%05d.png").string()});
  ASSERT_EQ(gst.status, 0) << gst.err;
  const test_support::ProcessResult cli = test_support::runProcess(
      {SONOTRACE_CLI_PATH, "render", wav.string(), "-o", (dir_ / "cli").string(), "--size",
       "160x90", "--fps", "30", "--thickness", "5", "--display-options", "Analog dots", "-q"});
  ASSERT_EQ(cli.status, 0) << cli.err;

  // The PNG encoders differ; the pixels do not.
  const std::vector<std::string> frames = test_support::listing(dir_ / "cli");
  ASSERT_EQ(frames.size(), 45u);
  ASSERT_EQ(test_support::listing(dir_ / "gst"), frames);
  for (const std::string& name : frames) {
    const hostsim::Image a = media::readPng(dir_ / "gst" / name, hostsim::Depth::bits8);
    const hostsim::Image b = media::readPng(dir_ / "cli" / name, hostsim::Depth::bits8);
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    for (int y = 0; y < a.height(); ++y) {
      const auto ra = a.row(y), rb = b.row(y);
      ASSERT_TRUE(std::equal(ra.begin(), ra.end(), rb.begin(), rb.end())) << name << " row " << y;
    }
  }
}

// A pipeline runs threads, so the element cannot fork a trial load: the digest beside the file,
// or else the module checker beside the plugin, refuses a damaged module when the element starts,
// with the file's name, and the pipeline stops with an error rather than a crash.
TEST_F(Pipeline, ADamagedModuleStopsTheElementWithItsName) {
  const std::string text = test_support::readFile(SONOTRACE_MODULE_PATH);
  const std::vector<uint8_t> whole(text.begin(), text.end());
  struct Case {
    const char* what;
    const char* function; // whose first instruction becomes an undefined one
    bool digest;          // the digest of the sound file beside the copy
    const char* error;
  };
  const Case cases[] = {
      {"set-up code, no digest", "EffectMainExtra", false, "damaged: loading it crashed"},
      {"a frame's render, with its digest", "phonarc::renderFrame(", true,
       "damaged: its bytes do not match its digest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t at = test_support::functionOffset(whole, SONOTRACE_MODULE_PATH, c.function);
    ASSERT_NE(at, 0u);
    std::vector<uint8_t> bytes = whole;
    bytes.at(at) = 0x0F; // ud2
    bytes.at(at + 1) = 0x0B;
    const fs::path module = dir_ / (std::string(c.digest ? "with" : "without") + "-Phonarc.so");
    std::ofstream(module, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (c.digest)
      fs::copy_file(std::string(SONOTRACE_MODULE_PATH) + ".sha256", module.string() + ".sha256");
    const test_support::ProcessResult gst = launch(
        {"audiotestsrc", "num-buffers=20", "!", "audioconvert", "!", "sonotrace",
         "module=" + module.string(), "!", "video/x-raw,width=64,height=36", "!", "fakesink"});
    EXPECT_EQ(gst.status, 255) << gst.out << gst.err; // gst-launch-1.0 on an error, not a signal
    const std::string said = gst.out + gst.err;
    EXPECT_NE(said.find(module.string() + ": " + c.error), std::string::npos) << said;
  }
}

TEST_F(Pipeline, ALiveSourceKeepsEveryFrameAtASynchronisedSink) {
  // 60 buffers of 1024 samples: 1.39 s, 42 frames. (Under the sanitizers a frame costs many
  // times more, so the size is smaller there.)
#ifdef SONOTRACE_PRELOAD
  const std::string size = "width=640,height=360";
#else
  const std::string size = "width=1920,height=1080";
#endif
  const test_support::ProcessResult r =
      launch({"-v", "audiotestsrc", "is-live=true", "num-buffers=60", "!", "audioconvert", "!",
              "sonotrace", "!", "video/x-raw," + size + ",framerate=30/1", "!", "fakesink",
              "sync=true", "silent=false"});
  ASSERT_EQ(r.status, 0) << r.err;
  int shown = 0;
  for (size_t at = r.out.find("last-message = chain"); at != std::string::npos;
       at = r.out.find("last-message = chain", at + 1))
    ++shown;
  EXPECT_EQ(shown, 42);
}

} // namespace
