/*
 * Turns host timing and resolution values into the numbers one trace works with. The parameter
 * table pairs each parameter index with the field it fills, and a compile-time check holds it
 * against the declarations. The remaining functions are pure arithmetic on the call info, so they
 * can run in any order once the duration and offset have been fetched.
 */
#include "trace/tracer.h"

#include "fetch/param_fields.h"

namespace phonarc {
namespace {

// A resolution factor: numerator over denominator, the numerator alone for a zero denominator.
double factor(int32_t num, uint32_t den) {
  return den == 0 ? double(num) : double(num) / double(den);
}

// Widened before adding, since a signed 32-bit overflow would be undefined; a sum out of range
// stops at the nearest limit.
int32_t saturatedSum(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
}

// Where each value the trace reads goes, in the host's order of fetches.
constexpr ParamRead<TraceParams> kTraceReads[] = {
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

static_assert(everyReadFits(kTraceReads, kParams),
              "each value is read in the form its parameter is declared");

} // namespace

Err fetchTraceParams(HostCallInfo& info, HostReply& reply, TraceParams& p) {
  return fetchParams(info, reply, kTraceReads, kParams, p);
}

// Full resolution gives 1 + 1 = 2, which is why traceWaveform halves thickness and height before
// multiplying: at 1/2 by 1/2, a thickness of 10 becomes 5 * 1 = 5.
double renderScale(const HostCallInfo& info) {
  return factor(info.scaleXNum, info.scaleXDen) + factor(info.scaleYNum, info.scaleYDen);
}

AudioWindow audioWindow(const HostCallInfo& info, double durationMs, double offsetMs) {
  const double d = durationMs * 0.001;
  const double o = 0.001 * offsetMs;
  const double ticksPerSecond = double(info.timeScale);
  // At 600 ticks per second, frame time 1200, duration 200 ms and offset 50 ms, the start is 1200
  // - 30 = 1170 and the length 120, centred on 1230.
  return {saturatedSum(info.frameTime, roundHalfUp(ticksPerSecond * (o - 0.5 * d))),
          roundHalfUp(ticksPerSecond * d)};
}

// Seeds the alternation of the Analog styles when the point count is even, so with seed 0
// consecutive frames begin on opposite extremes.
int32_t frameParity(int32_t frameTime, int32_t layerFrameStep) {
  if (layerFrameStep == 0) return 0;
  // In 64 bits: INT32_MIN / -1 does not fit an int32.
  return static_cast<int32_t>((int64_t{frameTime} / layerFrameStep) & 1);
}

} // namespace phonarc
