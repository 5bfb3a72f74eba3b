// One render and one export through the module file, loaded as a host loads it.
#include <gtest/gtest.h>

#include "declare/params.h"
#include "hostsim/host.h"
#include "hostsim/module.h"

namespace {

using hostsim::Depth;
using hostsim::Image;

// Converts to 16.16 fixed point, where 65536 stands for 1, so fixed(4) is 262144. The cast drops
// whatever is smaller than 1/65536.
phonarc::Fixed fixed(double v) {
  return static_cast<phonarc::Fixed>(v * 65536.0);
}

TEST(ModuleFile, RendersAndExportsAFrame) {
  const hostsim::Module module = hostsim::Module::open(SONOTRACE_MODULE_PATH);
  hostsim::Host host(module);
  ASSERT_EQ(host.globalSetup(), 0);
  ASSERT_EQ(host.paramsSetup(), 0);
  hostsim::AudioClip clip;
  for (int i = 0; i < 4410; ++i) {
    // The value climbs from 0 to 19000 over 20 steps, then runs from 0 to -19000 over the next 20,
    // so it stays within int16_t. Each value is pushed twice, giving 8820 samples.
    const auto v = static_cast<int16_t>((i % 40 < 20 ? 1 : -1) * (i % 20) * 1000);
    clip.samples.push_back(v);
    clip.samples.push_back(v);
  }
  host.setAudio(std::move(clip));
  host.setFrame(1500, 1000, 30000, 1001); // 50 ms into the clip
  host.param(phonarc::kParamStartPoint).u.point.x = fixed(4);
  host.param(phonarc::kParamStartPoint).u.point.y = fixed(16);
  host.param(phonarc::kParamEndPoint).u.point.x = fixed(60);
  host.param(phonarc::kParamEndPoint).u.point.y = fixed(16);
  host.param(phonarc::kParamDisplayedSamples).u.intSlider.value = 30;
  host.param(phonarc::kParamMaximumHeight).u.fixedSlider.value = fixed(20);

  Image output(64, 32, Depth::bits8);
  ASSERT_EQ(host.renderClassic(output, nullptr), 0) << host.message();
  int drawn = 0;
  for (int y = 0; y < output.height(); ++y)
    for (int x = 0; x < output.width(); ++x) drawn += output.at<phonarc::Pixel8>(x, y).alpha > 0;
  // The line runs from x = 4 to x = 60, so a flat stroke one pixel thick could not pass this
  // count.
  EXPECT_GT(drawn, 60);

  std::vector<hostsim::Host::Segment> segments;
  ASSERT_EQ(host.exportSegments(segments), 0);
  // The default "Analog lines": D points joined by D - 1 pieces.
  EXPECT_EQ(segments.size(), 29u);

  // Checked before the teardown as well, so that anything the render or the export kept cannot be
  // hidden by globalTeardown giving it back.
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();
  EXPECT_EQ(host.globalTeardown(), 0);
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();
}

} // namespace
