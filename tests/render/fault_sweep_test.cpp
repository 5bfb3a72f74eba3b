// Every host operation of a classic render, a smart render and an export made to fail on every
// one of its calls in turn: the command answers by the first-code-wins rule and gives back
// everything it took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/trace_fixture.h"

namespace phonarc::testing {
namespace {

using namespace test_support;

using hostsim::BezierPath;
using hostsim::Depth;
using hostsim::Host;
using hostsim::Image;
using hostsim::Op;

enum class Command { classic, smart, exportSegments };

const char* nameOf(Command c) {
  switch (c) {
  case Command::classic:
    return "classic";
  case Command::smart:
    return "smart";
  case Command::exportSegments:
    return "export";
  }
  return "?";
}

constexpr Err kInjected = 3037;
constexpr int32_t kPathSegments = 2;

// One effect, set up, with a small frame: composited, along an open path (whose walk runs off
// its end, so only the first point's preparation release goes unanswered) or the line, with the
// hard scan to keep the number of calls small.
class SweepRun {
public:
  explicit SweepRun(Command command)
      : command_(command),
        output_(12, 12, command == Command::smart ? Depth::bits16 : Depth::bits8),
        layer_(12, 12, output_.depth()) {
    ok_ = host_.globalSetup() == 0 && host_.paramsSetup() == 0;
    host_.setFrame(0, 1, 44100, 1);
    host_.info().renderQuality = 0;
    std::vector<std::pair<int16_t, int16_t>> frames;
    for (int i = 0; i < 9; ++i) frames.emplace_back(i % 2 ? 9000 : -7000, 100);
    host_.setAudio(stereo(frames));
    const double ms = 9 * 1000.0 / 44100.0;
    slot(kParamAudioDuration).u.floatSlider.value = ms;
    slot(kParamAudioOffset).u.floatSlider.value = ms / 2;
    slot(kParamDisplayedSamples).u.intSlider.value = 4;
    slot(kParamRandomSeed).u.intSlider.value = 3;
    slot(kParamThickness).u.fixedSlider.value = fixed(2);
    slot(kParamMaximumHeight).u.fixedSlider.value = fixed(8);
    slot(kParamCompositeOnOriginal).u.checkbox.value = 1;
    slot(kParamDisplayOptions).u.popup.value =
        command == Command::smart ? kStyleDigital : kStyleAnalogLines;
    slot(kParamStartPoint).u.point = {fixed(1), fixed(6), {}, 0, 0, 0};
    slot(kParamEndPoint).u.point = {fixed(11), fixed(7), {}, 0, 0, 0};
    if (command != Command::smart) {
      host_.addPath(4, BezierPath::polyline({{2, 2}, {9, 3}, {9, 10}}, false));
      slot(kParamPath).u.path.pathId = 4;
    }
    host_.resetCounts();
  }
  ~SweepRun() { (void)host_.globalTeardown(); }

  bool setUp() const { return ok_; }
  Host& host() { return host_; }
  Err run() {
    switch (command_) {
    case Command::classic:
      return host_.renderClassic(output_, &layer_);
    case Command::smart:
      return host_.smartRender(output_, &layer_);
    case Command::exportSegments:
      return host_.exportSegments(segments_);
    }
    return -1;
  }
  bool buffersIntact() const { return output_.paddingIntact() && layer_.paddingIntact(); }

private:
  ParamSlot& slot(int32_t index) { return host_.param(index); }

  Command command_;
  hostsim::Module module_ = hostsim::Module::linked(&EffectMainExtra, &PluginDataEntryFunction);
  Host host_{module_};
  Image output_, layer_;
  std::vector<Host::Segment> segments_;
  bool ok_ = false;
};

struct FaultCase {
  Command command;
  Op op;
  int64_t nth;
};

// What the command answers when `op` fails on its nth call.
Err expectedResult(const FaultCase& c) {
  switch (c.op) {
  case Op::fillPixels:   // its answer is not looked at
  case Op::returnSuite:  // nor the locator's
  case Op::unlockHandle: // these answer nothing
  case Op::disposeHandle:
  case Op::squareRoot: // NaN: the geometry has no direction, nothing fails
  case Op::formatText:
  case Op::copyText:
    return 0;
  case Op::newHandle: // no memory for the segment table
  case Op::lockHandle:
    return kErrOutOfMemory;
  case Op::obtainSuite: // no table
    return kErrBadCallbackParam;
  case Op::releaseSegmentPrep:
    // After the measuring releases, the first point's release, whose answer is ignored.
    return c.nth == kPathSegments + 1 ? 0 : kInjected;
  default:
    return kInjected;
  }
}

std::vector<FaultCase> sweepCases() {
  std::vector<FaultCase> cases;
  for (Command command : {Command::classic, Command::smart, Command::exportSegments}) {
    SweepRun clean(command);
    if (!clean.setUp() || clean.run() != 0) {
      ADD_FAILURE() << "the clean " << nameOf(command) << " run fails";
      continue;
    }
    if (command != Command::smart &&
        clean.host().calls(Op::releaseSegmentPrep) != 2 * kPathSegments + 1)
      ADD_FAILURE() << "the " << nameOf(command) << " walk does not run off the path's end";
    for (Op op : hostsim::allOps())
      for (int64_t nth = 1; nth <= clean.host().calls(op); ++nth)
        cases.push_back({command, op, nth});
  }
  return cases;
}

class FaultSweepTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultSweepTest, AnswersTheFirstCodeAndGivesEverythingBack) {
  const FaultCase c = GetParam();
  SweepRun run(c.command);
  ASSERT_TRUE(run.setUp());
  run.host().failOn(c.op, c.nth, kInjected);
  EXPECT_EQ(run.run(), expectedResult(c));
  EXPECT_TRUE(run.host().nothingHeld()) << run.host().heldReport();
  EXPECT_TRUE(run.buffersIntact());
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultSweepTest, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(nameOf(info.param.command)) + "_" +
                                  hostsim::opName(info.param.op) + "_" +
                                  std::to_string(info.param.nth);
                         });

} // namespace
} // namespace phonarc::testing
