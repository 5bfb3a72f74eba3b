// `sonotrace captions`: a transcript timed to synthesised speech and written as caption files;
// bad inputs refused with one line.
#include <gtest/gtest.h>

#include <hostsim/media/audio_file.h>
#include <hostsim/media/image_file.h>
#include <hostsim/text/captions.h>

#include "support/process.h"
#include "support/speech.h"
#include "support/temp_dir.h"

namespace {

test_support::ProcessResult sonotrace(std::vector<std::string> args) {
  args.insert(args.begin(), SONOTRACE_CLI_PATH);
  return test_support::Process(args).wait();
}

} // namespace

TEST(CaptionsCommand, WritesEachFormatFromATranscript) {
  if (!test_support::haveEspeak()) GTEST_SKIP() << "espeak-ng is not installed";
  test_support::TempDir dir;
  const std::vector<std::string> words = {"Welcome", "to",  "the",       "show.",
                                          "Thanks",  "for", "listening."};
  const auto speech = test_support::speak(
      words, [](size_t i) { return i == 4 ? 0.6 : 0.15; }, dir.path());
  // 16 kHz mono as 44.1 kHz stereo, as a user's file would be.
  hostsim::AudioClip clip;
  clip.samples = test_support::asUserSamples(speech);
  hostsim::media::writeWav(dir.path() / "talk.wav", clip);
  std::ofstream(dir.path() / "talk.txt") << "Welcome to the show.\nThanks for listening.\n";
  for (const char* name : {"talk.vtt", "talk.srt", "talk.ass", "talk.json"}) {
    SCOPED_TRACE(name);
    const auto r =
        sonotrace({"captions", (dir.path() / "talk.wav").string(), "--transcript",
                   (dir.path() / "talk.txt").string(), "-o", (dir.path() / name).string(), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto captions = hostsim::text::readCaptions(dir.path() / name);
    std::vector<hostsim::text::CaptionWord> got;
    for (const auto& cue : captions.cues) got.insert(got.end(), cue.words.begin(), cue.words.end());
    ASSERT_EQ(got.size(), words.size());
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(got[i].text, words[i]);
      // SRT keeps only the cue times: its words are spread inside them.
      if (std::string(name) != "talk.srt") {
        EXPECT_NEAR(got[i].start, speech.starts[i], 0.1) << i;
      }
    }
  }
  // An existing output is kept unless -y says otherwise.
  const auto again = sonotrace({"captions", (dir.path() / "talk.wav").string(), "--transcript",
                                (dir.path() / "talk.txt").string(), "-o",
                                (dir.path() / "talk.vtt").string(), "-n"});
  EXPECT_NE(again.status, 0);
}

TEST(CaptionsCommand, RefusesBadInputsInOneLine) {
  test_support::TempDir dir;
  std::ofstream(dir.path() / "t.txt") << "words";
  const std::string wav = (dir.path() / "none.wav").string(), txt = (dir.path() / "t.txt").string();
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"captions", wav, "--transcript", txt, "-o", (dir.path() / "x.txt").string()},
       "a caption file ends in .srt, .vtt, .ass or .json"},
      {{"captions", wav, "--transcript", (dir.path() / "missing.txt").string(), "-o",
        (dir.path() / "x.vtt").string()},
       "--transcript"},
      {{"captions", wav, "--transcript", txt, "-o", (dir.path() / "x.vtt").string()}, "none.wav"},
      {{"captions", wav, "--transcript", txt, "-o", (dir.path() / "x.vtt").string(), "--dictionary",
        txt},
       "--dictionary: goes with --model"},
  };
  for (const Case& c : cases) {
    const auto r = sonotrace(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.vtt"));
  }
}

// A render with --title and --captions: the title at the top, the captions at the bottom with the
// word spoken at the frame's time in yellow; fonts that lack glyphs are said once; a bad caption
// file is one line naming its line.
TEST(CaptionsCommand, RenderDrawsTitleAndCaptions) {
  test_support::TempDir dir;
  hostsim::AudioClip clip;
  clip.samples.assign(44100 * 2 * 2, 0);
  for (size_t i = 0; i < clip.samples.size(); ++i)
    clip.samples[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
  hostsim::media::writeWav(dir.path() / "a.wav", clip);
  std::ofstream(dir.path() / "a.vtt")
      << "WEBVTT\n\n00:00.000 --> 00:02.000\none <00:00.500>two <00:01.000>three\n";
  const std::string png = (dir.path() / "f.png").string();
  const auto r = sonotrace({"render", (dir.path() / "a.wav").string(), "--size", "640x360",
                            "--title", "Title \xE0\xA4\xA8\xE0\xA4\xAE", "--captions",
                            (dir.path() / "a.vtt").string(), "--time", "0.7s", "-o", png});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("sonotrace: warning: font \"DejaVu Sans\" has no glyphs"), std::string::npos)
      << r.err;
  const hostsim::Image frame = hostsim::media::readPng(png, hostsim::Depth::bits8);
  int yellow = 0, titleInk = 0;
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) {
      const auto p = frame.at<phonarc::Pixel8>(x, y);
      if (y > 300) yellow += p.alpha > 200 && p.red > 200 && p.green > 150 && p.blue < 80;
      if (y < 60) titleInk += p.alpha > 200 && p.red > 200 && p.green > 200 && p.blue > 200;
    }
  EXPECT_GT(yellow, 30);
  EXPECT_GT(titleInk, 100);

  // A malformed file names its line; a file that is no caption source names the kinds there are.
  std::ofstream(dir.path() / "bad.srt") << "1\n00:00:01,000 -> 00:00:02,000\nx\n";
  const struct {
    const char* file;
    const char* says;
  } refused[] = {
      {"bad.srt", "bad.srt:2: \"00:00:01,000 -> 00:00:02,000\" is not a cue timing"},
      {"a.wav", "a.wav: not a caption source; give an .srt, .vtt, .ass or .ssa, .lrc or .json "
                "word list, or a plain .txt transcript"},
  };
  for (const auto& c : refused) {
    const auto bad = sonotrace({"render", (dir.path() / "a.wav").string(), "--captions",
                                (dir.path() / c.file).string(), "-o", png, "-y"});
    EXPECT_EQ(bad.status, 2) << c.file;
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
    EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
  }
}
