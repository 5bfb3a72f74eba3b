// Whole SVG documents on a layer: the only shape, or the element "a"; every unit, viewBox and
// transform path ends in finite subpaths or a HostError.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <hostsim/error.h>
#include <hostsim/media/svg.h>

namespace media = hostsim::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  for (const std::string_view id : {std::string_view(), std::string_view("a")}) {
    try {
      const auto subpaths = media::parseSvgShape(document, id, 1280, 720, "fuzz.svg");
      if (subpaths.empty()) std::abort();
      for (const auto& p : subpaths)
        if (p.segments.empty() || !std::isfinite(p.start.x) || !std::isfinite(p.start.y))
          std::abort();
    } catch (const hostsim::HostError&) {
    }
  }
  return 0;
}
