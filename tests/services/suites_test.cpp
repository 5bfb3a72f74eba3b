// The suite helpers against the stand-in host's service tables.
#include "services/suites.h"

#include <gtest/gtest.h>

#include "hostsim/image.h"
#include "support/linked_host.h"

namespace phonarc::testing {
namespace {

using namespace test_support;

using hostsim::Depth;
using hostsim::Image;
using hostsim::Op;

// Both directions report the missing locator as 516, each with its own message. The depth keeps
// its -1: on failure the result is not written.
TEST_F(ServicesTest, WithoutALocatorNoTableCanBeHad) {
  info().suiteLocator = nullptr;
  Image image(2, 2, Depth::bits8);
  int32_t depth = -1;
  EXPECT_EQ(bufferDepth(info(), reply(), image.buffer(), &depth), 516);
  EXPECT_EQ(message(), "Not able to acquire VXFX Suite.");
  EXPECT_TRUE(flagged());
  EXPECT_EQ(depth, -1);
  EXPECT_EQ(releaseSuiteTable(info(), reply(), kWorldSuiteName, kWorldSuiteVersion, nullptr), 516);
  EXPECT_EQ(message(), "Not able to release VXFX Suite.");
}

// A locator that fills the table and still answers a failure code.
thread_local SuiteLocator* tRealLocator = nullptr;
// Throws away the real locator's answer and returns 99 with the table filled in. The table is a
// plain function pointer that cannot carry state, so the real locator is reached through the
// thread-local.
Err grudgingObtain(const char* name, int32_t version, const void** table) {
  (void)tRealLocator->obtainSuite(name, version, table);
  return 99;
}
// Returns go to the real locator, so that the host's count of held suites stays balanced.
Err forwardReturn(const char* name, int32_t version) {
  return tRealLocator->returnSuite(name, version);
}

TEST_F(ServicesTest, OnlyTheTableCountsNotTheLocatorsCode) {
  // Saved before the swap: read afterwards it would be the grudging locator itself, and
  // grudgingObtain would call itself without end.
  tRealLocator = info().suiteLocator;
  SuiteLocator grudging{grudgingObtain, forwardReturn};
  info().suiteLocator = &grudging;
  Image image(2, 2, Depth::bits16);
  int32_t depth = 0;
  EXPECT_EQ(bufferDepth(info(), reply(), image.buffer(), &depth), 0);
  EXPECT_EQ(depth, 16);
  // The replacement lives on this test's stack, so the host's own locator has to be back before
  // the test ends.
  info().suiteLocator = tRealLocator;
}

// The suite was obtained before the format proved unknown, so the failing path has to return it
// too: hence exactly one returnSuite.
TEST_F(ServicesTest, AnUnknownFormatIs516AfterTheSuiteWentBack) {
  Image image(2, 2, Depth::bits8);
  image.setFormatCode(0x34365852);
  int32_t depth = -1;
  EXPECT_EQ(bufferDepth(info(), reply(), image.buffer(), &depth), 516);
  EXPECT_EQ(message(), "Unexpected pixel format in VXFX_GetEffectWorldRGBDepth()");
  EXPECT_TRUE(flagged());
  EXPECT_EQ(depth, -1);
  EXPECT_EQ(host_.calls(Op::returnSuite), 1);
}

// 24 is not one of 8, 16 and 32, and the depth is checked first, so there is no suite to give
// back.
TEST_F(ServicesTest, AnUnknownDepthTouchesNoSuite) {
  PixelBuffer made{};
  EXPECT_EQ(newBufferOfDepth(info(), reply(), 4, 4, 24, 1, &made), 516);
  EXPECT_EQ(message(), "Unexpected pixel format in VXFX_NewWorldRGBDepth()");
  EXPECT_TRUE(flagged());
  EXPECT_EQ(host_.calls(Op::obtainSuite), 0);
}

// Codes from the host, here 4 and 31, are passed on as they are, with no message and no flag,
// unlike the module's own 516 failures. The suite is still returned.
TEST_F(ServicesTest, AFailingHostOperationLeavesNoMessage) {
  host_.failOn(Op::newBuffer, 1, 4);
  PixelBuffer made{};
  EXPECT_EQ(newBufferOfDepth(info(), reply(), 4, 4, 8, 1, &made), 4);
  EXPECT_EQ(message(), "");
  EXPECT_FALSE(flagged());
  EXPECT_EQ(host_.calls(Op::returnSuite), 1);

  host_.failOn(Op::bufferPixelFormat, 1, 31);
  Image image(2, 2, Depth::bits8);
  int32_t depth = -1;
  EXPECT_EQ(bufferDepth(info(), reply(), image.buffer(), &depth), 31);
  EXPECT_EQ(depth, -1);
  EXPECT_FALSE(flagged());
}

struct NewBufferCase {
  int32_t depth;
  int8_t clear;
  uint32_t format;
};

// Each case makes a buffer and asks for its depth again, so the depth-to-format and
// format-to-depth mappings must agree.
class NewBufferTest : public ServicesTest, public ::testing::WithParamInterface<NewBufferCase> {};

TEST_P(NewBufferTest, MakesABufferOfTheDepthThatReadsBackAsIt) {
  const NewBufferCase c = GetParam();
  PixelBuffer made{};
  ASSERT_EQ(newBufferOfDepth(info(), reply(), 5, 3, c.depth, c.clear, &made), 0);
  ASSERT_EQ(host_.newBufferRequests().size(), 1u);
  EXPECT_EQ(host_.newBufferRequests()[0].formatCode, c.format);
  EXPECT_EQ(host_.newBufferRequests()[0].clear, int32_t{c.clear}); // widened with its sign
  EXPECT_EQ(made.width, 5);
  EXPECT_EQ(made.height, 3);
  int32_t depth = 0;
  EXPECT_EQ(bufferDepth(info(), reply(), made, &depth), 0);
  EXPECT_EQ(depth, c.depth);
  // The test owns the buffer it asked for and has to release it, or the host would still count it
  // as held.
  EXPECT_EQ(info().services->releaseBuffer(info().effectHandle, &made), 0);
  EXPECT_EQ(host_.calls(Op::obtainSuite), host_.calls(Op::returnSuite));
}

INSTANTIATE_TEST_SUITE_P(Depths, NewBufferTest,
                         ::testing::Values(NewBufferCase{8, 1, kFormat8},
                                           NewBufferCase{16, 0, kFormat16},
                                           NewBufferCase{32, -1, kFormat32}));

// Bytes are divided by 255: 51 becomes 0.2 and 255 becomes 1. The slot's colour is given as alpha,
// red, green, blue.
TEST_F(ServicesTest, ReadsAColourAsFloatChannels) {
  ParamSlot slot{};
  slot.paramType = ParamType::color;
  slot.u.color.value = {255, 51, 0, 255};
  PixelF color{};
  ASSERT_EQ(fetchFloatColor(info(), reply(), slot, &color), 0);
  EXPECT_EQ(color.alpha, 1.0f);
  EXPECT_EQ(color.red, 0.2f);
  EXPECT_EQ(color.green, 0.0f);
  EXPECT_EQ(color.blue, 1.0f);

  // One conversion has already been made, so the one to fail is the second. Two returns in all
  // show that the failing call gave its suite back as well.
  host_.failOn(Op::floatColorOf, 2, 33);
  EXPECT_EQ(fetchFloatColor(info(), reply(), slot, &color), 33);
  EXPECT_EQ(host_.calls(Op::returnSuite), 2);
}

} // namespace
} // namespace phonarc::testing
