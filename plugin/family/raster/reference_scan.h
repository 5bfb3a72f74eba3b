// The reference scans, soft and hard: every stripe's runs walk the whole widened minor extent
// and stop only at an empty pixel beyond it, on the buffer or off it. The module's scan
// (raster/scan.h) must match them pixel for pixel, abort check for abort check; only the tests
// and the benchmark use them. They share the class geometry, the capsule distance and the two
// soft passes with the module's scan, which skips what these walk.
#pragma once

#include <cstdint>

#include "host/numeric.h"
#include "host/records.h"
#include "raster/plot.h"
#include "raster/prepared_stroke.h"
#include "raster/scan_geometry.h"
#include "raster/stroke_style.h"

namespace phonarc {

// One scan of class C from S = (x0, y0) to E = (x1, y1). Returns 0, or the host's non-zero
// abort answer, which stops the scan after the current stripe.
template <ScanClass C, class Pixel, class Plot = PixelPlot>
[[nodiscard]] Err referenceScanSegment(const HostCallInfo& host, double x0, double y0, double x1,
                                       double y1, const StrokeStyle<Pixel>& style,
                                       const PixelBuffer& buffer, Plot plot = {}) {
  using G = ScanGeometry<C>;
  constexpr int sigma = G::sigma;
  if (!isScannable(x0, y0, x1, y1, style, buffer)) return kErrNone;

  PlotState<Pixel> st =
      preparePlotState(style.width, style.softness, style.insideColor, style.outsideColor);
  const double w = st.width;
  const ClassAxes a = classAxes<C>(x0, y0, x1, y1);

  // (m, n) on the class's axes, plotted; true when its alpha is not 0.
  const auto visit = [&](int32_t m, int32_t n, double distance) -> bool {
    if constexpr (G::xMajor)
      plot(st, m, n, distance, buffer);
    else
      plot(st, n, m, distance, buffer);
    return st.alpha != 0;
  };

  if (style.quality != 1) {
    // One pass towards E; round(w) >> 1 pixels on the forward side of the centre, one fewer
    // behind it, all at distance 0.
    const int32_t half = roundHalfUp(w) >> 1;
    int32_t m = a.m0;
    double track = a.d0;
    for (;;) {
      const bool inside = sigma > 0 ? m <= a.em + 0.5 : m >= a.em - 0.5;
      if (inside) {
        const int32_t nc = roundHalfUp(track);
        visit(m, nc, 0.0);
        for (int32_t i = 1; i <= half; ++i) {
          visit(m, nc + i, 0.0);
          if (i < half) visit(m, nc - i, 0.0);
        }
      }
      if (const Err e = checkAbort(host)) return e;
      if (!inside) return kErrNone;
      m += sigma;
      track += sigma * a.g;
    }
  }

  const CapsuleFrame frame = capsuleFrame<C>(x0, y0, x1, y1, a, pixelAspectRatio(host));
  const RunBounds bounds = runBounds(a, w);
  const SoftPassEnd end(a, st);

  // The centre pixel, then the runs to both sides; true when any pixel got an alpha.
  const auto stripe = [&](int32_t m, double track) -> bool {
    const auto at = [&](int32_t n) { return visit(m, n, capsuleDistance<C>(frame, m, n, track)); };
    const int32_t nc = roundHalfUp(track);
    bool lit = at(nc);
    for (int32_t n = nc + 1;; ++n) {
      const bool on = at(n);
      lit = lit || on;
      if (!on && n >= bounds.upper) break;
    }
    for (int32_t n = nc - 1;; --n) {
      const bool on = at(n);
      lit = lit || on;
      if (!on && n <= bounds.lower) break;
    }
    return lit;
  };

  return runSoftPasses<sigma>(host, a, stripe, end);
}

// The reference scans as a drawer policy, for the tests and the benchmark: of the prepared
// stroke they take only the style.
struct ReferenceScan {
  template <ScanClass C, class Pixel, class Plot>
  [[nodiscard]] Err run(const HostCallInfo& host, double x0, double y0, double x1, double y1,
                        const PreparedStroke<Pixel>& stroke, const PixelBuffer& buffer,
                        Plot plot) const {
    return referenceScanSegment<C>(host, x0, y0, x1, y1, stroke.style, buffer, plot);
  }
};

} // namespace phonarc
