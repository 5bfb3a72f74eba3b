// Speech with known word times, for the aligner: each word spoken alone by espeak-ng, its
// silence trimmed, the words joined with chosen gaps at 16 kHz.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

inline bool haveEspeak() {
  return std::system("espeak-ng --version >/dev/null 2>&1") == 0;
}

// One word as 16 kHz samples, silence trimmed at both ends; empty when espeak-ng fails.
inline std::vector<float> spokenWord(const std::string& word, const std::filesystem::path& dir) {
  const std::filesystem::path wav = dir / "word.wav";
  const std::string command =
      "espeak-ng -v en-us -s 165 -w '" + wav.string() + "' \"" + word + "\" 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // espeak-ng writes a 44-byte header of 16-bit mono PCM at 22050 Hz.
  if (bytes.size() < 44) return {};
  const size_t count = (bytes.size() - 44) / 2;
  std::vector<float> source(count);
  for (size_t i = 0; i < count; ++i) {
    int16_t v;
    std::memcpy(&v, &bytes[44 + 2 * i], 2);
    source[i] = v / 32768.0f;
  }
  size_t a = 0, b = source.size();
  while (a < b && std::abs(source[a]) < 0.01f) ++a;
  while (b > a && std::abs(source[b - 1]) < 0.01f) --b;
  std::vector<float> out;
  const double step = 22050.0 / 16000.0;
  for (double t = a; t < b - 1; t += step) {
    const size_t i = static_cast<size_t>(t);
    const float k = static_cast<float>(t - i);
    out.push_back(source[i] * (1 - k) + source[i + 1] * k);
  }
  return out;
}

struct Speech {
  std::vector<float> samples;
  std::vector<double> starts; // [seconds] of each word
};

// The words spoken in order, `gap(i)` seconds of quiet before word i (after a lead-in).
template <class Gap>
Speech speak(const std::vector<std::string>& words, Gap gap, const std::filesystem::path& dir) {
  Speech speech;
  speech.samples.assign(8000, 0.0f);
  for (size_t i = 0; i < words.size(); ++i) {
    speech.samples.resize(speech.samples.size() + static_cast<size_t>(gap(i) * 16000), 0.0f);
    std::string bare;
    for (char c : words[i])
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') bare += c;
    const std::vector<float> spoken = spokenWord(bare, dir);
    speech.starts.push_back(speech.samples.size() / 16000.0);
    speech.samples.insert(speech.samples.end(), spoken.begin(), spoken.end());
  }
  speech.samples.resize(speech.samples.size() + 8000, 0.0f);
  return speech;
}

// The speech as a user's file holds it: 44.1 kHz stereo, 16-bit, interleaved.
inline std::vector<int16_t> asUserSamples(const Speech& speech) {
  std::vector<int16_t> out;
  for (double t = 0; t < speech.samples.size() - 1; t += 16000.0 / 44100.0) {
    const size_t i = static_cast<size_t>(t);
    const double k = t - static_cast<double>(i);
    const auto v = static_cast<int16_t>(
        std::lround((speech.samples[i] * (1 - k) + speech.samples[i + 1] * k) * 32000));
    out.push_back(v);
    out.push_back(v);
  }
  return out;
}

} // namespace test_support
