// The spectrum effect's module file as a host meets it: exactly the two entry points, the
// system's libraries only, its own registration resource and match name, and a whole life cycle
// with a render and an export through the loaded file.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "declare/params.h"
#include "declare/registration.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "hostsim/resource.h"
#include "spectarc/spectarc_fixture.h"
#include "support/module_file.h"

namespace phonarc::spectarc::testing {
namespace {

// Checks the built module from its path on disk, where the fixture would use code linked into the
// test. One test looks at its symbols and imports, the next holds its resource against the bytes
// built into the test and against what the loaded module registers, and the last drives the loaded
// module through a host from setup to teardown. Each test starts from the path again, so none
// depends on another having run.
constexpr const char* kFile = SPECTARC_MODULE_PATH;

TEST(SpectrumModuleFile, ExportsTheTwoEntryPointsAndNeedsOnlyTheSystem) {
  // Whole sets are compared, so an extra export fails as well as a missing one.
  EXPECT_EQ(test_support::exportedSymbols(kFile),
            (std::set<std::string>{"EffectMainExtra", "PluginDataEntryFunction"}));
  const std::set<std::string> libraries = test_support::importedLibraries(kFile);
  // An empty set would let the loop below pass without checking anything.
  EXPECT_FALSE(libraries.empty());
  for (const std::string& name : libraries) EXPECT_TRUE(test_support::systemLibrary(name)) << name;
}

TEST(SpectrumModuleFile, CarriesItsOwnRegistration) {
  const std::span<const uint8_t> built = registrationResource();
  const std::vector<uint8_t> expected(built.begin(), built.end());
  EXPECT_EQ(test_support::resourceBySystem(kFile), expected);
  const hostsim::PluginResource resource = hostsim::readPluginResource(kFile);
  EXPECT_EQ(resource.bytes, expected);
  EXPECT_EQ(resource.matchName, "ZORV Spectarc");
  EXPECT_EQ(resource.nameKey, "$$$/VX/Effect/Name/SonotraceSpectrum=Sonotrace Spectrum");
  EXPECT_EQ(resource.interfaceMajor, 13);
  EXPECT_EQ(resource.flags, 0x2100444u);

  const hostsim::Module module = hostsim::Module::open(kFile);
  const hostsim::Registration registration = hostsim::registerModule(module);
  EXPECT_EQ(registration.matchName, "ZORV Spectarc");
  const auto mismatches = hostsim::registrationMismatches(resource, registration);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(mismatches.empty()) << mismatches.front();
}

TEST(SpectrumModuleFile, LivesThroughAWholeLifeCycle) {
  const hostsim::Module module = hostsim::Module::open(kFile);
  hostsim::Host host(module);
  ASSERT_EQ(host.globalSetup(), 0);
  ASSERT_EQ(host.paramsSetup(), 0);
  EXPECT_EQ(host.reply().paramCount, kParamCount);
  // Asserted, not expected, because the next line indexes the list: it has one entry fewer than
  // kParamCount, so a parameter's entry is its index less one.
  ASSERT_EQ(host.declarations().size(), size_t(kParamCount) - 1);
  EXPECT_STREQ(host.declarations()[kParamFrequencyScale - 1].name, "Frequency Scale");
  EXPECT_EQ(host.about(), 0);
  EXPECT_EQ(host.message().rfind("Sonotrace Spectrum, v2.6#{cr}", 0), 0u);

  host.setAudio(toneOf(1000, 1));
  // Tick 15 at 30 a second is 0.5 s, the middle of the one-second tone.
  host.setFrame(15, 1, 30, 1);
  host.param(kParamStartPoint).u.point = {fixed(4), fixed(60), {}, 0, 0, 0};
  host.param(kParamEndPoint).u.point = {fixed(124), fixed(60), {}, 0, 0, 0};
  host.param(kParamMaximumHeight).u.fixedSlider.value = fixed(50);
  host.param(kParamBands).u.intSlider.value = 16;
  hostsim::Image output(128, 64, hostsim::Depth::bits8);
  ASSERT_EQ(host.renderClassic(output, nullptr), 0) << host.message();
  int drawn = 0;
  for (int y = 0; y < output.height(); ++y)
    for (int x = 0; x < output.width(); ++x) drawn += output.at<Pixel8>(x, y).alpha > 0;
  EXPECT_GT(drawn, 60);
  std::vector<hostsim::Host::Segment> segments;
  ASSERT_EQ(host.exportSegments(segments), 0);
  EXPECT_FALSE(segments.empty());

  // Teardown comes before the check, so whatever was kept since globalSetup counts as held too.
  ASSERT_EQ(host.globalTeardown(), 0);
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();
}

} // namespace
} // namespace phonarc::spectarc::testing
