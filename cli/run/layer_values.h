// A layer of the request at one frame, as the compositor takes it: its properties' keyframes
// evaluated at the frame's time, lengths in the frame's pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <hostsim/path.h>
#include <hostsim/text/captions.h>
#include <hostsim/text/pages.h>

#include "compose/values.h"
#include "model/params.h"

namespace sonotrace {

// One layer of the composition, bottom to top, as a job draws it.
struct JobLayer {
  std::string type; // "waveform", "spectrum", "image", "video", "shape", "progress", "text", ...
  const ParamModel* values = nullptr;
  std::string scope;            // how messages name it: layers[2] "logo"
  bool isEffect = false;        // drawn by an effect module
  size_t effect = 0;            // an effect layer's place among the job's effects
  std::filesystem::path source; // image, video
  std::string path;             // shape, progress: SVG path data in the box's pixels
  std::shared_ptr<const hostsim::text::Captions> captions; // captions: its source, read once
};

// Where the frame is: its size before --downsample, the downsample, the time and the played
// share of the whole audio.
struct FrameAt {
  double width = 0, height = 0;
  int32_t downsample = 1;
  double seconds = 0;
  double played = 0;
};

// What a layer shows that a job makes once rather than every frame: its picture's index among the
// compositor's sources (-1 for none), a captions layer's pages at the job's size.
struct LayerInputs {
  int32_t source = -1;
  std::shared_ptr<const compose::CaptionPages> pages;
};

// The values of a layer the command draws (not an effect layer) at `at`.
compose::LayerValues layerValuesAt(const JobLayer& layer, const FrameAt& at,
                                   const LayerInputs& inputs);
// How a captions layer's words make pages (read at its start).
hostsim::text::PageRules pageRules(const JobLayer& layer);

// "M x y C ... Z M ...": SVG path data for subpaths (an SVG file's shape as `--path` or a
// layer's path takes it).
std::string pathData(const std::vector<hostsim::BezierPath>& subpaths);

} // namespace sonotrace
