// The waveform tracer through the stand-in host, with a policy that records its segments.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "support/trace_fixture.h"
#include "trace/tracer.h"

namespace phonarc::testing {
namespace {

using namespace test_support;

using hostsim::BezierPath;
using hostsim::Op;
using hostsim::Vec2;

// Four points of two frames each: frame 2k holds the point's minimum, 2k+1 its maximum.
// Displacements at a height scale of 100: trunc(v / 65535 * 100).
constexpr int16_t kLows[] = {-10000, -11000, -12000, -13000};
// Usable range is signed 16 bit. At a height of 100, 20000 gives 30.5 and is cut to 30, and 23000
// gives 35.09 and is cut to 35.
constexpr int16_t kHighs[] = {20000, 21000, 22000, 23000};
// The cut goes toward zero on the negative side too: -11000 gives -16.78 and becomes -16, not -17.
// These tables hold only at a height scale of 100, so a test that changes height or resolution
// needs its own numbers.
constexpr double kHlo[] = {-15, -16, -18, -19};
constexpr double kHhi[] = {30, 32, 33, 35};

// Builds nine frames, of which eight count, so four displayed samples get exactly two frames each.
// The closing 32767 is far above the other values, so a trace that read it would draw a visibly
// longer last bar.
std::vector<int16_t> fourPointAudio() {
  std::vector<int16_t> v;
  for (int k = 0; k < 4; ++k) {
    v.push_back(kLows[k]);
    v.push_back(kHighs[k]);
  }
  v.push_back(32767); // the last frame delivered is never read
  return v;
}

// Selects both the geometry set up in the test and the matching table in basesOf; the two have to
// be changed together.
enum class Placement { line, openPath, closedPath };

// A point on the base line or path and the unit normal there, which gives the direction of
// displacement.
struct Base {
  double x, y, nx, ny;
};

// Where the four points stand. The open path's last step lands on its end, leaves the last
// segment and evaluates nothing more: the fourth point stays where the third was.
std::vector<Base> basesOf(Placement placement) {
  // On the line and the open path the spacing is the length over one less than the point count: 30
  // / 3 = 10. The closed path divides by the count itself, since its end is its start again.
  switch (placement) {
  case Placement::line:
    return {{0, 50, 0, -1}, {10, 50, 0, -1}, {20, 50, 0, -1}, {30, 50, 0, -1}};
  case Placement::openPath:
    return {{0, 50, 0, -1}, {10, 50, 0, -1}, {20, 50, 0, -1}, {20, 50, 0, -1}};
  case Placement::closedPath:
    // Spacing 160 / 4; the first step only enters segment 0, so each later point is one
    // segment's end.
    return {{0, 0, 0, -1}, {40, 0, 0, -1}, {40, 40, 1, 0}, {0, 40, 0, 1}};
  }
  return {};
}

// Positive values move against the normal. With the normal (0, -1) at y = 50, a value of 30 gives
// 50 - 30 * -1 = 80, and -15 gives 35. On the closed path's third point, normal (1, 0), -18 moves
// x from 40 to 58 instead.
Seg displacedBar(const Base& b, double from, double to) {
  return {b.x - from * b.nx, b.y - from * b.ny, b.x - to * b.nx, b.y - to * b.ny};
}

// Seed 0 and an even D at an even frame: minimum, maximum, minimum, ...
std::vector<Seg> expectedSegments(Placement placement, int32_t style) {
  // Works out the segments from the tables above rather than from the tracer, so that an error in
  // the tracer's arithmetic can't cancel itself out.
  const std::vector<Base> bases = basesOf(placement);
  std::vector<Seg> out;
  std::vector<Seg> points;
  for (size_t k = 0; k < bases.size(); ++k) {
    // Takes the values -15, 32, -18, 35 for the four points. Only the two analog styles use this
    // choice; a digital bar spans both values of its point.
    const double h = k % 2 == 0 ? kHlo[k] : kHhi[k];
    // Equal ends make a segment of no length, which is just what the dots style draws. The lines
    // style below reads only its x0 and y0 as a vertex.
    points.push_back(displacedBar(bases[k], h, h));
    if (style == kStyleDigital) out.push_back(displacedBar(bases[k], kHlo[k], kHhi[k]));
    if (style == kStyleAnalogDots) out.push_back(points.back());
  }
  // The lines can only be joined once all the points are known. Four points give three segments on
  // an open shape.
  if (style == kStyleAnalogLines) {
    for (size_t k = 1; k < points.size(); ++k)
      out.push_back({points[k - 1].x0, points[k - 1].y0, points[k].x0, points[k].y0});
    // A closed path gets a fourth segment, from the last point back to the first, and it has to
    // come last in the list.
    if (placement == Placement::closedPath)
      out.push_back({points.back().x0, points.back().y0, points[0].x0, points[0].y0});
  }
  return out;
}

// The parameter pairs a placement with a style, so each combination is a test of its own with a
// fresh fixture.
class PlacementTest : public TraceTest,
                      public ::testing::WithParamInterface<std::tuple<Placement, int32_t>> {};

// Runs one audio clip through each geometry and compares the recorded segments, in order, with the
// computed ones.
TEST_P(PlacementTest, DrawsEachStyleAlongTheLineAndBothKindsOfPath) {
  const auto [placement, style] = GetParam();
  setMonoAudio(fourPointAudio());
  setInt(kParamDisplayedSamples, 4);
  setPopup(kParamDisplayOptions, style);
  // Set for the paths as well. The open path below covers the same stretch from 0 to 30, so its
  // expected points differ from the line's only in the fourth, which stays at x = 20.
  setLine(0, 50, 30, 50);
  if (placement == Placement::openPath) {
    host_.addPath(3, BezierPath::polyline({{0, 50}, {15, 50}, {30, 50}}, false));
    setPath(3);
  } else if (placement == Placement::closedPath) {
    // Four sides of 40 make the length 160, so with four points each one falls on a corner, where
    // the choice of segment decides the normal.
    host_.addPath(3, BezierPath::polyline({{0, 0}, {40, 0}, {40, 40}, {0, 40}}, true));
    setPath(3);
  }
  RecordingPolicy policy;
  ASSERT_EQ(trace(policy), 0);
  expectSegments(policy.segments, expectedSegments(placement, style));
}

// Three placements times three styles give nine tests.
INSTANTIATE_TEST_SUITE_P(Styles, PlacementTest,
                         ::testing::Combine(::testing::Values(Placement::line, Placement::openPath,
                                                              Placement::closedPath),
                                            ::testing::Values(kStyleDigital, kStyleAnalogLines,
                                                              kStyleAnalogDots)));

// A style value outside the known ones is no error: the trace still returns 0, and no segment
// reaches the policy.
TEST_F(TraceTest, AnUnknownStyleDrawsNothing) {
  setMonoAudio(fourPointAudio());
  setInt(kParamDisplayedSamples, 4);
  setPopup(kParamDisplayOptions, 9);
  RecordingPolicy policy;
  EXPECT_EQ(trace(policy), 0);
  EXPECT_TRUE(policy.segments.empty());
}

// Parameterized by the style value alone, which also picks the expected segment.
class SinglePointTest : public TraceTest, public ::testing::WithParamInterface<int32_t> {};

// One point, at the start: the polyline begins on the base line; D is odd, so seed 0 takes the
// maximum first.
TEST_P(SinglePointTest, OneDisplayedSampleIsOnePointAtTheStart) {
  // Five frames leave four to read, all in one point: its minimum is -10000 and its maximum 20000,
  // giving y = 35 and y = 80 around the line at 50.
  setMonoAudio({-10000, 20000, 0, 5, 0});
  setInt(kParamDisplayedSamples, 1);
  setPopup(kParamDisplayOptions, GetParam());
  setLine(5, 50, 30, 50);
  RecordingPolicy policy;
  ASSERT_EQ(trace(policy), 0);
  const std::vector<Seg> expected[] = {{{5, 35, 5, 80}}, // Digital: the bar from minimum to maximum
                                       {{5, 50, 5, 80}}, // Analog lines: base line to the maximum
                                       {{5, 80, 5, 80}}}; // Analog dots
  // Relies on the style values running from 1 to 3 in the order of the table: digital, lines,
  // dots.
  expectSegments(policy.segments, expected[GetParam() - 1]);
}

INSTANTIATE_TEST_SUITE_P(Styles, SinglePointTest,
                         ::testing::Values(kStyleDigital, kStyleAnalogLines, kStyleAnalogDots));

// The point count is limited to the four frames available, and the spacing follows that count, not
// the ten requested: 30 / 3 = 10. With one frame per point the minimum equals the maximum, so each
// bar has no length; 10000 displaces by 15 and lands on y = 65.
TEST_F(TraceTest, MorePointsThanFramesGivesAPointPerFrameSpreadOverTheLine) {
  setMonoAudio({0, 10000, 20000, -10000, 0}); // M = 4 frames, D = 10
  setInt(kParamDisplayedSamples, 10);
  setPopup(kParamDisplayOptions, kStyleDigital);
  setLine(0, 50, 30, 50);
  RecordingPolicy policy;
  ASSERT_EQ(trace(policy), 0);
  expectSegments(policy.segments,
                 {{0, 50, 0, 50}, {10, 65, 10, 65}, {20, 80, 20, 80}, {30, 35, 30, 35}});
}

// A line of no length has no direction and so no normal. The displacement vanishes along with the
// spacing, and each bar collapses onto (5, 7) although the samples are far from zero.
TEST_F(TraceTest, StartEqualToEndPutsEveryPointOnTheStart) {
  setMonoAudio({-10000, 20000, -10000, 20000, -10000, 20000, 0});
  setInt(kParamDisplayedSamples, 3);
  setPopup(kParamDisplayOptions, kStyleDigital);
  setLine(5, 7, 5, 7);
  RecordingPolicy policy;
  ASSERT_EQ(trace(policy), 0);
  expectSegments(policy.segments, {{5, 7, 5, 7}, {5, 7, 5, 7}, {5, 7, 5, 7}});
}

// M = 10, D = 3: the k-th point closes at the first frame with (i + 1) * 3 >= 10 * k, frames 3, 6
// and 9. Frame i holds i * 3000, so each bar's maximum names its last frame.
TEST_F(TraceTest, TenFramesForThreePointsCloseAtFramesThreeSixAndNine) {
  // Eleven frames, the last one unread. The second bar covers frames 4 to 6: 12000 displaces by 18
  // and 18000 by 27, hence y from 68 to 77. The largest value, 30000, still fits in 16 bits.
  std::vector<int16_t> ramp;
  for (int16_t i = 0; i <= 10; ++i) ramp.push_back(static_cast<int16_t>(i * 3000));
  setMonoAudio(ramp);
  setInt(kParamDisplayedSamples, 3);
  setPopup(kParamDisplayOptions, kStyleDigital);
  setLine(0, 50, 30, 50);
  RecordingPolicy policy;
  ASSERT_EQ(trace(policy), 0);
  expectSegments(policy.segments, {{0, 50, 0, 63}, {15, 68, 15, 77}, {30, 82, 30, 91}});
}

// The frame number is multiplied by the frame step to get the time in ticks: frame 10 at 1001
// ticks per frame stands at 10010 of 30000.
struct RealWindowCase {
  int32_t displayed;
  int32_t frame;
  int32_t frameStep;
  uint32_t timeScale;
};

// Uses real time scales, where the number of audio frames is seldom a multiple of the number of
// bars.
class RealWindowTest : public TraceTest, public ::testing::WithParamInterface<RealWindowCase> {};

// The default 125 ms window at real frame rates: a running sum of M / D used to fall a hair short
// on the last frame and leave out the last bar. Every requested bar is drawn, the last on the end
// point, and the export hands out the same bars.
TEST_P(RealWindowTest, DrawsEveryBarTheLastOnTheEndPoint) {
  const RealWindowCase c = GetParam();
  // One second of a sine, the same in both channels, so the channel choice has no influence. It is
  // long enough to contain the whole window around each tested frame.
  std::vector<std::pair<int16_t, int16_t>> tone;
  for (int i = 0; i < 44100; ++i) {
    const auto v = static_cast<int16_t>(std::lround(12000 * std::sin(i * 0.05)));
    tone.emplace_back(v, v);
  }
  host_.setAudio(stereo(tone));
  host_.setFrame(c.frame * c.frameStep, c.frameStep, c.timeScale, c.frameStep);
  setFloat(kParamAudioDuration, 125);
  setFloat(kParamAudioOffset, 0);
  setInt(kParamDisplayedSamples, c.displayed);
  setPopup(kParamDisplayOptions, kStyleDigital);
  setLine(10, 50, 210, 50);
  RecordingPolicy policy;
  ASSERT_EQ(trace(policy), 0);
  // The window holds thousands of frames, far more than the bars asked for, so the count is not
  // limited by the audio and must match exactly.
  ASSERT_EQ(policy.segments.size(), size_t(c.displayed));
  EXPECT_NEAR(policy.segments.back().x0, 210, 1e-9);

  // The export is a second run over the same settings. Its coordinates are compared with == and no
  // tolerance, because both routes have to arrive at identical doubles.
  std::vector<hostsim::Host::Segment> sent;
  ASSERT_EQ(host_.exportSegments(sent), 0);
  ASSERT_EQ(sent.size(), policy.segments.size());
  for (size_t k = 0; k < sent.size(); ++k)
    EXPECT_TRUE(sent[k].x0 == policy.segments[k].x0 && sent[k].y0 == policy.segments[k].y0 &&
                sent[k].x1 == policy.segments[k].x1 && sent[k].y1 == policy.segments[k].y1)
        << "bar " << k;
}

// 29.97 fps asks for 3750 of 30000 ticks, 5512 or 5513 frames; 30 fps for 4 of 30, 5880 frames.
INSTANTIATE_TEST_SUITE_P(Rates, RealWindowTest,
                         ::testing::Values(RealWindowCase{5, 10, 1001, 30000},
                                           RealWindowCase{40, 10, 1001, 30000},
                                           RealWindowCase{5, 11, 1001, 30000},
                                           RealWindowCase{40, 11, 1001, 30000},
                                           RealWindowCase{120, 10, 1, 30}));

// The 16 bit range is lopsided and the divisor is 65535. At a height of 120, 32767 gives 59.999,
// cut to 59, while -32768 gives -60.001, cut to -60. Around y = 50 that makes -10 and 109.
TEST_F(TraceTest, ExtremeSamplesReachJustUnderAndJustOverHalfTheHeight) {
  setMonoAudio({32767, -32768, 0});
  setFixed(kParamMaximumHeight, 120);
  setInt(kParamDisplayedSamples, 1);
  setPopup(kParamDisplayOptions, kStyleDigital);
  setLine(0, 50, 30, 50);
  RecordingPolicy policy;
  ASSERT_EQ(trace(policy), 0);
  expectSegments(policy.segments, {{0, -10, 0, 109}});
}

// A channel option and the height at which the single bar is expected.
struct ChannelCase {
  int32_t channel;
  double y; // 50 + displacement of the frame (-20000, 19869)
};

class ChannelTest : public TraceTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelTest, TakesTheChosenChannel) {
  // The two channels have opposite signs and slightly different sizes, so left, right and their
  // mean all land on different heights. The second frame only fills the unread last place.
  host_.setAudio(stereo({{-20000, 19869}, {0, 0}}));
  setWindowFrames(2);
  // A height of 1000 makes a mean of -66 just large enough to move the bar by a whole unit; left
  // gives -305 and right 303.
  setFixed(kParamMaximumHeight, 1000);
  setInt(kParamDisplayedSamples, 1);
  setPopup(kParamDisplayOptions, kStyleDigital);
  setPopup(kParamWaveformOptions, GetParam().channel);
  setLine(0, 50, 30, 50);
  RecordingPolicy policy;
  ASSERT_EQ(trace(policy), 0);
  expectSegments(policy.segments, {{0, GetParam().y, 0, GetParam().y}});
}

// Mono: (-20000 + 19869) >> 1 = -66, the mean -65.5 toward minus infinity, displaced by
// trunc(-1.007) = -1 (the mean toward zero, -65, would stay on the line).
INSTANTIATE_TEST_SUITE_P(Channels, ChannelTest,
                         ::testing::Values(ChannelCase{kChannelMono, 50 - 1},
                                           ChannelCase{kChannelLeft, 50 - 305},
                                           ChannelCase{kChannelRight, 50 + 303},
                                           ChannelCase{0, 50 - 305}, ChannelCase{7, 50 - 305}));

// The parity comes from frameTime divided by layerFrameStep, and together with the number of
// points it decides which extreme is drawn first.
struct ParityCase {
  int32_t displayed;
  int32_t frameTime;
  int32_t layerFrameStep;
  bool firstIsMaximum;
};

class ParityTest : public TraceTest, public ::testing::WithParamInterface<ParityCase> {};

// Dots show one extreme per point, so the first two heights reveal both the starting choice and
// the alternation.
TEST_P(ParityTest, SeedZeroAlternatesFromTheFrameParity) {
  const ParityCase c = GetParam();
  std::vector<int16_t> audio;
  for (int k = 0; k < c.displayed; ++k) {
    audio.push_back(-10000);
    audio.push_back(20000);
  }
  audio.push_back(0);
  setMonoAudio(audio);
  // The window stays on frames 0 ..; only the parity moves.
  host_.setFrame(c.frameTime, 1, 44100, c.layerFrameStep);
  // The window is centred on the frame time plus the offset. An offset of half the duration less
  // the frame time, in milliseconds at 44.1 ticks each, puts its start back at tick 0 for each
  // case. Without it, a later frame would read other samples.
  setFloat(kParamAudioOffset,
           host_.param(kParamAudioDuration).u.floatSlider.value / 2 - c.frameTime / 44.1);
  setInt(kParamDisplayedSamples, c.displayed);
  setPopup(kParamDisplayOptions, kStyleAnalogDots);
  setLine(0, 50, 30, 50);
  RecordingPolicy policy;
  ASSERT_EQ(trace(policy), 0);
  ASSERT_GE(policy.segments.size(), 2u);
  // With a height of 100 around y = 50, the maximum 20000 is drawn at 80 and the minimum -10000 at
  // 35.
  const double first = c.firstIsMaximum ? 80 : 35, second = c.firstIsMaximum ? 35 : 80;
  EXPECT_EQ(policy.segments[0].y0, first);
  EXPECT_EQ(policy.segments[1].y0, second);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ParityTest,
    ::testing::Values(ParityCase{2, 0, 1, false}, ParityCase{2, 1, 1, true},
                      ParityCase{2, 3, 2, true},
                      ParityCase{2, -3, 2, true}, // -3 / 2 truncates to -1: odd
                      ParityCase{2, 5, 0, false}, // no frame step: parity 0
                      ParityCase{3, 0, 1, true},  // an odd D always starts on the maximum
                      ParityCase{3, 1, 1, true}));

// The seed and the choice expected at each of eight points. Seed 0 isn't among the cases, as it
// selects the alternation instead.
struct SeedCase {
  int32_t seed;
  std::vector<int> bits; // 1 = minimum
};

class SeedTest : public TraceTest, public ::testing::WithParamInterface<SeedCase> {};

// The generator is the trace's own: state * 214013 + 2531011, bit 16 of the state, seeded with
// seed + 2 on every trace.
TEST_P(SeedTest, ChoicesFollowFromTheSeedAlone) {
  // Each point gets the same pair of extremes, so its height tells only which one was chosen.
  std::vector<int16_t> audio;
  for (int k = 0; k < 8; ++k) {
    audio.push_back(-10000);
    audio.push_back(20000);
  }
  audio.push_back(0);
  setMonoAudio(audio);
  setInt(kParamRandomSeed, GetParam().seed);
  setInt(kParamDisplayedSamples, 8);
  setPopup(kParamDisplayOptions, kStyleAnalogDots);
  setLine(0, 50, 30, 50);
  // The second run must repeat the first. A generator whose state survived from one trace to the
  // next would fail here.
  for (int run = 0; run < 2; ++run) {
    RecordingPolicy policy;
    ASSERT_EQ(trace(policy), 0);
    ASSERT_EQ(policy.segments.size(), 8u);
    for (size_t k = 0; k < 8; ++k)
      EXPECT_EQ(policy.segments[k].y0, GetParam().bits[k] == 1 ? 35 : 80)
          << "run " << run << ", point " << k;
  }
}

// Seed 1 starts at state 3: 3 * 214013 + 2531011 = 3173050, which shifted right by 16 is 48, an
// even number, so the first bit is 0 and the maximum is drawn. The largest seed checks that adding
// 2 wraps as unsigned 32 bit arithmetic: its first state is 2147483649.
INSTANTIATE_TEST_SUITE_P(Seeds, SeedTest,
                         ::testing::Values(SeedCase{1, {0, 0, 0, 1, 1, 1, 0, 1}},
                                           SeedCase{7, {0, 1, 1, 0, 0, 1, 1, 0}},
                                           SeedCase{-2, {0, 1, 0, 1, 1, 1, 1, 1}},
                                           SeedCase{2147483647, {1, 1, 0, 0, 1, 0, 0, 0}}));

// The horizontal and vertical resolution as fractions. S is their sum, so full resolution gives 2,
// and a zero denominator counts as 1: 3/0 and 1/4 make 3.25.
struct ScaleCase {
  int32_t xNum;
  uint32_t xDen;
  int32_t yNum;
  uint32_t yDen;
  double scale; // S
  double displacement;
};

class ScaleTest : public TraceTest, public ::testing::WithParamInterface<ScaleCase> {};

// Checks the two lengths that scale, stroke width and displacement, against the values that must
// not: softness, colours and positions.
TEST_P(ScaleTest, WidthAndHeightFollowTheRenderResolution) {
  const ScaleCase c = GetParam();
  host_.info().scaleXNum = c.xNum;
  host_.info().scaleXDen = c.xDen;
  host_.info().scaleYNum = c.yNum;
  host_.info().scaleYDen = c.yDen;
  setMonoAudio({20000, 0});
  setFixed(kParamThickness, 3);
  setFixed(kParamSoftness, 0.25);
  // The components are given as alpha, red, green, blue. They reach the policy as floats divided
  // by 255, so 51 becomes 0.2.
  setColor(kParamInsideColor, {255, 255, 0, 0});
  setColor(kParamOutsideColor, {0, 0, 51, 255});
  setInt(kParamDisplayedSamples, 1);
  setPopup(kParamDisplayOptions, kStyleDigital);
  setLine(0, 50, 30, 50);
  RecordingPolicy policy;
  ASSERT_EQ(trace(policy), 0);
  EXPECT_EQ(policy.begun, 1);
  // Half the thickness times S: at full resolution, where S is 2, the width is the thickness of 3
  // itself.
  EXPECT_DOUBLE_EQ(policy.style.width, 1.5 * c.scale);
  EXPECT_EQ(policy.style.softness, 0.25); // not scaled
  EXPECT_EQ(policy.style.insideColor.alpha, 1.0f);
  EXPECT_EQ(policy.style.insideColor.red, 1.0f);
  EXPECT_EQ(policy.style.outsideColor.green, 0.2f);
  EXPECT_EQ(policy.style.outsideColor.blue, 1.0f);
  // Positions are the host's, unscaled; only the displacement scales.
  expectSegments(policy.segments, {{0, 50 + c.displacement, 0, 50 + c.displacement}});
}

// Displacement trunc(20000 / 65535 * 50 * S).
INSTANTIATE_TEST_SUITE_P(Factors, ScaleTest,
                         ::testing::Values(ScaleCase{1, 1, 1, 1, 2, 30},
                                           ScaleCase{1, 2, 1, 2, 1, 15},
                                           ScaleCase{3, 0, 1, 4, 3.25, 49}));

// Times are in ticks of timeScale, while duration and offset are in milliseconds. The last two
// fields are the request expected from them.
struct WindowCase {
  uint32_t timeScale;
  int32_t frameTime;
  double durationMs, offsetMs;
  int32_t start, duration;
};

class WindowTest : public TraceTest, public ::testing::WithParamInterface<WindowCase> {};

// Start is the frame time plus the rounded ticks of offset minus half the duration; the duration
// is rounded separately. An offset of 1000 with a duration of 125 gives 937.5 ms, or 28.125 ticks
// at 30 per second, so frame time 60 starts at 88.
TEST_P(WindowTest, AsksForTheWindowInWholeTicks) {
  const WindowCase c = GetParam();
  host_.clearAudio(); // the host then records every request, however large
  host_.setFrame(c.frameTime, 1, c.timeScale, 1);
  setFloat(kParamAudioDuration, c.durationMs);
  setFloat(kParamAudioOffset, c.offsetMs);
  RecordingPolicy policy;
  EXPECT_EQ(trace(policy), 0);
  ASSERT_EQ(host_.audioRequests().size(), 1u);
  EXPECT_EQ(host_.audioRequests()[0].index, kParamAudioLayer);
  // The request keeps the composition's own time scale, which is why start and duration can be
  // compared as whole ticks.
  EXPECT_EQ(host_.audioRequests()[0].timeScale, c.timeScale);
  EXPECT_EQ(host_.audioRequests()[0].start, c.start);
  EXPECT_EQ(host_.audioRequests()[0].duration, c.duration);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Ties round upward: a duration of 100 at 30 ticks per second puts the start at -1.5, which
// becomes -1, where std::lround would give -2. Infinity goes to the limit on its side, and NaN
// counts as 0.
INSTANTIATE_TEST_SUITE_P(
    Windows, WindowTest,
    ::testing::Values(WindowCase{30, 60, 125, 0, 58, 4}, // 60 + round(-1.875), round(3.75)
                      WindowCase{30, 60, 125, 1000, 88, 4}, WindowCase{30, 0, 100, 0, -1, 3},
                      WindowCase{44100, 7, 0, 0, 7, 0},
                      // Values no window can hold saturate instead of wrapping.
                      WindowCase{30, kMax, 125, 1e12, kMax, 4},
                      WindowCase{30, kMin, 125, -1e12, kMin, 4},
                      WindowCase{30, 0, kInf, 0, kMin, kMax}, WindowCase{30, 0, kNaN, kNaN, 0, 0}));

TEST_F(TraceTest, NoAudioDrawsNothingAndSucceeds) {
  host_.clearAudio();
  RecordingPolicy policy;
  EXPECT_EQ(trace(policy), 0);
  EXPECT_TRUE(policy.segments.empty());
  // With nothing fetched there is nothing to ask samples of, so the trace must leave before that
  // call.
  EXPECT_EQ(host_.calls(Op::audioSamples), 0);
}

// Unlike missing audio, an empty window is still fetched, so it has to be released exactly once
// even though nothing is drawn.
TEST_F(TraceTest, AnEmptyWindowDrawsNothingAndSucceeds) {
  setMonoAudio({1000, 2000, 3000});
  setFloat(kParamAudioDuration, 0);
  RecordingPolicy policy;
  EXPECT_EQ(trace(policy), 0);
  EXPECT_TRUE(policy.segments.empty());
  EXPECT_EQ(host_.calls(Op::releaseAudio), 1);
}

// Hands the module what a careless host might: a negative frame count, or no samples for a
// positive one. Both are no audio.
struct SamplesCase {
  int32_t frames;
  bool dropSamples;
};
// The replacement below is a plain function pointer and can't capture anything, so its answer and
// the real function are passed through these variables.
thread_local SamplesCase tAnswer{};
thread_local AudioSamplesFn tRealSamples = nullptr;

// Lets the real function fill in all the outputs, then overwrites the frame count and, if asked,
// the sample pointer. The success code is kept, so the caller can't tell from it that the answer
// is unusable.
Err carelessSamples(EffectRef effect, const void* audio, const void** samples, int32_t* frames,
                    uint32_t* rate, int32_t* bytes, int32_t* channels, int32_t* format) {
  const Err code = tRealSamples(effect, audio, samples, frames, rate, bytes, channels, format);
  *frames = tAnswer.frames;
  if (tAnswer.dropSamples) *samples = nullptr;
  return code;
}

class CarelessSamplesTest : public TraceTest, public ::testing::WithParamInterface<SamplesCase> {};

TEST_P(CarelessSamplesTest, IsNoAudio) {
  setMonoAudio({1000, 2000, 3000});
  setInt(kParamDisplayedSamples, 1);
  tAnswer = GetParam();
  // Saved before the replacement goes in: the other way round, carelessSamples would call itself
  // without end.
  tRealSamples = host_.info().audioSamples;
  host_.info().audioSamples = carelessSamples;
  RecordingPolicy policy;
  // EXPECT rather than ASSERT, so that a failure doesn't skip putting the real function back.
  EXPECT_EQ(trace(policy), 0);
  host_.info().audioSamples = tRealSamples;
  EXPECT_TRUE(policy.segments.empty());
}

// The cases pair a negative count with a valid pointer, and a positive count with a null one, up
// to the largest int32.
INSTANTIATE_TEST_SUITE_P(Answers, CarelessSamplesTest,
                         ::testing::Values(SamplesCase{-5, false}, SamplesCase{kMin, false},
                                           SamplesCase{5, true}, SamplesCase{kMax, true}));

// The path is asked for once, and its absence is no error: the result has to equal that of the
// plain line, style included.
TEST_F(TraceTest, AMissingPathFallsBackToTheStraightLine) {
  setMonoAudio(fourPointAudio());
  setInt(kParamDisplayedSamples, 4);
  setPopup(kParamDisplayOptions, kStyleAnalogLines);
  setLine(0, 50, 30, 50);
  setPath(9); // the host has no path 9
  RecordingPolicy policy;
  ASSERT_EQ(trace(policy), 0);
  EXPECT_EQ(host_.calls(Op::fetchPath), 1);
  expectSegments(policy.segments, expectedSegments(Placement::line, kStyleAnalogLines));
}

// With a point on each of the eleven frames, reports come at 0, 5 and 10, and the total passed is
// the number of frames to read, not the number delivered.
TEST_F(TraceTest, ReportsProgressAtEmittedFramesDivisibleByFive) {
  std::vector<int16_t> audio(12, 100);
  setMonoAudio(audio); // M = 11, D = 11: a point on every frame
  setInt(kParamDisplayedSamples, 11);
  std::vector<std::pair<int32_t, int32_t>> reports;
  host_.setProgress([&](int32_t done, int32_t total) {
    reports.emplace_back(done, total);
    return 0;
  });
  RecordingPolicy policy;
  ASSERT_EQ(trace(policy), 0);
  EXPECT_EQ(reports, (std::vector<std::pair<int32_t, int32_t>>{{0, 11}, {5, 11}, {10, 11}}));
}

// The callback's nonzero result becomes the trace's own. The one segment shows that a point is
// drawn before its frame is reported, and the single report that nothing is asked again after the
// cancel.
TEST_F(TraceTest, ACancelAtTheFirstReportStopsWithOnePointDrawn) {
  setMonoAudio(std::vector<int16_t>(12, 100));
  setInt(kParamDisplayedSamples, 11);
  setPopup(kParamDisplayOptions, kStyleDigital);
  host_.setProgress([](int32_t, int32_t) { return Err{77}; });
  RecordingPolicy policy;
  EXPECT_EQ(trace(policy), 77);
  EXPECT_EQ(policy.segments.size(), 1u);
  EXPECT_EQ(host_.calls(Op::reportProgress), 1);
}

// The policy refuses its first segment. The path has been evaluated once by then, for the starting
// position, and the code 55 must come back unchanged.
TEST_F(TraceTest, AFailingSegmentStopsTheTraceWithItsCode) {
  setMonoAudio(fourPointAudio());
  setInt(kParamDisplayedSamples, 8); // a point on every frame
  setPopup(kParamDisplayOptions, kStyleAnalogDots);
  host_.addPath(3, BezierPath::polyline({{0, 0}, {40, 0}, {40, 40}}, true));
  setPath(3);
  RecordingPolicy policy;
  policy.answer = 55;
  policy.failAt = 1;
  EXPECT_EQ(trace(policy), 55);
  EXPECT_EQ(policy.segments.size(), 1u);
  EXPECT_EQ(host_.calls(Op::pointAtDistance), 1); // no advance after the failure
  EXPECT_EQ(host_.calls(Op::reportProgress), 0);  // nor the report of frame 0
}

TEST(FrameParity, IsDefinedForEveryFrameAndStep) {
  EXPECT_EQ(frameParity(7, 0), 0);
  // Dividing the smallest int32 by -1 overflows 32 bits, so the division has to be done in a wider
  // type; the result, 2^31, is even.
  EXPECT_EQ(frameParity(std::numeric_limits<int32_t>::min(), -1), 0); // 2^31 in 64 bits
  EXPECT_EQ(frameParity(std::numeric_limits<int32_t>::max(), 1), 1);
  // -3 / 2 is -1, and -1 % 2 is -1 in C++; the parity must nevertheless come out as 1.
  EXPECT_EQ(frameParity(-3, 2), 1);
}

// Fourteen fetches in the host's order, each released before the next; then the audio, the
// path walk, and the give-back: the path, both path tables, the segment table, the audio.
TEST_F(TraceTest, TakesAndGivesBackInOrder) {
  setMonoAudio(fourPointAudio());
  setInt(kParamDisplayedSamples, 4);
  host_.addPath(3, BezierPath::polyline({{0, 0}, {40, 0}, {40, 40}}, true));
  setPath(3);
  // Turned on just before the trace, so the log is read for the trace's calls.
  host_.recordCalls(true);
  RecordingPolicy policy;
  ASSERT_EQ(trace(policy), 0);
  std::vector<int32_t> fetched;
  std::vector<Op> sequence;
  // Keeps two views of the log: the parameter indices in order of fetching, and the order of the
  // calls that take or give something back. Other calls are left out, so extra ones don't break
  // the comparison.
  for (const hostsim::CallRecord& call : host_.callLog()) {
    if (call.op == Op::fetchParam) fetched.push_back(call.index);
    if (call.op == Op::fetchParam || call.op == Op::releaseParam || call.op == Op::fetchAudio ||
        call.op == Op::releaseAudio || call.op == Op::fetchPath || call.op == Op::givePathBack ||
        call.op == Op::returnSuite || call.op == Op::unlockHandle || call.op == Op::disposeHandle)
      sequence.push_back(call.op);
  }
  EXPECT_EQ(fetched, (std::vector<int32_t>{11, 5, 4, 14, 15, 12, 13, 2, 3, 7, 8, 6, 9, 10}));
  std::vector<Op> expected;
  for (int i = 0; i < 14; ++i) {
    expected.push_back(Op::fetchParam);
    // Positions 5 and 6 are parameters 12 and 13, the two colours. Their suite goes back while the
    // parameter is still held, before its release.
    if (i == 5 || i == 6) expected.push_back(Op::returnSuite); // the colour suite
    expected.push_back(Op::releaseParam);
  }
  // The audio is taken first and released last, so it stays held while the path and the tables are
  // in use. Unlocking comes before disposing, as both act on the same handle.
  for (Op op : {Op::fetchAudio, Op::fetchPath, Op::givePathBack, Op::returnSuite, Op::returnSuite,
                Op::unlockHandle, Op::disposeHandle, Op::releaseAudio})
    expected.push_back(op);
  EXPECT_EQ(sequence, expected);
}

struct ColorCase {
  PixelF color;
  Pixel8 eight;
  Pixel16 sixteen;
};

// Needs no host: the conversion depends on nothing but the colour passed in.
class StrokeColorTest : public ::testing::TestWithParam<ColorCase> {};

// Colour channels clamp; alpha goes through int32 and keeps its low bits, NaN giving 0.
TEST_P(StrokeColorTest, ConvertsPerDepth) {
  const ColorCase c = GetParam();
  const Pixel8 p8 = strokeColor<Pixel8>(c.color);
  const Pixel16 p16 = strokeColor<Pixel16>(c.color);
  // Compared as arrays of int, so a failure prints all four channels as numbers rather than 8 bit
  // values as characters.
  EXPECT_EQ((std::array<int, 4>{p8.alpha, p8.red, p8.green, p8.blue}),
            (std::array<int, 4>{c.eight.alpha, c.eight.red, c.eight.green, c.eight.blue}));
  EXPECT_EQ((std::array<int, 4>{p16.alpha, p16.red, p16.green, p16.blue}),
            (std::array<int, 4>{c.sixteen.alpha, c.sixteen.red, c.sixteen.green, c.sixteen.blue}));
  const PixelF pf = strokeColor<PixelF>(c.color);
  // The float format takes the colour as it is, without clamping. Comparing bytes lets NaN match
  // itself, which == would not.
  EXPECT_EQ(std::memcmp(&pf, &c.color, sizeof pf), 0);
}

constexpr float kFInf = std::numeric_limits<float>::infinity();
constexpr float kFNaN = std::numeric_limits<float>::quiet_NaN();

// Components stand in the order alpha, red, green, blue. An alpha of 2 gives 510 in 8 bits, whose
// low byte is 254, and 65536 in 16 bits, whose low half is 0. Infinite alpha saturates at the
// largest int32, whose low bits are all ones: 255 and 65535. In the colour channels the same
// infinity clamps to 255 and 32768.
INSTANTIATE_TEST_SUITE_P(
    Colors, StrokeColorTest,
    ::testing::Values(ColorCase{{1, 1, 0.5f, 0}, {255, 255, 128, 0}, {32768, 32768, 16384, 0}},
                      ColorCase{{0.2f, -0.2f, 1.5f, kFNaN}, {51, 0, 255, 0}, {6554, 0, 32768, 0}},
                      // 1.5 * 255 + 0.5 = 383 -> 127; -0.2 * 255 + 0.5 = -50.5 -> -50 -> 206.
                      ColorCase{{1.5f, 0, 0, 0}, {127, 0, 0, 0}, {49152, 0, 0, 0}},
                      ColorCase{{-0.2f, 0, 0, 0}, {206, 0, 0, 0}, {58983, 0, 0, 0}},
                      ColorCase{{2.0f, kFInf, -kFInf, 0}, {254, 255, 0, 0}, {0, 32768, 0, 0}},
                      ColorCase{{kFNaN, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
                      ColorCase{{kFInf, 0, 0, 0}, {255, 0, 0, 0}, {65535, 0, 0, 0}}));

} // namespace
} // namespace phonarc::testing
