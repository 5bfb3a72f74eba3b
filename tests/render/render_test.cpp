// The render commands through the stand-in host: both protocols, all three depths, with and
// without "Composite On Original".
#include "draw/draw.h"

#include <gtest/gtest.h>

#include <cstring>

#include "raster/segment_drawer.h"
#include "support/trace_fixture.h"

namespace phonarc::testing {
namespace {

using namespace test_support;

using hostsim::BezierPath;
using hostsim::Depth;
using hostsim::Image;
using hostsim::Op;

// Declared without a body, so a pixel type that lacks a specialization below fails to build. The
// deeper versions map 255 to full scale and everything else to 0, so a channel of 128 would turn
// into 0.
template <class Pixel> Pixel fromByteColor(Pixel8 c); // channels 0 or 255 only
template <> Pixel8 fromByteColor(Pixel8 c) {
  return c;
}
template <> Pixel16 fromByteColor(Pixel8 c) {
  // Full scale at 16 bits is 32768, not 65535, so {255, 255, 0, 0} becomes {32768, 32768, 0, 0}.
  const auto s = [](uint8_t v) { return static_cast<uint16_t>(v == 255 ? 32768 : 0); };
  return {s(c.alpha), s(c.red), s(c.green), s(c.blue)};
}
template <> PixelF fromByteColor(Pixel8 c) {
  const auto s = [](uint8_t v) { return v == 255 ? 1.0f : 0.0f; };
  return {s(c.alpha), s(c.red), s(c.green), s(c.blue)};
}

// Turns the run-time depth into a compile-time pixel type: f gets a blank pixel just for its type,
// which callers recover with decltype. f must therefore compile for all three types.
template <class F> void withPixelType(Depth depth, F&& f) {
  switch (depth) {
  case Depth::bits8:
    return f(Pixel8{});
  case Depth::bits16:
    return f(Pixel16{});
  case Depth::bits32:
    return f(PixelF{});
  }
}

template <class Pixel> float alphaOf(const Image& image, int x, int y) {
  return static_cast<float>(image.at<Pixel>(x, y).alpha);
}

// The result is in the depth's own units, where opaque is 255, 32768 or 1.0. Compare it with zero
// or with another alpha of the same depth.
float alphaAt(const Image& image, int x, int y) {
  float a = 0;
  withPixelType(image.depth(), [&](auto p) { a = alphaOf<decltype(p)>(image, x, y); });
  return a;
}

// Height and row size are taken from a, so b must be at least as large.
bool sameBytes(const Image& a, const Image& b) {
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.row(y).data(), b.row(y).data(), a.row(y).size()) != 0) return false;
  return true;
}

// Red inside and blue outside, with channels of 0 or 255 so that fromByteColor converts them
// exactly. Neither has any green, the colour of the layer in CompositeTest.
constexpr Pixel8 kInside{255, 255, 0, 0};
constexpr Pixel8 kOutside{255, 0, 0, 255};

class RenderTest : public TraceTest {
protected:
  void SetUp() override {
    TraceTest::SetUp();
    setColor(kParamInsideColor, kInside);
    setColor(kParamOutsideColor, kOutside);
    setCheckbox(false);
  }
};

// ---------------------------------------------------------------------------------------------
// Each style at each depth, along a line, an open and a closed path: the render is the cleared
// output with the exported segments drawn into it at the output's origin.

enum class Placement { line, openPath, closedPath };

class StyleDepthTest : public RenderTest,
                       public ::testing::WithParamInterface<std::tuple<Depth, int32_t, Placement>> {
};

// Exports the segments, draws them by hand into a copy of the output, and wants the render to
// match that copy byte for byte. This ties the render and the export to the same geometry.
TEST_P(StyleDepthTest, DrawsTheExportedSegmentsAtTheOutputsOrigin) {
  const auto [depth, style, placement] = GetParam();
  setMonoAudio({-8000, 9000, -12000, 15000, 3000, -20000, 6000, 11000, 0});
  setFixed(kParamMaximumHeight, 40);
  setInt(kParamDisplayedSamples, 4);
  setPopup(kParamDisplayOptions, style);
  setLine(6, 20, 40, 24);
  if (placement != Placement::line) {
    host_.addPath(
        2, BezierPath::polyline({{8, 8}, {40, 10}, {30, 34}}, placement == Placement::closedPath));
    setPath(2);
  }
  std::vector<hostsim::Host::Segment> segments;
  ASSERT_EQ(host_.exportSegments(segments), 0);
  ASSERT_FALSE(segments.empty());

  // A row of 48 float pixels takes 768 bytes, so a stride of 784 leaves at least 16 spare bytes
  // per row at any depth for paddingIntact to check.
  Image output(48, 40, depth, 48 * 16 + 16);
  // Segments are in layer coordinates. With the output standing at (3, -2), a layer point (6, 20)
  // falls on output pixel (3, 22), hence the - 3 and + 2 in the DrawSegment call.
  output.buffer().layerOffsetX = 3;
  output.buffer().layerOffsetY = -2;
  output.buffer().activeRect = {1, 2, 46, 39};
  // Copied before the render, so that the segments drawn by hand start from the same pixels.
  Image expected = output;
  ASSERT_EQ(host_.renderClassic(output, nullptr), 0);

  withPixelType(depth, [&](auto pixel) {
    using Pixel = decltype(pixel);
    // The colours are those set in SetUp. The three numbers have to agree with the stroke
    // parameters the render reads, or the bytes will differ.
    const StrokeStyle<Pixel> strokeStyle{fromByteColor<Pixel>(kInside),
                                         fromByteColor<Pixel>(kOutside), 3.0, 0.5, 1};
    // DrawSegment is called directly here, not through a render command, so the host has to be
    // made current for as long as the loop runs.
    auto scope = host_.scope();
    for (const auto& s : segments)
      ASSERT_EQ(DrawSegment<Pixel>(host_.info(), {1, 2, 46, 39}, s.x0 - 3, s.y0 + 2, s.x1 - 3,
                                   s.y1 + 2, strokeStyle, expected.buffer()),
                0);
  });
  EXPECT_TRUE(sameBytes(output, expected));
  EXPECT_TRUE(output.paddingIntact());
  int drawn = 0;
  for (int y = 0; y < output.height(); ++y)
    for (int x = 0; x < output.width(); ++x) drawn += alphaAt(output, x, y) > 0;
  // Two blank images would also compare equal, so this makes sure that something was drawn.
  EXPECT_GT(drawn, 8);
}

INSTANTIATE_TEST_SUITE_P(
    All, StyleDepthTest,
    ::testing::Combine(::testing::Values(Depth::bits8, Depth::bits16, Depth::bits32),
                       ::testing::Values(kStyleDigital, kStyleAnalogLines, kStyleAnalogDots),
                       ::testing::Values(Placement::line, Placement::openPath,
                                         Placement::closedPath)));

// ---------------------------------------------------------------------------------------------
// Compositing in both protocols

enum class Protocol { classic, smart };

class CompositeTest : public RenderTest,
                      public ::testing::WithParamInterface<std::tuple<Depth, Protocol, bool>> {
protected:
  // A flat waveform along the layer's row 12; the output stands at (3, 2) of the layer, so
  // the stroke lies on the output's row 10.
  void SetUp() override {
    RenderTest::SetUp();
    setMonoAudio(std::vector<int16_t>(9, 0));
    setInt(kParamDisplayedSamples, 4);
    setLine(2, 12, 22, 12);
  }

  static Image layerImage(Depth depth) {
    Image layer(24, 24, depth);
    withPixelType(depth, [&](auto p) {
      layer.fill(fromByteColor<decltype(p)>({255, 0, 255, 0})); // opaque green
    });
    return layer;
  }
  // Filled with 0x11 bytes, which is a nonzero alpha at all three depths, so a render that neither
  // clears nor overwrites the output is caught.
  static Image junkOutput(Depth depth) {
    Image output(24, 24, depth);
    for (int y = 0; y < 24; ++y) std::memset(output.row(y).data(), 0x11, output.row(y).size());
    output.buffer().layerOffsetX = 3;
    output.buffer().layerOffsetY = 2;
    return output;
  }
  Err render(Protocol protocol, Image& output, Image* layer) {
    return protocol == Protocol::classic ? host_.renderClassic(output, layer)
                                         : host_.smartRender(output, layer);
  }
};

TEST_P(CompositeTest, LaysTheDrawingOverTheInputOnlyWhenAsked) {
  const auto [depth, protocol, composite] = GetParam();
  setCheckbox(composite);
  Image layer = layerImage(depth);
  Image output = junkOutput(depth);
  ASSERT_EQ(render(protocol, output, &layer), 0) << host_.message();

  // Without compositing the output itself is cleared and drawn into. With it, the input is copied
  // to the output and the drawing goes into a separate buffer requested already cleared, so no
  // fill is needed.
  EXPECT_EQ(host_.calls(Op::fillPixels), composite ? 0 : 1);
  // The classic call is handed the layer directly. The smart one has to check its pixels out, and
  // does so just when they will be used.
  EXPECT_EQ(host_.calls(Op::checkoutLayerPixels), protocol == Protocol::smart && composite ? 1 : 0);
  EXPECT_EQ(host_.calls(Op::releaseBuffer), composite ? 1 : 0);
  EXPECT_EQ(host_.calls(Op::copyPixels), composite ? 1 : 0);
  if (composite) {
    ASSERT_EQ(host_.newBufferRequests().size(), 1u);
    const hostsim::NewBufferRequest& made = host_.newBufferRequests()[0];
    EXPECT_EQ(made.width, 24);
    EXPECT_EQ(made.height, 24);
    EXPECT_EQ(made.clear, 1);
    EXPECT_EQ(made.formatCode, output.formatCode());
    ASSERT_EQ(host_.compositeRequests().size(), 1u);
    // The intermediate buffer has the output's size, so it is laid over whole at (0, 0), although
    // the output stands at (3, 2) of the layer.
    const hostsim::CompositeRequest& c = host_.compositeRequests()[0];
    EXPECT_EQ(c.quality, 1);
    EXPECT_EQ(c.modeFlags, 1);
    EXPECT_EQ(c.field, 0);
    EXPECT_EQ((std::array<int32_t, 4>{c.sourceRect.left, c.sourceRect.top, c.sourceRect.right,
                                      c.sourceRect.bottom}),
              (std::array<int32_t, 4>{0, 0, 24, 24}));
    EXPECT_EQ(c.mode.mode, 2);
    EXPECT_EQ(c.mode.seed, 0);
    EXPECT_EQ(c.mode.opacity, 255);
    EXPECT_EQ(c.mode.colorOnly, 0);
    EXPECT_EQ(c.mode.opacityDeep, 32768);
    EXPECT_FALSE(c.maskGiven);
    EXPECT_EQ(c.targetX, 0);
    EXPECT_EQ(c.targetY, 0);
  } else {
    EXPECT_TRUE(host_.newBufferRequests().empty());
    EXPECT_TRUE(host_.compositeRequests().empty());
  }

  // Away from the stroke: the input, or transparent black.
  withPixelType(depth, [&](auto p) {
    using Pixel = decltype(p);
    // Ten rows below the stroke. The layer is one flat colour, so reading it at the same
    // coordinates is right despite the output's offset.
    const Pixel far = output.at<Pixel>(12, 20);
    const Pixel want = composite ? layer.at<Pixel>(12, 20) : Pixel{};
    EXPECT_EQ(std::memcmp(&far, &want, sizeof far), 0);
    // On the stroke, at the output's row 10: drawn, and over the input not the input's colour.
    const Pixel on = output.at<Pixel>(10, 10);
    // The green layer has no red, so red here must come from the stroke.
    EXPECT_GT(static_cast<float>(on.alpha), 0.0f);
    EXPECT_GT(static_cast<float>(on.red), 0.0f);
  });
  // Three rows above the stroke's centre the drawing must already have ended.
  EXPECT_EQ(alphaAt(output, 10, 7), composite ? alphaAt(layer, 10, 7) : 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, CompositeTest,
    ::testing::Combine(::testing::Values(Depth::bits8, Depth::bits16, Depth::bits32),
                       ::testing::Values(Protocol::classic, Protocol::smart), ::testing::Bool()));

// The audio is fetched after the intermediate buffer is made but before the input is copied to the
// output. A failure there must give the buffer back, return the host's code 61 unchanged and leave
// the output as it was.
TEST_F(RenderTest, AFailingTracerReleasesTheIntermediateAndLeavesTheOutput) {
  setCheckbox(true);
  setMonoAudio(std::vector<int16_t>(9, 0));
  Image layer(16, 16, Depth::bits8);
  Image output(16, 16, Depth::bits8);
  output.fill(Pixel8{1, 2, 3, 4});
  const Image before = output;
  host_.failOn(Op::fetchAudio, 1, 61);
  EXPECT_EQ(host_.renderClassic(output, &layer), 61);
  EXPECT_EQ(host_.calls(Op::releaseBuffer), 1);
  EXPECT_EQ(host_.calls(Op::copyPixels), 0);
  EXPECT_TRUE(sameBytes(output, before));
}

// Compositing is the last step, so by the time it fails the output already holds the input. The
// buffer must still be released.
TEST_F(RenderTest, AFailingCompositeLeavesTheCopiedInput) {
  setCheckbox(true);
  setMonoAudio(std::vector<int16_t>(9, 0));
  Image layer(16, 16, Depth::bits16);
  layer.fill(Pixel16{32768, 0, 0, 32768});
  Image output(16, 16, Depth::bits16);
  host_.failOn(Op::compositeRect, 1, 62);
  EXPECT_EQ(host_.smartRender(output, &layer), 62);
  EXPECT_EQ(host_.calls(Op::releaseBuffer), 1);
  EXPECT_TRUE(sameBytes(output, layer));
}

// The protocols report a missing input differently: the smart one finds no pixels at checkout
// although a layer is given, while the classic one gets a null layer.
class NoInputTest : public RenderTest, public ::testing::WithParamInterface<Protocol> {};

// The checkbox is on but there is nothing to lay the drawing over: it is drawn as with the
// checkbox off.
TEST_P(NoInputTest, DrawsWithoutCompositing) {
  setCheckbox(true);
  setMonoAudio(std::vector<int16_t>(9, 0));
  setInt(kParamDisplayedSamples, 4);
  setLine(2, 12, 22, 12);
  Image output(24, 24, Depth::bits8);
  // Starts out nonzero, so the zero alpha checked at (12, 20) proves that the output was cleared.
  output.fill(Pixel8{9, 9, 9, 9});
  Image layer(24, 24, Depth::bits8);
  Err code = 0;
  if (GetParam() == Protocol::smart) {
    host_.setLayerPixelsMissing(true);
    code = host_.smartRender(output, &layer);
  } else {
    code = host_.renderClassic(output, nullptr);
  }
  ASSERT_EQ(code, 0);
  EXPECT_EQ(host_.calls(Op::fillPixels), 1);
  EXPECT_TRUE(host_.newBufferRequests().empty());
  EXPECT_EQ(output.at<Pixel8>(12, 20).alpha, 0);
  EXPECT_GT(output.at<Pixel8>(12, 12).alpha, 0);
}

INSTANTIATE_TEST_SUITE_P(Protocols, NoInputTest,
                         ::testing::Values(Protocol::classic, Protocol::smart));

// The last field is the expected answer: 1 when the drawing is composited and the layer is opaque,
// otherwise 0.
struct PreRenderCase {
  bool composite, layerOpaque;
  uint8_t opaque;
};

class PreRenderTest : public RenderTest, public ::testing::WithParamInterface<PreRenderCase> {};

TEST_P(PreRenderTest, AnswersTheInputsAreaAndOpaqueOnlyWhenComposited) {
  setCheckbox(GetParam().composite);
  host_.setLayerOpaque(GetParam().layerOpaque);
  host_.setFrame(90, 3, 30, 3);
  Image layer(20, 10, Depth::bits8);
  // A 20 by 10 layer at (7, 8) covers {7, 8, 27, 18}. Both answered rectangles must be that area,
  // not cut down to the requested {1, 2, 3, 4}, which is passed on as it is to the layer checkout.
  layer.buffer().layerOffsetX = 7;
  layer.buffer().layerOffsetY = 8;
  PreRenderOutput out{};
  // Neither 0 nor 1, so a pre-render that leaves this field unwritten fails the test.
  out.opaque = 9;
  ASSERT_EQ(host_.preRender({1, 2, 3, 4}, out, &layer), 0);
  EXPECT_EQ((std::array<int32_t, 8>{out.outRect.left, out.outRect.top, out.outRect.right,
                                    out.outRect.bottom, out.maxOutRect.left, out.maxOutRect.top,
                                    out.maxOutRect.right, out.maxOutRect.bottom}),
            (std::array<int32_t, 8>{7, 8, 27, 18, 7, 8, 27, 18}));
  EXPECT_EQ(out.opaque, GetParam().opaque);
  ASSERT_EQ(host_.checkoutRequests().size(), 1u);
  const hostsim::CheckoutRequest& r = host_.checkoutRequests()[0];
  EXPECT_EQ(r.index, 0);
  EXPECT_EQ(r.checkoutId, 0);
  EXPECT_EQ((std::array<int32_t, 4>{r.request.wantedRect.left, r.request.wantedRect.top,
                                    r.request.wantedRect.right, r.request.wantedRect.bottom}),
            (std::array<int32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(r.time, 90);
  EXPECT_EQ(r.timeStep, 3);
  EXPECT_EQ(r.timeScale, 30u);
  EXPECT_EQ(host_.calls(Op::fetchParam), 1);
}

INSTANTIATE_TEST_SUITE_P(Flags, PreRenderTest,
                         ::testing::Values(PreRenderCase{false, true, 0},
                                           PreRenderCase{true, true, 1},
                                           PreRenderCase{true, false, 0}));

// The format is checked before anything else happens to the frame: the error comes back with no
// fill, no audio fetch and no changed byte.
TEST_F(RenderTest, AnOutputOfUnknownFormatIsNotTouched) {
  setMonoAudio(std::vector<int16_t>(9, 0));
  Image output(8, 8, Depth::bits8);
  output.fill(Pixel8{5, 6, 7, 8});
  output.setFormatCode(0x61626364);
  const Image before = output;
  EXPECT_EQ(host_.renderClassic(output, nullptr), 516);
  EXPECT_EQ(host_.message(), "Unexpected pixel format in VXFX_GetEffectWorldRGBDepth()");
  EXPECT_EQ(host_.calls(Op::fillPixels), 0);
  EXPECT_EQ(host_.calls(Op::fetchAudio), 0);
  EXPECT_TRUE(sameBytes(output, before));
}

// The area the host asks for is kept within the output; beyond it, and beyond the stroke's
// margin around it, nothing is drawn.
TEST_F(RenderTest, DrawsOnlyNearTheActiveRectangle) {
  setMonoAudio(std::vector<int16_t>(9, 0));
  setInt(kParamDisplayedSamples, 4);
  setLine(-50, 12, 90, 12);
  Image output(40, 24, Depth::bits8);
  // Cut to the 40 by 24 output this becomes {0, 0, 20, 24}. The line crosses the whole width, so x
  // = 2 and x = 19 must be drawn. Columns 20 to 25 are left unchecked as the stroke's margin, and
  // from 26 on nothing may appear.
  output.buffer().activeRect = {-10, -10, 20, 60};
  ASSERT_EQ(host_.renderClassic(output, nullptr), 0);
  EXPECT_GT(output.at<Pixel8>(2, 12).alpha, 0);
  EXPECT_GT(output.at<Pixel8>(19, 12).alpha, 0);
  for (int x = 26; x < 40; ++x) EXPECT_EQ(output.at<Pixel8>(x, 12).alpha, 0) << x;
}

} // namespace
} // namespace phonarc::testing
