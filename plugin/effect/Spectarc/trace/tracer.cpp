#include "trace/tracer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "analysis/spectrum.h"
#include "declare/params.h"
#include "fetch/param_fields.h"
#include "host/error_chain.h"
#include "services/audio_lease.h"
#include "services/suites.h"

namespace phonarc::spectarc {
namespace {

constexpr int32_t kSpectrogramColumns = 128;
constexpr int32_t kShades = 15;      // spectrogram cells, by level
constexpr int32_t kXYAges = 4;       // XY trace, older quarters fainter
constexpr int32_t kAreaSubsteps = 4; // area strokes per band gap

// ---------------------------------------------------------------------------------------------
// Parameters

constexpr ParamRead<SpectrumParams> kReads[] = {
    {kParamStyle, &SpectrumParams::style},
    {kParamBands, &SpectrumParams::bands},
    {kParamLowestFrequency, &SpectrumParams::lowestHz},
    {kParamHighestFrequency, &SpectrumParams::highestHz},
    {kParamFrequencyScale, &SpectrumParams::scale},
    {kParamFftSize, &SpectrumParams::fftChoice},
    {kParamFloor, &SpectrumParams::floorDb},
    {kParamCeiling, &SpectrumParams::ceilingDb},
    {kParamAttack, &SpectrumParams::attackMs},
    {kParamRelease, &SpectrumParams::releaseMs},
    {kParamPeakHold, &SpectrumParams::holdMs},
    {kParamChannels, &SpectrumParams::channels},
    {kParamStartPoint, &SpectrumParams::start},
    {kParamEndPoint, &SpectrumParams::end},
    {kParamPath, &SpectrumParams::pathId},
    {kParamMaximumHeight, &SpectrumParams::maximumHeight},
    {kParamThickness, &SpectrumParams::thickness},
    {kParamSoftness, &SpectrumParams::softness},
    {kParamInsideColor, &SpectrumParams::insideColor},
    {kParamOutsideColor, &SpectrumParams::outsideColor},
};

static_assert(everyReadFits(kReads, kParams) &&
                  std::size(kReads) + 3 == std::size(kParams) + 1, // all but input, audio, checkbox
              "each value is read in the form its parameter is declared");

double finiteOr(double v, double fallback) {
  return std::isfinite(v) ? v : fallback;
}

// ---------------------------------------------------------------------------------------------
// Audio

// The frame's audio as float samples in -1 .. 1 from `first` (in samples of the layer's time) on.
class Samples {
public:
  Samples(const unsigned char* data, int32_t frames, int64_t first)
      : data_(data), frames_(data != nullptr ? frames : 0), first_(first) {}

  // Channel 0 left, 1 right, 2 their mean; 0 outside what the host delivered.
  float at(int64_t sample, int32_t channel) const {
    const int64_t i = sample - first_;
    if (i < 0 || i >= frames_) return 0.0f;
    int16_t pair[2];
    std::memcpy(pair, data_ + size_t(i) * sizeof pair, sizeof pair); // no alignment assumed
    if (channel == 2) return (float(pair[0]) + float(pair[1])) * (0.5f / 32768.0f);
    return float(pair[channel]) / 32768.0f;
  }
  // The samples of a channel from `first` on, as `out` holds them: 0 outside the audio.
  void channel(int64_t first, int32_t channel, std::span<float> out) const {
    for (size_t i = 0; i < out.size(); ++i) out[i] = at(first + int64_t(i), channel);
  }
  // Catmull-Rom between whole samples, so a trace at a fractional start keeps its shape.
  float interpolated(double position, int32_t channel) const {
    const double base = std::floor(position);
    const auto k = static_cast<int64_t>(base);
    const float t = static_cast<float>(position - base);
    const float p0 = at(k - 1, channel), p1 = at(k, channel), p2 = at(k + 1, channel),
                p3 = at(k + 2, channel);
    return p1 +
           0.5f * t *
               (p2 - p0 +
                t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
  }

private:
  const unsigned char* data_;
  int64_t frames_;
  int64_t first_;
};

// The channels a style reads: one (left, right or the mean) or, for Stereo, left and right.
struct ChannelPlan {
  int32_t channels[2];
  int32_t count;
};
ChannelPlan channelPlan(int32_t choice) {
  switch (choice) {
  case kChannelsLeft:
    return {{0, 0}, 1};
  case kChannelsRight:
    return {{1, 1}, 1};
  case kChannelsStereo:
    return {{0, 1}, 2};
  default:
    return {{2, 2}, 1};
  }
}

// ---------------------------------------------------------------------------------------------
// Drawing

// What every style shares while it draws: the output, the first code that failed, and the
// frame's scale.
struct Drawing {
  HostCallInfo& info;
  HostReply& reply;
  SegmentOut& out;
  const SpectrumParams& params;
  ErrorChain& chain;
  double height; // [pixels] the full level's length at the render resolution
  double width;  // [pixels] the stroke's full width

  TraceStyle style(float opacity = 1.0f, float mix = 1.0f) const {
    const PixelF& in = params.insideColor;
    const PixelF& outC = params.outsideColor;
    const auto lerp = [&](float a, float b) { return b + (a - b) * mix; };
    PixelF inside{in.alpha * opacity, in.red, in.green, in.blue};
    if (mix < 1.0f)
      inside = {lerp(in.alpha, outC.alpha) * opacity, lerp(in.red, outC.red),
                lerp(in.green, outC.green), lerp(in.blue, outC.blue)};
    const PixelF outside{outC.alpha * opacity, outC.red, outC.green, outC.blue};
    return TraceStyle{inside, outside, width, params.softness};
  }
  bool segment(double x0, double y0, double x1, double y1) {
    return chain.add(out.segment(x0, y0, x1, y1));
  }
};

// Bars, lines, dots and area over the band levels, along the line or path; the second channel
// of a stereo pair is mirrored to the other side of the base line.
void drawBands(Drawing& d, const std::vector<std::vector<float>>& levels,
               const std::vector<std::vector<float>>& peaks, bool withPeaks) {
  const int32_t bands = static_cast<int32_t>(levels[0].size());
  const int32_t style = d.params.style;
  const int32_t sub = style == kStyleArea && bands > 1 ? kAreaSubsteps : 1;
  const int32_t points = (bands - 1) * sub + 1;
  d.out.begin(d.style());
  for (size_t side = 0; side < levels.size() && d.chain.ok(); ++side) {
    const double sign = side == 0 ? 1.0 : -1.0;
    Placement placement(d.info, d.reply, d.params.pathId, d.params.start, d.params.end);
    if (!placement.start(d.chain, points, points > 1)) break;
    LayerPoint previous{}, first{};
    for (int32_t i = 0; i < points && d.chain.ok(); ++i) {
      const int32_t band = i / sub;
      const double t = double(i % sub) / sub;
      const float* v = levels[side].data();
      const double level = band + 1 < bands ? v[band] * (1 - t) + v[band + 1] * t : v[band];
      const PathPoint& p = placement.point();
      const double h = sign * level * d.height;
      const LayerPoint top{p.x + h * p.nx, p.y + h * p.ny};
      switch (style) {
      case kStyleLines:
        if (i > 0) d.segment(previous.x, previous.y, top.x, top.y);
        break;
      case kStyleDots:
        d.segment(top.x, top.y, top.x, top.y);
        break;
      default: // bars and area: nothing at all for a silent band
        if (level > 0) d.segment(p.x, p.y, top.x, top.y);
        break;
      }
      if (withPeaks && i % sub == 0 && style != kStyleArea) {
        const double k = sign * peaks[side][band] * d.height;
        if (peaks[side][band] > 0)
          d.segment(p.x + k * p.nx, p.y + k * p.ny, p.x + k * p.nx, p.y + k * p.ny);
      }
      if (i == 0) first = top;
      previous = top;
      if (i + 1 < points) d.chain.add(placement.advance());
    }
    if (d.chain.ok() && style == kStyleLines && placement.onClosedPath() && points > 1)
      d.segment(previous.x, previous.y, first.x, first.y);
    d.chain.add(placement.close());
  }
}

// The spectrogram: one column per hop along the line or path, newest at the end, each band a
// cell stacked along the normal, by level from the outside colour, nearly clear, to the inside one.
void drawSpectrogram(Drawing& d, const std::vector<float>& columns, int32_t bands) {
  const int32_t count = static_cast<int32_t>(columns.size()) / bands;
  std::vector<PathPoint> base(static_cast<size_t>(count));
  {
    Placement placement(d.info, d.reply, d.params.pathId, d.params.start, d.params.end);
    if (placement.start(d.chain, count, count > 1)) {
      for (int32_t c = 0; c < count && d.chain.ok(); ++c) {
        base[size_t(c)] = placement.point();
        if (c + 1 < count) d.chain.add(placement.advance());
      }
    }
    d.chain.add(placement.close());
  }
  const double cell = d.height / bands;
  for (int32_t shade = 1; shade <= kShades && d.chain.ok(); ++shade) {
    bool begun = false;
    for (int32_t c = 0; c < count && d.chain.ok(); ++c) {
      for (int32_t b = 0; b < bands && d.chain.ok(); ++b) {
        const float v = columns[size_t(c) * bands + b];
        if (static_cast<int32_t>(std::lround(v * kShades)) != shade) continue;
        if (!begun) {
          const float v = float(shade) / kShades;
          d.out.begin(d.style(v, v)); // quiet cells faint and of the outside colour
          begun = true;
        }
        const PathPoint& p = base[size_t(c)];
        const double h0 = b * cell, h1 = (b + 1) * cell;
        d.segment(p.x + h0 * p.nx, p.y + h0 * p.ny, p.x + h1 * p.nx, p.y + h1 * p.ny);
      }
    }
  }
}

// The oscilloscope: the wave from its last rising zero crossing before the window, so that a
// steady tone stands still.
void drawScope(Drawing& d, const Samples& audio, int64_t frame, int32_t span, int32_t search) {
  const ChannelPlan plan = channelPlan(d.params.channels);
  const int32_t trigger = plan.channels[0];
  const int64_t latest = frame - span / 2;
  double start = double(latest);
  for (int64_t i = latest; i > latest - search; --i) {
    const float a = audio.at(i - 1, trigger), b = audio.at(i, trigger);
    if (a < 0.0f && b >= 0.0f) {
      start = double(i - 1) + a / (a - b);
      break;
    }
  }
  d.out.begin(d.style());
  for (int32_t c = 0; c < plan.count && d.chain.ok(); ++c) {
    Placement placement(d.info, d.reply, d.params.pathId, d.params.start, d.params.end);
    if (placement.start(d.chain, span, span > 1)) {
      LayerPoint previous{};
      for (int32_t i = 0; i < span && d.chain.ok(); ++i) {
        const PathPoint& p = placement.point();
        const double h = audio.interpolated(start + i, plan.channels[c]) * d.height * 0.5;
        const LayerPoint q{p.x + h * p.nx, p.y + h * p.ny};
        if (i > 0) d.segment(previous.x, previous.y, q.x, q.y);
        previous = q;
        if (i + 1 < span) d.chain.add(placement.advance());
      }
    }
    d.chain.add(placement.close());
  }
}

// XY: left across, right up, about the middle of the start and end points; the older quarters of
// the window fainter.
void drawXY(Drawing& d, const Samples& audio, int64_t frame, int32_t span) {
  const LayerPoint& s = d.params.start;
  const LayerPoint& e = d.params.end;
  const double cx = (s.x + e.x) / 2, cy = (s.y + e.y) / 2;
  const double length =
      d.info.services->squareRoot((e.x - s.x) * (e.x - s.x) + (e.y - s.y) * (e.y - s.y));
  const double ux = length > 0 ? (e.x - s.x) / length : 1.0;
  const double uy = length > 0 ? (e.y - s.y) / length : 0.0;
  const double nx = uy, ny = -ux;
  const double r = d.height * 0.5;
  const int64_t first = frame - span;
  const auto point = [&](int64_t i) {
    const double l = audio.at(i, 0) * r, q = audio.at(i, 1) * r;
    return LayerPoint{cx + l * ux + q * nx, cy + l * uy + q * ny};
  };
  const int32_t perAge = std::max(span / kXYAges, 1);
  for (int32_t age = 0; age < kXYAges && d.chain.ok(); ++age) {
    d.out.begin(d.style(float(age + 1) / kXYAges));
    const int64_t from = first + int64_t{age} * perAge;
    const int64_t to = age + 1 == kXYAges ? frame : from + perAge;
    LayerPoint previous = point(from);
    for (int64_t i = from + 1; i <= to && d.chain.ok(); ++i) {
      const LayerPoint q = point(i);
      d.segment(previous.x, previous.y, q.x, q.y);
      previous = q;
    }
  }
}

// The band levels of the frame, per channel: the follower run over the history before it.
// `columns` (when given) gets the levels of the last `keep` hops, oldest first.
void analyseBands(const SpectrumParams& p, const Samples& audio, int64_t frame, int32_t fftSize,
                  int32_t hop, int32_t hops, const std::vector<double>& edges, int32_t channel,
                  std::vector<float>& levels, std::vector<float>& peaks,
                  std::vector<float>* columns, int32_t keep) {
  const Motion motion{p.floorDb, p.ceilingDb, p.attackMs, p.releaseMs, p.holdMs};
  BandAnalyzer analyzer(fftSize, edges, p.floorDb, p.ceilingDb);
  const int32_t bands = analyzer.bandCount();
  Follower follower(motion, hop, bands);
  // The channel's samples under every window, read once: the windows overlap.
  const int64_t first = frame - int64_t{hops - 1} * hop - fftSize / 2;
  std::vector<float> samples(static_cast<size_t>(int64_t{hops - 1} * hop + fftSize));
  audio.channel(first, channel, samples);
  std::vector<float> raw(static_cast<size_t>(bands));
  for (int32_t age = hops - 1; age >= 0; --age) {
    const size_t start = size_t(int64_t{hops - 1 - age} * hop);
    analyzer.analyze(std::span<const float>(samples).subspan(start, size_t(fftSize)), raw);
    follower.step(raw, age);
    if (columns != nullptr && age < keep)
      columns->insert(columns->end(), follower.levels().begin(), follower.levels().end());
  }
  levels.assign(follower.levels().begin(), follower.levels().end());
  peaks.assign(follower.peaks().begin(), follower.peaks().end());
}

} // namespace

Err fetchSpectrumParams(HostCallInfo& info, HostReply& reply, SpectrumParams& p) {
  return fetchParams(info, reply, kReads, kParams, p);
}

Err traceSpectrum(HostCallInfo& info, HostReply& reply, SegmentOut& out) {
  if (!hostCanTrace(info, out.reportsProgress())) return kErrBadCallbackParam;
  SpectrumParams p;
  if (const Err code = fetchSpectrumParams(info, reply, p); code != kErrNone) return code;
  // Values beyond the declared ranges (a host may hand anything) are brought back into them.
  p.bands = std::clamp(p.bands, 1, 1024);
  const int32_t fftSize = kFftSizes[std::clamp(p.fftChoice, 1, 6) - 1];
  p.floorDb = std::clamp(finiteOr(p.floorDb, -72.0), -200.0, 40.0);
  p.ceilingDb = std::clamp(finiteOr(p.ceilingDb, 0.0), -200.0, 40.0);
  p.attackMs = std::clamp(finiteOr(p.attackMs, 0.0), 0.0, 5000.0);
  p.releaseMs = std::clamp(finiteOr(p.releaseMs, 0.0), 0.0, 5000.0);
  p.holdMs = std::clamp(finiteOr(p.holdMs, 0.0), 0.0, 5000.0);

  const double scale =
      (info.scaleXDen == 0 ? double(info.scaleXNum) : double(info.scaleXNum) / info.scaleXDen) +
      (info.scaleYDen == 0 ? double(info.scaleYNum) : double(info.scaleYNum) / info.scaleYDen);
  ErrorChain chain;
  Drawing d{info,
            reply,
            out,
            p,
            chain,
            finiteOr(p.maximumHeight * 0.5 * scale, 0.0),
            finiteOr((p.thickness * 0.5) * scale, 0.0)};

  // The frame's place in the audio, in samples: everything below follows from it alone.
  const int64_t frame =
      info.timeScale == 0 ? 0 : int64_t{info.frameTime} * 44100 / int64_t{info.timeScale};
  // Hops of half a window, every sample in two of them; a spectrogram's columns a quarter.
  const int32_t hop = p.style == kStyleSpectrogram ? fftSize / 4 : fftSize / 2;
  const int32_t scopeSpan = fftSize / 4;
  int32_t hops = historyHops({p.floorDb, p.ceilingDb, p.attackMs, p.releaseMs, p.holdMs}, hop);
  if (p.style == kStyleSpectrogram) hops += kSpectrogramColumns - 1;
  int64_t back = 0, ahead = 0;
  switch (p.style) {
  case kStyleOscilloscope:
    back = scopeSpan / 2 + fftSize / 2 + 2;
    ahead = scopeSpan + 2;
    break;
  case kStyleXY:
    back = scopeSpan;
    ahead = 1;
    break;
  default:
    back = int64_t{hops - 1} * hop + fftSize / 2;
    ahead = fftSize / 2;
    break;
  }
  const int64_t first = std::clamp<int64_t>(frame - back, INT32_MIN, INT32_MAX);
  const int64_t duration = std::clamp<int64_t>(frame + ahead - first, 0, INT32_MAX);

  AudioLease audio(info, kParamAudioLayer);
  if (const Err code =
          audio.fetch(static_cast<int32_t>(first), static_cast<int32_t>(duration), 44100);
      code != kErrNone)
    return code;
  if (!audio.held()) return kErrNone;
  const unsigned char* data = nullptr;
  int32_t frames = 0;
  if (const Err code = audio.samples(data, frames); code != kErrNone) return code;
  const Samples samples(data, frames, first);

  if (out.reportsProgress()) chain.add(info.reportProgress(info.effectHandle, 0, 2));
  if (chain.ok()) {
    if (p.style == kStyleOscilloscope) {
      drawScope(d, samples, frame, scopeSpan, fftSize / 2);
    } else if (p.style == kStyleXY) {
      drawXY(d, samples, frame, scopeSpan);
    } else {
      const std::vector<double> edges = bandEdges(p.scale, p.bands, p.lowestHz, p.highestHz);
      const bool spectrogram = p.style == kStyleSpectrogram;
      // A spectrogram shows one channel: Stereo is their mean.
      const ChannelPlan plan =
          channelPlan(spectrogram && p.channels == kChannelsStereo ? kChannelsMono : p.channels);
      std::vector<std::vector<float>> levels(size_t(plan.count)), peaks(size_t(plan.count));
      std::vector<float> columns;
      for (int32_t c = 0; c < plan.count; ++c)
        analyseBands(p, samples, frame, fftSize, hop, hops, edges, plan.channels[c],
                     levels[size_t(c)], peaks[size_t(c)], spectrogram ? &columns : nullptr,
                     kSpectrogramColumns);
      if (spectrogram) {
        drawSpectrogram(d, columns, static_cast<int32_t>(edges.size()) - 1);
      } else {
        drawBands(d, levels, peaks, p.holdMs > 0);
      }
    }
  }
  if (out.reportsProgress() && chain.ok()) chain.add(info.reportProgress(info.effectHandle, 2, 2));
  chain.add(audio.release());
  return chain.code();
}

} // namespace phonarc::spectarc
