// Random frames: parameter values over their whole types, odd buffers, times, scale factors,
// aspect ratios and paths, through every command of the module linked in. Shared by the seeded
// driver of the test suite and the libFuzzer target.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "declare/params.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "support/linked_module.h"

namespace test_support {

using namespace phonarc;

using hostsim::BezierPath;
using hostsim::Depth;
using hostsim::Image;

// Random values from any uniform random bit generator: a seeded engine, or the bytes of a
// fuzzer's input.
template <class Bits> class Rng {
public:
  explicit Rng(Bits bits) : g_(std::move(bits)) {}

  int32_t range(int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(g_);
  }
  double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(g_);
  }
  bool chance(double p) { return uniform(0, 1) < p; }
  template <class T> T pick(std::initializer_list<T> values) {
    return *(values.begin() + range(0, static_cast<int32_t>(values.size()) - 1));
  }

  // Leaning to 0, small values and the ends of the type.
  int32_t anyInt32() {
    switch (range(0, 4)) {
    case 0:
      return range(-3, 3);
    case 1:
      return range(-1000, 1000);
    case 2:
      return pick<int32_t>(
          {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
           std::numeric_limits<int32_t>::min() + 1, std::numeric_limits<int32_t>::max() - 1});
    default:
      return static_cast<int32_t>(g_());
    }
  }
  // Each value is a usual one (from lo to hi) or, now and then, anything of its type: most
  // frames then carry one or two wild values among sane ones and still get as far as drawing.
  static constexpr double kWild = 0.08;
  int32_t usualOrAny(int32_t lo, int32_t hi) { return chance(kWild) ? anyInt32() : range(lo, hi); }
  Fixed fixedUsualOrAny(double lo, double hi) {
    return chance(kWild) ? anyInt32() : static_cast<Fixed>(uniform(lo, hi) * 65536.0);
  }
  double anyDouble(double lo, double hi) {
    if (!chance(kWild)) return uniform(lo, hi);
    return pick<double>({std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), 0.0, -0.0, 1e300, -1e300,
                         std::numeric_limits<double>::denorm_min(), 4e9, -4e9});
  }
  int16_t sample() {
    return chance(0.3) ? pick<int16_t>({32767, -32768, 0, -1})
                       : static_cast<int16_t>(range(-32768, 32767));
  }

private:
  Bits g_;
};

enum class Command { classic, smart, preRender, exportSegments };

template <class R> Depth anyDepth(R& rng) {
  return rng.pick({Depth::bits8, Depth::bits16, Depth::bits32});
}

template <class R> Image anyImage(R& rng, Depth depth) {
  const int32_t width = rng.usualOrAny(8, 40) & 63, height = rng.usualOrAny(8, 40) & 63;
  const int32_t pixel = hostsim::pixelSizeOf(depth), channel = pixel / 4;
  const int32_t stride = rng.chance(0.5) ? 0 : width * pixel + channel * rng.range(0, 5);
  Image image(width, height, depth, stride);
  PixelBuffer& b = image.buffer();
  if (rng.chance(0.3))
    b.activeRect = {rng.usualOrAny(-50, 60), rng.usualOrAny(-50, 60), rng.usualOrAny(-10, 90),
                    rng.usualOrAny(-10, 90)};
  b.layerOffsetX = rng.usualOrAny(-3, 3);
  b.layerOffsetY = rng.usualOrAny(-3, 3);
  return image;
}

template <class R> BezierPath anyPath(R& rng) {
  std::vector<hostsim::Vec2> points;
  const int32_t count = rng.range(0, 6);
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0 && rng.chance(0.2)) { // a zero-length segment
      points.push_back(points.back());
      continue;
    }
    points.push_back({rng.anyDouble(-5, 30), rng.anyDouble(-5, 30)});
  }
  BezierPath path = BezierPath::polyline(points, rng.chance(0.5));
  if (count == 0) path.start = {rng.anyDouble(-5, 30), rng.anyDouble(-5, 30)};
  return path;
}

struct FrameOutcome {
  bool setUp = false;    // global and parameter set-up succeeded
  bool drew = false;     // the command got as far as drawing or sending a segment
  bool intact = false;   // no byte beside the pixels of the output or the layer changed
  bool released = false; // nothing held after the command, nor after tear-down
  std::string held;      // what was, if anything
};

// One random frame through one random command.
template <class R> FrameOutcome runRandomFrame(R& rng) {
  FrameOutcome outcome;
  const hostsim::Module module = linkedModule();
  hostsim::Host host(module);
  if (host.globalSetup() != 0 || host.paramsSetup() != 0) return outcome;
  outcome.setUp = true;
  host.setLimits(uint64_t{1} << 22, int64_t{1} << 15);

  // Host values.
  host.setFrame(
      rng.usualOrAny(-100, 1000), rng.usualOrAny(0, 3000),
      rng.chance(R::kWild)
          ? rng.template pick<uint32_t>({0, 1, 4294967295u, static_cast<uint32_t>(rng.anyInt32())})
          : rng.template pick<uint32_t>({30, 600, 30000, 44100}),
      rng.chance(R::kWild) ? rng.template pick<int32_t>({0, -1, rng.anyInt32()})
                           : rng.template pick<int32_t>({1, 1001}));
  HostCallInfo& info = host.info();
  info.renderQuality = rng.template pick<int32_t>({0, 1, 1, 1, 2, -1});
  const auto factor = [&](int32_t& num, uint32_t& den) {
    if (!rng.chance(R::kWild)) {
      num = 1;
      den = rng.template pick<uint32_t>({1, 2, 4});
    } else {
      num = rng.anyInt32();
      den = static_cast<uint32_t>(rng.anyInt32());
    }
  };
  factor(info.scaleXNum, info.scaleXDen);
  factor(info.scaleYNum, info.scaleYDen);
  factor(info.pixelAspectNum, info.pixelAspectDen);

  // Audio and paths.
  if (rng.chance(0.85)) {
    hostsim::AudioClip clip;
    const int32_t frames = rng.range(0, 20000);
    for (int32_t i = 0; i < 2 * frames; ++i) clip.samples.push_back(rng.sample());
    host.setAudio(std::move(clip));
  } else {
    host.clearAudio();
  }
  const int32_t pathId = rng.template pick<int32_t>({0, 0, 3, 3, 8, rng.anyInt32()});
  host.addPath(3, anyPath(rng));

  // Parameters.
  const auto slot = [&](int32_t index) -> ParamSlot& { return host.param(index); };
  slot(kParamRandomSeed).u.intSlider.value = rng.anyInt32();
  slot(kParamDisplayedSamples).u.intSlider.value = rng.usualOrAny(1, 60);
  slot(kParamPath).u.path.pathId = pathId;
  slot(kParamWaveformOptions).u.popup.value = rng.usualOrAny(1, 3);
  slot(kParamDisplayOptions).u.popup.value = rng.usualOrAny(1, 3);
  for (int32_t index : {kParamInsideColor, kParamOutsideColor})
    slot(index).u.color.value = {
        static_cast<uint8_t>(rng.range(0, 255)), static_cast<uint8_t>(rng.range(0, 255)),
        static_cast<uint8_t>(rng.range(0, 255)), static_cast<uint8_t>(rng.range(0, 255))};
  for (int32_t index : {kParamStartPoint, kParamEndPoint}) {
    slot(index).u.point.x = rng.fixedUsualOrAny(-5, 30);
    slot(index).u.point.y = rng.fixedUsualOrAny(-5, 30);
  }
  // Up to 700 ms: at least a tick at 30 ticks per second, at most 2^15 sample frames.
  slot(kParamAudioDuration).u.floatSlider.value = rng.anyDouble(0, 700);
  slot(kParamAudioOffset).u.floatSlider.value = rng.anyDouble(-50, 50);
  slot(kParamMaximumHeight).u.fixedSlider.value = rng.fixedUsualOrAny(0, 100);
  slot(kParamThickness).u.fixedSlider.value = rng.fixedUsualOrAny(0, 12);
  slot(kParamSoftness).u.fixedSlider.value = rng.fixedUsualOrAny(0, 1);
  slot(kParamCompositeOnOriginal).u.checkbox.value = rng.template pick<int32_t>({0, 1, 0x100, -1});

  const Command command = rng.pick({Command::classic, Command::classic, Command::smart,
                                    Command::smart, Command::preRender, Command::exportSegments});
  const Depth depth = anyDepth(rng);
  Image output = anyImage(rng, depth);
  const bool withLayer = rng.chance(0.7);
  Image layer = rng.chance(0.7) ? Image(output.width(), output.height(), depth)
                                : anyImage(rng, rng.chance(R::kWild) ? anyDepth(rng) : depth);
  host.setLayerOpaque(rng.chance(0.5));
  host.setLayerPixelsMissing(rng.chance(0.1));
  if (rng.chance(0.05)) host.setAbort([] { return Err{5}; });
  if (rng.chance(0.05)) host.setProgress([](int32_t, int32_t) { return Err{6}; });

  switch (command) {
  case Command::classic:
    (void)host.renderClassic(output, withLayer ? &layer : nullptr);
    break;
  case Command::smart:
    (void)host.smartRender(output, withLayer ? &layer : nullptr);
    break;
  case Command::preRender: {
    PreRenderOutput out{};
    (void)host.preRender({rng.anyInt32(), rng.anyInt32(), rng.anyInt32(), rng.anyInt32()}, out,
                         withLayer ? &layer : nullptr);
    break;
  }
  case Command::exportSegments: {
    std::vector<hostsim::Host::Segment> segments;
    (void)host.exportSegments(segments);
    break;
  }
  }
  outcome.drew = host.calls(hostsim::Op::checkAbort) > 0 || host.calls(hostsim::Op::addSegment) > 0;
  outcome.intact = output.paddingIntact() && layer.paddingIntact();
  outcome.released = host.nothingHeld();
  if (!outcome.released) outcome.held = host.heldReport();
  outcome.released = host.globalTeardown() == 0 && outcome.released && host.nothingHeld();
  if (outcome.held.empty() && !outcome.released) outcome.held = host.heldReport();
  return outcome;
}
} // namespace test_support
