// The seeded random-frame driver: a fixed number of cases from a fixed seed. Nothing may crash,
// hang, write outside its buffer or stay held. A failure names its case; rerun it alone with
// SONOTRACE_RANDOM_CASE=<case>.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "support/random_frame.h"

namespace phonarc::testing {
namespace {

using namespace test_support;

constexpr int kCases = 300;
constexpr uint64_t kSeed = 0x50A0'7ACE;

// Whether the case got as far as drawing.
bool runCase(int index) {
  SCOPED_TRACE("random case " + std::to_string(index));
  Rng rng(std::mt19937_64(kSeed + static_cast<uint64_t>(index)));
  const FrameOutcome outcome = runRandomFrame(rng);
  EXPECT_TRUE(outcome.setUp);
  EXPECT_TRUE(outcome.intact);
  EXPECT_TRUE(outcome.released) << outcome.held;
  return outcome.drew;
}

TEST(RandomFrames, NeitherCrashNorHangNorLeak) {
  if (const char* only = std::getenv("SONOTRACE_RANDOM_CASE")) {
    runCase(std::atoi(only));
    return;
  }
  int drawing = 0;
  for (int i = 0; i < kCases; ++i) drawing += runCase(i);
  // Cases that stop before the first segment test little: keep the mix honest.
  EXPECT_GE(drawing, kCases / 4);
}

} // namespace
} // namespace phonarc::testing
