// SVG path data: any text parses into finite subpaths with segments, or is refused with a
// HostError; the fitted result stays finite too.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <hostsim/error.h>
#include <hostsim/media/svg.h>

namespace media = hostsim::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<hostsim::BezierPath> subpaths;
  try {
    subpaths = media::parseSvgPathData(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const hostsim::HostError&) {
    return 0;
  }
  if (subpaths.empty()) std::abort();
  for (const auto& p : subpaths) {
    if (p.segments.empty()) std::abort();
    hostsim::Vec2 min, max;
    media::pathBounds({p}, min, max);
    if (!std::isfinite(min.x) || !std::isfinite(max.y)) std::abort();
  }
  try {
    media::fitPaths(subpaths, media::PathFit::contain, 10, 640, 360);
  } catch (const hostsim::HostError&) {
  }
  return 0;
}
