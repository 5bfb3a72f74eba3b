// The spectrum drawn by the family's render commands: the spectrum tracer at each depth.
#pragma once

#include "render/render_commands.h"

namespace phonarc::spectarc {

extern const EffectRender kSpectrumRender;

} // namespace phonarc::spectarc
