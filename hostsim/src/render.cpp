// The render records' callbacks (pre-render, smart render), the segment receiver, and the
// user's cancel and progress hooks.
#include <cstring>

#include "state.h"

namespace hostsim::detail {
namespace {

// Without a hook the answer is 0, so rendering goes on. With one, its answer is passed to the
// module.
phonarc::Err checkAbort(phonarc::EffectRef effect) {
  return guarded(resolve(effect), Op::checkAbort, -1,
                 [&](HostState& s) -> phonarc::Err { return s.abort ? s.abort() : 0; });
}

// The progress hook can also stop the work: its answer goes back to the module just as
// checkAbort's does.
phonarc::Err reportProgress(phonarc::EffectRef effect, int32_t done, int32_t total) {
  return guarded(resolve(effect), Op::reportProgress, done, [&](HostState& s) -> phonarc::Err {
    return s.progress ? s.progress(done, total) : 0;
  });
}

phonarc::Err checkoutLayer(phonarc::EffectRef effect, int32_t index, int32_t checkoutId,
                           const phonarc::RenderRequest* request, int32_t time, int32_t timeStep,
                           uint32_t timeScale, phonarc::CheckoutResult* out) {
  return guarded(resolve(effect), Op::checkoutLayer, index, [&](HostState& s) -> phonarc::Err {
    if (request == nullptr || out == nullptr) return kHostErrBadArgument;
    // Recorded before the index is checked, so the list also holds requests that are then refused.
    s.checkoutRequests.push_back({index, checkoutId, *request, time, timeStep, timeScale});
    if (index != 0) return kHostErrBadIndex; // only the effect's own layer is served
    // Fields not set below reach the module as 0, not as whatever its memory held.
    std::memset(out, 0, sizeof *out);
    // With no layer set, the host claims to cover exactly what was asked for. Otherwise the
    // buffer's own bounds are given, not cut to the request: offset (-10, 5) and size 100 by 50
    // give -10, 5, 90, 55.
    phonarc::ClipRect covered = request->wantedRect;
    if (s.renderLayer != nullptr) {
      const phonarc::PixelBuffer& b = s.renderLayer->buffer();
      covered = {b.layerOffsetX, b.layerOffsetY, b.layerOffsetX + b.width,
                 b.layerOffsetY + b.height};
    }
    out->outRect = covered;
    out->maxOutRect = covered;
    out->opaque = s.layerOpaque ? 1 : 0;
    return 0;
  });
}

// Lends the host's own buffer; no copy is made, so writes by the module change the layer itself.
phonarc::Err checkoutLayerPixels(phonarc::EffectRef effect, int32_t checkoutId,
                                 phonarc::PixelBuffer** out) {
  return guarded(resolve(effect), Op::checkoutLayerPixels, checkoutId,
                 [&](HostState& s) -> phonarc::Err {
                   if (out == nullptr) return kHostErrBadArgument;
                   *out = nullptr;
                   // checkoutLayer records whatever id the module chose, but pixels are served
                   // only under id 0.
                   if (checkoutId != 0) return kHostErrBadIndex;
                   // Answers success with a null buffer, a case the module has to handle. Tested
                   // before renderLayer, so it works with or without a layer.
                   if (s.layerPixelsMissing) return 0;
                   if (s.renderLayer == nullptr) return kHostErrBadArgument;
                   *out = &s.renderLayer->buffer();
                   return 0;
                 });
}

phonarc::Err checkoutOutput(phonarc::EffectRef effect, phonarc::PixelBuffer** out) {
  return guarded(resolve(effect), Op::checkoutOutput, -1, [&](HostState& s) -> phonarc::Err {
    if (out == nullptr) return kHostErrBadArgument;
    *out = nullptr;
    // An output exists only while renderOutput is set; asking at another time is an error.
    if (s.renderOutput == nullptr) return kHostErrBadArgument;
    *out = &s.renderOutput->buffer();
    return 0;
  });
}

} // namespace

// There is no effect reference here, only the context the module passes along. It is compared with
// the current host and not followed, so a wrong context is refused before anything is read through
// it.
phonarc::Err addSegmentCallback(const uint8_t* argbColor, double width, double x0, double y0,
                                double x1, double y1, void* context) {
  HostState* s = currentHost();
  if (s == nullptr || s != context) return kHostErrBadArgument;
  return guarded(s, Op::addSegment, -1, [&](HostState& st) -> phonarc::Err {
    if (argbColor == nullptr || st.segmentsOut == nullptr) return kHostErrBadArgument;
    const phonarc::Pixel8 color{argbColor[0], argbColor[1], argbColor[2], argbColor[3]};
    // Segments are kept in the order the module sends them, repeated ones included.
    st.segmentsOut->push_back({color, width, x0, y0, x1, y1});
    return 0;
  });
}

void installRenderOps(HostState& s) {
  s.info.checkAbort = checkAbort;
  s.info.reportProgress = reportProgress;
  s.preRenderCallbacks.checkoutLayer = checkoutLayer;
  s.smartRenderCallbacks.checkoutLayerPixels = checkoutLayerPixels;
  s.smartRenderCallbacks.checkoutOutput = checkoutOutput;
}

} // namespace hostsim::detail
