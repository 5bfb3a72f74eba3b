// MLT in the test's own process: a module folder holding only the system modules the tests use
// (so no other module loads, and none prints), then the filter registered from its built file.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <framework/mlt.h>

#include <hostsim/image.h>

#include "support/temp_dir.h"

namespace test_support {

// The system modules `names` (e.g. "core", "avformat"), linked into `dir`.
inline void linkSystemModules(const std::filesystem::path& dir,
                              const std::vector<std::string>& names) {
  std::filesystem::create_directories(dir);
  for (const std::string& name : names)
    std::filesystem::create_symlink(std::filesystem::path(MLT_SYSTEM_MODULEDIR) /
                                        ("libmlt" + name + ".so"),
                                    dir / ("libmlt" + name + ".so"));
}

// Starts MLT once for the process, with core and avformat, and registers the built filter.
inline void startMlt() {
  static bool started = [] {
    static TempDir repository; // lives for the process
    linkSystemModules(repository.path(), {"core", "avformat"});
    // Held open to the end, so that the sanitizer's leak report can still name what they hold.
    for (const char* name : {"libmltcore.so", "libmltavformat.so"})
      ::dlopen((repository.path() / name).c_str(), RTLD_NOW | RTLD_LOCAL);
    ::setenv("MLT_REPOSITORY", repository.path().c_str(), 1);
    if (!mlt_factory_init(nullptr)) throw std::runtime_error("mlt_factory_init failed");
    void* filter = ::dlopen(SONOTRACE_MLT_FILTER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!filter) throw std::runtime_error(::dlerror());
    auto registerModule =
        reinterpret_cast<void (*)(mlt_repository)>(::dlsym(filter, "mlt_register"));
    if (!registerModule) throw std::runtime_error("no mlt_register");
    registerModule(mlt_factory_repository());
    return true;
  }();
  (void)started;
}

// A progressive profile of the given size and rate, square pixels unless told.
inline mlt_profile makeProfile(int width, int height, int fpsNum, int fpsDen, int aspectNum = 1,
                               int aspectDen = 1) {
  mlt_profile p = mlt_profile_init(nullptr);
  p->width = width;
  p->height = height;
  p->frame_rate_num = fpsNum;
  p->frame_rate_den = fpsDen;
  p->progressive = 1;
  p->sample_aspect_num = aspectNum;
  p->sample_aspect_den = aspectDen;
  p->display_aspect_num = width * aspectNum;
  p->display_aspect_den = height * aspectDen;
  return p;
}

// RGBA bytes as the host's 8-bit image (ARGB), for comparing with the command's frames.
inline hostsim::Image fromRgba(const uint8_t* rgba, int width, int height) {
  hostsim::Image image(width, height, hostsim::Depth::bits8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x, rgba += 4)
      image.at<phonarc::Pixel8>(x, y) = {rgba[3], rgba[0], rgba[1], rgba[2]};
  return image;
}

inline bool samePixels(const hostsim::Image& a, const hostsim::Image& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.depth() != b.depth()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (!std::equal(a.row(y).begin(), a.row(y).end(), b.row(y).begin())) return false;
  return true;
}

} // namespace test_support
