#include "declare/params.h"

#include <cstring>

#include "declare/registration.h"
#include "declare/strings.h"

namespace phonarc::spectarc {
namespace {

constexpr Fixed fixed(double v) {
  return static_cast<Fixed>(v * 65536.0);
}

// The texts that the slots point to: the host keeps them valid for the command.
struct SharedTexts {
  const char* compositeLabel;
};

void fillValue(const ParamDeclaration& param, const SharedTexts& texts, const char* choices,
               ParamValue& u) {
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
    u.checkbox.label = texts.compositeLabel;
    break;
  }
}

} // namespace

Err setupParams(HostCallInfo& info, HostReply& reply) {
  if (info.declareParam == nullptr) return kErrBadCallbackParam;
  const SharedTexts texts{lookUpText(info, StringId::compositeLabel)};
  ParamSlot slot;
  for (const ParamDeclaration& param : kParams) {
    std::memset(&slot, 0, sizeof slot);
    slot.paramType = param.type;
    copyBounded(lookUpText(info, param.name), sizeof slot.name, slot.name);
    const char* choices =
        param.type == ParamType::popup ? lookUpText(info, param.choices) : nullptr;
    fillValue(param, texts, choices, slot.u);
    if (Err code = info.declareParam(info.effectHandle, -1, &slot); code != kErrNone) return code;
  }
  reply.paramCount = kParamCount;
  reply.replyFlags |= kParamsFlags;
  return kErrNone;
}

} // namespace phonarc::spectarc
