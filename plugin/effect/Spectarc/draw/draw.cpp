#include "draw/draw.h"

#include "declare/params.h"
#include "render/raster_policy.h"
#include "trace/tracer.h"

namespace phonarc::spectarc {
namespace {

template <class Pixel>
Err traceSpectrumAt(HostCallInfo& info, HostReply& reply, const DrawTarget& target) {
  RasterPolicy<Pixel> policy(info, target);
  return traceSpectrum(info, reply, policy);
}

} // namespace

const EffectRender kSpectrumRender{kParamCompositeOnOriginal, &traceSpectrumAt<Pixel8>,
                                   &traceSpectrumAt<Pixel16>, &traceSpectrumAt<PixelF>};

} // namespace phonarc::spectarc
