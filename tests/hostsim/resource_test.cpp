// Reading the registration resource from a module file, and loading module files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hostsim/resource.h"

namespace hostsim {
namespace {

const std::filesystem::path kModule = SONOTRACE_MODULE_PATH;

std::vector<uint8_t> fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ScratchFiles : public ::testing::Test {
protected:
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path p = dir / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("hostsim-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

// The message names the file and what is wrong with it.
void expectHostError(const std::function<void()>& f, const std::string& file,
                     const std::string& why) {
  try {
    f();
    ADD_FAILURE() << "no error for " << file;
  } catch (const HostError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(file), std::string::npos) << what;
    EXPECT_NE(what.find(why), std::string::npos) << what;
  }
}

TEST(Resource, TheModuleFileAgreesWithItsRegistration) {
  const PluginResource r = readPluginResource(kModule);
  EXPECT_EQ(r.properties.size(), 12u);
  EXPECT_EQ(fourCcText(r.properties.at(0).vendor), "RQSG");
  EXPECT_EQ(r.entryPoint, "EffectMainExtra");
  EXPECT_EQ(r.matchName, "ZORV Phonarc");
  EXPECT_EQ(r.kind, 0x65464B54u);
  const Registration reg = registerModule(Module::open(kModule));
  EXPECT_EQ(reg.callbackCalls, 1);
  const std::vector<std::string> mismatches = registrationMismatches(r, reg);
  EXPECT_TRUE(mismatches.empty()) << ::testing::PrintToString(mismatches);
}

TEST(Resource, MismatchesAreNamed) {
  const PluginResource r = readPluginResource(kModule);
  Registration reg = registerModule(Module::open(kModule));
  reg.matchName = "ZORV Other";
  reg.flags |= 1;
  reg.interfaceMinor = 14;
  const std::vector<std::string> m = registrationMismatches(r, reg);
  ASSERT_EQ(m.size(), 3u) << ::testing::PrintToString(m);
  EXPECT_NE(m[0].find("match name"), std::string::npos);
  EXPECT_NE(m[1].find("interface version"), std::string::npos);
  EXPECT_NE(m[2].find("flags"), std::string::npos);
}

TEST_F(ScratchFiles, BadFilesAreErrorsNamingTheFile) {
  expectHostError([&] { readPluginResource(dir / "absent.so"); }, "absent.so", "no such");
  expectHostError([&] { Module::open(dir / "absent.so"); }, "absent.so", "no such");
  const auto text = write("text.so", {'h', 'e', 'l', 'l', 'o', '\n'});
  expectHostError([&] { readPluginResource(text); }, "text.so", "not an ELF file");
  expectHostError([&] { Module::open(text); }, "text.so", "cannot load");
  // The test program is an ELF file without the section.
  expectHostError([&] { readPluginResource("/proc/self/exe"); }, "/proc/self/exe",
                  "no .plist_16000 section");
}

TEST_F(ScratchFiles, ALibraryWithoutTheEntryPoints) {
  // Any shared library of the system will do; the loader must name the first missing symbol.
  const std::filesystem::path libm = "/lib/x86_64-linux-gnu/libm.so.6";
  if (!std::filesystem::exists(libm)) GTEST_SKIP() << "no " << libm;
  expectHostError([&] { Module::open(libm); }, "libm.so.6", "missing entry point EffectMainExtra");
}

TEST_F(ScratchFiles, TruncatedModuleFilesAreErrors) {
  const std::vector<uint8_t> whole = fileBytes(kModule);
  ASSERT_GT(whole.size(), 4096u);
  // Cut inside the ELF header, the section contents, and the section headers at the end.
  for (size_t keep : {size_t{0}, size_t{3}, size_t{40}, whole.size() / 2, whole.size() - 1}) {
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(keep));
    const auto p = write("cut-" + std::to_string(keep) + ".so", part);
    EXPECT_THROW(readPluginResource(p), HostError) << keep << " bytes";
  }
}

TEST(Resource, HostileResourceBytesAreErrors) {
  const std::vector<uint8_t> good = readPluginResource(kModule).bytes;
  const auto withByte = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b.at(at) = v;
    return b;
  };
  EXPECT_NO_THROW(decodePluginResource(good, "good"));
  EXPECT_THROW(decodePluginResource({1, 0, 0}, "short"), HostError);
  EXPECT_THROW(decodePluginResource(withByte(9, 0x7F), "count"), HostError);   // 2^31 properties
  EXPECT_THROW(decodePluginResource(withByte(25, 0x7F), "length"), HostError); // huge value
  std::vector<uint8_t> cut(good.begin(), good.end() - 2);
  EXPECT_THROW(decodePluginResource(cut, "cut"), HostError);
  // The "name" text's length byte pointing past its value.
  std::vector<uint8_t> name = good;
  const size_t nameValue = 10 + 16 + 4 + 16;
  name.at(nameValue) = 0xFF;
  EXPECT_THROW(decodePluginResource(name, "name"), HostError);
}

} // namespace
} // namespace hostsim
