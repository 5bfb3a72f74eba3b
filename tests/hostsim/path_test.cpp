#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "hostsim/path.h"
#include "support/scripted_module.h"

namespace hostsim {
namespace {

using test_support::Call;
using test_support::run;

// A straight segment from (0, 0) to (3, 4) whose control points crowd towards its ends, so that
// t does not run evenly along it: its length is still exactly 5.
const BezierPath::Cubic kUnevenLine{{0.3, 0.4}, {2.7, 3.6}, {3, 4}};

// The usual four-cubic circle, quarter of radius 100 from (100, 0) to (0, 100).
constexpr double kArc = 0.5522847498307936;
const BezierPath::Cubic kQuarter{{100, 100 * kArc}, {100 * kArc, 100}, {0, 100}};

TEST(PathLength, StraightCubicIsExact) {
  EXPECT_NEAR(cubicLength({0, 0}, kUnevenLine), 5.0, 1e-9);
  EXPECT_NEAR(ArcTable({0, 0}, kUnevenLine, 50).length(), 5.0, 1e-9);
}

TEST(PathLength, QuarterCircleApproximation) {
  const double exact = 100 * std::numbers::pi / 2; // the cubic is within 0.03 % of the circle
  EXPECT_NEAR(cubicLength({100, 0}, kQuarter), exact, 0.05);
  // Chords fall short of the arc, and fewer of them fall shorter.
  const double accurate = cubicLength({100, 0}, kQuarter);
  const double fine = ArcTable({100, 0}, kQuarter, 50).length();
  const double coarse = ArcTable({100, 0}, kQuarter, 4).length();
  EXPECT_LT(fine, accurate);
  EXPECT_LT(coarse, fine);
  EXPECT_NEAR(fine, accurate, accurate * 1e-3);
}

TEST(PathLength, NonFinitePointsEndQuickly) {
  const BezierPath::Cubic bad{{NAN, 0}, {1, 1}, {2, 2}};
  EXPECT_TRUE(std::isnan(cubicLength({0, 0}, bad)));
  Vec2 p, t;
  ArcTable({0, 0}, bad, 50).pointAt(1.0, p, t); // no hang, no fault; the answer is NaN
  EXPECT_TRUE(std::isnan(p.x));
}

TEST(PointAtDistance, AlongTheArcLength) {
  const ArcTable line({0, 0}, kUnevenLine, 50);
  Vec2 p, t;
  line.pointAt(2.5, p, t);
  EXPECT_NEAR(p.x, 1.5, 1e-3);
  EXPECT_NEAR(p.y, 2.0, 1e-3);
  EXPECT_NEAR(t.y / t.x, 4.0 / 3.0, 1e-9); // tangent along the line
  line.pointAt(5.0, p, t);
  EXPECT_DOUBLE_EQ(p.x, 3);
  EXPECT_DOUBLE_EQ(p.y, 4);

  const ArcTable quarter({100, 0}, kQuarter, 50);
  quarter.pointAt(quarter.length() / 2, p, t);
  EXPECT_NEAR(p.x, 100 / std::numbers::sqrt2, 0.05);
  EXPECT_NEAR(p.y, 100 / std::numbers::sqrt2, 0.05);
  EXPECT_NEAR(t.x, -t.y, 1e-6 * std::hypot(t.x, t.y)); // tangent at 45 degrees
}

TEST(PointAtDistance, ExtrapolatesAlongTheEndTangents) {
  const ArcTable quarter({100, 0}, kQuarter, 50);
  Vec2 p, t;
  quarter.pointAt(quarter.length() + 10, p, t); // on past (0, 100), heading in -x
  EXPECT_NEAR(p.x, -10, 1e-9);
  EXPECT_NEAR(p.y, 100, 1e-9);
  quarter.pointAt(-10, p, t); // back before (100, 0), the path heads in +y
  EXPECT_NEAR(p.x, 100, 1e-9);
  EXPECT_NEAR(p.y, -10, 1e-9);
  // A cubic whose end control point sits on its end: the direction comes from c1.
  const ArcTable cusp({0, 0}, {{1, 0}, {2, 0}, {2, 0}}, 50);
  cusp.pointAt(cusp.length() + 1, p, t);
  EXPECT_NEAR(p.x, 3, 1e-9);
  EXPECT_NEAR(p.y, 0, 1e-9);
}

TEST(Polyline, ClosedPathEndsWithTheClosingSegment) {
  const BezierPath square = BezierPath::polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true);
  ASSERT_EQ(square.segments.size(), 4u);
  EXPECT_DOUBLE_EQ(square.segments.back().end.x, 0);
  EXPECT_DOUBLE_EQ(square.segments.back().end.y, 0);
  EXPECT_EQ(BezierPath::polyline({{0, 0}, {10, 0}}, false).segments.size(), 1u);
}

// The two suites as the module reaches them.
class PathSuites : public ::testing::Test {
protected:
  void SetUp() override {
    host.addPath(7, BezierPath::polyline({{0, 0}, {10, 0}, {10, 10}}, false));
  }
  template <class Suite> const Suite* suite(Call c, const char* name) {
    const void* table = nullptr;
    EXPECT_EQ(c.info.suiteLocator->obtainSuite(name, 1, &table), 0);
    return static_cast<const Suite*>(table);
  }
  Host host{test_support::scriptedModule()};
};

TEST_F(PathSuites, MeasureAndWalkAPath) {
  run(host, [&](Call c) {
    auto* query = suite<phonarc::PathQuerySuite>(c, phonarc::kPathQuerySuiteName);
    auto* data = suite<phonarc::PathDataSuite>(c, phonarc::kPathDataSuiteName);
    void* const e = c.info.effectHandle;
    void* none = &none;
    EXPECT_EQ(query->fetchPath(e, 99, 0, 1, 30, &none), 0);
    EXPECT_EQ(none, nullptr); // no such path: success without one
    void* path = nullptr;
    EXPECT_EQ(query->fetchPath(e, 7, 0, 1, 30, &path), 0);
    uint8_t open = 0;
    int32_t count = 0;
    EXPECT_EQ(data->pathIsOpen(e, path, &open), 0);
    EXPECT_EQ(open, 1);
    EXPECT_EQ(data->pathSegmentCount(e, path, &count), 0);
    EXPECT_EQ(count, 2);
    void* prep = nullptr;
    EXPECT_EQ(data->prepareSegment(e, path, 1, 50, &prep), 0);
    double length = 0, x = 0, y = 0, dx = 0, dy = 0;
    EXPECT_EQ(data->segmentLength(e, path, 1, nullptr, &length), 0);
    EXPECT_NEAR(length, 10, 1e-9);
    EXPECT_EQ(data->pointAtDistance(e, path, prep, 1, 4, &x, &y, &dx, &dy), 0);
    EXPECT_NEAR(x, 10, 1e-9);
    EXPECT_NEAR(y, 4, 1e-9);
    EXPECT_EQ(dx, 0);
    EXPECT_GT(dy, 0);

    // Misuses answer codes, never a crash.
    void* other = nullptr;
    EXPECT_EQ(data->prepareSegment(e, path, 2, 50, &other), kHostErrBadIndex);
    EXPECT_EQ(data->prepareSegment(e, path, -1, 50, &other), kHostErrBadIndex);
    EXPECT_EQ(data->prepareSegment(e, path, 0, 0, &other), kHostErrBadArgument);
    EXPECT_EQ(data->segmentLength(e, nullptr, 0, nullptr, &length), kHostErrBadArgument);
    EXPECT_EQ(data->pointAtDistance(e, path, prep, 0, 1, &x, &y, &dx, &dy), kHostErrBadArgument);
    EXPECT_EQ(data->pointAtDistance(e, path, nullptr, 5, 1, &x, &y, &dx, &dy), kHostErrBadIndex);

    EXPECT_EQ(data->releaseSegmentPrep(e, path, 1, prep), 0);
    EXPECT_EQ(query->givePathBack(e, 7, 0, path), 0);
    c.info.suiteLocator->returnSuite(phonarc::kPathQuerySuiteName, 1);
    c.info.suiteLocator->returnSuite(phonarc::kPathDataSuiteName, 1);
    return 0;
  });
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();
}

TEST_F(PathSuites, WhatIsNotGivenBackStaysHeld) {
  run(host, [&](Call c) {
    auto* query = suite<phonarc::PathQuerySuite>(c, phonarc::kPathQuerySuiteName);
    auto* data = suite<phonarc::PathDataSuite>(c, phonarc::kPathDataSuiteName);
    void* path = nullptr;
    void* prep = nullptr;
    query->fetchPath(c.info.effectHandle, 7, 0, 1, 30, &path);
    data->prepareSegment(c.info.effectHandle, path, 0, 50, &prep);
    return 0;
  });
  const std::string report = host.heldReport();
  EXPECT_NE(report.find("path id 7"), std::string::npos) << report;
  EXPECT_NE(report.find("segment preparation of segment 0"), std::string::npos) << report;
  EXPECT_NE(report.find("Path Data Suite"), std::string::npos) << report;
}

} // namespace
} // namespace hostsim
