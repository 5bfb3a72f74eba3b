// The spectrum effect's parameters, one row each: the position by which every command fetches
// it, its name's string id and localized key, its type and the values its declaration needs.
// Parameter set-up declares the rows in order, the string table takes the names from them and
// the tracer reads each value in the form its type gives.
#pragma once

#include <cstdint>
#include <iterator>

#include "declaration/param_rows.h"
#include "declare/strings.h"
#include "host/records.h"

namespace phonarc::spectarc {

// Position 0 is the layer the effect is applied to; it is the host's and is not declared.
enum ParamIndex : int32_t {
  kParamInputLayer = 0,
  kParamAudioLayer = 1,
  kParamStyle = 2,
  kParamBands = 3,
  kParamLowestFrequency = 4,
  kParamHighestFrequency = 5,
  kParamFrequencyScale = 6,
  kParamFftSize = 7,
  kParamFloor = 8,
  kParamCeiling = 9,
  kParamAttack = 10,
  kParamRelease = 11,
  kParamPeakHold = 12,
  kParamChannels = 13,
  kParamSpectrogram = 14,
  kParamTimeSpan = 15,
  kParamStartPoint = 16,
  kParamEndPoint = 17,
  kParamPath = 18,
  kParamMaximumHeight = 19,
  kParamThickness = 20,
  kParamSoftness = 21,
  kParamInsideColor = 22,
  kParamOutsideColor = 23,
  kParamColorBy = 24,
  kParamCompositeOnOriginal = 25,
};

enum Style : int32_t {
  kStyleBars = 1,
  kStyleLines = 2,
  kStyleDots = 3,
  kStyleArea = 4,
  kStyleSpectrogram = 5,
  kStyleOscilloscope = 6,
  kStyleXY = 7,
};
enum FrequencyScale : int32_t {
  kScaleLinear = 1,
  kScaleLogarithmic = 2,
  kScaleMel = 3,
  kScaleThirdOctave = 4,
  kScaleSixthOctave = 5,
  kScaleTwelfthOctave = 6,
};
enum Channels : int32_t {
  kChannelsMono = 1,
  kChannelsLeft = 2,
  kChannelsRight = 3,
  kChannelsStereo = 4
};

// How a spectrogram lays out time. Scrolling: the newest column at the end point, the older ones
// moving towards the start. Fixed: the picture stands still over pages of "Time Span (ms)", the
// whole page drawn at once (the sound ahead of the playhead included), and a playhead moves
// across it; a span as long as the audio shows the whole of it.
enum SpectrogramView : int32_t { kSpectrogramScrolling = 1, kSpectrogramFixed = 2 };
// What sets a stroke's colour. Stroke: the inside colour in the middle, the outside colour at the
// edge. Band: a gradient from the inside colour at the lowest band to the outside colour at the
// highest. Level: from the outside colour (quiet) to the inside colour (loud).
enum ColorBy : int32_t { kColorByStroke = 1, kColorByBand = 2, kColorByLevel = 3 };

// The FFT sizes of the "FFT Size" choices, in their order.
inline constexpr int32_t kFftSizes[] = {512, 1024, 2048, 4096, 8192, 16384};

using ParamDeclaration = ParamRow<ParamIndex, StringId>;

// clang-format off
inline constexpr ParamDeclaration kParams[] = {
  {.index = kParamAudioLayer, .name = StringId::audioLayer,
   .nameKey = "$$$/VX/Spectarc/LStr/0001=Audio Layer", .type = ParamType::layer},
  {.index = kParamStyle, .name = StringId::style,
   .nameKey = "$$$/VX/Spectarc/LStr/0002=Style", .type = ParamType::popup,
   .choices = StringId::styleChoices, .choiceCount = 7, .popupDefault = kStyleBars},
  {.index = kParamBands, .name = StringId::bands,
   .nameKey = "$$$/VX/Spectarc/LStr/0003=Bands", .type = ParamType::intSlider,
   .intRange = {1, 1024, 4, 256, 64}},
  {.index = kParamLowestFrequency, .name = StringId::lowestFrequency,
   .nameKey = "$$$/VX/Spectarc/LStr/0004=Lowest Frequency (Hz)", .type = ParamType::floatSlider,
   .floatRange = {1.0f, 22050.0f, 20.0f, 1000.0f, 40.0f, 1, 0}},
  {.index = kParamHighestFrequency, .name = StringId::highestFrequency,
   .nameKey = "$$$/VX/Spectarc/LStr/0005=Highest Frequency (Hz)", .type = ParamType::floatSlider,
   .floatRange = {1.0f, 22050.0f, 1000.0f, 22050.0f, 16000.0f, 1, 0}},
  {.index = kParamFrequencyScale, .name = StringId::frequencyScale,
   .nameKey = "$$$/VX/Spectarc/LStr/0006=Frequency Scale", .type = ParamType::popup,
   .choices = StringId::scaleChoices, .choiceCount = 6, .popupDefault = kScaleLogarithmic},
  {.index = kParamFftSize, .name = StringId::fftSize,
   .nameKey = "$$$/VX/Spectarc/LStr/0007=FFT Size", .type = ParamType::popup,
   .choices = StringId::fftSizeChoices, .choiceCount = 6, .popupDefault = 4},
  {.index = kParamFloor, .name = StringId::floorDb,
   .nameKey = "$$$/VX/Spectarc/LStr/0008=Floor (dB)", .type = ParamType::floatSlider,
   .floatRange = {-200.0f, 0.0f, -120.0f, 0.0f, -72.0f, 1, 0}},
  {.index = kParamCeiling, .name = StringId::ceilingDb,
   .nameKey = "$$$/VX/Spectarc/LStr/0009=Ceiling (dB)", .type = ParamType::floatSlider,
   .floatRange = {-199.0f, 40.0f, -60.0f, 12.0f, 0.0f, 1, 0}},
  {.index = kParamAttack, .name = StringId::attack,
   .nameKey = "$$$/VX/Spectarc/LStr/0010=Attack (ms)", .type = ParamType::floatSlider,
   .floatRange = {0.0f, 5000.0f, 0.0f, 500.0f, 20.0f, 1, 0}},
  {.index = kParamRelease, .name = StringId::release,
   .nameKey = "$$$/VX/Spectarc/LStr/0011=Release (ms)", .type = ParamType::floatSlider,
   .floatRange = {0.0f, 5000.0f, 0.0f, 2000.0f, 300.0f, 1, 0}},
  {.index = kParamPeakHold, .name = StringId::peakHold,
   .nameKey = "$$$/VX/Spectarc/LStr/0012=Peak Hold (ms)", .type = ParamType::floatSlider,
   .floatRange = {0.0f, 5000.0f, 0.0f, 2000.0f, 0.0f, 1, 0}},
  {.index = kParamChannels, .name = StringId::channels,
   .nameKey = "$$$/VX/Spectarc/LStr/0013=Channels", .type = ParamType::popup,
   .choices = StringId::channelChoices, .choiceCount = 4, .popupDefault = kChannelsMono},
  {.index = kParamSpectrogram, .name = StringId::spectrogram,
   .nameKey = "$$$/VX/Spectarc/LStr/0028=Spectrogram", .type = ParamType::popup,
   .choices = StringId::spectrogramChoices, .choiceCount = 2,
   .popupDefault = kSpectrogramScrolling},
  {.index = kParamTimeSpan, .name = StringId::timeSpan,
   .nameKey = "$$$/VX/Spectarc/LStr/0029=Time Span (ms)", .type = ParamType::floatSlider,
   .floatRange = {100.0f, 3600000.0f, 500.0f, 60000.0f, 3000.0f, 0, 0}},
  {.index = kParamStartPoint, .name = StringId::startPoint,
   .nameKey = "$$$/VX/Spectarc/LStr/0014=Start Point", .type = ParamType::point,
   .pointX = 10, .pointY = 85},
  {.index = kParamEndPoint, .name = StringId::endPoint,
   .nameKey = "$$$/VX/Spectarc/LStr/0015=End Point", .type = ParamType::point,
   .pointX = 90, .pointY = 85},
  {.index = kParamPath, .name = StringId::path,
   .nameKey = "$$$/VX/Spectarc/LStr/0016=Path", .type = ParamType::path},
  {.index = kParamMaximumHeight, .name = StringId::maximumHeight,
   .nameKey = "$$$/VX/Spectarc/LStr/0017=Maximum Height", .type = ParamType::fixedSlider,
   .fixedRange = {1.0, 4000.0, 1.0, 1080.0, 400.0, 1, 0}},
  {.index = kParamThickness, .name = StringId::thickness,
   .nameKey = "$$$/VX/Spectarc/LStr/0018=Thickness", .type = ParamType::fixedSlider,
   .fixedRange = {0.0, 4000.0, 0.0, 100.0, 12.0, 2, 0}},
  {.index = kParamSoftness, .name = StringId::softness,
   .nameKey = "$$$/VX/Spectarc/LStr/0019=Softness", .type = ParamType::fixedSlider,
   .fixedRange = {0.0, 1.0, 0.0, 1.0, 0.5, 1, 1}},
  {.index = kParamInsideColor, .name = StringId::insideColor,
   .nameKey = "$$$/VX/Spectarc/LStr/0020=Inside Color", .type = ParamType::color,
   .color = {0xFF, 0x27, 0xC8, 0xF5}},
  {.index = kParamOutsideColor, .name = StringId::outsideColor,
   .nameKey = "$$$/VX/Spectarc/LStr/0021=Outside Color", .type = ParamType::color,
   .color = {0x96, 0x27, 0xC8, 0xF5}},
  {.index = kParamColorBy, .name = StringId::colorBy,
   .nameKey = "$$$/VX/Spectarc/LStr/0030=Color By", .type = ParamType::popup,
   .choices = StringId::colorByChoices, .choiceCount = 3, .popupDefault = kColorByStroke},
  {.index = kParamCompositeOnOriginal, .name = StringId::checkboxName,
   .nameKey = "$$$/VX/Spectarc/LStr/0022=", .type = ParamType::checkbox},
};
// clang-format on

// Positions including the input layer.
inline constexpr int32_t kParamCount = static_cast<int32_t>(std::size(kParams)) + 1;

static_assert(declaredInPositionOrder(kParams), "the declaration order fixes the positions");

constexpr const ParamDeclaration& declarationOf(ParamIndex index) {
  return kParams[index - 1];
}

// Declares the parameters in position order (command 4).
[[nodiscard]] Err setupParams(HostCallInfo& info, HostReply& reply);

} // namespace phonarc::spectarc
