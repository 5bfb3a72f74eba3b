// The render commands: classic render, pre-render and smart render.
#pragma once

#include "host/records.h"

namespace phonarc {

[[nodiscard]] Err renderClassic(HostCallInfo& info, HostReply& reply, ParamSlot** params,
                                PixelBuffer* output);
[[nodiscard]] Err preRender(HostCallInfo& info, HostReply& reply, PreRenderRecord* record);
[[nodiscard]] Err smartRender(HostCallInfo& info, HostReply& reply, SmartRenderRecord* record);

// One frame at the output's depth (8, 16 or 32): the waveform drawn into the cleared output, or,
// with "Composite On Original" on and an input at hand, laid over a copy of the input. Any other
// depth is 516.
[[nodiscard]] Err renderFrame(HostCallInfo& info, HostReply& reply, const PixelBuffer* input,
                              PixelBuffer& output, int32_t depth);

} // namespace phonarc
