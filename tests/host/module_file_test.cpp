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

#if defined(_WIN32)
#include <windows.h>
#else
#include "support/process.h"
#endif

#include "declare/registration.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "hostsim/resource.h"

namespace phonarc {
namespace {

#if defined(_WIN32)

// The DLL mapped the way a host maps it to read it, none of its code run.
class MappedDll {
public:
  MappedDll(const char* file, DWORD flags) : dll_(LoadLibraryExA(file, nullptr, flags)) {}
  ~MappedDll() {
    if (dll_ != nullptr) FreeLibrary(dll_);
  }
  MappedDll(const MappedDll&) = delete;
  MappedDll& operator=(const MappedDll&) = delete;
  HMODULE handle() const { return dll_; }
  // The image's bytes at a relative virtual address; the low bits of the handle tell how it was
  // mapped, not where.
  template <class T> const T* at(DWORD rva) const {
    const auto base = reinterpret_cast<const uint8_t*>(uintptr_t(dll_) & ~uintptr_t{3});
    return reinterpret_cast<const T*>(base + rva);
  }
  const IMAGE_DATA_DIRECTORY& directory(int index) const {
    const auto* dos = at<IMAGE_DOS_HEADER>(0);
    return at<IMAGE_NT_HEADERS64>(DWORD(dos->e_lfanew))->OptionalHeader.DataDirectory[index];
  }

private:
  HMODULE dll_;
};

std::set<std::string> exportedSymbols(const char* file) {
  const MappedDll dll(file, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (dll.handle() == nullptr) return {};
  const IMAGE_DATA_DIRECTORY& entry = dll.directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  if (entry.Size == 0) return {};
  const auto* exports = dll.at<IMAGE_EXPORT_DIRECTORY>(entry.VirtualAddress);
  std::set<std::string> names;
  const DWORD* nameRvas = dll.at<DWORD>(exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.insert(dll.at<char>(nameRvas[i]));
  // Exports by ordinal alone would have no name: count them too.
  for (DWORD i = exports->NumberOfNames; i < exports->NumberOfFunctions; ++i)
    names.insert(std::to_string(i).insert(0, 1, '#'));
  return names;
}

std::set<std::string> importedLibraries(const char* file) {
  const MappedDll dll(file, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (dll.handle() == nullptr) return {"(not mapped)"};
  std::set<std::string> names;
  const IMAGE_DATA_DIRECTORY& entry = dll.directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  for (auto* d = dll.at<IMAGE_IMPORT_DESCRIPTOR>(entry.VirtualAddress);
       entry.Size != 0 && d->Name != 0; ++d) {
    std::string name = dll.at<char>(d->Name);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    names.insert(name);
  }
  return names;
}

// What the system's own resource functions find in the DLL loaded as a data file.
std::vector<uint8_t> resourceBySystem(const char* file) {
  const MappedDll dll(file, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC found = FindResourceExA(dll.handle(), "RQPL", MAKEINTRESOURCEA(16000),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (found == nullptr) return {};
  const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(dll.handle(), found)));
  return {bytes, bytes + SizeofResource(dll.handle(), found)};
}

// Only the system's own libraries: the C++ runtime and its threads are linked in.
bool systemLibrary(const std::string& name) {
  return name == "kernel32.dll" || name == "msvcrt.dll" || name == "ucrtbase.dll" ||
         name.rfind("api-ms-win-crt-", 0) == 0;
}

#else

std::vector<std::string> outputLines(const std::vector<std::string>& command) {
  std::istringstream out(test_support::runProcess(command).out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

std::set<std::string> exportedSymbols(const char* file) {
  std::set<std::string> names;
  for (const std::string& line : outputLines({"nm", "-D", "--defined-only", file})) {
    char type = 0;
    char name[400] = {};
    unsigned long long address = 0;
    if (std::sscanf(line.c_str(), "%llx %c %399s", &address, &type, name) == 3) names.insert(name);
  }
  return names;
}

std::set<std::string> importedLibraries(const char* file) {
  std::set<std::string> names;
  for (const std::string& line : outputLines({"objdump", "-p", file})) {
    char name[400] = {};
    if (std::sscanf(line.c_str(), " NEEDED %399s", name) == 1) names.insert(name);
  }
  return names;
}

// The section as the system's binary tools extract it.
std::vector<uint8_t> resourceBySystem(const char* file) {
  test_support::TempDir dir;
  const std::string out = (dir / "resource.bin").string();
  test_support::runProcess({"objcopy", "-O", "binary", "--only-section=.plist_16000", file, out});
  const std::string bytes = test_support::readFile(out);
  return {bytes.begin(), bytes.end()};
}

// The C and C++ runtimes (and the sanitizers' in that build).
bool systemLibrary(const std::string& name) {
  for (const char* known :
       {"libc.so.", "libm.so.", "libstdc++.so.", "libgcc_s.so.", "libasan.so.", "libubsan.so."})
    if (name.rfind(known, 0) == 0) return true;
  return false;
}

#endif

TEST(ModuleFile, ExportsExactlyTheTwoEntryPoints) {
  EXPECT_EQ(exportedSymbols(SONOTRACE_MODULE_PATH),
            (std::set<std::string>{"EffectMainExtra", "PluginDataEntryFunction"}));
}

TEST(ModuleFile, NeedsOnlyTheSystemsLibraries) {
  const std::set<std::string> libraries = importedLibraries(SONOTRACE_MODULE_PATH);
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
  EXPECT_EQ(resource.properties[2].value.size(), 44u);
  EXPECT_EQ(resource.properties[3].value.size(), 16u);
  EXPECT_EQ(resource.properties[7].value.size(), 2u);
  EXPECT_EQ(resource.properties[10].value,
            (std::vector<uint8_t>{12, 'Z', 'O', 'R', 'V', ' ', 'P', 'h', 'o', 'n', 'a', 'r', 'c', 0,
                                  0, 0}));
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
  EXPECT_TRUE(mismatches.empty()) << mismatches.front();
}

TEST(ModuleFile, LivesThroughAWholeLifeCycle) {
  const hostsim::Module module = hostsim::Module::open(SONOTRACE_MODULE_PATH);
  hostsim::Host host(module);
  ASSERT_EQ(host.globalSetup(), 0);
  ASSERT_EQ(host.paramsSetup(), 0);
  EXPECT_EQ(host.reply().paramCount, 17);
  ASSERT_EQ(host.declarations().size(), 16u);
  EXPECT_STREQ(host.declarations()[4].name, "Displayed Samples");
  EXPECT_EQ(host.about(), 0);
  EXPECT_EQ(host.message().rfind("Sonotrace, v2.6#{cr}", 0), 0u);
  QueryRecord query{};
  query.queryKind = 1;
  EXPECT_EQ(host.command(int32_t(CommandCode::query), nullptr, &query), 0);
  EXPECT_EQ(query.firstAnswer, 1);
  ASSERT_EQ(host.globalTeardown(), 0);
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();
}

} // namespace
} // namespace phonarc
