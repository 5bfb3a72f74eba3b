#include <hostsim/media/video.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include <gtest/gtest.h>

#include <hostsim/error.h>
#include <hostsim/media/audio_file.h>

#include "host/depth.h"
#include "support/media.h"

namespace {

using hostsim::Depth;
using hostsim::HostError;
using hostsim::Image;
using phonarc::Pixel16;
using phonarc::Pixel8;
using phonarc::PixelF;
namespace media = hostsim::media;
using test_support::TempDir;

// A moving bar over transparency, in any depth.
Image frame(int w, int h, Depth depth, int k) {
  Image image(w, h, depth);
  for (int y = 0; y < h; ++y)
    for (int x = (k * 3) % w; x < std::min(w, (k * 3) % w + 8); ++x) switch (depth) {
      case Depth::bits8:
        image.at<Pixel8>(x, y) = {255, 255, 0, 255};
        break;
      case Depth::bits16:
        image.at<Pixel16>(x, y) = {32768, 32768, 0, 32768};
        break;
      case Depth::bits32:
        image.at<PixelF>(x, y) = {1.0f, 1.0f, 0.0f, 1.0f};
        break;
      }
  return image;
}

// Silence with a 4 ms burst at `burstAt` seconds.
void writeAudio(const std::filesystem::path& file, double seconds, double burstAt) {
  hostsim::AudioClip clip;
  const auto frames = static_cast<int64_t>(seconds * 44100);
  const auto at = static_cast<int64_t>(burstAt * 44100);
  clip.samples.assign(static_cast<size_t>(2 * frames), 0);
  for (int64_t i = at; i < std::min(frames, at + 176); ++i) {
    const double u = static_cast<double>(i - at) / 176;
    const auto v = static_cast<int16_t>(20000 * std::sin(std::numbers::pi * u) *
                                        std::sin(2 * std::numbers::pi * 2000 * u * 0.004));
    clip.samples[static_cast<size_t>(2 * i)] = clip.samples[static_cast<size_t>(2 * i + 1)] = v;
  }
  media::writeWav(file, clip);
}

// key=value lines of ffprobe about one stream.
std::string probe(const std::filesystem::path& file, const char* stream, const char* entries) {
  return test_support::runProcess({"ffprobe", "-v", "error", "-select_streams", stream,
                                   "-count_frames", "-show_entries", entries, "-of",
                                   "default=noprint_wrappers=1", file.string()})
      .out;
}

struct VideoCase {
  const char* name;
  const char* extension;
  Depth depth;
  int width, height;
  std::vector<std::string> expected; // lines ffprobe prints for the video stream
};

class VideoFormats : public ::testing::TestWithParam<VideoCase> {};

// Ten frames in, ten frames out, with the audio muxed in although it is shorter than the video.
TEST_P(VideoFormats, EveryFrameArrives) {
  MEDIA_NEED_PROGRAM("ffmpeg");
  MEDIA_NEED_PROGRAM("ffprobe");
  const VideoCase& c = GetParam();
  TempDir dir;
  writeAudio(dir / "a.wav", 0.1, 0.05);
  const auto out = dir / (std::string("clip") + c.extension);
  media::VideoSettings settings;
  settings.width = c.width;
  settings.height = c.height;
  settings.fpsNum = 30000;
  settings.fpsDen = 1001;
  settings.audioFile = dir / "a.wav";
  media::VideoEncoder encoder(out, settings);
  for (int k = 0; k < 10; ++k) encoder.addFrame(frame(c.width, c.height, c.depth, k));
  EXPECT_FALSE(std::filesystem::exists(out));
  encoder.finish();
  EXPECT_EQ(encoder.framesWritten(), 10);

  const std::string video =
      probe(out, "v:0",
            "stream=nb_read_frames,codec_name,profile,pix_fmt,width,height,r_frame_"
            "rate,color_space,color_primaries,color_transfer:stream_tags="
            "alpha_mode");
  EXPECT_NE(video.find("nb_read_frames=10\n"), std::string::npos) << video;
  EXPECT_NE(video.find("r_frame_rate=30000/1001\n"), std::string::npos) << video;
  EXPECT_NE(video.find("color_space=bt709\n"), std::string::npos) << video;
  EXPECT_NE(video.find("color_primaries=bt709\n"), std::string::npos) << video;
  EXPECT_NE(video.find("color_transfer=bt709\n"), std::string::npos) << video;
  for (const std::string& line : c.expected)
    EXPECT_NE(video.find(line + "\n"), std::string::npos) << line << " in\n" << video;
  EXPECT_NE(probe(out, "a:0", "stream=codec_type").find("codec_type=audio"), std::string::npos);
  EXPECT_EQ(dir.entries().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, VideoFormats,
    ::testing::Values(VideoCase{"mp4",
                                ".mp4",
                                Depth::bits8,
                                64,
                                48,
                                {"codec_name=h264", "pix_fmt=yuv420p", "width=64", "height=48"}},
                      // 4:2:0 needs even sizes: padded with the background.
                      VideoCase{"mp4Odd", ".mp4", Depth::bits32, 63, 47, {"width=64", "height=48"}},
                      VideoCase{"mov",
                                ".mov",
                                Depth::bits16,
                                64,
                                48,
                                {"codec_name=prores", "profile=4444", "pix_fmt=yuva444p12le"}},
                      VideoCase{"webm",
                                ".webm",
                                Depth::bits8,
                                64,
                                48,
                                {"codec_name=vp9", "TAG:alpha_mode=1", "width=64"}}),
    [](const auto& info) { return std::string(info.param.name); });

double burstCentroid(const hostsim::AudioClip& clip) {
  double sum = 0, weighted = 0;
  for (int64_t i = 0; i < clip.frames(); ++i) {
    const double v = clip.samples[static_cast<size_t>(2 * i)];
    sum += v * v;
    weighted += v * v * static_cast<double>(i);
  }
  return weighted / sum;
}

// Audio time audioStart plays at video time 0, and audio longer than the video ends with it.
// A delayed start shows as the audio stream's start time (the decoder skips up to it).
TEST(VideoAudio, AlignedToTheFirstFrame) {
  MEDIA_NEED_PROGRAM("ffmpeg");
  MEDIA_NEED_PROGRAM("ffprobe");
  TempDir dir;
  writeAudio(dir / "a.wav", 3.0, 1.0);
  const double sourceAt = burstCentroid(media::decodeAudioFile(dir / "a.wav")) / 44100;
  for (const double start : {0.5, -0.25}) {
    const auto out = dir / "aligned.mov"; // PCM audio: exact samples
    media::VideoSettings settings;
    settings.width = 16;
    settings.height = 16;
    settings.fpsNum = 10;
    settings.audioFile = dir / "a.wav";
    settings.audioStart = start;
    media::VideoEncoder encoder(out, settings);
    for (int k = 0; k < 20; ++k) encoder.addFrame(frame(16, 16, Depth::bits16, k));
    encoder.finish();
    const hostsim::AudioClip muxed = media::decodeAudioFile(out);
    const double offset = std::strtod(
        probe(out, "a:0", "stream=start_time").substr(std::string("start_time=").size()).c_str(),
        nullptr);
    EXPECT_NEAR(offset, std::max(0.0, -start), 1e-3) << "start " << start;
    EXPECT_NEAR(offset + burstCentroid(muxed) / 44100, sourceAt - start, 2.0 / 44100)
        << "start " << start;
    EXPECT_NEAR(offset + hostsim::media::audioDurationSeconds(muxed), 2.0, 0.025)
        << "start " << start;
  }
}

class FakeFfmpeg : public ::testing::Test {
protected:
  void SetUp() override {
    program_ = dir_ / "ffmpeg-fails";
    std::ofstream(program_) << "#!/bin/sh\necho 'first line' >&2\necho 'boom: no such codec' >&2\n"
                               "exit 3\n";
    ::chmod(program_.c_str(), 0755);
  }
  media::VideoSettings settings(int size) const {
    media::VideoSettings s;
    s.width = s.height = size;
    s.program = program_.string();
    return s;
  }
  TempDir dir_;
  std::filesystem::path program_;
};

// A failing ffmpeg is one error line with its exit status and last stderr lines, whether it is
// noticed on a write (a broken pipe, which must not kill us) or when finishing.
TEST_F(FakeFfmpeg, FailureReportsStderrAndLeavesNothing) {
  const std::string expected = (dir_ / "out.webm").string() + ": " + program_.string() +
                               " failed (exit status 3): first line | boom: no such codec";
  {
    // Small frames: the error shows on a write or at the latest when finishing.
    media::VideoEncoder encoder(dir_ / "out.webm", settings(8));
    try {
      for (int k = 0; k < 3; ++k) encoder.addFrame(frame(8, 8, Depth::bits8, k));
      encoder.finish();
      FAIL() << "finish succeeded";
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
  {
    media::VideoEncoder encoder(dir_ / "out.webm", settings(1024));
    const Image big = frame(1024, 1024, Depth::bits8, 0); // 4 MiB: more than the pipe holds
    try {
      for (int k = 0; k < 4; ++k) encoder.addFrame(big);
      FAIL() << "writes succeeded";
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_THROW(encoder.finish(), HostError);
  }
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"ffmpeg-fails"});
}

TEST_F(FakeFfmpeg, BadSettingsAndMissingProgram) {
  const auto out = dir_ / "x.mp4";
  auto s = settings(8);
  s.program = (dir_ / "no-such-ffmpeg").string();
  try {
    media::VideoEncoder encoder(out, s);
    FAIL();
  } catch (const HostError& e) {
    EXPECT_EQ(std::string(e.what()),
              out.string() + ": cannot run " + s.program + ": No such file or directory");
  }
  EXPECT_THROW(media::VideoEncoder(dir_ / "x.avi", settings(8)), HostError);
  auto zero = settings(8);
  zero.fpsDen = 0;
  EXPECT_THROW(media::VideoEncoder(out, zero), HostError);
  EXPECT_THROW(media::VideoEncoder(out, settings(0)), HostError);
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"ffmpeg-fails"});
}

// An "ffmpeg" that takes every byte and exits cleanly without writing a video has failed.
TEST_F(FakeFfmpeg, ACleanExitWithoutAVideoIsAFailure) {
  const auto silent = dir_ / "ffmpeg-silent";
  std::ofstream(silent) << "#!/bin/sh\ncat >/dev/null\n";
  ::chmod(silent.c_str(), 0755);
  auto s = settings(8);
  s.program = silent.string();
  {
    media::VideoEncoder encoder(dir_ / "out.mp4", s);
    encoder.addFrame(frame(8, 8, Depth::bits8, 0));
    try {
      encoder.finish();
      FAIL() << "finish succeeded";
    } catch (const HostError& e) {
      EXPECT_NE(std::string(e.what()).find("wrote no video"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"ffmpeg-fails", "ffmpeg-silent"}));
}

// A frame's pixels as the conversion was first written, before the encoder's planes: flattened
// over the background in fractions of full scale for mp4 (odd sizes padded with it), rgb24;
// straight RGBA for the others, 16-bit channels by the integer rule of the PNG files (8-bit ones
// times 257 for mov, rgba64le), float clamped and rounded.
template <class P> double channel(const P& p, int c) {
  const decltype(p.alpha) v[4] = {p.alpha, p.red, p.green, p.blue};
  return static_cast<double>(v[c]);
}
template <class P>
constexpr double kFull = std::is_same_v<P, Pixel8>    ? 255
                         : std::is_same_v<P, Pixel16> ? 32768
                                                      : 1;
uint32_t toScale(double v, uint32_t full) {
  return !(v > 0) ? 0 : v >= 1 ? full : static_cast<uint32_t>(std::floor(v * full + 0.5));
}
template <class P> uint32_t scaled(const P& p, int c, uint32_t full) {
  const double v = channel(p, c);
  if constexpr (std::is_same_v<P, Pixel8>)
    return full == 255 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v) * 257;
  else if constexpr (std::is_same_v<P, Pixel16>)
    return (std::min<uint32_t>(static_cast<uint32_t>(v), 32768) * full + 16384) >> 15;
  else
    return toScale(v, full);
}

template <class P>
std::vector<uint8_t> expectedBytes(media::VideoFormat format, const Image& image, Pixel8 bg, int w,
                                   int h) {
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (x >= image.width() || y >= image.height()) {
        out.insert(out.end(), {bg.red, bg.green, bg.blue});
        continue;
      }
      const P& p = image.at<P>(x, y);
      if (format == media::VideoFormat::mp4) {
        const double u = channel(p, 0) / kFull<P>;
        const double a = std::clamp(std::isnan(u) ? 0.0 : u, 0.0, 1.0);
        const uint8_t under[3] = {bg.red, bg.green, bg.blue};
        for (int c = 1; c <= 3; ++c)
          out.push_back(static_cast<uint8_t>(
              toScale(channel(p, c) / kFull<P> * a + under[c - 1] / 255.0 * (1 - a), 255)));
        continue;
      }
      for (int c : {1, 2, 3, 0}) {
        if (format == media::VideoFormat::mov) {
          const uint32_t v = scaled(p, c, 65535);
          out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
        } else {
          out.push_back(static_cast<uint8_t>(scaled(p, c, 255)));
        }
      }
    }
  return out;
}

// Every channel value against every alpha (8 bits: all pairs; deeper: a spread including values
// above full scale, and NaN for float).
template <class P> Image sweep(int w, int h) {
  Image image(w, h, hostsim::Depth{static_cast<int>(sizeof(P) * 2)});
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      P& p = image.at<P>(x, y);
      if constexpr (std::is_same_v<P, Pixel8>) {
        p = {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(seed >> 8),
             static_cast<uint8_t>(seed >> 24)};
      } else if constexpr (std::is_same_v<P, Pixel16>) {
        const auto v = [&](int shift) { return static_cast<uint16_t>((seed >> shift) % 40000); };
        p = {v(0), v(5), v(10), v(15)};
      } else {
        const auto v = [&](int shift) {
          return static_cast<float>((seed >> shift) % 1200) / 1000.0f - 0.1f;
        };
        p = {x == 3 ? NAN : v(0), v(4), y == 5 ? NAN : v(8), v(12)};
      }
    }
  return image;
}

struct Layout {
  media::VideoFormat format;
  const char* name;
  const char* packed;  // the pixels above
  const char* encoded; // what the encoder takes
};
constexpr Layout kLayouts[] = {
    {media::VideoFormat::mp4, "c.mp4", "rgb24", "yuv420p"},
    {media::VideoFormat::mov, "c.mov", "rgba64le", "yuva444p10le"},
    {media::VideoFormat::webm, "c.webm", "rgba", "yuva420p"},
};

// The frame size a format sends: 4:2:0 in mp4 pads odd sizes.
std::pair<int, int> sentSize(media::VideoFormat format, int w, int h) {
  return format == media::VideoFormat::mp4 ? std::pair{w + (w & 1), h + (h & 1)} : std::pair{w, h};
}

std::vector<uint8_t> readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void writeBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The planes the ffmpeg program's scale filter made of packed frames, as it did when the pipe
// carried them: BT.709 studio range from full-range RGB.
std::vector<uint8_t> ffmpegPlanes(const TempDir& dir, const Layout& l,
                                  const std::vector<uint8_t>& packed, int w, int h) {
  writeBytes(dir / "packed.raw", packed);
  EXPECT_TRUE(test_support::ffmpeg(
      {"-f", "rawvideo", "-pixel_format", l.packed, "-video_size",
       std::to_string(w) + "x" + std::to_string(h), "-i", (dir / "packed.raw").string(), "-vf",
       std::string("scale=out_color_matrix=bt709:out_range=tv,format=") + l.encoded, "-f",
       "rawvideo", "-pix_fmt", l.encoded, (dir / "planes.raw").string()}));
  return readBytes(dir / "planes.raw");
}

// Frame k of a short clip: every channel against every alpha first, then a moving bar.
template <class P> Image clipFrame(int w, int h, int k) {
  return k == 0 ? sweep<P>(w, h) : frame(w, h, hostsim::Depth{static_cast<int>(sizeof(P) * 2)}, k);
}

// Every format and depth: the encoder gets the very bytes it got when ffmpeg converted the
// packed frames itself.
TEST(VideoConversion, GivesTheEncoderWhatTheProgramsConversionGave) {
  MEDIA_NEED_PROGRAM("ffmpeg");
  TempDir dir;
  const Pixel8 bg{255, 16, 200, 99};
  for (const Layout& l : kLayouts) {
    for (const Depth depth : {Depth::bits8, Depth::bits16, Depth::bits32}) {
      SCOPED_TRACE(std::string(l.name) + " at " + std::to_string(static_cast<int>(depth)));
      // 8 bits: 256 x 255 covers every colour with every alpha; odd sizes show the padding.
      const int w = depth == Depth::bits8 ? 256 : 63, h = depth == Depth::bits8 ? 255 : 47;
      media::VideoSettings s;
      s.width = w;
      s.height = h;
      s.background = bg;
      media::VideoEncoder encoder(dir / l.name, s);
      const auto [pw, ph] = sentSize(l.format, w, h);
      std::vector<uint8_t> got(encoder.frameBytes()), want;
      phonarc::withDepth(static_cast<int32_t>(depth), [&](auto pixel) {
        using P = decltype(pixel);
        const Image image = sweep<P>(w, h);
        encoder.convertFrame(image, got);
        want = ffmpegPlanes(dir, l, expectedBytes<P>(l.format, image, bg, pw, ph), pw, ph);
      });
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(got, want);
    }
  }
}

// The whole way, odd sizes included: a clip through the encoder decodes to exactly what the same
// packed frames gave when the ffmpeg program converted them itself before the same encoder.
TEST(VideoConversion, DecodesToWhatTheProgramsConversionGave) {
  MEDIA_NEED_PROGRAM("ffmpeg");
  TempDir dir;
  const Pixel8 bg{255, 40, 90, 160};
  const std::pair<Layout, Depth> cases[] = {
      {kLayouts[0], Depth::bits8}, {kLayouts[1], Depth::bits16}, {kLayouts[2], Depth::bits32}};
  for (const auto& [l, depth] : cases) {
    SCOPED_TRACE(l.name);
    const int w = 63, h = 47;
    media::VideoSettings s;
    s.width = w;
    s.height = h;
    s.background = bg;
    const auto [pw, ph] = sentSize(l.format, w, h);
    std::vector<uint8_t> packed;
    std::vector<std::string> args;
    {
      media::VideoEncoder encoder(dir / l.name, s);
      phonarc::withDepth(static_cast<int32_t>(depth), [&](auto pixel) {
        using P = decltype(pixel);
        for (int k = 0; k < 6; ++k) {
          const Image image = clipFrame<P>(w, h, k);
          encoder.addFrame(image);
          const std::vector<uint8_t> bytes = expectedBytes<P>(l.format, image, bg, pw, ph);
          packed.insert(packed.end(), bytes.begin(), bytes.end());
        }
      });
      encoder.finish();
      args = encoder.arguments();
    }
    // The encoder's own command as it was: packed frames in, converted by ffmpeg's scale filter.
    writeBytes(dir / "packed.raw", packed);
    const auto after = [&](const char* option) {
      return std::find(args.begin(), args.end(), option) + 1;
    };
    *after("-pixel_format") = l.packed;
    *after("-i") = (dir / "packed.raw").string();
    *after("-vf") = std::string("scale=out_color_matrix=bt709:out_range=tv,format=") + l.encoded +
                    "," + *after("-vf");
    const auto before = dir / ("before" + std::filesystem::path(l.name).extension().string());
    args.back() = before.string();
    ASSERT_EQ(test_support::runProcess(args).status, 0);
    for (const auto& [video, raw] :
         {std::pair{dir / l.name, dir / "now.raw"}, std::pair{before, dir / "before.raw"}})
      ASSERT_TRUE(test_support::ffmpeg({"-i", video.string(), "-f", "rawvideo", raw.string()}));
    const std::vector<uint8_t> now = readBytes(dir / "now.raw");
    EXPECT_FALSE(now.empty());
    EXPECT_TRUE(now == readBytes(dir / "before.raw"));
  }
}

// Destroying an unfinished encoder (an error or Ctrl-C in the command) stops ffmpeg and leaves
// neither the final file nor a temporary.
TEST(VideoCancel, UnfinishedEncoderLeavesNothing) {
  MEDIA_NEED_PROGRAM("ffmpeg");
  TempDir dir;
  {
    media::VideoSettings s;
    s.width = 32;
    s.height = 32;
    media::VideoEncoder encoder(dir / "c.mp4", s);
    for (int k = 0; k < 3; ++k) encoder.addFrame(frame(32, 32, Depth::bits8, k));
    EXPECT_THROW(encoder.addFrame(frame(16, 32, Depth::bits8, 0)), HostError);
  }
  EXPECT_TRUE(dir.entries().empty());
}

} // namespace
