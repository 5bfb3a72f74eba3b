// The render commands of an effect of the family: classic render, pre-render and smart render,
// with the effect's own tracer drawing into the output or into a buffer laid over the input.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "render/raster_policy.h"

namespace phonarc {

// What the commands need of an effect: the position of its "Composite On Original" checkbox and
// its tracer at each depth, drawing one frame into a target.
struct EffectRender {
  using Trace = Err (*)(HostCallInfo&, HostReply&, const DrawTarget&);
  int32_t compositeParam;
  Trace trace8, trace16, traceFloat;
};

namespace render_detail {
template <class Tracer, class Pixel>
Err traceAt(HostCallInfo& info, HostReply& reply, const DrawTarget& target) {
  RasterPolicy<Pixel> policy(info, target);
  return Tracer{}(info, reply, policy);
}
} // namespace render_detail

// The render of an effect whose tracer, a function object `Tracer{}(info, reply, policy)`, draws
// one frame through any trace policy.
template <class Tracer> constexpr EffectRender renderWith(int32_t compositeParam) {
  return {compositeParam, &render_detail::traceAt<Tracer, Pixel8>,
          &render_detail::traceAt<Tracer, Pixel16>, &render_detail::traceAt<Tracer, PixelF>};
}

[[nodiscard]] Err renderClassic(const EffectRender& effect, HostCallInfo& info, HostReply& reply,
                                ParamSlot** params, PixelBuffer* output);
[[nodiscard]] Err preRender(const EffectRender& effect, HostCallInfo& info, HostReply& reply,
                            PreRenderRecord* record);
[[nodiscard]] Err smartRender(const EffectRender& effect, HostCallInfo& info, HostReply& reply,
                              SmartRenderRecord* record);

// One frame at the output's depth (8, 16 or 32): the effect drawn into the cleared output, or,
// with "Composite On Original" on and an input at hand, laid over a copy of the input. Any other
// depth is 516.
[[nodiscard]] Err renderFrame(const EffectRender& effect, HostCallInfo& info, HostReply& reply,
                              const PixelBuffer* input, PixelBuffer& output, int32_t depth);

} // namespace phonarc
