/*
 * Carries out the classic, pre-render and smart render commands. Classic and smart render each
 * find an input and an output buffer, ask for the output's depth and pass all of it to
 * renderFrame, which turns the depth into a pixel type. The frame step then clears the output and
 * traces into it, or traces into an intermediate buffer that is laid over a copy of the input.
 * Pre-render draws nothing: it reports rectangles and opacity from the input's checkout. The frame
 * step reads the checkbox itself, so smart render's own reading only decides whether input pixels
 * are checked out.
 */
#include "render/render_commands.h"

#include <algorithm>
#include <type_traits>

#include "host/depth.h"
#include "host/error_chain.h"
#include "host/param_read.h"
#include "render/raster_policy.h"
#include "services/suites.h"

namespace phonarc {
namespace {

// Position 0 is the layer the effect is applied to; it is the host's and never declared.
constexpr int32_t kInputLayerParam = 0;

// Source-over at full opacity, on both opacity scales.
constexpr CompositeMode kOverMode{2, 0, 255, 0, 0x8000};

// Classic and smart render both test this first, because the frame step calls these service
// entries without testing them again.
bool hostCanRender(const HostCallInfo& info) {
  const HostServices* s = info.services;
  return info.fetchParam != nullptr && info.releaseParam != nullptr && info.checkAbort != nullptr &&
         s != nullptr && s->fillPixels != nullptr && s->copyPixels != nullptr &&
         s->compositeRect != nullptr && s->releaseBuffer != nullptr;
}

[[nodiscard]] Err readCompositeOnOriginal(const EffectRender& effect, HostCallInfo& info,
                                          bool& on) {
  return readParam(info, effect.compositeParam, [&](const ParamSlot& s) {
    // Only the low byte of the value counts: 0x100 reads as off, 0x101 as on.
    on = (s.u.checkbox.value & 0xFF) != 0;
    return kErrNone;
  });
}

// A buffer made through the world suite, given back when the scope ends at the latest.
class MadeBuffer {
public:
  explicit MadeBuffer(HostCallInfo& info) : info_(info) {}
  MadeBuffer(const MadeBuffer&) = delete;
  MadeBuffer& operator=(const MadeBuffer&) = delete;
  ~MadeBuffer() { (void)release(); }

  [[nodiscard]] Err make(HostReply& reply, int32_t width, int32_t height, int32_t depth) {
    PixelBuffer made{};
    const Err code = newBufferOfDepth(info_, reply, width, height, depth, 1, &made);
    // The buffer counts as held only once the host reports success, so a failed make leaves
    // release() nothing to give back.
    if (code == kErrNone) {
      buffer_ = made;
      held_ = true;
    }
    return code;
  }
  [[nodiscard]] Err release() {
    if (!held_) return kErrNone;
    // Cleared before the host is called, so the destructor does not give the buffer back a second
    // time, even when the host answers with an error.
    held_ = false;
    return info_.services->releaseBuffer(info_.effectHandle, &buffer_);
  }
  PixelBuffer& buffer() { return buffer_; }

private:
  HostCallInfo& info_;
  PixelBuffer buffer_{};
  bool held_ = false;
};

template <class Pixel>
[[nodiscard]] Err traceInto(const EffectRender& effect, HostCallInfo& info, HostReply& reply,
                            const DrawTarget& target) {
  if constexpr (std::is_same_v<Pixel, Pixel8>)
    return effect.trace8(info, reply, target);
  else if constexpr (std::is_same_v<Pixel, Pixel16>)
    return effect.trace16(info, reply, target);
  else
    return effect.traceFloat(info, reply, target);
}

// The area the host asks for, kept within the output.
ClipRect clipOf(const PixelBuffer& output) {
  // With an output 1920 wide, an active rectangle from -5 to 2000 becomes 0 to 1920. One wholly
  // outside ends with left at or past right, which the segment drawer treats as empty.
  return {std::max(output.activeRect.left, 0), std::max(output.activeRect.top, 0),
          std::min(output.activeRect.right, output.width),
          std::min(output.activeRect.bottom, output.height)};
}

template <class Pixel>
[[nodiscard]] Err renderFrameAt(const EffectRender& effect, HostCallInfo& info, HostReply& reply,
                                const PixelBuffer* input, PixelBuffer& output) {
  ErrorChain chain;
  bool compositeOn = false;
  if (!chain.add(readCompositeOnOriginal(effect, info, compositeOn))) return chain.code();
  // Without an input to lay it over (none handed out, or one without pixels), the waveform is
  // drawn as with the checkbox off.
  const bool composite = compositeOn && input != nullptr && input->pixels != nullptr;

  MadeBuffer intermediate(info);
  // The clip comes from the output even when the drawing goes to the intermediate buffer, so
  // segments stay within the area the host asked for.
  DrawTarget target{output, clipOf(output)};
  if (composite) {
    if (!chain.add(intermediate.make(reply, input->width, input->height, DepthTraits<Pixel>::bits)))
      return chain.code();
    // The raster policy subtracts these offsets from layer positions; without them the drawing
    // would be displaced against the output's pixels. They are set before the target is assigned
    // because DrawTarget holds its own copy of the descriptor.
    intermediate.buffer().layerOffsetX = output.layerOffsetX;
    intermediate.buffer().layerOffsetY = output.layerOffsetY;
    target.buffer = intermediate.buffer();
  } else {
    (void)info.services->fillPixels(info.effectHandle, nullptr, nullptr, &output);
  }

  chain.add(traceInto<Pixel>(effect, info, reply, target));
  if (chain.ok() && composite) {
    PixelBuffer source = *input; // the host's operation takes a mutable descriptor
    // The copy has to come first, since compositeRect lays the drawing over what the output
    // already holds. A failed trace or copy skips the compositing.
    chain.add(info.services->copyPixels(info.effectHandle, &source, &output, nullptr, nullptr));
    if (chain.ok()) {
      PixelBuffer& drawing = intermediate.buffer();
      const Rect whole{0, 0, drawing.width, drawing.height};
      chain.add(info.services->compositeRect(info.effectHandle, info.renderQuality, 1, 0, &whole,
                                             &drawing, &kOverMode, nullptr, 0, 0, &output));
    }
  }
  // Released here rather than left to the destructor so that the host's answer reaches the chain.
  // Without an intermediate buffer this adds kErrNone.
  chain.add(intermediate.release());
  return chain.code();
}

} // namespace

Err renderFrame(const EffectRender& effect, HostCallInfo& info, HostReply& reply,
                const PixelBuffer* input, PixelBuffer& output, int32_t depth) {
  Err code = kErrNone;
  // Only the type of the value passed to the lambda is used. The returned flag says whether the
  // depth was known, while the render's own code comes out through the captured variable.
  const bool known = withDepth(depth, [&](auto pixel) {
    code = renderFrameAt<decltype(pixel)>(effect, info, reply, input, output);
  });
  if (known) return code;
  reportError(info, reply, "Unexpected pixel format in VXFX_GetEffectWorldRGBDepth()");
  return kErrBadCallbackParam;
}

Err renderClassic(const EffectRender& effect, HostCallInfo& info, HostReply& reply,
                  ParamSlot** params, PixelBuffer* output) {
  if (output == nullptr || !hostCanRender(info)) return kErrBadCallbackParam;
  // A missing parameter list or input slot is no error: the input stays null and the frame is
  // drawn without compositing.
  const PixelBuffer* input = params != nullptr && params[kInputLayerParam] != nullptr
                                 ? &params[kInputLayerParam]->u.layer
                                 : nullptr;
  int32_t depth = 0;
  if (const Err code = bufferDepth(info, reply, *output, &depth); code != kErrNone) return code;
  return renderFrame(effect, info, reply, input, *output, depth);
}

Err preRender(const EffectRender& effect, HostCallInfo& info, HostReply& reply,
              PreRenderRecord* record) {
  (void)reply;
  if (record == nullptr || record->inputRecord == nullptr || record->outputRecord == nullptr ||
      record->callbacks == nullptr || record->callbacks->checkoutLayer == nullptr ||
      info.fetchParam == nullptr || info.releaseParam == nullptr)
    return kErrBadCallbackParam;
  const RenderRequest request = *record->inputRecord;
  bool compositeOn = false;
  if (const Err code = readCompositeOnOriginal(effect, info, compositeOn); code != kErrNone)
    return code;
  // The module always asks for its own layer over exactly the requested area and frame.
  CheckoutResult result{};
  const Err code =
      record->callbacks->checkoutLayer(info.effectHandle, kInputLayerParam, 0, &request,
                                       info.frameTime, info.frameStep, info.timeScale, &result);
  if (code != kErrNone) return code;
  PreRenderOutput& out = *record->outputRecord;
  // The rectangles are those of the input's checkout even with the checkbox off; only the opaque
  // flag depends on it.
  out.outRect = result.outRect;
  out.maxOutRect = result.maxOutRect;
  // The waveform alone on a transparent background is never opaque.
  out.opaque = compositeOn ? result.opaque : 0;
  return kErrNone;
}

Err smartRender(const EffectRender& effect, HostCallInfo& info, HostReply& reply,
                SmartRenderRecord* record) {
  if (record == nullptr || record->callbacks == nullptr ||
      record->callbacks->checkoutLayerPixels == nullptr ||
      record->callbacks->checkoutOutput == nullptr || !hostCanRender(info))
    return kErrBadCallbackParam;
  bool compositeOn = false;
  if (const Err code = readCompositeOnOriginal(effect, info, compositeOn); code != kErrNone)
    return code;
  // Both buffers stay the host's: nothing of them is given back.
  PixelBuffer* input = nullptr;
  // With the checkbox off, input stays null and the frame step draws straight into the cleared
  // output.
  if (compositeOn) {
    const Err code = record->callbacks->checkoutLayerPixels(info.effectHandle, 0, &input);
    if (code != kErrNone) return code;
  }
  PixelBuffer* output = nullptr;
  if (const Err code = record->callbacks->checkoutOutput(info.effectHandle, &output);
      code != kErrNone)
    return code;
  if (output == nullptr) return kErrBadCallbackParam;
  int32_t depth = 0;
  if (const Err code = bufferDepth(info, reply, *output, &depth); code != kErrNone) return code;
  return renderFrame(effect, info, reply, input, *output, depth);
}

} // namespace phonarc
