// The segment export through the stand-in host: the tracer's segments, handed to the host's
// receiver.
#include "export/segment_export.h"

#include <gtest/gtest.h>

#include "support/trace_fixture.h"

namespace phonarc::testing {
namespace {

using namespace test_support;

using hostsim::BezierPath;
using hostsim::Op;
using Segment = hostsim::Host::Segment;

// Runs one set-up twice, first through trace with a RecordingPolicy and then through
// exportSegments, and requires the export to deliver the recorded segments in the same number,
// order and position. The parameterized suite crosses three display styles with three placements,
// nine cases in all. The plain TraceTest cases cover a receiver that returns an error, absent
// audio and a sink without a receiver.
enum class Placement { line, openPath, closedPath };

class ExportTest : public TraceTest,
                   public ::testing::WithParamInterface<std::tuple<int32_t, Placement>> {
protected:
  void SetUp() override {
    TraceTest::SetUp();
    // Eleven samples of both signs and uneven size stand against five displayed ones, so a sample
    // picked wrongly or out of order tends to move a segment.
    setMonoAudio({-8000, 9000, -12000, 15000, 3000, -20000, 6000, 11000, 1200, -300, 0});
    setInt(kParamDisplayedSamples, 5);
    setInt(kParamRandomSeed, 3);
    setFixed(kParamThickness, 2.5);
    // The inside and outside colours differ in every channel, and no two channels of one colour
    // are equal. A swapped channel or the wrong colour therefore fails the comparison.
    setColor(kParamInsideColor, {128, 255, 7, 64});
    setColor(kParamOutsideColor, {255, 1, 2, 3});
    setLine(6, 20, 40, 24);
  }
};

// The same segments in the same order as the tracer hands to the segment drawer, at layer
// positions, with the inside colour in its 8-bit form and the stroke width; no progress.
TEST_P(ExportTest, SendsTheTracersSegments) {
  const auto [style, placement] = GetParam();
  setPopup(kParamDisplayOptions, style);
  if (placement != Placement::line) {
    host_.addPath(
        2, BezierPath::polyline({{8, 8}, {40, 10}, {30, 34}}, placement == Placement::closedPath));
    setPath(2);
  }
  RecordingPolicy traced;
  ASSERT_EQ(trace(traced), 0);
  // The trace above has already called the host. Without this reset its calls would be counted in
  // the totals checked at the end, which are meant for the export alone.
  host_.resetCounts();

  std::vector<Segment> sent;
  ASSERT_EQ(host_.exportSegments(sent), 0);
  // This has to be an ASSERT: the loop indexes traced.segments with positions taken from sent.
  ASSERT_EQ(sent.size(), traced.segments.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    const Segment& s = sent[i];
    const Seg& t = traced.segments[i];
    // The doubles are compared exactly, without tolerance, because both runs must arrive at
    // identical values from identical input.
    EXPECT_EQ((std::array<double, 4>{s.x0, s.y0, s.x1, s.y1}),
              (std::array<double, 4>{t.x0, t.y0, t.x1, t.y1}))
        << "segment " << i;
    EXPECT_EQ(s.width, 2.5);
    EXPECT_EQ((std::array<int, 4>{s.color.alpha, s.color.red, s.color.green, s.color.blue}),
              (std::array<int, 4>{128, 255, 7, 64}));
    // A dot travels as a segment of zero length, with both ends on the same point.
    if (style == kStyleAnalogDots) {
      EXPECT_TRUE(s.x0 == s.x1 && s.y0 == s.y1);
    }
  }
  // On a closed path the last line must end exactly where the first begins, or the outline would
  // show a gap.
  if (style == kStyleAnalogLines && placement == Placement::closedPath) {
    EXPECT_EQ(sent.back().x1, sent.front().x0);
    EXPECT_EQ(sent.back().y1, sent.front().y0);
  }
  EXPECT_EQ(host_.calls(Op::reportProgress), 0);
  EXPECT_EQ(host_.calls(Op::fetchParam), 14);
}

INSTANTIATE_TEST_SUITE_P(Styles, ExportTest,
                         ::testing::Combine(::testing::Values(kStyleDigital, kStyleAnalogLines,
                                                              kStyleAnalogDots),
                                            ::testing::Values(Placement::line, Placement::openPath,
                                                              Placement::closedPath)));

TEST_F(TraceTest, AReceiverThatSaysStopGetsOneSegment) {
  setMonoAudio({-8000, 9000, -12000, 15000, 0});
  setInt(kParamDisplayedSamples, 2);
  host_.addPath(2, BezierPath::polyline({{8, 8}, {40, 10}, {30, 34}}, true));
  setPath(2);
  setPopup(kParamDisplayOptions, kStyleDigital);
  // The receiver's first call returns 71. The export must stop there and pass 71 on unchanged, yet
  // still give back the path and release the audio, once each.
  host_.failOn(Op::addSegment, 1, 71);
  std::vector<Segment> sent;
  EXPECT_EQ(host_.exportSegments(sent), 71);
  EXPECT_EQ(host_.calls(Op::addSegment), 1);
  EXPECT_EQ(host_.calls(Op::givePathBack), 1);
  EXPECT_EQ(host_.calls(Op::releaseAudio), 1);
}

TEST_F(TraceTest, NoAudioSendsNothing) {
  host_.clearAudio();
  std::vector<Segment> sent;
  // Missing audio counts as success with nothing to draw, not as an error.
  EXPECT_EQ(host_.exportSegments(sent), 0);
  EXPECT_TRUE(sent.empty());
}

TEST_F(TraceTest, ASinkWithoutReceiverAsksNothingOfTheHost) {
  auto scope = host_.scope();
  host_.resetCounts();
  // The missing receiver is noticed before the first parameter is fetched, so 516 comes back with
  // no fetch to undo.
  EXPECT_EQ(exportSegments(host_.info(), host_.reply(), SegmentSink{nullptr, nullptr}), 516);
  EXPECT_EQ(host_.calls(Op::fetchParam), 0);
}

} // namespace
} // namespace phonarc::testing
