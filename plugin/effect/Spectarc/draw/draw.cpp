/*
 * Wraps traceSpectrum in a generic lambda without captures, whose type alone lets renderWith build
 * the effect's render entry.
 */
#include "draw/draw.h"

#include "declare/params.h"
#include "trace/tracer.h"

namespace phonarc::spectarc {
namespace {

constexpr auto kTrace = [](HostCallInfo& info, HostReply& reply, auto& policy) {
  return traceSpectrum(info, reply, policy);
};

} // namespace

constinit const EffectRender kSpectrumRender =
    renderWith<decltype(kTrace)>(kParamCompositeOnOriginal);

} // namespace phonarc::spectarc
