// Fills as users write them: colours and CSS gradients, in the layer box's fractions.
#include <cmath>

#include <gtest/gtest.h>

#include "model/paint.h"

namespace {

using sonotrace::parsePaint;
using sonotrace::compose::Paint;

// Parses each text and compares the result with hand-worked geometry in a unit box whose y runs
// downwards, then checks alpha and the texts that must be refused. With no direction given, a
// linear gradient runs from (0.5, 0) to (0.5, 1). Stops without offsets are spread evenly, so four
// colours fall at 0, 1/3, 2/3 and 1, while an offset below the one before it is raised to it, so
// 60% then 20% gives 0.6 twice.
TEST(Paints, ColoursAndGradientsReadAsCssWritesThem) {
  const struct {
    const char* text;
    Paint::Kind kind;
    double fromX, fromY, toX, toY, radius;
    std::vector<double> offsets;
  } cases[] = {
      {"#ff000080", Paint::Kind::solid, 0, 0, 0, 1, 0.5, {}},
      {"none", Paint::Kind::none, 0, 0, 0, 1, 0.5, {}},
      {"linear-gradient(#000, white)", Paint::Kind::linear, 0.5, 0, 0.5, 1, 0.5, {0, 1}},
      {"linear-gradient(to right, red, green 30%, blue)",
       Paint::Kind::linear,
       0,
       0.5,
       1,
       0.5,
       0.5,
       {0, 0.3, 1}},
      {"Linear-Gradient( 90deg , red 10% , blue 90% )",
       Paint::Kind::linear,
       0,
       0.5,
       1,
       0.5,
       0.5,
       {0.1, 0.9}},
      {"linear-gradient(to top left, red, blue, lime, navy)",
       Paint::Kind::linear,
       1,
       1,
       0,
       0,
       0.5,
       {0, 1.0 / 3, 2.0 / 3, 1}},
      {"linear-gradient(0.5turn, red, blue)", Paint::Kind::linear, 0.5, 0, 0.5, 1, 0.5, {0, 1}},
      {"linear-gradient(red 60%, blue 20%)", Paint::Kind::linear, 0.5, 0, 0.5, 1, 0.5, {0.6, 0.6}},
      {"radial-gradient(#0000 40%, #000c)",
       Paint::Kind::radial,
       0.5,
       0.5,
       0,
       1,
       std::sqrt(0.5),
       {0.4, 1}},
      {"radial-gradient(closest-side at 25% 50%, red, blue)",
       Paint::Kind::radial,
       0.25,
       0.5,
       0,
       1,
       0.25,
       {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Paint> p = parsePaint(c.text);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, c.kind);
    if (c.kind == Paint::Kind::linear || c.kind == Paint::Kind::radial) {
      EXPECT_NEAR(p->fromX, c.fromX, 1e-12);
      EXPECT_NEAR(p->fromY, c.fromY, 1e-12);
    }
    // End points matter only for linear gradients and the radius only for radial ones. The default
    // radius reaches a corner from the centre, sqrt(0.25 + 0.25) = sqrt(0.5); closest-side at 25%
    // 50% stops at the left edge, 0.25 away.
    if (c.kind == Paint::Kind::linear) {
      EXPECT_NEAR(p->toX, c.toX, 1e-12);
      EXPECT_NEAR(p->toY, c.toY, 1e-12);
    }
    if (c.kind == Paint::Kind::radial) {
      EXPECT_NEAR(p->radius, c.radius, 1e-12);
    }
    // The counts must match before the loop indexes both lists.
    ASSERT_EQ(p->stops.size(), c.offsets.size());
    for (size_t i = 0; i < c.offsets.size(); ++i)
      EXPECT_NEAR(p->stops[i].offset, c.offsets[i], 1e-12);
  }
  // Hex alpha is a byte over 255: 80 is 128 and 40 is 64.
  EXPECT_FLOAT_EQ(parsePaint("#ff000080")->color.alpha, 128 / 255.0f);
  EXPECT_FLOAT_EQ(parsePaint("linear-gradient(red, #0000ff40)")->stops[1].color.alpha, 64 / 255.0f);
  for (const char* bad :
       {"", "gradient(red, blue)", "linear-gradient(red)", "linear-gradient(red, blue",
        "linear-gradient(to middle, red, blue)", "linear-gradient(red, nocolour)",
        "linear-gradient(red 10, blue)", "radial-gradient(circle, red, blue)",
        "radial-gradient(at 50%, red, blue)", "linear-gradient(1e999deg, red, blue)"})
    EXPECT_FALSE(parsePaint(bad)) << bad;
}

} // namespace
