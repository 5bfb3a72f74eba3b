// The effect's parameters, one row each: the position by which every command fetches it, its
// name's string id and localized key, its type and the values its declaration needs. Parameter
// set-up declares the rows in order, the string table takes the names from them, the tracer
// reads each value in the form its type gives, and the stand-in host sizes its parameter array
// by them.
#pragma once

#include <cstdint>
#include <iterator>

#include "declaration/param_rows.h"
#include "declare/strings.h"
#include "host/records.h"

namespace phonarc {

// Positions by which every command fetches a parameter. Position 0 is the layer the effect is
// applied to; it is the host's and is not declared.
enum ParamIndex : int32_t {
  kParamInputLayer = 0,
  kParamAudioLayer = 1,
  kParamStartPoint = 2,
  kParamEndPoint = 3,
  kParamPath = 4,
  kParamDisplayedSamples = 5,
  kParamMaximumHeight = 6,
  kParamAudioDuration = 7,
  kParamAudioOffset = 8,
  kParamThickness = 9,
  kParamSoftness = 10,
  kParamRandomSeed = 11,
  kParamInsideColor = 12,
  kParamOutsideColor = 13,
  kParamWaveformOptions = 14, // 1 Mono, 2 Left, 3 Right
  kParamDisplayOptions = 15,  // 1 Digital, 2 Analog lines, 3 Analog dots
  kParamCompositeOnOriginal = 16,
};

enum WaveformChannel : int32_t { kChannelMono = 1, kChannelLeft = 2, kChannelRight = 3 };
enum DisplayStyle : int32_t { kStyleDigital = 1, kStyleAnalogLines = 2, kStyleAnalogDots = 3 };

using ParamDeclaration = ParamRow<ParamIndex, StringId>;

// clang-format off
inline constexpr ParamDeclaration kParams[] = {
  {.index = kParamAudioLayer, .name = StringId::audioLayer,
   .nameKey = "$$$/VX/Sonotrace/LStr/0011=Audio Layer", .type = ParamType::layer},
  {.index = kParamStartPoint, .name = StringId::startPoint,
   .nameKey = "$$$/VX/Sonotrace/LStr/0001=Start Point", .type = ParamType::point,
   .pointX = 10, .pointY = 50},
  {.index = kParamEndPoint, .name = StringId::endPoint,
   .nameKey = "$$$/VX/Sonotrace/LStr/0002=End Point", .type = ParamType::point,
   .pointX = 90, .pointY = 50},
  {.index = kParamPath, .name = StringId::path,
   .nameKey = "$$$/VX/Sonotrace/LStr/0019=Path", .type = ParamType::path},
  {.index = kParamDisplayedSamples, .name = StringId::displayedSamples,
   .nameKey = "$$$/VX/Sonotrace/LStr/0018=Displayed Samples",
   .type = ParamType::intSlider, .intRange = {1, 44100, 1, 640, 120}},
  {.index = kParamMaximumHeight, .name = StringId::maximumHeight,
   .nameKey = "$$$/VX/Sonotrace/LStr/0003=Maximum Height",
   .type = ParamType::fixedSlider, .fixedRange = {1.0, 4000.0, 1.0, 480.0, 120.0, 1, 0}},
  {.index = kParamAudioDuration, .name = StringId::audioDuration,
   .nameKey = "$$$/VX/Sonotrace/LStr/0004=Audio Duration (milliseconds)",
   .type = ParamType::floatSlider, .floatRange = {0.0f, 30000.0f, 0.0f, 5000.0f, 125.0f, 2, 0}},
  {.index = kParamAudioOffset, .name = StringId::audioOffset,
   .nameKey = "$$$/VX/Sonotrace/LStr/0005=Audio Offset (milliseconds)",
   .type = ParamType::floatSlider,
   .floatRange = {-30000.0f, 30000.0f, -5000.0f, 5000.0f, 0.0f, 2, 0}},
  {.index = kParamThickness, .name = StringId::thickness,
   .nameKey = "$$$/VX/Sonotrace/LStr/0006=Thickness",
   .type = ParamType::fixedSlider, .fixedRange = {0.0, 4000.0, 0.0, 50.0, 3.0, 2, 0}},
  {.index = kParamSoftness, .name = StringId::softness,
   .nameKey = "$$$/VX/Sonotrace/LStr/0007=Softness",
   .type = ParamType::fixedSlider, .fixedRange = {0.0, 1.0, 0.0, 1.0, 0.5, 1, 1}},
  {.index = kParamRandomSeed, .name = StringId::randomSeed,
   .nameKey = "$$$/VX/Sonotrace/LStr/0017=Random Seed (Analog)",
   .type = ParamType::intSlider, .intRange = {0, 32000, 0, 32000, 0}},
  {.index = kParamInsideColor, .name = StringId::insideColor,
   .nameKey = "$$$/VX/Sonotrace/LStr/0008=Inside Color", .type = ParamType::color,
   .color = {0x00, 0xFF, 0x00, 0xFF}},
  {.index = kParamOutsideColor, .name = StringId::outsideColor,
   .nameKey = "$$$/VX/Sonotrace/LStr/0014=Outside Color", .type = ParamType::color,
   .color = {0x32, 0xFF, 0x32, 0x96}},
  {.index = kParamWaveformOptions, .name = StringId::waveformOptions,
   .nameKey = "$$$/VX/Sonotrace/LStr/0009=Waveform Options", .type = ParamType::popup,
   .choices = StringId::channelChoices, .choiceCount = 3, .popupDefault = kChannelMono},
  {.index = kParamDisplayOptions, .name = StringId::displayOptions,
   .nameKey = "$$$/VX/Sonotrace/LStr/0015=Display Options", .type = ParamType::popup,
   .choices = StringId::styleChoices, .choiceCount = 3, .popupDefault = kStyleAnalogLines},
  {.index = kParamCompositeOnOriginal, .name = StringId::checkboxName,
   .nameKey = "$$$/VX/Sonotrace/LStr/0013=", .type = ParamType::checkbox},
};
// clang-format on

// Positions including the input layer.
inline constexpr int32_t kParamCount = static_cast<int32_t>(std::size(kParams)) + 1;

static_assert(declaredInPositionOrder(kParams), "the declaration order fixes the positions");

// The row of a declared position (1 .. kParamCount - 1).
constexpr const ParamDeclaration& declarationOf(ParamIndex index) {
  return kParams[index - 1];
}

// Declares the sixteen parameters in position order (command 4).
[[nodiscard]] Err setupParams(HostCallInfo& info, HostReply& reply);

} // namespace phonarc
