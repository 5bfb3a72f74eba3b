#include "trace/tracer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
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

// The analysis numbers its axes as the "Frequency Scale" choices are numbered.
static_assert(kAxisLinear == kScaleLinear && kAxisLogarithmic == kScaleLogarithmic &&
              kAxisMel == kScaleMel && kAxisThirdOctave == kScaleThirdOctave &&
              kAxisSixthOctave == kScaleSixthOctave && kAxisTwelfthOctave == kScaleTwelfthOctave);

constexpr int32_t kMaxColumns = 512; // spectrogram columns at the most; a longer span, wider hops
constexpr int32_t kGradient = 64;    // the steps of a colour by band or by level
constexpr int32_t kCellBands = 16;   // the steps of a spectrogram cell's colour by band
constexpr int64_t kChunk = 1 << 20;  // samples fetched at once, at the most, beyond one window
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
    {kParamSpectrogram, &SpectrumParams::view},
    {kParamTimeSpan, &SpectrumParams::spanMs},
    {kParamStartPoint, &SpectrumParams::start},
    {kParamEndPoint, &SpectrumParams::end},
    {kParamPath, &SpectrumParams::pathId},
    {kParamMaximumHeight, &SpectrumParams::maximumHeight},
    {kParamThickness, &SpectrumParams::thickness},
    {kParamSoftness, &SpectrumParams::softness},
    {kParamInsideColor, &SpectrumParams::insideColor},
    {kParamOutsideColor, &SpectrumParams::outsideColor},
    {kParamColorBy, &SpectrumParams::colorBy},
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
    // What lies within the delivered samples is read without the test of at().
    const int64_t count = static_cast<int64_t>(out.size());
    const int64_t lo = std::clamp<int64_t>(first_ - first, 0, count);
    const int64_t hi = std::clamp<int64_t>(first_ + frames_ - first, lo, count);
    for (int64_t i = 0; i < lo; ++i) out[size_t(i)] = 0.0f;
    const unsigned char* from =
        hi > lo ? data_ + size_t(first + lo - first_) * 2 * sizeof(int16_t) : nullptr;
    for (int64_t i = lo; i < hi; ++i, from += 2 * sizeof(int16_t)) {
      int16_t pair[2];
      std::memcpy(pair, from, sizeof pair);
      out[size_t(i)] = channel == 2 ? (float(pair[0]) + float(pair[1])) * (0.5f / 32768.0f)
                                    : float(pair[channel]) / 32768.0f;
    }
    for (int64_t i = hi; i < count; ++i) out[size_t(i)] = 0.0f;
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
  // A colour of the gradient from the outside colour (mix 0) to the inside one (mix 1), the
  // stroke's edge of the same colour, as much fainter than its middle as the outside colour is
  // than the inside one.
  TraceStyle gradient(float opacity, float mix) const {
    TraceStyle s = style(opacity, mix);
    const float in = params.insideColor.alpha, edge = params.outsideColor.alpha;
    const float fade = in > 0.0f && edge < in ? edge / in : 1.0f;
    s.outsideColor = {s.insideColor.alpha * fade, s.insideColor.red, s.insideColor.green,
                      s.insideColor.blue};
    return s;
  }
  bool segment(double x0, double y0, double x1, double y1) {
    return chain.add(out.segment(x0, y0, x1, y1));
  }
};

// Segments of one frame grouped by their colour: a colour by band or by level gives each segment
// a shade, and the segments of a shade are handed on together, after one begin() of its colour,
// so the stroke is prepared once a shade. With the stroke's own colour everything goes straight
// through.
class ShadedSegments {
public:
  ShadedSegments(Drawing& d, bool shaded) : d_(d), shaded_(shaded) {}

  void add(int32_t shade, double x0, double y0, double x1, double y1) {
    if (!shaded_) {
      d_.segment(x0, y0, x1, y1);
      return;
    }
    segments_.push_back({shade, x0, y0, x1, y1});
  }
  // Hands on the collected segments, each shade's colour from `style(shade)`.
  template <class Style> void flush(Style&& style) {
    std::stable_sort(segments_.begin(), segments_.end(),
                     [](const Shaded& a, const Shaded& b) { return a.shade < b.shade; });
    int32_t current = -1;
    for (const Shaded& s : segments_) {
      if (!d_.chain.ok()) break;
      if (s.shade != current) {
        current = s.shade;
        d_.out.begin(style(current));
      }
      d_.segment(s.x0, s.y0, s.x1, s.y1);
    }
    segments_.clear();
  }

private:
  struct Shaded {
    int32_t shade;
    double x0, y0, x1, y1;
  };
  Drawing& d_;
  bool shaded_;
  std::vector<Shaded> segments_;
};

// The gradient step of a band (0 the lowest, kGradient the highest) or of a level (0 .. 1).
int32_t bandStep(double band, int32_t bands, int32_t steps) {
  return bands > 1 ? static_cast<int32_t>(std::lround(band / (bands - 1) * steps)) : 0;
}
int32_t levelStep(double level, int32_t steps) {
  return static_cast<int32_t>(std::lround(std::clamp(level, 0.0, 1.0) * steps));
}

// Bars, lines, dots and area over the band levels, along the line or path; the second channel
// of a stereo pair is mirrored to the other side of the base line.
void drawBands(Drawing& d, const std::vector<std::vector<float>>& levels,
               const std::vector<std::vector<float>>& peaks, bool withPeaks) {
  const int32_t bands = static_cast<int32_t>(levels[0].size());
  const int32_t style = d.params.style;
  const int32_t colorBy = d.params.colorBy;
  const int32_t sub = style == kStyleArea && bands > 1 ? kAreaSubsteps : 1;
  const int32_t points = (bands - 1) * sub + 1;
  // A point's shade: its place among the bands, or its level.
  const auto shade = [&](double band, double level) {
    return colorBy == kColorByBand ? bandStep(band, bands, kGradient) : levelStep(level, kGradient);
  };
  ShadedSegments out(d, colorBy == kColorByBand || colorBy == kColorByLevel);
  if (colorBy != kColorByBand && colorBy != kColorByLevel) d.out.begin(d.style());
  for (size_t side = 0; side < levels.size() && d.chain.ok(); ++side) {
    const double sign = side == 0 ? 1.0 : -1.0;
    Placement placement(d.info, d.reply, d.params.pathId, d.params.start, d.params.end);
    if (!placement.start(d.chain, points, points > 1)) break;
    LayerPoint previous{}, first{};
    double previousLevel = 0, firstLevel = 0;
    for (int32_t i = 0; i < points && d.chain.ok(); ++i) {
      const int32_t band = i / sub;
      const double t = double(i % sub) / sub;
      const double at = band + t;
      const float* v = levels[side].data();
      const double level = band + 1 < bands ? v[band] * (1 - t) + v[band + 1] * t : v[band];
      const PathPoint& p = placement.point();
      const double h = sign * level * d.height;
      const LayerPoint top{p.x + h * p.nx, p.y + h * p.ny};
      switch (style) {
      case kStyleLines:
        if (i > 0)
          out.add(shade(at - 0.5 / sub, (previousLevel + level) / 2), previous.x, previous.y, top.x,
                  top.y);
        break;
      case kStyleDots:
        out.add(shade(at, level), top.x, top.y, top.x, top.y);
        break;
      default: // bars and area: nothing at all for a silent band
        if (level > 0) out.add(shade(at, level), p.x, p.y, top.x, top.y);
        break;
      }
      if (withPeaks && i % sub == 0 && style != kStyleArea) {
        const double peak = peaks[side][band];
        const double k = sign * peak * d.height;
        if (peak > 0)
          out.add(shade(at, peak), p.x + k * p.nx, p.y + k * p.ny, p.x + k * p.nx, p.y + k * p.ny);
      }
      if (i == 0) {
        first = top;
        firstLevel = level;
      }
      previous = top;
      previousLevel = level;
      if (i + 1 < points) d.chain.add(placement.advance());
    }
    if (d.chain.ok() && style == kStyleLines && placement.onClosedPath() && points > 1)
      out.add(shade(bands - 0.5, (previousLevel + firstLevel) / 2), previous.x, previous.y, first.x,
              first.y);
    d.chain.add(placement.close());
  }
  out.flush([&](int32_t step) {
    const float mix = float(step) / kGradient;
    return d.gradient(1.0f, colorBy == kColorByBand ? 1.0f - mix : mix);
  });
}

// The spectrogram: `count` columns along the line or path, oldest at the start, each band a
// cell stacked along the normal. The columns share the length between them, each as wide along
// the way as its share (on a closed path the last meets the first), and the cells tile that box:
// quiet cells faint, loud ones full, the opacity following the level. By level (and with the
// stroke's colour) a cell's colour goes from the outside colour to the inside one; by band it is
// its band's on the gradient. `playhead` (in columns, when given) marks the frame's time across
// a fixed picture.
void drawSpectrogram(Drawing& d, const std::vector<float>& columns, int32_t bands,
                     std::optional<double> playhead) {
  const int32_t count = static_cast<int32_t>(columns.size()) / bands;
  if (count == 0) return;
  // The columns' edges and middles in turn: point 2c + 1 is column c's middle, 2c and 2c + 2 its
  // edges. An open line or path has one edge more than middles; on a closed path the last edge
  // is the first.
  std::vector<PathPoint> points;
  bool closed = false;
  for (int attempt = 0; attempt < 2 && d.chain.ok(); ++attempt) {
    const int32_t n = 2 * count + (closed ? 0 : 1);
    points.assign(size_t(n), PathPoint{});
    Placement placement(d.info, d.reply, d.params.pathId, d.params.start, d.params.end);
    if (placement.start(d.chain, n, true)) {
      if (placement.onClosedPath() != closed) {
        closed = !closed;
        d.chain.add(placement.close());
        continue; // spaced for the other kind of path: once more
      }
      for (int32_t i = 0; i < n && d.chain.ok(); ++i) {
        points[size_t(i)] = placement.point();
        if (i + 1 < n) d.chain.add(placement.advance());
      }
    }
    d.chain.add(placement.close());
    break;
  }
  if (!d.chain.ok()) return;
  if (closed) points.push_back(points.front());
  const double cell = d.height / bands;
  const bool byBand = d.params.colorBy == kColorByBand;
  const auto level = [&](int32_t c, int32_t b) {
    if (c < 0 || c >= count || b < 0 || b >= bands) return 0.0f;
    return columns[size_t(c) * bands + b];
  };
  // A column's neighbour, once round on a closed path.
  const auto neighbour = [&](int32_t c) { return closed ? (c + count) % count : c; };
  const auto at = [](const PathPoint& p, double h) {
    return LayerPoint{p.x + h * p.nx, p.y + h * p.ny};
  };
  for (int32_t c = 0; c < count && d.chain.ok(); ++c) {
    const PathPoint& lo = points[size_t(2 * c)];
    const PathPoint& mid = points[size_t(2 * c + 1)];
    const PathPoint& hi = points[size_t(2 * c + 2)];
    const double width = std::hypot(hi.x - lo.x, hi.y - lo.y);
    for (int32_t b = 0; b < bands && d.chain.ok(); ++b) {
      const float v = std::min(level(c, b), 1.0f);
      if (!(v > 0.0f)) continue;
      const double h0 = b * cell, h1 = (b + 1) * cell;
      // The outline: every edge without a lit cell beyond it.
      const uint32_t outer =
          (level(c, b - 1) > 0.0f ? 0u : 1u) | (level(neighbour(c + 1), b) > 0.0f ? 0u : 2u) |
          (level(c, b + 1) > 0.0f ? 0u : 4u) | (level(neighbour(c - 1), b) > 0.0f ? 0u : 8u);
      const float mix = byBand ? 1.0f - float(bandStep(b, bands, kCellBands)) / kCellBands : v;
      const TraceStyle look = byBand ? d.gradient(v, mix) : d.style(v, mix);
      d.chain.add(d.out.cell(TraceCell{{at(lo, h0), at(hi, h0), at(hi, h1), at(lo, h1)},
                                       outer,
                                       look.insideColor,
                                       at(mid, h0),
                                       at(mid, h1),
                                       width}));
    }
  }
  if (!playhead || !d.chain.ok()) return;
  // The playhead: a line across the bands at the frame's time, between the columns about it.
  const double u = std::clamp(*playhead, 0.0, double(count - 1));
  const auto c0 = static_cast<int32_t>(std::floor(u));
  const int32_t c1 = std::min(c0 + 1, count - 1);
  const double f = u - c0;
  const PathPoint& a = points[size_t(2 * c0 + 1)];
  const PathPoint& b = points[size_t(2 * c1 + 1)];
  const double x = a.x + (b.x - a.x) * f, y = a.y + (b.y - a.y) * f;
  const double nx = a.nx + (b.nx - a.nx) * f, ny = a.ny + (b.ny - a.ny) * f;
  TraceStyle line = d.style();
  line.width = std::max(d.width * 0.5, 1.0);
  d.out.begin(line);
  d.segment(x, y, x + d.height * nx, y + d.height * ny);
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

// The analysis steps of a frame, oldest first: step k's window is centred on sample
// base + round((k + offset) * spacing).
struct Steps {
  int64_t base;
  double offset, spacing;
  int32_t count;

  int64_t centre(int32_t k) const { return base + std::llround((k + offset) * spacing); }
};

// The audio under the steps' windows, fetched from the host a chunk at a time (one chunk for all
// of them when they lie close enough together) and read once into float samples per channel.
class StepAudio {
public:
  StepAudio(HostCallInfo& info, const ChannelPlan& plan, int32_t fftSize)
      : lease_(info, kParamAudioLayer), plan_(plan), fftSize_(fftSize) {}

  // Makes the window from `start` on at hand, with the audio up to `last` (the end of the last
  // window) when a new chunk is needed.
  [[nodiscard]] Err cover(int64_t start, int64_t last) {
    if (start >= first_ && start + fftSize_ <= end_) return kErrNone;
    if (const Err code = lease_.release(); code != kErrNone) return code;
    const int64_t to = std::max(start + fftSize_, std::min(last, start + kChunk));
    // Only what lies within the host's 32-bit times is asked for; beyond them is silence.
    const int64_t from = std::max<int64_t>(start, INT32_MIN);
    const int64_t until = std::min<int64_t>(to, INT32_MAX);
    const unsigned char* data = nullptr;
    int32_t frames = 0;
    if (from < until) {
      if (const Err code =
              lease_.fetch(static_cast<int32_t>(from), static_cast<int32_t>(until - from), 44100);
          code != kErrNone)
        return code;
      if (lease_.held())
        if (const Err code = lease_.samples(data, frames); code != kErrNone) return code;
    }
    held_ = held_ || lease_.held();
    // The samples from `start` on, whatever part of them the host could be asked for: a start
    // beyond the 32-bit range reads as silence, not as samples of another place.
    const Samples audio(data, frames, from);
    for (int32_t c = 0; c < plan_.count; ++c) {
      samples_[c].resize(size_t(to - start));
      audio.channel(start, plan_.channels[c], samples_[c]);
    }
    first_ = start;
    end_ = to;
    return kErrNone;
  }
  // True once any chunk held audio.
  bool held() const { return held_; }
  std::span<const float> window(int32_t c, int64_t start) const {
    return std::span<const float>(samples_[c]).subspan(size_t(start - first_), size_t(fftSize_));
  }
  [[nodiscard]] Err release() { return lease_.release(); }

private:
  AudioLease lease_;
  ChannelPlan plan_;
  int32_t fftSize_;
  bool held_ = false;
  int64_t first_ = 0, end_ = 0;
  std::vector<float> samples_[2];
};

// The band levels of the frame, per channel of the plan: the follower run over every step.
// `columns` (when given) gets the levels of the first channel at the last `keep` steps, oldest
// first. The audio of step 0 is at hand already.
[[nodiscard]] Err analyseBands(const SpectrumParams& p, StepAudio& audio, const Steps& steps,
                               int32_t fftSize, const std::vector<double>& edges,
                               const ChannelPlan& plan, std::vector<std::vector<float>>& levels,
                               std::vector<std::vector<float>>& peaks, std::vector<float>* columns,
                               int32_t keep) {
  const Motion motion{p.floorDb, p.ceilingDb, p.attackMs, p.releaseMs, p.holdMs};
  BandAnalyzer analyzer(fftSize, edges, p.floorDb, p.ceilingDb);
  const int32_t bands = analyzer.bandCount();
  const auto hop = static_cast<int32_t>(std::max<int64_t>(1, std::llround(steps.spacing)));
  std::vector<Follower> followers(size_t(plan.count), Follower(motion, hop, bands));
  std::vector<float> raw(static_cast<size_t>(bands));
  const int64_t last = steps.centre(steps.count - 1) + fftSize / 2;
  for (int32_t k = 0; k < steps.count; ++k) {
    const int64_t start = steps.centre(k) - fftSize / 2;
    if (const Err code = audio.cover(start, last); code != kErrNone) return code;
    const int32_t age = steps.count - 1 - k;
    for (int32_t c = 0; c < plan.count; ++c) {
      analyzer.analyze(audio.window(c, start), raw);
      followers[size_t(c)].step(raw, age);
    }
    if (columns != nullptr && age < keep)
      columns->insert(columns->end(), followers[0].levels().begin(), followers[0].levels().end());
  }
  for (int32_t c = 0; c < plan.count; ++c) {
    levels[size_t(c)].assign(followers[size_t(c)].levels().begin(),
                             followers[size_t(c)].levels().end());
    peaks[size_t(c)].assign(followers[size_t(c)].peaks().begin(),
                            followers[size_t(c)].peaks().end());
  }
  return kErrNone;
}

// The oscilloscope and XY styles: the wave itself about the frame, fetched at once.
[[nodiscard]] Err traceScope(Drawing& d, int64_t frame, int32_t span, int32_t search) {
  HostCallInfo& info = d.info;
  const bool xy = d.params.style == kStyleXY;
  const int64_t back = xy ? span : span / 2 + search + 2;
  const int64_t ahead = xy ? 1 : span + 2;
  // Only what lies within the host's 32-bit times is asked for; a frame wholly beyond them has
  // no audio.
  const int64_t first = std::max<int64_t>(frame - back, INT32_MIN);
  const int64_t until = std::min<int64_t>(frame + ahead, INT32_MAX);
  if (first >= until) return kErrNone;
  const int64_t duration = until - first;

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

  const bool progress = d.out.reportsProgress();
  if (progress) d.chain.add(info.reportProgress(info.effectHandle, 0, 2));
  if (d.chain.ok()) {
    if (xy) {
      drawXY(d, samples, frame, span);
    } else {
      drawScope(d, samples, frame, span, search);
    }
  }
  if (progress && d.chain.ok()) d.chain.add(info.reportProgress(info.effectHandle, 2, 2));
  d.chain.add(audio.release());
  return d.chain.code();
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
  p.spanMs = std::clamp(finiteOr(p.spanMs, 3000.0), 100.0, 3600000.0);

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
  if (p.style == kStyleOscilloscope || p.style == kStyleXY)
    return traceScope(d, frame, fftSize / 4, fftSize / 2);

  const bool spectrogram = p.style == kStyleSpectrogram;
  const Motion motion{p.floorDb, p.ceilingDb, p.attackMs, p.releaseMs, p.holdMs};
  // Hops of half a window, every sample in two of them. A spectrogram's columns are a quarter
  // window apart, as many as the time span holds up to kMaxColumns, then further apart.
  Steps steps{frame, 0.0, double(fftSize / 2), 1};
  int32_t columns = 0;
  std::optional<double> playhead;
  if (spectrogram) {
    const double span = p.spanMs * kSampleRate / 1000.0;
    columns =
        static_cast<int32_t>(std::clamp<double>(std::lround(span / (fftSize / 4)), 1, kMaxColumns));
    steps.spacing = span / (fftSize / 4) > kMaxColumns ? span / columns : double(fftSize / 4);
    const int32_t history =
        historyHops(motion, static_cast<int32_t>(std::llround(steps.spacing))) - 1;
    steps.count = history + columns;
    if (p.view == kSpectrogramFixed) {
      // Pages of the span: the columns centred in equal parts of the page that holds the frame.
      const auto page = static_cast<int64_t>(std::llround(span));
      steps.spacing = double(page) / columns;
      const int64_t start = (frame >= 0 ? frame / page : (frame - page + 1) / page) * page;
      steps.base = start;
      steps.offset = 0.5 - history;
      playhead = double(frame - start) / steps.spacing - 0.5;
    } else {
      steps.offset = -(steps.count - 1.0);
    }
  } else {
    steps.count = historyHops(motion, fftSize / 2);
    steps.offset = -(steps.count - 1.0);
  }

  // A spectrogram shows one channel: Stereo is their mean.
  const ChannelPlan plan =
      channelPlan(spectrogram && p.channels == kChannelsStereo ? kChannelsMono : p.channels);
  StepAudio audio(info, plan, fftSize);
  if (const Err code =
          audio.cover(steps.centre(0) - fftSize / 2, steps.centre(steps.count - 1) + fftSize / 2);
      code != kErrNone)
    return code;
  if (!audio.held()) return kErrNone;
  if (out.reportsProgress()) chain.add(info.reportProgress(info.effectHandle, 0, 2));
  if (chain.ok()) {
    const std::vector<double> edges = bandEdges(p.scale, p.bands, p.lowestHz, p.highestHz);
    std::vector<std::vector<float>> levels(size_t(plan.count)), peaks(size_t(plan.count));
    std::vector<float> cells;
    if (chain.add(analyseBands(p, audio, steps, fftSize, edges, plan, levels, peaks,
                               spectrogram ? &cells : nullptr, columns))) {
      if (spectrogram) {
        drawSpectrogram(d, cells, static_cast<int32_t>(edges.size()) - 1, playhead);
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
