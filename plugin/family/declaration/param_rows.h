// The rows by which an effect of the family declares its parameters: the position by which every
// command fetches one, its name's string id and localized key, its type and the values its
// declaration needs. Each effect keeps its own table of rows; the checks on a table and the
// parameter set-up that declares it are the family's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "declaration/string_table.h"
#include "host/messages.h"
#include "host/records.h"

namespace phonarc {

struct IntRange {
  int32_t validMin, validMax, sliderMin, sliderMax, defaultValue;
};
struct FixedRange {
  double validMin, validMax, sliderMin, sliderMax, defaultValue;
  int16_t precision, displayFlags;
};
struct FloatRange {
  float validMin, validMax, sliderMin, sliderMax, defaultValue;
  int16_t precision, displayFlags;
};

// One row. `Index` is the effect's enum of positions, `Id` its enum of string ids.
template <class Index, class Id> struct ParamRow {
  Index index;
  Id name;
  const char* nameKey; // the string table's key, ".../LStr/00NN=" and the text
  ParamType type;
  IntRange intRange{};
  FixedRange fixedRange{};
  FloatRange floatRange{};
  double pointX = 0, pointY = 0; // percent of the layer's size
  Pixel8 color{};
  Id choices{};            // a popup's choice text
  int16_t choiceCount = 0; // a popup's number of choices
  int16_t popupDefault = 0;
};

// Row i declares position i + 1: the declaration order fixes the positions.
template <class Row, size_t N> constexpr bool declaredInPositionOrder(const Row (&rows)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (static_cast<size_t>(rows[i].index) != i + 1) return false;
  return true;
}

namespace param_detail {

constexpr Fixed fixed(double v) {
  return static_cast<Fixed>(v * 65536.0);
}

// The declaration's value of a row. `choices` is a popup's choice text and `checkboxLabel` a
// checkbox's label: texts the host keeps valid for the command.
template <class Row>
void fillValue(const Row& param, const char* choices, const char* checkboxLabel, ParamValue& u) {
  switch (param.type) {
  case ParamType::layer:
    u.layerDef.defaultLayer = -1;
    break;
  case ParamType::point:
    u.point.x = u.point.defaultX = fixed(param.pointX);
    u.point.y = u.point.defaultY = fixed(param.pointY);
    break;
  case ParamType::path:
    u.path.pathId = 0;
    u.path.defaultPath = 2;
    break;
  case ParamType::intSlider: {
    const IntRange& r = param.intRange;
    u.intSlider.value = r.defaultValue;
    u.intSlider.validMin = r.validMin;
    u.intSlider.validMax = r.validMax;
    u.intSlider.sliderMin = r.sliderMin;
    u.intSlider.sliderMax = r.sliderMax;
    u.intSlider.defaultValue = r.defaultValue;
    break;
  }
  case ParamType::fixedSlider: {
    const FixedRange& r = param.fixedRange;
    u.fixedSlider.value = fixed(r.defaultValue);
    u.fixedSlider.validMin = fixed(r.validMin);
    u.fixedSlider.validMax = fixed(r.validMax);
    u.fixedSlider.sliderMin = fixed(r.sliderMin);
    u.fixedSlider.sliderMax = fixed(r.sliderMax);
    u.fixedSlider.defaultValue = fixed(r.defaultValue);
    u.fixedSlider.precision = r.precision;
    u.fixedSlider.displayFlags = r.displayFlags;
    break;
  }
  case ParamType::floatSlider: {
    const FloatRange& r = param.floatRange;
    u.floatSlider.value = r.defaultValue;
    u.floatSlider.validMin = r.validMin;
    u.floatSlider.validMax = r.validMax;
    u.floatSlider.sliderMin = r.sliderMin;
    u.floatSlider.sliderMax = r.sliderMax;
    u.floatSlider.defaultValue = r.defaultValue;
    u.floatSlider.precision = r.precision;
    u.floatSlider.displayFlags = r.displayFlags;
    break;
  }
  case ParamType::color:
    u.color.value = u.color.defaultValue = param.color;
    break;
  case ParamType::popup:
    u.popup.value = param.popupDefault;
    u.popup.choiceCount = param.choiceCount;
    u.popup.defaultValue = param.popupDefault;
    u.popup.choices = choices;
    break;
  case ParamType::checkbox:
    u.checkbox.value = 0;
    u.checkbox.defaultValue = 0;
    u.checkbox.label = checkboxLabel;
    break;
  }
}

} // namespace param_detail

// Parameter set-up (command 4): declares the rows in position order, their names and texts
// looked up in the effect's string table, the checkbox labelled by the text `checkboxLabel`.
// A failing declaration ends it with its code, and the reply is then left alone.
template <class Row, size_t N>
[[nodiscard]] Err declareParams(HostCallInfo& info, HostReply& reply, const Row (&rows)[N],
                                decltype(Row::name) checkboxLabel, uint32_t paramsFlags) {
  if (info.declareParam == nullptr) return kErrBadCallbackParam;
  const char* label = lookUpText(info, checkboxLabel);
  ParamSlot slot;
  for (const Row& param : rows) {
    std::memset(&slot, 0, sizeof slot);
    slot.paramType = param.type;
    copyBounded(lookUpText(info, param.name), sizeof slot.name, slot.name);
    const char* choices =
        param.type == ParamType::popup ? lookUpText(info, param.choices) : nullptr;
    param_detail::fillValue(param, choices, label, slot.u);
    if (Err code = info.declareParam(info.effectHandle, -1, &slot); code != kErrNone) return code;
  }
  reply.paramCount = static_cast<int32_t>(N) + 1;
  reply.replyFlags |= paramsFlags;
  return kErrNone;
}

} // namespace phonarc
