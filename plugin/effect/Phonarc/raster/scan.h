// The soft thick-line scan and its hard low-quality form, for the four octant classes. The
// segment drawer hands S and E oriented so that the segment travels in its class's directions;
// the scan visits the pixels of the stroke's capsule stripe by stripe and hands each one's
// distance to the plot.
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
#include "raster/stroke_style.h"

namespace phonarc {

// Limits that keep every scan finite and every pixel coordinate well inside int32. The segment
// drawer clips to the buffer grown by the width, so real input stays far below them; a scan
// handed anything beyond draws nothing.
inline constexpr double kMaxStrokeWidth = 65536.0; // [pixels] 16x the thickest parameter stroke
inline constexpr double kMaxScanCoordinate = 134217728.0; // 2^27 [pixels]
// Pixel aspect ratios are held to this range: beyond it a cap would reach across millions of
// stripes. Real pixel shapes lie between 1/4 and 4.
inline constexpr double kMinPixelAspect = 1.0 / 64.0;
inline constexpr double kMaxPixelAspect = 64.0;
// |g| <= 1 for every segment of its class; a larger value is rounding noise of a clipped
// segment a few ulps long, held here so that the track cannot run off.
inline constexpr double kMaxTrackSlope = 2.0;
// Tolerance [pixels] of the tests whether a projection lies before S or beyond E.
inline constexpr double kProjectionTolerance = 1e-9;

enum class ScanClass : uint8_t { rightUp, leftUp, upRight, upLeft };

// Major axis, σ (the major step from S towards E) and τ (the minor direction from S to E).
template <ScanClass C> struct ScanGeometry {
  static constexpr bool xMajor = C == ScanClass::rightUp || C == ScanClass::leftUp;
  static constexpr int sigma = C == ScanClass::rightUp ? 1 : -1;
  static constexpr int tau = C == ScanClass::upRight ? 1 : -1;
};

// par = numerator / denominator, the numerator alone for a denominator of 0 (as the scale
// factors are read); a ratio that is not positive means square pixels.
inline double pixelAspectRatio(const HostCallInfo& host) {
  const double num = static_cast<double>(host.pixelAspectNum);
  const double par =
      host.pixelAspectDen == 0 ? num : num / static_cast<double>(host.pixelAspectDen);
  if (!(par > 0.0)) return 1.0;
  return std::clamp(par, kMinPixelAspect, kMaxPixelAspect);
}

// floor and ceil of a value well inside int32, as whole numbers: the ones std::floor and
// std::ceil give, by the truncating conversion and one correction.
inline int32_t floorToInt32(double v) {
  const auto i = static_cast<int32_t>(v);
  return i - (v < i ? 1 : 0);
}
inline int32_t ceilToInt32(double v) {
  const auto i = static_cast<int32_t>(v);
  return i + (v > i ? 1 : 0);
}

inline Err checkAbort(const HostCallInfo& host) {
  return host.checkAbort != nullptr ? host.checkAbort(host.effectHandle) : kErrNone;
}

// The soft scan's two passes, shared by the module's scan and the literal reference: the first
// from m0 away from E through the cap around S, the second from m0 + σ towards E; each ends at
// its first empty stripe beyond the segment. The track moves by g per stripe, never recomputed.
// `stripe(m, track)` draws one stripe and tells whether it was lit; the host's abort check
// follows every stripe.
template <int sigma, class Stripe, class EndsPass>
Err runSoftPasses(const HostCallInfo& host, int32_t m0, double d0, double g, Stripe& stripe,
                  EndsPass& endsPass) {
  int32_t m = m0;
  double track = d0;
  for (;;) {
    const bool lit = stripe(m, track);
    if (const Err e = checkAbort(host)) return e;
    if (endsPass(m, lit)) break;
    m -= sigma;
    track += -sigma * g;
  }
  m = m0 + sigma;
  track = d0 + sigma * g;
  for (;;) {
    const bool lit = stripe(m, track);
    if (const Err e = checkAbort(host)) return e;
    if (endsPass(m, lit)) break;
    m += sigma;
    track += sigma * g;
  }
  return kErrNone;
}

// The plot the module uses. The scans take the plot as a parameter only so that the benchmark
// can count visits; in the module it is always this one, inlined.
struct PixelPlot {
  template <class Pixel>
  void operator()(PlotState<Pixel>& st, int32_t x, int32_t y, double distance,
                  const PixelBuffer& buffer) const {
    plotPixel(st, x, y, distance, buffer);
  }
};

// How far from the core segment a soft stroke can colour a pixel, along x and along y
// [pixels]: the alpha is 0 from the outer radius on, and horizontal distances count par times.
// For strokes at least a pixel wide on square or wide pixels both lie within the width.
struct StrokeReach {
  double x, y;
};
template <class Pixel> StrokeReach softStrokeReach(const PlotState<Pixel>& st, double par) {
  return StrokeReach{st.outerRadius / par, st.outerRadius};
}

// Whether a scan can run on these inputs at all: finite, within the coordinate and width
// limits, and a buffer that can be written.
template <class Pixel>
bool isScannable(double x0, double y0, double x1, double y1, const StrokeStyle<Pixel>& style,
                 const PixelBuffer& buffer) {
  const auto inRange = [](double v) { return std::fabs(v) <= kMaxScanCoordinate; };
  const double w = style.width;
  return inRange(x0) && inRange(y0) && inRange(x1) && inRange(y1) && w >= 0.0 &&
         w <= kMaxStrokeWidth && isDrawableBuffer<Pixel>(buffer);
}

// Whether a pixel would be lit, without plotting it: through the plot's own `peek` where it has
// one (the benchmark counts these too), else by the plot's alpha rule.
template <class Plot, class Pixel>
bool peekLit(const Plot& plot, const PlotState<Pixel>& st, double distance) {
  if constexpr (requires { plot.peek(st, distance); })
    return plot.peek(st, distance);
  else
    return plotAlpha(st, std::fabs(distance)) != 0;
}

// What the distance of a soft stripe's pixel depends on: the ends as given and on the class's
// axes, par, and the factors that turn a signed minor offset h into the perpendicular distance
// (kPerp) and into the offsets from the pixel to its projection F on the line (fMajor, fMinor).
struct CapsuleFrame {
  double x0, y0, x1, y1;
  double sm, sn, em, en;
  double par, kPerp, fMajor, fMinor;
};

// The distance of (m, n) in the stripe whose centre line lies at `track`.
template <ScanClass C>
inline double capsuleDistance(const CapsuleFrame& f, int32_t m, int32_t n, double track) {
  using G = ScanGeometry<C>;
  constexpr int sigma = G::sigma;
  constexpr int tau = G::tau;
  const double px = G::xMajor ? m : n, py = G::xMajor ? n : m;
  const double hk = (n - track) * f.kPerp; // ±d⊥
  const double perp = std::fabs(hk);
  const double fm = m + hk * f.fMajor;
  const double fn = n - hk * f.fMinor;
  const bool notBeforeS =
      sigma * (fm - f.sm) >= -kProjectionTolerance && tau * (fn - f.sn) >= -kProjectionTolerance;
  const bool notBeyondE =
      sigma * (f.em - fm) >= -kProjectionTolerance && tau * (f.en - fn) >= -kProjectionTolerance;
  if (notBeforeS && notBeyondE) return perp;
  const auto capDistance = [&](double cx, double cy) {
    const double ex = (px - cx) * f.par, ey = py - cy;
    return std::sqrt(ex * ex + ey * ey);
  };
  if (notBeyondE) return capDistance(f.x0, f.y0);
  if (notBeforeS) return capDistance(f.x1, f.y1);
  return std::min(capDistance(f.x0, f.y0), capDistance(f.x1, f.y1));
}

// At 8 bits, the colours of every mix a segment can give (t from 0 to 1), filled once per
// segment from the plot's own mixedColour. A mix outside them is computed as the plot does, so
// the table never decides a colour it does not hold.
template <class Pixel> struct MixColours {
  using Channel = typename PixelTraits<Pixel>::Channel;
  static constexpr bool used = std::is_same_v<Channel, uint8_t>;
  std::array<Pixel, used ? 256 : 1> colour;
  int32_t lo = 0, hi = -1;

  explicit MixColours(const PlotState<Pixel>& st) {
    if constexpr (used) {
      lo = mixAtCoverage(st, 0.0);
      hi = mixAtCoverage(st, 1.0);
      if (lo > hi) std::swap(lo, hi);
      for (int32_t k = lo; k <= hi; ++k) colour[k] = mixedColour(st, static_cast<Channel>(k));
    }
  }
};

// One scan of class C from S = (x0, y0) to E = (x1, y1). Returns 0, or the host's non-zero
// abort answer, which stops the scan after the current stripe.
//
// The buffer holds exactly the pixels, and the host sees exactly the abort checks, of the
// literal scan (raster/literal_scan.h), whose runs walk every stripe across the whole minor
// extent widened by w, off the buffer as well. A pixel off the buffer is never written: it only
// decides where a run stops and whether its stripe is empty. So this scan bounds, per stripe,
// the stretch outside which no pixel can be lit, walks the runs only through that stretch's part
// on the buffer, and off it only what decides whether a run reaches the buffer at all, or, in a
// stripe beyond an end, whether the stripe is empty.
template <ScanClass C, class Pixel, class Plot = PixelPlot>
Err scanSegment(const HostCallInfo& host, double x0, double y0, double x1, double y1,
                const StrokeStyle<Pixel>& style, const PixelBuffer& buffer, Plot plot = {}) {
  using G = ScanGeometry<C>;
  constexpr int sigma = G::sigma;
  constexpr int tau = G::tau;
  if (!isScannable(x0, y0, x1, y1, style, buffer)) return kErrNone;

  PlotState<Pixel> st =
      preparePlotState(style.width, style.softness, style.insideColor, style.outsideColor);
  const double w = st.width;

  // S and E on the class's major (m) and minor (n) axes, and the buffer's extent on both.
  const double sm = G::xMajor ? x0 : y0, sn = G::xMajor ? y0 : x0;
  const double em = G::xMajor ? x1 : y1, en = G::xMajor ? y1 : x1;
  const int32_t majorSize = G::xMajor ? buffer.width : buffer.height;
  const int32_t minorSize = G::xMajor ? buffer.height : buffer.width;
  const auto onBuffer = [](int32_t v, int32_t size) { return v >= 0 && v < size; };

  const double par = pixelAspectRatio(host);
  const double g =
      sm == em ? 0.0 : std::clamp((sn - en) / (sm - em), -kMaxTrackSlope, kMaxTrackSlope);
  const int32_t m0 = roundHalfUp(sm);
  const double d0 = sm == em ? sn : sn + (m0 - sm) * g;

  if (style.quality != 1) {
    // One pass towards E; round(w) >> 1 pixels on the forward side of the centre, one fewer
    // behind it, all at distance 0 and all lit: only their part on the buffer is plotted.
    const int32_t half = roundHalfUp(w) >> 1;
    int32_t m = m0;
    double track = d0;
    for (;;) {
      const bool inside = sigma > 0 ? m <= em + 0.5 : m >= em - 0.5;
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
      track += sigma * g;
    }
  }

  // Unit direction in the aspect-corrected plane (x scaled by par), and the factors that turn
  // a signed minor offset h into the perpendicular distance and into the offsets from the
  // pixel to its projection F on the line: d⊥·uy/par horizontally, d⊥·ux vertically.
  const double dxs = x0 - x1, dys = y0 - y1;
  const double len = std::sqrt(dys * dys + (dxs * par) * (dxs * par));
  const double inv = len == 0.0 ? 0.0 : 1.0 / len;
  const double ux = std::fabs(dxs) * par * inv;
  const double uy = std::fabs(dys) * inv;
  const double kPerp = G::xMajor ? ux : par * uy;
  const double uyPar = uy / par;
  const double fMajor = sigma * tau * (G::xMajor ? uyPar : ux);
  const double fMinor = G::xMajor ? ux : uyPar;
  // The literal runs go on through empty pixels until they have passed these bounds, so every
  // pixel from min(nc - 1, floor(lower)) to max(nc + 1, ceil(upper)) is visited in each stripe.
  const double upper = std::max(sn, en) + w;
  const double lower = std::min(sn, en) - w;
  const auto ceilUpper = static_cast<int32_t>(std::ceil(upper)); // |bounds| < 2^28: in range
  const auto floorLower = static_cast<int32_t>(std::floor(lower));
  const double firstStripe = std::min(sm, em), lastStripe = std::max(sm, em);
  const bool canShow = st.peakAlpha != 0;
  const auto endsPass = [&](int32_t m, bool lit) {
    return !lit && (!canShow || m < firstStripe || m > lastStripe);
  };

  const CapsuleFrame frame{x0, y0, x1, y1, sm, sn, em, en, par, kPerp, fMajor, fMinor};
  const auto distanceAt = [&](int32_t m, int32_t n, double track) -> double {
    return capsuleDistance<C>(frame, m, n, track);
  };

  // The module's own plot runs inline on pixels the scan knows to lie on the buffer: the plot's
  // steps without its position test, the address stepped from the stripe's start, and at 8 bits
  // the colour from the segment's table.
  using Channel = typename PixelTraits<Pixel>::Channel;
  constexpr bool ownPlot = std::is_same_v<Plot, PixelPlot>;
  const int64_t minorStep = G::xMajor ? int64_t{buffer.rowStride} : int64_t{sizeof(Pixel)};
  const int64_t majorStep = G::xMajor ? int64_t{sizeof(Pixel)} : int64_t{buffer.rowStride};
  const MixColours<Pixel> colours(st);
  const auto lights = [&](int32_t m, int32_t n, double track) {
    return peekLit(plot, st, distanceAt(m, n, track));
  };

  // Where a stripe can be lit at all. A pixel gets an alpha only within the outer radius of the
  // capsule: on the band through the track, whose projection falls between the ends, or inside
  // the disc around S or E. Each piece is cut along the stripe with the same track and factors
  // the distance uses, widened by a margin far above their rounding, so that every pixel outside
  // the hull of the pieces is empty however the distance rounds. Nothing outside it is visited.
  // Minor coordinates [pixels] per unit of distance: ×an across the stripe, ×am along the major
  // axis.
  const double am = G::xMajor ? par : 1.0, an = G::xMajor ? 1.0 : par;
  const double reachR = st.outerRadius * (1.0 + 1e-9) + 1e-9;
  const double bandReach =
      kPerp > 0.0 ? reachR / kPerp * (1.0 + 1e-9) + 1e-9 : std::numeric_limits<double>::infinity();
  const double fSlope = kPerp * fMajor; // F's major coordinate per pixel of offset from the track
  // A body pixel's projection lies between the ends' minor coordinates and at most the reach
  // from the pixel; a cap pixel lies in its disc. Either way it lies in this box.
  const double boxReach = reachR / an * (1.0 + 1e-9) + 1e-6;
  const double boxLo = std::min(sn, en) - boxReach, boxHi = std::max(sn, en) + boxReach;
  const double slackBase =
      2 * kProjectionTolerance + 1e-15 * (std::fabs(firstStripe) + std::fabs(lastStripe) +
                                          reachR * (std::fabs(fMajor) + 1.0) + 1.0);
  const std::array<std::pair<double, double>, 2> capCentres{{{sm, sn}, {em, en}}};
  struct Span {
    int32_t lo, hi; // empty when lo > hi
  };
  const auto litSpan = [&](int32_t m, double track) -> Span {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double lo = inf, hi = -inf;
    double bLo = track - bandReach, bHi = track + bandReach;
    const double slack = slackBase + 1e-15 * std::fabs(double(m));
    if (fSlope != 0.0) {
      double q0 = (firstStripe - m - slack) / fSlope, q1 = (lastStripe - m + slack) / fSlope;
      if (fSlope < 0.0) std::swap(q0, q1);
      bLo = std::max(bLo, track + q0);
      bHi = std::min(bHi, track + q1);
    } else if (m < firstStripe - slack || m > lastStripe + slack) {
      bLo = inf, bHi = -inf;
    }
    if (bLo <= bHi) lo = bLo, hi = bHi;
    for (const auto& [cm, cn] : capCentres) {
      const double dm = (m - cm) * am;
      if (std::fabs(dm) < reachR) {
        const double half = std::sqrt(reachR * reachR - dm * dm) / an;
        lo = std::min(lo, cn - half);
        hi = std::max(hi, cn + half);
      }
    }
    lo = std::max(lo, boxLo);
    hi = std::min(hi, boxHi);
    if (!(lo <= hi)) return Span{1, 0};
    const double margin = 1e-6 + 1e-12 * std::max(std::fabs(lo), std::fabs(hi));
    // |lo|, |hi| < 2^29 by the box and the scan limits: in range of int32.
    return Span{ceilToInt32(lo - margin), floorToInt32(hi + margin)};
  };

  // The literal runs are: the centre nc; forward nc + 1, nc + 2, … up to the first empty pixel
  // at or past `upper`; backward likewise down to `lower`. Every pixel outside the span is empty,
  // so a run that would have to cross one past its bound before the span never reaches it, and
  // one that leaves the span has nothing left to light.

  // Plots the pixels of the literal runs that lie in the span and on the buffer; true when one
  // of them is lit. A run that starts off the buffer reaches it unless it meets an empty pixel
  // past its bound first, so only that stretch is looked at off the buffer.
  const auto plotStripe = [&](int32_t m, double track, int32_t nc, Span s) -> bool {
    const int32_t top = minorSize - 1;
    // Copies for the stripe: a pixel written through a byte pointer could alias the scan's own
    // values, which would then be read again after every write.
    const CapsuleFrame f = frame;
    const PlotState<Pixel> ps = st;
    const int32_t mixLo = colours.lo, mixHi = colours.hi;
    const Pixel* const table = colours.colour.data();
    uint8_t* const base = static_cast<uint8_t*>(buffer.pixels) + m * majorStep;
    const double upTo = upper, downTo = lower;
    const auto visit = [&](int32_t n) -> bool {
      const double distance = capsuleDistance<C>(f, m, n, track);
      if constexpr (ownPlot) {
        const double a = std::fabs(distance);
        const Channel alpha = plotAlpha(ps, a);
        if (alpha != 0)
          blendInto(ps, base + n * minorStep, alpha, a, [&](double d) -> Pixel {
            const Channel mix = plotMix(ps, d);
            if constexpr (MixColours<Pixel>::used)
              if (mix >= mixLo && mix <= mixHi) return table[mix];
            return mixedColour(ps, mix);
          });
        return alpha != 0;
      } else {
        if constexpr (G::xMajor)
          plot(st, m, n, distance, buffer);
        else
          plot(st, n, m, distance, buffer);
        return st.alpha != 0;
      }
    };
    bool lit = false;
    if (nc >= s.lo && nc <= s.hi && onBuffer(nc, minorSize)) lit = visit(nc);
    if (std::max(nc + 1, ceilUpper) >= s.lo) {
      int32_t n = std::max(nc + 1, s.lo);
      bool reaches = true;
      if (n < 0) {
        int32_t k = std::max(n, ceilUpper);
        while (k < 0 && k <= s.hi && lights(m, k, track)) ++k;
        reaches = k >= 0;
        n = 0;
      }
      if (reaches)
        for (const int32_t end = std::min(s.hi, top); n <= end; ++n) {
          const bool on = visit(n);
          lit = lit || on;
          if (!on && n >= upTo) break;
        }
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
      if (reaches)
        for (const int32_t end = std::max(s.lo, 0); n >= end; --n) {
          const bool on = visit(n);
          lit = lit || on;
          if (!on && n <= downTo) break;
        }
    }
    return lit;
  };

  // Whether a stripe beyond an end is lit, when its part on the buffer was not. Along such a
  // stripe the distance is least at the nearer end's minor coordinate, so the two pixels around
  // it (which every literal run visits) are lit whenever the stripe's lit stretch is more than
  // a pixel long; otherwise the runs are followed through the span, which is then that short.
  const auto capLit = [&](int32_t m, double track, int32_t nc, Span s) -> bool {
    const double nearest = ((m < firstStripe) == (sm <= em)) ? sn : en;
    const auto p = static_cast<int32_t>(std::floor(nearest));
    for (const int32_t n : {p, p + 1})
      if (n >= s.lo && n <= s.hi && lights(m, n, track)) return true;
    if (nc >= s.lo && nc <= s.hi && lights(m, nc, track)) return true;
    if (std::max(nc + 1, ceilUpper) >= s.lo)
      for (int32_t n = std::max(nc + 1, s.lo); n <= s.hi; ++n) {
        if (lights(m, n, track)) return true;
        if (n >= upper) break;
      }
    if (std::min(nc - 1, floorLower) <= s.hi)
      for (int32_t n = std::min(nc - 1, s.hi); n >= s.lo; --n) {
        if (lights(m, n, track)) return true;
        if (n <= lower) break;
      }
    return false;
  };

  // Inside the segment's major range a stripe's emptiness ends no pass (canShow aside), so there
  // it is not worked out.
  const auto stripe = [&](int32_t m, double track) -> bool {
    if (!canShow) return false;
    const Span s = litSpan(m, track);
    if (s.lo > s.hi) return false;
    const int32_t nc = roundHalfUp(track);
    if (onBuffer(m, majorSize) && plotStripe(m, track, nc, s)) return true;
    if (m >= firstStripe && m <= lastStripe) return true;
    return capLit(m, track, nc, s);
  };

  return runSoftPasses<sigma>(host, m0, d0, g, stripe, endsPass);
}

// The module's scans as a drawer policy.
struct FastScan {
  template <ScanClass C, class Pixel, class Plot>
  Err run(const HostCallInfo& host, double x0, double y0, double x1, double y1,
          const StrokeStyle<Pixel>& style, const PixelBuffer& buffer, Plot plot) const {
    return scanSegment<C>(host, x0, y0, x1, y1, style, buffer, plot);
  }
};

// The four octant classes. Each travels upwards (smaller y) or horizontally:
//   ScanRightUp: x-major, rightwards, y non-increasing
//   ScanLeftUp:  x-major, leftwards, y decreasing
//   ScanUpRight: y-major, upwards, x non-decreasing
//   ScanUpLeft:  y-major, upwards, x non-increasing
template <class Pixel>
Err ScanRightUp(const HostCallInfo& host, double x0, double y0, double x1, double y1,
                const StrokeStyle<Pixel>& style, const PixelBuffer& buffer) {
  return scanSegment<ScanClass::rightUp>(host, x0, y0, x1, y1, style, buffer);
}
template <class Pixel>
Err ScanLeftUp(const HostCallInfo& host, double x0, double y0, double x1, double y1,
               const StrokeStyle<Pixel>& style, const PixelBuffer& buffer) {
  return scanSegment<ScanClass::leftUp>(host, x0, y0, x1, y1, style, buffer);
}
template <class Pixel>
Err ScanUpRight(const HostCallInfo& host, double x0, double y0, double x1, double y1,
                const StrokeStyle<Pixel>& style, const PixelBuffer& buffer) {
  return scanSegment<ScanClass::upRight>(host, x0, y0, x1, y1, style, buffer);
}
template <class Pixel>
Err ScanUpLeft(const HostCallInfo& host, double x0, double y0, double x1, double y1,
               const StrokeStyle<Pixel>& style, const PixelBuffer& buffer) {
  return scanSegment<ScanClass::upLeft>(host, x0, y0, x1, y1, style, buffer);
}

} // namespace phonarc
