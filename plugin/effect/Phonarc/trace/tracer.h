// The waveform tracer: one frame's parameters and audio window reduced to displayed points,
// placed along the straight line or the layer's path, and handed out as stroke segments.
//
// The loop exists once. What differs between rendering and the segment export is a small policy:
// where a segment goes, which colour form it carries and whether progress is reported.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>

#include "declare/params.h"
#include "fetch/param_fields.h"
#include "host/depth.h"
#include "host/error_chain.h"
#include "host/numeric.h"
#include "host/records.h"
#include "place/placement.h"
#include "place/trace_policy.h"
#include "services/audio_lease.h"

namespace phonarc {

// The parameters of one trace, in the form the tracer uses them.
struct TraceParams {
  int32_t seed = 0;
  int32_t displayedSamples = 0; // D
  int32_t pathId = 0;
  int32_t channel = 0;
  int32_t style = 0;
  PixelF insideColor{};
  PixelF outsideColor{};
  LayerPoint start{}, end{};
  double durationMs = 0, offsetMs = 0;
  double maximumHeight = 0; // [pixels at full resolution]
  double thickness = 0;     // [pixels at full resolution]
  double softness = 0;
};

// Fetches the fourteen parameters the trace reads, each in the form its declared type gives and
// released at once; the first failing fetch, colour query or release ends the chain with its
// code.
[[nodiscard]] Err fetchTraceParams(HostCallInfo& info, HostReply& reply, TraceParams& params);

// S: the sum of the horizontal and vertical render-resolution factors.
double renderScale(const HostCallInfo& info);

// The audio window [timeScale ticks]: centred on the frame time, moved by the offset, in whole
// ticks.
struct AudioWindow {
  int32_t start;
  int32_t duration;
};
AudioWindow audioWindow(const HostCallInfo& info, double durationMs, double offsetMs);

// The lowest bit of the frame's number, frameTime / layerFrameStep truncated toward zero; 0 when
// the host gives no frame step.
int32_t frameParity(int32_t frameTime, int32_t layerFrameStep);

// The "Analog" choice of minimum or maximum. A generator of the trace's own, so that the
// choices follow from the seed alone, on every thread and platform:
// state = state * 214013 + 2531011 (mod 2^32), value = (state >> 16) & 0x7FFF.
class AnalogChoice {
public:
  explicit AnalogChoice(int32_t seed) : state_(static_cast<uint32_t>(seed) + 2u) {}
  int32_t nextBit() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int32_t>((state_ >> 16) & 0x7FFFu) & 1;
  }

private:
  uint32_t state_;
};

namespace detail {

// The sample value of frame i for the channel choice: Mono is the mean rounded toward minus
// infinity, Right the right channel, anything else the left.
inline int32_t sampleValue(const unsigned char* data, int32_t i, int32_t channel) {
  int16_t pair[2];
  std::memcpy(pair, data + size_t(i) * sizeof pair, sizeof pair); // no alignment assumed
  const int32_t left = pair[0], right = pair[1];
  if (channel == kChannelMono) return (left + right) >> 1;
  if (channel == kChannelRight) return right;
  return left;
}

// Reduction: M sample frames to D displayed points, each the minimum and maximum of its frames.
// With at least as many frames as points the k-th point closes at the first frame i (from 0)
// with (i + 1) D >= k M, counted exactly in 64 bits, so the D-th closes on the last frame; with
// fewer frames every frame closes a point.
class Reduction {
public:
  struct Extremes {
    int32_t lo, hi;
  };

  Reduction(int32_t frames, int32_t points) : frames_(frames), points_(points) {}

  bool reduces() const { return frames_ > 0 && points_ > 0; }
  bool pointPerFrame() const { return reduces() && frames_ < points_; }
  // The points laid out along the line or path: one per frame when there are fewer frames.
  int32_t laidOutPoints() const { return pointPerFrame() ? frames_ : points_; }

  // Takes frame i's value; true when the frame closes a point, whose extremes are then in
  // `closed` and start afresh.
  bool add(int32_t i, int32_t value, Extremes& closed) {
    lo_ = std::min(lo_, value);
    hi_ = std::max(hi_, value);
    if (!pointPerFrame() && (int64_t{i} + 1) * points_ < (emitted_ + 1) * int64_t{frames_})
      return false;
    ++emitted_;
    closed = {lo_, hi_};
    lo_ = 32767;
    hi_ = -32768;
    return true;
  }

private:
  int32_t frames_; // M
  int32_t points_; // D
  int64_t emitted_ = 0;
  int32_t lo_ = 32767, hi_ = -32768;
};

// Emission: the segments of the display style for each closed point. "Digital" draws a bar
// across the line from the minimum to the maximum; the "Analog" styles displace the point by
// one of the two, alternating with seed 0 and chosen at random otherwise, and draw a polyline
// through the displaced points or a dot on each.
template <TracePolicy Policy> class Emission {
public:
  Emission(Policy& policy, const TraceParams& params, double heightScale, int32_t firstBit,
           const PathPoint& start)
      : policy_(policy), params_(params), heightScale_(heightScale), bit_(firstBit),
        choice_(params.seed) {
    if (params.displayedSamples == 1) { // the polyline starts on the base line
      firstPending_ = false;
      first_ = previous_ = {start.x, start.y};
    }
  }

  [[nodiscard]] Err point(const PathPoint& p, Reduction::Extremes e) {
    // 65535, not 65536: the largest sample reaches just under half the height.
    const int32_t hlo = truncToInt32(e.lo / 65535.0 * heightScale_);
    const int32_t hhi = truncToInt32(e.hi / 65535.0 * heightScale_);
    switch (params_.style) {
    case kStyleDigital:
      return policy_.segment(p.x - hlo * p.nx, p.y - hlo * p.ny, p.x - hhi * p.nx,
                             p.y - hhi * p.ny);
    case kStyleAnalogLines: {
      const LayerPoint q = displaced(p, hlo, hhi);
      if (firstPending_) {
        first_ = previous_ = q;
        firstPending_ = false;
        return kErrNone;
      }
      const Err drawn = policy_.segment(previous_.x, previous_.y, q.x, q.y);
      previous_ = q;
      return drawn;
    }
    case kStyleAnalogDots: {
      const LayerPoint q = displaced(p, hlo, hhi);
      return policy_.segment(q.x, q.y, q.x, q.y);
    }
    default:
      return kErrNone;
    }
  }

  // The piece back to the first point that closes the polyline on a closed path.
  [[nodiscard]] Err closePath() {
    if (params_.style != kStyleAnalogLines || firstPending_) return kErrNone;
    return policy_.segment(previous_.x, previous_.y, first_.x, first_.y);
  }

private:
  // A point at height h stands at p - h n: positive values to the right of the direction of
  // travel.
  LayerPoint displaced(const PathPoint& p, int32_t hlo, int32_t hhi) {
    bit_ = params_.seed == 0 ? 1 - bit_ : choice_.nextBit();
    const double h = bit_ == 1 ? hlo : hhi;
    return {p.x + p.nx * (-h), p.y + p.ny * (-h)};
  }

  Policy& policy_;
  const TraceParams& params_;
  double heightScale_;
  int32_t bit_;
  AnalogChoice choice_;
  bool firstPending_ = true;
  LayerPoint first_{}, previous_{};
};

} // namespace detail

// One trace for one frame: the parameters and the audio window fetched, the frames reduced to
// points, each placed and emitted as it closes. The first non-zero code is the result; the audio
// and an opened path walk are given back in every case.
template <TracePolicy Policy>
[[nodiscard]] Err traceWaveform(HostCallInfo& info, HostReply& reply, Policy& policy) {
  if (!hostCanTrace(info, Policy::kReportsProgress)) return kErrBadCallbackParam;
  TraceParams params;
  if (const Err code = fetchTraceParams(info, reply, params); code != kErrNone) return code;

  const double scale = renderScale(info);
  policy.begin(TraceStyle{params.insideColor, params.outsideColor, (params.thickness * 0.5) * scale,
                          params.softness});

  AudioLease audio(info, kParamAudioLayer);
  const AudioWindow window = audioWindow(info, params.durationMs, params.offsetMs);
  if (const Err code = audio.fetch(window.start, window.duration, info.timeScale); code != kErrNone)
    return code;
  if (!audio.held()) return kErrNone;
  const unsigned char* samples = nullptr;
  int32_t frames = 0;
  if (const Err code = audio.samples(samples, frames); code != kErrNone) return code;

  // The last frame the host delivers is never read.
  const int32_t usable = frames > 0 ? frames - 1 : 0; // M
  detail::Reduction reduction(usable, params.displayedSamples);
  ErrorChain chain;
  Placement placement(info, reply, params.pathId, params.start, params.end);
  if (placement.start(chain, reduction.laidOutPoints(), params.displayedSamples > 1) &&
      reduction.reduces()) {
    const int32_t firstBit =
        params.displayedSamples % 2 != 0 ? 1 : frameParity(info.frameTime, info.layerFrameStep);
    detail::Emission<Policy> emission(policy, params, (params.maximumHeight * 0.5) * scale,
                                      firstBit, placement.point());
    bool ranThrough = true;
    for (int32_t i = 0; i < usable; ++i) {
      detail::Reduction::Extremes closed{};
      if (!reduction.add(i, detail::sampleValue(samples, i, params.channel), closed)) continue;
      if (!chain.add(emission.point(placement.point(), closed))) {
        ranThrough = false;
        break;
      }
      chain.add(placement.advance());
      if constexpr (Policy::kReportsProgress)
        if (chain.ok() && i % 5 == 0) chain.add(info.reportProgress(info.effectHandle, i, usable));
      if (!chain.ok()) {
        ranThrough = false;
        break;
      }
    }
    if (ranThrough && placement.onClosedPath()) chain.add(emission.closePath());
  }

  chain.add(placement.close());
  chain.add(audio.release());
  return chain.code();
}

} // namespace phonarc
