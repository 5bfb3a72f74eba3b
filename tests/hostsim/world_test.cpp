/*
 * Checks the pixel services a host offers its module (composite, fill, copy and buffer allocation)
 * and the images they work on. Expected colours are set once per depth in Case, so the typed tests
 * run the same steps on 8-bit, 16-bit and float pixels. A test builds its images, runs a script in
 * which the services can be called, then inspects pixels, row padding or the host's report. The
 * closing tests cover which rows an image knows to be zero, the knowledge that lets a clear of a
 * reused output touch fewer rows.
 */
#include <algorithm>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/scripted_module.h"

namespace hostsim {
namespace {

using phonarc::Pixel16;
using phonarc::Pixel8;
using phonarc::PixelF;
using test_support::Call;
using test_support::run;
using test_support::runRender;
using test_support::Script;

// Hand-computed source-over results per depth. Straight alpha:
//   a = as + ad (1 - as),  c = (cs as + cd ad (1 - as)) / a, integer depths rounded half up.
template <class P> struct Case;
// Channels run alpha, red, green, blue. For overHalfBlue, as = ad = 128 / 255 = 0.50196, so a =
// 0.50196 + 0.50196 * 0.49804 = 0.75196, which is 191.749 of 255. Red is 0.50196 / 0.75196 * 255 =
// 170.223.
template <> struct Case<Pixel8> {
  static constexpr Depth depth = Depth::bits8;
  static constexpr Pixel8 halfRed{128, 255, 0, 0};
  static constexpr Pixel8 blue{255, 0, 0, 255};
  static constexpr Pixel8 halfBlue{128, 0, 0, 255};
  static constexpr Pixel8 overBlue{255, 128, 0, 127};
  static constexpr Pixel8 overHalfBlue{192, 170, 0, 85}; // 191.749, 170.223, 84.777
  static constexpr Pixel8 fromFill{255, 255, 128, 0};    // argb bytes 255, 255, 128, 0
};
// Full scale is 32768 here, so half is exactly 16384 and the alpha over halfBlue is 0.75, or
// 24576. Red is 0.5 / 0.75 * 32768 = 21845.33 and rounds down, while blue rounds up.
template <> struct Case<Pixel16> {
  static constexpr Depth depth = Depth::bits16;
  static constexpr Pixel16 halfRed{16384, 32768, 0, 0};
  static constexpr Pixel16 blue{32768, 0, 0, 32768};
  static constexpr Pixel16 halfBlue{16384, 0, 0, 32768};
  static constexpr Pixel16 overBlue{32768, 16384, 0, 16384};
  static constexpr Pixel16 overHalfBlue{24576, 21845, 0, 10923}; // b = 10922.67
  static constexpr Pixel16 fromFill{32768, 32768, 16448, 0};     // 128 * 32768 / 255 = 16448.25
};
template <> struct Case<PixelF> {
  static constexpr Depth depth = Depth::bits32;
  static constexpr PixelF halfRed{0.5f, 1, 0, 0};
  static constexpr PixelF blue{1, 0, 0, 1};
  static constexpr PixelF halfBlue{0.5f, 0, 0, 1};
  static constexpr PixelF overBlue{1, 0.5f, 0, 0.5f};
  static constexpr PixelF overHalfBlue{0.75f, 2.0f / 3, 0, 1.0f / 3};
  static constexpr PixelF fromFill{1, 1, 128.0f / 255, 0};
};

// Integer depths must match exactly, so a result that truncates where it should round fails. The
// branch is chosen at compile time by the pixel type.
template <class P> void expectPixel(const P& got, const P& want) {
  if constexpr (std::is_same_v<P, PixelF>) {
    constexpr float kTolerance = 1e-6f; // single-precision storage of a double computation
    EXPECT_NEAR(got.alpha, want.alpha, kTolerance);
    EXPECT_NEAR(got.red, want.red, kTolerance);
    EXPECT_NEAR(got.green, want.green, kTolerance);
    EXPECT_NEAR(got.blue, want.blue, kTolerance);
  } else {
    EXPECT_EQ(got.alpha, want.alpha);
    EXPECT_EQ(got.red, want.red);
    EXPECT_EQ(got.green, want.green);
    EXPECT_EQ(got.blue, want.blue);
  }
}

template <class P> class WorldTest : public ::testing::Test {
protected:
  using C = Case<P>;
  // The first value is the mode that the recorded request reports. The third and fifth are the
  // ones ZeroOpacityLeavesTheTarget sets to 0.
  static constexpr phonarc::CompositeMode kNormal{2, 0, 255, 0, 32768};

  // Composites `source` (the render's layer) onto `target` (its output).
  phonarc::Err composite(Image& source, const phonarc::Rect* rect, int32_t x, int32_t y,
                         Image& target, phonarc::CompositeMode mode = kNormal) {
    // Starts at -1 so that a script that never ran cannot pass for success. The script itself
    // returns 0 whatever the service answers, which keeps a refused composite from also failing
    // the render.
    phonarc::Err code = -1;
    runRender(host, target, &source, [&](Call c) {
      code = c.info.services->compositeRect(c.info.effectHandle, 1, 1, 0, rect, &source.buffer(),
                                            &mode, nullptr, x, y, &target.buffer());
      return 0;
    });
    return code;
  }
  Image image(int w, int h, P fill, int stride = 0) {
    Image i(w, h, C::depth, stride);
    i.fill(fill);
    return i;
  }
  Host host{test_support::scriptedModule()};
};

using Depths = ::testing::Types<Pixel8, Pixel16, PixelF>;
// Each TYPED_TEST below is instantiated once per type in Depths. The fixture is then a dependent
// base class, hence the this-> and TestFixture:: in the test bodies.
TYPED_TEST_SUITE(WorldTest, Depths);

TYPED_TEST(WorldTest, CompositeIsStraightSourceOver) {
  using C = typename TestFixture::C;
  // One source colour meets two backdrops: over opaque blue the result stays opaque, and over half
  // blue the division by a matters.
  Image source = this->image(2, 1, C::halfRed);
  Image target(2, 1, C::depth);
  target.at<TypeParam>(0, 0) = C::blue;
  target.at<TypeParam>(1, 0) = C::halfBlue;
  ASSERT_EQ(this->composite(source, nullptr, 0, 0, target), 0);
  expectPixel(target.at<TypeParam>(0, 0), C::overBlue);
  expectPixel(target.at<TypeParam>(1, 0), C::overHalfBlue);
  const CompositeRequest& r = this->host.compositeRequests().at(0);
  EXPECT_EQ(r.mode.mode, 2);
  // The null rectangle is recorded as the whole source, so right equals the source width of 2.
  EXPECT_EQ(r.sourceRect.right, 2);
}

TYPED_TEST(WorldTest, CompositeClipsToTheTarget) {
  using C = typename TestFixture::C;
  Image source = this->image(3, 3, C::halfRed);
  // The one pixel that should land is opaque, so it replaces the backdrop outright. An offset
  // wrong by one would bring in a halfRed pixel, whose blend would not equal blue.
  source.template at<TypeParam>(2, 2) = C::blue;
  Image target = this->image(2, 2, C::halfBlue, 4 * source.pixelSize()); // padded rows
  // Source rect (1, 1)-(3, 3) placed at (-1, -1): only source (2, 2) lands, on (0, 0).
  const phonarc::Rect rect{1, 1, 3, 3};
  ASSERT_EQ(this->composite(source, &rect, -1, -1, target), 0);
  expectPixel(target.at<TypeParam>(0, 0), C::blue);
  expectPixel(target.at<TypeParam>(1, 0), C::halfBlue);
  expectPixel(target.at<TypeParam>(1, 1), C::halfBlue);
  EXPECT_TRUE(target.paddingIntact());
  // Entirely outside: nothing to do, no fault.
  EXPECT_EQ(this->composite(source, nullptr, 1 << 30, -(1 << 30), target), 0);
  EXPECT_TRUE(target.paddingIntact());
}

TYPED_TEST(WorldTest, ZeroOpacityLeavesTheTarget) {
  using C = typename TestFixture::C;
  // Opaque blue would show in the target at the slightest weight, so an unchanged halfRed proves
  // that nothing was blended.
  Image source = this->image(1, 1, C::blue);
  Image target = this->image(1, 1, C::halfRed);
  ASSERT_EQ(this->composite(source, nullptr, 0, 0, target, {2, 0, 0, 0, 0}), 0);
  expectPixel(target.at<TypeParam>(0, 0), C::halfRed);
  // The other values are those of kNormal, so the refusal can only come from mode 3.
  EXPECT_EQ(this->composite(source, nullptr, 0, 0, target, {3, 0, 255, 0, 32768}),
            kHostErrUnsupported);
}

TYPED_TEST(WorldTest, FillAndCopyStayInsideTheirRectangles) {
  using C = typename TestFixture::C;
  // The throwaway 1 x 1 image supplies the pixel size before target exists. Six pixels of stride
  // for a width of four leave two pixels of padding in a row.
  Image target = this->image(4, 3, C::blue, 6 * Image(1, 1, C::depth).pixelSize());
  Image source = this->image(2, 2, C::halfRed);
  runRender(this->host, target, &source, [&](Call c) {
    const uint8_t argb[4] = {255, 255, 128, 0};
    // Clipped to the 4 x 3 target, this leaves columns 0 and 1 of rows 1 and 2.
    const phonarc::Rect rect{-5, 1, 2, 99};
    EXPECT_EQ(c.info.services->fillPixels(c.info.effectHandle, argb, &rect, &target.buffer()), 0);
    // The whole 2 x 2 source is offered to a 1 x 1 destination. The copy neither scales nor
    // blends: (3, 0) becomes halfRed itself, not overBlue, and (3, 1) stays blue.
    const phonarc::Rect to{3, 0, 4, 1};
    EXPECT_EQ(c.info.services->copyPixels(c.info.effectHandle, &source.buffer(), &target.buffer(),
                                          nullptr, &to),
              0);
    return 0;
  });
  expectPixel(target.at<TypeParam>(0, 0), C::blue);
  expectPixel(target.at<TypeParam>(0, 1), C::fromFill);
  expectPixel(target.at<TypeParam>(1, 2), C::fromFill);
  expectPixel(target.at<TypeParam>(2, 1), C::blue);
  expectPixel(target.at<TypeParam>(3, 0), C::halfRed); // the common area: one pixel
  expectPixel(target.at<TypeParam>(3, 1), C::blue);
  EXPECT_TRUE(target.paddingIntact());

  // A null colour with a null rectangle clears the whole buffer to transparent black, again
  // without touching the padding.
  runRender(this->host, target, nullptr, [&](Call c) {
    return c.info.services->fillPixels(c.info.effectHandle, nullptr, nullptr, &target.buffer());
  });
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) expectPixel(target.at<TypeParam>(x, y), TypeParam{});
  EXPECT_TRUE(target.paddingIntact());
}

TYPED_TEST(WorldTest, NewBufferThroughTheWorldSuite) {
  using C = typename TestFixture::C;
  run(this->host, [&](Call c) {
    const void* table = nullptr;
    c.info.suiteLocator->obtainSuite(phonarc::kWorldSuiteName, 2, &table);
    const auto* world = static_cast<const phonarc::WorldSuite*>(table);
    phonarc::PixelBuffer made{};
    EXPECT_EQ(world->newBuffer(c.info.effectHandle, 3, 2, 1, formatCodeOf(C::depth), &made), 0);
    phonarc::PixelBuffer copy = made; // the module copies whole descriptors
    uint32_t code = 0;
    // Asked through the copy, so the host must recognise the buffer by what the descriptor holds,
    // not by the descriptor's address.
    EXPECT_EQ(world->bufferPixelFormat(&copy, &code), 0);
    EXPECT_EQ(code, formatCodeOf(C::depth));
    EXPECT_EQ(copy.width, 3);
    EXPECT_EQ(copy.rowStride, 3 * pixelSizeOf(C::depth));
    const auto* first = static_cast<const TypeParam*>(copy.pixels);
    // With three pixels to a row and no padding, index 5 is (2, 1), the last pixel.
    expectPixel(first[5], TypeParam{}); // cleared
    // A buffer the host did not make is refused; the one it made is given back once.
    phonarc::PixelBuffer stranger = copy;
    // The address is valid but belongs to a local variable, so the host has to refuse it for not
    // being its own rather than for being null.
    stranger.pixels = &code;
    EXPECT_EQ(c.info.services->releaseBuffer(c.info.effectHandle, &stranger), kHostErrBadArgument);
    EXPECT_EQ(c.info.services->fillPixels(c.info.effectHandle, nullptr, nullptr, &stranger),
              kHostErrBadArgument);
    EXPECT_EQ(c.info.services->releaseBuffer(c.info.effectHandle, &copy), 0);
    EXPECT_EQ(world->newBuffer(c.info.effectHandle, 3, 2, 1, 0x12345678, &made),
              kHostErrUnsupported);
    c.info.suiteLocator->returnSuite(phonarc::kWorldSuiteName, 2);
    return 0;
  });
  // The refused release leaves a note in the report, but nothing may still be held: the buffer was
  // released through its copy and the suite was returned.
  const std::string report = this->host.heldReport();
  EXPECT_EQ(report.find("held:"), std::string::npos) << report;
  EXPECT_NE(report.find("releaseBuffer of a buffer not made by newBuffer"), std::string::npos);
}

TEST(World, BufferPixelFormatReadsTheDescriptor) {
  Host host(test_support::scriptedModule());
  Image odd(1, 1, Depth::bits8);
  // The code is passed through as it stands in the descriptor, even when it names no known depth.
  // The zeroed descriptor further down is refused instead.
  odd.setFormatCode(0x34327478); // none of the three
  run(host, [&](Call c) {
    const void* table = nullptr;
    c.info.suiteLocator->obtainSuite(phonarc::kWorldSuiteName, 2, &table);
    uint32_t code = 0;
    EXPECT_EQ(
        static_cast<const phonarc::WorldSuite*>(table)->bufferPixelFormat(&odd.buffer(), &code), 0);
    EXPECT_EQ(code, 0x34327478u);
    phonarc::PixelBuffer foreign{};
    EXPECT_EQ(static_cast<const phonarc::WorldSuite*>(table)->bufferPixelFormat(&foreign, &code),
              kHostErrBadArgument);
    c.info.suiteLocator->returnSuite(phonarc::kWorldSuiteName, 2);
    return 0;
  });
}

TEST(World, ImageCopiesKeepTheirOwnPixels) {
  // Two 16-bit pixels take 16 bytes, so a stride of 24 leaves 8 bytes of padding in a row.
  Image a(2, 2, Depth::bits16, 24);
  a.at<Pixel16>(1, 1) = {1, 2, 3, 4};
  Image b = a;
  b.at<Pixel16>(1, 1).red = 9;
  EXPECT_EQ(a.at<Pixel16>(1, 1).red, 2);
  EXPECT_NE(a.buffer().pixels, b.buffer().pixels);
  EXPECT_EQ(b.formatCode(), phonarc::kFormat16);
  EXPECT_THROW(Image(2, 2, Depth::bits16, 10), std::invalid_argument); // stride below a row
  EXPECT_THROW(Image(2, 2, Depth::bits16, 17), std::invalid_argument); // splits a channel
  // Access with a pixel type of another depth throws, even though the coordinates are in range.
  EXPECT_THROW(a.at<Pixel8>(0, 0), std::out_of_range);
}

// Clearing a reused output touches only the rows that may hold something, yet everything reads
// as transparent black after the fill: also what was drawn before a second fill in the same
// render, and after a copy into the output.
TEST(World, ClearingAReusedOutputLeavesNothingBehind) {
  Host host{test_support::scriptedModule()};
  Image out(4, 3, Depth::bits8);
  Image other(4, 3, Depth::bits8);
  other.fill(Pixel8{9, 9, 9, 9});
  // Writes through the raw pointer, as a module would, so the image gets no sign of which row
  // changed.
  const auto draw = [](Call c, int y) {
    static_cast<Pixel8*>(c.output->pixels)[y * 4] = {255, 1, 2, 3};
  };
  const auto clear = [](Call c) {
    return c.info.services->fillPixels(c.info.effectHandle, nullptr, nullptr, c.output);
  };
  const auto clearRows = [&] {
    std::string rows;
    for (int y = 0; y < out.height(); ++y) {
      // Read through a const view, because the non-const row() counts as a write and would drop
      // what the image knows about the row, changing what the next clear is tested on.
      const auto r = std::as_const(out).row(y);
      rows += std::all_of(r.begin(), r.end(), [](std::byte b) { return b == std::byte{0}; }) ? '0'
                                                                                             : 'x';
    }
    return rows;
  };
  // ASSERT_EQ needs a function returning void. A failure leaves only this lambda, and the test
  // goes on.
  const auto frame = [&](Script script) {
    ASSERT_EQ(runRender(host, out, &other, std::move(script)), 0);
  };

  frame([&](Call c) { return clear(c), draw(c, 1), 0; });
  EXPECT_EQ(clearRows(), "0x0");
  // Scans the pixels: rows 0 and 2 are now known to be zero and row 1 is not.
  out.noteZeroRows();
  // Row 2 was noted as zero before this render. The second clear must not rely on that note, or
  // the pixel drawn in between would survive.
  frame([&](Call c) { return clear(c), draw(c, 2), clear(c); });
  EXPECT_EQ(clearRows(), "000");
  frame([&](Call c) { return clear(c), draw(c, 0), 0; }); // nothing noted: a full clear
  EXPECT_EQ(clearRows(), "x00");
  out.noteZeroRows();
  frame([&](Call c) {
    // Puts 9s in all three rows, including rows 1 and 2 that were just noted as zero, so the clear
    // that follows has to cover them again.
    c.info.services->copyPixels(c.info.effectHandle, &other.buffer(), c.output, nullptr, nullptr);
    return clear(c);
  });
  EXPECT_EQ(clearRows(), "000");
}

// What an image knows of its clear rows: every row when new, none of those a write may have
// touched, and what a scan finds.
TEST(World, ImagesKnowWhichRowsAreClear) {
  Image a(3, 4, Depth::bits8);
  const auto known = [](const Image& image) {
    std::string rows;
    for (int y = 0; y < image.height(); ++y) rows += image.rowKnownZero(y) ? '0' : '?';
    return rows;
  };
  EXPECT_EQ(known(a), "0000");
  a.at<Pixel8>(2, 1) = {0, 0, 0, 1};
  (void)a.row(3);                          // handed out for writing
  (void)std::as_const(a).at<Pixel8>(0, 2); // reads forget nothing
  EXPECT_EQ(known(a), "0?0?");
  // Row 3 was handed out but never changed, so the scan finds it zero again. Row 1 holds a blue of
  // 1 and stays unknown.
  a.noteZeroRows();
  EXPECT_EQ(known(a), "0?00");
  // A copy takes over this knowledge along with the pixels.
  EXPECT_EQ(known(Image(a)), "0?00");
  a.forgetZeroRows();
  EXPECT_EQ(known(a), "????");
}

} // namespace
} // namespace hostsim
