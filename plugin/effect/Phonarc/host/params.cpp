/*
 * Declares the effect's parameters to the host from one constexpr table, whose length and order
 * are checked at compile time. For each row, setupParams clears a shared slot, copies in the name,
 * lets fillValue translate the ranges and defaults, and hands the slot to the host's declareParam.
 * Row order matters because commands fetch parameters by position. The reply is filled in only
 * after the host has accepted every row.
 */
#include "host/params.h"

#include <cstring>

#include "host/registration.h"
#include "host/strings.h"

namespace phonarc {
namespace {

constexpr Fixed fixed(double v) {
  return static_cast<Fixed>(v * 65536.0);
}

// Rows fill this by position, so the field order matters: {1, 44100, 1, 640, 120} accepts 1 to
// 44100, spans the slider over 1 to 640 and starts at 120.
struct IntRange {
  int32_t validMin, validMax, sliderMin, sliderMax, defaultValue;
};
// Limits are held in plain units here; fillValue scales them to fixed point, while precision and
// displayFlags pass through unscaled.
struct FixedRange {
  double validMin, validMax, sliderMin, sliderMax, defaultValue;
  int16_t precision, displayFlags;
};
struct FloatRange {
  float validMin, validMax, sliderMin, sliderMax, defaultValue;
  int16_t precision, displayFlags;
};

// One declaration: its position, name, type and the values its type needs.
struct ParamDeclaration {
  // Read only by the compile-time order check; the host is not given this number, as each
  // declareParam call passes -1.
  ParamIndex index;
  StringId name;
  ParamType type;
  IntRange intRange{};
  FixedRange fixedRange{};
  FloatRange floatRange{};
  double pointX = 0, pointY = 0; // percent of the layer's size
  Pixel8 color{};
  // Read for popups only; the default merely fills the field in other rows.
  StringId choices = StringId::about;
  int16_t popupDefault = 0;
};

// clang-format off
constexpr ParamDeclaration kParams[] = {
  {.index = kParamAudioLayer, .name = StringId::audioLayer, .type = ParamType::layer},
  {.index = kParamStartPoint, .name = StringId::startPoint, .type = ParamType::point,
   .pointX = 10, .pointY = 50},
  {.index = kParamEndPoint, .name = StringId::endPoint, .type = ParamType::point,
   .pointX = 90, .pointY = 50},
  {.index = kParamPath, .name = StringId::path, .type = ParamType::path},
  {.index = kParamDisplayedSamples, .name = StringId::displayedSamples,
   .type = ParamType::intSlider, .intRange = {1, 44100, 1, 640, 120}},
  {.index = kParamMaximumHeight, .name = StringId::maximumHeight,
   .type = ParamType::fixedSlider, .fixedRange = {1.0, 4000.0, 1.0, 480.0, 120.0, 1, 0}},
  {.index = kParamAudioDuration, .name = StringId::audioDuration,
   .type = ParamType::floatSlider, .floatRange = {0.0f, 30000.0f, 0.0f, 5000.0f, 125.0f, 2, 0}},
  {.index = kParamAudioOffset, .name = StringId::audioOffset,
   .type = ParamType::floatSlider,
   .floatRange = {-30000.0f, 30000.0f, -5000.0f, 5000.0f, 0.0f, 2, 0}},
  {.index = kParamThickness, .name = StringId::thickness,
   .type = ParamType::fixedSlider, .fixedRange = {0.0, 4000.0, 0.0, 50.0, 3.0, 2, 0}},
  {.index = kParamSoftness, .name = StringId::softness,
   .type = ParamType::fixedSlider, .fixedRange = {0.0, 1.0, 0.0, 1.0, 0.5, 1, 1}},
  {.index = kParamRandomSeed, .name = StringId::randomSeed,
   .type = ParamType::intSlider, .intRange = {0, 32000, 0, 32000, 0}},
  {.index = kParamInsideColor, .name = StringId::insideColor, .type = ParamType::color,
   .color = {0x00, 0xFF, 0x00, 0xFF}},
  {.index = kParamOutsideColor, .name = StringId::outsideColor, .type = ParamType::color,
   .color = {0x32, 0xFF, 0x32, 0x96}},
  {.index = kParamWaveformOptions, .name = StringId::waveformOptions, .type = ParamType::popup,
   .choices = StringId::channelChoices, .popupDefault = kChannelMono},
  {.index = kParamDisplayOptions, .name = StringId::displayOptions, .type = ParamType::popup,
   .choices = StringId::styleChoices, .popupDefault = kStyleAnalogLines},
  {.index = kParamCompositeOnOriginal, .name = StringId::checkboxName,
   .type = ParamType::checkbox},
};
// clang-format on
static_assert(std::size(kParams) == kParamCount - 1);

// Row i must hold position i + 1, so swapping two rows fails the build instead of making commands
// read the wrong parameter.
constexpr bool declaredInPositionOrder() {
  for (size_t i = 0; i < std::size(kParams); ++i)
    if (kParams[i].index != static_cast<int32_t>(i + 1)) return false;
  return true;
}
static_assert(declaredInPositionOrder(), "the declaration order fixes the positions");

// The texts that the slots point to, looked up once: the host keeps them valid for the command.
struct SharedTexts {
  const char* channelChoices;
  const char* styleChoices;
  const char* compositeLabel;
};

// Writes the fields that the row's type needs and leaves the others untouched, so it relies on the
// caller having zeroed the slot.
void fillValue(const ParamDeclaration& param, const SharedTexts& texts, ParamValue& u) {
  switch (param.type) {
  case ParamType::layer:
    u.layerDef.defaultLayer = -1;
    break;
  case ParamType::point:
    // The percentage itself goes in as fixed point, so the start point's x of 10 is stored as
    // 655360.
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
    // Both choice lists have three entries separated by bars; a list of another length needs this
    // count changed too.
    u.popup.choiceCount = 3;
    u.popup.defaultValue = param.popupDefault;
    // Any id but channelChoices gets the style texts, so a third list needs its own branch and a
    // field in SharedTexts.
    u.popup.choices =
        param.choices == StringId::channelChoices ? texts.channelChoices : texts.styleChoices;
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
  const SharedTexts texts{lookUpText(info, StringId::channelChoices),
                          lookUpText(info, StringId::styleChoices),
                          lookUpText(info, StringId::compositeLabel)};
  ParamSlot slot;
  for (const ParamDeclaration& param : kParams) {
    // One slot serves all rows; without this, name bytes and values of the previous row would
    // carry over into the next.
    std::memset(&slot, 0, sizeof slot);
    slot.paramType = param.type;
    copyBounded(lookUpText(info, param.name), sizeof slot.name, slot.name);
    fillValue(param, texts, slot.u);
    // The first refusal ends set-up with the host's code, before the count and flags are reported.
    if (Err code = info.declareParam(info.effectHandle, -1, &slot); code != kErrNone) return code;
  }
  // Counts the sixteen rows plus the input layer, hence 17.
  reply.paramCount = kParamCount;
  reply.replyFlags |= kParamsFlags;
  return kErrNone;
}

} // namespace phonarc
