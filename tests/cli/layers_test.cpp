// A project of every layer type, rendered as a user renders it: to every output, at several
// sizes in one run, and in chunks, each frame the same bytes however it was asked for.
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

// Drives the command-line program as a child process over one shared project and checks only what
// it leaves behind: exit status, error text and output files. The suite's set-up writes the audio,
// logo, project and captions once into a temporary directory, and the per-test set-up adds a video
// clip when it is not there yet. The tests then render through one helper that supplies the common
// arguments, and compare pixels, SVG text or whole files. Since the directory is shared by the
// suite, each test writes under output names of its own.
const fs::path kCli = SONOTRACE_CLI_PATH;

// Bottom to top: a shade, a fading card, the waveform, a bar and a ring of progress, a logo
// turned a little, a video in screen mode, a stroked path, a title turned and growing, and
// captions whose words rise in.
const char* kProject = R"json({
  "background": "#203040",
  "layers": [
    {"id": "shade", "type": "shape", "shape": "ellipse", "fill": "radial-gradient(#00000000, #000000c0)"},
    {"id": "card", "type": "shape", "x": "50%", "y": "80%", "width": "90%", "height": "20%",
     "anchor": "center", "radius": 6, "fill": "#ff000099", "stroke": "white", "stroke-width": 1,
     "opacity": [{"time": 0, "value": 0}, {"time": 0.3, "value": 100}]},
    {"id": "wave", "type": "waveform", "start-point": "15,80", "end-point": "85,80", "thickness": 2},
    {"id": "bar", "type": "progress", "x": "10%", "y": 86, "width": "80%", "height": 4,
     "played-color": "#00ff00", "unplayed-color": "#0000ff"},
    {"id": "ring", "type": "progress", "style": "ring", "x": "50%", "y": "40%", "anchor": "center",
     "width": 30, "height": 30, "knob": 3},
    {"id": "logo", "type": "image", "source": "logo.png", "x": "95%", "y": "5%", "width": "15%",
     "anchor": "top-right", "rotation": 10},
    {"id": "clip", "type": "video", "source": "clip.mkv", "x": 4, "y": 4, "width": "25%",
     "blend": "screen"},
    {"id": "tick", "type": "shape", "shape": "path", "path": "M 0 8 L 6 16 L 16 0", "fill": "none",
     "stroke": "#ffff00", "stroke-width": 2, "x": "50%", "y": 4, "width": 16, "height": 16},
    {"id": "title", "type": "text", "text": "Title \u0645\u0631\u062d\u0628\u0627 \u3053\u3093",
     "font-size": 8, "x": "30%", "y": 2, "anchor": "top", "width": "40%", "rotation": 4,
     "scale": [{"time": 0, "value": 80}, {"time": 0.4, "value": 120}]},
    {"id": "caps", "type": "captions", "source": "caps.vtt", "font-size": 7, "x": "50%",
     "y": "55%", "anchor": "center", "width": "60%", "active-pill": "#ffffff40", "entrance": "rise"}
  ]
})json";

class Layers : public testing::Test {
protected:
  // The directory must exist before anything else here, because at() dereferences dir_. Each
  // ofstream is a temporary, so its file is flushed and closed at the end of its statement, before
  // a child process reads it.
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir;
    media::writeWav(at("in.wav"), test_support::testAudio(0.5));
    Image logo(20, 20, Depth::bits8);
    // Only the central 12 by 12 pixels are painted, which leaves a border of 4 on each side. The
    // white middle still covers the pixel checked later once the logo is scaled to 24 wide and
    // turned.
    for (int y = 4; y < 16; ++y)
      for (int x = 4; x < 16; ++x) logo.at<Pixel8>(x, y) = {255, 255, 255, 255};
    media::writePng(at("logo.png"), logo);
    std::ofstream(at("look.json")) << kProject;
    std::ofstream(at("caps.vtt"))
        << "WEBVTT\n\n00:00.000 --> 00:00.450\nword <00:00.150>by <00:00.300>word\n";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path at(const std::string& name) { return *dir_ / name; }
  // Puts the program, command, audio and project ahead of the caller's arguments, so a test passes
  // only what varies. The vector is taken by value, so the insertion changes this call's copy
  // alone.
  static test_support::ProcessResult sonotrace(std::vector<std::string> args) {
    args.insert(args.begin(), {kCli.string(), "render", at("in.wav").string(), "--project",
                               at("look.json").string(), "-q", "-y"});
    return test_support::runProcess(args, dir_->path());
  }
  void SetUp() override {
    MEDIA_NEED_PROGRAM("ffmpeg");
    // The first test to get here encodes the clip and later ones find it in the shared directory.
    // One second of video outlasts the half second of audio, so the layer has a picture for every
    // frame. A failed assertion in SetUp keeps the test body from running.
    if (!fs::exists(at("clip.mkv"))) {
      ASSERT_TRUE(test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x36:r=30:d=1", "-c:v",
                                        "ffv1", at("clip.mkv").string()}));
    }
  }
  static test_support::TempDir* dir_;
};
test_support::TempDir* Layers::dir_ = nullptr;

// Reads the files in the order listing gives them, so comparing two results checks the number of
// frames and the bytes of each, position by position.
std::vector<std::string> frameBytes(const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& name : listing(dir)) out.push_back(readFile(dir / name));
  return out;
}

TEST_F(Layers, EveryTypeRendersToEveryOutput) {
  for (const char* out : {"frames/", "look.mp4", "look.mov", "look.svg"}) {
    SCOPED_TRACE(out);
    const auto r = sonotrace({"--size", "160x90", "-o", at(out).string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::vector<std::string> frames = listing(at("frames"));
  // Half a second of audio at 30 frames a second gives 15 frames. This is asserted, not just
  // expected, because the indexing below reaches frame 14.
  ASSERT_EQ(frames.size(), 15u);
  // Frame k shows k / 14 of the bar played: green left of the cut, blue right of it.
  for (const int k : {0, 7, 14}) {
    SCOPED_TRACE(k);
    const Image frame = media::readPng(at("frames") / frames[size_t(k)], Depth::bits8);
    // The bar starts at 10% of 160, which is 16, and is 80% wide, which is 128. Frame 7 is
    // halfway, so its cut is at 16 + 64 = 80.
    const double cut = 16 + 128.0 * k / 14;
    for (int x = 17; x < 143; ++x) {
      const Pixel8 p = frame.at<Pixel8>(x, 86);
      // Pixels touching the cut may blend both colours and are left out: with the cut at 80, green
      // is required up to x = 78 and blue from x = 82. Frame 0 has no green to check and frame 14
      // no blue.
      if (x + 1 < cut) {
        EXPECT_EQ(p.green, 255) << x;
      }
      if (x > cut + 1) {
        EXPECT_EQ(p.blue, 255) << x;
      }
    }
  }
  // The card fades in: no red under the waveform at frame 0, red at the end.
  const Image first = media::readPng(at("frames") / frames.front(), Depth::bits8);
  const Image last = media::readPng(at("frames") / frames.back(), Depth::bits8);
  // Column 12 lies inside the card, which spans 8 to 152, and left of the waveform, which starts
  // at 24. At frame 0 the card's opacity is 0 and the background's red is 32; the last frame, at
  // about 0.47 s, is past the end of the fade at 0.3 s.
  EXPECT_LT(first.at<Pixel8>(12, 80).red, 60);
  EXPECT_GT(last.at<Pixel8>(12, 80).red, 120);
  // The logo's opaque middle, top right.
  EXPECT_EQ(last.at<Pixel8>(142, 10).green, 255);
  const std::string svg = readFile(at("look.svg"));
  for (const char* element : {"<image", "<rect", "<ellipse", "<path", "<polyline", "<polygon",
                              "<circle", "<line", "radialGradient", "mix-blend-mode:screen"})
    EXPECT_NE(svg.find(element), std::string::npos) << element;
}

// Several sizes in one run give each size's frames as a render of that size alone, and chunks of
// a range give the frames of the whole.
TEST_F(Layers, SizesAndChunksGiveTheSameFrames) {
  // The {size} in the output name becomes each size in turn, giving the directories both_160x90
  // and both_90x160 that the loop reads.
  ASSERT_EQ(sonotrace({"--size", "160x90,90x160", "-o", at("both_{size}").string() + "/"}).status,
            0);
  for (const char* size : {"160x90", "90x160"}) {
    SCOPED_TRACE(size);
    const std::string alone = std::string("alone_") + size + "/";
    ASSERT_EQ(sonotrace({"--size", size, "-o", at(alone).string()}).status, 0);
    EXPECT_EQ(frameBytes(at("both_" + std::string(size))), frameBytes(at(alone)));
  }
  // The two ranges meet without overlap: 0 to 6 is seven frames and the open-ended one takes the
  // remaining eight. Both runs write to one directory, so the second has to leave the first one's
  // frames in place for the comparison to hold.
  for (const char* range : {"0-6", "7-"})
    ASSERT_EQ(sonotrace({"--size", "160x90", "--range", range, "--chunk", "-o",
                         at("chunks").string() + "/"})
                  .status,
              0);
  EXPECT_EQ(frameBytes(at("chunks")), frameBytes(at("alone_160x90")));
}

TEST_F(Layers, BadValuesNameTheLayer) {
  // Each row checks one piece of the message, so the misspelt property appears twice: once for the
  // layer's name and once for the property suggested.
  const struct {
    const char* layer;
    const char* says;
  } cases[] = {
      {R"l({"id": "card", "type": "shape", "fil": "red"})l", "\"card\""},
      {R"l({"id": "card", "type": "shape", "fil": "red"})l", "fill"},
      {R"l({"id": "pic", "type": "image"})l", "layers[0] \"pic\": source"},
      {R"l({"id": "s", "type": "shape", "shape": "path", "path": "M 0 0 L x"})l", "\"s\": path"},
      {R"l({"id": "g", "type": "shape", "fill": "linear-gradient(red)"})l", "gradient"},
      {R"l({"id": "b", "type": "progress", "style": "spiral"})l", "bar"},
      {R"l({"id": "x", "type": "shape", "x": "fifty"})l", "percent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layer);
    std::ofstream(at("bad.json")) << R"({"layers": [)" << c.layer << "]}";
    // Calls the process directly because the fixture's helper always passes look.json. The output
    // name is the same for every row, so a file left by one row would fail the rows after it too.
    const auto r = test_support::runProcess({kCli.string(), "render", at("in.wav").string(),
                                             "--project", at("bad.json").string(), "-o",
                                             at("bad.png").string(), "-q", "-y"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(at("bad.png")));
  }
}

} // namespace
