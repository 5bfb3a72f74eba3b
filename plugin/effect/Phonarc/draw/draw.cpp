#include "draw/draw.h"

#include "declare/params.h"
#include "render/raster_policy.h"
#include "trace/tracer.h"

namespace phonarc {
namespace {

template <class Pixel>
Err traceWaveformAt(HostCallInfo& info, HostReply& reply, const DrawTarget& target) {
  RasterPolicy<Pixel> policy(info, target);
  return traceWaveform(info, reply, policy);
}

} // namespace

const EffectRender kWaveformRender{kParamCompositeOnOriginal, &traceWaveformAt<Pixel8>,
                                   &traceWaveformAt<Pixel16>, &traceWaveformAt<PixelF>};

} // namespace phonarc
