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

#include "host/error_chain.h"
#include "host/numeric.h"
#include "host/params.h"
#include "host/records.h"
#include "services/path_cursor.h"

namespace phonarc {

// The stroke as the parameters give it, before any conversion to a pixel depth.
struct TraceStyle {
  PixelF insideColor;
  PixelF outsideColor;
  double width;    // [pixels] full width at the render resolution
  double softness; // 0 to 1, not scaled
};

// Where the tracer's segments go. begin() comes once, before the first segment; segment() gets
// the end points in layer coordinates and answers 0 to go on.
template <class P>
concept TracePolicy = requires(P& policy, const TraceStyle& style, double v) {
  { P::kReportsProgress } -> std::convertible_to<bool>;
  policy.begin(style);
  { policy.segment(v, v, v, v) } -> std::same_as<Err>;
};

// The parameters of one trace, in the form the tracer uses them.
struct TraceParams {
  int32_t seed = 0;
  int32_t displayed = 0; // D
  int32_t pathId = 0;
  int32_t channel = 0;
  int32_t style = 0;
  PixelF insideColor{};
  PixelF outsideColor{};
  double xs = 0, ys = 0, xe = 0, ye = 0; // [layer pixels]
  double durationMs = 0, offsetMs = 0;
  double maximumHeight = 0; // [pixels at full resolution]
  double thickness = 0;     // [pixels at full resolution]
  double softness = 0;
};

// True when the host supplies every operation a trace calls.
bool hostCanTrace(const HostCallInfo& info, bool reportsProgress);

// Fetches the fourteen parameters, each released at once; the first failing fetch, colour query
// or release ends the chain with its code.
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

// The audio of the "Audio Layer" for one window, held for a scope.
class AudioLease {
public:
  explicit AudioLease(HostCallInfo& info) : info_(info) {}
  AudioLease(const AudioLease&) = delete;
  AudioLease& operator=(const AudioLease&) = delete;
  ~AudioLease() { (void)release(); }

  // 44100 Hz as unsigned 16.16, two bytes per sample, two channels, signed integers.
  [[nodiscard]] Err fetch(AudioWindow window);
  bool held() const { return audio_ != nullptr; }
  // The interleaved stereo samples and their frame count. A negative count, or no samples for a
  // positive one, is no audio: 0 frames.
  [[nodiscard]] Err samples(const unsigned char*& data, int32_t& frames);
  [[nodiscard]] Err release();

private:
  HostCallInfo& info_;
  void* audio_ = nullptr;
};

// The depth's form of a stroke colour: red, green and blue scaled to the full scale and clamped,
// alpha scaled but not clamped (it goes through int32 and keeps its low bits). Single precision,
// rounding by adding 0.5 and truncating.
template <class Pixel> struct StrokeColorForm; // no form for an unknown depth
template <> struct StrokeColorForm<Pixel8> {
  using Channel = uint8_t;
  static constexpr float kFull = 255.0f;
};
template <> struct StrokeColorForm<Pixel16> {
  using Channel = uint16_t;
  static constexpr float kFull = 32768.0f;
};

template <class Pixel> Pixel strokeColor(const PixelF& c) {
  using Form = StrokeColorForm<Pixel>;
  using Channel = typename Form::Channel;
  const auto color = [](float v) -> Channel {
    const float s = v * Form::kFull;
    if (s < 0.0f) return 0;
    if (s > Form::kFull) return static_cast<Channel>(Form::kFull);
    return static_cast<Channel>(truncToInt32(s + 0.5f)); // NaN gives 0
  };
  const auto alpha = [](float v) { return wrapToChannel<Channel>(v * Form::kFull + 0.5f); };
  return Pixel{alpha(c.alpha), color(c.red), color(c.green), color(c.blue)};
}
template <> inline PixelF strokeColor<PixelF>(const PixelF& c) {
  return c;
}

namespace detail {

struct Point {
  double x, y;
};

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

} // namespace detail

// One trace for one frame; the first non-zero code is the result. The audio and an opened path
// walk are given back in every case.
template <TracePolicy Policy>
[[nodiscard]] Err traceWaveform(HostCallInfo& info, HostReply& reply, Policy& policy) {
  if (!hostCanTrace(info, Policy::kReportsProgress)) return kErrBadCallbackParam;
  TraceParams params;
  if (const Err code = fetchTraceParams(info, reply, params); code != kErrNone) return code;

  const double scale = renderScale(info);
  const double heightScale = (params.maximumHeight * 0.5) * scale;
  policy.begin(TraceStyle{params.insideColor, params.outsideColor, (params.thickness * 0.5) * scale,
                          params.softness});

  AudioLease audio(info);
  if (const Err code = audio.fetch(audioWindow(info, params.durationMs, params.offsetMs));
      code != kErrNone)
    return code;
  if (!audio.held()) return kErrNone;
  const unsigned char* samples = nullptr;
  int32_t frames = 0;
  if (const Err code = audio.samples(samples, frames); code != kErrNone) return code;

  // The last frame the host delivers is never read.
  const int32_t usable = frames > 0 ? frames - 1 : 0; // M
  const int32_t displayed = params.displayed;         // D
  AnalogChoice choice(params.seed);
  const bool reduces = usable > 0 && displayed > 0;
  const bool fewerFramesThanPoints = reduces && usable < displayed;

  ErrorChain chain;
  PathCursor cursor(info, reply, params.pathId);
  PathPoint p{params.xs, params.ys, 0, 0};
  double spacing = 0, sx = 0, sy = 0;
  bool alongPath = false;
  bool drawing = true;
  if (params.pathId != 0) {
    const Err opened = cursor.open();
    if (opened == kErrNone) {
      alongPath = true;
      const double length = cursor.totalLength();
      const bool open = cursor.pathIsOpen();
      if (displayed <= 1)
        spacing = 0;
      else if (!fewerFramesThanPoints)
        spacing = length / (open ? displayed - 1.0 : double(displayed));
      else
        spacing = length / (open ? usable - 1.0 : double(usable));
      drawing = chain.add(cursor.firstPoint(p));
    } else if (opened != kErrNoPath) {
      chain.add(opened);
      drawing = false;
    }
  }
  if (drawing && !alongPath) {
    const double dx = params.xe - params.xs, dy = params.ye - params.ys;
    const double length =
        info.services->squareRoot((params.xs - params.xe) * (params.xs - params.xe) +
                                  (params.ys - params.ye) * (params.ys - params.ye));
    p = {params.xs, params.ys, 0, 0};
    if (length != 0) {
      p.nx = dy / length;
      p.ny = -dx / length;
    }
    if (displayed <= 1) {
      sx = sy = 0;
    } else {
      const double parts = fewerFramesThanPoints ? usable - 1.0 : displayed - 1.0;
      sx = dx / parts;
      sy = dy / parts;
    }
  }

  if (drawing && reduces) {
    int32_t bit = displayed % 2 != 0 ? 1 : frameParity(info.frameTime, info.layerFrameStep);
    int64_t emitted = 0;
    int32_t lo = 32767, hi = -32768;
    bool firstPending = true;
    detail::Point first{}, previous{};
    if (displayed == 1) { // the polyline starts on the base line
      firstPending = false;
      first = previous = {p.x, p.y};
    }
    bool ranThrough = true;
    for (int32_t i = 0; i < usable; ++i) {
      const int32_t v = detail::sampleValue(samples, i, params.channel);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      // Counted exactly: the k-th point closes at the first frame with (i + 1) D >= k M, so the
      // D-th closes on the last frame. A running double sum of M / D can fall a hair short there.
      if (!fewerFramesThanPoints && (int64_t{i} + 1) * displayed < (emitted + 1) * int64_t{usable})
        continue;
      ++emitted;

      // 65535, not 65536: the largest sample reaches just under half the height.
      const int32_t hlo = truncToInt32(lo / 65535.0 * heightScale);
      const int32_t hhi = truncToInt32(hi / 65535.0 * heightScale);
      const auto displaced = [&] {
        bit = params.seed == 0 ? 1 - bit : choice.nextBit();
        const double h = bit == 1 ? hlo : hhi;
        return detail::Point{p.x + p.nx * (-h), p.y + p.ny * (-h)};
      };
      Err drawn = kErrNone;
      switch (params.style) {
      case kStyleDigital:
        drawn =
            policy.segment(p.x - hlo * p.nx, p.y - hlo * p.ny, p.x - hhi * p.nx, p.y - hhi * p.ny);
        break;
      case kStyleAnalogLines: {
        const detail::Point q = displaced();
        if (firstPending) {
          first = previous = q;
          firstPending = false;
        } else {
          drawn = policy.segment(previous.x, previous.y, q.x, q.y);
          previous = q;
        }
        break;
      }
      case kStyleAnalogDots: {
        const detail::Point q = displaced();
        drawn = policy.segment(q.x, q.y, q.x, q.y);
        break;
      }
      default:
        break;
      }
      if (!chain.add(drawn)) {
        ranThrough = false;
        break;
      }
      if (alongPath) {
        chain.add(cursor.advance(spacing, p));
      } else {
        p.x += sx;
        p.y += sy;
      }
      lo = 32767;
      hi = -32768;
      if constexpr (Policy::kReportsProgress)
        if (chain.ok() && i % 5 == 0) chain.add(info.reportProgress(info.effectHandle, i, usable));
      if (!chain.ok()) {
        ranThrough = false;
        break;
      }
    }
    if (ranThrough && alongPath && !cursor.pathIsOpen() && params.style == kStyleAnalogLines &&
        !firstPending)
      chain.add(policy.segment(previous.x, previous.y, first.x, first.y));
  }

  chain.add(cursor.close());
  chain.add(audio.release());
  return chain.code();
}

} // namespace phonarc
