// The module's fast scan against the reference one: byte-identical buffers, the same abort checks,
// and the same state after an abort at any stripe, over seeded random segments.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "raster/reference_scan.h"
#include "raster/segment_drawer.h"
#include "support/raster.h"

namespace phonarc {
namespace {

using test_support::Depths;
using test_support::TestBuffer;
using test_support::TestHost;

// One comparison, printed in this form when it fails so that it can be pasted into kKnownCases.
struct Case {
  int32_t bufferWidth, bufferHeight;
  ClipRect clip;
  double x0, y0, x1, y1;
  double width, softness;
  int32_t quality;
  int32_t parNum;
  uint32_t parDen;
  bool direct;  // straight to the scan of the segment's class, without the drawer's clipping
  uint32_t ink; // seeds the buffer's earlier content and the colours
};

std::string describe(const Case& c) {
  std::ostringstream os;
  os << std::setprecision(17) << "Case{" << c.bufferWidth << ", " << c.bufferHeight << ", {"
     << c.clip.left << ", " << c.clip.top << ", " << c.clip.right << ", " << c.clip.bottom << "}, "
     << c.x0 << ", " << c.y0 << ", " << c.x1 << ", " << c.y1 << ", " << c.width << ", "
     << c.softness << ", " << c.quality << ", " << c.parNum << ", " << c.parDen << "u, "
     << (c.direct ? "true" : "false") << ", " << c.ink << "u}";
  return os.str();
}

template <class Pixel> Pixel randomPixel(std::mt19937& rng) {
  using T = PixelTraits<Pixel>;
  if constexpr (std::is_same_v<Pixel, PixelF>) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    return Pixel{u(rng), u(rng), u(rng), u(rng)};
  } else {
    const auto channel = [&] {
      return static_cast<typename T::Channel>(rng() % (T::fullScale + 1));
    };
    return Pixel{channel(), channel(), channel(), channel()};
  }
}

struct Outcome {
  Err result;
  int32_t checks;
};

// Draws the case with one scan form into a buffer prefilled from the case's ink (a quarter of
// its pixels carry earlier content, so the stronger-alpha and tie rules take part).
template <class Pixel, class Scanner>
Outcome draw(const Case& c, TestBuffer<Pixel>& buffer, int32_t abortAt) {
  std::mt19937 ink(c.ink);
  for (int32_t y = 0; y < buffer.height(); ++y)
    for (int32_t x = 0; x < buffer.width(); ++x)
      if (ink() % 4 == 0) buffer.set(x, y, randomPixel<Pixel>(ink));
  const StrokeStyle<Pixel> style{randomPixel<Pixel>(ink), randomPixel<Pixel>(ink), c.width,
                                 c.softness, c.quality};
  TestHost host(c.parNum, c.parDen);
  host.probe.abortAt = abortAt;
  host.probe.code = 7;
  Err result;
  if (c.direct) {
    const ScanChoice choice = chooseScan(c.x1 - c.x0, c.y1 - c.y0);
    const Segment s =
        choice.reversed ? Segment{c.x1, c.y1, c.x0, c.y0} : Segment{c.x0, c.y0, c.x1, c.y1};
    const PreparedStroke<Pixel> stroke(style);
    const auto run = [&](auto cls) {
      return Scanner{}.template run<decltype(cls)::value>(host.info, s.x0, s.y0, s.x1, s.y1, stroke,
                                                          buffer.desc(), PixelPlot{});
    };
    switch (choice.scan) {
    case ScanClass::rightUp:
      result = run(std::integral_constant<ScanClass, ScanClass::rightUp>{});
      break;
    case ScanClass::leftUp:
      result = run(std::integral_constant<ScanClass, ScanClass::leftUp>{});
      break;
    case ScanClass::upRight:
      result = run(std::integral_constant<ScanClass, ScanClass::upRight>{});
      break;
    default:
      result = run(std::integral_constant<ScanClass, ScanClass::upLeft>{});
      break;
    }
  } else {
    result = drawSegmentWith(host.info, c.clip, c.x0, c.y0, c.x1, c.y1, style, buffer.desc(),
                             PixelPlot{}, Scanner{});
  }
  return Outcome{result, host.probe.calls};
}

// Both forms, to the end and then aborted after a stripe chosen from the case's ink.
template <class Pixel>::testing::AssertionResult sameAsReference(const Case& c) {
  int32_t checks = 0;
  const auto compare = [&](int32_t abortAt) -> ::testing::AssertionResult {
    TestBuffer<Pixel> fast(c.bufferWidth, c.bufferHeight), reference(c.bufferWidth, c.bufferHeight);
    const Outcome f = draw<Pixel, FastScan>(c, fast, abortAt);
    const Outcome l = draw<Pixel, ReferenceScan>(c, reference, abortAt);
    checks = l.checks;
    const auto fail = [&] {
      return ::testing::AssertionFailure() << describe(c) << " (abort at " << abortAt << "): ";
    };
    if (f.result != l.result) return fail() << "result " << f.result << ", reference " << l.result;
    if (f.checks != l.checks)
      return fail() << "abort checks " << f.checks << ", reference " << l.checks;
    if (fast.bytes() != reference.bytes()) {
      for (int32_t y = 0; y < c.bufferHeight; ++y)
        for (int32_t x = 0; x < c.bufferWidth; ++x) {
          const Pixel a = fast.at(x, y), b = reference.at(x, y);
          if (std::memcmp(&a, &b, sizeof a) != 0)
            return fail() << "pixel (" << x << ", " << y << ") alpha " << +a.alpha << ", reference "
                          << +b.alpha;
        }
      return fail() << "bytes outside the image differ";
    }
    return ::testing::AssertionSuccess();
  };
  if (const auto full = compare(0); !full || checks == 0) return full;
  return compare(1 + static_cast<int32_t>(std::mt19937(c.ink ^ 0x5bd1e995u)() % checks));
}

// Widths: thin, the default 3, wide up to 200, now and then 0 or a whole number.
Case randomCase(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  Case c{};
  c.bufferWidth = 1 + static_cast<int32_t>(pick(40));
  c.bufferHeight = 1 + static_cast<int32_t>(pick(40));
  const double W = c.bufferWidth, H = c.bufferHeight;
  const uint32_t kind = pick(100);
  c.width = kind < 25   ? 0.3 + 0.7 * unit(rng)
            : kind < 60 ? 3.0
            : kind < 88 ? 1 + 11 * unit(rng)
            : kind < 96 ? std::exp(std::log(12.0) + unit(rng) * std::log(200.0 / 12.0))
            : kind < 98 ? 0.0
                        : static_cast<double>(1 + pick(8));
  c.softness = pick(6) == 0 ? static_cast<double>(pick(2)) : unit(rng);
  c.quality = pick(5) == 0 ? static_cast<int32_t>(pick(3)) * 2 : 1; // 0, 2 or 4: the hard scan
  static constexpr int32_t kNum[] = {1, 9, 1, 2, 4};
  static constexpr uint32_t kDen[] = {2, 10, 1, 1, 1};
  const uint32_t p = pick(8) < 3 ? 2 : pick(5);
  c.parNum = kNum[p];
  c.parDen = kDen[p];
  // Ends reach past the buffer by the stroke's width and more; some lie wholly beside it.
  const double spread = std::min(c.width, 60.0) + 10;
  const auto coord = [&](double size) { return -spread + unit(rng) * (size + 2 * spread); };
  c.x0 = coord(W);
  c.y0 = coord(H);
  c.x1 = coord(W);
  c.y1 = coord(H);
  if (pick(8) == 0) {
    c.x1 = c.x0;
    c.y1 = c.y0;
  }
  if (pick(10) == 0) { // on whole and half pixels
    c.x0 = std::round(c.x0 * 2) / 2;
    c.y0 = std::round(c.y0 * 2) / 2;
    c.x1 = std::round(c.x1 * 2) / 2;
    c.y1 = std::round(c.y1 * 2) / 2;
  }
  const uint32_t clip = pick(4);
  if (clip == 0) {
    c.clip = ClipRect{-100000, -50, c.bufferWidth + 1000000, c.bufferHeight + 7};
  } else if (clip == 1) {
    const auto inside = [&](int32_t size) { return static_cast<int32_t>(pick(size + 1)); };
    const int32_t l = inside(c.bufferWidth), t = inside(c.bufferHeight);
    c.clip =
        ClipRect{l, t, std::max(l, inside(c.bufferWidth)), std::max(t, inside(c.bufferHeight))};
  } else {
    c.clip = ClipRect{0, 0, c.bufferWidth, c.bufferHeight};
  }
  c.direct = pick(6) == 0 && c.width <= 24;
  c.ink = static_cast<uint32_t>(rng());
  return c;
}

// The geometry where bounding a stripe's lit stretch is hardest to get right: long segments
// close to an axis (a track that drifts over many stripes), steep ones on either side of 45°
// (where the class flips and the caps' stripes are widest), strokes thinner than a pixel on
// unsquare pixels, and ends far off the buffer.
Case awkwardCase(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  Case c = randomCase(rng);
  const double W = c.bufferWidth, H = c.bufferHeight;
  const double sign = pick(2) == 0 ? 1.0 : -1.0;
  switch (pick(4)) {
  case 0: { // near an axis, reaching well past the buffer at both ends
    const double across = (pick(3) == 0 ? 0.0 : 0.02 * unit(rng)) + (pick(4) == 0 ? 1e-7 : 0.0);
    const bool xMajor = pick(2) == 0;
    const double size = xMajor ? W : H;
    const double a0 = -size * unit(rng) - 3, a1 = size * (1 + unit(rng)) + 3;
    const double b0 = (xMajor ? H : W) * (-0.2 + 1.4 * unit(rng));
    const double b1 = b0 + sign * across * (a1 - a0);
    if (xMajor)
      c.x0 = a0, c.x1 = a1, c.y0 = b0, c.y1 = b1;
    else
      c.y0 = a0, c.y1 = a1, c.x0 = b0, c.x1 = b1;
    if (pick(2) == 0) std::swap(c.x0, c.x1), std::swap(c.y0, c.y1);
    break;
  }
  case 1: { // steep, on or just off the diagonal
    static constexpr double kOff[] = {0.0, 1e-12, -1e-12, 1e-3, -1e-3, 0.05, -0.05};
    const double d = (0.5 + 1.5 * unit(rng)) * std::max(W, H) * (pick(2) == 0 ? 1 : -1);
    c.x0 = W * unit(rng);
    c.y0 = H * unit(rng);
    c.x1 = c.x0 + d;
    c.y1 = c.y0 + sign * d * (1 + kOff[pick(7)]);
    break;
  }
  case 2: { // thin on unsquare pixels
    static constexpr int32_t kNum[] = {1, 9, 2, 4, 1};
    static constexpr uint32_t kDen[] = {2, 10, 1, 1, 4};
    const uint32_t p = pick(5);
    c.parNum = kNum[p];
    c.parDen = kDen[p];
    c.width = 0.3 + 0.7 * unit(rng);
    c.quality = 1;
    break;
  }
  default: { // one end inside, the other far off
    c.x0 = W * unit(rng);
    c.y0 = H * unit(rng);
    c.x1 = (unit(rng) - 0.5) * W * 20;
    c.y1 = (unit(rng) - 0.5) * H * 20;
    break;
  }
  }
  return c;
}

template <class Pixel> class FastScanMatchesReference : public ::testing::Test {};
TYPED_TEST_SUITE(FastScanMatchesReference, Depths);

// Cases that once told the forms apart, or that sit on the boundaries the fast scan skips by.
const Case kKnownCases[] = {
    // Centre line above the buffer, a run that must pass off-buffer pixels to reach it.
    Case{16, 16, {0, 0, 16, 16}, 2.5, -6.5, 13.5, -6.5, 8, 0.5, 1, 1, 1u, true, 1u},
    // Narrow pixels: the buffer grows by more than the width across, so runs start far off it.
    Case{12, 20, {0, 0, 12, 20}, -9.2, 18.3, -7.9, 2.1, 3, 1, 1, 1, 2u, false, 2u},
    // A dot beside the buffer whose edge just reaches in, and one wholly outside.
    Case{10, 10, {0, 0, 10, 10}, -4.6, 5.2, -4.6, 5.2, 9, 0.3, 1, 1, 1u, false, 3u},
    Case{10, 10, {-50, -50, 60, 60}, 30.5, 5.5, 30.5, 5.5, 9, 0.3, 1, 1, 1u, true, 4u},
    // Thin on wide pixels: empty stripes within the segment end no pass.
    Case{24, 24, {0, 0, 24, 24}, 12.1, 23.3, 19.7, 1.3, 0.3, 0, 1, 4, 1u, false, 5u},
    // The hard scan off the buffer's edge.
    Case{8, 8, {0, 0, 8, 8}, -3.3, 6.1, 11.6, 1.2, 7, 0, 0, 1, 1u, false, 6u},
};

TYPED_TEST(FastScanMatchesReference, KnownCases) {
  for (const Case& c : kKnownCases) EXPECT_TRUE(sameAsReference<TypeParam>(c));
}

// SONOTRACE_RASTER_CASES raises the count for a run by hand.
TYPED_TEST(FastScanMatchesReference, SeededRandomSegments) {
  const char* env = std::getenv("SONOTRACE_RASTER_CASES");
  const int32_t count = env != nullptr ? std::atoi(env) : 3000;
  std::mt19937_64 rng(0x5eed0000u + sizeof(TypeParam));
  for (int32_t i = 0; i < count; ++i) {
    const Case c = randomCase(rng);
    ASSERT_TRUE(sameAsReference<TypeParam>(c)) << "random case " << i;
  }
}

TYPED_TEST(FastScanMatchesReference, SeededAwkwardSegments) {
  const char* env = std::getenv("SONOTRACE_RASTER_CASES");
  const int32_t count = env != nullptr ? std::atoi(env) : 3000;
  std::mt19937_64 rng(0xa3c0000u + sizeof(TypeParam));
  for (int32_t i = 0; i < count; ++i) {
    const Case c = awkwardCase(rng);
    ASSERT_TRUE(sameAsReference<TypeParam>(c)) << "awkward case " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// The thickest strokes the parameters allow, on a small buffer: the reference form would visit
// some hundred million pixels per segment; the fast one finishes at once and draws the capsule.

double capsuleDistance(double px, double py, Segment s, double par) {
  const double ax = s.x0 * par, ay = s.y0, bx = s.x1 * par, by = s.y1;
  const double dx = bx - ax, dy = by - ay, X = px * par, Y = py;
  const double len2 = dx * dx + dy * dy;
  const double t = len2 == 0 ? 0 : std::clamp(((X - ax) * dx + (Y - ay) * dy) / len2, 0.0, 1.0);
  return std::hypot(X - (ax + t * dx), Y - (ay + t * dy));
}

template <class Pixel> class WideStroke : public ::testing::Test {};
TYPED_TEST_SUITE(WideStroke, Depths);

TYPED_TEST(WideStroke, Width4000OnA64SquareBufferDrawsTheCapsule) {
  using Pixel = TypeParam;
  using T = PixelTraits<Pixel>;
  // The soft edge (softness 1: alpha falls over 4000 pixels) runs through the buffer.
  const Segment segs[] = {
      {-3000.5, 2100.25, 3100.5, 1900.75}, // below the buffer, its edge across it
      {32.3, 31.7, 32.3, 31.7},            // a dot covering it
      {-2500, -1200.5, 2600, 3000},        // a diagonal through it
      {3500.2, -40, 3501.1, 4000},         // steep, beside it
  };
  for (const Segment& s : segs)
    for (const auto& [num, den] : {std::pair<int32_t, uint32_t>{1, 1}, {1, 2}, {4, 1}}) {
      TestHost host(num, den);
      TestBuffer<Pixel> got(64, 64), want(64, 64);
      constexpr auto F = T::fullScale;
      const StrokeStyle<Pixel> style{Pixel{F, F, 0, 0}, Pixel{F, 0, 0, F}, 4000, 1, 1};
      ASSERT_EQ(DrawSegment(host.info, got.rect(), s.x0, s.y0, s.x1, s.y1, style, got.desc()), 0);
      EXPECT_TRUE(got.guardsIntact());
      auto st =
          preparePlotState(style.width, style.softness, style.insideColor, style.outsideColor);
      for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
          plotPixel(st, x, y, capsuleDistance(x, y, s, double(num) / den), want.desc());
      // Within a step of the channel: the exact distance is formed otherwise than the scan's.
      const double step = std::is_same_v<Pixel, PixelF> ? 1e-6 : 1.0;
      int32_t far = 0;
      for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
          const Pixel a = got.at(x, y), b = want.at(x, y);
          far += std::fabs(double(a.alpha) - double(b.alpha)) > step ||
                 std::fabs(double(a.red) - double(b.red)) > step ||
                 std::fabs(double(a.blue) - double(b.blue)) > step;
        }
      EXPECT_EQ(far, 0) << "segment " << s.x0 << ", " << s.y0 << ", " << s.x1 << ", " << s.y1
                        << " par " << num << "/" << den;
    }
}

// A default frame of 120 points at thickness 4000 on 64 x 64, soft and hard: it finishes.
TYPED_TEST(WideStroke, AFrameOf120PointsAtWidth4000Finishes) {
  using Pixel = TypeParam;
  using T = PixelTraits<Pixel>;
  constexpr auto F = T::fullScale;
  for (const int32_t quality : {1, 0}) {
    TestHost host;
    TestBuffer<Pixel> buffer(64, 64);
    const StrokeStyle<Pixel> style{Pixel{F, F, 0, 0}, Pixel{F, 0, 0, F}, 4000, 0.5, quality};
    double px = 0, py = 0;
    for (int32_t i = 0; i < 120; ++i) {
      const double x = 2 + i * (60.0 / 119.0);
      const double y = 32 + 20 * std::sin(i * 0.37);
      if (i > 0) {
        ASSERT_EQ(DrawSegment(host.info, buffer.rect(), px, py, x, y, style, buffer.desc()), 0);
      }
      px = x;
      py = y;
    }
    // Soft, the caps and the width cover every pixel; hard, the rows each segment spans.
    if (quality == 1) {
      EXPECT_EQ(buffer.countLit(), 64 * 64);
    }
    EXPECT_GT(buffer.countLit(), 0);
    EXPECT_TRUE(buffer.guardsIntact());
  }
}

} // namespace
} // namespace phonarc
