// The waveform drawn by the family's render commands: the waveform tracer at each depth.
#pragma once

#include "render/render_commands.h"

namespace phonarc {

extern const EffectRender kWaveformRender;

} // namespace phonarc
