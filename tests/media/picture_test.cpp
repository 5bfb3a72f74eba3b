#include <hostsim/media/picture.h>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <hostsim/error.h>
#include <hostsim/media/image_file.h>

#include "host/depth.h"

#include "support/error_text.h"
#include "support/media.h"
#include "support/temp_dir.h"

namespace {

using hostsim::Depth;
using hostsim::HostError;
using hostsim::Image;
using hostsim::media::PictureFit;
using hostsim::media::PictureSource;
using phonarc::Pixel8;
namespace media = hostsim::media;

std::string errorOf(const std::function<void()>& f) {
  return test_support::errorText<HostError>(f);
}

// 40 x 20: the left half red, the right half blue, opaque.
Image halves() {
  // Column 19 is the last red one and column 20 the first blue; the crop and offset sums in the
  // fit cases rest on that split.
  Image image(40, 20, Depth::bits8);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x)
      image.at<Pixel8>(x, y) = x < 20 ? Pixel8{255, 255, 0, 0} : Pixel8{255, 0, 0, 255};
  return image;
}

// What a probed pixel must be: fully transparent, or exactly one of the picture's two colours.
enum class Shows { clear, red, blue };

// One fit mode with a frame size and the frame coordinates to probe, each with what should show
// there.
struct FitCase {
  const char* name;
  PictureFit fit;
  int width, height;
  std::vector<std::tuple<int, int, Shows>> probes; // away from the edges the scaler blurs
};

class PictureFits : public ::testing::TestWithParam<FitCase> {};

// Writes the 40 x 20 picture, opens it as a still and asks for the frame at time 0 in the case's
// size and fit, then checks each probe.
TEST_P(PictureFits, PlaceThePictureOnTheFrame) {
  test_support::TempDir dir;
  media::writePng(dir / "halves.png", halves());
  PictureSource source(dir / "halves.png");
  EXPECT_TRUE(source.still());
  EXPECT_EQ(source.width(), 40);
  EXPECT_EQ(source.height(), 20);
  const FitCase& c = GetParam();
  const Image frame = source.frameAt(0, c.width, c.height, c.fit, Depth::bits8);
  ASSERT_EQ(frame.width(), c.width);
  for (const auto& [x, y, shows] : c.probes) {
    const Pixel8 p = frame.at<Pixel8>(x, y);
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    switch (shows) {
    case Shows::clear:
      EXPECT_EQ(p.alpha, 0);
      break;
    case Shows::red:
      // The probes sit in flat colour, so scaling must leave them exact; a tolerance here would
      // hide blending from the wrong place.
      EXPECT_EQ((std::array{p.alpha, p.red, p.blue}), (std::array<uint8_t, 3>{255, 255, 0}));
      break;
    case Shows::blue:
      EXPECT_EQ((std::array{p.alpha, p.red, p.blue}), (std::array<uint8_t, 3>{255, 0, 255}));
      break;
    }
  }
}

// Cover keeps picture columns 10 to 29, so the colours meet at frame column 10. Stretch halves the
// width and triples the height, with the same split. In the padded centre case the picture starts
// at (10, 5), so frame column 12 shows picture column 2 and column 45 shows column 35. The cropped
// one keeps columns 15 to 24 and splits at column 5.
INSTANTIATE_TEST_SUITE_P(
    Fits, PictureFits,
    ::testing::Values(
        // The middle 20 x 20 of the picture, at its own scale: half red, half blue.
        FitCase{"cover",
                PictureFit::cover,
                20,
                20,
                {{2, 2, Shows::red}, {17, 17, Shows::blue}, {2, 17, Shows::red}}},
        // Half size, 20 x 10, with 5 rows clear above and below.
        FitCase{"contain",
                PictureFit::contain,
                20,
                20,
                {{10, 2, Shows::clear},
                 {2, 10, Shows::red},
                 {17, 10, Shows::blue},
                 {10, 17, Shows::clear}}},
        FitCase{"stretch",
                PictureFit::stretch,
                20,
                60,
                {{2, 2, Shows::red}, {17, 57, Shows::blue}, {2, 30, Shows::red}}},
        // Its own size in the middle of 60 x 30, clear around it; cropped on a smaller frame.
        FitCase{"centerPads",
                PictureFit::center,
                60,
                30,
                {{5, 15, Shows::clear},
                 {12, 15, Shows::red},
                 {45, 15, Shows::blue},
                 {30, 2, Shows::clear}}},
        FitCase{
            "centerCrops", PictureFit::center, 10, 10, {{1, 1, Shows::red}, {8, 8, Shows::blue}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pictures, FormatsFFmpegDecodesAtEveryDepth) {
  MEDIA_NEED_PROGRAM("ffmpeg");
  test_support::TempDir dir;
  media::writePng(dir / "halves.png", halves());
  for (const char* name : {"halves.jpg", "halves.webp", "halves.tiff", "halves.bmp"}) {
    SCOPED_TRACE(name);
    // ffmpeg picks the output format from the file extension, so the name alone selects the
    // encoder.
    ASSERT_TRUE(test_support::ffmpeg({"-i", (dir / "halves.png").string(), (dir / name).string()}));
    PictureSource source(dir / name);
    EXPECT_TRUE(source.still());
    // The frame has the picture's own size, so cover neither scales nor crops and colour errors
    // come from the format alone.
    const Image frame = source.frameAt(0, 40, 20, PictureFit::cover, Depth::bits8);
    const Pixel8 left = frame.at<Pixel8>(5, 10), right = frame.at<Pixel8>(35, 10);
    EXPECT_EQ(left.alpha, 255);
    EXPECT_GT(left.red, 200); // lossy formats come close
    EXPECT_LT(left.blue, 60);
    EXPECT_GT(right.blue, 200);
    EXPECT_LT(right.red, 60);
  }
  PictureSource png(dir / "halves.png");
  const Image deep = png.frameAt(0, 40, 20, PictureFit::cover, Depth::bits16);
  // Full red is 255 in the PNG and must reach exactly 32768 at 16 bits, as full blue must reach
  // 1.0 in float.
  EXPECT_EQ(deep.at<phonarc::Pixel16>(5, 10).red, 32768);
  EXPECT_EQ(deep.at<phonarc::Pixel16>(5, 10).alpha, 32768);
  const Image flt = png.frameAt(0, 40, 20, PictureFit::cover, Depth::bits32);
  EXPECT_EQ(flt.at<phonarc::PixelF>(35, 10).blue, 1.0f);
}

// A white disc with a soft edge on pixels that are transparent black: scaled straight, the black
// of the clear pixels bleeds into the edge as a dark fringe; scaled premultiplied it stays white
// at every depth, straight or premultiplied as asked.
TEST(Pictures, SoftEdgesScaleWithoutADarkFringe) {
  test_support::TempDir dir;
  Image disc(16, 16, Depth::bits8);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const double r = std::hypot(x + 0.5 - 8, y + 0.5 - 8);
      const double a = std::clamp((7 - r) / 3, 0.0, 1.0);
      disc.at<Pixel8>(x, y) =
          a > 0 ? Pixel8{uint8_t(std::lround(a * 255)), 255, 255, 255} : Pixel8{0, 0, 0, 0};
    }
  media::writePng(dir / "disc.png", disc);
  PictureSource source(dir / "disc.png");
  for (const Depth depth : {Depth::bits8, Depth::bits16, Depth::bits32}) {
    SCOPED_TRACE(static_cast<int>(depth));
    const Image straight = source.frameAt(0, 64, 64, PictureFit::stretch, depth);
    const Image multiplied =
        source.frameAt(0, 64, 64, PictureFit::stretch, depth, media::PictureAlpha::premultiplied);
    double darkest = 1, worstPremultiplied = 0;
    phonarc::withDepth(static_cast<int32_t>(depth), [&](auto pixel) {
      using P = decltype(pixel);
      const double full = phonarc::DepthTraits<P>::fullScale;
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          const P s = straight.at<P>(x, y), m = multiplied.at<P>(x, y);
          if (s.alpha / full > 0.05) darkest = std::min(darkest, s.green / full);
          worstPremultiplied = std::max(worstPremultiplied, std::abs(m.green - m.alpha) / full);
        }
    });
    EXPECT_GT(darkest, 0.97);
    EXPECT_LT(worstPremultiplied, 0.01);
  }
}

// A grey PNG of w x h pixels: whole (every row there, all black) or only its header's worth (a
// few hundred bytes that declare the size).
std::string greyPng(uint32_t w, uint32_t h, bool whole) {
  const auto chunk = [](const char* type, const std::string& data) {
    std::string out;
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((n >> s) & 0xff);
    const std::string body = std::string(type, 4) + data;
    out += body;
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((crc >> s) & 0xff);
    return out;
  };
  const auto be32 = [](uint32_t v) {
    std::string out;
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
    return out;
  };
  std::string ihdr = be32(w) + be32(h);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5); // 8 bits, grey
  std::string raw(whole ? size_t{h} * (w + 1) : 4096, '\0');
  uLongf size = compressBound(raw.size());
  std::string idat(size, '\0');
  compress2(reinterpret_cast<Bytef*>(idat.data()), &size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), Z_BEST_SPEED);
  idat.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) +
         chunk("IEND", "");
}

TEST(Pictures, WhatCannotBeAPictureIsOneError) {
  test_support::TempDir dir;
  std::ofstream(dir / "huge.png", std::ios::binary) << greyPng(23000, 23000, false);
  std::ofstream(dir / "notes.png") << "not a picture at all";
  // A video stream whose header line declares its frames' size.
  std::ofstream(dir / "huge.y4m") << "YUV4MPEG2 W20000 H20000 F30:1 C420jpeg\nFRAME\n"
                                  << std::string(4096, '\0');
  std::ofstream(dir / "bad.y4m") << "YUV4MPEG2 W64 H64 F30:0 Cnone\nFRAME\n";
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0644), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"huge.png", "declares 23000x23000 pixels; at most 100 million are decoded"},
      {"huge.y4m", "declares 20000x20000 pixels; at most 100 million are decoded"},
      {"bad.y4m", "not a picture or video that can be read (damaged, or not a format that is "
                  "known)"},
      {"missing.png", "no such file"},
      {"fifo.png", "is not a regular file (a device, FIFO or socket)"},
      {"notes.png", "cannot be decoded"},
  };
  for (const auto& [name, reason] : cases) {
    const std::string message = errorOf([&] { PictureSource(dir / name); });
    EXPECT_EQ(message.rfind((dir / name).string() + ": " + reason, 0), 0u) << message;
  }
  EXPECT_EQ(errorOf([&] { PictureSource(dir.path()); }),
            dir.path().string() + ": is a folder, not a file");
  // A name that looks like a URL or a frame pattern is a file name all the same.
  media::writePng(dir / "http:x%d.png", halves());
  EXPECT_EQ(PictureSource(dir / "http:x%d.png").width(), 40);
}

// The most pixels a picture may declare are decoded, whatever row alignment the decoder wants;
// one row more is refused by the same words.
TEST(Pictures, TheMostPixelsAllowedAreDecoded) {
  test_support::TempDir dir;
  std::ofstream(dir / "most.png", std::ios::binary) << greyPng(10000, 10000, true);
  std::ofstream(dir / "more.png", std::ios::binary) << greyPng(10000, 10001, false);
  const PictureSource most(dir / "most.png");
  EXPECT_EQ(most.width(), 10000);
  EXPECT_EQ(most.height(), 10000);
  EXPECT_EQ(errorOf([&] { PictureSource(dir / "more.png"); }),
            (dir / "more.png").string() +
                ": declares 10000x10001 pixels; at most 100 million are decoded");
}

// A video: red for its first half second, blue for the second, then held on its last frame;
// going back in time seeks.
TEST(Pictures, VideosPlayInStepAndHoldTheirLastFrame) {
  MEDIA_NEED_PROGRAM("ffmpeg");
  test_support::TempDir dir;
  const std::string file = (dir / "clip.mkv").string();
  // Each colour lasts 5 frames at 10 per second, so frame 5, at 0.5 s, is the first blue one. The
  // `-g 3` option spaces key frames up to three frames apart, so a seek may land before the wanted
  // frame and have to decode forward.
  ASSERT_TRUE(test_support::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x16:r=10:d=0.5", "-f",
                                    "lavfi", "-i", "color=c=blue:s=32x16:r=10:d=0.5",
                                    "-filter_complex", "[0][1]concat=n=2:v=1", "-c:v", "ffv1",
                                    "-pix_fmt", "bgr0", "-g", "3", file}));
  PictureSource video(file);
  EXPECT_FALSE(video.still());
  EXPECT_EQ(video.width(), 32);
  // Samples the middle of a 16 x 8 frame. The lambda shares one source between calls, so each time
  // asked for starts from where the last call left it.
  const auto red = [&](double t) {
    return video.frameAt(t, 16, 8, PictureFit::stretch, Depth::bits8).at<Pixel8>(8, 4).red;
  };
  // The order matters: 0.45 is still in the last red frame, 30 lies far past the end and must hold
  // blue, and 0.1 after it forces the step back.
  for (const auto& [t, isRed] : std::vector<std::pair<double, bool>>{
           {0, true}, {0.45, true}, {0.5, false}, {0.95, false}, {30, false}, {0.1, true}})
    EXPECT_EQ(red(t) > 128, isRed) << t; // lavfi makes its colours in YUV: 253, not 255
}

} // namespace
