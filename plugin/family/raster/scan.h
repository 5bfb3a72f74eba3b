// The module's soft thick-line scan and its hard low-quality form, for the four octant classes.
// The segment drawer hands S and E oriented so that the segment travels in its class's
// directions; the scan visits the pixels of the stroke's capsule stripe by stripe and hands each
// one's distance to the plot.
//
// The buffer holds exactly the pixels, and the host sees exactly the abort checks, of the
// reference scan (raster/reference_scan.h), whose runs walk every stripe across the whole minor
// extent widened by w, off the buffer as well. A pixel off the buffer is never written: it only
// decides where a run stops and whether its stripe is empty. So this scan bounds, per stripe,
// the stretch outside which no pixel can be lit (the lit span), walks the runs only through that
// stretch's part on the buffer (the stripe plot), and off it only what decides whether a run
// reaches the buffer at all, or, in a stripe beyond an end, whether the stripe is empty (the cap
// test).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "host/numeric.h"
#include "host/records.h"
#include "raster/plot.h"
#include "raster/prepared_stroke.h"
#include "raster/scan_geometry.h"
#include "raster/stroke_style.h"

namespace phonarc {

// Whether a pixel would be lit, without plotting it: through the plot's own `peek` where it has
// one (the benchmark counts these too), else by the plot's alpha rule.
template <class Plot, class Pixel>
bool peekLit(const Plot& plot, const PlotState<Pixel>& st, double distance) {
  if constexpr (requires { plot.peek(st, distance); })
    return plot.peek(st, distance);
  else
    return plotAlpha(st, std::fabs(distance)) != 0;
}

// How far from the core segment a soft stroke can colour a pixel, along x and along y
// [pixels]: the alpha is 0 from the outer radius on, and horizontal distances count par times.
// For strokes at least a pixel wide on square or wide pixels both lie within the width.
struct StrokeReach {
  double x, y;
};
template <class Pixel> StrokeReach softStrokeReach(const PlotState<Pixel>& st, double par) {
  return StrokeReach{st.outerRadius / par, st.outerRadius};
}

inline bool onBuffer(int32_t v, int32_t size) {
  return v >= 0 && v < size;
}

// The hard scan: one pass towards E; round(w) >> 1 pixels on the forward side of the centre,
// one fewer behind it, all at distance 0 and all lit: only their part on the buffer is plotted.
template <ScanClass C, class Pixel, class Plot>
[[nodiscard]] Err hardScan(const HostCallInfo& host, const ClassAxes& a, PlotState<Pixel>& st,
                           const PixelBuffer& buffer, Plot& plot) {
  using G = ScanGeometry<C>;
  constexpr int sigma = G::sigma;
  const int32_t majorSize = G::xMajor ? buffer.width : buffer.height;
  const int32_t minorSize = G::xMajor ? buffer.height : buffer.width;
  const int32_t half = roundHalfUp(st.width) >> 1;
  int32_t m = a.m0;
  double track = a.d0;
  for (;;) {
    const bool inside = sigma > 0 ? m <= a.em + 0.5 : m >= a.em - 0.5;
    if (inside && onBuffer(m, majorSize)) {
      const int32_t nc = roundHalfUp(track);
      const int32_t from = std::max(half > 0 ? nc - (half - 1) : nc, 0);
      const int32_t to = std::min(nc + half, minorSize - 1);
      for (int32_t n = from; n <= to; ++n) {
        if constexpr (G::xMajor)
          plot(st, m, n, 0.0, buffer);
        else
          plot(st, n, m, 0.0, buffer);
      }
    }
    if (const Err e = checkAbort(host)) return e;
    if (!inside) return kErrNone;
    m += sigma;
    track += sigma * a.g;
  }
}

// A stripe's stretch [lo, hi] outside which no pixel is lit; empty when lo > hi.
struct Span {
  int32_t lo, hi;
  bool holds(int32_t n) const { return n >= lo && n <= hi; }
};

// Where a stripe can be lit at all. A pixel gets an alpha only within the outer radius of the
// capsule: on the band through the track, whose projection falls between the ends, or inside
// the disc around S or E. Each piece is cut along the stripe with the same track and factors
// the distance uses, widened by a margin far above their rounding, so that every pixel outside
// the hull of the pieces is empty however the distance rounds. Set up once per segment.
class LitSpan {
public:
  template <class Pixel>
  LitSpan(const CapsuleFrame& f, const PlotState<Pixel>& st, bool xMajor, const SoftPassEnd& end)
      : firstStripe_(end.firstStripe), lastStripe_(end.lastStripe),
        // Minor coordinates [pixels] per unit of distance: ×an across the stripe, ×am along the
        // major axis.
        am_(xMajor ? f.par : 1.0), an_(xMajor ? 1.0 : f.par),
        reachR_(st.outerRadius * (1.0 + 1e-9) + 1e-9),
        bandReach_(f.kPerp > 0.0 ? reachR_ / f.kPerp * (1.0 + 1e-9) + 1e-9
                                 : std::numeric_limits<double>::infinity()),
        fSlope_(f.kPerp * f.fMajor),
        invFSlope_(fSlope_ != 0.0 ? 1.0 / fSlope_ : 0.0), capCentres_{
                                                              {{f.sm, f.sn}, {f.em, f.en}}} {
    // A body pixel's projection lies between the ends' minor coordinates and at most the reach
    // from the pixel; a cap pixel lies in its disc. Either way it lies in this box.
    const double boxReach = reachR_ / an_ * (1.0 + 1e-9) + 1e-6;
    boxLo_ = std::min(f.sn, f.en) - boxReach;
    boxHi_ = std::max(f.sn, f.en) + boxReach;
    slackBase_ =
        2 * kProjectionTolerance + 1e-15 * (std::fabs(firstStripe_) + std::fabs(lastStripe_) +
                                            reachR_ * (std::fabs(f.fMajor) + 1.0) + 1.0);
  }

  Span operator()(int32_t m, double track) const {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double lo = inf, hi = -inf;
    double bLo = track - bandReach_, bHi = track + bandReach_;
    const double slack = slackBase_ + 1e-15 * std::fabs(double(m));
    if (fSlope_ != 0.0) {
      // By the reciprocal: a few ulps off the quotient, far inside the margin below.
      double q0 = (firstStripe_ - m - slack) * invFSlope_;
      double q1 = (lastStripe_ - m + slack) * invFSlope_;
      if (fSlope_ < 0.0) std::swap(q0, q1);
      bLo = std::max(bLo, track + q0);
      bHi = std::min(bHi, track + q1);
    } else if (m < firstStripe_ - slack || m > lastStripe_ + slack) {
      bLo = inf, bHi = -inf;
    }
    if (bLo <= bHi) lo = bLo, hi = bHi;
    for (const auto& [cm, cn] : capCentres_) {
      const double dm = (m - cm) * am_;
      if (std::fabs(dm) < reachR_) {
        const double half = std::sqrt(reachR_ * reachR_ - dm * dm) / an_;
        lo = std::min(lo, cn - half);
        hi = std::max(hi, cn + half);
      }
    }
    lo = std::max(lo, boxLo_);
    hi = std::min(hi, boxHi_);
    if (!(lo <= hi)) return Span{1, 0};
    const double margin = 1e-6 + 1e-12 * std::max(std::fabs(lo), std::fabs(hi));
    // |lo|, |hi| < 2^29 by the box and the scan limits: in range of int32.
    return Span{ceilToInt32(lo - margin), floorToInt32(hi + margin)};
  }

private:
  double firstStripe_, lastStripe_;
  double am_, an_;
  double reachR_, bandReach_;
  double fSlope_; // F's major coordinate per pixel of offset from the track
  double invFSlope_;
  std::array<std::pair<double, double>, 2> capCentres_;
  double boxLo_ = 0, boxHi_ = 0;
  double slackBase_ = 0;
};

// The stretch of a stripe whose pixels all project between the ends however the projection
// rounds, so that their distance is the perpendicular one and the end tests can be skipped. Each
// end test is linear in n: with a = kPerp·fMajor and b = kPerp·fMinor, F lies at
// m + (n - track)·a on the major axis and at n - (n - track)·b on the minor one, so each test
// reads c + k·n >= -tolerance. Each is solved exactly and kept a margin far above the rounding
// of the test's few operations (and of the reciprocals here) inside its bound; the stretch may
// be empty, and then every pixel takes the full distance. Set up once per segment.
class BodySpan {
public:
  template <ScanClass C>
  BodySpan(const CapsuleFrame& f, ScanClassTag<C>)
      : sigma_(ScanGeometry<C>::sigma), tau_(ScanGeometry<C>::tau), a_(f.kPerp * f.fMajor),
        b_(f.kPerp * f.fMinor), kMajor_(sigma_ * a_), kMinor_(tau_ * (1.0 - b_)),
        invMajor_(kMajor_ != 0.0 ? 1.0 / kMajor_ : 0.0),
        invMinor_(kMinor_ != 0.0 ? 1.0 / kMinor_ : 0.0), sm_(f.sm), sn_(f.sn), em_(f.em), en_(f.en),
        ends_(1.0 + std::fabs(f.sm) + std::fabs(f.sn) + std::fabs(f.em) + std::fabs(f.en)) {}

  // The body's part of the lit span s of stripe m.
  Span operator()(int32_t m, double track, Span s) const {
    const double scale = ends_ + std::fabs(double(m)) + std::fabs(track) + std::fabs(double(s.lo)) +
                         std::fabs(double(s.hi));
    const double need = -kProjectionTolerance + 1e-9 * scale;
    double lo = s.lo, hi = s.hi;
    // Not before S and not beyond E, along the major axis and along the minor one.
    keep(sigma_ * (m - track * a_ - sm_), kMajor_, invMajor_, need, lo, hi);
    keep(tau_ * (track * b_ - sn_), kMinor_, invMinor_, need, lo, hi);
    keep(sigma_ * (em_ - m + track * a_), -kMajor_, -invMajor_, need, lo, hi);
    keep(tau_ * (en_ - track * b_), -kMinor_, -invMinor_, need, lo, hi);
    if (!(lo <= hi)) return Span{1, 0};
    // Within s, whose ends are well inside int32.
    const double slack = 1e-9 * (1.0 + std::fabs(lo) + std::fabs(hi));
    return Span{ceilToInt32(lo + slack), floorToInt32(hi - slack)};
  }

private:
  // Narrows [lo, hi] to the n with c + k·n >= need.
  static void keep(double c, double k, double invK, double need, double& lo, double& hi) {
    if (k > 0.0)
      lo = std::max(lo, (need - c) * invK);
    else if (k < 0.0)
      hi = std::min(hi, (need - c) * invK);
    else if (!(c >= need))
      lo = std::numeric_limits<double>::infinity();
  }

  double sigma_, tau_;
  double a_, b_;
  double kMajor_, kMinor_, invMajor_, invMinor_;
  double sm_, sn_, em_, en_;
  double ends_;
};

// One stripe of the soft scan. The reference runs are: the centre nc; forward nc + 1, nc + 2, …
// up to the first empty pixel at or past `upper`; backward likewise down to `lower`. Every pixel
// outside the lit span is empty, so a run that would have to cross one past its bound before the
// span never reaches it, and one that leaves the span has nothing left to light.
template <ScanClass C, class Pixel, class Plot> class SoftStripe {
  using G = ScanGeometry<C>;
  static constexpr int32_t kMinBodySpan = 6; // [pixels]
  using Channel = typename PixelTraits<Pixel>::Channel;
  // The module's own plot runs inline on pixels the scan knows to lie on the buffer: the plot's
  // steps without its position test, the address stepped from the stripe's start, and at 8 bits
  // the colour from the segment's table.
  static constexpr bool kOwnPlot = std::is_same_v<Plot, PixelPlot>;

public:
  SoftStripe(const CapsuleFrame& frame, PlotState<Pixel>& st, const PreparedStroke<Pixel>& stroke,
             const ClassAxes& a, const SoftPassEnd& end, const PixelBuffer& buffer, Plot& plot)
      : frame_(frame), st_(st), stroke_(stroke), end_(end), buffer_(buffer), plot_(plot),
        bounds_(runBounds(a, st.width)), ceilUpper_(static_cast<int32_t>(std::ceil(bounds_.upper))),
        floorLower_(static_cast<int32_t>(std::floor(bounds_.lower))), sm_(a.sm), sn_(a.sn),
        em_(a.em), en_(a.en), majorSize_(G::xMajor ? buffer.width : buffer.height),
        minorSize_(G::xMajor ? buffer.height : buffer.width),
        minorStep_(G::xMajor ? int64_t{buffer.rowStride} : int64_t{sizeof(Pixel)}),
        majorStep_(G::xMajor ? int64_t{sizeof(Pixel)} : int64_t{buffer.rowStride}),
        span_(frame, st, G::xMajor, end), body_(frame, ScanClassTag<C>{}) {}

  // Draws stripe m and tells whether it is lit. Inside the segment's major range a stripe's
  // emptiness ends no pass (canShow aside), so there it is not worked out.
  [[gnu::flatten]] bool operator()(int32_t m, double track) {
    if (!end_.canShow) return false;
    const Span s = span_(m, track);
    if (s.lo > s.hi) return false;
    const int32_t nc = roundHalfUp(track);
    if (onBuffer(m, majorSize_) && plotStripe(m, track, nc, s)) return true;
    if (end_.insideSegment(m)) return true;
    return capLit(m, track, nc, s);
  }

private:
  bool lights(int32_t m, int32_t n, double track) const {
    return peekLit(plot_, st_, capsuleDistance<C>(frame_, m, n, track));
  }

  // Plots the pixels of the reference runs that lie in the span and on the buffer; true when one
  // of them is lit. A run that starts off the buffer reaches it unless it meets an empty pixel
  // past its bound first, so only that stretch is looked at off the buffer.
  [[gnu::flatten]] bool plotStripe(int32_t m, double track, int32_t nc, Span s) {
    const int32_t top = minorSize_ - 1;
    // Copies for the stripe: a pixel written through a byte pointer could alias the scan's own
    // values, which would then be read again after every write.
    const CapsuleFrame f = frame_;
    const PlotState<Pixel> ps = st_;
    const int32_t mixLo = stroke_.colors.lo, mixHi = stroke_.colors.hi;
    const Pixel* const table = stroke_.colors.color.data();
    const auto shades = stroke_.shades.lookup();
    uint8_t* const base = static_cast<uint8_t*>(buffer_.pixels) + m * majorStep_;
    const int64_t minorStep = minorStep_;
    const double upTo = bounds_.upper, downTo = bounds_.lower;
    const int32_t ceilUpper = ceilUpper_, floorLower = floorLower_;
    // Narrow stripes have too few pixels to repay the set-up.
    const Span body = kOwnPlot && s.hi - s.lo >= kMinBodySpan ? body_(m, track, s) : Span{1, 0};
    const auto plotAt = [&](int32_t n, double distance) -> bool {
      if constexpr (kOwnPlot) {
        const double a = std::fabs(distance);
        if constexpr (StrokeShades<Pixel>::used) {
          const Pixel shade = shades(a);
          if (shade.alpha != 0) {
            mergeShade(ps, base + n * minorStep, shade);
            return true;
          }
          if (StrokeShades<Pixel>::isEmpty(shade))
            return false; // else undecided: the plot's own steps
        }
        const Channel alpha = plotAlpha(ps, a);
        if (alpha != 0)
          blendInto(ps, base + n * minorStep, alpha, a, [&](double d) -> Pixel {
            const Channel mix = plotMix(ps, d);
            if constexpr (MixColors<Pixel>::used)
              if (mix >= mixLo && mix <= mixHi) return table[mix];
            return mixedColor(ps, mix);
          });
        return alpha != 0;
      } else {
        if constexpr (G::xMajor)
          plot_(st_, m, n, distance, buffer_);
        else
          plot_(st_, n, m, distance, buffer_);
        return st_.alpha != 0;
      }
    };
    const auto visit = [&](int32_t n) { return plotAt(n, capsuleDistance<C>(f, m, n, track)); };
    // In the body, the same product and magnitude the full distance takes there.
    const auto visitBody = [&](int32_t n) { return plotAt(n, std::fabs((n - track) * f.kPerp)); };
    bool lit = false;
    // Visits n, n + step, … through `last` (+1 or -1: up to or down to), and tells whether the
    // run ended there, at an empty pixel past `bound`; n is left where the next stretch starts.
    const auto stretch = [&](auto step, const auto& visitOne, int32_t& n, int32_t last,
                             double bound) -> bool {
      for (; step > 0 ? n <= last : n >= last; n += step) {
        const bool on = visitOne(n);
        lit = lit || on;
        if (!on && (step > 0 ? n >= bound : n <= bound)) return true;
      }
      return false;
    };
    // A run through the body in three stretches, so that no pixel tests where it lies.
    const auto run = [&](auto step, int32_t n, int32_t last, double bound) {
      if (body.lo > body.hi) {
        stretch(step, visit, n, last, bound);
        return;
      }
      const int32_t into = step > 0 ? body.lo : body.hi, out = step > 0 ? body.hi : body.lo;
      const auto until = [&](int32_t k) {
        return step > 0 ? std::min(last, k) : std::max(last, k);
      };
      if (stretch(step, visit, n, until(into - step), bound)) return;
      if (stretch(step, visitBody, n, until(out), bound)) return;
      stretch(step, visit, n, last, bound);
    };
    using Up = std::integral_constant<int32_t, 1>;
    using Down = std::integral_constant<int32_t, -1>;
    if (s.holds(nc) && onBuffer(nc, minorSize_)) lit = visit(nc);
    if (std::max(nc + 1, ceilUpper) >= s.lo) {
      int32_t n = std::max(nc + 1, s.lo);
      bool reaches = true;
      if (n < 0) {
        int32_t k = std::max(n, ceilUpper);
        while (k < 0 && k <= s.hi && lights(m, k, track)) ++k;
        reaches = k >= 0;
        n = 0;
      }
      if (reaches) run(Up{}, n, std::min(s.hi, top), upTo);
    }
    if (std::min(nc - 1, floorLower) <= s.hi) {
      int32_t n = std::min(nc - 1, s.hi);
      bool reaches = true;
      if (n > top) {
        int32_t k = std::min(n, floorLower);
        while (k > top && k >= s.lo && lights(m, k, track)) --k;
        reaches = k <= top;
        n = top;
      }
      if (reaches) run(Down{}, n, std::max(s.lo, 0), downTo);
    }
    return lit;
  }

  // Whether a stripe beyond an end is lit, when its part on the buffer was not. Along such a
  // stripe the distance is least at the nearer end's minor coordinate, so the two pixels around
  // it (which every reference run visits) are lit whenever the stripe's lit stretch is more than
  // a pixel long; otherwise the runs are followed through the span, which is then that short.
  bool capLit(int32_t m, double track, int32_t nc, Span s) const {
    const double nearest = ((m < end_.firstStripe) == (sm_ <= em_)) ? sn_ : en_;
    const auto p = static_cast<int32_t>(std::floor(nearest));
    for (const int32_t n : {p, p + 1})
      if (s.holds(n) && lights(m, n, track)) return true;
    if (s.holds(nc) && lights(m, nc, track)) return true;
    if (std::max(nc + 1, ceilUpper_) >= s.lo)
      for (int32_t n = std::max(nc + 1, s.lo); n <= s.hi; ++n) {
        if (lights(m, n, track)) return true;
        if (n >= bounds_.upper) break;
      }
    if (std::min(nc - 1, floorLower_) <= s.hi)
      for (int32_t n = std::min(nc - 1, s.hi); n >= s.lo; --n) {
        if (lights(m, n, track)) return true;
        if (n <= bounds_.lower) break;
      }
    return false;
  }

  const CapsuleFrame frame_;
  PlotState<Pixel>& st_;
  const PreparedStroke<Pixel>& stroke_;
  const SoftPassEnd end_;
  const PixelBuffer& buffer_;
  Plot& plot_;
  const RunBounds bounds_;
  const int32_t ceilUpper_, floorLower_; // |bounds| < 2^28: in range
  const double sm_, sn_, em_, en_;
  const int32_t majorSize_, minorSize_;
  const int64_t minorStep_, majorStep_;
  const LitSpan span_;
  const BodySpan body_;
};

// One scan of class C from S = (x0, y0) to E = (x1, y1): the hard scan, or the soft stripes in
// their two passes. Returns 0, or the host's non-zero abort answer, which stops the scan after
// the current stripe.
template <ScanClass C, class Pixel, class Plot = PixelPlot>
[[nodiscard]] Err scanSegment(const HostCallInfo& host, double x0, double y0, double x1, double y1,
                              const PreparedStroke<Pixel>& stroke, const PixelBuffer& buffer,
                              Plot plot = {}) {
  const StrokeStyle<Pixel>& style = stroke.style;
  if (!isScannable(x0, y0, x1, y1, style, buffer)) return kErrNone;
  PlotState<Pixel> st = stroke.plot;
  const ClassAxes a = classAxes<C>(x0, y0, x1, y1);
  if (style.quality != 1) return hardScan<C>(host, a, st, buffer, plot);

  const CapsuleFrame frame = capsuleFrame<C>(x0, y0, x1, y1, a, pixelAspectRatio(host));
  const SoftPassEnd end(a, st);
  SoftStripe<C, Pixel, Plot> stripe(frame, st, stroke, a, end, buffer, plot);
  return runSoftPasses<ScanGeometry<C>::sigma>(host, a, stripe, end);
}

// A single segment of a style, its stroke prepared for it alone.
template <ScanClass C, class Pixel, class Plot = PixelPlot>
[[nodiscard]] Err scanSegment(const HostCallInfo& host, double x0, double y0, double x1, double y1,
                              const StrokeStyle<Pixel>& style, const PixelBuffer& buffer,
                              Plot plot = {}) {
  return scanSegment<C>(host, x0, y0, x1, y1, PreparedStroke<Pixel>(style), buffer, plot);
}

// The module's scans as a drawer policy.
struct FastScan {
  template <ScanClass C, class Pixel, class Plot>
  [[nodiscard]] Err run(const HostCallInfo& host, double x0, double y0, double x1, double y1,
                        const PreparedStroke<Pixel>& stroke, const PixelBuffer& buffer,
                        Plot plot) const {
    return scanSegment<C>(host, x0, y0, x1, y1, stroke, buffer, plot);
  }
};

} // namespace phonarc
