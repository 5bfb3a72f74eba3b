// The types of layer a request may hold, one row each. A type's properties are a ParamModel: the
// module's declared parameters for an effect layer, or rows the command declares itself (see
// layer_properties.h) for a layer the host draws.
#pragma once

#include <span>
#include <string_view>

#include "model/params.h"

namespace sonotrace {

struct LayerType {
  const char* name; // "waveform"
  const char* help;
  // The properties a layer of this type takes, at their defaults; `declared` are the effect
  // module's parameters.
  ParamModel (*properties)(const ParamModel& declared);
  // An instance of the effect module of the same name (as --effect names it): its properties
  // are what that module declares, and that module draws it.
  bool effect = false;
};
std::span<const LayerType> layerTypes();
const LayerType* findLayerType(std::string_view name);
// Whether layers of type `name` are drawn by an effect module.
bool isEffectLayer(std::string_view name);

} // namespace sonotrace
