// The soft thick-line scan and its hard low-quality form, for the four octant classes. The
// segment drawer hands S and E oriented so that the segment travels in its class's directions;
// the scan visits the pixels of the stroke's capsule stripe by stripe and hands each one's
// distance to the plot.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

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

inline Err checkAbort(const HostCallInfo& host) {
  return host.checkAbort != nullptr ? host.checkAbort(host.effectHandle) : kErrNone;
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

// One scan of class C from S = (x0, y0) to E = (x1, y1). Returns 0, or the host's non-zero
// abort answer, which stops the scan after the current stripe.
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

  // S and E on the class's major (m) and minor (n) axes.
  const double sm = G::xMajor ? x0 : y0, sn = G::xMajor ? y0 : x0;
  const double em = G::xMajor ? x1 : y1, en = G::xMajor ? y1 : x1;

  const double par = pixelAspectRatio(host);
  const double g =
      sm == em ? 0.0 : std::clamp((sn - en) / (sm - em), -kMaxTrackSlope, kMaxTrackSlope);
  const int32_t m0 = roundHalfUp(sm);
  const double d0 = sm == em ? sn : sn + (m0 - sm) * g;

  if (style.quality != 1) {
    // One pass towards E; round(w) >> 1 pixels on the forward side of the centre, one fewer
    // behind it, all at distance 0.
    const int32_t half = roundHalfUp(w) >> 1;
    int32_t m = m0;
    double track = d0;
    for (;;) {
      const bool inside = sigma > 0 ? m <= em + 0.5 : m >= em - 0.5;
      if (inside) {
        const int32_t nc = roundHalfUp(track);
        const auto visit = [&](int32_t n) {
          if constexpr (G::xMajor)
            plot(st, m, n, 0.0, buffer);
          else
            plot(st, n, m, 0.0, buffer);
        };
        visit(nc);
        for (int32_t i = 1; i <= half; ++i) {
          visit(nc + i);
          if (i < half) visit(nc - i);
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
  // F moves against h on the minor axis and, by the sign of the direction's product στ, along
  // the major axis.
  const double fMajor = sigma * tau * (G::xMajor ? uyPar : ux);
  const double fMinor = G::xMajor ? ux : uyPar;
  // Runs go on through empty pixels until they have passed the segment's minor extent widened
  // by w. That always takes them into the stripe's lit pixels, which hold the centre line's
  // point or a cap's centre, and they leave those only at an empty pixel.
  const double upper = std::max(sn, en) + w;
  const double lower = std::min(sn, en) - w;
  // A stripe that crosses the segment is empty only when the line slips between the pixel
  // centres of a stroke narrower than those (a thin stroke on wide pixels): that ends no pass,
  // unless nothing of this stroke can ever show (a peak alpha of 0).
  const double firstStripe = std::min(sm, em), lastStripe = std::max(sm, em);
  const bool canShow = st.peakAlpha != 0;
  const auto endsPass = [&](int32_t m, bool lit) {
    return !lit && (!canShow || m < firstStripe || m > lastStripe);
  };

  // Plots (m, n) of the stripe whose centre line lies at `track`; true when its alpha is not 0.
  const auto visit = [&](int32_t m, int32_t n, double track) -> bool {
    const double px = G::xMajor ? m : n, py = G::xMajor ? n : m;
    const double hk = (n - track) * kPerp; // ±d⊥
    const double perp = std::fabs(hk);
    const double fm = m + hk * fMajor;
    const double fn = n - hk * fMinor;
    const bool notBeforeS =
        sigma * (fm - sm) >= -kProjectionTolerance && tau * (fn - sn) >= -kProjectionTolerance;
    const bool notBeyondE =
        sigma * (em - fm) >= -kProjectionTolerance && tau * (en - fn) >= -kProjectionTolerance;
    double distance;
    if (notBeforeS && notBeyondE) {
      distance = perp;
    } else {
      const auto capDistance = [&](double cx, double cy) {
        const double ex = (px - cx) * par, ey = py - cy;
        return std::sqrt(ex * ex + ey * ey);
      };
      if (notBeyondE)
        distance = capDistance(x0, y0);
      else if (notBeforeS)
        distance = capDistance(x1, y1);
      else
        distance = std::min(capDistance(x0, y0), capDistance(x1, y1));
    }
    if constexpr (G::xMajor)
      plot(st, m, n, distance, buffer);
    else
      plot(st, n, m, distance, buffer);
    return st.alpha != 0;
  };

  // The centre pixel, then the runs to both sides; true when any pixel got an alpha.
  const auto stripe = [&](int32_t m, double track) -> bool {
    const int32_t nc = roundHalfUp(track);
    bool lit = visit(m, nc, track);
    for (int32_t n = nc + 1;; ++n) {
      const bool on = visit(m, n, track);
      lit = lit || on;
      if (!on && n >= upper) break;
    }
    for (int32_t n = nc - 1;; --n) {
      const bool on = visit(m, n, track);
      lit = lit || on;
      if (!on && n <= lower) break;
    }
    return lit;
  };

  // First pass from m0 away from E through the cap around S, second from m0 + σ towards E;
  // each ends at its first empty stripe beyond the segment. The track moves by g per stripe,
  // never recomputed.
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
