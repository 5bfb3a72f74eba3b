// Every host operation of the spectrum effect's classic render, smart render and export, made to
// fail on every one of its calls in turn: the command answers by the first-code-wins rule and
// gives back everything it took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spectarc/spectarc_fixture.h"

namespace phonarc::spectarc::testing {
namespace {

using hostsim::BezierPath;
using hostsim::Depth;
using hostsim::Image;
using hostsim::Op;

// The runs swept: each render command and the export, and a smart render of a fixed page.
enum class Command { classic, smart, smartPage, exportSegments };

const char* nameOf(Command c) {
  switch (c) {
  case Command::classic:
    return "classic";
  case Command::smart:
    return "smart";
  case Command::smartPage:
    return "page";
  case Command::exportSegments:
    return "export";
  }
  return "?";
}

constexpr Err kInjected = 3037;

// A small frame of each command: bars composited along an open path (classic), a spectrogram on
// the line (smart, 16 bits; its shades each begin a stroke), a fixed spectrogram coloured by band
// whose page of 100 s is fetched in five parts (smart) and lines with held peaks along the path
// (export), few bands, a short history and a high floor to keep the number of calls small.
bool isSmart(Command command) {
  return command == Command::smart || command == Command::smartPage;
}

class SweepRun {
public:
  explicit SweepRun(Command command)
      : command_(command),
        output_(24, 24, isSmart(command) ? Depth::bits16 : Depth::bits8),
        layer_(24, 24, output_.depth()) {
    auto& s = spectrum_;
    s.host().setAudio(toneOf(1000, 0.5));
    s.atFrame(isSmart(command) ? 1 : 6); // a spectrogram of two hops of sound
    s.setInt(kParamBands, 4);
    s.setPopup(kParamFftSize, 1); // 512
    s.setFloat(kParamRelease, 5);
    s.setFloat(kParamAttack, 1);
    s.setFixed(kParamMaximumHeight, 10);
    s.setFixed(kParamThickness, 2);
    s.setLine(2, 20, 22, 20);
    s.host().param(kParamCompositeOnOriginal).u.checkbox.value = 1;
    s.setFloat(kParamFloor, -30);
    s.setFloat(kParamCeiling, -10);
    s.setFloat(kParamPeakHold, 20);
    s.setPopup(kParamStyle, isSmart(command)                     ? kStyleSpectrogram
                            : command == Command::exportSegments ? kStyleLines
                                                                 : kStyleBars);
    if (command == Command::smartPage) {
      s.setPopup(kParamSpectrogram, kSpectrogramFixed);
      s.setFloat(kParamTimeSpan, 100000);
      s.setPopup(kParamColorBy, kColorByBand);
    }
    if (!isSmart(command)) {
      s.host().addPath(4, BezierPath::polyline({{2, 2}, {20, 3}, {20, 20}}, false));
      s.host().param(kParamPath).u.path.pathId = 4;
    }
    s.host().resetCounts();
  }

  bool setUp() const { return spectrum_.ok(); }
  hostsim::Host& host() { return spectrum_.host(); }
  Err run() {
    switch (command_) {
    case Command::classic:
      return host().renderClassic(output_, &layer_);
    case Command::smart:
    case Command::smartPage:
      return host().smartRender(output_, &layer_);
    case Command::exportSegments:
      return host().exportSegments(segments_);
    }
    return -1;
  }
  bool buffersIntact() const { return output_.paddingIntact() && layer_.paddingIntact(); }

private:
  Command command_;
  SpectrumHost spectrum_;
  Image output_, layer_;
  std::vector<hostsim::Host::Segment> segments_;
};

struct FaultCase {
  Command command;
  Op op;
  int64_t nth;
};

// The answers a failure may give: those whose answer is not looked at give 0; the releases of a
// path walk's preparations that are given back on a path already failing may give either.
bool expected(const FaultCase& c, Err result) {
  switch (c.op) {
  case Op::fillPixels:
  case Op::returnSuite:
  case Op::unlockHandle:
  case Op::disposeHandle:
  case Op::squareRoot:
  case Op::formatText:
  case Op::copyText:
    return result == 0;
  case Op::newHandle:
  case Op::lockHandle:
    return result == kErrOutOfMemory;
  case Op::obtainSuite:
    return result == kErrBadCallbackParam;
  case Op::releaseSegmentPrep:
    return result == 0 || result == kInjected;
  default:
    return result == kInjected;
  }
}

std::vector<FaultCase> sweepCases() {
  std::vector<FaultCase> cases;
  for (Command command :
       {Command::classic, Command::smart, Command::smartPage, Command::exportSegments}) {
    SweepRun clean(command);
    if (!clean.setUp() || clean.run() != 0) {
      ADD_FAILURE() << "the clean " << nameOf(command) << " run fails";
      continue;
    }
    for (Op op : hostsim::allOps())
      for (int64_t nth = 1; nth <= clean.host().calls(op); ++nth)
        cases.push_back({command, op, nth});
  }
  return cases;
}

class SpectrumFaultSweep : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SpectrumFaultSweep, AnswersTheFirstCodeAndGivesEverythingBack) {
  const FaultCase c = GetParam();
  SweepRun run(c.command);
  ASSERT_TRUE(run.setUp());
  run.host().failOn(c.op, c.nth, kInjected);
  const Err result = run.run();
  EXPECT_TRUE(expected(c, result)) << result;
  EXPECT_TRUE(run.host().nothingHeld()) << run.host().heldReport();
  EXPECT_TRUE(run.buffersIntact());
}

INSTANTIATE_TEST_SUITE_P(EveryCall, SpectrumFaultSweep, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(nameOf(info.param.command)) + "_" +
                                  hostsim::opName(info.param.op) + "_" +
                                  std::to_string(info.param.nth);
                         });

} // namespace
} // namespace phonarc::spectarc::testing
