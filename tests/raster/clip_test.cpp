#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "raster/segment_drawer.h"
#include "support/raster.h"

namespace phonarc {
namespace {

using test_support::Depths;
using test_support::redToBlue;
using test_support::TestBuffer;
using test_support::TestHost;

// ---------------------------------------------------------------------------------------------
// The octant table, every row and every tie.

struct OctantCase {
  double dx, dy;
  ScanChoice want;
};

std::ostream& operator<<(std::ostream& os, const OctantCase& c) {
  return os << "dx " << c.dx << " dy " << c.dy;
}

class Octants : public ::testing::TestWithParam<OctantCase> {};

TEST_P(Octants, ChooseTheClassAndTheOrientation) {
  const ScanChoice got = chooseScan(GetParam().dx, GetParam().dy);
  EXPECT_EQ(got.scan, GetParam().want.scan);
  EXPECT_EQ(got.reversed, GetParam().want.reversed);
}

constexpr ScanClass kRightUp = ScanClass::rightUp, kLeftUp = ScanClass::leftUp,
                    kUpRight = ScanClass::upRight, kUpLeft = ScanClass::upLeft;

INSTANTIATE_TEST_SUITE_P(
    Table, Octants,
    ::testing::Values(
        // The eight rows.
        OctantCase{2, 5, {kUpLeft, true}}, OctantCase{5, 2, {kLeftUp, true}},
        OctantCase{2, -5, {kUpRight, false}}, OctantCase{5, -2, {kRightUp, false}},
        OctantCase{-2, 5, {kUpRight, true}}, OctantCase{-5, 2, {kRightUp, true}},
        OctantCase{-5, -2, {kLeftUp, false}}, OctantCase{-2, -5, {kUpLeft, false}},
        // Diagonals: x-major except dx = dy < 0.
        OctantCase{3, 3, {kLeftUp, true}}, OctantCase{-3, -3, {kUpLeft, false}},
        OctantCase{3, -3, {kRightUp, false}}, OctantCase{-3, 3, {kRightUp, true}},
        // Vertical, horizontal, zero length.
        OctantCase{0, 5, {kUpRight, true}}, OctantCase{0, -5, {kUpLeft, false}},
        OctantCase{4, 0, {kRightUp, false}}, OctantCase{-4, 0, {kRightUp, true}},
        OctantCase{0, 0, {kRightUp, true}}, OctantCase{-0.0, -0.0, {kRightUp, true}}));

// ---------------------------------------------------------------------------------------------
// Clipping against the grown bounds, side by side.

struct ClipCase {
  std::string name;
  Segment in;
  std::optional<Segment> out; // nothing: rejected
};

std::ostream& operator<<(std::ostream& os, const ClipCase& c) {
  return os << c.name;
}

class Clipping : public ::testing::TestWithParam<ClipCase> {};

// Bounds of a 10 x 10 rectangle grown by 2: L = -2, T = -2, R = 12, B = 12.
constexpr GrownBounds kBounds{-2, -2, 12, 12};

TEST_P(Clipping, CutsToTheGrownBounds) {
  Segment seg = GetParam().in;
  const bool kept = clipSegment(kBounds, seg);
  ASSERT_EQ(kept, GetParam().out.has_value());
  if (!kept) return;
  const Segment& want = *GetParam().out;
  EXPECT_DOUBLE_EQ(seg.x0, want.x0);
  EXPECT_DOUBLE_EQ(seg.y0, want.y0);
  EXPECT_DOUBLE_EQ(seg.x1, want.x1);
  EXPECT_DOUBLE_EQ(seg.y1, want.y1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Clipping,
    ::testing::Values(ClipCase{"WhollyLeft", {-5, 1, -3, 8}, std::nullopt},
                      ClipCase{"VerticalLeftOfTheBounds", {-3, 1, -3, 8}, std::nullopt},
                      ClipCase{"WhollyBelow", {1, 13, 9, 20}, std::nullopt},
                      ClipCase{"DotOutside", {13, 4, 13, 4}, std::nullopt},
                      ClipCase{"DotInside", {4.5, 4.5, 4.5, 4.5}, Segment{4.5, 4.5, 4.5, 4.5}},
                      ClipCase{"LeftToRight", {-6, 0, 16, 11}, Segment{-2, 2, 12, 9}},
                      ClipCase{"RightToLeft", {16, 11, -6, 0}, Segment{12, 9, -2, 2}},
                      ClipCase{"TopToBottom",
                               {3, -10, 5, 20},
                               Segment{3.5333333333333333, -2, 4.4666666666666667, 12}},
                      ClipCase{"EndOutsideOnly", {4, 4, 4, 30}, Segment{4, 4, 4, 12}},
                      // S left of L, E above T, the line passing outside the corner: after the left
                      // side S lies above T too, and the top side rejects.
                      ClipCase{"MissesTheCorner", {-6, 1, 1, -6}, std::nullopt},
                      ClipCase{"EndsOnTheBounds", {-2, -2, 12, 12}, Segment{-2, -2, 12, 12}},
                      ClipCase{"EndOnTheRightBound", {3, 5, 12, 7}, Segment{3, 5, 12, 7}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// The drawer end to end.

template <class Pixel> class Drawer : public ::testing::Test {};
TYPED_TEST_SUITE(Drawer, Depths);

// With an abort answer after the first stripe only stripe m0 of the scan's S is drawn, which
// shows both the class and the orientation the drawer picked: compare with the scan itself.
TYPED_TEST(Drawer, HandsEachDirectionToItsScanOriented) {
  using Pixel = TypeParam;
  struct Case {
    Segment seg;
    ScanClass scan;
    bool reversed;
  };
  const Case cases[] = {
      {{5.2, 4.4, 9.7, 13.1}, ScanClass::upLeft, true},
      {{4.2, 5.4, 13.7, 9.1}, ScanClass::leftUp, true},
      {{5.2, 13.4, 9.7, 4.1}, ScanClass::upRight, false},
      {{3.2, 9.4, 13.7, 5.1}, ScanClass::rightUp, false},
      {{9.7, 4.4, 5.2, 13.1}, ScanClass::upRight, true},
      {{13.7, 5.4, 4.2, 9.1}, ScanClass::rightUp, true},
      {{13.7, 9.4, 3.2, 5.1}, ScanClass::leftUp, false},
      {{9.7, 13.4, 5.2, 4.1}, ScanClass::upLeft, false},
      {{8.3, 8.6, 8.3, 8.6}, ScanClass::rightUp, true},
  };
  for (const int32_t quality : {1, 0}) {
    const auto style = redToBlue<Pixel>(3, 0.5, quality);
    for (const Case& c : cases) {
      TestHost viaDrawer, viaScan;
      viaDrawer.probe.abortAt = viaScan.probe.abortAt = 1;
      viaDrawer.probe.code = viaScan.probe.code = 77;
      TestBuffer<Pixel> got(18, 18), want(18, 18);
      const Segment& s = c.seg;
      EXPECT_EQ(DrawSegment(viaDrawer.info, got.rect(), s.x0, s.y0, s.x1, s.y1, style, got.desc()),
                77);
      const Segment oriented = c.reversed ? Segment{s.x1, s.y1, s.x0, s.y0} : s;
      EXPECT_EQ(withScanClass(c.scan,
                              [&](auto cls) {
                                return scanSegment<decltype(cls)::value>(
                                    viaScan.info, oriented.x0, oriented.y0, oriented.x1,
                                    oriented.y1, style, want.desc());
                              }),
                77);
      EXPECT_GT(got.countLit(), 0);
      EXPECT_TRUE(got.sameImage(want)) << s.x0 << "," << s.y0 << " -> " << s.x1 << "," << s.y1;
    }
  }
}

TYPED_TEST(Drawer, NonFiniteInputDrawsNothing) {
  using Pixel = TypeParam;
  const double bad[] = {NAN, INFINITY, -INFINITY};
  for (const double v : bad) {
    for (int32_t which = 0; which < 5; ++which) {
      double in[5] = {2.5, 3.5, 6.5, 5.5, 3.0}; // x0, y0, x1, y1, width
      in[which] = v;
      TestHost host;
      TestBuffer<Pixel> buffer(8, 8);
      const auto style = redToBlue<Pixel>(in[4], 0.5);
      EXPECT_EQ(
          DrawSegment(host.info, buffer.rect(), in[0], in[1], in[2], in[3], style, buffer.desc()),
          0);
      EXPECT_EQ(buffer.countLit(), 0) << "value " << v << " at " << which;
      EXPECT_EQ(host.probe.calls, 0);
    }
  }
}

TYPED_TEST(Drawer, WidthsOutOfRangeDrawNothing) {
  using Pixel = TypeParam;
  for (const double w : {-1.0, -1e300, 1e300, kMaxStrokeWidth * 1.5}) {
    TestHost host;
    TestBuffer<Pixel> buffer(8, 8);
    EXPECT_EQ(DrawSegment(host.info, buffer.rect(), 1.5, 2.5, 6.5, 4.5, redToBlue<Pixel>(w, 0.5),
                          buffer.desc()),
              0);
    EXPECT_EQ(buffer.countLit(), 0) << "width " << w;
    EXPECT_EQ(host.probe.calls, 0);
  }
}

TYPED_TEST(Drawer, AClipRectBeyondTheBufferDrawsAsTheBufferItself) {
  using Pixel = TypeParam;
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const auto style = redToBlue<Pixel>(4, 0.5);
  // Far beyond the buffer on both sides, and along both axes.
  const Segment segs[] = {{-1e12, 3.3, 1e12, 9.1}, {6.2, 1e15, 8.9, -1e15}, {-1e9, -1e9, 1e9, 1e9}};
  for (const Segment& s : segs) {
    TestHost wide, tight;
    TestBuffer<Pixel> a(16, 12), b(16, 12);
    EXPECT_EQ(DrawSegment(wide.info, ClipRect{kMin, kMin, kMax, kMax}, s.x0, s.y0, s.x1, s.y1,
                          style, a.desc()),
              0);
    EXPECT_EQ(DrawSegment(tight.info, b.rect(), s.x0, s.y0, s.x1, s.y1, style, b.desc()), 0);
    EXPECT_GT(a.countLit(), 0);
    EXPECT_TRUE(a.sameImage(b));
    EXPECT_EQ(wide.probe.calls, tight.probe.calls);
    EXPECT_TRUE(a.guardsIntact());
  }
}

TYPED_TEST(Drawer, AnEmptyClipRectDrawsNothing) {
  using Pixel = TypeParam;
  const ClipRect empties[] = {
      {4, 0, 4, 8}, {0, 5, 8, 5}, {6, 6, 2, 2}, {20, 20, 30, 30}, {-9, -9, -1, -1}};
  for (const ClipRect& clip : empties) {
    TestHost host;
    TestBuffer<Pixel> buffer(8, 8);
    EXPECT_EQ(
        DrawSegment(host.info, clip, 1.5, 2.5, 6.5, 4.5, redToBlue<Pixel>(3, 0.5), buffer.desc()),
        0);
    EXPECT_EQ(buffer.countLit(), 0);
  }
}

TYPED_TEST(Drawer, NeverWritesOutsideTheBuffer) {
  using Pixel = TypeParam;
  TestHost host;
  TestBuffer<Pixel> buffer(9, 7);
  for (const int32_t quality : {1, 0}) {
    const auto style = redToBlue<Pixel>(6, 0.3, quality);
    const Segment segs[] = {{-3, -3, 12, 10},   {12, -3, -3, 10}, {4.5, -8, 4.5, 15},
                            {-8, 3.5, 17, 3.5}, {0, 0, 0, 0},     {8.7, 6.6, 8.7, 6.6}};
    for (const Segment& s : segs)
      EXPECT_EQ(DrawSegment(host.info, buffer.rect(), s.x0, s.y0, s.x1, s.y1, style, buffer.desc()),
                0);
  }
  EXPECT_GT(buffer.countLit(), 0);
  EXPECT_TRUE(buffer.guardsIntact());
}

TYPED_TEST(Drawer, BuffersThatCannotBeWrittenAreLeftAlone) {
  using Pixel = TypeParam;
  TestBuffer<Pixel> buffer(8, 8);
  PixelBuffer noPixels = buffer.desc();
  noPixels.pixels = nullptr;
  PixelBuffer shortRows = buffer.desc();
  shortRows.rowStride = 8 * sizeof(Pixel) - 1;
  PixelBuffer noRows = buffer.desc();
  noRows.height = 0;
  PixelBuffer negativeWidth = buffer.desc();
  negativeWidth.width = -8;
  for (const PixelBuffer& desc : {noPixels, shortRows, noRows, negativeWidth}) {
    TestHost host;
    EXPECT_EQ(
        DrawSegment(host.info, buffer.rect(), 1.5, 2.5, 6.5, 4.5, redToBlue<Pixel>(3, 0.5), desc),
        0);
    EXPECT_EQ(host.probe.calls, 0);
  }
  EXPECT_EQ(buffer.countLit(), 0);
  EXPECT_TRUE(buffer.guardsIntact());
}

// Seeded random segments, partly or wholly outside the buffer, of every width and softness on
// square and non-square pixels: the drawer gives every pixel of the buffer the alpha and colour
// of its exact distance from the segment, as if nothing had been clipped.
double capsuleDistance(double px, double py, const Segment& s, double par) {
  const double ax = s.x0 * par, ay = s.y0, bx = s.x1 * par, by = s.y1;
  const double dx = bx - ax, dy = by - ay, X = px * par, Y = py;
  const double len2 = dx * dx + dy * dy;
  const double t = len2 == 0 ? 0 : std::clamp(((X - ax) * dx + (Y - ay) * dy) / len2, 0.0, 1.0);
  return std::hypot(X - (ax + t * dx), Y - (ay + t * dy));
}

TYPED_TEST(Drawer, RandomSegmentsDrawTheExactCapsule) {
  using Pixel = TypeParam;
  std::mt19937_64 rng(20261222);
  std::uniform_real_distribution<double> pos(-30, 54), unit(0, 1);
  for (int32_t i = 0; i < 600; ++i) {
    Segment s{pos(rng), pos(rng), pos(rng), pos(rng)};
    if (i % 8 == 0) s = Segment{s.x0, s.y0, s.x0, s.y0}; // a dot
    const double w = i % 5 == 0 ? unit(rng) : unit(rng) * 24;
    const double softness = unit(rng);
    const int32_t num = i % 3 == 0 ? 1 + int32_t(rng() % 4) : 1;
    const uint32_t den = i % 3 == 0 ? 1 + uint32_t(rng() % 4) : 1;
    TestHost host(num, den);
    TestBuffer<Pixel> got(24, 24), want(24, 24);
    const auto style = redToBlue<Pixel>(w, softness);
    ASSERT_EQ(DrawSegment(host.info, got.rect(), s.x0, s.y0, s.x1, s.y1, style, got.desc()), 0);
    auto st = preparePlotState(style.width, style.softness, style.insideColor, style.outsideColor);
    for (int32_t y = 0; y < 24; ++y)
      for (int32_t x = 0; x < 24; ++x)
        plotPixel(st, x, y, capsuleDistance(x, y, s, double(num) / den), want.desc());
    // Integer depths exactly; float alpha to 1e-6, colour to 1e-5 where alpha is above 1e-4.
    bool same = true;
    for (int32_t y = 0; y < 24 && same; ++y)
      for (int32_t x = 0; x < 24 && same; ++x) {
        const Pixel a = got.at(x, y), b = want.at(x, y);
        if constexpr (std::is_same_v<Pixel, PixelF>) {
          same = std::fabs(a.alpha - b.alpha) <= 1e-6f &&
                 (b.alpha <= 1e-4f ||
                  (std::fabs(a.red - b.red) <= 1e-5f && std::fabs(a.blue - b.blue) <= 1e-5f));
        } else {
          same = std::memcmp(&a, &b, sizeof a) == 0;
        }
      }
    ASSERT_TRUE(same) << std::setprecision(17) << "case " << i << ": Segment{" << s.x0 << ", "
                      << s.y0 << ", " << s.x1 << ", " << s.y1 << "}, width " << w << ", softness "
                      << softness << ", par " << num << "/" << den;
  }
}

TYPED_TEST(Drawer, ADotJustOutsideTheClipIsDrawnWhereItReachesIn) {
  using Pixel = TypeParam;
  struct Case {
    double x, y, width;
    int32_t parNum;
    uint32_t parDen;
  };
  // Width 0.8 reaches 1 pixel, beyond the grown bound at the left and the top (the last
  // column's and row's centres lie a pixel inside the rectangle's right and bottom edges).
  // Width 12 at softness 1 on pixels of aspect 0.9 reaches 13.3 pixels sideways.
  const Case cases[] = {
      {-0.9, 3, 0.8, 1, 1}, {3, -0.85, 0.8, 1, 1}, {-13.1, 4, 12, 9, 10}, {20.2, 4, 12, 9, 10}};
  for (const Case& c : cases) {
    TestHost host(c.parNum, c.parDen);
    TestBuffer<Pixel> buffer(8, 8);
    ASSERT_EQ(DrawSegment(host.info, buffer.rect(), c.x, c.y, c.x, c.y,
                          redToBlue<Pixel>(c.width, 1), buffer.desc()),
              0);
    EXPECT_GT(buffer.countLit(), 0) << "dot at " << c.x << ", " << c.y;
  }
}

// Rows stored bottom-up: a negative row stride from the last row's memory.
TEST(DrawerStride, ANegativeRowStrideAddressesRowsBackwards) {
  TestHost host;
  TestBuffer<Pixel8> up(8, 8), down(8, 8);
  const auto style = redToBlue<Pixel8>(2, 0);
  PixelBuffer flipped = down.desc();
  flipped.pixels = static_cast<uint8_t*>(flipped.pixels) + 7 * int64_t{flipped.rowStride};
  flipped.rowStride = -flipped.rowStride;
  ASSERT_EQ(DrawSegment(host.info, up.rect(), 1.3, 1.6, 5.2, 2.9, style, up.desc()), 0);
  ASSERT_EQ(DrawSegment(host.info, up.rect(), 1.3, 1.6, 5.2, 2.9, style, flipped), 0);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const Pixel8 a = up.at(x, y), b = down.at(x, 7 - y);
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << x << "," << y;
    }
  EXPECT_TRUE(down.guardsIntact());
}

// ---------------------------------------------------------------------------------------------
// The whole chain by hand: a dot at (2, 1) and a line from (3, 6) to (5, 6), width 2, softness
// 0, square pixels, in an 8 x 8 buffer with no abort check. Width 2 puts the core to 0.5, the
// outer radius at 1.5 and the contrast at 0.5, so three kinds of pixel appear:
//   C, distance 0: peak alpha, mix 0.25 (t = 0)
//   E, distance 1: r = 0.5, mix 0.75 (t = 1)
//   D, distance sqrt 2: r = 1.5 - sqrt 2 = 0.0857864..., mix 0.75
// Red runs from full (inside) to 0, blue from 0 to full (outside).

template <class Pixel> struct HandWorked;
template <> struct HandWorked<Pixel8> {
  // 8 bits: C: mix trunc(0.25 * 255 + 0.5) = 64, red 255 + ((-16320 - 64 + 128) >> 8) = 191,
  // blue (16320 + 64 + 128) >> 8 = 64. E: q = 128, alpha (32640 + 128 + 128) >> 8 = 128, mix
  // 191, red 64, blue 191. D: q = trunc(21.876 + 0.5) = 22, alpha (5610 + 22 + 128) >> 8 = 22.
  static constexpr Pixel8 c{255, 191, 0, 64}, e{128, 64, 0, 191}, d{22, 64, 0, 191};
};
template <> struct HandWorked<Pixel16> {
  // 16 bits: mixes 8192 and 24576, (mix * ±32768) >> 15 exact; E: q = 16384, alpha 16384;
  // D: q = trunc(2811.05 + 0.5) = 2811, alpha (32768 * 2811 + 0x3fff) >> 15 = 2811.
  static constexpr Pixel16 c{32768, 24576, 0, 8192}, e{16384, 8192, 0, 24576},
      d{2811, 8192, 0, 24576};
};
template <> struct HandWorked<PixelF> {
  static constexpr PixelF c{1.0f, 0.75f, 0.0f, 0.25f}, e{0.5f, 0.25f, 0.0f, 0.75f},
      d{0.0857864395f, 0.25f, 0.0f, 0.75f};
};

template <class Pixel> class HandWorkedChain : public ::testing::Test {};
TYPED_TEST_SUITE(HandWorkedChain, Depths);

TYPED_TEST(HandWorkedChain, ADotAndAShortLine) {
  using Pixel = TypeParam;
  const char* const grid[8] = {
      ".DED....", //
      ".ECE....", //
      ".DED....", //
      "........", //
      "........", //
      "..DEEED.", //
      "..ECCCE.", //
      "..DEEED.", //
  };
  TestHost host;
  host.info.checkAbort = nullptr;
  TestBuffer<Pixel> buffer(8, 8);
  const auto style = redToBlue<Pixel>(2, 0);
  ASSERT_EQ(DrawSegment(host.info, buffer.rect(), 2, 1, 2, 1, style, buffer.desc()), 0);
  ASSERT_EQ(DrawSegment(host.info, buffer.rect(), 3, 6, 5, 6, style, buffer.desc()), 0);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const char k = grid[y][x];
      const Pixel want = k == 'C'   ? HandWorked<Pixel>::c
                         : k == 'E' ? HandWorked<Pixel>::e
                         : k == 'D' ? HandWorked<Pixel>::d
                                    : Pixel{};
      const Pixel got = buffer.at(x, y);
      EXPECT_EQ(got.alpha, want.alpha) << "pixel " << x << "," << y;
      EXPECT_EQ(got.red, want.red) << "pixel " << x << "," << y;
      EXPECT_EQ(got.green, want.green) << "pixel " << x << "," << y;
      EXPECT_EQ(got.blue, want.blue) << "pixel " << x << "," << y;
    }
}

} // namespace
} // namespace phonarc
