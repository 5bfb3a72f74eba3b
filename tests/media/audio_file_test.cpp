#include <hostsim/media/audio_file.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>

#include <gtest/gtest.h>

#include <hostsim/error.h>

#include "support/media.h"

namespace {

using hostsim::AudioClip;
using hostsim::HostError;
using hostsim::media::decodeAudioFile;
using test_support::TempDir;

// A Hann-windowed 2 kHz burst: one clear peak that codecs keep in place.
double burst(int rate, int64_t i, int64_t at) {
  const int64_t length = rate / 250; // 4 ms
  if (i < at || i >= at + length) return 0;
  const double u = static_cast<double>(i - at) / static_cast<double>(length);
  const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * u);
  return window * std::sin(2 * std::numbers::pi * 2000.0 * static_cast<double>(i - at) / rate);
}

// 16-bit PCM WAV of any rate and channel count; channel c carries a burst at bursts[c].
void writeTestWav(const std::filesystem::path& file, int rate, int channels, int64_t frames,
                  const std::vector<int64_t>& bursts) {
  std::vector<int16_t> samples(static_cast<size_t>(frames * channels));
  for (int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples[static_cast<size_t>(i * channels + c)] =
          bursts[static_cast<size_t>(c)] < 0
              ? 0
              : static_cast<int16_t>(
                    std::lround(20000 * burst(rate, i, bursts[static_cast<size_t>(c)])));
  std::ofstream out(file, std::ios::binary);
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(v >> (8 * i)));
  };
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  put(36 + data, 4);
  out.write("WAVEfmt ", 8);
  put(16, 4);
  put(1, 2);
  put(static_cast<uint32_t>(channels), 2);
  put(static_cast<uint32_t>(rate), 4);
  put(static_cast<uint32_t>(int64_t{rate} * channels * 2), 4);
  put(static_cast<uint32_t>(channels * 2), 2);
  put(16, 2);
  out.write("data", 4);
  put(data, 4);
  for (int16_t s : samples) put(static_cast<uint16_t>(s), 2);
}

// Energy centroid of one channel [frames]: where a burst sits, to a fraction of a sample, and
// unlike the largest sample it does not jump between the sine's peaks after resampling or coding.
double centroidOf(const AudioClip& clip, int channel) {
  double sum = 0, weighted = 0;
  for (int64_t i = 0; i < clip.frames(); ++i) {
    const double v = clip.samples[static_cast<size_t>(2 * i + channel)];
    sum += v * v;
    weighted += v * v * static_cast<double>(i);
  }
  return sum > 0 ? weighted / sum : -1;
}

// The same for the burst as synthesised at `rate`, in 44100 Hz frames.
double sourceCentroid(int rate, int64_t at) {
  double sum = 0, weighted = 0;
  for (int64_t i = at; i < at + rate / 250; ++i) {
    const double v = std::lround(20000 * burst(rate, i, at));
    sum += v * v;
    weighted += v * v * static_cast<double>(i);
  }
  return weighted / sum * 44100.0 / rate;
}

constexpr int64_t kFrames = 22050; // 0.5 s
constexpr int64_t kLeftBurst = 5000, kRightBurst = 12000;

class AudioDecode : public ::testing::Test {
protected:
  void SetUp() override {
    wav_ = dir_ / "tone.wav";
    writeTestWav(wav_, 44100, 2, kFrames, {kLeftBurst, kRightBurst});
  }
  TempDir dir_;
  std::filesystem::path wav_;
};

TEST_F(AudioDecode, WavIsExactAndWriteWavRoundTrips) {
  const AudioClip clip = decodeAudioFile(wav_);
  ASSERT_EQ(clip.frames(), kFrames);
  EXPECT_DOUBLE_EQ(centroidOf(clip, 0), sourceCentroid(44100, kLeftBurst));
  EXPECT_DOUBLE_EQ(centroidOf(clip, 1), sourceCentroid(44100, kRightBurst));
  EXPECT_DOUBLE_EQ(hostsim::media::audioDurationSeconds(clip), 0.5);

  hostsim::media::writeWav(dir_ / "copy.wav", clip);
  EXPECT_EQ(decodeAudioFile(dir_ / "copy.wav").samples, clip.samples);
}

struct Codec {
  const char* extension;
  std::vector<std::string> options;
  int64_t lengthTolerance; // [frames]
  double peakTolerance;    // [frames]
};

class AudioCodecs : public AudioDecode, public ::testing::WithParamInterface<Codec> {};

// Encoder delays and padding are removed: the bursts stay where they were and the length holds.
TEST_P(AudioCodecs, KeepLengthAndAlignment) {
  MEDIA_NEED_PROGRAM("ffmpeg");
  const Codec& codec = GetParam();
  const auto file = dir_ / (std::string("tone") + codec.extension);
  std::vector<std::string> args = {"-i", wav_.string()};
  args.insert(args.end(), codec.options.begin(), codec.options.end());
  args.push_back(file.string());
  ASSERT_TRUE(test_support::ffmpeg(args));

  const AudioClip clip = decodeAudioFile(file);
  EXPECT_NEAR(clip.frames(), kFrames, codec.lengthTolerance);
  EXPECT_NEAR(centroidOf(clip, 0), sourceCentroid(44100, kLeftBurst), codec.peakTolerance);
  EXPECT_NEAR(centroidOf(clip, 1), sourceCentroid(44100, kRightBurst), codec.peakTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AudioCodecs,
    // Lossy codecs keep a burst's centroid well within half a sample once
    // their delay is removed (a missed MP3 delay is ~1100 samples); AAC
    // leaves up to one 1024-sample frame of padding at the end.
    ::testing::Values(Codec{".flac", {}, 0, 0}, Codec{".mp3", {"-b:a", "192k"}, 1152, 0.5},
                      Codec{".m4a", {"-c:a", "aac", "-b:a", "192k"}, 1024, 0.5}),
    [](const auto& info) { return std::string(info.param.extension + 1); });

struct Stretch {
  const char* name;
  std::vector<std::string> encode; // ffmpeg output options
  const char* extension;
};

class AudioStretches : public ::testing::TestWithParam<Stretch> {};

// Any stretch read from a fresh source (a restart deep in the file, backwards, across block
// boundaries) holds exactly the samples of a decode from the start, resampled or not, and the
// length is known exactly before decoding.
TEST_P(AudioStretches, ReadAnywhereAsFromTheStart) {
  MEDIA_NEED_PROGRAM("ffmpeg");
  const Stretch& c = GetParam();
  TempDir dir;
  const auto file = dir / (std::string("in") + c.extension);
  // 40 s of noise under a sweep: every sample differs, so a shift by one shows.
  std::vector<std::string> args = {"-f",
                                   "lavfi",
                                   "-i",
                                   "anoisesrc=d=40:a=0.2:r=48000,aformat=channel_layouts=stereo",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=f=300:d=40:r=48000",
                                   "-filter_complex",
                                   "[0][1]amix=inputs=2:normalize=0"};
  args.insert(args.end(), c.encode.begin(), c.encode.end());
  args.push_back(file.string());
  ASSERT_TRUE(test_support::ffmpeg(args));

  const AudioClip whole = decodeAudioFile(file);
  ASSERT_GT(whole.frames(), 39 * 44100);
  struct Read {
    int64_t first, count;
  };
  // Each row on its own source: far ahead, then back before it, then near the end.
  for (const std::vector<Read>& reads :
       {std::vector<Read>{{30 * 44100 + 17, 5000}, {12 * 44100 - 3, 70000}},
        std::vector<Read>{{whole.frames() - 1000, 3000}, {-500, 1000}},
        std::vector<Read>{{20 * 44100, 44100}, {20 * 44100 + 32768 * 3 - 10, 20}}}) {
    const auto source = hostsim::media::openAudioFile(file);
    ASSERT_EQ(source->frames(), whole.frames());
    for (const Read& r : reads) {
      std::vector<int16_t> got(static_cast<size_t>(2 * r.count));
      source->read(r.first, r.count, got.data());
      std::vector<int16_t> want(got.size());
      whole.read(r.first, r.count, want.data());
      ASSERT_EQ(got, want) << c.name << ": " << r.count << " frames at " << r.first;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, AudioStretches,
    ::testing::Values(Stretch{"wav48000", {"-c:a", "pcm_s16le"}, ".wav"},
                      Stretch{"wav44100", {"-ar", "44100", "-c:a", "pcm_s24le"}, ".wav"},
                      Stretch{"wav32000mono", {"-ar", "32000", "-ac", "1"}, ".wav"},
                      Stretch{"wav44056", {"-ar", "44056"}, ".wav"},
                      Stretch{"flac", {"-ar", "44100"}, ".flac"},
                      Stretch{"mp3", {"-ar", "44100", "-b:a", "128k"}, ".mp3"},
                      Stretch{"mp3mono22050", {"-ar", "22050", "-ac", "1", "-b:a", "32k"}, ".mp3"},
                      Stretch{"m4a", {"-c:a", "aac", "-b:a", "128k"}, ".m4a"},
                      Stretch{"adts", {"-c:a", "aac", "-ar", "44100", "-f", "adts"}, ".aac"},
                      Stretch{"vorbis", {"-c:a", "libvorbis"}, ".ogg"},
                      Stretch{"opus", {"-c:a", "libopus"}, ".opus"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Layout {
  const char* name;
  int rate;
  int channels;
  std::vector<int64_t> bursts; // per source channel, -1 = silent
  double leftGain, rightGain;  // expected level of the burst on each side
};

class AudioLayouts : public ::testing::TestWithParam<Layout> {};

// Mono reaches both sides at full level, surround is mixed down, other rates are resampled.
TEST_P(AudioLayouts, MixedToStereoAt44100) {
  const Layout& l = GetParam();
  TempDir dir;
  const int64_t frames = l.rate / 2;
  const int64_t at = l.rate / 5;
  writeTestWav(dir / "in.wav", l.rate, l.channels, frames, l.bursts);
  const AudioClip clip = decodeAudioFile(dir / "in.wav");

  EXPECT_NEAR(clip.frames(), 22050, 2);
  const auto level = [&](int c) {
    int m = 0;
    for (int64_t i = 0; i < clip.frames(); ++i)
      m = std::max(m, std::abs(int{clip.samples[static_cast<size_t>(2 * i + c)]}));
    return m / 20000.0;
  };
  for (int c = 0; c < 2; ++c) {
    const double gain = c == 0 ? l.leftGain : l.rightGain;
    EXPECT_NEAR(level(c), gain, 0.03) << "channel " << c;
    if (gain > 0) {
      EXPECT_NEAR(centroidOf(clip, c), sourceCentroid(l.rate, at), 0.5) << "channel " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, AudioLayouts,
    ::testing::Values(Layout{"mono44100", 44100, 1, {8820}, 1.0, 1.0},
                      Layout{"mono48000", 48000, 1, {9600}, 1.0, 1.0},
                      Layout{"stereo22050", 22050, 2, {4410, -1}, 1.0, 0.0},
                      // 5.1 with only the front left channel sounding. The default downmix scales
                      // front, centre and surround so that their sum cannot clip.
                      Layout{"surround48000",
                             48000,
                             6,
                             {9600, -1, -1, -1, -1, -1},
                             1 / (1 + std::numbers::sqrt2),
                             0.0},
                      // Channels without named speakers: even ones to the left, odd ones to the
                      // right, each side their mean.
                      Layout{"unnamed32",
                             48000,
                             32,
                             {9600, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                              -1,   -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9600},
                             1 / 16.0,
                             1 / 16.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioErrors, OneLineNamingTheFile) {
  TempDir dir;
  const auto corrupt = dir / "noise.wav";
  std::ofstream(corrupt) << "RIFF\x10\0\0\0WAVEjunk that is not audio at all";
  const auto text = dir / "notes.mp3";
  std::ofstream(text) << "just some words\n";
  const auto empty = dir / "empty.flac";
  std::ofstream{empty};

  for (const auto& file : {dir / "missing.wav", corrupt, text, empty}) {
    try {
      decodeAudioFile(file);
      ADD_FAILURE() << file << " decoded";
    } catch (const HostError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(file.string() + ": ", 0), 0u) << what;
      EXPECT_GT(what.size(), file.string().size() + 2) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
  EXPECT_THROW(
      {
        try {
          decodeAudioFile(dir / "missing.wav");
        } catch (const HostError& e) {
          EXPECT_STREQ(e.what(),
                       ((dir / "missing.wav").string() + ": No such file or directory").c_str());
          throw;
        }
      },
      HostError);
}

// A header the reader refuses is told by what it declares, not by the reader's error code.
TEST(AudioErrors, AHeaderThatCannotBeReadIsSaidInWords) {
  TempDir dir;
  const auto file = dir / "ch65535.wav";
  writeTestWav(file, 44100, 65535, 1, std::vector<int64_t>(65535, -1));
  try {
    decodeAudioFile(file);
    FAIL() << "decoded a file of 65535 channels";
  } catch (const HostError& e) {
    EXPECT_EQ(std::string(e.what()),
              file.string() + ": its header declares 65535 channels at 44100 Hz, 16-bit, which "
                              "cannot be read");
  }
}

TEST(AudioErrors, FileWithoutAudioStream) {
  MEDIA_NEED_PROGRAM("ffmpeg");
  TempDir dir;
  const auto video = dir / "silent.mp4";
  ASSERT_TRUE(test_support::ffmpeg(
      {"-f", "lavfi", "-i", "color=c=red:s=32x32:d=0.2", "-c:v", "libx264", video.string()}));
  try {
    decodeAudioFile(video);
    FAIL() << "decoded a file without audio";
  } catch (const HostError& e) {
    EXPECT_EQ(std::string(e.what()), video.string() + ": no audio stream");
  }
}

// Rates that would serve absurd amounts of samples (or need an absurd filter) are refused at once.
TEST(AudioErrors, RatesOutsideWhatIsServed) {
  TempDir dir;
  for (const int rate : {500, 4000000}) {
    const auto file = dir / ("rate" + std::to_string(rate) + ".wav");
    writeTestWav(file, rate, 1, 64, {-1});
    try {
      decodeAudioFile(file);
      ADD_FAILURE() << rate << " Hz decoded";
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()), file.string() + ": sample rate " + std::to_string(rate) +
                                           " Hz is outside the 1000 to 1536000 Hz that is served");
    }
  }
}

struct Cut {
  const char* extension;
  std::vector<std::string> options;
};

class AudioCuts : public AudioDecode, public ::testing::WithParamInterface<Cut> {};

// A file cut short is served as far as it decodes, with a warning naming the file and how much
// of its declared length was read; the samples that are there are those of the whole file.
TEST_P(AudioCuts, ServedAsFarAsTheyDecodeWithAWarning) {
  MEDIA_NEED_PROGRAM("ffmpeg");
  const Cut& c = GetParam();
  const auto whole = dir_ / (std::string("long") + c.extension);
  std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=f=500:d=4", "-ac", "2"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(whole.string());
  ASSERT_TRUE(test_support::ffmpeg(args));
  const auto cut = dir_ / (std::string("cut") + c.extension);
  std::filesystem::copy_file(whole, cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(whole) * 2 / 5);

  std::vector<std::string> warnings;
  const AudioClip part = decodeAudioFile(cut, [&](const std::string& w) { warnings.push_back(w); });
  // First what is missing; the packet cut in two may be told as damaged after it.
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0].rfind(cut.string() + ": the file ends early: ", 0), 0u) << warnings[0];
  EXPECT_NE(warnings[0].find(" of its declared 4.0 s could be read"), std::string::npos)
      << warnings[0];
  EXPECT_GT(part.frames(), 44100);
  EXPECT_LT(part.frames(), 2 * 44100);
  const AudioClip full = decodeAudioFile(whole);
  // The last packet that was read may be partial (a FLAC frame holds 4608 samples); what comes
  // before it is whole.
  const size_t kept = static_cast<size_t>(part.frames() - 8192) * 2;
  EXPECT_TRUE(std::equal(part.samples.begin(), part.samples.begin() + kept, full.samples.begin()));
}

INSTANTIATE_TEST_SUITE_P(Files, AudioCuts,
                         ::testing::Values(Cut{".wav", {}}, Cut{".aiff", {}}, Cut{".flac", {}},
                                           Cut{".mp3", {"-b:a", "128k"}}),
                         [](const auto& info) { return std::string(info.param.extension + 1); });

struct Chain {
  const char* name;
  const char* program;                         // that makes the parts
  std::vector<std::vector<std::string>> parts; // its arguments for each part, the file as OUT
  double seconds;                              // how long the sound lasts
};

class AudioChains : public ::testing::TestWithParam<Chain> {};

// Ogg files one after another make one stream whose rate, channels and stamps start again at
// each part: its length and every position follow each part's own rate, read from the start or
// from a restart. A part's last packet trimmed at its end (as sox writes it) comes with a
// duration the demuxer wraps around; it does not make the stream last for hours.
TEST_P(AudioChains, LengthAndPositionsFollowEachPart) {
  const Chain& c = GetParam();
  if (!hostsim::media::findProgram(c.program)) GTEST_SKIP() << c.program << " is not installed";
  TempDir dir;
  const auto file = dir / "chain.ogg";
  std::string bytes;
  for (size_t i = 0; i < c.parts.size(); ++i) {
    const auto part = dir / ("part" + std::to_string(i) + ".ogg");
    std::vector<std::string> args = c.parts[i];
    std::replace(args.begin(), args.end(), std::string("OUT"), part.string());
    if (std::string_view(c.program) == "sox") {
      args.insert(args.begin(), {"sox", "-q"});
      ASSERT_EQ(test_support::runProcess(args).status, 0) << c.name;
    } else {
      ASSERT_TRUE(test_support::ffmpeg(args)) << c.name;
    }
    std::ifstream in(part, std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(file, std::ios::binary) << bytes;

  const auto source = hostsim::media::openAudioFile(file);
  ASSERT_NEAR(static_cast<double>(source->frames()) / 44100, c.seconds, 0.05) << c.name;
  std::vector<int16_t> whole(static_cast<size_t>(2 * source->frames()));
  source->read(0, source->frames(), whole.data());
  // Sound in every quarter second but the last.
  for (int64_t at = 0; at + 2 * 11025 <= source->frames(); at += 11025) {
    int peak = 0;
    for (int64_t i = at; i < at + 11025; ++i)
      peak = std::max(peak, std::abs(int{whole[static_cast<size_t>(2 * i)]}));
    EXPECT_GT(peak, 1000) << c.name << ": silent at frame " << at;
  }
  // Late in the file, then back early, each from a fresh start.
  for (const int64_t first : {source->frames() * 3 / 4, int64_t{1000}}) {
    const auto fresh = hostsim::media::openAudioFile(file);
    std::vector<int16_t> got(2 * 4410);
    fresh->read(first, 4410, got.data());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + 2 * first))
        << c.name << ": 4410 frames at " << first;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, AudioChains,
    ::testing::Values(
        Chain{
            "vorbis_8000_mono_then_48000_stereo",
            "ffmpeg",
            {{"-f", "lavfi", "-i", "sine=f=300:d=1:r=8000", "-ac", "1", "-c:a", "libvorbis", "OUT"},
             {"-f", "lavfi", "-i", "sine=f=600:d=1:r=48000", "-ac", "2", "-c:a", "libvorbis",
              "OUT"}},
            2.02},
        Chain{"opus_mono_then_stereo",
              "ffmpeg",
              {{"-f", "lavfi", "-i", "sine=f=300:d=1", "-ac", "1", "-c:a", "libopus", "OUT"},
               {"-f", "lavfi", "-i", "sine=f=600:d=1", "-ac", "2", "-c:a", "libopus", "OUT"}},
              2.0},
        Chain{"sox_8000_mono_then_48000_stereo",
              "sox",
              {{"-n", "-r", "8000", "-c", "1", "OUT", "synth", "1", "sine", "300"},
               {"-n", "-r", "48000", "-c", "2", "OUT", "synth", "1", "sine", "600"}},
              2.02},
        Chain{"sox_8000_mono",
              "sox",
              {{"-n", "-r", "8000", "-c", "1", "OUT", "synth", "1", "sine", "300"}},
              1.0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
