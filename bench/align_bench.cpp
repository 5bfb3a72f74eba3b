// Alignment quality and speed: speech built from espeak-ng words with known start times (short
// sentences with clear gaps, and a longer read passage at a speaking pace), its transcript
// aligned; reports the share of words whose start is within 100 ms and the time per minute of
// audio. Run by hand: bin/align_bench
#include <chrono>
#include <cstdio>
#include <random>

#include <hostsim/text/align.h>

#include "support/speech.h"
#include "support/temp_dir.h"

namespace {

const char* const kSentences =
    "The test show begins every week with a short story. Today we talk about sound and light. "
    "A waveform draws the shape of a voice over time. Captions help people follow along without "
    "sound. Each word appears when it is spoken. The host reads the news and then takes questions "
    "from the audience. Some listeners write long letters, others send a single line. We answer "
    "as many as we can before the music starts again.";

const char* const kPassage =
    "It was a bright cold day in April and the clocks were striking thirteen. The river ran "
    "slowly past the old mill, carrying leaves from the hills down to the sea. Nobody in the "
    "village remembered when the bridge was built, but everyone knew the story of the miller "
    "who refused to sell his land. He worked from dawn until dusk, and in the evenings he sat "
    "by the window and watched the water. His daughter learned to read from the letters that "
    "came each month from the city. She wanted to travel, to see the tall buildings and the "
    "crowded streets, and to hear music in great halls. One spring morning she packed a small "
    "bag, kissed her father on the cheek, and walked along the road towards the station. The "
    "train was late, as it always was, and she waited on the bench beside a man with a dog. "
    "When the whistle finally sounded, she stood up, took a deep breath, and stepped aboard. "
    "The miller stayed by his window for many years, and every month a letter arrived, full "
    "of news from places he would never see. He kept them all in a wooden box beneath his bed, "
    "and when the village children asked about his daughter, he would open the box and read "
    "to them until the sun went down behind the hills.";

std::vector<std::string> wordsOf(const char* text) {
  std::vector<std::string> words;
  for (const auto& w : hostsim::text::splitWords(text)) words.push_back(w.text);
  return words;
}

struct Result {
  size_t words = 0, within = 0;
  double audioSeconds = 0, alignSeconds = 0;
};

template <class Gap>
Result measure(const char* name, const char* text, Gap gap, const std::filesystem::path& dir) {
  const std::vector<std::string> words = wordsOf(text);
  const auto speech = test_support::speak(words, gap, dir);
  const auto t0 = std::chrono::steady_clock::now();
  const auto alignment = hostsim::text::alignTranscript(speech.samples, text);
  const auto t1 = std::chrono::steady_clock::now();
  Result r;
  r.words = words.size();
  r.audioSeconds = speech.samples.size() / 16000.0;
  r.alignSeconds = std::chrono::duration<double>(t1 - t0).count();
  // SONOTRACE_ALIGN_WORDS=1 lists every word's true and aligned start.
  for (size_t i = 0; i < words.size() && i < alignment.words.size(); ++i)
    if (std::getenv("SONOTRACE_ALIGN_WORDS"))
      std::printf("  %3zu %-12s %7.2f %7.2f\n", i, words[i].c_str(), speech.starts[i],
                  alignment.words[i].start);
  for (size_t i = 0; i < words.size() && i < alignment.words.size(); ++i)
    r.within += std::abs(alignment.words[i].start - speech.starts[i]) <= 0.100;
  std::printf("%-10s %4zu words  %6.1f s audio  within 100 ms: %5.1f %%  (%zu decoded)  %.2f s per "
              "minute of audio\n",
              name, r.words, r.audioSeconds, 100.0 * r.within / r.words, alignment.alignedWords,
              r.alignSeconds / r.audioSeconds * 60);
  for (const auto& w : alignment.warnings) std::printf("           warning: %s\n", w.c_str());
  return r;
}

} // namespace

int main() {
  if (!test_support::haveEspeak()) {
    std::fprintf(stderr, "align_bench: espeak-ng is not installed\n");
    return 1;
  }
  test_support::TempDir dir;
  std::mt19937 random(12);
  // Sentences: words 120 to 350 ms apart, 700 ms between sentences.
  const auto sentenceWords = wordsOf(kSentences);
  auto sentenceGap = [&](size_t i) {
    if (i > 0 && (sentenceWords[i - 1].back() == '.')) return 0.7;
    return std::uniform_real_distribution<double>(0.12, 0.35)(random);
  };
  const Result a = measure("sentences", kSentences, sentenceGap, dir.path());
  // The passage at a reading pace: 30 to 110 ms between words, 250 to 500 ms at commas and
  // sentence ends.
  const auto passageWords = wordsOf(kPassage);
  auto passageGap = [&](size_t i) {
    if (i > 0) {
      const char last = passageWords[i - 1].back();
      if (last == '.' || last == ',')
        return std::uniform_real_distribution<double>(0.25, 0.5)(random);
    }
    return std::uniform_real_distribution<double>(0.03, 0.11)(random);
  };
  const Result b = measure("passage", kPassage, passageGap, dir.path());
  const size_t words = a.words + b.words, within = a.within + b.within;
  std::printf("all        %4zu words  within 100 ms: %5.1f %% (goal: at least 95 %%)  %.2f s per "
              "minute of audio\n",
              words, 100.0 * within / words,
              (a.alignSeconds + b.alignSeconds) / (a.audioSeconds + b.audioSeconds) * 60);
  return 0;
}
