// Both effects of the family as layers of one project, each drawn by its own module, and layers
// whose properties follow the sound: rendered as a user renders them, each frame the same bytes
// however it was asked for.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hostsim/image.h>
#include <hostsim/media/audio_file.h>
#include <hostsim/media/image_file.h>

#include "support/media.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_audio.h"

namespace {

using hostsim::Depth;
using hostsim::Image;
using phonarc::Pixel8;
using test_support::listing;
using test_support::readFile;
namespace fs = std::filesystem;
namespace media = hostsim::media;

const fs::path kCli = SONOTRACE_CLI_PATH;

// Red bars along the bottom, under a green waveform across the top.
const char* kBoth = R"json({
  "background": "#000000",
  "layers": [
    {"id": "bars", "type": "spectrum", "bands": 16, "start-point": "10,95", "end-point": "90,95",
     "maximum-height": 40, "thickness": 4, "inside-color": "#ff0000", "outside-color": "#ff0000"},
    {"id": "wave", "type": "waveform", "start-point": "10,25", "end-point": "90,25",
     "thickness": 2, "inside-color": "#00ff00", "outside-color": "#00ff00"}
  ]
})json";

class EffectLayers : public testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir;
    media::writeWav(at("in.wav"), test_support::testAudio(0.5));
    std::ofstream(at("both.json")) << kBoth;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path at(const std::string& name) { return *dir_ / name; }
  static test_support::ProcessResult render(const std::string& audio, const std::string& project,
                                            std::vector<std::string> args) {
    args.insert(args.begin(), {kCli.string(), "render", at(audio).string(), "--project",
                               at(project).string(), "--size", "160x90", "-q", "-y"});
    return test_support::runProcess(args, dir_->path());
  }
  static test_support::TempDir* dir_;
};
test_support::TempDir* EffectLayers::dir_ = nullptr;

// Whether some pixel in rows [top, bottom) is of the one colour `want` picks.
bool shows(const Image& frame, int top, int bottom, bool (*want)(const Pixel8&)) {
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < frame.width(); ++x)
      if (want(frame.at<Pixel8>(x, y))) return true;
  return false;
}
bool red(const Pixel8& p) {
  return p.red > 200 && p.green < 40;
}
bool green(const Pixel8& p) {
  return p.green > 200 && p.red < 40;
}

TEST_F(EffectLayers, BothEffectsRenderToEveryOutput) {
  for (const char* out : {"both/", "both.mp4", "both.svg"}) {
    SCOPED_TRACE(out);
    const auto r = render("in.wav", "both.json", {"-o", at(out).string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::vector<std::string> frames = listing(at("both"));
  ASSERT_EQ(frames.size(), 15u);
  const Image frame = media::readPng(at("both") / frames[7], Depth::bits8);
  // The spectrum's bars at the bottom only, the waveform at the top only.
  EXPECT_TRUE(shows(frame, 60, 90, red));
  EXPECT_FALSE(shows(frame, 0, 45, red));
  EXPECT_TRUE(shows(frame, 10, 35, green));
  EXPECT_FALSE(shows(frame, 60, 90, green));
  EXPECT_GT(fs::file_size(at("both.mp4")), 1000u);
  // Each module's segments, in the order of the layers.
  const std::string svg = readFile(at("both.svg"));
  const size_t bars = svg.find("stroke=\"#ff0000\""), wave = svg.find("stroke=\"#00ff00\"");
  ASSERT_NE(bars, std::string::npos);
  ASSERT_NE(wave, std::string::npos);
  EXPECT_LT(bars, wave);
}

// A frame rendered alone, in a chunk of a plan and in the whole render is the same file.
TEST_F(EffectLayers, AFrameIsTheSameAloneInAChunkAndInTheWhole) {
  ASSERT_EQ(render("in.wav", "both.json", {"-o", at("whole/").string()}).status, 0);
  ASSERT_EQ(render("in.wav", "both.json", {"--range", "7", "-o", at("alone/").string()}).status, 0);
  ASSERT_EQ(
      render("in.wav", "both.json", {"--range", "5-9", "--chunk", "-o", at("chunk/").string()})
          .status,
      0);
  const std::string whole = readFile(at("whole") / "frame_00007.png");
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(readFile(at("alone") / "frame_00007.png"), whole);
  EXPECT_EQ(readFile(at("chunk") / "frame_00007.png"), whole);
}

// --set reaches a spectrum layer's parameters by its flags' names, and bad ones name the layer.
TEST_F(EffectLayers, SpectrumPropertiesAreSetAndCheckedByLayer) {
  ASSERT_EQ(render("in.wav", "both.json", {"--time", "7", "-o", at("sixteen.png").string()}).status,
            0);
  ASSERT_EQ(render("in.wav", "both.json",
                   {"--time", "7", "--set", "bars.bands=4", "-o", at("four.png").string()})
                .status,
            0);
  EXPECT_NE(readFile(at("four.png")), readFile(at("sixteen.png")));
  const struct {
    std::vector<std::string> args;
    const char* layer; // a project of this one layer, when given
    const char* says;
  } cases[] = {
      {{"--set", "bars.bandz=4"}, nullptr, "layer \"bars\": unknown property of a spectrum layer"},
      {{"--set", "bars.bands=0"}, nullptr, "bars.bands=0: out of range"},
      {{}, R"l({"id": "s", "type": "spectrum", "style": "Pie"})l", "layers[0] \"s\": \"style\""},
      {{}, R"l({"id": "s", "type": "spectrum", "fft-size": 3000})l", "layers[0] \"s\""},
      {{},
       R"l({"id": "s", "type": "spectrum", "displayed-samples": 9})l",
       "unknown property of a spectrum layer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::ofstream(at("bad.json")) << R"({"layers": [)" << (c.layer ? c.layer : "") << "]}";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", at("bad.png").string()});
    const auto r = render("in.wav", c.layer ? "bad.json" : "both.json", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(at("bad.png")));
  }
}

} // namespace
