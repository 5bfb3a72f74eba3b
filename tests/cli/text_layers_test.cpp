// Text and captions layers as a user renders them: every caption source timing the word it
// styles, text in several scripts in every output, the safe area kept at every size, --title and
// --captions filling a project's own layers, and bad values naming their layer.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hostsim/image.h>
#include <hostsim/media/audio_file.h>
#include <hostsim/media/image_file.h>
#include <hostsim/media/video.h>

#include "support/media.h"
#include "support/process.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "support/test_audio.h"

namespace {

using hostsim::Depth;
using hostsim::Image;
using phonarc::Pixel8;
using test_support::readFile;
namespace fs = std::filesystem;
namespace media = hostsim::media;

const fs::path kCli = SONOTRACE_CLI_PATH;

class TextLayers : public testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir;
    media::writeWav(at("in.wav"), test_support::testAudio(2.2));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path at(const std::string& name) { return *dir_ / name; }
  static void write(const std::string& name, const std::string& text) {
    std::ofstream(at(name), std::ios::binary) << text;
  }
  // `sonotrace render AUDIO --project look.json ARGS...` with `project` as look.json.
  static test_support::ProcessResult render(const std::string& project,
                                            std::vector<std::string> args,
                                            const std::string& audio = "in.wav") {
    write("look.json", project);
    args.insert(args.begin(), {kCli.string(), "render", at(audio).string(), "--project",
                               at("look.json").string(), "-q", "-y"});
    return test_support::runProcess(args, dir_->path());
  }
  static test_support::TempDir* dir_;
};
test_support::TempDir* TextLayers::dir_ = nullptr;

// Pixels of one colour (each channel near 0 or 255) and where they lie across.
struct Ink {
  int count = 0;
  double meanX = 0;
};
Ink inkOf(const Image& frame, bool red, bool green, bool blue) {
  Ink ink;
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) {
      const Pixel8 p = frame.at<Pixel8>(x, y);
      const auto is = [](uint8_t c, bool on) { return on ? c > 160 : c < 70; };
      if (p.alpha > 200 && is(p.red, red) && is(p.green, green) && is(p.blue, blue)) {
        ++ink.count;
        ink.meanX += x;
      }
    }
  if (ink.count) ink.meanX /= ink.count;
  return ink;
}

// Pixels that are not the background's black, and whether any lies outside the rectangle.
int inkOutside(const Image& frame, int x0, int y0, int x1, int y1, int& inside) {
  int outside = 0;
  inside = 0;
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) {
      const Pixel8 p = frame.at<Pixel8>(x, y);
      if (p.red < 8 && p.green < 8 && p.blue < 8) continue;
      (x >= x0 && x < x1 && y >= y0 && y < y1 ? inside : outside) += 1;
    }
  return outside;
}

// Speech of `words` as the 44.1 kHz stereo WAV a user has, and when each word starts.
std::vector<double> writeSpeech(const std::vector<std::string>& words, const fs::path& wav,
                                const fs::path& dir) {
  const auto speech = test_support::speak(
      words, [](size_t) { return 0.3; }, dir);
  hostsim::AudioClip clip;
  clip.samples = test_support::asUserSamples(speech);
  media::writeWav(wav, clip);
  return speech.starts;
}

// Each caption source drives a captions layer: at a time inside "wonderful", "hello" is drawn in
// the spoken colour (red), "wonderful" in the active one (green), "world" in the coming one
// (blue), left to right.
TEST_F(TextLayers, EachCaptionSourceStylesTheWordAtItsTime) {
  // hello 0.3-0.8, wonderful 0.8-1.5, world 1.5-2.0; an SRT cue's words share its time by length.
  const struct {
    const char* file;
    const char* text;
    double seconds;
  } cases[] = {
      {"c.srt", "1\n00:00:00,300 --> 00:00:02,000\nhello wonderful world\n", 1.1},
      {"c.vtt", "WEBVTT\n\n00:00.300 --> 00:02.000\nhello <00:00.800>wonderful <00:01.500>world\n",
       1.1},
      {"c.ass",
       "[Script Info]\nTitle: t\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, "
       "MarginR, MarginV, Effect, Text\nDialogue: 0,0:00:00.30,0:00:02.00,Default,,0,0,0,,"
       "{\\k50}hello {\\k70}wonderful {\\k50}world\n",
       1.1},
      {"c.json",
       R"({"words": [{"word": "hello", "start": 0.3, "end": 0.8}, {"word": "wonderful", )"
       R"("start": 0.8, "end": 1.5}, {"word": "world", "start": 1.5, "end": 2.0}]})",
       1.1},
      {"c.lrc", "[00:00.30]<00:00.30>hello <00:00.80>wonderful <00:01.50>world <00:02.00>\n", 1.1},
      {"c.txt", "Hello wonderful world.\n", -1}, // timed to speech below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write(c.file, c.text);
    std::string audio = "in.wav";
    double seconds = c.seconds;
    if (seconds < 0) {
      if (!test_support::haveEspeak()) continue;
      const std::vector<double> starts =
          writeSpeech({"hello", "wonderful", "world"}, at("speech.wav"), dir_->path());
      audio = "speech.wav";
      seconds = starts[1] + 0.2;
    }
    const auto r =
        render(std::string(R"({"size": "480x270", "background": "black", "layers": [
      {"id": "caps", "type": "captions", "source": ")") +
                   c.file + R"(", "font-size": 40, "color": "#0000ff",
       "spoken-color": "#ff0000", "active-color": "#00ff00", "x": "50%", "y": "50%",
       "anchor": "center"}]})",
               {"--time", std::to_string(seconds) + "s", "-o", at("c.png").string()}, audio);
    ASSERT_EQ(r.status, 0) << r.err;
    const Image frame = media::readPng(at("c.png"), Depth::bits8);
    const Ink spoken = inkOf(frame, true, false, false), active = inkOf(frame, false, true, false),
              coming = inkOf(frame, false, false, true);
    EXPECT_GT(spoken.count, 50);
    EXPECT_GT(active.count, 100);
    EXPECT_GT(coming.count, 50);
    EXPECT_LT(spoken.meanX, active.meanX);
    EXPECT_LT(active.meanX, coming.meanX);
  }
}

// Latin, Arabic, Devanagari, Japanese and an emoji (in colour, from the emoji font) are drawn in
// PNG, MP4 and SVG output; in SVG as outlines (the emoji as its picture).
TEST_F(TextLayers, ScriptsRenderInEveryOutput) {
  MEDIA_NEED_PROGRAM("ffmpeg");
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"latin", "Sound & Vision"},
      {"arabic", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9"
                 "\xD8\xA7\xD9\x84\xD9\x85"},
      {"devanagari", "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87"},
      {"japanese", "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE4\xB8\x96"
                   "\xE7\x95\x8C"},
      {"emoji", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project =
        std::string(R"({"size": "320x96", "background": "black", "layers": [
      {"id": "t", "type": "text", "text": ")") +
        c.text + R"(", "font-size": 48, "x": "50%", "y": "50%", "anchor": "center"}]})";
    for (const char* out : {"t.png", "t.svg", "t.mp4"}) {
      const auto r = render(project, std::string(out) == "t.mp4"
                                         ? std::vector<std::string>{"--range", "0-1", "-o", out}
                                         : std::vector<std::string>{"-o", out});
      ASSERT_EQ(r.status, 0) << out << ": " << r.err;
    }
    ASSERT_TRUE(test_support::ffmpeg(
        {"-i", at("t.mp4").string(), "-frames:v", "1", at("mp4.png").string()}));
    const std::string svg = readFile(at("t.svg"));
    if (std::string(c.name) == "emoji") {
      EXPECT_NE(svg.find("<image"), std::string::npos);
      // In colour: the face's yellow.
      EXPECT_GT(inkOf(media::readPng(at("t.png"), Depth::bits8), true, true, false).count, 200);
    } else {
      EXPECT_NE(svg.find("<path"), std::string::npos);
      EXPECT_EQ(svg.find("<text"), std::string::npos);
    }
    for (const char* png : {"t.png", "mp4.png"}) {
      int inside = 0;
      inkOutside(media::readPng(at(png), Depth::bits8), 0, 0, 320, 96, inside);
      EXPECT_GT(inside, 300) << png;
    }
  }
}

// A title too long for any frame, put at the frame's corner, and captions at the opposite
// corner stay inside the safe area (a tenth of each side) at every size of one run.
TEST_F(TextLayers, SeveralSizesKeepTextInsideTheSafeArea) {
  write("s.srt", "1\n00:00:00,000 --> 00:00:02,000\nCaptions that run on for a good while, "
                 "longer than a line\n");
  const std::string project = R"({"background": "black", "layers": [
    {"id": "title", "type": "text", "text": "A title far too long for one line of these frames",
     "font-size": "9%", "x": 0, "y": 0, "outline-width": 2, "safe-area": "10%"},
    {"id": "caps", "type": "captions", "source": "s.srt", "font-size": "7%", "x": "100%",
     "y": "100%", "anchor": "bottom-right", "width": "120%", "box": "lines",
     "box-color": "#303030", "safe-area": "10%"}]})";
  const auto r = render(project, {"--size", "320x320,180x320,320x180", "--time", "1s", "-o",
                                  at("safe_{size}.png").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [w, h] : {std::pair{320, 320}, {180, 320}, {320, 180}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Image frame = media::readPng(
        at("safe_" + std::to_string(w) + "x" + std::to_string(h) + ".png"), Depth::bits8);
    int inside = 0;
    const int outside =
        inkOutside(frame, w / 10 - 1, h / 10 - 1, w - w / 10 + 1, h - h / 10 + 1, inside);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, w * h / 50);
  }
}

// The presets' title and captions, filled by --title and --captions, stay inside the frame less a
// twentieth at each edge, at the three shapes of frame: what they add to the frame is all there.
TEST_F(TextLayers, PresetsKeepTheirTextInsideTheSafeArea) {
  write("p.srt", "1\n00:00:00,000 --> 00:00:02,000\nThe captions of a preset, long enough to fill "
                 "two of its lines at least\n");
  Image cover(64, 64, Depth::bits8);
  cover.fill(Pixel8{255, 200, 90, 40});
  media::writePng(at("cover.png"), cover);
  for (const char* preset : {"audiogram", "audiogram-vertical", "lyrics"})
    for (const auto& [w, h] : {std::pair{270, 270}, {270, 480}, {480, 270}}) {
      SCOPED_TRACE(std::string(preset) + " " + std::to_string(w) + "x" + std::to_string(h));
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      std::vector<std::string> base = {kCli.string(), "render", at("in.wav").string(),
                                       "--project",   preset,   "--size",
                                       size,          "--time", "1s",
                                       "-q",          "-y",     "-o"};
      if (std::string(preset) == "audiogram-vertical")
        base.insert(base.end() - 1, {"--set", "cover.source=" + at("cover.png").string()});
      std::vector<std::string> plain = base, text = base;
      plain.push_back(at("plain.png").string());
      text.push_back(at("text.png").string());
      text.insert(text.end(), {"--title", "The Test Show, with a title as long as a title gets",
                               "--captions", at("p.srt").string()});
      ASSERT_EQ(test_support::runProcess(plain, dir_->path()).status, 0);
      const auto r = test_support::runProcess(text, dir_->path());
      ASSERT_EQ(r.status, 0) << r.err;
      const Image a = media::readPng(at("plain.png"), Depth::bits8);
      const Image b = media::readPng(at("text.png"), Depth::bits8);
      int inside = 0, outside = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const Pixel8 p = a.at<Pixel8>(x, y), q = b.at<Pixel8>(x, y);
          if (std::abs(p.red - q.red) + std::abs(p.green - q.green) + std::abs(p.blue - q.blue) < 8)
            continue;
          const bool in = x >= w / 20 - 1 && x <= w - w / 20 && y >= h / 20 - 1 && y <= h - h / 20;
          (in ? inside : outside) += 1;
        }
      EXPECT_EQ(outside, 0);
      EXPECT_GT(inside, w * h / 40);
    }
}

// --title fills the text of a project's "title" layer and --captions the source of its captions
// layer, in their own look and place; without such layers they add their own.
TEST_F(TextLayers, TitleAndCaptionsFlagsFillTheProjectsLayers) {
  write("f.vtt", "WEBVTT\n\n00:00.000 --> 00:02.000\nhello there\n");
  const std::string project = R"({"size": "320x180", "background": "black", "layers": [
    {"id": "title", "type": "text", "color": "#ff0000", "x": 0, "y": "100%",
     "anchor": "bottom-left", "font-size": 30},
    {"id": "under", "type": "captions", "color": "#00ff00", "active-color": "#00ff00",
     "spoken-color": "#00ff00", "x": "100%", "y": 0, "anchor": "top-right", "width": "50%",
     "font-size": 30}]})";
  const auto r = render(project, {"--title", "Red", "--captions", "f.vtt", "--time", "0.5s", "-o",
                                  at("f.png").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const Image frame = media::readPng(at("f.png"), Depth::bits8);
  const Ink red = inkOf(frame, true, false, false), green = inkOf(frame, false, true, false);
  EXPECT_GT(red.count, 50);
  EXPECT_LT(red.meanX, 80);
  EXPECT_GT(green.count, 50);
  EXPECT_GT(green.meanX, 160);
  EXPECT_EQ(inkOf(frame, true, true, true).count, 0); // no layer of their own added
  // Without them: a white title at the top and yellow for the word spoken at the bottom.
  const auto plain = render(
      R"({"size": "640x360", "background": "black"})",
      {"--title", "Title", "--captions", "f.vtt", "--time", "0.5s", "-o", at("g.png").string()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Image added = media::readPng(at("g.png"), Depth::bits8);
  int top = 0, yellow = 0;
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 640; ++x) {
      const Pixel8 p = added.at<Pixel8>(x, y);
      top += y < 80 && p.red > 200 && p.green > 200 && p.blue > 200;
      yellow += y > 260 && p.red > 200 && p.green > 150 && p.blue < 80;
    }
  EXPECT_GT(top, 200);
  EXPECT_GT(yellow, 100);
}

TEST_F(TextLayers, BadValuesNameTheLayer) {
  write("bad.srt", "1\n00:00:01,000 -> 00:00:02,000\nx\n");
  const struct {
    const char* layer;
    const char* says;
  } cases[] = {
      {R"l({"id": "t", "type": "text", "font-size": "big"})l",
       "layers[0] \"t\": \"font-size\": big"},
      {R"l({"id": "t", "type": "text", "weight": "heavyish"})l",
       "\"weight\": heavyish: Weight takes"},
      {R"l({"id": "t", "type": "text", "align": "middle"})l", "\"center\""},
      {R"l({"id": "t", "type": "text", "fontsize": 4})l", "did you mean \"font-size\""},
      {R"l({"id": "t", "type": "text", "text": 4})l", "\"text\": 4: Text takes a text"},
      {R"l({"id": "t", "type": "text", "text": "x", "font": "No Such Family"})l",
       "layers[0] \"t\": font \"No Such Family\": not installed"},
      {R"l({"id": "c", "type": "captions", "source": "missing.srt"})l",
       "layers[0] \"c\": source: "},
      {R"l({"id": "c", "type": "captions", "source": "bad.srt"})l",
       "layers[0] \"c\": source: " /* and the line: */},
      {R"l({"id": "c", "type": "captions", "source": "bad.srt"})l", "bad.srt:2: "},
      {R"l({"id": "c", "type": "captions", "lines": 0})l", "out of range; Lines takes"},
      {R"l({"id": "c", "type": "captions", "active-color": "sunny"})l", "\"active-color\": sunny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layer);
    const auto r = render(std::string(R"({"layers": [)") + c.layer + "]}",
                          {"--size", "160x90", "-o", at("bad.png").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(at("bad.png")));
  }
  // --title on a project whose "title" is no text layer.
  const auto r = render(R"({"layers": [{"id": "title", "type": "shape"}]})",
                        {"--title", "T", "-o", at("bad.png").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the layer \"title\" is a shape layer"), std::string::npos) << r.err;
}

} // namespace
