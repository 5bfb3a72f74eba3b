/*
 * Sends small synthetic images through the PNG and EXR writers and readers and compares the pixels
 * that come back. Most PNG tests stay in memory, decoding one encoded buffer at several depths to
 * pin down the scaling between 8-bit, 16-bit (0 to 32768) and float channels, while libpng's own
 * simplified writer supplies further colour types. The EXR tests go through files in a temporary
 * folder. Failing input has to end in a HostError, and several tests also check the name its
 * message starts with or the files left in the folder.
 */
#include <hostsim/media/image_file.h>

#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include <half.h>

#include <gtest/gtest.h>

#include <hostsim/error.h>

#include "support/media.h"

namespace {

using hostsim::Depth;
using hostsim::HostError;
using hostsim::Image;
using phonarc::Pixel16;
using phonarc::Pixel8;
using phonarc::PixelF;
namespace media = hostsim::media;

// Distinct channels everywhere, colour kept under zero alpha (straight alpha must survive).
Image pattern8(int w, int h) {
  // Pixel initialisers run alpha, red, green, blue. The casts wrap on wider images: at (7, 0) the
  // alpha is 259, stored as 3.
  Image image(w, h, Depth::bits8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.at<Pixel8>(x, y) = {static_cast<uint8_t>(x * 37 + y), static_cast<uint8_t>(x * 5),
                                static_cast<uint8_t>(y * 11), static_cast<uint8_t>(x ^ y)};
  return image;
}

TEST(Png, EightBitRoundTripIsExactWithPaddedRows) {
  // The fourth argument makes each row 40 bytes long: 28 of pixels and 12 of padding. An encoder
  // that took the rows as packed would read padding as pixels from the second row on.
  Image image(7, 5, Depth::bits8, 7 * 4 + 12);
  const Image tight = pattern8(7, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) image.at<Pixel8>(x, y) = tight.at<Pixel8>(x, y);
  const Image back = media::decodePng(media::encodePng(image), Depth::bits8);
  ASSERT_EQ(back.width(), 7);
  ASSERT_EQ(back.height(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const Pixel8 a = image.at<Pixel8>(x, y), b = back.at<Pixel8>(x, y);
      EXPECT_EQ(std::memcmp(&a, &b, 4), 0) << x << "," << y;
    }
}

// Every 16-bit channel value: stored as round(v * 65535 / 32768), read back exactly.
TEST(Png, SixteenBitMappingIsExactForEveryValue) {
  // 257 x 128 gives 32896 pixels, enough for the 32769 values from 0 to 32768; the last 127 pixels
  // repeat 32768.
  Image image(257, 128, Depth::bits16);
  for (int i = 0; i < 257 * 128; ++i) {
    const auto v = static_cast<uint16_t>(std::min(i, 32768));
    // The complement sits in red and blue, so a mix-up between neighbouring channels shows at
    // every value but 16384, where both are equal.
    const auto w = static_cast<uint16_t>(32768 - v);
    image.at<Pixel16>(i % 257, i / 257) = {v, w, v, w};
  }
  const std::vector<uint8_t> png = media::encodePng(image);
  const Image back = media::decodePng(png, Depth::bits16);
  const Image unit = media::decodePng(png, Depth::bits32);  // stored sample / 65535
  const Image narrow = media::decodePng(png, Depth::bits8); // the nearest of 0..255
  for (int i = 0; i < 257 * 128; ++i) {
    const int x = i % 257, y = i / 257;
    const Pixel16 a = image.at<Pixel16>(x, y), b = back.at<Pixel16>(x, y);
    ASSERT_EQ(std::memcmp(&a, &b, 8), 0) << "value " << a.alpha;
    // Decoding to float divides the file's sample by 65535, so multiplying back and rounding
    // recovers the integer that was stored.
    const uint32_t stored =
        static_cast<uint32_t>(std::lround(unit.at<PixelF>(x, y).alpha * 65535.0));
    // Adding half the divisor rounds to nearest in integers: 1 gives 81919 / 32768 = 2. The
    // largest product, 32768 * 65535 plus 16384, still fits in 32 unsigned bits.
    ASSERT_EQ(stored, (a.alpha * 65535u + 16384u) / 32768u) << "value " << a.alpha;
    ASSERT_EQ(narrow.at<Pixel8>(x, y).alpha, std::lround(stored * 255.0 / 65535.0))
        << "value " << a.alpha;
  }
  EXPECT_FLOAT_EQ(unit.at<PixelF>(0, 0).red, 1.0f); // 32768 -> 65535
  // Pixel (193, 63) holds alpha 16384, which scales to 32767.5, a tie that must round up.
  EXPECT_EQ(std::lround(unit.at<PixelF>(16384 % 257, 16384 / 257).alpha * 65535), 32768);
}

// What the simplified libpng writer makes of a few samples in one colour type.
struct ColorType {
  const char* name;
  png_uint_32 format;
  // Samples and palette entries keep libpng's order with alpha last, while `expected` starts with
  // alpha.
  std::vector<uint8_t> samples;  // two pixels in that format
  std::vector<uint8_t> colormap; // RGBA entries when the format is colour-mapped
  Pixel8 expected[2];
};

class PngColorTypes : public ::testing::TestWithParam<ColorType> {};

// Encodes two pixels with libpng itself, so the decoder is tested on layouts independently of
// encodePng, then compares each channel with the expected straight RGBA.
TEST_P(PngColorTypes, ReadAsStraightRgba) {
  const ColorType& t = GetParam();
  // Zeroing matters beyond the fields set below: libpng requires the structure's opaque pointer to
  // be null before first use.
  png_image pngImage{};
  pngImage.version = PNG_IMAGE_VERSION;
  pngImage.width = 2;
  pngImage.height = 1;
  pngImage.format = t.format;
  // Four bytes make one palette entry, so the 8 bytes of the palette case count as 2; the other
  // cases have none.
  pngImage.colormap_entries = static_cast<png_uint_32>(t.colormap.size() / 4);
  png_alloc_size_t size = 0;
  const void* map = t.colormap.empty() ? nullptr : t.colormap.data();
  // This macro takes the structure and the size by name, not by address, and runs the write
  // without a buffer just to learn the byte count. The row stride of 0 means tightly packed rows.
  ASSERT_TRUE(png_image_write_get_memory_size(pngImage, size, 0, t.samples.data(), 0, map));
  std::vector<uint8_t> bytes(size);
  ASSERT_TRUE(
      png_image_write_to_memory(&pngImage, bytes.data(), &size, 0, t.samples.data(), 0, map));
  // The second call sets the size to the bytes really written, so nothing after the end of the PNG
  // reaches the decoder.
  bytes.resize(size);

  const Image image = media::decodePng(bytes, Depth::bits8);
  for (int x = 0; x < 2; ++x) {
    const Pixel8 p = image.at<Pixel8>(x, 0), e = t.expected[x];
    EXPECT_EQ(p.alpha, e.alpha) << x;
    EXPECT_EQ(p.red, e.red) << x;
    EXPECT_EQ(p.green, e.green) << x;
    EXPECT_EQ(p.blue, e.blue) << x;
  }
}

// Grey is copied to red, green and blue, and a format without alpha reads as opaque 255. In the
// palette case the indices {1, 0} pick the second entry first, so the first pixel is 40, 50, 60
// with alpha 0 and keeps its colour.
INSTANTIATE_TEST_SUITE_P(
    Types, PngColorTypes,
    ::testing::Values(
        ColorType{"grey", PNG_FORMAT_GRAY, {0, 200}, {}, {{255, 0, 0, 0}, {255, 200, 200, 200}}},
        ColorType{"greyAlpha",
                  PNG_FORMAT_GA,
                  {10, 0, 200, 128},
                  {},
                  {{0, 10, 10, 10}, {128, 200, 200, 200}}},
        ColorType{"rgb",
                  PNG_FORMAT_RGB,
                  {1, 2, 3, 250, 251, 252},
                  {},
                  {{255, 1, 2, 3}, {255, 250, 251, 252}}},
        ColorType{"palette",
                  PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_COLORMAP,
                  {1, 0},
                  {9, 8, 7, 255, 40, 50, 60, 0},
                  {{0, 40, 50, 60}, {255, 9, 8, 7}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Png, DepthConversionsOfAnEightBitFile) {
  Image image(2, 1, Depth::bits8);
  image.at<Pixel8>(0, 0) = {255, 128, 0, 1};
  image.at<Pixel8>(1, 0) = {0, 254, 255, 127};
  const auto png = media::encodePng(image);
  const Image wide = media::decodePng(png, Depth::bits16);
  const Pixel16 w0 = wide.at<Pixel16>(0, 0), w1 = wide.at<Pixel16>(1, 0);
  EXPECT_EQ(w0.alpha, 32768);
  EXPECT_EQ(w0.red, 16448); // round(128 * 32768 / 255)
  EXPECT_EQ(w0.green, 0);
  // 1 * 32768 / 255 is 128.502, so rounding gives 129 where truncation would give 128.
  EXPECT_EQ(w0.blue, 129);
  EXPECT_EQ(w1.alpha, 0);
  // Full scale maps to full scale, 255 to 32768, even though this pixel's alpha is 0: the colour
  // isn't multiplied by it.
  EXPECT_EQ(w1.green, 32768);
  const Image unit = media::decodePng(png, Depth::bits32);
  EXPECT_FLOAT_EQ(unit.at<PixelF>(0, 0).red, 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(unit.at<PixelF>(1, 0).green, 1.0f);
}

TEST(Png, BadInputIsAnError) {
  const auto good = media::encodePng(pattern8(16, 16));
  // A header claiming 100000 x 100000 pixels, with a valid checksum.
  std::vector<uint8_t> huge = good;
  // Width and height are big-endian at bytes 16 and 20, after the 8-byte signature and the header
  // chunk's 4-byte length and 4-byte type.
  for (int i = 0; i < 2; ++i) {
    const uint32_t side = 100000;
    for (int b = 0; b < 4; ++b) huge[16 + 4 * i + b] = static_cast<uint8_t>(side >> (24 - 8 * b));
  }
  // A chunk's checksum covers its type and data but not its length: 4 + 13 = 17 bytes from byte
  // 12, stored at byte 29. With a stale one the file could be refused for its checksum instead of
  // its size.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, huge.data() + 12, 17));
  for (int b = 0; b < 4; ++b) huge[29 + b] = static_cast<uint8_t>(crc >> (24 - 8 * b));

  // In turn: no bytes, too few for a signature, a file cut off halfway, and the oversized header.
  const std::vector<std::vector<uint8_t>> cases = {
      {}, {1, 2, 3}, std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), huge};
  for (const auto& bytes : cases) {
    try {
      media::decodePng(bytes, Depth::bits8, "bg.png");
      ADD_FAILURE() << "decoded " << bytes.size() << " bytes";
    } catch (const HostError& e) {
      // rfind with position 0 tests for a prefix: the name passed to decodePng has to open the
      // message, whatever follows.
      EXPECT_EQ(std::string(e.what()).rfind("bg.png: ", 0), 0u) << e.what();
    }
  }
  // PNG has no float samples, so a 32-bit image is refused rather than converted.
  EXPECT_THROW(media::encodePng(Image(2, 2, Depth::bits32)), HostError);
}

TEST(Png, FileRoundTripAndErrorsNameTheFile) {
  test_support::TempDir dir;
  const Image image = pattern8(9, 4);
  media::writePng(dir / "frame.png", image);
  const Image back = media::readPng(dir / "frame.png", Depth::bits8);
  EXPECT_EQ(back.at<Pixel8>(8, 3).red, image.at<Pixel8>(8, 3).red);
  // The listing must hold the finished file alone, so a temporary file left by the writer would
  // fail here.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"frame.png"});

  const auto missing = dir / "nope.png";
  try {
    media::readPng(missing, Depth::bits8);
    FAIL();
  } catch (const HostError& e) {
    EXPECT_EQ(std::string(e.what()), missing.string() + ": No such file or directory");
  }
  EXPECT_THROW(media::writePng(dir / "no-folder" / "f.png", image), HostError);
}

// Every compression keeps every float value, and half files hold each value rounded to half.
TEST(Exr, RoundTripKeepsEveryValueInEveryCompression) {
  test_support::TempDir dir;
  // Rows are 37 * 16 = 592 bytes of float pixels plus 32 of padding. The pixels include negative
  // values, values above 1 and thirds that half can't hold exactly.
  Image image(37, 19, Depth::bits32, 37 * 16 + 32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.at<PixelF>(x, y) = {x * 0.25f, -0.5f + y, 1.0f / 3.0f * x, 4.5f + x * y};
  image.at<PixelF>(0, 0) = {0.0f, 0.7f, 0.2f, 0.1f}; // colour under zero alpha stays
  for (const char* name : {"none", "rle", "zip", "zip-small", "piz"})
    for (const bool half : {false, true}) {
      SCOPED_TRACE(std::string(name) + (half ? " half" : " float"));
      const auto file = dir / (std::string(name) + (half ? "_h.exr" : "_f.exr"));
      // The lookup by name gives an optional result, dereferenced here because the five names are
      // expected to be known; the check after the loops covers an unknown one.
      media::writeExr(file, image, {half, *media::exrCompressionNamed(name)});
      const Image back = media::readExr(file);
      ASSERT_EQ(back.width(), image.width());
      ASSERT_EQ(back.height(), image.height());
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
          PixelF a = image.at<PixelF>(x, y);
          // The expected pixel takes the same trip through half as the file, so the comparison can
          // stay bitwise. The type needs its `::` because the loop variable hides it.
          if (half)
            for (float* c : {&a.alpha, &a.red, &a.green, &a.blue})
              *c = static_cast<float>(::half(*c));
          const PixelF b = back.at<PixelF>(x, y);
          ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << x << "," << y;
        }
    }
  EXPECT_FALSE(media::exrCompressionNamed("zip9"));
}

TEST(Exr, ErrorsLeaveNothingBehind) {
  test_support::TempDir dir;
  EXPECT_THROW(media::writeExr(dir / "f.exr", Image(4, 4, Depth::bits16)), HostError);
  std::ofstream(dir / "junk.exr") << "not an exr";
  try {
    media::readExr(dir / "junk.exr");
    FAIL();
  } catch (const HostError& e) {
    EXPECT_EQ(std::string(e.what()).rfind((dir / "junk.exr").string() + ": ", 0), 0u);
  }
  // The refused 16-bit write must not have created f.exr, so only the junk file written by the
  // test remains.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"junk.exr"});
}

} // namespace
