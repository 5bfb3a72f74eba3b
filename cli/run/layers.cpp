/*
 * Settles what a layer's picture is made from, and numbers the subpaths of several paths in one
 * run of ids. openSource reads a flag's text as a colour, a still or a video; makeSource then
 * turns that SourceSpec into an image at the wanted size, or passes a video on as its file path.
 */
#include "run/layers.h"

#include <algorithm>
#include <cmath>

#include <charconv>

#include <hostsim/error.h>

#include "base/color.h"
#include "base/errors.h"
#include "base/timebase.h"
#include "host/records.h"
#include "run/render.h"

namespace sonotrace {

using hostsim::Depth;

// Paths with 3, 0 and 2 subpaths start at ids 1, 4 and 5: an empty path still takes one id, so no
// two paths share a first id.
SubpathIds::SubpathIds(const std::vector<std::vector<hostsim::BezierPath>>& paths) {
  int32_t next = 1;
  for (const auto& subpaths : paths) {
    first_.push_back(next);
    count_.push_back(static_cast<int32_t>(subpaths.size()));
    next += std::max<int32_t>(1, static_cast<int32_t>(subpaths.size()));
  }
}

// With those counts, id(3, 1) is 5 + 1 = 6. A subpath out of range gives the path's first id; a
// path number out of range comes back unchanged.
int32_t SubpathIds::id(int32_t pathNumber, int32_t subpath) const {
  if (pathNumber < 1 || pathNumber > static_cast<int32_t>(first_.size())) return pathNumber;
  const int32_t k = pathNumber - 1;
  return first_[k] + (subpath >= 0 && subpath < count_[k] ? subpath : 0);
}

int32_t SubpathIds::instances(int32_t pathNumber) const {
  if (pathNumber < 1 || pathNumber > static_cast<int32_t>(count_.size())) return 1;
  return std::max<int32_t>(1, count_[pathNumber - 1]);
}

SourceSpec openSource(const std::string& text, const std::string& flag, bool videoAllowed) {
  SourceSpec spec;
  spec.text = text;
  if (text.empty()) return spec;
  // Colours are tried first, so a file whose name parses as one is not opened.
  if (const auto c = parseColor(text)) {
    spec.color = toPixel8(*c);
    return spec;
  }
  spec.file = text;
  std::error_code ec;
  // Only a missing file is refused here; other trouble surfaces when the picture is opened below.
  if (std::filesystem::status(spec.file, ec).type() == std::filesystem::file_type::not_found)
    throw Failure(flag + " " + text +
                  ": neither a colour (#rrggbb, #rgb, #rrggbbaa or a CSS name such as navy) "
                  "nor a file that exists");
  try {
    spec.picture.emplace(spec.file);
  } catch (const hostsim::HostError& e) {
    throw Failure(flag + ": " + e.what());
  }
  if (!spec.picture->still() && !videoAllowed)
    throw UsageError(flag + " " + text + ": a video; " + flag +
                     " takes a colour or a still picture (a video goes under the layer, as "
                     "--background)");
  return spec;
}

// An empty spec passes through all branches and yields a source with only its fit set.
LayerSource makeSource(SourceSpec& spec, int32_t width, int32_t height,
                       hostsim::media::PictureFit fit, Depth depth) {
  LayerSource source;
  source.fit = fit;
  if (spec.color) {
    source.still = solidImage(width, height, depth, *spec.color);
  } else if (spec.picture && spec.picture->still()) {
    try {
      source.still = spec.picture->frameAt(0, width, height, fit, depth);
    } catch (const hostsim::HostError& e) {
      throw Failure(e.what());
    }
  } else if (spec.picture) {
    source.video = spec.file;
  }
  return source;
}

} // namespace sonotrace
