// Temporary folders and external programs for the media tests.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <hostsim/media/video.h>

extern char** environ;

namespace media_test {

using TempDir = sonotrace_test::TempDir;

// Runs a program (argument vector, no shell); returns its exit status, stdout in `out`.
inline int run(const std::vector<std::string>& args, std::string* out = nullptr) {
  int fds[2];
  // Close-on-exec keeps the child from inheriting the pipe's own descriptors; the copy that dup2
  // puts on its stdout stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // Output is drained before the wait, since a child blocked on a full pipe would never exit. The
  // parent's write end is closed first, or the read would never see the end.
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // posix_spawnp returns its error directly. After a failed start there is no child to wait for,
  // and the pipe is already closed.
  if (err != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = text;
  // A child ended by a signal has no exit status and counts as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ffmpeg with quiet logging; true on success.
inline bool ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"});
  return run(args) == 0;
}

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body, before
// the work that needs the program.
#define MEDIA_NEED_PROGRAM(name)                                                                   \
  do {                                                                                             \
    if (!hostsim::media::findProgram(name)) GTEST_SKIP() << name " is not installed";              \
  } while (0)

} // namespace media_test
