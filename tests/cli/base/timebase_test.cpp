/*
 * Checks the exact rational arithmetic that turns typed rates, ranges and times, and sample
 * counts, into frame numbers and 32-bit frame times. The rate and range suites are driven by value
 * tables, so a new case is one more row there; the other tests call the functions directly. Range
 * and time-flag cases assume 30 fps and 120 frames, so the last valid frame is 119. Refused user
 * text must raise UsageError, except from parseMoment, which returns false.
 */
#include "base/timebase.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/errors.h"

namespace sonotrace {
namespace {

struct FpsCase {
  const char* text;
  int64_t num, den;
};

class FpsParse : public testing::TestWithParam<FpsCase> {};

TEST_P(FpsParse, IsExact) {
  const Rational fps = parseFps(GetParam().text);
  EXPECT_EQ(fps, (Rational{GetParam().num, GetParam().den})) << GetParam().text;
}

// Rounded broadcast spellings map to their 1001 fraction: 23.976 and 23.98 both give 24000/1001.
// Other decimals stay exact and reduced, so 29.95 is 599/20, not 30000/1001.
INSTANTIATE_TEST_SUITE_P(
    Rates, FpsParse,
    testing::Values(FpsCase{"30", 30, 1}, FpsCase{"25", 25, 1}, FpsCase{"23.976", 24000, 1001},
                    FpsCase{"23.98", 24000, 1001}, FpsCase{"29.97", 30000, 1001},
                    FpsCase{"59.94", 60000, 1001}, FpsCase{"119.88", 120000, 1001},
                    FpsCase{"12.5", 25, 2}, FpsCase{"25.00", 25, 1}, FpsCase{"29.95", 599, 20},
                    FpsCase{"30000/1001", 30000, 1001}, FpsCase{"50/2", 25, 1}));

TEST(FpsParse, RejectsWhatIsNoRate) {
  // The long values probe overflow: 18446744074 scaled by its nine decimals just exceeds 2^64 and
  // would wrap to 290448384, which reads as a believable 0.29 fps.
  for (const char* bad :
       {"", "0", "0.0", "-30", "abc", "1e3", "30/0", "30.", ".5x", "1001", "30 fps",
        "1/3000000000000", "18446744074.000000000", "999999999999999.999999999"}) {
    EXPECT_THROW(parseFps(bad), UsageError) << bad;
  }
}

TEST(Timebase, FrameTimesAreExactMultiplesOfTheFrameDuration) {
  for (const Rational fps :
       {Rational{24000, 1001}, Rational{30, 1}, Rational{60000, 1001}, Rational{25, 2}}) {
    // The count is the same for each rate, so at 12.5 fps it spans 51840 seconds. With the 60
    // second margin below, that caps timeScale near 41377, less than one tick per 44.1 kHz sample.
    const int64_t frames = 3 * 3600 * 60; // three hours at up to 60 fps
    const Timebase tb = chooseTimebase(fps, frames);
    // frame k at exactly k / fps seconds: frameTime / timeScale == k * den / num
    for (const int64_t k : {int64_t{0}, int64_t{1}, int64_t{1001}, frames - 1}) {
      // Cross-multiplying avoids a division that could hide a remainder.
      EXPECT_EQ(static_cast<__int128>(tb.frameTime(k)) * fps.num,
                static_cast<__int128>(k) * fps.den * tb.timeScale)
          << fps.num << "/" << fps.den << " frame " << k;
    }
    // The last frame and the farthest audio window the module may ask for still fit int32.
    EXPECT_LE(int64_t{tb.frameTime(frames - 1)} + 60 * int64_t{tb.timeScale},
              std::numeric_limits<int32_t>::max());
  }
}

TEST(Timebase, ShortFilesGetSampleExactTicks) {
  const Timebase tb = chooseTimebase(Rational{30, 1}, 300);
  // Ten seconds leave room for a scale divisible by 44100, which puts each sample on a whole tick.
  EXPECT_EQ(tb.timeScale % 44100, 0u);
  EXPECT_EQ(tb.timeScale / 30 * 1, static_cast<uint32_t>(tb.frameStep));
}

TEST(Timebase, TooManyFramesIsAClearFailure) {
  try {
    // Even at one tick per frame, 2^32 frames cannot fit in int32.
    chooseTimebase(Rational{60, 1}, int64_t{1} << 32);
    FAIL() << "expected a failure";
  } catch (const Failure& e) {
    EXPECT_NE(std::string(e.what()).find("32-bit frame times"), std::string::npos) << e.what();
  }
}

TEST(Timebase, FramesCoverTheAudio) {
  EXPECT_EQ(framesForSamples(44100, Rational{30, 1}), 30);
  // One sample past a full second needs another frame, and no audio still gives one.
  EXPECT_EQ(framesForSamples(44101, Rational{30, 1}), 31);
  EXPECT_EQ(framesForSamples(0, Rational{30, 1}), 1);
  EXPECT_EQ(framesForSamples(44100 * 10, Rational{30000, 1001}), 300); // 299.7 -> 300
}

struct RangeCase {
  const char* text;
  int64_t first, last;
};

class RangeParse : public testing::TestWithParam<RangeCase> {};

TEST_P(RangeParse, SelectsFrames) {
  EXPECT_EQ(parseRange(GetParam().text, Rational{30, 1}, 120),
            (FrameRange{GetParam().first, GetParam().last}))
      << GetParam().text;
}

// A frame number as the end is included, a time as the end is not: 1s-2s stops at 59. A start time
// between frames rounds up, so 0.01s (0.3 frames) starts at 1.
INSTANTIATE_TEST_SUITE_P(Forms, RangeParse,
                         testing::Values(RangeCase{"0-9", 0, 9}, RangeCase{"5-", 5, 119},
                                         RangeCase{"7", 7, 7}, RangeCase{"1s-2s", 30, 59},
                                         RangeCase{"1.5s-3s", 45, 89}, RangeCase{"0s-", 0, 119},
                                         RangeCase{"0.01s-1", 1, 1}, RangeCase{"119", 119, 119},
                                         RangeCase{"0:01-0:02.5", 30, 74},
                                         RangeCase{"00:00:03-", 90, 119}, RangeCase{"1s", 30, 30}));

TEST(RangeParse, RejectsMalformedEmptyAndPastTheEnd) {
  // 1s-1s is empty because its end is excluded, and 5s is frame 150, past the end.
  for (const char* bad : {"", "9-3", "0-120", "120", "a-b", "-5", "1.5-3", "1s-1s", "5s-", "1--2",
                          "0:60", "1:2:3:4", "0:-1", ":5", "1:", "99999999999999999999"}) {
    EXPECT_THROW(parseRange(bad, Rational{30, 1}, 120), UsageError) << bad;
  }
}

TEST(Moment, ReadsFramesSecondsAndClockTimesExactly) {
  const struct {
    const char* text;
    bool isFrame;
    int64_t frame;
    Rational seconds;
  } cases[] = {
      {"42", true, 42, {}},
      {"5s", false, 0, {5, 1}},
      {"0.25s", false, 0, {1, 4}},
      {"1:23.5", false, 0, {167, 2}},
      {"01:02:03.25", false, 0, {14893, 4}},
      {"90:00", false, 0, {5400, 1}},
  };
  for (const auto& c : cases) {
    Moment m;
    ASSERT_TRUE(parseMoment(c.text, m)) << c.text;
    EXPECT_EQ(m.isFrame, c.isFrame) << c.text;
    if (c.isFrame)
      EXPECT_EQ(m.frame, c.frame) << c.text;
    else
      EXPECT_EQ(m.seconds, c.seconds) << c.text;
  }
  // The hour count times 3600 just exceeds int64; the .5s value has a whole part that fits, but
  // not once expressed in halves.
  for (const char* bad : {"", "s", "1.5", "-1", "1:60", "1:00:60", "2562047788015216:00:00",
                          "9223372036854775807.5s", "1e3s", " 5s"}) {
    Moment m;
    EXPECT_FALSE(parseMoment(bad, m)) << bad;
  }
}

TEST(TimeFlag, PicksTheFrameShowingTheMoment) {
  EXPECT_EQ(parseTimeFlag("7", Rational{30, 1}, 120), 7);
  // 1.99 s is 59.7 frames, floored here, unlike a range start.
  EXPECT_EQ(parseTimeFlag("0:01.99", Rational{30, 1}, 120), 59);
  EXPECT_THROW(parseTimeFlag("120", Rational{30, 1}, 120), UsageError);
  try {
    parseTimeFlag("1.5", Rational{30, 1}, 120);
    FAIL() << "a bare decimal is no frame number";
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find("for seconds write 1.5s"), std::string::npos) << e.what();
  }
}

TEST(FrameAtSeconds, FloorsToTheFrameShowingTheInstant) {
  EXPECT_EQ(frameAtSeconds(Rational{0, 1}, Rational{30, 1}), 0);
  EXPECT_EQ(frameAtSeconds(Rational{1, 1}, Rational{30000, 1001}), 29); // 29.97
  // The product is exactly 30; a rounding error just below it would floor to 29.
  EXPECT_EQ(frameAtSeconds(Rational{1001, 1000}, Rational{30000, 1001}), 30);
}

} // namespace
} // namespace sonotrace
