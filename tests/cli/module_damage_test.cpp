// The command beside a damaged copy of its module, as a user whose copy was damaged on disk or in
// transit has it: the render is refused with one line naming the file, never a signal, wherever
// the damage lies (in machine code that only a render runs too).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hostsim/media/audio_file.h>

#include "support/elf_file.h"
#include "support/module_file.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_audio.h"

namespace {

namespace fs = std::filesystem;
using test_support::readFile;

const fs::path kCli = SONOTRACE_CLI_PATH;

void writeBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(DamagedModule, TheRenderIsRefusedNamingTheFile) {
  test_support::TempDir dir;
  // The command finds its modules, and their digests, beside itself.
  for (const char* name : {"Spectarc.so", "Spectarc.so.sha256", "Phonarc.so.sha256"})
    fs::copy_file(kCli.parent_path() / name, dir / name);
  fs::copy_file(kCli, dir / "sonotrace");
  hostsim::media::writeWav(dir / "in.wav", test_support::testAudio(0.5));
  const fs::path module = kCli.parent_path() / "Phonarc.so";
  const std::string text = readFile(module);
  const std::vector<uint8_t> whole(text.begin(), text.end());
  const test_support::ElfLayout elf(whole);

  // A frame's render is the module's own code that a trial load does not run.
  const uint64_t render = test_support::functionOffset(whole, module, "phonarc::renderFrame(");
  ASSERT_NE(render, 0u) << "the module's symbol table has no renderFrame";
  struct Change {
    const char* what;
    uint64_t at;
    std::vector<uint8_t> bytes;
  };
  const Change changes[] = {
      {"an undefined instruction where a frame's render starts", render, {0x0F, 0x0B}},
      {"a jump out of a frame's render", render, {0xE9, 0x00, 0x00, 0x00, 0x80}},
      {"the size of the first segment", elf.programHeader(1) + 33, {0x00}},
      {"the dynamic section", elf.offsetOf(elf.get(elf.programHeader(2) + 16, 8)) + 8, {0xFF}},
      {"the last byte", whole.size() - 1, {uint8_t(whole.back() ^ 0x5A)}},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = whole;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.at));
    ASSERT_NE(bytes, whole);
    writeBytes(dir / "Phonarc.so", bytes);
    const auto r = test_support::runProcess({(dir / "sonotrace").string(), "render", "in.wav",
                                             "--size", "160x90", "-q", "-o", "frames/"},
                                            dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find((dir / "Phonarc.so").string() + ": damaged: its bytes do not match"),
              std::string::npos)
        << r.err;
  }
}

} // namespace
