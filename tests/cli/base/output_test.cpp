/*
 * Checks how an output name and a requested depth decide what a render writes, and how the
 * progress line reads. A frame pattern turns a frame number into a file name, while planOutput
 * picks the kind, the render depth and whether one image is meant. The table of cases feeds a
 * single parameterized test, and combinations that do not fit must throw UsageError.
 */
#include "base/output.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/progress.h"

namespace sonotrace {
namespace {

using hostsim::Depth;

TEST(FramePattern, NumbersFramesWithoutPrintf) {
  FramePattern p;
  // The width is a minimum: 7 is padded to five digits, while 1234567 keeps all seven.
  ASSERT_TRUE(parseFramePattern("f_%05d.png", p));
  EXPECT_EQ(p.name(7), "f_00007.png");
  EXPECT_EQ(p.name(1234567), "f_1234567.png");
  ASSERT_TRUE(parseFramePattern("100%%_%d.png", p));
  EXPECT_EQ(p.name(3), "100%_3.png");
  // A width needs its leading zero, so %5d is refused; %%d is an escaped percent sign before a
  // plain d and holds no number.
  for (const char* bad :
       {"f.png", "f_%s.png", "f_%d_%d.png", "f_%5d.png", "f_%n.png", "f_%", "%%d"})
    EXPECT_FALSE(parseFramePattern(bad, p)) << bad;
}

struct PlanCase {
  const char* output;
  // 0 leaves the choice to the format: 8 bits for PNG and MP4, 16 for MOV, 32 for EXR.
  int depth;
  OutputKind kind;
  Depth renderDepth;
  bool single;
};

class OutputPlanning : public testing::TestWithParam<PlanCase> {};

TEST_P(OutputPlanning, FollowsTheNameAndDepth) {
  const OutputPlan plan = planOutput(GetParam().output, GetParam().depth);
  EXPECT_EQ(plan.kind, GetParam().kind);
  EXPECT_EQ(plan.depth, GetParam().renderDepth);
  EXPECT_EQ(plan.single, GetParam().single);
}

// A bare name is a folder, whose frames turn from PNG to EXR at depth 32. The bare word null
// discards, but ./null is a folder.
INSTANTIATE_TEST_SUITE_P(
    Forms, OutputPlanning,
    testing::Values(PlanCase{"frames", 0, OutputKind::pngFrames, Depth::bits8, false},
                    PlanCase{"frames/", 16, OutputKind::pngFrames, Depth::bits16, false},
                    PlanCase{"frames", 32, OutputKind::exrFrames, Depth::bits32, false},
                    PlanCase{"out/f_%05d.png", 16, OutputKind::pngFrames, Depth::bits16, false},
                    PlanCase{"out/f_%04d.EXR", 0, OutputKind::exrFrames, Depth::bits32, false},
                    PlanCase{"still.png", 0, OutputKind::pngFrames, Depth::bits8, true},
                    PlanCase{"still.exr", 32, OutputKind::exrFrames, Depth::bits32, true},
                    PlanCase{"clip.mp4", 0, OutputKind::video, Depth::bits8, false},
                    PlanCase{"clip.mov", 0, OutputKind::video, Depth::bits16, false},
                    PlanCase{"clip.webm", 0, OutputKind::video, Depth::bits8, false},
                    PlanCase{"frame.svg", 0, OutputKind::svg, Depth::bits8, false},
                    PlanCase{"-", 0, OutputKind::video, Depth::bits8, false},
                    PlanCase{"null", 16, OutputKind::discard, Depth::bits16, false},
                    PlanCase{"./null", 0, OutputKind::pngFrames, Depth::bits8, false}));

TEST(OutputPlanning, HalfFloatExrIsAFloatRender) {
  EXPECT_FALSE(planOutput("f_%d.exr", 0).exr.half);
  const OutputPlan half = planOutput("f_%d.exr", 16);
  EXPECT_TRUE(half.exr.half);
  EXPECT_EQ(half.depth, Depth::bits32);
}

TEST(OutputPlanning, FolderFramesAreNumberedFromTheFrameIndex) {
  const OutputPlan plan = planOutput("frames", 0);
  EXPECT_EQ(plan.frameFile(42), std::filesystem::path("frames/frame_00042.png"));
}

TEST(OutputPlanning, RejectsFormsAndDepthsThatDoNotGoTogether) {
  for (const auto& [output, depth] : std::vector<std::pair<const char*, int>>{
           {"notes.txt", 0}, {"f_%d_%d.png", 0}, {"f.png", 32}, {"f.exr", 8}, {"f", 12}, {"", 0}})
    EXPECT_THROW(planOutput(output, depth), UsageError) << output << " --depth " << depth;
}

TEST(ProgressLine, ShowsFramesRateAndTimeLeft) {
  EXPECT_EQ(progressText(30, 120, 1.0), "30/120 frames  30.0 fps  0:03 left");
  // 99999 frames remain at 1 fps, which is 27 h, 46 min and 39 s.
  EXPECT_EQ(progressText(1, 100000, 1.0), "1/100000 frames  1.0 fps  27:46:39 left");
  EXPECT_EQ(progressText(0, 10, 0.0), "0/10 frames  0.0 fps  --:-- left");
  EXPECT_EQ(progressText(10, 10, 2.0), "10/10 frames  5.0 fps  0:00 left");
}

} // namespace
} // namespace sonotrace
