// The path walker against the stand-in host's path suites.
#include "services/path_cursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "hostsim/path.h"
#include "support/linked_host.h"

namespace phonarc::testing {
namespace {

using namespace test_support;

using hostsim::BezierPath;
using hostsim::Op;

constexpr int32_t kPathId = 5;

class PathCursorTest : public ServicesTest {
protected:
  void addPath(const BezierPath& path) { host_.addPath(kPathId, path); }
};

TEST_F(PathCursorTest, OpenMeasuresThePath) {
  addPath(BezierPath::polyline({{0, 0}, {30, 0}, {30, 40}}, false));
  PathCursor open(info(), reply(), kPathId);
  ASSERT_EQ(open.open(), 0);
  EXPECT_EQ(open.segmentCount(), 2);
  EXPECT_NEAR(open.totalLength(), 70, 1e-9);
  EXPECT_TRUE(open.pathIsOpen());
  EXPECT_EQ(open.close(), 0);
  EXPECT_TRUE(host_.nothingHeld()) << host_.heldReport();

  addPath(BezierPath::polyline({{0, 0}, {30, 0}, {30, 40}}, true));
  PathCursor closed(info(), reply(), kPathId);
  ASSERT_EQ(closed.open(), 0);
  EXPECT_EQ(closed.segmentCount(), 3);
  EXPECT_NEAR(closed.totalLength(), 120, 1e-9);
  EXPECT_FALSE(closed.pathIsOpen());
  // Left open: the cursor gives everything back when it ends.
}

TEST_F(PathCursorTest, NoSuchPathIsTheNoPathAnswerWithNothingHeld) {
  PathCursor cursor(info(), reply(), 77);
  EXPECT_EQ(cursor.open(), kErrNoPath);
  EXPECT_FALSE(cursor.opened());
  EXPECT_TRUE(host_.nothingHeld()) << host_.heldReport();
  EXPECT_EQ(host_.calls(Op::obtainSuite), 2);
  EXPECT_EQ(host_.calls(Op::returnSuite), 2);
  EXPECT_EQ(host_.message(), "");
}

struct Step {
  double step;
  PathPoint expected;
};

void expectPoint(const PathPoint& p, const PathPoint& e, const std::string& where) {
  EXPECT_NEAR(p.x, e.x, 1e-6) << where;
  EXPECT_NEAR(p.y, e.y, 1e-6) << where;
  EXPECT_NEAR(p.nx, e.nx, 1e-9) << where;
  EXPECT_NEAR(p.ny, e.ny, 1e-9) << where;
}

void walk(PathCursor& cursor, const std::vector<Step>& steps) {
  PathPoint p{};
  ASSERT_EQ(cursor.firstPoint(p), 0);
  expectPoint(p, steps.front().expected, "first point");
  for (size_t i = 1; i < steps.size(); ++i) {
    ASSERT_EQ(cursor.advance(steps[i].step, p), 0);
    expectPoint(p, steps[i].expected, "after step " + std::to_string(i));
  }
}

// Segments of 10, 2 and 10. A step crosses at most one boundary and the first step only enters
// segment 0, so the walk lags: the host is asked for points past a segment's end (answered along
// its end tangent), and the following steps catch up one segment at a time. Off the end the
// position stays where it was.
TEST_F(PathCursorTest, WalksOneSegmentBoundaryPerStep) {
  addPath(BezierPath::polyline({{0, 0}, {10, 0}, {10, 2}, {10, 12}}, false));
  PathCursor cursor(info(), reply(), kPathId);
  ASSERT_EQ(cursor.open(), 0);
  walk(cursor, {{0, {0, 0, 0, -1}},
                {5, {5, 0, 0, -1}},
                {8, {10, 3, 1, 0}}, // 3 into the segment of length 2
                {1, {10, 4, 1, 0}}, // 2 into the last segment
                {9, {10, 4, 1, 0}}, // past the end: nothing more is evaluated
                {1, {10, 4, 1, 0}}});
  EXPECT_EQ(cursor.close(), 0);
  EXPECT_TRUE(host_.nothingHeld()) << host_.heldReport();
}

TEST_F(PathCursorTest, TheFirstStepIsMeasuredInsideTheFirstSegmentHoweverShort) {
  addPath(BezierPath::polyline({{0, 0}, {1, 0}, {1, 10}}, false));
  PathCursor cursor(info(), reply(), kPathId);
  ASSERT_EQ(cursor.open(), 0);
  walk(cursor, {{0, {0, 0, 0, -1}}, {5, {5, 0, 0, -1}}, {1, {1, 5, 1, 0}}});
}

TEST_F(PathCursorTest, APathWithoutSegmentsOpensButHasNoFirstPoint) {
  BezierPath empty;
  empty.start = {3, 4};
  addPath(empty);
  PathCursor cursor(info(), reply(), kPathId);
  ASSERT_EQ(cursor.open(), 0);
  EXPECT_EQ(cursor.totalLength(), 0);
  PathPoint p{};
  EXPECT_EQ(cursor.firstPoint(p), hostsim::kHostErrBadIndex); // the host has no segment 0
  EXPECT_EQ(cursor.close(), 0);
  EXPECT_TRUE(host_.nothingHeld()) << host_.heldReport();
}

// A data table that answers a segment count, or a derivative, of the test's choosing.
thread_local SuiteLocator* tRealLocator = nullptr;
thread_local PathDataSuite tRealData{};
thread_local PathDataSuite tDataTable{};
thread_local int32_t tSegmentCount = 0;

Err claimedCount(EffectRef, void*, int32_t* count) {
  *count = tSegmentCount;
  return 0;
}
Err pointWithoutDirection(EffectRef effect, void* path, void* prep, int32_t segment,
                          double distance, double* x, double* y, double* dx, double* dy) {
  const Err code = tRealData.pointAtDistance(effect, path, prep, segment, distance, x, y, dx, dy);
  *dx = *dy = 0;
  return code;
}
template <PathDataSuite (*Change)(PathDataSuite)>
Err obtainChanged(const char* name, int32_t version, const void** table) {
  const Err code = tRealLocator->obtainSuite(name, version, table);
  if (std::strcmp(name, kPathDataSuiteName) == 0 && *table != nullptr) {
    tRealData = *static_cast<const PathDataSuite*>(*table);
    tDataTable = Change(tRealData);
    *table = &tDataTable;
  }
  return code;
}
Err forwardReturn(const char* name, int32_t version) {
  return tRealLocator->returnSuite(name, version);
}
PathDataSuite withClaimedCount(PathDataSuite s) {
  s.pathSegmentCount = claimedCount;
  return s;
}
PathDataSuite withoutDirection(PathDataSuite s) {
  s.pointAtDistance = pointWithoutDirection;
  return s;
}

TEST_F(PathCursorTest, APointWithoutDirectionHasTheUpwardNormal) {
  addPath(BezierPath::polyline({{3, 4}, {13, 4}}, false));
  tRealLocator = info().suiteLocator;
  SuiteLocator locator{obtainChanged<withoutDirection>, forwardReturn};
  info().suiteLocator = &locator;
  {
    PathCursor cursor(info(), reply(), kPathId);
    ASSERT_EQ(cursor.open(), 0);
    walk(cursor, {{0, {3, 4, 0, -1}}, {1, {4, 4, 0, -1}}});
  }
  info().suiteLocator = tRealLocator;
}

struct CountCase {
  int32_t count;
  Err open;
};

class ClaimedCountTest : public PathCursorTest, public ::testing::WithParamInterface<CountCase> {};

// A table too large for any host is out of memory before the host is asked; a negative count is
// a path without segments.
TEST_P(ClaimedCountTest, SegmentCountsAreCheckedBeforeUse) {
  addPath(BezierPath::polyline({{0, 0}, {10, 0}}, false));
  tRealLocator = info().suiteLocator;
  tSegmentCount = GetParam().count;
  SuiteLocator locator{obtainChanged<withClaimedCount>, forwardReturn};
  info().suiteLocator = &locator;
  {
    PathCursor cursor(info(), reply(), kPathId);
    EXPECT_EQ(cursor.open(), GetParam().open);
    if (cursor.opened()) {
      EXPECT_EQ(cursor.totalLength(), 0);
      PathPoint p{1, 2, 3, 4};
      EXPECT_EQ(cursor.advance(5, p), 0);
      EXPECT_EQ(p.x, 1); // nothing to walk
    }
  }
  info().suiteLocator = tRealLocator;
  EXPECT_TRUE(host_.nothingHeld()) << host_.heldReport();
}

INSTANTIATE_TEST_SUITE_P(Counts, ClaimedCountTest,
                         ::testing::Values(CountCase{std::numeric_limits<int32_t>::max(), 4},
                                           CountCase{std::numeric_limits<int32_t>::max() / 8, 4},
                                           CountCase{-3, 0}));

} // namespace
} // namespace phonarc::testing
