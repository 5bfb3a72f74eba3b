/*
 * Hands traceWaveform to renderWith as the type of a generic lambda, so one callable serves
 * whatever policy the renderer supplies.
 */
#include "draw/draw.h"

#include "declare/params.h"
#include "trace/tracer.h"

namespace phonarc {
namespace {

constexpr auto kTrace = [](HostCallInfo& info, HostReply& reply, auto& policy) {
  return traceWaveform(info, reply, policy);
};

} // namespace

constinit const EffectRender kWaveformRender =
    renderWith<decltype(kTrace)>(kParamCompositeOnOriginal);

} // namespace phonarc
