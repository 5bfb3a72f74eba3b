#include "hostsim/text/align.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>

#include <pocketsphinx.h>

#include <hostsim/error.h>

#include "leak_rules.h"

namespace hostsim::text {
namespace {

constexpr int kFrame = kAlignRate / 100; // the decoder's 10 ms frames

struct DecoderDeleter {
  void operator()(ps_decoder_t* d) const { ps_free(d); }
};
using Decoder = std::unique_ptr<ps_decoder_t, DecoderDeleter>;

std::string clockText(double t) {
  char buffer[32];
  const long s = std::lround(std::max(0.0, t));
  std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
  return buffer;
}

// The dictionary's spelling of a transcript word: lower case, outer punctuation dropped.
std::string dictionaryForm(const std::string& word) {
  std::string out;
  for (char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '\'' || c == '-' || u >= 0x80)
      out += static_cast<char>(std::tolower(u));
  }
  while (!out.empty() && (out.front() == '\'' || out.front() == '-')) out.erase(out.begin());
  while (!out.empty() && (out.back() == '\'' || out.back() == '-')) out.pop_back();
  return out;
}

bool sentenceEnds(const std::string& w) {
  return !w.empty() && (w.back() == '.' || w.back() == '?' || w.back() == '!' ||
                        (w.size() > 1 && (w[w.size() - 2] == '.' || w[w.size() - 2] == '?' ||
                                          w[w.size() - 2] == '!')));
}

// Which 10 ms frames hold speech: louder than the quiet floor by 15 dB.
std::vector<bool> speechFrames(std::span<const float> samples) {
  const size_t frames = samples.size() / kFrame;
  std::vector<double> level(frames);
  for (size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (int i = 0; i < kFrame; ++i)
      sum += samples[f * kFrame + static_cast<size_t>(i)] *
             samples[f * kFrame + static_cast<size_t>(i)];
    level[f] = 10 * std::log10(sum / kFrame + 1e-12);
  }
  std::vector<double> sorted = level;
  std::sort(sorted.begin(), sorted.end());
  const double floor = sorted.empty() ? -120 : sorted[sorted.size() / 10];
  const double peak = sorted.empty() ? -120 : sorted[sorted.size() - 1 - sorted.size() / 100];
  const double threshold = std::max(floor + 15, peak - 45);
  std::vector<bool> speech(frames);
  for (size_t f = 0; f < frames; ++f) speech[f] = level[f] > threshold;
  return speech;
}

struct Pause {
  double start, end;
  double middle() const { return (start + end) / 2; }
};

std::vector<Pause> pausesOf(const std::vector<bool>& speech, double shortest) {
  std::vector<Pause> pauses;
  size_t f = 0;
  while (f < speech.size()) {
    if (speech[f]) {
      ++f;
      continue;
    }
    const size_t from = f;
    while (f < speech.size() && !speech[f]) ++f;
    if ((f - from) / 100.0 >= shortest) pauses.push_back({from / 100.0, f / 100.0});
  }
  return pauses;
}

class Aligner {
public:
  Aligner(std::span<const float> samples, std::vector<CaptionWord> words,
          const AlignOptions& options)
      : samples_(samples), words_(std::move(words)), options_(options) {
    speech_ = speechFrames(samples);
    for (size_t f = 0; f < speech_.size(); ++f)
      if (speech_[f]) {
        if (firstSpeech_ < 0) firstSpeech_ = f / 100.0;
        lastSpeech_ = (f + 1) / 100.0;
      }
    if (firstSpeech_ < 0) firstSpeech_ = 0, lastSpeech_ = samples.size() / double(kAlignRate);
    pauses_ = pausesOf(speech_, 0.15);
    timed_.assign(words_.size(), false);
  }

  void open() {
    keepLeakRules();
    const std::string model = options_.model.empty()
                                  ? std::string(SONOTRACE_SPEECH_MODELDIR "/en-us/en-us")
                                  : options_.model.string();
    const std::string dict = options_.dictionary.empty() ? std::string(SONOTRACE_SPEECH_MODELDIR
                                                                       "/en-us/cmudict-en-us.dict")
                                                         : options_.dictionary.string();
    for (const auto& [what, path] :
         {std::pair{"speech model", model}, std::pair{"pronouncing dictionary", dict}})
      if (!std::filesystem::exists(path))
        throw HostError(std::string(what) + " " + path + ": not found");
    cmd_ln_t* config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.c_str(), "-dict", dict.c_str(),
                    "-logfn", "/dev/null", "-samprate", "16000",
                    // Frame numbers must stay times: no frames are dropped as silence.
                    "-remove_silence", "no",
                    // Wide beams: the grammar is small, a lost path is worse than time.
                    "-beam", "1e-80", "-wbeam", "1e-60", "-pbeam", "1e-80",
                    // A pause between words is as likely as not: at recognition's default
                    // (0.005) a pause was taken by stretching the word before it over the quiet,
                    // or one long silence swallowed the next words.
                    "-silprob", "0.1", nullptr);
    if (!config) throw HostError("speech model " + model + ": cannot be configured");
    decoder_.reset(ps_init(config));
    cmd_ln_free_r(config);
    if (!decoder_)
      throw HostError("speech model " + model +
                      ": cannot be loaded (is it a pocketsphinx model folder?)");
    known_.resize(words_.size());
    for (size_t i = 0; i < words_.size(); ++i) {
      const std::string form = dictionaryForm(words_[i].text);
      if (form.empty()) continue;
      if (char* phones = ps_lookup_word(decoder_.get(), form.c_str())) {
        ckd_free(phones);
        known_[i] = form;
      }
    }
  }

  Alignment run() {
    open();
    const double total = samples_.size() / double(kAlignRate);
    const double audioEnd = std::min(total, lastSpeech_ + 0.5);
    // Stretch by stretch: the sentences of about ten seconds from where the last stretch's words
    // ended, in a window that runs past their expected end; the words after them are optional in
    // the grammar, so whatever of them the window holds is taken by them, not forced onto the
    // stretch's own words. Only the stretch's own words keep their times.
    size_t from = 0;
    double cursor = std::max(0.0, firstSpeech_ - 0.3);
    while (from < words_.size()) {
      size_t to = stretchEnd(from, cursor, 10);
      auto attempt = [&](double reach, bool lenient) {
        const double length = expected(from, to, cursor);
        const double end = to == words_.size()
                               ? audioEnd
                               : std::min(audioEnd, pauseAfter(cursor + length * reach + 2));
        return decode(from, to, cursor, end, lenient);
      };
      // A stretch that fails is tried in a longer window, then as its first sentence alone, then
      // in the longer window with each word optional (a word said otherwise than its dictionary
      // entry is then left out, and timed between its neighbours), and last in halves.
      bool done = attempt(1.3, false) || attempt(1.8, false);
      if (!done) {
        to = stretchEnd(from, cursor, 0);
        done = attempt(1.3, false) || attempt(1.8, true);
      }
      // Last, the first half of what is left, down to a few words: the rest is the next stretch.
      while (!done && to - from > 3) {
        to = from + (to - from + 1) / 2;
        done = attempt(1.8, false);
      }
      if (!done) {
        const double end = std::min(audioEnd, cursor + expected(from, to, cursor));
        std::string first;
        for (size_t i = from; i < std::min(to, from + 4); ++i)
          first += (first.empty() ? "" : " ") + words_[i].text;
        warnings_.push_back("the words from \"" + first + "\" at " + clockText(cursor) +
                            " did not align; they are spread over their speech");
        spreadOverSpeech(from, to, cursor, end);
      }
      // The next stretch starts in the quiet after these words: a window that starts inside
      // the tail of a word leaves sound that no word of its grammar can take.
      const double ended = lastEnd(from, to);
      cursor = std::max(cursor, ended);
      for (const Pause& p : pauses_)
        if (p.end > ended) {
          if (p.start < ended + 0.4) cursor = std::max(cursor, std::min(p.middle(), p.start + 0.2));
          break;
        }
      if (options_.progress) options_.progress(std::min(cursor, total), total);
      from = to;
    }
    if (options_.progress) options_.progress(total, total);
    fillUntimed();
    Alignment out;
    out.words = std::move(words_);
    out.alignedWords = static_cast<size_t>(std::count(timed_.begin(), timed_.end(), true));
    out.warnings = std::move(warnings_);
    return out;
  }

private:
  // Expected seconds of the words [from, to): their share of the remaining speech by length.
  double expected(size_t from, size_t to, double start) const {
    double chars = 0, all = 0;
    for (size_t i = from; i < words_.size(); ++i) {
      const double n = static_cast<double>(words_[i].text.size()) + 1;
      all += n;
      if (i < to) chars += n;
    }
    return all > 0 ? std::max(0.0, lastSpeech_ - start) * chars / all : 0;
  }

  // The end of the first sentence after `from` at which the words last `seconds` or more.
  size_t stretchEnd(size_t from, double start, double seconds) const {
    for (size_t to = from + 1; to < words_.size(); ++to)
      if (sentenceEnds(words_[to - 1].text) &&
          (expected(from, to, start) >= seconds || to - from >= 40))
        return to;
    return words_.size();
  }

  // The middle of the first pause that starts after `t`, or `t` when there is none soon after.
  double pauseAfter(double t) const {
    for (const Pause& p : pauses_)
      if (p.end > t) return p.start > t + 3 ? t : std::max(t, p.middle());
    return t;
  }

  // Seconds of speech in [start, end) outside every interval of `words` (sorted).
  double uncoveredSpeech(double start, double end,
                         const std::vector<std::pair<double, double>>& words) const {
    size_t k = 0, frames = 0;
    const size_t last = std::min(speech_.size(), static_cast<size_t>(std::max(0.0, end) * 100));
    for (size_t f = static_cast<size_t>(std::max(0.0, start) * 100); f < last; ++f) {
      const double t = f / 100.0 + 0.005;
      while (k < words.size() && words[k].second <= t) ++k;
      if (speech_[f] && (k == words.size() || t < words[k].first)) ++frames;
    }
    return frames / 100.0;
  }

  double lastEnd(size_t from, size_t to) const {
    double end = 0;
    for (size_t i = from; i < to; ++i)
      if (timed_[i] || words_[i].end > 0) end = std::max(end, words_[i].end);
    return end;
  }

  // Decodes [start, end) against the grammar of the known words in [from, to), followed by up to
  // 12 of the next words, each optional after the one before.
  bool decode(size_t from, size_t to, double start, double end, bool lenient = false) {
    std::vector<size_t> index;
    std::string grammar = "#JSGF V1.0;\ngrammar align;\npublic <s> =";
    for (size_t i = from; i < to; ++i)
      if (!known_[i].empty()) {
        grammar += lenient ? " [ " + known_[i] + " ]" : " " + known_[i];
        index.push_back(i);
      }
    const size_t own = index.size();
    if (own == 0) return true;
    int opened = 0;
    for (size_t i = to; i < words_.size() && opened < 12; ++i)
      if (!known_[i].empty()) {
        grammar += " [ " + known_[i];
        index.push_back(i);
        ++opened;
      }
    for (int k = 0; k < opened; ++k) grammar += " ]";
    grammar += " ;\n";
    if (ps_set_jsgf_string(decoder_.get(), "align", grammar.c_str()) != 0 ||
        ps_set_search(decoder_.get(), "align") != 0)
      return false;
    const size_t a = static_cast<size_t>(std::max(0.0, start) * kAlignRate);
    const size_t b = std::min(samples_.size(), static_cast<size_t>(end * kAlignRate));
    if (b <= a) return false;
    std::vector<int16_t> pcm(b - a);
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<int16_t>(std::lround(std::clamp(samples_[a + i], -1.0f, 1.0f) * 32767));
    ps_start_utt(decoder_.get());
    ps_process_raw(decoder_.get(), pcm.data(), pcm.size(), FALSE, TRUE);
    ps_end_utt(decoder_.get());
    int32 score = 0;
    if (!ps_get_hyp(decoder_.get(), &score)) return false;
    std::vector<std::pair<double, double>> times;
    std::vector<size_t> found; // which of `index` each time belongs to
    size_t next = 0;
    for (ps_seg_t* seg = ps_seg_iter(decoder_.get()); seg; seg = ps_seg_next(seg)) {
      // Fillers (<sil>, [NOISE]) and the grammar's empty steps ("(NULL)") are not words; a
      // word's other pronunciations carry their number ("read(2)").
      std::string word = ps_seg_word(seg);
      if (const size_t paren = word.find('('); paren != std::string::npos) word.resize(paren);
      if (word.empty() || word[0] == '<' || word[0] == '[' || word == "sil") continue;
      int sf = 0, ef = 0;
      ps_seg_frames(seg, &sf, &ef);
      // In order; a lenient grammar may have skipped words.
      while (lenient && next < own && word != known_[index[next]]) ++next;
      if (next >= index.size() || word != known_[index[next]]) {
        ps_seg_free(seg);
        return false;
      }
      found.push_back(next++);
      times.push_back(
          {a / double(kAlignRate) + sf / 100.0, a / double(kAlignRate) + (ef + 1) / 100.0});
    }
    size_t ownFound = 0;
    for (size_t k : found) ownFound += k < own;
    // A lenient decode counts when it found most words; a strict one must find them all.
    if (lenient ? ownFound * 3 < own * 2 : ownFound < own) return false;
    // The decoder may take speech for silence and push the words later: speech that no word
    // covers, beyond what the words it does not know and a little slack explain, refuses it.
    std::vector<std::pair<double, double>> covered;
    for (size_t k = 0; k < found.size() && found[k] < own; ++k) covered.push_back(times[k]);
    const size_t missing = (to - from) - ownFound;
    if (!covered.empty() &&
        uncoveredSpeech(start, covered.back().second, covered) >
            1.0 + 0.8 * static_cast<double>(missing) + 0.05 * static_cast<double>(covered.size()))
      return false;
    for (size_t k = 0; k < found.size() && found[k] < own; ++k) {
      words_[index[found[k]]].start = times[k].first;
      words_[index[found[k]]].end = times[k].second;
      timed_[index[found[k]]] = true;
    }
    return true;
  }

  // Words spread by length over the speech frames of [start, end).
  void spreadOverSpeech(size_t from, size_t to, double start, double end) {
    std::vector<double> speechTimes;
    for (size_t f = static_cast<size_t>(std::max(0.0, start) * 100);
         f < std::min(speech_.size(), static_cast<size_t>(end * 100)); ++f)
      if (speech_[f]) speechTimes.push_back(f / 100.0);
    std::vector<CaptionWord> part(words_.begin() + static_cast<long>(from),
                                  words_.begin() + static_cast<long>(to));
    spreadWords(part, 0, 1);
    for (size_t i = 0; i < part.size(); ++i) {
      auto at = [&](double k) {
        if (speechTimes.empty()) return start + (end - start) * k;
        const size_t n = std::min(speechTimes.size() - 1,
                                  static_cast<size_t>(k * static_cast<double>(speechTimes.size())));
        return speechTimes[n];
      };
      words_[from + i].start = at(part[i].start);
      words_[from + i].end = std::max(words_[from + i].start + 0.01, at(part[i].end) - 0.01);
    }
  }

  // Words the dictionary lacks share the time between their timed neighbours.
  void fillUntimed() {
    size_t i = 0;
    while (i < words_.size()) {
      if (timed_[i] || words_[i].end > 0) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < words_.size() && !timed_[j] && words_[j].end <= 0) ++j;
      const double a = i > 0 ? words_[i - 1].end : firstSpeech_;
      const double b = j < words_.size() ? words_[j].start : std::max(a, lastSpeech_);
      std::vector<CaptionWord> part(words_.begin() + static_cast<long>(i),
                                    words_.begin() + static_cast<long>(j));
      spreadWords(part, a, std::max(a, b));
      std::copy(part.begin(), part.end(), words_.begin() + static_cast<long>(i));
      i = j;
    }
  }

  std::span<const float> samples_;
  std::vector<CaptionWord> words_;
  const AlignOptions& options_;
  std::vector<bool> speech_;
  std::vector<Pause> pauses_;
  double firstSpeech_ = -1, lastSpeech_ = 0;
  Decoder decoder_;
  std::vector<std::string> known_;
  std::vector<bool> timed_;
  std::vector<std::string> warnings_;
};

} // namespace

std::vector<float> alignerSamples(std::span<const int16_t> stereo, int rate) {
  const size_t frames = stereo.size() / 2;
  std::vector<float> mono(frames);
  for (size_t i = 0; i < frames; ++i) mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 65536.0f;
  if (rate <= 0) return {};
  // A windowed-sinc low-pass at 7.5 kHz (Blackman, 63 taps), then linear steps to 16 kHz.
  if (rate > kAlignRate) {
    constexpr int taps = 63;
    const double cutoff = 7500.0 / rate;
    std::vector<float> kernel(taps);
    double sum = 0;
    for (int k = 0; k < taps; ++k) {
      const double n = k - (taps - 1) / 2.0;
      const double sinc = n == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * n) / (M_PI * n);
      const double window = 0.42 - 0.5 * std::cos(2 * M_PI * k / (taps - 1)) +
                            0.08 * std::cos(4 * M_PI * k / (taps - 1));
      kernel[static_cast<size_t>(k)] = static_cast<float>(sinc * window);
      sum += sinc * window;
    }
    for (float& k : kernel) k = static_cast<float>(k / sum);
    std::vector<float> filtered(frames);
    for (size_t i = 0; i < frames; ++i) {
      float acc = 0;
      for (int k = 0; k < taps; ++k) {
        const long j = static_cast<long>(i) + k - (taps - 1) / 2;
        if (j >= 0 && j < static_cast<long>(frames))
          acc += kernel[static_cast<size_t>(k)] * mono[static_cast<size_t>(j)];
      }
      filtered[i] = acc;
    }
    mono.swap(filtered);
  }
  const double step = static_cast<double>(rate) / kAlignRate;
  std::vector<float> out;
  out.reserve(static_cast<size_t>(frames / step) + 1);
  for (double t = 0; t + 1 < static_cast<double>(frames); t += step) {
    const size_t i = static_cast<size_t>(t);
    const float k = static_cast<float>(t - static_cast<double>(i));
    out.push_back(mono[i] * (1 - k) + mono[i + 1] * k);
  }
  return out;
}

Alignment alignTranscript(std::span<const float> samples, std::string_view transcript,
                          const AlignOptions& options) {
  std::vector<CaptionWord> words = splitWords(transcript);
  if (words.empty()) throw HostError("transcript: holds no words");
  const std::string language = options.language;
  if (!language.empty() && language != "en" && language.rfind("en-", 0) != 0 &&
      options.model.empty()) {
    Alignment out;
    std::vector<bool> speech = speechFrames(samples);
    double first = -1, last = 0;
    for (size_t f = 0; f < speech.size(); ++f)
      if (speech[f]) {
        if (first < 0) first = f / 100.0;
        last = (f + 1) / 100.0;
      }
    if (first < 0) first = 0, last = samples.size() / double(kAlignRate);
    spreadWords(words, first, last);
    out.words = std::move(words);
    out.warnings.push_back("the packaged speech model is English: the " + language +
                           " transcript's words are spread over the speech by their length");
    return out;
  }
  Aligner aligner(samples, std::move(words), options);
  Alignment out = aligner.run();
  const size_t untimed = out.words.size() - out.alignedWords;
  if (untimed > 0 && out.warnings.empty())
    out.warnings.push_back(std::to_string(untimed) + " of " + std::to_string(out.words.size()) +
                           " words were not heard as the dictionary has them; they share the time "
                           "between their neighbours");
  return out;
}

} // namespace hostsim::text
