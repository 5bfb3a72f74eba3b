// What every scan of a segment shares, the module's and the reference alike: the four octant
// classes and the one dispatch over them, the limits that keep a scan finite, the segment set up
// on its class's axes, the distance of a pixel from the stroke's capsule, and the soft scan's
// two passes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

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

// The four octant classes. Each travels upwards (smaller y) or horizontally:
//   rightUp: x-major, rightwards, y non-increasing
//   leftUp:  x-major, leftwards, y decreasing
//   upRight: y-major, upwards, x non-decreasing
//   upLeft:  y-major, upwards, x non-increasing
enum class ScanClass : uint8_t { rightUp, leftUp, upRight, upLeft };

// Major axis, σ (the major step from S towards E) and τ (the minor direction from S to E).
template <ScanClass C> struct ScanGeometry {
  static constexpr bool xMajor = C == ScanClass::rightUp || C == ScanClass::leftUp;
  static constexpr int sigma = C == ScanClass::rightUp ? 1 : -1;
  static constexpr int tau = C == ScanClass::upRight ? 1 : -1;
};

template <ScanClass C> using ScanClassTag = std::integral_constant<ScanClass, C>;

// The one place a run-time class becomes a compile-time one: calls f(ScanClassTag<c>{}).
template <class F> decltype(auto) withScanClass(ScanClass c, F&& f) {
  switch (c) {
  case ScanClass::rightUp:
    return f(ScanClassTag<ScanClass::rightUp>{});
  case ScanClass::leftUp:
    return f(ScanClassTag<ScanClass::leftUp>{});
  case ScanClass::upRight:
    return f(ScanClassTag<ScanClass::upRight>{});
  case ScanClass::upLeft:
    break;
  }
  return f(ScanClassTag<ScanClass::upLeft>{});
}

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

[[nodiscard]] inline Err checkAbort(const HostCallInfo& host) {
  return host.checkAbort != nullptr ? host.checkAbort(host.effectHandle) : kErrNone;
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

// S and E on the class's major (m) and minor (n) axes, and the track: the centre line's minor
// coordinate d0 in the first stripe m0, moving by g per stripe and never recomputed.
struct ClassAxes {
  double sm, sn, em, en;
  double g;
  int32_t m0;
  double d0;
};

template <ScanClass C> ClassAxes classAxes(double x0, double y0, double x1, double y1) {
  using G = ScanGeometry<C>;
  ClassAxes a{};
  a.sm = G::xMajor ? x0 : y0;
  a.sn = G::xMajor ? y0 : x0;
  a.em = G::xMajor ? x1 : y1;
  a.en = G::xMajor ? y1 : x1;
  a.g = a.sm == a.em ? 0.0
                     : std::clamp((a.sn - a.en) / (a.sm - a.em), -kMaxTrackSlope, kMaxTrackSlope);
  a.m0 = roundHalfUp(a.sm);
  a.d0 = a.sm == a.em ? a.sn : a.sn + (a.m0 - a.sm) * a.g;
  return a;
}

// What the distance of a soft stripe's pixel depends on: the ends as given and on the class's
// axes, par, and the factors that turn a signed minor offset h into the perpendicular distance
// (kPerp) and into the offsets from the pixel to its projection F on the line (fMajor, fMinor).
struct CapsuleFrame {
  double x0, y0, x1, y1;
  double sm, sn, em, en;
  double par, kPerp, fMajor, fMinor;
};

template <ScanClass C>
CapsuleFrame capsuleFrame(double x0, double y0, double x1, double y1, const ClassAxes& a,
                          double par) {
  using G = ScanGeometry<C>;
  // Unit direction in the aspect-corrected plane (x scaled by par): d⊥·uy/par horizontally,
  // d⊥·ux vertically.
  const double dxs = x0 - x1, dys = y0 - y1;
  const double len = std::sqrt(dys * dys + (dxs * par) * (dxs * par));
  const double inv = len == 0.0 ? 0.0 : 1.0 / len;
  const double ux = std::fabs(dxs) * par * inv;
  const double uy = std::fabs(dys) * inv;
  const double kPerp = G::xMajor ? ux : par * uy;
  const double uyPar = uy / par;
  // F moves against h on the minor axis and, by the sign of the direction's product στ, along
  // the major axis.
  const double fMajor = G::sigma * G::tau * (G::xMajor ? uyPar : ux);
  const double fMinor = G::xMajor ? ux : uyPar;
  return CapsuleFrame{x0, y0, x1, y1, a.sm, a.sn, a.em, a.en, par, kPerp, fMajor, fMinor};
}

// The distance of (m, n) in the stripe whose centre line lies at `track`: from the core segment
// where the pixel's projection falls between the ends, else from the nearer cap's centre.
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

// Where a soft stripe's runs go on to: through empty pixels until they have passed the
// segment's minor extent widened by w. That always takes them into the stripe's lit pixels,
// which hold the centre line's point or a cap's centre, and they leave those only at an empty
// pixel.
struct RunBounds {
  double lower, upper;
};
inline RunBounds runBounds(const ClassAxes& a, double w) {
  return RunBounds{std::min(a.sn, a.en) - w, std::max(a.sn, a.en) + w};
}

// When an empty stripe ends a soft pass. A stripe that crosses the segment is empty only when
// the line slips between the pixel centres of a stroke narrower than those (a thin stroke on
// wide pixels): that ends no pass, unless nothing of this stroke can ever show (a peak alpha
// of 0).
struct SoftPassEnd {
  double firstStripe, lastStripe;
  bool canShow;
  template <class Pixel>
  SoftPassEnd(const ClassAxes& a, const PlotState<Pixel>& st)
      : firstStripe(std::min(a.sm, a.em)), lastStripe(std::max(a.sm, a.em)),
        canShow(st.peakAlpha != 0) {}
  bool insideSegment(int32_t m) const { return m >= firstStripe && m <= lastStripe; }
  bool operator()(int32_t m, bool lit) const {
    return !lit && (!canShow || m < firstStripe || m > lastStripe);
  }
};

// The soft scan's two passes: the first from m0 away from E through the cap around S, the
// second from m0 + σ towards E; each ends at its first empty stripe beyond the segment.
// `stripe(m, track)` draws one stripe and tells whether it was lit; the host's abort check
// follows every stripe.
template <int sigma, class Stripe>
[[nodiscard]] Err runSoftPasses(const HostCallInfo& host, const ClassAxes& a, Stripe& stripe,
                                const SoftPassEnd& endsPass) {
  int32_t m = a.m0;
  double track = a.d0;
  for (;;) {
    const bool lit = stripe(m, track);
    if (const Err e = checkAbort(host)) return e;
    if (endsPass(m, lit)) break;
    m -= sigma;
    track += -sigma * a.g;
  }
  m = a.m0 + sigma;
  track = a.d0 + sigma * a.g;
  for (;;) {
    const bool lit = stripe(m, track);
    if (const Err e = checkAbort(host)) return e;
    if (endsPass(m, lit)) break;
    m += sigma;
    track += sigma * a.g;
  }
  return kErrNone;
}

} // namespace phonarc
