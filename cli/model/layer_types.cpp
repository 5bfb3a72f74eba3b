#include "model/layer_types.h"

#include <algorithm>

namespace sonotrace {
namespace {

const LayerType kLayerTypes[] = {
    {"waveform",
     "An instance of the effect: its parameters by the flags' names (several may be stacked: a "
     "mirrored pair, a thin line over thick bars)",
     [](const ParamModel& declared) { return declared; }},
};

} // namespace

std::span<const LayerType> layerTypes() {
  return kLayerTypes;
}

const LayerType* findLayerType(std::string_view name) {
  const auto it = std::find_if(std::begin(kLayerTypes), std::end(kLayerTypes),
                               [&](const LayerType& t) { return name == t.name; });
  return it == std::end(kLayerTypes) ? nullptr : &*it;
}

} // namespace sonotrace
