// The render records' callbacks, the segment receiver and the cancel and progress hooks.
#include <gtest/gtest.h>

#include "support/scripted_module.h"

namespace hostsim {
namespace {

using test_support::Call;
using test_support::withScript;

TEST(RenderRecords, PreRenderChecksOutTheLayer) {
  Host host(test_support::scriptedModule());
  Image layer(40, 30, Depth::bits16);
  // The offset moves the layer's rectangle: 40 pixels wide from 5 gives left 5 and right 45, while
  // the bottom stays at the height, 30.
  layer.buffer().layerOffsetX = 5;
  host.setLayerOpaque(true);
  host.setFrame(60, 2, 30, 1);
  phonarc::PreRenderOutput out{};
  const phonarc::ClipRect wanted{1, 2, 3, 4};
  phonarc::CheckoutResult result{};
  const auto checkout = [&](Call c) {
    auto* record = static_cast<phonarc::PreRenderRecord*>(c.extra);
    EXPECT_EQ(record->inputRecord->wantedRect.right, 3);
    return record->callbacks->checkoutLayer(c.info.effectHandle, 0, 0, record->inputRecord,
                                            c.info.frameTime, c.info.frameStep, c.info.timeScale,
                                            &result);
  };
  ASSERT_EQ(withScript(checkout, [&] { return host.preRender(wanted, out, &layer); }), 0);
  EXPECT_EQ(result.outRect.left, 5);
  EXPECT_EQ(result.outRect.right, 45);
  EXPECT_EQ(result.maxOutRect.bottom, 30);
  EXPECT_EQ(result.opaque, 1);
  ASSERT_EQ(host.checkoutRequests().size(), 1u);
  EXPECT_EQ(host.checkoutRequests()[0].time, 60);
  // Without a layer image the layer covers what was asked for.
  host.setLayerOpaque(false);
  // The same lambda overwrites result, so the 3 below is the right edge of the wanted rectangle
  // and not a leftover of the first checkout, which gave 45.
  ASSERT_EQ(withScript(checkout, [&] { return host.preRender(wanted, out, nullptr); }), 0);
  EXPECT_EQ(result.outRect.right, 3);
  EXPECT_EQ(result.opaque, 0);
}

TEST(RenderRecords, SmartRenderHandsOutTheImages) {
  Host host(test_support::scriptedModule());
  Image output(4, 4, Depth::bits8);
  Image layer(4, 4, Depth::bits8);
  phonarc::PixelBuffer* in = nullptr;
  phonarc::PixelBuffer* out = nullptr;
  phonarc::Err inCode = -1;
  const auto checkout = [&](Call c) {
    auto* record = static_cast<phonarc::SmartRenderRecord*>(c.extra);
    // The layer's code is kept aside and not returned. The render can then succeed in the cases
    // below where the layer cannot be had, and the test sees both outcomes.
    inCode = record->callbacks->checkoutLayerPixels(c.info.effectHandle, 0, &in);
    const phonarc::Err code = record->callbacks->checkoutOutput(c.info.effectHandle, &out);
    // The output's memory is the host's for the render: filling it is fine.
    const uint8_t red[4] = {255, 255, 0, 0};
    return code != 0 ? code : c.info.services->fillPixels(c.info.effectHandle, red, nullptr, out);
  };
  ASSERT_EQ(withScript(checkout, [&] { return host.smartRender(output, &layer); }), 0);
  EXPECT_EQ(inCode, 0);
  // The addresses are compared, not the contents: the module works on the caller's own images, so
  // what it draws is in output without copying back.
  EXPECT_EQ(in, &layer.buffer());
  EXPECT_EQ(out, &output.buffer());
  // The last pixel is checked because the fill was given no rectangle and so has to reach the far
  // corner.
  EXPECT_EQ(output.at<phonarc::Pixel8>(3, 3).red, 255);

  // The two ways of having no layer differ. Missing pixels are a success with a null buffer,
  // whereas a render started without a layer is refused with a code. The flag is reset in between
  // so that the last case tests only the null layer.
  host.setLayerPixelsMissing(true);
  ASSERT_EQ(withScript(checkout, [&] { return host.smartRender(output, &layer); }), 0);
  EXPECT_EQ(inCode, 0);
  EXPECT_EQ(in, nullptr);
  host.setLayerPixelsMissing(false);
  ASSERT_EQ(withScript(checkout, [&] { return host.smartRender(output, nullptr); }), 0);
  EXPECT_EQ(inCode, kHostErrBadArgument);
}

TEST(RenderRecords, OutsideARenderItsMemoryIsNotTheModules) {
  Host host(test_support::scriptedModule());
  Image output(2, 2, Depth::bits8);
  // The code starts at 0, the value of success, so the refusal below can only come from the call.
  phonarc::Err code = 0;
  test_support::run(host, [&](Call c) {
    code = c.info.services->fillPixels(c.info.effectHandle, nullptr, nullptr, &output.buffer());
    return 0;
  });
  EXPECT_EQ(code, kHostErrBadArgument);
}

TEST(SegmentReceiver, CollectsUntilItFails) {
  Host host(test_support::scriptedModule());
  host.failOn(Op::addSegment, 3, 21);
  const auto send = [&](Call c) {
    auto* query = static_cast<phonarc::QueryRecord*>(c.extra);
    EXPECT_EQ(query->queryKind, 2);
    const uint8_t argb[4] = {10, 20, 30, 40};
    // The loop has no end of its own and relies on the injected fault. Rounds 0 and 1 are stored
    // and round 2 gets 21, so two segments remain and the second has x0 = 1.
    for (int i = 0;; ++i) {
      const phonarc::Err code = query->sink.addSegment(argb, 1.5, i, 2, 3, 4, query->sink.context);
      // The context goes back with each call, as a plain function pointer has no other way to know
      // which receiver it serves.
      if (code != 0) return code;
    }
  };
  std::vector<Host::Segment> segments;
  EXPECT_EQ(withScript(send, [&] { return host.exportSegments(segments); }), 21);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[1].x0, 1);
  EXPECT_EQ(segments[1].color.alpha, 10);
  EXPECT_EQ(segments[1].color.blue, 40);
  EXPECT_EQ(segments[1].width, 1.5);
}

TEST(Control, CancelAndProgressAreTheCallersAnswers) {
  Host host(test_support::scriptedModule());
  std::vector<int32_t> reported;
  host.setProgress([&](int32_t done, int32_t total) {
    reported.push_back(done);
    // The answer depends on both arguments, so the 3 for (10, 20) shows that both arrive, and in
    // this order.
    return done >= 10 && total == 20 ? 3 : 0;
  });
  int polls = 0;
  // The host asks once for each checkAbort: were it to poll more often, the 8 would not fall on
  // the second call.
  host.setAbort([&] { return ++polls == 2 ? 8 : 0; });
  test_support::run(host, [&](Call c) {
    EXPECT_EQ(c.info.reportProgress(c.info.effectHandle, 5, 20), 0);
    EXPECT_EQ(c.info.reportProgress(c.info.effectHandle, 10, 20), 3);
    EXPECT_EQ(c.info.checkAbort(c.info.effectHandle), 0);
    EXPECT_EQ(c.info.checkAbort(c.info.effectHandle), 8);
    return 0;
  });
  EXPECT_EQ(reported, (std::vector<int32_t>{5, 10}));
}

} // namespace
} // namespace hostsim
