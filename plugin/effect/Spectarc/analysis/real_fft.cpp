#include "analysis/real_fft.h"

#include <cmath>
#include <numbers>

namespace phonarc::spectarc {
namespace {

// The h butterflies of a block: a + c, and (a - c) turned by the twiddle of j.
void butterflies(float* __restrict__ ar, float* __restrict__ ai, float* __restrict__ cr,
                 float* __restrict__ ci, const float* __restrict__ wr, const float* __restrict__ wi,
                 int32_t h) {
  for (int32_t j = 0; j < h; ++j) {
    const float xr = ar[j], xi = ai[j], yr = cr[j], yi = ci[j];
    const float dr = xr - yr, di = xi - yi;
    ar[j] = xr + yr;
    ai[j] = xi + yi;
    cr[j] = dr * wr[j] - di * wi[j];
    ci[j] = dr * wi[j] + di * wr[j];
  }
}

// e^(-2 pi i k / period) for k from 0 to count - 1, by turning a unit vector step by step in
// double precision (its rounding stays far below float's over these counts): one cosine and one
// sine in all, not one of each for every k.
void turns(int32_t period, int32_t count, std::vector<float>& re, std::vector<float>& im) {
  const double a = -2 * std::numbers::pi / period;
  const double stepCos = std::cos(a), stepSin = std::sin(a);
  double c = 1, s = 0;
  for (int32_t k = 0; k < count; ++k) {
    re.push_back(static_cast<float>(c));
    im.push_back(static_cast<float>(s));
    const double turned = c * stepCos - s * stepSin;
    s = s * stepCos + c * stepSin;
    c = turned;
  }
}

} // namespace

RealFft::RealFft(int32_t size)
    : size_(size), half_(size / 2), re_(size_t(half_)), im_(size_t(half_)) {
  // Stages of spans half_ / 2, half_ / 4, ... 4 (the radix-4 step does spans 2 and 1); the
  // twiddles of span h are every (half_ / 2 / h)-th of the first stage's.
  std::vector<float> firstRe, firstIm;
  turns(half_, half_ / 2, firstRe, firstIm);
  for (int32_t h = half_ / 2; h >= 4; h /= 2)
    for (int32_t j = 0, stride = half_ / 2 / h; j < h; ++j) {
      stageRe_.push_back(firstRe[size_t(j * stride)]);
      stageIm_.push_back(firstIm[size_t(j * stride)]);
    }
  int32_t bits = 0;
  while ((1 << bits) < half_) ++bits;
  order_.assign(size_t(half_), 0);
  for (int32_t i = 1; i < half_; ++i)
    order_[size_t(i)] = (order_[size_t(i >> 1)] >> 1) | ((i & 1) << (bits - 1));
  turns(size_, half_ / 2 + 1, splitRe_, splitIm_);
}

void RealFft::power(std::span<const float> block, std::span<double> power) {
  const int32_t n = half_;
  float* const re = re_.data();
  float* const im = im_.data();
  for (int32_t i = 0; i < n; ++i) {
    re[i] = block[size_t(2 * i)];
    im[i] = block[size_t(2 * i + 1)];
  }
  // Decimation in frequency: each stage's butterflies of span h share the twiddles of j.
  const float* twRe = stageRe_.data();
  const float* twIm = stageIm_.data();
  for (int32_t h = n / 2; h >= 4; h /= 2) {
    for (int32_t b = 0; b < n; b += 2 * h)
      butterflies(re + b, im + b, re + b + h, im + b + h, twRe, twIm, h);
    twRe += h;
    twIm += h;
  }
  // Spans 2 and 1 at once: twiddles 1 and -i, then 1.
  for (int32_t b = 0; b + 3 < n; b += 4) {
    const float r0 = re[b], r1 = re[b + 1], r2 = re[b + 2], r3 = re[b + 3];
    const float i0 = im[b], i1 = im[b + 1], i2 = im[b + 2], i3 = im[b + 3];
    const float ar = r0 + r2, ai = i0 + i2, br = r1 + r3, bi = i1 + i3;
    const float cr = r0 - r2, ci = i0 - i2, dr = i1 - i3, di = r3 - r1; // (x1 - x3) * -i
    re[b] = ar + br;
    im[b] = ai + bi;
    re[b + 1] = ar - br;
    im[b + 1] = ai - bi;
    re[b + 2] = cr + dr;
    im[b + 2] = ci + di;
    re[b + 3] = cr - dr;
    im[b + 3] = ci - di;
  }
  if (n == 2) { // no radix-4 step: a single butterfly
    const float r0 = re[0], i0 = im[0];
    re[0] = r0 + re[1];
    im[0] = i0 + im[1];
    re[1] = r0 - re[1];
    im[1] = i0 - im[1];
  }
  // Z_k (bit-reversed in re, im) holds the even samples' transform E_k plus i times the odd
  // ones' O_k: E_k = (Z_k + conj Z_{n-k}) / 2, O_k = (Z_k - conj Z_{n-k}) / 2i, and
  // X_k = E_k + W^k O_k, X_{n-k} = conj(E_k - W^k O_k).
  const int32_t* order = order_.data();
  {
    const double z0r = re[order[0]], z0i = im[order[0]];
    power[0] = (z0r + z0i) * (z0r + z0i);
    power[size_t(n)] = (z0r - z0i) * (z0r - z0i);
  }
  for (int32_t k = 1; k <= n / 2; ++k) {
    const int32_t p = order[k], q = order[n - k];
    const float zr = re[p], zi = im[p], wr = re[q], wi = -im[q]; // w = conj Z_{n-k}
    const float er = 0.5f * (zr + wr), ei = 0.5f * (zi + wi);
    // (Z - conj Z') / 2i = (di - i dr) / 2 with d = Z - conj Z'.
    const float orr = 0.5f * (zi - wi), oi = -0.5f * (zr - wr);
    const float tr = orr * splitRe_[size_t(k)] - oi * splitIm_[size_t(k)];
    const float ti = orr * splitIm_[size_t(k)] + oi * splitRe_[size_t(k)];
    const double xr = double(er) + tr, xi = double(ei) + ti;
    power[size_t(k)] = xr * xr + xi * xi;
    const double yr = double(er) - tr, yi = double(ei) - ti;
    power[size_t(n - k)] = yr * yr + yi * yi;
  }
}

} // namespace phonarc::spectarc
