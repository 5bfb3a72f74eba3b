// Running another program from a test: an argument vector (no shell), found on PATH unless it
// is a path, standard input empty, standard output and error kept apart from the folder it runs
// in, so that they never show in a listing of that folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace test_support {

struct ProcessResult {
  int status = -1; // exit status, or 128 + signal; -1 when the program could not be started
  std::string out, err;
};

// Starts at once; wait() collects the outcome. `workDir` empty: the test's own folder.
class Process {
public:
  explicit Process(const std::vector<std::string>& args, const std::filesystem::path& workDir = {})
      : capture_(std::make_unique<TempDir>()) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (*capture_ / "stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (*capture_ / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (argv[0] == nullptr ||
        ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  // What the program has written to standard output so far; it may still be running.
  std::string outputSoFar() const { return readFile(*capture_ / "stdout"); }
  ProcessResult wait() {
    ProcessResult r;
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_)
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    r.out = readFile(*capture_ / "stdout");
    r.err = readFile(*capture_ / "stderr");
    return r;
  }

private:
  std::unique_ptr<TempDir> capture_;
  pid_t pid_ = -1;
};

inline ProcessResult runProcess(const std::vector<std::string>& args,
                                const std::filesystem::path& workDir = {}) {
  return Process(args, workDir).wait();
}

} // namespace test_support
