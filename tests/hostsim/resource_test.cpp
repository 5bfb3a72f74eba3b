// Reading the registration resource from a module file, and loading module files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <thread>

#include "hostsim/resource.h"
#include "support/elf_file.h"
#if !defined(_WIN32)
#include "support/module_file.h"
#endif
#include "support/pe_file.h"

namespace hostsim {
namespace {

const std::filesystem::path kModule = SONOTRACE_MODULE_PATH;

// Binary mode keeps Windows from translating line ends, which would change the bytes. A file that
// cannot be opened gives an empty vector and no error, so callers have to check the size.
std::vector<uint8_t> fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test a folder of its own, named after the test, and removes it with all its contents
// afterwards, also when an assertion has failed.
class ScratchFiles : public ::testing::Test {
protected:
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path p = dir / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. A
    // reader of the returned path finds the whole file, and Windows finds no open handle on it.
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
  // Only HostError is caught. An exception of another type leaves the function and fails the test,
  // so a stray library exception does not pass for a proper report.
  try {
    f();
    ADD_FAILURE() << "no error for " << file;
  } catch (const HostError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(file), std::string::npos) << what;
    EXPECT_NE(what.find(why), std::string::npos) << what;
  }
}

// Compares two independent accounts of the same module: the resource read from the file's bytes,
// and what the loaded module says when it registers itself.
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

// Starts from a registration that agrees with the resource and changes three fields, so exactly
// three mismatches are due. They come in a fixed order, not that of the changes: the version is
// set last but is named before the flags.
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

#if defined(_WIN32)
constexpr const char* kModuleName = "Phonarc.dll";
// A library of the system that is no module; a bare name the system's search would find.
const std::filesystem::path kSystemLibrary = "C:\\windows\\system32\\kernel32.dll";
constexpr const char* kSystemLibraryName = "kernel32.dll";
#else
constexpr const char* kModuleName = "Phonarc.so";
const std::filesystem::path kSystemLibrary = "/lib/x86_64-linux-gnu/libm.so.6";
constexpr const char* kSystemLibraryName = "libm.so.6";
#endif

// The smallest file of the other platform's form.
std::vector<uint8_t> foreignModule() {
#if defined(_WIN32)
  // 64 bytes is the size of a 64-bit ELF header. After the magic come 2 for 64-bit, 1 for
  // little-endian and 1 for the version; the rest stays zero, as recognising the form needs no
  // more.
  std::vector<uint8_t> elf(64, 0);
  const char header[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(header), std::end(header), elf.begin());
  return elf;
#else
  return test_support::PeFixture{}.bytes();
#endif
}

TEST_F(ScratchFiles, BadFilesAreErrorsNamingTheFile) {
  expectHostError([&] { readPluginResource(dir / "absent.so"); }, "absent.so", "no such");
  expectHostError([&] { Module::open(dir / "absent.so"); }, "absent.so", "no such");
  // A folder exists, so it gets past the check for absence and needs a refusal of its own.
  expectHostError([&] { Module::open(dir); }, dir.filename().string(), "not a regular file");
  const auto text = write("text.so", {'h', 'e', 'l', 'l', 'o', '\n'});
  expectHostError([&] { readPluginResource(text); }, "text.so", "not a module file");
  expectHostError([&] { Module::open(text); }, "text.so", "not a module file");
  // The name has no extension, so the form named in the message has to come from the file's
  // contents.
  const auto foreign = write("foreign", foreignModule());
#if defined(_WIN32)
  expectHostError([&] { Module::open(foreign); }, "foreign",
                  "cannot load an ELF shared object (Linux) on this platform");
#else
  expectHostError([&] { Module::open(foreign); }, "foreign",
                  "cannot load a PE DLL (Windows) on this platform");
#endif
}

TEST_F(ScratchFiles, ALibraryWithoutTheEntryPoints) {
  // A library of the system: the loader must name the first missing symbol.
  expectHostError([&] { Module::open(kSystemLibrary); }, kSystemLibraryName,
                  "missing entry point EffectMainExtra");
  // The rest of the message depends on the file's form, a resource in a DLL or a section in an ELF
  // file, so only the common start is looked for.
  expectHostError([&] { readPluginResource(kSystemLibrary); }, kSystemLibraryName, "no ");
}

// A bare file name is that file in the current folder, never one on the library search path.
TEST_F(ScratchFiles, ABareFileNameIsAFileHere) {
  // The current folder belongs to the whole process, so it is saved here and put back at the end;
  // tests running later would otherwise start in a folder that no longer exists.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // The scratch folder is still empty, while the system's search would find this library. The
  // error shows that the search was not used.
  expectHostError([&] { Module::open(kSystemLibraryName); }, kSystemLibraryName, "no such");
  std::filesystem::copy_file(kModule, dir / kModuleName);
  EXPECT_NO_THROW({
    const Module m = Module::open(kModuleName);
    EXPECT_EQ(m.file(), kModuleName);
    EXPECT_EQ(registerModule(m).callbackCalls, 1);
  });
  // This has to come before TearDown removes the folder, because Windows does not delete a folder
  // that is a process's current one.
  std::filesystem::current_path(before);
}

// Cut inside the headers, inside what the loader maps, and at the very end: the structure is
// checked before the loader is handed the file, so each is an error, never a fault.
TEST_F(ScratchFiles, TruncatedModuleFilesAreErrors) {
  const std::vector<uint8_t> whole = fileBytes(kModule);
  ASSERT_GT(whole.size(), 4096u);
  for (size_t keep : {size_t{0}, size_t{3}, size_t{40}, size_t{300}, whole.size() / 3,
                      whole.size() / 2, whole.size() - 1}) {
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(keep));
    const auto p = write("cut-" + std::to_string(keep) + "-" + kModuleName, part);
    EXPECT_THROW(readPluginResource(p), HostError) << keep << " bytes";
    // The very end of an ELF file holds only the section table, which the loader does not need.
    if (keep < whole.size() - 1) {
      EXPECT_THROW(Module::open(p), HostError) << keep << " bytes";
    }
  }
}

#if !defined(_WIN32)
// Damage to what the system's loader trusts: each is refused with the file's name, by the checks
// or by the trial load in a process of its own, and never takes the process down.
TEST_F(ScratchFiles, DamagedModuleFilesAreRefused) {
  const std::vector<uint8_t> whole = fileBytes(kModule);
  const test_support::ElfLayout elf(whole);
  const uint64_t first = elf.programHeader(1), second = elf.programHeader(1, 1);
  const uint64_t dynamic = elf.programHeader(2);
  const uint64_t rela = elf.offsetOf(elf.dynamicValue(7)), relative = elf.dynamicValue(0x6ffffff9);
  const uint64_t hash = elf.offsetOf(elf.dynamicValue(0x6ffffef5));
  const uint64_t versions = elf.offsetOf(elf.dynamicValue(0x6ffffff0));
  ASSERT_TRUE(first && second && dynamic && rela && relative && hash && versions);
  // The relocation that fills the first initialiser's slot.
  uint64_t initialiser = 0;
  for (uint64_t at = rela; at < rela + elf.dynamicValue(8); at += 24)
    if (elf.get(at, 8) == elf.dynamicValue(25)) initialiser = at;
  ASSERT_NE(initialiser, 0u);

  struct Case {
    const char* what;
    uint64_t at;
    int size;
    uint64_t value;
    const char* error;
  };
  const Case cases[] = {
      // One byte of the first segment's size in the file: its tables would read as zeros.
      {"first segment shorter", first + 33, 1, elf.get(first + 33, 1) / 4, "damaged: "},
      {"first segment smaller in memory", first + 41, 1, 0, "larger in the file than in memory"},
      {"segment beyond the file", second + 32, 8, whole.size(), "beyond the end of the file"},
      {"segments out of order", second + 16, 8, 0, "overlaps the one before it"},
      {"misaligned segment", second + 8, 8, elf.get(second + 8, 8) + 8, "misaligned"},
      {"dynamic section elsewhere", dynamic + 16, 8, uint64_t{1} << 40, "dynamic section outside"},
      {"dynamic section without its end", dynamic + 32, 8, 16, "dynamic section has no end"},
      {"string table too long", elf.dynamicEntry(10) + 8, 8, uint64_t{1} << 30, "string table"},
      {"library name outside the strings", elf.dynamicEntry(1) + 8, 8, 0xFFFFFF,
       "needed library's name outside the string table"},
      {"no symbol hash", elf.dynamicEntry(0x6ffffef5), 8, 0x6ffffef4, "no symbol hash table"},
      {"hash bucket past the symbols", hash + 16 + 8 * elf.get(hash + 8, 4), 4, 0x7FFFFFFF,
       "symbol hash table"},
      {"symbol version undefined", versions + 2, 2, 0x7FFF, "version that is not defined"},
      // The loader asserts that the counted relative relocations come first.
      {"too many relative relocations", elf.dynamicEntry(0x6ffffff9) + 8, 8, relative + 1,
       "relative relocation of another kind"},
      {"relocation of a missing symbol", rela + 24 * relative + 12, 4, 0xFFFFFF,
       "a symbol outside"},
      {"relocation into read-only memory", rela, 8, 0x10, "into read-only memory"},
      {"relocation pointing outside", rela + 16, 8, uint64_t{1} << 40, "pointing outside"},
      // Sound tables, but the first initialiser points at the file's header: only running the
      // load shows it.
      {"initialiser outside the code", initialiser + 16, 8, 0x40, "loading it crashed"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = whole;
    for (int i = 0; i < c.size; ++i) bytes.at(c.at + i) = uint8_t(c.value >> (8 * i));
    ASSERT_NE(bytes, whole) << c.what;
    const auto p = write(std::string("damaged-") + std::to_string(&c - cases) + ".so", bytes);
    expectHostError([&] { Module::open(p); }, p.filename().string(), c.error);
  }
}

// Seeded one-byte changes where the loader reads (the first page: headers, symbols, strings,
// hashes, versions and, in a small module, relocations; and the dynamic section): each is refused
// naming the file, or loads; none is a fault.
TEST_F(ScratchFiles, RandomByteChangesAreRefusedOrLoad) {
  const std::vector<uint8_t> whole = fileBytes(kModule);
  const test_support::ElfLayout elf(whole);
  const uint64_t headers = std::min<uint64_t>(elf.get(elf.programHeader(1) + 32, 8), 4096);
  const uint64_t dynamic = elf.offsetOf(elf.get(elf.programHeader(2) + 16, 8));
  const uint64_t dynamicSize = elf.get(elf.programHeader(2) + 32, 8);
  std::mt19937_64 random(21);
  int refused = 0;
  for (int n = 0; n < 300; ++n) {
    uint64_t at = random() % (headers + dynamicSize);
    if (at >= headers) at = dynamic + (at - headers);
    std::vector<uint8_t> bytes = whole;
    bytes[at] = uint8_t(bytes[at] ^ (1 + random() % 255));
    const auto p = write("changed-" + std::to_string(n) + ".so", bytes);
    try {
      const Module m = Module::open(p);
    } catch (const HostError& e) {
      EXPECT_NE(std::string(e.what()).find(p.filename().string()), std::string::npos) << e.what();
      ++refused;
    }
  }
  EXPECT_GT(refused, 100);
}
#endif

std::filesystem::path besides(const std::filesystem::path& module) {
  std::filesystem::path digest = module;
  digest += ".sha256";
  return digest;
}

std::string digestOf(const std::filesystem::path& module) {
  const std::vector<uint8_t> bytes = fileBytes(besides(module));
  return {bytes.begin(), bytes.end()};
}

// The build writes each module's digest beside it; a copy with the digest file beside it is
// checked byte for byte, so damage anywhere (the machine code of a render path too, which only a
// render would run) is refused at load with the file's name.
TEST_F(ScratchFiles, AnyChangeToAFileWithItsDigestIsRefused) {
  const std::vector<uint8_t> whole = fileBytes(kModule);
  const std::string digest = digestOf(kModule);
  ASSERT_EQ(digest.size(), 64 + 2 + std::string(kModuleName).size() + 1) << digest;
  struct Change {
    const char* what;
    uint64_t at;
  };
  std::vector<Change> changes = {
      {"the first byte", 0},
      {"a byte of the header", 18},
      {"a byte in the middle", whole.size() / 2},
      {"the last byte", whole.size() - 1},
  };
#if !defined(_WIN32)
  const test_support::ElfLayout elf(whole);
  uint64_t code = 0;
  for (int n = 0; elf.programHeader(1, n) != 0; ++n)
    if (elf.get(elf.programHeader(1, n) + 4, 4) & 1) code = elf.programHeader(1, n); // PF_X
  ASSERT_NE(code, 0u);
  const uint64_t entry = test_support::functionOffset(whole, kModule.string(), "EffectMainExtra");
  ASSERT_NE(entry, 0u);
  changes.push_back({"the first instruction of the entry point", entry});
  // Only a render that reaches it would run it: no check of the structure or trial load sees it.
  changes.push_back(
      {"machine code in the middle of the code", elf.get(code + 8, 8) + elf.get(code + 32, 8) / 2});
  changes.push_back({"the dynamic section", elf.offsetOf(elf.get(elf.programHeader(2) + 16, 8))});
#endif
  const auto sound = write(kModuleName, whole);
  write(std::string(kModuleName) + ".sha256", {digest.begin(), digest.end()});
  EXPECT_NO_THROW({ const Module m = Module::open(sound); });
  for (const Change& c : changes) {
    std::vector<uint8_t> bytes = whole;
    // An undefined instruction where code is hit, some other byte elsewhere.
    bytes.at(c.at) = bytes.at(c.at) == 0x0F ? 0x0B : 0x0F;
    SCOPED_TRACE(c.what);
    const auto p = write(kModuleName, bytes);
    expectHostError([&] { Module::open(p); }, kModuleName,
                    std::string("damaged: its bytes do not match its digest in ") + kModuleName +
                        ".sha256");
  }
}

// A digest file that is not one, or one of another file, refuses the module: the file beside it
// says the module is not what was installed.
TEST_F(ScratchFiles, ADigestFileThatDoesNotFitRefusesTheModule) {
  const std::vector<uint8_t> whole = fileBytes(kModule);
  const std::string digest = digestOf(kModule);
  std::string upper = digest;
  for (size_t i = 0; i < 64; ++i)
    upper[i] = char(std::toupper(static_cast<unsigned char>(upper[i])));
  std::string other = digest;
  other[10] = other[10] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string text;
    const char* error; // nullptr: loads
  };
  const Case cases[] = {
      {"as written", digest, nullptr},
      {"upper-case digits", upper, nullptr},
      {"binary-mode mark", digest.substr(0, 65) + "*" + digest.substr(66), nullptr},
      {"another file's digest", other, "do not match its digest"},
      {"empty", "", "is damaged"},
      {"a digit short", digest.substr(0, 63) + digest.substr(64), "is damaged"},
      {"not hex", "z" + digest.substr(1), "is damaged"},
      {"text", "Phonarc, version 2\n", "is damaged"},
  };
  const auto module = write(kModuleName, whole);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(std::string(kModuleName) + ".sha256", {c.text.begin(), c.text.end()});
    if (c.error == nullptr)
      EXPECT_NO_THROW({ const Module m = Module::open(module); });
    else
      expectHostError([&] { Module::open(module); }, kModuleName, c.error);
  }
  std::filesystem::remove(besides(module));
  std::filesystem::create_directory(besides(module));
  expectHostError([&] { Module::open(module); }, kModuleName, "is not a regular file");
}

#if !defined(_WIN32)
// Beside other threads (a pipeline, an editor) a forked trial could hang on a lock another thread
// held, so the module checker program beside the host runs it: a file without a digest whose
// code crashes at once is refused all the same, and a sound one loads.
TEST_F(ScratchFiles, BesideOtherThreadsTheCheckerTriesTheLoad) {
  const std::vector<uint8_t> whole = fileBytes(kModule);
  const uint64_t entry = test_support::functionOffset(whole, kModule.string(), "EffectMainExtra");
  ASSERT_NE(entry, 0u);
  std::vector<uint8_t> bytes = whole;
  bytes.at(entry) = 0x0F; // ud2
  bytes.at(entry + 1) = 0x0B;
  const auto damaged = write("entry-" + std::string(kModuleName), bytes);
  const auto sound = write(kModuleName, whole);

  std::promise<void> done;
  std::thread other([finished = done.get_future()] { finished.wait(); });
  expectHostError([&] { Module::open(damaged); }, damaged.filename().string(),
                  "damaged: loading it crashed");
  EXPECT_NO_THROW({ const Module m = Module::open(sound); });
  done.set_value();
  other.join();
}
#endif

TEST(PeResource, FoundByTypeIdAndLanguage) {
  // The real module's resource bytes are wrapped in a made DLL, so the PE reader is tested on
  // Linux too, where the module itself is an ELF file.
  const std::vector<uint8_t> good = readPluginResource(kModule).bytes;
  test_support::PeFixture pe;
  pe.data = good;
  const PluginResource r = pluginResourceFromFile(pe.bytes(), "made.dll");
  EXPECT_EQ(r.bytes, good);
  EXPECT_EQ(r.matchName, "ZORV Phonarc");
  EXPECT_EQ(r.carrier, "RQPL resource 16000 (language 1033)");

  struct Case {
    const char* what;
    test_support::PeFixture pe;
    const char* error;
  };
  // Takes a change and returns a fixture with only that change made, so each case has a single
  // reason to fail.
  const auto with = [](auto change) {
    test_support::PeFixture pe;
    change(pe);
    return pe;
  };
  // The lookup goes by type, then id, then language, and the message says how far it got. The
  // short type makes sure that a name which is only the beginning of the right one does not match.
  const Case cases[] = {
      {"type", with([](auto& p) { p.type = "RQPM"; }), "no RQPL resource"},
      {"short type", with([](auto& p) { p.type = "RQP"; }), "no RQPL resource"},
      {"id", with([](auto& p) { p.id = 16001; }), "no RQPL resource 16000"},
      {"language", with([](auto& p) { p.language = 1031; }),
       "no RQPL resource 16000 in language 1033"},
  };
  for (const Case& c : cases)
    expectHostError([&] { pluginResourceFromFile(c.pe.bytes(), "made.dll"); }, "made.dll", c.error);
}

// Every offset a hostile DLL could lie about is checked against the file.
TEST(PeResource, HostileFilesAreErrors) {
  using F = test_support::PeFixture;
  const std::vector<uint8_t> good = F{}.bytes();
  // Overwrites four bytes in little-endian order, as PE files store numbers. The access through
  // at() makes a wrong offset throw here instead of writing outside the vector.
  const auto with32 = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b = good;
    for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
    return b;
  };
  // In a 64-bit PE file the data directories start 112 bytes into the optional header and take 8
  // bytes each. The resource directory has index 2, hence 2 * 8 = 16.
  const size_t directory = F::kOptionalHeader + 112 + 16;
  // In resource entries the top bit tells a subdirectory or a name from plain data or a number:
  // 0x80001000 is a subdirectory at 0x1000, while 24 has the bit clear and so claims to be data.
  // In the last case 240 is the optional header's size and 20 the place of the file offset within
  // a section header.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"PE header offset", with32(0x3C, 0xFFFFFFF0u)},
      {"no resource directory", with32(directory, 0)},
      {"directory outside every section", with32(directory, 0x9000)},
      {"directory larger than its section", with32(directory + 4, 0x10000)},
      {"type entry beyond the directory",
       with32(F::kResourceFile + F::kRootEntry + 4, 0x80001000u)},
      {"data where a directory belongs", with32(F::kResourceFile + F::kRootEntry + 4, 24)},
      {"name beyond the directory", with32(F::kResourceFile + F::kRootEntry, 0x8000FFFFu)},
      {"data outside every section", with32(F::kResourceFile + F::kDataEntry, 0x70000)},
      {"data size beyond the file", with32(F::kResourceFile + F::kDataEntry + 4, 0xFFFFFFFFu)},
      {"section beyond the file", with32(F::kOptionalHeader + 240 + 20, 0xFFFFFF00u)},
  };
  for (const auto& [what, bytes] : cases)
    EXPECT_THROW(pluginResourceFromFile(bytes, "hostile.dll"), HostError) << what;
  // Steps of 37, an odd number, put the cuts at changing places within the fields instead of
  // always on their boundaries. Each length is below the full size, so each has to fail.
  for (size_t keep = 0; keep < good.size(); keep += 37)
    EXPECT_THROW(pluginResourceFromFile({good.begin(), good.begin() + long(keep)}, "cut.dll"),
                 HostError)
        << keep;
}

// The Linux form is read on either platform, as strictly.
TEST(ElfResource, FoundByItsSectionAndCheckedAgainstTheFile) {
  test_support::ElfFixture elf;
  elf.data = readPluginResource(kModule).bytes;
  const std::vector<uint8_t> good = elf.bytes();
  const PluginResource r = pluginResourceFromFile(good, "made.so");
  EXPECT_EQ(r.bytes, elf.data);
  EXPECT_EQ(r.carrier, ".plist_16000 section");

  test_support::ElfFixture other = elf;
  other.section = ".plist_16001";
  expectHostError([&] { pluginResourceFromFile(other.bytes(), "made.so"); }, "made.so",
                  "no .plist_16000 section");
  const auto with64 = [&](size_t at, uint64_t v) {
    std::vector<uint8_t> b = good;
    for (int i = 0; i < 8; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
    return b;
  };
  // The first section header of an ELF file is an empty one, so the first real section is
  // described one header further on.
  const uint64_t section1 = elf.sectionHeaders() + test_support::ElfFixture::kSectionHeaderSize;
  // Within a section header the file offset is at 24 and the size at 32. A size of 2^64 - 1 added
  // to a non-zero offset wraps round to a small number, so a bounds check that simply adds the two
  // would let it through.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"section headers beyond the file", with64(40, 0xFFFFFFFFFFFFFF00u)},
      {"section data beyond the file", with64(section1 + 24, 0x7FFFFFFFFFFFFFFFu)},
      {"section size beyond the file", with64(section1 + 32, 0xFFFFFFFFFFFFFFFFu)},
      {"name table beyond the file", with64(section1 + 64 + 32, 0x100000)},
      {"32-bit", with64(4, 1)},
  };
  for (const auto& [what, bytes] : cases)
    EXPECT_THROW(pluginResourceFromFile(bytes, "hostile.so"), HostError) << what;
}

// An empty zero-terminated text is an empty entry point, not a read through a null pointer.
TEST(Resource, EmptyTextPropertyIsEmpty) {
  // The ten header bytes end with the property count, a little-endian 1 in bytes 6 to 9. The
  // property after them is 16 bytes long and its last four, the length, are zero, so the data ends
  // right where the value would begin.
  std::vector<uint8_t> bytes = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  const uint8_t property[] = {'G', 'S', 'Q', 'R', '4', '6', '6', '8', 0, 0, 0, 0, 0, 0, 0, 0};
  bytes.insert(bytes.end(), std::begin(property), std::end(property));
  const PluginResource r = decodePluginResource(bytes, "empty");
  ASSERT_EQ(r.properties.size(), 1u);
  EXPECT_EQ(r.entryPoint, "");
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
  // Byte 25 is the top byte of the first property's length: 10 bytes of header, 12 up to the
  // length field and 3 within it.
  EXPECT_THROW(decodePluginResource(withByte(25, 0x7F), "length"), HostError); // huge value
  // Without its last two bytes the resource still has a valid count and lengths, but the data runs
  // out before they are satisfied.
  std::vector<uint8_t> cut(good.begin(), good.end() - 2);
  EXPECT_THROW(decodePluginResource(cut, "cut"), HostError);
  // The "name" text's length byte pointing past its value.
  std::vector<uint8_t> name = good;
  // Skips the header (10), the first property with its 4-byte value (16 + 4) and the fixed part of
  // the second (16). Byte 46 is then the length byte that starts the second value, and 0xFF claims
  // 255 characters.
  const size_t nameValue = 10 + 16 + 4 + 16;
  name.at(nameValue) = 0xFF;
  EXPECT_THROW(decodePluginResource(name, "name"), HostError);
}

} // namespace
} // namespace hostsim
