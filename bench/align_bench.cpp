// Alignment quality and speed on speech whose word times are known: short sentences of
// espeak-ng words joined with chosen gaps, a longer passage of such words at a reading pace,
// and the same passage read aloud continuously by espeak-ng (its word events give the times) at
// two speaking rates, and a talk in another voice. Reports the share of words whose start is within
// 100 ms and the time per minute of audio. Run by hand: bin/align_bench (SONOTRACE_ALIGN_WORDS=1
// lists every word).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#if SONOTRACE_BENCH_ESPEAK
#include <espeak-ng/speak_lib.h>
#endif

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

// Talk as a podcast has it, read by another voice.
const char* const kTalk =
    "Welcome back to the show. This week we are talking about how small teams build software "
    "that lasts. My guest has spent twenty years writing tools for people who make films, and "
    "she has strong opinions about testing. So let me start with the obvious question: what "
    "goes wrong first when a project grows? Honestly, it is usually the build. Nobody owns it, "
    "everybody changes it, and one day it takes an hour to compile a single file. The second "
    "thing is memory, not the computer kind, the human kind. People leave and take the reasons "
    "with them. That is why we write down why a change was made, not only what it does. "
    "Before we go, one listener asked whether any of this matters for a team of two. I think it "
    "matters more, because two people cannot afford to waste a week.";

std::vector<std::string> wordsOf(const char* text) {
  std::vector<std::string> words;
  for (const auto& w : hostsim::text::splitWords(text)) words.push_back(w.text);
  return words;
}

struct Result {
  size_t words = 0, within = 0;
  double audioSeconds = 0, alignSeconds = 0;
};

// The transcript aligned to `samples` (16 kHz), every word's start compared with `starts` (a
// negative start is a word with no known time, left out).
Result measure(const char* name, const char* text, const std::vector<float>& samples,
               const std::vector<double>& starts) {
  const std::vector<std::string> words = wordsOf(text);
  const auto t0 = std::chrono::steady_clock::now();
  const auto alignment = hostsim::text::alignTranscript(samples, text);
  const auto t1 = std::chrono::steady_clock::now();
  Result r;
  r.audioSeconds = static_cast<double>(samples.size()) / hostsim::text::kAlignRate;
  r.alignSeconds = std::chrono::duration<double>(t1 - t0).count();
  for (size_t i = 0; i < words.size() && i < alignment.words.size() && i < starts.size(); ++i) {
    if (starts[i] < 0) continue;
    const double error = alignment.words[i].start - starts[i];
    if (std::getenv("SONOTRACE_ALIGN_WORDS"))
      std::printf("  %3zu %-12s %7.2f %7.2f%s\n", i, words[i].c_str(), starts[i],
                  alignment.words[i].start, std::abs(error) > 0.1 ? "  <--" : "");
    ++r.words;
    r.within += std::abs(error) <= 0.100;
  }
  std::printf("%-14s %4zu words  %6.1f s audio  within 100 ms: %5.1f %%  (%zu decoded)  %.2f s "
              "per minute of audio\n",
              name, r.words, r.audioSeconds, 100.0 * r.within / r.words, alignment.alignedWords,
              r.alignSeconds / r.audioSeconds * 60);
  if (r.words < words.size())
    std::printf("               %zu words had no known time\n", words.size() - r.words);
  for (const auto& w : alignment.warnings) std::printf("               warning: %s\n", w.c_str());
  return r;
}

template <class Gap>
Result measureJoined(const char* name, const char* text, Gap gap,
                     const std::filesystem::path& dir) {
  const auto speech = test_support::speak(wordsOf(text), gap, dir);
  return measure(name, text, speech.samples, speech.starts);
}

#if SONOTRACE_BENCH_ESPEAK
// espeak-ng reading `text` in one go at `wordsPerMinute`: its samples and the time of each
// whitespace-separated word of the text, from the synthesiser's word events.
struct ReadAloud {
  std::vector<int16_t> samples;
  std::vector<std::pair<int, double>> events; // text offset (0-based), seconds
};

int collect(short* wav, int count, espeak_EVENT* event) {
  auto* out = static_cast<ReadAloud*>(event->user_data);
  if (wav) out->samples.insert(out->samples.end(), wav, wav + count);
  for (; event->type != espeakEVENT_LIST_TERMINATED; ++event)
    if (event->type == espeakEVENT_WORD)
      out->events.push_back({event->text_position - 1, event->audio_position / 1000.0});
  return 0;
}

Result measureReadAloud(const char* name, const char* text, const char* voice, int wordsPerMinute) {
  static const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
  if (rate <= 0 || espeak_SetVoiceByName(voice) != EE_OK) {
    std::printf("%-14s espeak-ng cannot be started\n", name);
    return {};
  }
  espeak_SetSynthCallback(collect);
  espeak_SetParameter(espeakRATE, wordsPerMinute, 0);
  ReadAloud read;
  // Half a second of quiet before and after, as a recording has.
  read.samples.assign(static_cast<size_t>(rate / 2), 0);
  const double lead = 0.5;
  espeak_Synth(text, std::strlen(text) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &read);
  espeak_Synchronize();
  read.samples.resize(read.samples.size() + static_cast<size_t>(rate / 2), 0);
  // Each word of the transcript takes the event that starts at its offset.
  std::vector<double> starts;
  for (size_t at = 0, n = std::strlen(text); at < n;) {
    while (at < n && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= n) break;
    double start = -1;
    for (const auto& [offset, seconds] : read.events)
      if (offset == static_cast<int>(at)) start = lead + seconds;
    starts.push_back(start);
    while (at < n && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  }
  std::vector<int16_t> stereo(read.samples.size() * 2);
  for (size_t i = 0; i < read.samples.size(); ++i)
    stereo[2 * i] = stereo[2 * i + 1] = read.samples[i];
  return measure(name, text, hostsim::text::alignerSamples(stereo, rate), starts);
}
#endif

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
  std::vector<Result> results;
  results.push_back(measureJoined("sentences", kSentences, sentenceGap, dir.path()));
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
  results.push_back(measureJoined("passage", kPassage, passageGap, dir.path()));
#if SONOTRACE_BENCH_ESPEAK
  // Read aloud as one text: words run into each other as in a recording.
  results.push_back(measureReadAloud("read 160 wpm", kPassage, "en-us", 160));
  results.push_back(measureReadAloud("read 190 wpm", kPassage, "en-us", 190));
  results.push_back(measureReadAloud("talk 175 wpm", kTalk, "en-us+f3", 175));
  espeak_Terminate();
#else
  std::printf("read aloud     left out: built without libespeak-ng-dev\n");
#endif
  Result all;
  for (const Result& r : results) {
    all.words += r.words;
    all.within += r.within;
    all.audioSeconds += r.audioSeconds;
    all.alignSeconds += r.alignSeconds;
  }
  std::printf(
      "all            %4zu words  %6.1f s audio  within 100 ms: %5.1f %% (goal: at least 95 "
      "%%)  %.2f s per minute of audio\n",
      all.words, all.audioSeconds, 100.0 * all.within / all.words,
      all.alignSeconds / all.audioSeconds * 60);
  return 0;
}
