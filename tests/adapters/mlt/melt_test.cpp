// One render by MLT's own command line, from a project file as the editors save it, compared
// frame by frame with `sonotrace render` of the same sound, size, rate and settings.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>

#include <hostsim/media/audio_file.h>
#include <hostsim/media/image_file.h>

#include "mlt_support.h"
#include "support/process.h"
#include "support/test_audio.h"

namespace {

namespace fs = std::filesystem;
using hostsim::Depth;
using test_support::runProcess;

void writeText(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
}

TEST(Melt, RendersTheFramesTheCommandRenders) {
  test_support::TempDir dir;
  const fs::path wav = dir / "talk.wav";
  hostsim::media::writeWav(wav, test_support::testAudio(1.5));
  // Keyframes in the project; the filter's own value over it.
  writeText(dir / "look.json", R"({"display-options": "Analog dots", "displayed-samples": 90,
    "thickness": [{"time": 0.4, "value": 2}, {"time": 0.8, "value": 9}],
    "start-point": [{"time": 0.4, "value": [10, 30]}, {"time": 0.8, "value": [20, 70]}]})");
  writeText(dir / "ntsc.profile", "description=320x180 29.97\nframe_rate_num=30000\n"
                                  "frame_rate_den=1001\nwidth=320\nheight=180\nprogressive=1\n"
                                  "sample_aspect_num=1\nsample_aspect_den=1\n"
                                  "display_aspect_num=16\ndisplay_aspect_den=9\ncolorspace=709\n");
  const fs::path repository = dir / "modules";
  test_support::linkSystemModules(repository, {"core", "avformat", "xml"});
  fs::create_symlink(SONOTRACE_MLT_FILTER_PATH, repository / "libmltsonotrace.so");
  ::setenv("MLT_REPOSITORY", repository.c_str(), 1);
#ifdef SONOTRACE_PRELOAD
  // melt itself is not instrumented: the filter's sanitizers come in first.
  ::setenv("LD_PRELOAD", SONOTRACE_PRELOAD, 1);
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
  const std::string profile = (dir / "ntsc.profile").string();

  // The clip from frame 12 to 23 of its file, saved as an editor's project...
  const auto saved =
      runProcess({"melt", "-profile", profile, wav.string(), "in=12", "out=23", "-attach-clip",
                  "sonotrace", "project=" + (dir / "look.json").string(), "inside-color=0x27c8f5ff",
                  "-consumer", "xml:" + (dir / "edit.mlt").string()},
                 dir.path());
  ASSERT_EQ(saved.status, 0) << saved.err;
  ASSERT_NE(test_support::readFile(dir / "edit.mlt").find("sonotrace"), std::string::npos);
  // ...then rendered from that file.
  fs::create_directory(dir / "melt");
  const auto rendered = runProcess({"melt", "-profile", profile, (dir / "edit.mlt").string(),
                                    "-consumer", "avformat:" + (dir / "melt/f%05d.png").string(),
                                    "vcodec=png", "pix_fmt=rgba", "real_time=-2", "start_number=0"},
                                   dir.path());
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  ::unsetenv("LD_PRELOAD");

  const auto command =
      runProcess({SONOTRACE_CLI_PATH, "render", wav.string(), "--project",
                  (dir / "look.json").string(), "--inside-color", "#27c8f5", "--size", "320x180",
                  "--fps", "29.97", "--range", "12-23", "-o", (dir / "command").string(), "-q"});
  ASSERT_EQ(command.status, 0) << command.err;

  ASSERT_EQ(test_support::listing(dir / "melt").size(), 12u);
  for (int j = 0; j < 12; ++j) {
    SCOPED_TRACE("clip frame " + std::to_string(j));
    char meltName[32], commandName[32];
    std::snprintf(meltName, sizeof meltName, "f%05d.png", j);
    std::snprintf(commandName, sizeof commandName, "frame_%05d.png", 12 + j);
    EXPECT_TRUE(test_support::samePixels(
        hostsim::media::readPng(dir / "melt" / meltName, Depth::bits8),
        hostsim::media::readPng(dir / "command" / commandName, Depth::bits8)));
  }
}

} // namespace
