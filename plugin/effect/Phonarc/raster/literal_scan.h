// The literal soft and hard scans: every stripe's runs walk the whole widened minor extent and
// stop only at an empty pixel beyond it, on the buffer or off it. Kept as the reference the
// fast scan of scan.h must match pixel for pixel, abort check for abort check; only the tests
// and the benchmark use it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/numeric.h"
#include "host/records.h"
#include "raster/plot.h"
#include "raster/scan.h"
#include "raster/stroke_style.h"

namespace phonarc {

// One scan of class C from S = (x0, y0) to E = (x1, y1). Returns 0, or the host's non-zero
// abort answer, which stops the scan after the current stripe.
template <ScanClass C, class Pixel, class Plot = PixelPlot>
Err literalScanSegment(const HostCallInfo& host, double x0, double y0, double x1, double y1,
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

  return runSoftPasses<sigma>(host, m0, d0, g, stripe, endsPass);
}

// The literal scans as a drawer policy, for the tests and the benchmark.
struct LiteralScan {
  template <ScanClass C, class Pixel, class Plot>
  Err run(const HostCallInfo& host, double x0, double y0, double x1, double y1,
          const StrokeStyle<Pixel>& style, const PixelBuffer& buffer, Plot plot) const {
    return literalScanSegment<C>(host, x0, y0, x1, y1, style, buffer, plot);
  }
};

} // namespace phonarc
