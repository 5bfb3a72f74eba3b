// `cmake --install` into a scratch root (DESTDIR): the command finds its module and presets from
// where it lands, and MLT finds the filter through the link in its module folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <hostsim/media/audio_file.h>
#include <hostsim/media/image_file.h>

#include "support/process.h"
#include "support/test_audio.h"

namespace {

namespace fs = std::filesystem;
using test_support::runProcess;

// A folder as installed under `root`: relative ones are under the prefix.
fs::path installed(const fs::path& root, const fs::path& dir) {
  return root /
         (dir.is_absolute() ? dir : fs::path(SONOTRACE_INSTALL_PREFIX) / dir).relative_path();
}

TEST(Install, EverythingLandsWhereItIsFound) {
  test_support::TempDir dir;
  const fs::path root = dir / "root";
  ::setenv("DESTDIR", root.c_str(), 1);
  // Stripped, as the package installs it: the digests beside the modules must be of what lands.
  const auto install = runProcess({CMAKE_COMMAND, "--install", SONOTRACE_BUILD_DIR, "--strip"});
  ::unsetenv("DESTDIR");
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  // The command, with the module and presets it finds from its own folder.
  const fs::path command = installed(root, SONOTRACE_INSTALL_BINDIR) / "sonotrace";
  const auto info = runProcess({command.string(), "info"});
  ASSERT_EQ(info.status, 0) << info.err;
  for (const char* module : {"Phonarc.so", "Spectarc.so"})
    EXPECT_NE(info.out.find((installed(root, SONOTRACE_INSTALL_LIBDIR) / module).string()),
              std::string::npos)
        << info.out;
  // Each module with its digest beside it, as sha256sum checks it (and the command did, above),
  // and the checker that hosts running threads try module files with.
  const fs::path libdir = installed(root, SONOTRACE_INSTALL_LIBDIR);
  const auto digests = runProcess(
      {"sha256sum", "--strict", "-c", "Phonarc.so.sha256", "Spectarc.so.sha256"}, libdir);
  EXPECT_EQ(digests.status, 0) << digests.out << digests.err;
  EXPECT_TRUE(fs::is_regular_file(libdir / "sonotrace-module-check"));
  hostsim::media::writeWav(dir / "a.wav", test_support::testAudio(0.5));
  const auto render =
      runProcess({command.string(), "render", (dir / "a.wav").string(), "--project", "overlay",
                  "--size", "160x90", "--time", "5", "-o", (dir / "one.png").string(), "-q"});
  ASSERT_EQ(render.status, 0) << render.err;
  EXPECT_TRUE(fs::exists(dir / "one.png"));

  // MLT: its folder's link leads to the filter, which finds its metadata beside itself.
  const fs::path link = installed(root, SONOTRACE_MLT_MODULEDIR) / "libmltsonotrace.so";
  ASSERT_TRUE(fs::is_symlink(link));
  const fs::path repository = dir / "modules";
  fs::create_directory(repository);
  for (const char* name : {"libmltcore.so", "libmltavformat.so"})
    fs::create_symlink(fs::path(MLT_SYSTEM_MODULEDIR) / name, repository / name);
  fs::create_symlink(link, repository / "libmltsonotrace.so");
  ::setenv("MLT_REPOSITORY", repository.c_str(), 1);
#ifdef SONOTRACE_PRELOAD
  ::setenv("LD_PRELOAD", SONOTRACE_PRELOAD, 1); // melt is not instrumented; the filter is
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
  const auto query = runProcess({"melt", "-query", "filter=sonotrace"});
  ::unsetenv("LD_PRELOAD");
  ASSERT_EQ(query.status, 0) << query.err;
  EXPECT_NE(query.out.find("identifier: sonotrace"), std::string::npos) << query.out;
  EXPECT_NE(query.out.find("identifier: thickness"), std::string::npos) << query.out;

  // GStreamer: the link in its plugin folder, scanned in this process's own registry.
  if (!std::string(SONOTRACE_GST_PLUGIN).empty()) {
    EXPECT_TRUE(fs::is_symlink(installed(root, SONOTRACE_GST_PLUGINDIR) / "libgstsonotrace.so"));
    ::setenv("GST_PLUGIN_PATH", installed(root, SONOTRACE_GST_PLUGINDIR).c_str(), 1);
    ::setenv("GST_REGISTRY", (dir / "registry.bin").c_str(), 1);
    ::setenv("GST_REGISTRY_FORK", "no", 1); // the scan in gst-inspect itself, preloaded as melt
#ifdef SONOTRACE_PRELOAD
    ::setenv("LD_PRELOAD", SONOTRACE_PRELOAD, 1);
#endif
    const auto inspect = runProcess({"gst-inspect-1.0", "sonotrace"});
    ::unsetenv("LD_PRELOAD");
    EXPECT_EQ(inspect.status, 0) << inspect.err;
    EXPECT_NE(inspect.out.find("thickness"), std::string::npos) << inspect.out;
  }

  // The editors' descriptors.
  EXPECT_TRUE(fs::exists(installed(root, SONOTRACE_KDENLIVE_EFFECTSDIR) / "sonotrace.xml"));
  if (std::string(SONOTRACE_SHOTCUT_FILTERSDIR).empty()) return;
  EXPECT_TRUE(fs::exists(installed(root, SONOTRACE_SHOTCUT_FILTERSDIR) / "sonotrace/meta.qml"));
  EXPECT_TRUE(fs::exists(installed(root, SONOTRACE_SHOTCUT_FILTERSDIR) / "sonotrace/ui.qml"));
}

} // namespace
