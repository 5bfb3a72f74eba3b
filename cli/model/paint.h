// Fills as users write them: a colour, or a gradient in CSS's own words.
#pragma once

#include <optional>
#include <string_view>

#include "compose/values.h"

namespace sonotrace {

// A colour as parseColor reads it, "none", or
//   linear-gradient([ANGLE | to SIDE-OR-CORNER,] STOP, STOP[, ...])
//   radial-gradient([closest-side | farthest-corner] [at X% Y%,] STOP, STOP[, ...])
// where ANGLE is Ndeg, Nturn or Nrad (0deg points up, clockwise; default: to bottom), a stop is
// a colour and an optional position in percent (missing ones spread evenly, as in CSS), and a
// radial gradient is an ellipse following the layer's box about its centre (default), reaching
// its farthest corner (default) or closest side at 100%. None for anything else.
std::optional<compose::Paint> parsePaint(std::string_view text);

} // namespace sonotrace
