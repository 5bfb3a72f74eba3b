/*
 * Checks the segment scan by running it over small guarded buffers and comparing pixels, visit
 * order and abort-check counts with values worked out independently. The soft scan is held against
 * a brute-force drawing of the same capsule and against the reference scan, whose visits are
 * recorded through a plot functor. The hard scan is held against hand-computed rows and columns. A
 * scan class is a template argument of the scan, so cases that carry it as data go through
 * withScanClass. The last group runs at several pixel depths and covers aborts, refused inputs and
 * odd aspect ratios.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "raster/plot.h"
#include "raster/reference_scan.h"
#include "raster/scan.h"
#include "support/raster.h"

namespace phonarc {
namespace {

using test_support::Depths;
using test_support::redToBlue;
using test_support::TestBuffer;
using test_support::TestHost;

struct Seg {
  // The order of the ends matters: the scan starts from (x0, y0), and the class must agree with
  // the direction to (x1, y1). Since y grows downwards, an "up" class has y1 <= y0; rightUp and
  // leftUp step along x, upRight and upLeft along y.
  double x0, y0, x1, y1;
};

// The module's scan of class c.
template <class Pixel>
Err runScan(ScanClass c, const HostCallInfo& host, Seg s, const StrokeStyle<Pixel>& style,
            const PixelBuffer& buffer) {
  // withScanClass passes an object whose type carries the class as a constant, so
  // decltype(cls)::value can serve as a template argument even though c is known only at run time.
  return withScanClass(c, [&](auto cls) {
    return scanSegment<decltype(cls)::value>(host, s.x0, s.y0, s.x1, s.y1, style, buffer);
  });
}

// Distance of (px, py) from the capsule's core SE, measured with x scaled by par.
double capsuleDistance(double px, double py, Seg s, double par) {
  // Only x is scaled, so distances come out in units of pixel height: with par 2, a pixel two
  // columns from a dot's centre is 4 away, while one two rows off stays 2 away.
  const double ax = s.x0 * par, ay = s.y0, bx = s.x1 * par, by = s.y1;
  const double dx = bx - ax, dy = by - ay, X = px * par, Y = py;
  const double len2 = dx * dx + dy * dy;
  // Clamping t to the segment makes the round caps. For (5.5, 12.25) to (25.5, 12.25) and pixel
  // (4, 12), t is -1.5 * 20 / 400 = -0.075, clamped to 0, so the distance is hypot(1.5, 0.25),
  // about 1.52, from the start point. A dot has len2 0 and would give 0 / 0, hence the separate
  // case.
  const double t = len2 == 0 ? 0 : std::clamp(((X - ax) * dx + (Y - ay) * dy) / len2, 0.0, 1.0);
  return std::hypot(X - (ax + t * dx), Y - (ay + t * dy));
}

// Every pixel of the buffer plotted once at its exact capsule distance.
template <class Pixel>
void drawReference(TestBuffer<Pixel>& buffer, Seg s, double par, const StrokeStyle<Pixel>& style) {
  // One prepared state serves the whole image. No pixel is skipped by distance or position here,
  // so the result cannot depend on a scan's decision about where to stop.
  auto st = preparePlotState(style.width, style.softness, style.insideColor, style.outsideColor);
  for (int32_t y = 0; y < buffer.height(); ++y)
    for (int32_t x = 0; x < buffer.width(); ++x)
      plotPixel(st, x, y, capsuleDistance(x, y, s, par), buffer.desc());
}

// Integer depths must match exactly. Float: alpha within 1e-6, and colour within 1e-5 where
// the alpha is not negligible (a pixel of alpha 1e-9 may or may not be written).
template <class Pixel>
::testing::AssertionResult sameStroke(const TestBuffer<Pixel>& got, const TestBuffer<Pixel>& want) {
  // Both buffers must have the same size, as only the bounds of got are used. The first differing
  // pixel in row order ends the comparison and is the one reported.
  for (int32_t y = 0; y < got.height(); ++y)
    for (int32_t x = 0; x < got.width(); ++x) {
      const Pixel a = got.at(x, y), b = want.at(x, y);
      bool same;
      if constexpr (std::is_same_v<Pixel, PixelF>) {
        // A NaN channel fails these comparisons, because NaN <= x is false. The colour test goes
        // by the wanted alpha, so a faint pixel in got alone is still caught by the alpha test.
        same = std::fabs(a.alpha - b.alpha) <= 1e-6f;
        if (same && b.alpha > 1e-4f)
          same = std::fabs(a.red - b.red) <= 1e-5f && std::fabs(a.green - b.green) <= 1e-5f &&
                 std::fabs(a.blue - b.blue) <= 1e-5f;
      } else {
        same = a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
      }
      // The unary plus in the message promotes 8-bit channels to int; a stream would print them as
      // characters otherwise.
      if (!same)
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << "): got alpha " << +a.alpha << " red " << +a.red
               << " blue " << +a.blue << ", want alpha " << +b.alpha << " red " << +b.red
               << " blue " << +b.blue;
    }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// The soft scan draws the capsule: every pixel gets its distance from the segment, with round
// caps, in the aspect-corrected plane, whatever the class and wherever the pixels lie.

struct CapsuleCase {
  std::string name;
  ScanClass scan;
  Seg seg; // already oriented for the class
  double width, softness;
  // The pixel aspect ratio, square by default. A denominator of 0 is a case of its own: the
  // numerator then counts as the whole ratio.
  int32_t parNum = 1;
  uint32_t parDen = 1;
};

// gtest prints a parameter through this operator; without it, a failure would show the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& os, const CapsuleCase& c) {
  return os << c.name;
}

// Draws one case twice, with the scan and with drawReference, and compares the images. check is a
// template so that the same steps serve each depth, and returns void because ASSERT_EQ leaves the
// function with a plain return.
class SoftCapsule : public ::testing::TestWithParam<CapsuleCase> {
protected:
  template <class Pixel> void check() {
    const CapsuleCase& c = GetParam();
    TestHost host(c.parNum, c.parDen);
    // Converts before dividing, so 2 / 3 is 0.667 and not 0. The 2 / 0 case gives par 2, the value
    // the scan is expected to use.
    const double par = c.parDen == 0 ? c.parNum : double(c.parNum) / c.parDen;
    const auto style = redToBlue<Pixel>(c.width, c.softness);
    TestBuffer<Pixel> got(32, 32), want(32, 32);
    ASSERT_EQ(runScan(c.scan, host.info, c.seg, style, got.desc()), 0);
    drawReference(want, c.seg, par, style);
    // Two blank images are equal, so without this check a case placed out of reach would pass
    // while testing nothing.
    EXPECT_GT(want.countLit(), 0) << "the case must show something";
    EXPECT_TRUE(sameStroke(got, want));
    // Matters most for segments that leave the buffer: a write beyond its edge would not show in
    // the pixel comparison.
    EXPECT_TRUE(got.guardsIntact());
  }
};

// gtest cannot combine typed and value parameters in one suite, so each depth has its own test
// over the shared cases.
TEST_P(SoftCapsule, Pixel8) {
  check<Pixel8>();
}
TEST_P(SoftCapsule, Pixel16) {
  check<Pixel16>();
}
TEST_P(SoftCapsule, PixelF) {
  check<PixelF>();
}

// The names become test names, so they must be unique and alphanumeric. The two diagonals have
// equal travel in x and y (23 and 19), the tie between an x-major and a y-major class.
// SegmentBelowTheBuffer starts at y 35.2, past the last row 31, and comes into view only near its
// end at 28.9.
INSTANTIATE_TEST_SUITE_P(
    Segments, SoftCapsule,
    ::testing::Values(
        CapsuleCase{"RightUp", ScanClass::rightUp, {4.3, 20.7, 27.6, 9.2}, 3, 0.5},
        CapsuleCase{"LeftUp", ScanClass::leftUp, {27.4, 22.1, 5.2, 8.7}, 3, 0.5},
        CapsuleCase{"UpRight", ScanClass::upRight, {9.3, 28.4, 20.9, 3.6}, 3, 0.5},
        CapsuleCase{"UpLeft", ScanClass::upLeft, {22.2, 27.9, 8.6, 4.1}, 3, 0.5},
        CapsuleCase{"DiagonalRightUp", ScanClass::rightUp, {4.1, 27.1, 27.1, 4.1}, 5, 0},
        CapsuleCase{"DiagonalUpLeft", ScanClass::upLeft, {25.3, 25.3, 6.3, 6.3}, 5, 0},
        CapsuleCase{"Horizontal", ScanClass::rightUp, {5.5, 12.25, 25.5, 12.25}, 4, 0},
        CapsuleCase{"Vertical", ScanClass::upRight, {14.75, 26.5, 14.75, 5.5}, 4, 0},
        CapsuleCase{"Dot", ScanClass::rightUp, {15.3, 16.6, 15.3, 16.6}, 9, 0.5},
        CapsuleCase{"DotWidePixels", ScanClass::rightUp, {15.3, 16.6, 15.3, 16.6}, 9, 0.5, 2, 1},
        CapsuleCase{"DotNarrowPixels", ScanClass::rightUp, {15.3, 16.6, 15.3, 16.6}, 7, 0.5, 2, 3},
        CapsuleCase{"NarrowPixels", ScanClass::upRight, {9.3, 28.4, 20.9, 3.6}, 3, 0.5, 1, 2},
        CapsuleCase{"WidePixels", ScanClass::leftUp, {27.4, 22.1, 5.2, 8.7}, 3, 0.5, 3, 2},
        CapsuleCase{
            "AspectNumeratorAlone", ScanClass::rightUp, {4.3, 20.7, 27.6, 9.2}, 3, 0.5, 2, 0},
        CapsuleCase{"Thin", ScanClass::rightUp, {2.2, 17.9, 29.7, 11.4}, 0.6, 0},
        // Rows the line crosses between pixel centres get no alpha here; the pass goes on.
        CapsuleCase{"ThinOnWidePixels", ScanClass::upLeft, {19.7, 30.2, 12.1, 1.3}, 0.3, 0, 4, 1},
        CapsuleCase{"DotOnNarrowPixels", ScanClass::rightUp, {15.6, 16.3, 15.6, 16.3}, 4, 1, 2, 5},
        CapsuleCase{"ThinSteep", ScanClass::upLeft, {19.7, 30.2, 12.1, 1.3}, 0.6, 0},
        CapsuleCase{"Thick", ScanClass::leftUp, {26.6, 20.3, 7.1, 13.8}, 24, 1},
        // The centre line lies above the buffer, a dot's centre left of it: only the pixels'
        // alphas off the buffer lead the runs and the passes to the visible rows.
        CapsuleCase{"CentreLineAboveTheBuffer", ScanClass::rightUp, {3, -2.5, 28, -2.5}, 8, 0.5},
        CapsuleCase{"DotLeftOfTheBuffer", ScanClass::rightUp, {-2.2, 10.4, -2.2, 10.4}, 9, 0.5},
        CapsuleCase{"SegmentBelowTheBuffer", ScanClass::upLeft, {30.5, 35.2, 27.1, 28.9}, 6, 1}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Which pixels the soft scan visits, recorded through the plot parameter.

struct RecordingPlot {
  // A pointer, because operator() is const and the functor may be copied on its way into the scan;
  // the records still land in the caller's vector, which must outlive the scan.
  std::vector<std::array<int32_t, 2>>* visits;
  template <class Pixel>
  void operator()(PlotState<Pixel>& st, int32_t x, int32_t y, double d,
                  const PixelBuffer& buffer) const {
    // Recorded before plotting, so pixels that end up with no alpha count as visits too. The real
    // plot must still follow, since the scan goes by the resulting alphas to decide where runs and
    // passes end.
    visits->push_back({x, y});
    plotPixel(st, x, y, d, buffer);
  }
};

struct VisitCase {
  ScanClass scan;
  Seg seg;
  double width;
};

class SoftVisits : public ::testing::TestWithParam<VisitCase> {};

// Pins the visiting pattern of the reference scan, which the next test uses as its measure for the
// abort checks.
TEST_P(SoftVisits, EachPixelOnceAndEveryStripeSpansTheWidenedExtent) {
  const VisitCase& c = GetParam();
  TestHost host;
  TestBuffer<Pixel8> buffer(24, 24);
  const auto style = redToBlue<Pixel8>(c.width, 0.5);
  std::vector<std::array<int32_t, 2>> visits;
  const Err err = withScanClass(c.scan, [&](auto cls) {
    return referenceScanSegment<decltype(cls)::value>(host.info, c.seg.x0, c.seg.y0, c.seg.x1,
                                                      c.seg.y1, style, buffer.desc(),
                                                      RecordingPlot{&visits});
  });
  ASSERT_EQ(err, 0);

  // Brings all four classes to one form: m is the axis the scan steps along, one stripe per value,
  // and n the axis a run follows. sn and en are the segment's ends on n; m0 is the stripe of the
  // rounded start.
  const bool xMajor = c.scan == ScanClass::rightUp || c.scan == ScanClass::leftUp;
  const double sn = xMajor ? c.seg.y0 : c.seg.x0, en = xMajor ? c.seg.y1 : c.seg.x1;
  const int32_t m0 = roundHalfUp(xMajor ? c.seg.x0 : c.seg.y0);
  std::map<int32_t, std::set<int32_t>> stripes; // major -> minor coordinates visited
  for (const auto& [x, y] : visits) {
    const int32_t m = xMajor ? x : y, n = xMajor ? y : x;
    // insert reports false for a coordinate already in the stripe, which would mean a pixel
    // plotted twice.
    EXPECT_TRUE(stripes[m].insert(n).second) << "visited twice: " << x << ", " << y;
  }
  // Has to be an ASSERT: it also proves the map is not empty, which rbegin and begin below rely
  // on.
  ASSERT_TRUE(stripes.count(m0));
  // One abort check per stripe: the stripes of both passes, each pass ending at an empty one.
  EXPECT_EQ(host.probe.calls, static_cast<int32_t>(stripes.size()));
  // The keys are distinct, so span and count agree only when there is no gap: stripes 3 to 7 give
  // 7 - 3 + 1 = 5.
  EXPECT_EQ(stripes.rbegin()->first - stripes.begin()->first + 1,
            static_cast<int32_t>(stripes.size()))
      << "the stripes are contiguous";
  for (const auto& [m, ns] : stripes) {
    // Runs are contiguous and reach past both bounds of the widened minor extent.
    EXPECT_EQ(*ns.rbegin() - *ns.begin() + 1, static_cast<int32_t>(ns.size())) << "stripe " << m;
    // The extent is that of the whole segment and not of the line at this stripe. In the first
    // case y runs from 8.1 to 14.6 with width 3, so each stripe must cover at least rows 5 to 18.
    EXPECT_LE(*ns.begin(), std::min(sn, en) - c.width) << "stripe " << m;
    EXPECT_GE(*ns.rbegin(), std::max(sn, en) + c.width) << "stripe " << m;
  }
}

// The module's scan visits only where the stroke can reach (the capsule widened to the outer
// radius), each pixel once, with the reference form's abort checks.
TEST_P(SoftVisits, TheFastScanVisitsOnlyWhereTheStrokeReaches) {
  const VisitCase& c = GetParam();
  const auto style = redToBlue<Pixel8>(c.width, 0.5);
  // Gives each scan a fresh host and buffer, so the check counts start afresh and no earlier
  // pixels are present. EXPECT_EQ is used because an ASSERT cannot return from a lambda that
  // yields a value.
  const auto visitsOf = [&](auto scan, int32_t& checks) {
    TestHost host;
    TestBuffer<Pixel8> buffer(24, 24);
    std::vector<std::array<int32_t, 2>> visits;
    EXPECT_EQ(withScanClass(c.scan, [&](auto cls) { return scan(cls, host, buffer, visits); }), 0);
    checks = host.probe.calls;
    return visits;
  };
  int32_t fastChecks = 0, referenceChecks = 0;
  const auto fast = visitsOf(
      [&](auto cls, TestHost& host, TestBuffer<Pixel8>& buffer, auto& visits) {
        return scanSegment<decltype(cls)::value>(host.info, c.seg.x0, c.seg.y0, c.seg.x1, c.seg.y1,
                                                 style, buffer.desc(), RecordingPlot{&visits});
      },
      fastChecks);
  // Run only for its number of abort checks; the returned visits are dropped.
  visitsOf(
      [&](auto cls, TestHost& host, TestBuffer<Pixel8>& buffer, auto& visits) {
        return referenceScanSegment<decltype(cls)::value>(host.info, c.seg.x0, c.seg.y0, c.seg.x1,
                                                          c.seg.y1, style, buffer.desc(),
                                                          RecordingPlot{&visits});
      },
      referenceChecks);
  EXPECT_EQ(fastChecks, referenceChecks);

  // Prepared only to read outerRadius, the bound for the visits below.
  const auto st =
      preparePlotState(style.width, style.softness, style.insideColor, style.outsideColor);
  const Seg& s = c.seg;
  std::set<std::array<int32_t, 2>> seen;
  for (const auto& p : fast) {
    EXPECT_TRUE(seen.insert(p).second) << "visited twice: " << p[0] << ", " << p[1];
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0, len2 = dx * dx + dy * dy;
    // The same clamped projection as in capsuleDistance but with no aspect factor, as these cases
    // run on the default host.
    const double t =
        len2 == 0 ? 0 : std::clamp(((p[0] - s.x0) * dx + (p[1] - s.y0) * dy) / len2, 0.0, 1.0);
    const double d = std::hypot(p[0] - (s.x0 + t * dx), p[1] - (s.y0 + t * dy));
    // The small margin absorbs rounding between this distance and the one the scan computes by its
    // own route.
    EXPECT_LT(d, st.outerRadius + 1e-6) << "visited " << p[0] << ", " << p[1];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Classes, SoftVisits,
    ::testing::Values(VisitCase{ScanClass::rightUp, {3.2, 14.6, 19.9, 8.1}, 3},
                      VisitCase{ScanClass::leftUp, {19.4, 15.1, 4.6, 9.3}, 2},
                      VisitCase{ScanClass::upRight, {8.3, 20.4, 13.9, 3.6}, 3},
                      VisitCase{ScanClass::upLeft, {15.2, 19.9, 9.6, 2.1}, 0.6},
                      VisitCase{ScanClass::rightUp, {11.3, 11.8, 11.3, 11.8}, 4}));

// ---------------------------------------------------------------------------------------------
// The hard scan: spans of round(w) >> 1 pixels each side (one fewer behind), no caps.

struct SpanCase {
  // Width 4 gives 2, so one row behind row 10 and two ahead: 9 to 12. Width 5 also gives 2 and
  // width 3 gives 1 like width 2, so they light the same rows; 1.4 rounds to 1, which halves to 0
  // and leaves row 10 alone.
  double width;
  std::vector<int32_t> rows; // lit rows of every column
};

class HardSpan : public ::testing::TestWithParam<SpanCase> {};

TEST_P(HardSpan, RowsOfEveryColumn) {
  TestHost host;
  TestBuffer<Pixel8> buffer(10, 16);
  const auto style = redToBlue<Pixel8>(GetParam().width, 0.5, 0);
  // A level line keeps the centre row at 10, from 10.2, in each column, so one list of rows fits
  // them all. Columns go from 2 to 6, the last within half a pixel of the end.
  ASSERT_EQ(scanSegment<ScanClass::rightUp>(host.info, 2, 10.2, 6, 10.2, style, buffer.desc()), 0);
  for (int32_t x = 0; x < 10; ++x) {
    std::vector<int32_t> lit;
    for (int32_t y = 0; y < 16; ++y)
      if (buffer.at(x, y).alpha != 0) {
        lit.push_back(y);
        EXPECT_EQ(buffer.at(x, y).alpha, 255) << "full peak alpha";
      }
    if (x >= 2 && x <= 6)
      EXPECT_EQ(lit, GetParam().rows) << "column " << x;
    else
      EXPECT_TRUE(lit.empty()) << "column " << x;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, HardSpan,
                         ::testing::Values(SpanCase{1.4, {10}}, SpanCase{2, {10, 11}},
                                           SpanCase{3, {10, 11}}, SpanCase{4, {9, 10, 11, 12}},
                                           SpanCase{5, {9, 10, 11, 12}}));

TEST(HardScan, ColumnsRunFromTheStartToHalfAPixelBeyondTheEnd) {
  const auto litColumns = [](bool rightwards) {
    TestHost host;
    TestBuffer<Pixel8> buffer(10, 12);
    const auto style = redToBlue<Pixel8>(1, 0, 0);
    const Err err =
        rightwards
            ? scanSegment<ScanClass::rightUp>(host.info, 2.3, 6.4, 5.6, 5.1, style, buffer.desc())
            : scanSegment<ScanClass::leftUp>(host.info, 5.6, 6.4, 2.3, 5.1, style, buffer.desc());
    EXPECT_EQ(err, 0);
    std::vector<int32_t> columns;
    for (int32_t x = 0; x < 10; ++x)
      for (int32_t y = 0; y < 12; ++y)
        if (buffer.at(x, y).alpha != 0) {
          columns.push_back(x);
          // One lit pixel is enough; leaving the row loop here keeps each column in the list once.
          break;
        }
    // Five stripes, then the abort check after the stripe that ends the pass.
    EXPECT_EQ(host.probe.calls, 6);
    return columns;
  };
  EXPECT_EQ(litColumns(true), (std::vector<int32_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(litColumns(false), (std::vector<int32_t>{2, 3, 4, 5, 6}));
}

TEST(HardScan, RowsRunUpwardsForTheYMajorClasses) {
  TestHost host;
  TestBuffer<Pixel8> buffer(12, 12);
  // The third argument is 3 here and 0 in the tests above, and both lead to the hard scan.
  const auto style = redToBlue<Pixel8>(2, 0, 3);
  ASSERT_EQ(scanSegment<ScanClass::upRight>(host.info, 4.2, 9.4, 6.1, 3.7, style, buffer.desc()),
            0);
  std::vector<int32_t> rows;
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 12; ++x)
      if (buffer.at(x, y).alpha != 0) {
        rows.push_back(y);
        EXPECT_EQ(buffer.at(x + 1, y).alpha, 255) << "two pixels, the second rightwards";
        break;
      }
  EXPECT_EQ(rows, (std::vector<int32_t>{4, 5, 6, 7, 8, 9})); // 9 up to 4 >= 3.7 - 0.5
}

// ---------------------------------------------------------------------------------------------
// Abort, width 0 and inputs a scan refuses, at every depth.

template <class Pixel> class ScanControl : public ::testing::Test {};
TYPED_TEST_SUITE(ScanControl, Depths);

TYPED_TEST(ScanControl, AnAbortAnswerStopsAfterTheStripeAndIsReturned) {
  using Pixel = TypeParam;
  // Quality 1 takes the soft scan and 0 the hard one; both must honour the abort in the same way.
  for (const int32_t quality : {1, 0}) {
    for (const int32_t abortAt : {1, 3}) {
      TestHost host;
      host.probe.abortAt = abortAt;
      // Any nonzero code would do; what counts is that the scan hands back this very value.
      host.probe.code = 9;
      TestBuffer<Pixel> buffer(16, 16);
      const auto style = redToBlue<Pixel>(3, 0.5, quality);
      EXPECT_EQ(
          scanSegment<ScanClass::rightUp>(host.info, 5.2, 9.3, 12.7, 6.1, style, buffer.desc()), 9);
      // No further check follows the abort, so the soft scan must not begin its second pass
      // either.
      EXPECT_EQ(host.probe.calls, abortAt);
      std::set<int32_t> columns;
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
          if (buffer.at(x, y).alpha != 0) columns.insert(x);
      // The soft scan's first pass leaves m0 = 5 away from E; the hard scan goes towards it.
      const std::set<int32_t> want = abortAt == 1   ? std::set<int32_t>{5}
                                     : quality == 1 ? std::set<int32_t>{3, 4, 5}
                                                    : std::set<int32_t>{5, 6, 7};
      EXPECT_EQ(columns, want) << "quality " << quality << " abort at " << abortAt;
    }
  }
}

TYPED_TEST(ScanControl, WidthZeroDrawsNothingAndEndsBothPassesAtOnce) {
  using Pixel = TypeParam;
  TestHost host;
  TestBuffer<Pixel> buffer(16, 16);
  ASSERT_EQ(scanSegment<ScanClass::upLeft>(host.info, 9.5, 12.5, 6.5, 2.5, redToBlue<Pixel>(0, 0),
                                           buffer.desc()),
            0);
  // The check comes after a stripe even when nothing in it was lit, so each of the two passes
  // makes exactly one.
  EXPECT_EQ(host.probe.calls, 2);
  EXPECT_EQ(buffer.countLit(), 0);
}

TYPED_TEST(ScanControl, WithoutAnAbortCheckTheScanRunsToItsEnd) {
  using Pixel = TypeParam;
  TestHost probed, bare;
  // A null callback must be skipped rather than called, and the image must match the one drawn
  // with the check in place.
  bare.info.checkAbort = nullptr;
  bare.info.services = nullptr; // the square root does not need the host
  TestBuffer<Pixel> a(16, 16), b(16, 16);
  const auto style = redToBlue<Pixel>(3, 0.5);
  ASSERT_EQ(scanSegment<ScanClass::leftUp>(probed.info, 13.1, 11.2, 2.4, 4.4, style, a.desc()), 0);
  ASSERT_EQ(scanSegment<ScanClass::leftUp>(bare.info, 13.1, 11.2, 2.4, 4.4, style, b.desc()), 0);
  EXPECT_GT(a.countLit(), 0);
  EXPECT_TRUE(a.sameImage(b));
}

TYPED_TEST(ScanControl, InputsOutsideTheScanLimitsDrawNothing) {
  using Pixel = TypeParam;
  struct Bad {
    Seg seg;
    double width;
  };
  // Each entry spoils one value and leaves the rest ordinary, so a refusal can be traced to that
  // value. -1e9 and 3e8 are finite and fit in int32_t: the scan's coordinate limit is narrower
  // than the integer range.
  const Bad cases[] = {
      {{NAN, 4, 8, 4}, 3},  {{4, INFINITY, 8, 4}, 3}, {{4, 4, -INFINITY, 4}, 3},
      {{4, 4, 8, NAN}, 3},  {{4, 4, 8, 4}, NAN},      {{4, 4, 8, 4}, INFINITY},
      {{4, 4, 8, 4}, -1},   {{4, 4, 8, 4}, 1e300},    {{4, 4, 8, 4}, kMaxStrokeWidth * 2},
      {{-1e9, 4, 8, 4}, 3}, {{4, 4, 8, 3e8}, 3},
  };
  for (const Bad& c : cases) {
    for (const int32_t quality : {1, 0}) {
      TestHost host;
      TestBuffer<Pixel> buffer(12, 12);
      const auto style = redToBlue<Pixel>(c.width, 0.5, quality);
      EXPECT_EQ(scanSegment<ScanClass::rightUp>(host.info, c.seg.x0, c.seg.y0, c.seg.x1, c.seg.y1,
                                                style, buffer.desc()),
                0);
      EXPECT_EQ(buffer.countLit(), 0);
      // Zero checks show that the input is refused before the first stripe, yet with result 0, so
      // a caller sees success and an unchanged image.
      EXPECT_EQ(host.probe.calls, 0);
    }
  }
}

TYPED_TEST(ScanControl, AnAspectRatioThatIsNotPositiveMeansSquarePixels) {
  using Pixel = TypeParam;
  // Draws a dot, where the aspect shows directly: its outline is a circle only for square pixels.
  const auto draw = [](int32_t num, uint32_t den) {
    TestHost host(num, den);
    TestBuffer<Pixel> buffer(16, 16);
    EXPECT_EQ(scanSegment<ScanClass::rightUp>(host.info, 7.3, 8.1, 7.3, 8.1,
                                              redToBlue<Pixel>(6, 0.5), buffer.desc()),
              0);
    return buffer;
  };
  const auto square = draw(1, 1);
  EXPECT_TRUE(draw(0, 1).sameImage(square));
  EXPECT_TRUE(draw(0, 0).sameImage(square));
  EXPECT_TRUE(draw(-3, 2).sameImage(square));
  EXPECT_TRUE(draw(7, 7).sameImage(square));
  // The counterpart to the equalities above: it proves that the dot does react to a valid ratio,
  // so those cannot hold merely because the aspect is ignored.
  EXPECT_FALSE(draw(2, 1).sameImage(square));
}

TYPED_TEST(ScanControl, ExtremeAspectRatiosFinish) {
  using Pixel = TypeParam;
  using Ratio = std::pair<int32_t, uint32_t>;
  // The ratios are about 2.3e-10 and 2.1e9. With the first, all columns are practically at the
  // same distance from the line; with the second, a single column is already far outside the
  // stroke. Runs must end in both cases.
  for (const Ratio& r : {Ratio{1, 0xFFFFFFFFu}, Ratio{INT32_MAX, 0}}) {
    TestHost host(r.first, r.second);
    TestBuffer<Pixel> buffer(16, 16);
    // The line stands exactly on x = 8, so the pixels of that column have no horizontal distance
    // to scale and stay lit even at the largest ratio.
    EXPECT_EQ(scanSegment<ScanClass::upRight>(host.info, 8, 12.1, 8, 3.4, redToBlue<Pixel>(2, 0.5),
                                              buffer.desc()),
              0);
    EXPECT_GT(buffer.countLit(), 0);
    EXPECT_TRUE(buffer.guardsIntact());
  }
}

} // namespace
} // namespace phonarc
