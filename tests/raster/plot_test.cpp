#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/pixel_traits.h"
#include "raster/plot.h"
#include "raster/prepared_stroke.h"
#include "support/raster.h"

namespace phonarc {
namespace {

using test_support::Depths;
using test_support::redToBlue;
using test_support::TestBuffer;

using T8 = PixelTraits<Pixel8>;
using T16 = PixelTraits<Pixel16>;

// ---------------------------------------------------------------------------------------------
// The integer forms over their whole (or a dense part of their) input domain.

TEST(Traits8, DivideBy255RoundsToNearestForNonNegativeProducts) {
  for (int32_t x = 0; x <= 255 * 255; ++x) {
    const int32_t nearest = (2 * x + 255) / 510; // x / 255, halves cannot occur
    ASSERT_EQ(T8::divide255(x), nearest) << "x = " << x;
  }
}

TEST(Traits8, DivideBy255OfNegativeProductsIsNearestOrOneAbove) {
  for (int32_t x = -255 * 255; x < 0; ++x) {
    const int32_t nearest = -((2 * -x + 255) / 510);
    const int32_t got = T8::divide255(x);
    ASSERT_TRUE(got == nearest || got == nearest + 1) << "x = " << x << " gives " << got;
  }
}

TEST(Traits8, ColourMixStaysBetweenInsideAndOutsideForEveryInput) {
  // Plain comparisons in the loop, one assertion per (inside, outside) pair: 16.7 million cases
  // stay fast under the sanitizers.
  for (int32_t in = 0; in < 256; ++in)
    for (int32_t out = 0; out < 256; ++out) {
      int32_t previous = in, bad = -1;
      for (int32_t mix = 0; mix < 256 && bad < 0; ++mix) {
        const int32_t v = T8::mixValue(in, out, mix);
        const bool between = v >= std::min(in, out) && v <= std::max(in, out);
        const bool monotone = out >= in ? v >= previous : v <= previous;
        if (!between || !monotone) bad = mix;
        previous = v;
      }
      ASSERT_EQ(bad, -1) << "inside " << in << " outside " << out;
      ASSERT_EQ(T8::mixValue(in, out, 0), in);
      ASSERT_EQ(T8::mixValue(in, out, 255), out);
    }
}

TEST(Traits8, ColourMixExamples) {
  EXPECT_EQ(T8::mixValue(255, 0, 255), 0);
  EXPECT_EQ(T8::mixValue(0, 255, 128), 128);
  EXPECT_EQ(T8::mixValue(100, 200, 128), 150);
  // Falling channels may lie one above the nearest value: 255 - 64 * 255 / 255 = 191 exactly,
  // and 255 - 128 = 127.
  EXPECT_EQ(T8::mixValue(255, 0, 64), 191);
  EXPECT_EQ(T8::mixValue(255, 0, 128), 127);
}

TEST(Traits16, AlphaScaleRoundsHalvesDown) {
  const auto reference = [](int32_t peak, int32_t q) {
    const int64_t x = int64_t{peak} * q;
    return static_cast<int32_t>(x / 32768 + (x % 32768 > 16384 ? 1 : 0));
  };
  for (int32_t peak = 0; peak <= 32768; peak += (peak < 300 || peak > 32500) ? 1 : 97) {
    int32_t bad = -1;
    for (int32_t q = 0; q <= 32768 && bad < 0; ++q)
      if (T16::scaleAlpha(peak, q) != reference(peak, q)) bad = q;
    ASSERT_EQ(bad, -1) << "peak " << peak;
  }
  EXPECT_EQ(T16::scaleAlpha(1, 16384), 0); // exactly half: down
  EXPECT_EQ(T16::scaleAlpha(1, 16385), 1);
}

TEST(Traits16, ColourMixFloorsTowardsInsideAndReachesBothEnds) {
  const int32_t pairs[][2] = {{32768, 0},   {0, 32768},   {65535, 0},     {0, 65535},
                              {1000, 1001}, {1001, 1000}, {12345, 23456}, {30000, 3}};
  for (const auto& [in, out] : pairs) {
    EXPECT_EQ(T16::mixValue(in, out, 0), in);
    EXPECT_EQ(T16::mixValue(in, out, 32768), out);
    for (int32_t mix = 0; mix <= 32768; ++mix) {
      const int64_t exact = int64_t{mix} * (out - in);
      // floor(mix * (out - in) / 32768), without a shift.
      const int64_t floorDiv = exact >= 0 ? exact / 32768 : -((-exact + 32767) / 32768);
      ASSERT_EQ(T16::mixValue(in, out, mix), in + floorDiv) << in << " " << out << " " << mix;
    }
  }
  EXPECT_EQ(T16::mixValue(32768, 0, 1), 32767);
  EXPECT_EQ(T16::mixValue(0, 32768, 32768), 32768);
}

// At the full peak the fall-off alpha skips the product and its division: the quantised ramp
// value must be what the division gives, over every r a ramp can hand (a sliver below 0 from
// rounding included) and at both integer depths.
TEST(FullPeakFalloff, IsTheQuantisedRampAtBothIntegerDepths) {
  for (int32_t i = -1000; i <= 100000; ++i) {
    const float r = static_cast<float>(i / 100000.0);
    const int32_t q8 = static_cast<int32_t>(r * 255.0f + 0.5f);
    const int32_t q16 = static_cast<int32_t>(r * 32768.0f + 0.5f);
    ASSERT_EQ(T8::falloffAlpha(255, r), static_cast<uint8_t>(T8::divide255(255 * q8))) << r;
    ASSERT_EQ(T16::falloffAlpha(32768, r), static_cast<uint16_t>(T16::scaleAlpha(32768, q16))) << r;
  }
  for (int32_t q = -255; q <= 255; ++q) ASSERT_EQ(T8::divide255(255 * q), q);
  for (int32_t q = -32768; q <= 32768; ++q) ASSERT_EQ(T16::scaleAlpha(32768, q), q);
}

// ---------------------------------------------------------------------------------------------
// Alpha and colour mix at given distances, at every depth. With inside full red and outside
// full blue, the written blue channel is the mix itself. Float values are the single-precision
// results of the same steps, compared to within 4 ulps.

struct PlotCase {
  double width, softness, distance;
  int32_t alpha8, mix8;
  int32_t alpha16, mix16;
  float alphaF, mixF;
};

std::ostream& operator<<(std::ostream& os, const PlotCase& c) {
  return os << "width " << c.width << " softness " << c.softness << " distance " << c.distance;
}

class PlotExamples : public ::testing::TestWithParam<PlotCase> {
protected:
  template <class Pixel> void check(double alpha, double mix) {
    const PlotCase& c = GetParam();
    TestBuffer<Pixel> buffer(1, 1);
    auto style = redToBlue<Pixel>(c.width, c.softness);
    auto st = preparePlotState(style.width, style.softness, style.insideColor, style.outsideColor);
    plotPixel(st, 0, 0, c.distance, buffer.desc());
    const Pixel p = buffer.at(0, 0);
    if constexpr (std::is_same_v<Pixel, PixelF>) {
      EXPECT_FLOAT_EQ(st.alpha, static_cast<float>(alpha));
      EXPECT_FLOAT_EQ(p.alpha, static_cast<float>(alpha));
      if (alpha != 0) {
        EXPECT_FLOAT_EQ(p.blue, static_cast<float>(mix));
      }
    } else {
      EXPECT_EQ(st.alpha, alpha);
      EXPECT_EQ(p.alpha, alpha);
      EXPECT_EQ(p.blue, alpha != 0 ? mix : 0.0) << "an alpha of 0 writes nothing";
    }
  }
};

TEST_P(PlotExamples, Pixel8) {
  check<Pixel8>(GetParam().alpha8, GetParam().mix8);
}
TEST_P(PlotExamples, Pixel16) {
  check<Pixel16>(GetParam().alpha16, GetParam().mix16);
}
TEST_P(PlotExamples, PixelF) {
  check<PixelF>(GetParam().alphaF, GetParam().mixF);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, PlotExamples,
    ::testing::Values(
        // Hard edge: core to (w - 1) / 2, one-pixel fall-off centred on the nominal edge.
        PlotCase{5, 0, 0, 255, 0, 32768, 0, 1.0f, 0.0f},
        PlotCase{5, 0, 1, 255, 102, 32768, 13107, 1.0f, 0.4000000059604645f},
        PlotCase{5, 0, 2, 255, 204, 32768, 26214, 1.0f, 0.800000011920929f},
        PlotCase{5, 0, 2.5, 128, 255, 16384, 32768, 0.5f, 1.0f},
        PlotCase{5, 0, -2.5, 128, 255, 16384, 32768, 0.5f, 1.0f},
        PlotCase{5, 0, 3, 0, 0, 0, 0, 0.0f, 0.0f},
        // Full softness: linear from the centre line to 0 at the full width.
        PlotCase{5, 1, 0.25, 242, 25, 31130, 3277, 0.949999988079071f, 0.09999999403953552f},
        PlotCase{5, 1, 1, 204, 102, 26214, 13107, 0.800000011920929f, 0.4000000059604645f},
        PlotCase{5, 1, 2.5, 128, 255, 16384, 32768, 0.5f, 1.0f},
        PlotCase{5, 1, 4, 51, 255, 6554, 32768, 0.20000000298023224f, 1.0f},
        PlotCase{5, 1, 5, 0, 0, 0, 0, 0.0f, 0.0f},
        PlotCase{5, 0.5, 1, 255, 102, 32768, 13107, 1.0f, 0.4000000059604645f},
        PlotCase{5, 0.5, 2.5, 128, 255, 16384, 32768, 0.5f, 1.0f},
        PlotCase{5, 0.5, 4, 0, 0, 0, 0, 0.0f, 0.0f}, // exactly the outer radius
        // Thin strokes: the peak scales with the width, the contrast with it too.
        PlotCase{0.5, 0, 0, 128, 112, 16384, 14336, 0.5f, 0.4375f},
        PlotCase{0.5, 0, 0.25, 96, 143, 12288, 18432, 0.375f, 0.5625f},
        PlotCase{0.5, 0, 1, 0, 0, 0, 0, 0.0f, 0.0f},
        PlotCase{1, 0, 0, 255, 96, 32768, 12288, 1.0f, 0.375f},
        PlotCase{1, 0, 0.25, 191, 128, 24576, 16384, 0.75f, 0.5f},
        PlotCase{1, 0, 0.5, 128, 159, 16384, 20480, 0.5f, 0.625f},
        PlotCase{1, 0, 1, 0, 0, 0, 0, 0.0f, 0.0f},
        PlotCase{2, 0, 0, 255, 64, 32768, 8192, 1.0f, 0.25f},
        PlotCase{2, 0, 1, 128, 191, 16384, 24576, 0.5f, 0.75f},
        PlotCase{2, 0, 1.5, 0, 0, 0, 0, 0.0f, 0.0f},
        // Width 0 writes nothing anywhere.
        PlotCase{0, 0, 0, 0, 0, 0, 0, 0.0f, 0.0f}, PlotCase{0, 1, 0.5, 0, 0, 0, 0, 0.0f, 0.0f},
        // Near the outer radius (r = 1/2560) the depths part: 0 at 8 bits, 13 of 32768.
        PlotCase{5, 1, 4.998046875, 0, 0, 13, 32768, 0.0003906250058207661f, 1.0f}));

// ---------------------------------------------------------------------------------------------
// Merging into the buffer, at every depth.

template <class Pixel> class PlotMerge : public ::testing::Test {};
TYPED_TEST_SUITE(PlotMerge, Depths);

TYPED_TEST(PlotMerge, OutsideTheBufferReportsTheAlphaAndWritesNothing) {
  using Pixel = TypeParam;
  TestBuffer<Pixel> buffer(3, 2);
  const auto style = redToBlue<Pixel>(5, 1);
  auto st = preparePlotState(style.width, style.softness, style.insideColor, style.outsideColor);
  plotPixel(st, 1, 1, 1.0, buffer.desc());
  const auto inside = st.alpha;
  buffer.set(1, 1, Pixel{}); // back to empty, so any write would show
  const int32_t positions[][2] = {{-1, 0}, {0, -1}, {3, 0},
                                  {0, 2},  {-5, 7}, {INT32_MIN, INT32_MAX}};
  for (const auto& [x, y] : positions) {
    st.alpha = 0;
    plotPixel(st, x, y, 1.0, buffer.desc());
    EXPECT_EQ(st.alpha, inside) << x << "," << y;
  }
  EXPECT_EQ(buffer.countLit(), 0);
  EXPECT_TRUE(buffer.guardsIntact());
}

TYPED_TEST(PlotMerge, TheStrongerAlphaWinsWhateverTheColours) {
  using Pixel = TypeParam;
  using T = PixelTraits<Pixel>;
  // Thin strokes at distance 0 plot their peak alpha, which grows with the width.
  const auto plotThin = [](TestBuffer<Pixel>& buffer, double width) {
    const auto style = redToBlue<Pixel>(width, 0);
    auto st = preparePlotState(style.width, style.softness, style.insideColor, style.outsideColor);
    plotPixel(st, 0, 0, 0.0, buffer.desc());
  };
  const Pixel existing{T::thinPeakAlpha(0.785), 7, 7, 7};
  TestBuffer<Pixel> weaker(1, 1), stronger(1, 1);
  weaker.set(0, 0, existing);
  stronger.set(0, 0, existing);
  plotThin(weaker, 0.78);
  plotThin(stronger, 0.79);
  const Pixel kept = weaker.at(0, 0), replaced = stronger.at(0, 0);
  EXPECT_EQ(std::memcmp(&kept, &existing, sizeof kept), 0);
  EXPECT_EQ(replaced.alpha, T::thinPeakAlpha(0.79));
  EXPECT_NE(replaced.red, existing.red);
  EXPECT_NE(replaced.blue, existing.blue);
}

TYPED_TEST(PlotMerge, RowsAreAddressedThroughTheRowStride) {
  using Pixel = TypeParam;
  TestBuffer<Pixel> buffer(4, 3); // rows 12 bytes longer than the pixels
  const auto style = redToBlue<Pixel>(5, 0);
  auto st = preparePlotState(style.width, style.softness, style.insideColor, style.outsideColor);
  plotPixel(st, 3, 2, 0.0, buffer.desc());
  plotPixel(st, 0, 1, 0.0, buffer.desc());
  EXPECT_EQ(buffer.countLit(), 2);
  EXPECT_NE(buffer.at(3, 2).alpha, 0);
  EXPECT_NE(buffer.at(0, 1).alpha, 0);
  EXPECT_TRUE(buffer.guardsIntact());
}

TYPED_TEST(PlotMerge, HostWidthsAndSoftnessesOutsideTheirRangeStayDefined) {
  using Pixel = TypeParam;
  TestBuffer<Pixel> buffer(1, 1);
  const double widths[] = {-1.0, -1e300, NAN, INFINITY};
  for (const double w : widths) {
    auto st = preparePlotState(w, 0.5, Pixel{}, Pixel{});
    plotPixel(st, 0, 0, 0.0, buffer.desc());
    EXPECT_EQ(st.alpha, 0) << "width " << w;
  }
  const double softnesses[] = {-3.0, 7.0, NAN};
  for (const double s : softnesses) {
    auto st = preparePlotState(5.0, s, Pixel{}, Pixel{});
    for (double d = 0; d < 8; d += 0.125) {
      plotPixel(st, 0, 0, d, buffer.desc());
      EXPECT_GE(st.alpha, 0);
      EXPECT_LE(st.alpha, PixelTraits<Pixel>::fullScale);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Equal alphas: the colour nearer the inside colour wins, a tie keeps what is there.

TEST(PlotTieBreak, EqualAlphaPrefersTheColourNearerTheInside) {
  // Width 8, softness 0: alpha 255 out to 3.5 pixels and mix = 255 * distance / 4, so the
  // distance picks the colour at full alpha.
  const auto plotMix = [](const Pixel8& outside, int32_t mix) {
    TestBuffer<Pixel8> buffer(1, 1);
    buffer.set(0, 0, Pixel8{255, 128, 0, 127}); // 254 away from the inside colour
    auto st = preparePlotState(8.0, 0.0, Pixel8{0, 255, 0, 0}, outside);
    plotPixel(st, 0, 0, mix / 255.0 * 4.0, buffer.desc());
    EXPECT_EQ(st.alpha, 255);
    return buffer.at(0, 0);
  };
  const auto same = [](Pixel8 a, Pixel8 b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  const Pixel8 blue{0, 0, 0, 255}, green{0, 0, 255, 0};
  // (200, 0, 55) is 110 away: replaces.
  EXPECT_TRUE(same(plotMix(blue, 55), Pixel8{255, 200, 0, 55}));
  // (127, 0, 128) is 256 away: keeps.
  EXPECT_TRUE(same(plotMix(blue, 128), Pixel8{255, 128, 0, 127}));
  // (128, 127, 0) is 254 away, a tie with another colour: keeps.
  EXPECT_TRUE(same(plotMix(green, 127), Pixel8{255, 128, 0, 127}));
}

TEST(PlotTieBreak, AlphaOneBelowOrAboveAnExistingAlpha) {
  // Thin strokes plot their peak trunc(w * 255 + 0.5) at distance 0.
  const auto plotPeak = [](int32_t peak) {
    TestBuffer<Pixel8> buffer(1, 1);
    buffer.set(0, 0, Pixel8{200, 1, 2, 3});
    auto st = preparePlotState(peak / 255.0, 0.0, Pixel8{0, 90, 90, 90}, Pixel8{0, 90, 90, 90});
    plotPixel(st, 0, 0, 0.0, buffer.desc());
    EXPECT_EQ(st.alpha, peak);
    return buffer.at(0, 0);
  };
  const Pixel8 kept = plotPeak(199), replaced = plotPeak(201);
  EXPECT_EQ(kept.alpha, 200);
  EXPECT_EQ(kept.red, 1);
  EXPECT_EQ(replaced.alpha, 201);
  EXPECT_EQ(replaced.red, 90);
  EXPECT_EQ(replaced.green, 90);
  EXPECT_EQ(replaced.blue, 90);
}

// A float buffer may hold any bits: a stored alpha that is not a number compares neither above
// nor equal, so the plot leaves that pixel alone, whatever its colour.
TEST(PlotTieBreak, AStoredAlphaThatIsNotANumberIsKept) {
  TestBuffer<PixelF> buffer(1, 1);
  const PixelF stored{NAN, 1.0f, 1.0f, 1.0f};
  buffer.set(0, 0, stored);
  auto st = preparePlotState(8.0, 0.0, PixelF{0, 1.0f, 0, 0}, PixelF{0, 0, 0, 1.0f});
  plotPixel(st, 0, 0, 0.0, buffer.desc());
  EXPECT_EQ(st.alpha, 1.0f);
  const PixelF after = buffer.at(0, 0);
  EXPECT_EQ(std::memcmp(&after, &stored, sizeof after), 0);
}

// ---------------------------------------------------------------------------------------------
// The 8-bit stroke's shades: a lookup gives the plot's own pixel or leaves the distance to it.

TEST(StrokeShades, EveryLookupIsThePlotsPixelOrUndecided) {
  using Shades = StrokeShades<Pixel8>;
  const double widths[] = {0, 0.3, 0.6, 1, 1.7, 2, 3, 4, 4.5, 9.25, 24, 200, 4000, 65536};
  const double softnesses[] = {0, 0.25, 0.5, 1};
  // One pair of colours rising, one falling, one with a channel that stays put.
  const Pixel8 colours[][2] = {{{0, 0, 0, 0}, {0, 255, 255, 255}},
                               {{0, 255, 255, 255}, {0, 255, 0, 0}},
                               {{0, 17, 200, 90}, {0, 240, 3, 90}}};
  std::mt19937_64 rng(0x5bade5u);
  for (const double w : widths)
    for (const double s : softnesses)
      for (const auto& c : colours) {
        const PreparedStroke<Pixel8> stroke(StrokeStyle<Pixel8>{c[0], c[1], w, s, 1});
        const auto& st = stroke.plot;
        const auto lookup = stroke.shades.lookup();
        // Buckets and their cells start at multiples of powers of two: probe those, the
        // doubles just beside them, and random distances, out past the outer radius.
        std::vector<double> probes = {0.0, st.outerRadius, std::nextafter(st.outerRadius, 0.0),
                                      std::numeric_limits<double>::quiet_NaN()};
        for (int32_t k = -4; k <= 20; ++k) {
          const double step = std::ldexp(1.0, -k);
          for (double a = 0; a <= st.outerRadius + 2 * step && probes.size() < 400000; a += step)
            probes.insert(probes.end(), {a, std::nextafter(a, 0.0), std::nextafter(a, 1e300)});
        }
        std::uniform_real_distribution<double> u(0, st.outerRadius * 1.5);
        for (int32_t i = 0; i < 20000; ++i) probes.push_back(u(rng));
        int32_t undecided = 0;
        for (const double a : probes) {
          const Pixel8 got = lookup(a);
          const uint8_t alpha = plotAlpha(st, a);
          if (got.alpha == 0 && !Shades::isEmpty(got)) {
            ++undecided;
            continue;
          }
          ASSERT_EQ(got.alpha, alpha) << "width " << w << " softness " << s << " at " << a;
          if (alpha == 0) continue;
          const Pixel8 want = mixedColor(st, plotMix(st, a));
          ASSERT_TRUE(got.red == want.red && got.green == want.green && got.blue == want.blue)
              << "width " << w << " softness " << s << " at " << a;
        }
        EXPECT_LT(undecided, static_cast<int32_t>(probes.size())) << "width " << w;
      }
}

} // namespace
} // namespace phonarc
