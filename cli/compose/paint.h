// Layers drawn on their own, premultiplied at the render depth, ready to be laid by composite().
#pragma once

#include <cstdint>
#include <memory>

#include <hostsim/image.h>

#include "compose/geometry.h"
#include "compose/values.h"

namespace sonotrace::compose {

// A drawn layer: its pixels (null when it draws nothing on the frame) and where its top-left
// pixel lies on the frame.
struct Drawn {
  std::shared_ptr<const hostsim::Image> image;
  int32_t x = 0, y = 0;
};

// Throw hostsim::HostError for bad path data.
Drawn drawShape(const ShapeValues& shape, int32_t frameWidth, int32_t frameHeight,
                hostsim::Depth depth);
Drawn drawProgress(const ProgressValues& progress, int32_t frameWidth, int32_t frameHeight,
                   hostsim::Depth depth);

// The pixel size a picture is fitted to for `box` on a `frameWidth` x `frameHeight` frame: the
// box scaled and rounded, at least 1, and at most four frames' worth of pixels (a picture
// zoomed further is resampled from that).
void fittedSize(const Box& box, int32_t frameWidth, int32_t frameHeight, int32_t& width,
                int32_t& height);
// A picture already fitted to fittedSize(box) (premultiplied), laid by the box's transform:
// shared as it is when the box is only moved by whole pixels, else resampled (bilinear).
Drawn placePicture(std::shared_ptr<const hostsim::Image> fitted, const Box& box, int32_t frameWidth,
                   int32_t frameHeight);

} // namespace sonotrace::compose
