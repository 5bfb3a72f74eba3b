// The aligner on speech with known word times (espeak-ng words joined with known gaps).
#include <gtest/gtest.h>

#include <hostsim/error.h>
#include <hostsim/text/align.h>

#include "support/speech.h"
#include "support/temp_dir.h"

using namespace hostsim::text;

// Sentences with even gaps, and with gaps that vary as a speaker's do (a long silence had taken
// the place of "the shape of a" there), each word timed within 100 ms.
TEST(Align, TimesEachWordOfSpokenSentences) {
  if (!test_support::haveEspeak()) GTEST_SKIP() << "espeak-ng is not installed";
  test_support::TempDir dir;
  const struct {
    std::vector<std::string> words;
    std::vector<double> gaps; // before each word, in turn
  } cases[] = {
      {{"The", "quick", "brown", "fox", "jumps.", "Over", "the", "lazy", "dog", "again."},
       {0.15, 0.15, 0.15, 0.15, 0.15, 0.6}},
      {{"Today", "we", "talk", "about", "sound", "and", "light.", "A", "waveform", "draws", "the",
        "shape", "of", "a", "voice", "over", "time."},
       {0.3, 0.14, 0.33, 0.21, 0.12, 0.27, 0.18, 0.7, 0.25, 0.31, 0.12, 0.29, 0.17, 0.35, 0.22}},
  };
  for (const auto& c : cases) {
    const auto speech = test_support::speak(
        c.words, [&](size_t i) { return c.gaps[std::min(i, c.gaps.size() - 1)]; }, dir.path());
    std::string transcript;
    for (const auto& w : c.words) transcript += w + " ";
    std::vector<double> progress;
    AlignOptions options;
    options.progress = [&](double done, double) { progress.push_back(done); };
    const Alignment a = alignTranscript(speech.samples, transcript, options);
    ASSERT_EQ(a.words.size(), c.words.size());
    EXPECT_EQ(a.alignedWords, c.words.size());
    for (size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_EQ(a.words[i].text, c.words[i]);
      EXPECT_NEAR(a.words[i].start, speech.starts[i], 0.1) << c.words[i];
    }
    EXPECT_FALSE(progress.empty());
    EXPECT_TRUE(a.warnings.empty()) << a.warnings.front();
  }

  const std::vector<std::string> words = {"The", "quick", "brown", "fox", "jumps."};
  const auto speech = test_support::speak(
      words, [](size_t) { return 0.15; }, dir.path());
  const std::string transcript = "The quick brown fox jumps.";
  // Another language is spread over the speech, warned; a named model that is not there fails.
  AlignOptions french;
  french.language = "fr";
  const Alignment spread = alignTranscript(speech.samples, "le renard brun", french);
  ASSERT_EQ(spread.warnings.size(), 1u);
  EXPECT_NEAR(spread.words.front().start, speech.starts.front(), 0.05);
  EXPECT_EQ(spread.alignedWords, 0u);
  AlignOptions missing;
  missing.model = dir.path() / "no-model";
  EXPECT_THROW(alignTranscript(speech.samples, transcript, missing), hostsim::HostError);
}

// Words the dictionary lacks, and a transcript that is not what was said: every word still gets
// a time in order, and the fault is said.
TEST(Align, RecoversWhereWordsDoNotAlign) {
  if (!test_support::haveEspeak()) GTEST_SKIP() << "espeak-ng is not installed";
  test_support::TempDir dir;
  const auto speech = test_support::speak(
      {"hello", "there", "friend."}, [](size_t) { return 0.2; }, dir.path());
  const Alignment odd = alignTranscript(speech.samples, "hello zorblax friend.");
  ASSERT_EQ(odd.words.size(), 3u);
  EXPECT_NEAR(odd.words[0].start, speech.starts[0], 0.1);
  EXPECT_GT(odd.words[1].start, odd.words[0].start);
  EXPECT_LE(odd.words[1].end, odd.words[2].start + 1e-9);
  EXPECT_FALSE(odd.warnings.empty());
}
