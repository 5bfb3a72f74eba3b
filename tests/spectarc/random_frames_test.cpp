// Seeded random frames of the spectrum effect: every declared parameter given a value over its
// whole type now and then, odd buffer sizes, times and scale factors, through every command.
// Nothing may crash, hang, write outside its buffer or stay held.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "spectarc/spectarc_fixture.h"

namespace phonarc::spectarc::testing {
namespace {

using hostsim::Depth;
using hostsim::Image;

// Each frame looks back up to seconds of audio: few cases keep the sanitizer build quick.
constexpr int kCases = 60;
// Case i seeds its own generator with kSeed + i, so it draws the same values alone as in the full
// loop.
constexpr uint64_t kSeed = 0x5BEC'7A2C;

// One engine serves every draw of a case, so adding, removing or reordering a draw changes all the
// values after it. The engine's sequence is fixed by the standard but the distributions are not:
// another standard library may give other frames for the same seed.
struct Rng {
  std::mt19937_64 g;
  // Both ends are included.
  int32_t range(int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(g);
  }
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); }
  bool chance(double p) { return uniform(0, 1) < p; }
  // Keeps the low 32 bits of a 64-bit draw, so negatives and both extremes of int32_t can come up.
  int32_t wild() { return static_cast<int32_t>(g()); }
  float wildFloat() {
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            0.0f,
                            -1e30f,
                            1e30f};
    // The bounds are the first and last index of the six values above; change them together.
    return values[range(0, 5)];
  }
};

// A value within the declared slider range, or now and then anything of its type.
void randomize(Rng& rng, const ParamSlot& declared, ParamSlot& slot) {
  constexpr double kWild = 0.06;
  const ParamValue& d = declared.u;
  ParamValue& u = slot.u;
  // The slot's own type picks the member written; a type not listed keeps the value it had after
  // setup.
  switch (slot.paramType) {
  case ParamType::intSlider:
    u.intSlider.value =
        rng.chance(kWild) ? rng.wild() : rng.range(d.intSlider.sliderMin, d.intSlider.sliderMax);
    break;
  case ParamType::floatSlider:
    u.floatSlider.value =
        rng.chance(kWild) ? rng.wildFloat()
                          : float(rng.uniform(d.floatSlider.sliderMin, d.floatSlider.sliderMax));
    break;
  case ParamType::fixedSlider:
    // The slider's bounds are used unscaled, so the drawn number is cast as it is; going through
    // fixed() would multiply it by 65536 again.
    u.fixedSlider.value =
        rng.chance(kWild)
            ? rng.wild()
            : static_cast<Fixed>(rng.uniform(d.fixedSlider.sliderMin, d.fixedSlider.sliderMax));
    break;
  case ParamType::popup:
    u.popup.value = rng.chance(kWild) ? rng.wild() : rng.range(1, d.popup.choiceCount);
    break;
  case ParamType::point:
    // Buffers are at most 200 pixels a side, so points land outside the frame on either side as
    // well as in it.
    u.point.x = fixed(rng.uniform(-50, 250));
    u.point.y = fixed(rng.uniform(-50, 250));
    break;
  case ParamType::color:
    u.color.value = {uint8_t(rng.range(0, 255)), uint8_t(rng.range(0, 255)),
                     uint8_t(rng.range(0, 255)), uint8_t(rng.range(0, 255))};
    break;
  case ParamType::checkbox:
    u.checkbox.value = rng.range(0, 1);
    break;
  case ParamType::path:
    // runCase adds only path 1, so id 2, drawn about 15 times in 100, names a path the host was
    // never given.
    u.path.pathId = rng.chance(0.3) ? rng.range(1, 2) : 0;
    break;
  default:
    break;
  }
}

// The trace puts the case's index in each failure message, and that index is what
// SONOTRACE_RANDOM_CASE takes to run it alone.
void runCase(int index) {
  SCOPED_TRACE("random case " + std::to_string(index));
  Rng rng{std::mt19937_64(kSeed + static_cast<uint64_t>(index))};
  SpectrumHost s;
  ASSERT_TRUE(s.ok());
  // From no samples at all up to 3 s; an empty clip is a case of its own.
  s.host().setAudio(audioOf(rng.range(0, 3 * 44100), [&](int64_t i) {
    const double t = double(i) / 44100;
    return std::pair{0.6 * std::sin(900 * t + std::sin(3 * t)), 0.5 * std::sin(1300 * t)};
  }));
  s.host().addPath(
      1, hostsim::BezierPath::polyline({{10, 10}, {150, 40}, {90, 150}}, rng.chance(0.5)));
  const auto& declarations = s.host().declarations();
  for (int32_t i = 1; i < static_cast<int32_t>(declarations.size()); ++i)
    randomize(rng, declarations[size_t(i)], s.host().param(i));
  // The usual ticks run from -1 s to 4 s at 30 a second, so frames fall before and after the
  // sound; one in twenty has a time scale of zero.
  s.host().setFrame(rng.chance(0.1) ? rng.wild() : rng.range(-30, 120), 1,
                    rng.chance(0.05) ? 0u : 30u, 1);
  const int32_t w = rng.range(1, 200), h = rng.range(1, 200);
  // The second draw splits the remaining 0.67 in half, so each depth gets about a third.
  const Depth depth = rng.chance(0.33)  ? Depth::bits8
                      : rng.chance(0.5) ? Depth::bits16
                                        : Depth::bits32;
  s.host().setLayerSize(w, h);
  Image output(w, h, depth), layer(w, h, depth);
  // The commands' codes are dropped on purpose: with such input an error is an acceptable answer,
  // and only the two checks at the end decide the case.
  switch (rng.range(0, 2)) {
  case 0:
    (void)s.host().renderClassic(output, rng.chance(0.5) ? &layer : nullptr);
    break;
  case 1:
    (void)s.host().smartRender(output, rng.chance(0.5) ? &layer : nullptr);
    break;
  default: {
    std::vector<hostsim::Host::Segment> segments;
    (void)s.host().exportSegments(segments);
    break;
  }
  }
  EXPECT_TRUE(output.paddingIntact() && layer.paddingIntact());
  EXPECT_TRUE(s.host().nothingHeld()) << s.host().heldReport();
}

TEST(SpectrumRandomFrames, NeitherCrashNorHangNorLeak) {
  // The index is not held to kCases, so later cases can be tried too; text that is no number
  // becomes 0 and runs case 0.
  if (const char* only = std::getenv("SONOTRACE_RANDOM_CASE")) {
    runCase(std::atoi(only));
    return;
  }
  for (int i = 0; i < kCases; ++i) runCase(i);
}

} // namespace
} // namespace phonarc::spectarc::testing
