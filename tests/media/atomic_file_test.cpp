/*
 * Checks that output goes to a temporary in the target's own folder and takes the final name only
 * at commit. Each test builds an AtomicOutput in a fresh TempDir, writes through tempPath(), then
 * commits or lets it be destroyed. The folder listing afterwards shows whether a temporary was
 * left behind.
 */
#include <hostsim/media/atomic_file.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <hostsim/error.h>

#include "support/media.h"

namespace {

using hostsim::HostError;
using hostsim::media::AtomicOutput;
using test_support::TempDir;

std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AtomicOutput, AppearsUnderTheFinalNameOnlyOnCommit) {
  TempDir dir;
  AtomicOutput out(dir / "clip.mp4");
  EXPECT_EQ(out.tempPath().parent_path(), dir.path());
  EXPECT_EQ(out.tempPath().extension(), ".mp4"); // tools that pick a format by name still work
  // The unnamed stream closes at the end of this statement, so the data is flushed before
  // commit().
  std::ofstream(out.tempPath()) << "data";
  EXPECT_FALSE(std::filesystem::exists(dir / "clip.mp4"));
  out.commit();
  EXPECT_EQ(contents(dir / "clip.mp4"), "data");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
  EXPECT_THROW(out.commit(), HostError);

  // A name as long as the system allows still gets a temporary: its own name is cut to fit.
  const std::string longest = std::string(249, 'n') + "é.mp4";
  // 249 + 2 bytes for "é" + 4 for ".mp4" = 255, so there is no room to add anything to the name.
  AtomicOutput big(dir / longest);
  EXPECT_LE(big.tempPath().filename().string().size(), 255u);
  EXPECT_EQ(big.tempPath().extension(), ".mp4");
  big.commit();
  EXPECT_TRUE(std::filesystem::exists(dir / longest));
}

TEST(AtomicOutput, FailureKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  std::ofstream(dir / "frame.png") << "old";
  try {
    // Scoped to the try block: unwinding destroys it before the checks below.
    AtomicOutput out(dir / "frame.png");
    std::ofstream(out.tempPath()) << "half";
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(contents(dir / "frame.png"), "old");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"frame.png"});

  AtomicOutput a(dir / "x.svg"), b(dir / "x.svg");
  EXPECT_NE(a.tempPath(), b.tempPath());
  AtomicOutput moved = std::move(a);
  b = std::move(moved); // b's own temporary goes, a's is handed on
  // What remains is frame.png and the one temporary b now owns.
  EXPECT_EQ(dir.entries().size(), 2u);
}

TEST(AtomicOutput, WriteFileAtomicallyAndMissingFolder) {
  TempDir dir;
  const std::string text = "<svg/>";
  hostsim::media::writeFileAtomically(dir / "a.svg",
                                      {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  EXPECT_EQ(contents(dir / "a.svg"), text);
  try {
    // The constructor itself must throw, naming the folder rather than the file.
    AtomicOutput out(dir / "missing" / "a.svg");
    FAIL();
  } catch (const HostError& e) {
    EXPECT_EQ(std::string(e.what()), (dir / "missing").string() + ": No such file or directory");
  }
}

} // namespace
