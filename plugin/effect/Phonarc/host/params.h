// The effect's parameters: their positions and their declaration at parameter set-up.
#pragma once

#include <cstdint>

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
  kParamCount = 17, // positions including the input layer
};

enum WaveformChannel : int32_t { kChannelMono = 1, kChannelLeft = 2, kChannelRight = 3 };
enum DisplayStyle : int32_t { kStyleDigital = 1, kStyleAnalogLines = 2, kStyleAnalogDots = 3 };

// Declares the sixteen parameters in position order (command 4).
Err setupParams(HostCallInfo& info, HostReply& reply);

} // namespace phonarc
