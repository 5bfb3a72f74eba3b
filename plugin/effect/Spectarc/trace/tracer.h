// The spectrum tracer: one frame's parameters and audio turned into stroke segments, for every
// style, along the straight line or the layer's path. The loop exists once; rendering and the
// segment export differ only in the policy that receives the segments.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "place/placement.h"
#include "place/trace_policy.h"

namespace phonarc::spectarc {

// The parameters of one trace, in the form the tracer uses them.
struct SpectrumParams {
  int32_t style = 0, bands = 0, scale = 0, fftChoice = 0, channels = 0, pathId = 0;
  int32_t view = 0, colorBy = 0;
  double lowestHz = 0, highestHz = 0, floorDb = 0, ceilingDb = 0;
  double attackMs = 0, releaseMs = 0, holdMs = 0, spanMs = 0;
  LayerPoint start{}, end{};
  double maximumHeight = 0, thickness = 0, softness = 0; // [pixels at full resolution]
  PixelF insideColor{}, outsideColor{};
};

// Where the segments go, for the tracer compiled once: begin() comes before the segments of
// each colour (one for most styles, one per XY trace's age); a spectrogram's cells come whole,
// each with its own colour.
class SegmentOut {
public:
  virtual void begin(const TraceStyle& style) = 0;
  [[nodiscard]] virtual Err segment(double x0, double y0, double x1, double y1) = 0;
  [[nodiscard]] virtual Err cell(const TraceCell& cell) = 0;
  virtual bool reportsProgress() const = 0;

protected:
  ~SegmentOut() = default;
};

template <TracePolicy Policy> class PolicyOut final : public SegmentOut {
public:
  explicit PolicyOut(Policy& policy) : policy_(policy) {}
  void begin(const TraceStyle& style) override { policy_.begin(style); }
  [[nodiscard]] Err segment(double x0, double y0, double x1, double y1) override {
    return policy_.segment(x0, y0, x1, y1);
  }
  [[nodiscard]] Err cell(const TraceCell& cell) override { return policy_.cell(cell); }
  bool reportsProgress() const override { return Policy::kReportsProgress; }

private:
  Policy& policy_;
};

// Fetches every parameter the trace reads, each in the form its declared type gives and
// released at once; the first failing fetch, colour query or release ends it with its code.
[[nodiscard]] Err fetchSpectrumParams(HostCallInfo& info, HostReply& reply, SpectrumParams& params);

// One trace for one frame. The first non-zero code is the result; the audio and an opened path
// walk are given back in every case.
[[nodiscard]] Err traceSpectrum(HostCallInfo& info, HostReply& reply, SegmentOut& out);

template <TracePolicy Policy>
[[nodiscard]] Err traceSpectrum(HostCallInfo& info, HostReply& reply, Policy& policy) {
  PolicyOut<Policy> out(policy);
  return traceSpectrum(info, reply, out);
}

} // namespace phonarc::spectarc
