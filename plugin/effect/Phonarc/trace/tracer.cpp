#include "trace/tracer.h"

#include <variant>

#include "host/param_read.h"
#include "services/suites.h"

namespace phonarc {
namespace {

double fixedValue(Fixed raw) {
  return raw / 65536.0;
}

// A resolution factor: numerator over denominator, the numerator alone for a zero denominator.
double factor(int32_t num, uint32_t den) {
  return den == 0 ? double(num) : double(num) / double(den);
}

int32_t saturatedSum(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
}

// Where each value the trace reads goes, in the host's order of fetches. How it is read follows
// from the parameter's declared type.
using TraceField = std::variant<int32_t TraceParams::*, double TraceParams::*,
                                PixelF TraceParams::*, LayerPoint TraceParams::*>;
struct TraceRead {
  ParamIndex index;
  TraceField field;
};
constexpr TraceRead kTraceReads[] = {
    {kParamRandomSeed, &TraceParams::seed},
    {kParamDisplayedSamples, &TraceParams::displayedSamples},
    {kParamPath, &TraceParams::pathId},
    {kParamWaveformOptions, &TraceParams::channel},
    {kParamDisplayOptions, &TraceParams::style},
    {kParamInsideColor, &TraceParams::insideColor},
    {kParamOutsideColor, &TraceParams::outsideColor},
    {kParamStartPoint, &TraceParams::start},
    {kParamEndPoint, &TraceParams::end},
    {kParamAudioDuration, &TraceParams::durationMs},
    {kParamAudioOffset, &TraceParams::offsetMs},
    {kParamMaximumHeight, &TraceParams::maximumHeight},
    {kParamThickness, &TraceParams::thickness},
    {kParamSoftness, &TraceParams::softness},
};

// The form of each declared type, by the kind of field it fills.
[[nodiscard]] Err readValue(HostCallInfo&, HostReply&, ParamType type, const ParamSlot& s,
                            int32_t& out) {
  out = type == ParamType::popup  ? s.u.popup.value
        : type == ParamType::path ? s.u.path.pathId
                                  : s.u.intSlider.value;
  return kErrNone;
}
[[nodiscard]] Err readValue(HostCallInfo&, HostReply&, ParamType type, const ParamSlot& s,
                            double& out) {
  out = type == ParamType::floatSlider ? s.u.floatSlider.value : fixedValue(s.u.fixedSlider.value);
  return kErrNone;
}
[[nodiscard]] Err readValue(HostCallInfo& info, HostReply& reply, ParamType, const ParamSlot& s,
                            PixelF& out) {
  return fetchFloatColor(info, reply, s, &out);
}
[[nodiscard]] Err readValue(HostCallInfo&, HostReply&, ParamType, const ParamSlot& s,
                            LayerPoint& out) {
  out = {fixedValue(s.u.point.x), fixedValue(s.u.point.y)};
  return kErrNone;
}

// Every field fits its parameter's declared type.
constexpr bool fits(ParamType type, const TraceField& field) {
  switch (field.index()) {
  case 0:
    return type == ParamType::intSlider || type == ParamType::popup || type == ParamType::path;
  case 1:
    return type == ParamType::floatSlider || type == ParamType::fixedSlider;
  case 2:
    return type == ParamType::color;
  default:
    return type == ParamType::point;
  }
}
constexpr bool everyReadFits() {
  for (const TraceRead& read : kTraceReads)
    if (!fits(declarationOf(read.index).type, read.field)) return false;
  return true;
}
static_assert(everyReadFits(), "each value is read in the form its parameter is declared");

} // namespace

bool hostCanTrace(const HostCallInfo& info, bool reportsProgress) {
  return info.fetchParam != nullptr && info.releaseParam != nullptr && info.fetchAudio != nullptr &&
         info.releaseAudio != nullptr && info.audioSamples != nullptr &&
         (!reportsProgress || info.reportProgress != nullptr) && info.services != nullptr &&
         info.services->squareRoot != nullptr;
}

Err fetchTraceParams(HostCallInfo& info, HostReply& reply, TraceParams& p) {
  ErrorChain chain;
  for (const TraceRead& read : kTraceReads) {
    const ParamType type = declarationOf(read.index).type;
    const bool fetched = chain.add(readParam(info, read.index, [&](const ParamSlot& slot) {
      return std::visit([&](auto field) { return readValue(info, reply, type, slot, p.*field); },
                        read.field);
    }));
    if (!fetched) break;
  }
  return chain.code();
}

double renderScale(const HostCallInfo& info) {
  return factor(info.scaleXNum, info.scaleXDen) + factor(info.scaleYNum, info.scaleYDen);
}

AudioWindow audioWindow(const HostCallInfo& info, double durationMs, double offsetMs) {
  const double d = durationMs * 0.001;
  const double o = 0.001 * offsetMs;
  const double ticksPerSecond = double(info.timeScale);
  return {saturatedSum(info.frameTime, roundHalfUp(ticksPerSecond * (o - 0.5 * d))),
          roundHalfUp(ticksPerSecond * d)};
}

int32_t frameParity(int32_t frameTime, int32_t layerFrameStep) {
  if (layerFrameStep == 0) return 0;
  // In 64 bits: INT32_MIN / -1 does not fit an int32.
  return static_cast<int32_t>((int64_t{frameTime} / layerFrameStep) & 1);
}

} // namespace phonarc
