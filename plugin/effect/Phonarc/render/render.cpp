// Placeholder until the render commands land.
#include "render/render.h"

namespace phonarc {

Err renderClassic(HostCallInfo&, HostReply&, ParamSlot**, PixelBuffer*) { return 0; }
Err preRender(HostCallInfo&, HostReply&, PreRenderRecord*) { return 0; }
Err smartRender(HostCallInfo&, HostReply&, SmartRenderRecord*) { return 0; }

} // namespace phonarc
