// `sonotrace captions`: a transcript timed to synthesised speech and written as caption files;
// bad inputs refused with one line.
#include <gtest/gtest.h>

#include <hostsim/media/audio_file.h>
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
  for (double t = 0; t < speech.samples.size() - 1; t += 16000.0 / 44100.0) {
    const size_t i = static_cast<size_t>(t);
    const double k = t - static_cast<double>(i);
    const auto v = static_cast<int16_t>(
        std::lround((speech.samples[i] * (1 - k) + speech.samples[i + 1] * k) * 32000));
    clip.samples.push_back(v);
    clip.samples.push_back(v);
  }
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
