// The render commands: classic render, pre-render and smart render.
#pragma once

#include "host/records.h"

namespace phonarc {

Err renderClassic(HostCallInfo& info, HostReply& reply, ParamSlot** params, PixelBuffer* output);
Err preRender(HostCallInfo& info, HostReply& reply, PreRenderRecord* record);
Err smartRender(HostCallInfo& info, HostReply& reply, SmartRenderRecord* record);

} // namespace phonarc
