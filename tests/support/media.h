// External media programs for the tests: ffmpeg runs quietly, and a case that needs a program
// which is not installed skips itself.
#pragma once

#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hostsim/media/video.h>

#include "support/process.h"

namespace test_support {

// ffmpeg with quiet logging; true on success (what it printed goes to the test's log otherwise).
inline bool ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"});
  const ProcessResult r = runProcess(args);
  if (r.status != 0) std::cerr << r.err;
  return r.status == 0;
}

#define MEDIA_NEED_PROGRAM(name)                                                                   \
  do {                                                                                             \
    if (!hostsim::media::findProgram(name)) GTEST_SKIP() << name " is not installed";              \
  } while (0)

} // namespace test_support
