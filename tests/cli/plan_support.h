// Running plans the way users do (shell lines, GNU parallel) and comparing what comes out.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hostsim/media/video.h>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_audio.h"

namespace plan_test {

namespace fs = std::filesystem;
using Result = test_support::ProcessResult;

inline const fs::path kCli = SONOTRACE_CLI_PATH;

inline bool toolsPresent() {
  return hostsim::media::ffmpegAvailable() && hostsim::media::findProgram("ffprobe") &&
         hostsim::media::findProgram("parallel");
}

// `args` run in `dir` with the built sonotrace first on PATH, HOME inside `dir` (GNU parallel
// keeps its state there; its citation notice is acknowledged) and the `env` entries.
inline Result runWithEnv(std::vector<std::string> args, const fs::path& dir,
                         const std::vector<std::string>& env = {}) {
  fs::create_directories(dir / ".home" / ".parallel");
  std::ofstream(dir / ".home" / ".parallel" / "will-cite").put('\n');
  const char* path = std::getenv("PATH");
  std::vector<std::string> full = {"/usr/bin/env",
                                   "PATH=" + kCli.parent_path().string() + ":" + (path ? path : ""),
                                   "HOME=" + (dir / ".home").string()};
  full.insert(full.end(), env.begin(), env.end());
  full.insert(full.end(), args.begin(), args.end());
  return test_support::runProcess(full, dir);
}

// A bash script, stopping at the first failing command.
inline Result shell(const std::string& script, const fs::path& dir,
                    const std::vector<std::string>& env = {}) {
  return runWithEnv({"bash", "-euo", "pipefail", "-c", script}, dir, env);
}

inline std::string tool(const char* name) {
  return hostsim::media::findProgram(name).value_or(name).string();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The decoded picture, one hash per frame in order.
inline std::vector<std::string> frameHashes(const fs::path& video) {
  const Result r = test_support::runProcess(
      {tool("ffmpeg"), "-v", "error", "-i", video.string(), "-map", "0:v:0", "-f", "framemd5", "-"},
      video.parent_path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> hashes;
  for (const std::string& line : lines(r.out))
    if (line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
  return hashes;
}

// The decoded sound as 16-bit stereo samples at 44100 Hz.
inline std::string soundBytes(const fs::path& video) {
  const Result r =
      test_support::runProcess({tool("ffmpeg"), "-v", "error", "-i", video.string(), "-map",
                                "0:a:0", "-f", "s16le", "-ac", "2", "-ar", "44100", "-"},
                               video.parent_path());
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// When each frame is shown: the video packets' presentation times, in order.
inline std::vector<std::string> frameTimes(const fs::path& video) {
  const Result r = test_support::runProcess({tool("ffprobe"), "-v", "error", "-select_streams",
                                             "v:0", "-show_entries", "packet=pts_time", "-of",
                                             "csv=p=0", video.string()},
                                            video.parent_path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> times = lines(r.out);
  for (std::string& t : times) t.erase(std::remove(t.begin(), t.end(), ','), t.end());
  std::sort(times.begin(), times.end(),
            [](const std::string& a, const std::string& b) { return std::stod(a) < std::stod(b); });
  return times;
}

// The mean PSNR of the pictures of two videos of one size [dB].
inline double psnr(const fs::path& a, const fs::path& b) {
  const Result r = test_support::runProcess(
      {tool("ffmpeg"), "-i", a.string(), "-i", b.string(), "-lavfi", "psnr", "-f", "null", "-"},
      a.parent_path());
  const size_t at = r.err.find("average:");
  if (r.status != 0 || at == std::string::npos) {
    ADD_FAILURE() << r.err;
    return 0;
  }
  return std::stod(r.err.substr(at + 8));
}

} // namespace plan_test
