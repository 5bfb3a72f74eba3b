/*
 * Holds the table of layer types and finds rows in it by name. A row joins a name and its help to
 * a function that builds the type's properties: the effect rows hand back the declared parameters
 * unchanged, while the others point to builders that make their own.
 */
#include "model/layer_types.h"

#include "model/layer_properties.h"

#include <algorithm>

namespace sonotrace {
namespace {

// The closing `true` marks a row as an effect; rows without it keep the struct's default of false.
// The lambdas capture nothing, which is what lets them turn into plain function pointers.
const LayerType kLayerTypes[] = {
    {"waveform",
     "An instance of the effect: its parameters by the flags' names (several may be stacked: a "
     "mirrored pair, a thin line over thick bars)",
     [](const ParamModel& declared) { return declared; }, true},
    {"spectrum",
     "An instance of the spectrum effect (bars, lines, dots or area over frequency bands, a "
     "spectrogram, an oscilloscope, XY): its parameters by the names of --effect spectrum's flags",
     [](const ParamModel& declared) { return declared; }, true},
    {"image", "A picture (a logo, cover art) in any format FFmpeg reads, fitted into its box",
     imageProperties},
    {"video",
     "A video played in step with the frames (held on its last frame), fitted into its box",
     videoProperties},
    {"shape",
     "A rectangle (corners rounded by radius), an ellipse or SVG path data, filled with a colour "
     "or "
     "a CSS gradient and stroked: a card behind text, a frame, a vignette",
     shapeProperties},
    {"progress",
     "The played share of the whole audio as a bar, a ring or along SVG path data, in played and "
     "unplayed colours with an optional knob",
     progressProperties},
    {"text",
     "Text in any script, shaped and broken into lines inside its width: a font by family (or a "
     "file), size, weight, fill colour or gradient, outline, shadow and a box or pill behind it",
     textProperties},
    {"captions",
     "Captions from an SRT, WebVTT, ASS/SSA, LRC or JSON word file (or a .txt transcript timed to "
     "the speech), in pages of a few lines, the word being spoken styled apart from those spoken "
     "and those to come",
     captionsProperties},
};

} // namespace

std::span<const LayerType> layerTypes() {
  return kLayerTypes;
}

// The comparison is exact, case included, so "Text" finds nothing and gives null. The pointer is
// into a static table and stays valid.
const LayerType* findLayerType(std::string_view name) {
  const auto it = std::find_if(std::begin(kLayerTypes), std::end(kLayerTypes),
                               [&](const LayerType& t) { return name == t.name; });
  return it == std::end(kLayerTypes) ? nullptr : &*it;
}

// An unknown name gives false just as a host-drawn type does; use findLayerType to tell the two
// apart.
bool isEffectLayer(std::string_view name) {
  const LayerType* type = findLayerType(name);
  return type && type->effect;
}

} // namespace sonotrace
