// A frame's composition as an SVG document, matching the raster frame: pictures embedded as
// PNG, shapes as SVG shapes, effect layers as their exported segments, progress as its lines.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <hostsim/media/svg.h>

#include "compose/compositor.h"
#include "compose/values.h"

namespace sonotrace::compose {

// The document of `layers` (bottom to top) on the compositor's frame; each effect layer takes
// the next list of `effects`, its instances' segments in order. Throws hostsim::HostError as
// Compositor::compose does.
std::string svgComposition(Compositor& compositor, std::span<const LayerValues> layers,
                           std::span<const std::vector<hostsim::media::SvgSegment>> effects);

} // namespace sonotrace::compose
