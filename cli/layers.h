// The command's layer model, as a compositing host has it: the effect is applied to a layer
// (once per subpath of its path, one effect instance per mask, the results laid over each
// other), and the layer, at its opacity, is laid over what lies under it.
#pragma once

#include <cstdint>
#include <vector>

#include <hostsim/image.h>
#include <hostsim/path.h>

namespace sonotrace {

// Lays `above` over `below` in place: straight alpha "over", with `above`'s alpha scaled by
// `opacity` (0 to 1). Both images have one size and depth; float channels are not clamped.
void layOver(hostsim::Image& below, const hostsim::Image& above, double opacity = 1);

// Scales the alpha of every pixel by `opacity` (0 to 1): the layer's opacity where nothing lies
// under it.
void scaleAlpha(hostsim::Image& image, double opacity);

// The host's path ids for the subpaths of the job's paths: path number k (1-based) with
// `counts[k-1]` subpaths has its subpath j (0-based) at pathId(k, j). Ids are 1 and up.
class SubpathIds {
public:
  explicit SubpathIds(const std::vector<std::vector<hostsim::BezierPath>>& paths);
  int32_t id(int32_t pathNumber, int32_t subpath) const;
  // Effect instances for path number k: one per subpath; one for no path (0) or an unknown one.
  int32_t instances(int32_t pathNumber) const;

private:
  std::vector<int32_t> first_, count_;
};

} // namespace sonotrace
