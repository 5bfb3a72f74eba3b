// What the editors show for the filter, made from what the module declares: MLT's metadata
// (YAML), Kdenlive's effect descriptor (XML) and Shotcut's filter (meta.qml, ui.qml). One control
// per parameter, with the module's range and default, so nothing about a parameter is written
// twice.
#pragma once

#include <string>
#include <vector>

#include "model/params.h"

namespace sonotrace::mlt {

// One property of the filter as the editors offer it.
struct Control {
  enum class Kind { number, point, color, choice, toggle, text, file };
  std::string key;   // the property: the command's name
  std::string title; // as the module declares it
  std::string description;
  Kind kind = Kind::number;
  double minimum = 0, maximum = 0;             // numbers: the valid range
  double sliderMinimum = 0, sliderMaximum = 0; // numbers: the slider's
  int decimals = 0;                            // numbers: 0 for whole ones
  std::string defaultValue; // as the property's text: "120", "10% 50%", "0xff00ffff", "Mono"
  std::vector<std::string> choices;
  bool animated = false;
  std::string fileFilter; // files: "*.svg"
};

// The module's parameters (the layer left out, as the clip's own sound is its audio), then the
// filter's own: `project`, `path-svg`, `path-id`.
std::vector<Control> filterControls(const ParamModel& model);

std::string mltMetadata(const std::vector<Control>& controls, const std::string& version);
std::string kdenliveEffect(const std::vector<Control>& controls);
std::string shotcutMeta(const std::vector<Control>& controls);
std::string shotcutUi(const std::vector<Control>& controls);

} // namespace sonotrace::mlt
