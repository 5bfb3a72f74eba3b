// What the tracer hands, unchanged, with every stroke segment to the segment drawer.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace phonarc {

template <class Pixel> struct StrokeStyle {
  Pixel insideColor;  // colour on the centre line; alpha unused
  Pixel outsideColor; // colour at the stroke's edge; alpha unused
  double width;       // [pixels] full stroke width, constant along a segment
  double softness;    // 0 to 1
  int32_t quality;    // the host's render quality: 1 = soft scan, anything else = hard scan
};

} // namespace phonarc
