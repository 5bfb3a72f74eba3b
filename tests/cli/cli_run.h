// Running the built `sonotrace` in a scratch folder, and the audio its tests feed it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <hostsim/audio.h>

#include "support/temp_dir.h"

extern char** environ;

namespace cli_test {

namespace fs = std::filesystem;

using TempDir = sonotrace_test::TempDir;

struct Result {
  int status = -1; // exit status, or 128 + signal
  std::string out, err;
};

inline std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts a program (argument vector, no shell) with stdout and stderr in files of `dir`.
class Process {
public:
  Process(const std::vector<std::string>& args, const fs::path& dir) : dir_(dir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / ".stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / ".stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  pid_t pid() const { return pid_; }
  Result wait() {
    Result r;
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_)
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(dir_ / ".stdout");
    r.err = readFile(dir_ / ".stderr");
    fs::remove(dir_ / ".stdout");
    fs::remove(dir_ / ".stderr");
    return r;
  }

private:
  fs::path dir_;
  pid_t pid_ = -1;
};

inline Result run(const std::vector<std::string>& args, const fs::path& dir) {
  return Process(args, dir).wait();
}

// A short stereo signal with a distinct shape in each channel: a falling chirp on the left, a
// chord on the right, and a click every tenth of a second on both.
inline hostsim::AudioClip testAudio(double seconds) {
  hostsim::AudioClip clip;
  const auto frames = static_cast<size_t>(seconds * 44100);
  clip.samples.resize(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 44100;
    const double click = std::fmod(t, 0.1) < 0.002 ? 0.4 : 0.0;
    const double left = 0.5 * std::sin(2 * M_PI * (600 * t - 400 * t * t)) + click;
    const double right =
        0.25 * (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 330 * t)) - click;
    clip.samples[2 * i] = static_cast<int16_t>(std::lround(std::clamp(left, -1.0, 1.0) * 32767));
    clip.samples[2 * i + 1] =
        static_cast<int16_t>(std::lround(std::clamp(right, -1.0, 1.0) * 32767));
  }
  return clip;
}

// Files of a folder, sorted, hidden ones included.
inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  if (fs::is_directory(dir))
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace cli_test
