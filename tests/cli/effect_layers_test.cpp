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

// A white logo whose scale follows the bass: half its size in silence, its whole size at the tone.
const char* kPulse = R"json({
  "background": "#000000",
  "layers": [
    {"id": "logo", "type": "image", "source": "logo.png", "x": "50%", "y": "50%",
     "anchor": "center", "width": 40,
     "scale": {"follow": "bass", "from": [0, 0.9], "to": [50, 100], "attack": 20, "release": 250}}
  ]
})json";

// Silence, a 100 Hz tone at half of full scale from 0.5 s to 1.5 s, silence to 2.5 s.
hostsim::AudioClip bassBurst() {
  hostsim::AudioClip clip;
  clip.samples.resize(size_t{2} * 110250);
  for (size_t i = 0; i < clip.samples.size() / 2; ++i) {
    const double t = i / 44100.0;
    const double v = t >= 0.5 && t < 1.5 ? 0.5 * std::sin(2 * M_PI * 100 * t) : 0.0;
    clip.samples[2 * i] = clip.samples[2 * i + 1] = static_cast<int16_t>(std::lround(v * 32767));
  }
  return clip;
}

class EffectLayers : public testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir;
    media::writeWav(at("in.wav"), test_support::testAudio(0.5));
    std::ofstream(at("both.json")) << kBoth;
    media::writeWav(at("burst.wav"), bassBurst());
    Image logo(40, 40, Depth::bits8);
    logo.fill(Pixel8{255, 255, 255, 255});
    media::writePng(at("logo.png"), logo);
    std::ofstream(at("pulse.json")) << kPulse;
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

// The logo's width on the frame's middle row.
int logoWidth(const fs::path& frame) {
  const Image image = media::readPng(frame, Depth::bits8);
  int width = 0;
  for (int x = 0; x < image.width(); ++x) width += image.at<Pixel8>(x, 45).green > 127;
  return width;
}

// The logo is half its size in the silence, grows within the attack once the tone begins, and
// shrinks along the release after it ends; chunks of a plan give the whole render's frames.
TEST_F(EffectLayers, ALogoPulsesWithTheBassAndChunksAgree) {
  ASSERT_EQ(render("burst.wav", "pulse.json", {"-o", at("pulse/").string()}).status, 0);
  const std::vector<std::string> frames = listing(at("pulse"));
  ASSERT_EQ(frames.size(), 75u);
  const auto width = [&](int frame) { return logoWidth(at("pulse") / frames[size_t(frame)]); };
  EXPECT_EQ(width(3), 20);
  EXPECT_EQ(width(13), 20); // 67 ms before the tone: its window has not reached it
  EXPECT_GE(width(20), 39); // 167 ms into it
  EXPECT_GE(width(40), 39);
  // 100, 233 and 433 ms after it: e^-0.4, e^-0.93, e^-1.7 of the way back.
  EXPECT_NEAR(width(48), 20 + 20 * std::exp(-0.4), 1.5);
  EXPECT_NEAR(width(52), 20 + 20 * std::exp(-0.93), 1.5);
  EXPECT_NEAR(width(58), 20 + 20 * std::exp(-1.73), 1.5);
  for (const char* range : {"0-29", "30-49", "50-"})
    ASSERT_EQ(render("burst.wav", "pulse.json",
                     {"--range", range, "--chunk", "--jobs", "3", "-o", at("parts/").string()})
                  .status,
              0);
  std::vector<std::string> whole, parts;
  for (const std::string& name : frames) {
    whole.push_back(readFile(at("pulse") / name));
    parts.push_back(readFile(at("parts") / name));
  }
  EXPECT_EQ(parts, whole);
}

} // namespace
