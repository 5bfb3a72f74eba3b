// A plain transcript timed to its speech, offline: pocketsphinx decodes each stretch of audio
// against a grammar of just the transcript's words there, which gives every word its time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hostsim/text/captions.h"

namespace hostsim::text {

// Audio for the aligner: mono, 16 kHz, samples in -1..1.
inline constexpr int kAlignRate = 16000;

// Interleaved stereo int16 at `rate` as the aligner's mono 16 kHz (low-passed below 7.5 kHz
// first, so nothing folds back).
std::vector<float> alignerSamples(std::span<const int16_t> stereo, int rate);

struct AlignOptions {
  // A pocketsphinx acoustic model folder and its pronouncing dictionary; empty for the packaged
  // US English ones.
  std::filesystem::path model, dictionary;
  // "en" (or empty) aligns; any other language spreads the words over the speech, warned.
  std::string language = "en";
  // Called after each stretch: seconds of audio done and in all.
  std::function<void(double done, double total)> progress;
};

struct Alignment {
  std::vector<CaptionWord> words; // the transcript's words, in order, each timed
  size_t alignedWords = 0;        // how many the decoder timed (the rest were spread)
  std::vector<std::string> warnings;
};

// Throws hostsim::HostError when a named model or dictionary cannot be loaded.
Alignment alignTranscript(std::span<const float> samples, std::string_view transcript,
                          const AlignOptions& options = {});

} // namespace hostsim::text
