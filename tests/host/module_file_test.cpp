// The module file as a host meets it: its exported symbols and the libraries it needs, read from
// the file with each platform's own means; its resource; a whole life cycle through the loaded
// file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "declare/registration.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "hostsim/resource.h"
#include "support/module_file.h"

namespace phonarc {
namespace {

using test_support::exportedSymbols;
using test_support::importedLibraries;
using test_support::resourceBySystem;
using test_support::systemLibrary;

// Checks the built module file from the outside in. Symbols, libraries and the resource are read
// from the file first, then the file is loaded to compare what it registers with what its resource
// declares, and last a simulated host drives it from global setup to teardown. The resource is
// held against registrationResource(), the bytes linked into this test, so file and test must come
// from the same build.
TEST(ModuleFile, ExportsExactlyTheTwoEntryPoints) {
  EXPECT_EQ(exportedSymbols(SONOTRACE_MODULE_PATH),
            (std::set<std::string>{"EffectMainExtra", "PluginDataEntryFunction"}));
}

TEST(ModuleFile, NeedsOnlyTheSystemsLibraries) {
  const std::set<std::string> libraries = importedLibraries(SONOTRACE_MODULE_PATH);
  // An empty set would let the loop below pass without checking a single library.
  EXPECT_FALSE(libraries.empty());
  for (const std::string& name : libraries) EXPECT_TRUE(systemLibrary(name)) << name;
}

// The system's own means of finding the resource and the host's reader agree on every byte.
TEST(ModuleFile, CarriesTheResourceWhereTheSystemFindsIt) {
  const std::span<const uint8_t> built = registrationResource();
  const std::vector<uint8_t> expected(built.begin(), built.end());
  EXPECT_EQ(resourceBySystem(SONOTRACE_MODULE_PATH), expected);
  EXPECT_EQ(hostsim::readPluginResource(SONOTRACE_MODULE_PATH).bytes, expected);
}

TEST(ModuleFile, CarriesTheRegistrationResource) {
  const hostsim::PluginResource resource = hostsim::readPluginResource(SONOTRACE_MODULE_PATH);
  const std::span<const uint8_t> built = registrationResource();
  EXPECT_EQ(resource.bytes, std::vector<uint8_t>(built.begin(), built.end()));
  EXPECT_EQ(resource.version, 1);
  EXPECT_EQ(resource.propertyCount, 12);
  // Stops the test on a wrong count, because the lines below index the properties by number. Their
  // order is fixed too: keys[i] must be the key of property i.
  ASSERT_EQ(resource.properties.size(), 12u);
  const char* keys[] = {"kind", "name", "catg", "8664", "ePVR", "eSVR",
                        "eVER", "eINF", "eGLO", "eGL2", "eMNA", "vxFL"};
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(hostsim::fourCcText(resource.properties[i].vendor), "RQSG");
    EXPECT_EQ(hostsim::fourCcText(resource.properties[i].key), keys[i]);
  }
  EXPECT_EQ(resource.kind, 0x65464B54u);
  EXPECT_EQ(resource.nameKey, "$$$/VX/Effect/Name/Sonotrace=Sonotrace");
  EXPECT_EQ(resource.categoryKey, "$$$/VX/Effect/Category/Generate=Generate");
  EXPECT_EQ(resource.entryPoint, "EffectMainExtra");
  EXPECT_EQ(resource.pluginVersionMajor, 2);
  EXPECT_EQ(resource.pluginVersionMinor, 0);
  EXPECT_EQ(resource.interfaceMajor, 13);
  EXPECT_EQ(resource.interfaceMinor, 15);
  EXPECT_EQ(resource.versionWord, 0x130203u);
  EXPECT_EQ(resource.flags, 0x2100444u);
  EXPECT_EQ(resource.flags2, 0x1400u);
  EXPECT_EQ(resource.matchName, "ZORV Phonarc");
  EXPECT_EQ(resource.vxFlags, 0u);
  // Every length counts its padding: texts with a length byte are whole multiples of 4.
  EXPECT_EQ(resource.properties[1].value.size(), 40u);
  // The category text has 40 characters; with its length byte that makes 41, padded to 44. The
  // entry point's 15 and its length byte make exactly 16, so it gets no padding and no closing
  // zero.
  EXPECT_EQ(resource.properties[2].value.size(), 44u);
  EXPECT_EQ(resource.properties[3].value.size(), 16u);
  EXPECT_EQ(resource.properties[7].value.size(), 2u);
  EXPECT_EQ(resource.properties[10].value,
            (std::vector<uint8_t>{12, 'Z', 'O', 'R', 'V', ' ', 'P', 'h', 'o', 'n', 'a', 'r', 'c', 0,
                                  0, 0}));
  // 10 bytes ahead of the properties, 16 in front of each of the 12 values, then the values in key
  // order: 10 + 192 + 148 = 350. The value of eINF is 2 bytes long but takes 4 here, so its
  // padding counts towards the file though not towards its own size.
  EXPECT_EQ(resource.bytes.size(),
            10u + 12 * 16 + 4 + 40 + 44 + 16 + 4 + 4 + 4 + 4 + 4 + 4 + 16 + 4);
}

TEST(ModuleFile, RegistersWhatItsResourceSays) {
  const hostsim::Module module = hostsim::Module::open(SONOTRACE_MODULE_PATH);
  const hostsim::Registration registration = hostsim::registerModule(module);
  EXPECT_EQ(registration.callbackCalls, 1);
  EXPECT_TRUE(registration.hostPointerKept);
  EXPECT_EQ(registration.matchName, "ZORV Phonarc");
  const auto mismatches = hostsim::registrationMismatches(
      hostsim::readPluginResource(SONOTRACE_MODULE_PATH), registration);
  // front() is evaluated only when the expectation fails, and then the list has at least one
  // entry.
  EXPECT_TRUE(mismatches.empty()) << mismatches.front();
}

TEST(ModuleFile, LivesThroughAWholeLifeCycle) {
  const hostsim::Module module = hostsim::Module::open(SONOTRACE_MODULE_PATH);
  hostsim::Host host(module);
  ASSERT_EQ(host.globalSetup(), 0);
  ASSERT_EQ(host.paramsSetup(), 0);
  // The reply's count is one higher than the number of declarations the host collected, 17 against
  // 16, so a change to the parameters has to keep both numbers in step.
  EXPECT_EQ(host.reply().paramCount, 17);
  ASSERT_EQ(host.declarations().size(), 16u);
  EXPECT_STREQ(host.declarations()[4].name, "Displayed Samples");
  EXPECT_EQ(host.about(), 0);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message free.
  EXPECT_EQ(host.message().rfind("Sonotrace, v2.6#{cr}", 0), 0u);
  QueryRecord query{};
  query.queryKind = 1;
  EXPECT_EQ(host.command(int32_t(CommandCode::query), nullptr, &query), 0);
  EXPECT_EQ(query.firstAnswer, 1);
  ASSERT_EQ(host.globalTeardown(), 0);
  // Asked only after teardown, since the module may rightly hold memory from the host between
  // setup and teardown.
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();
}

} // namespace
} // namespace phonarc
