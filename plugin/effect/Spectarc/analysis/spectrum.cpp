/*
 * Turns blocks of samples into band levels in 0 .. 1 and gives those levels their motion. The
 * edges from bandEdges become FFT bin ranges in BandAnalyzer's constructor; analyze() then fills
 * bandPower_, which bandDb and bandEnergyDb read, so they answer for the latest block. Follower
 * takes the levels hop by hop, oldest first, and keeps its state between steps, while historyHops
 * says how many hops to run so that its start from zero hardly shows.
 */
#include "analysis/spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace phonarc::spectarc {
namespace {

constexpr double kA4 = 440.0;

double melOf(double hz) {
  return 2595.0 * std::log10(1.0 + hz / 700.0);
}
double hzOfMel(double mel) {
  return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
}

// Semitones per band of an octave-fraction scale; 0 for the others.
int32_t semitonesPerBand(int32_t scale) {
  switch (scale) {
  case kAxisThirdOctave:
    return 4;
  case kAxisSixthOctave:
    return 2;
  case kAxisTwelfthOctave:
    return 1;
  default:
    return 0;
  }
}

} // namespace

std::vector<double> bandEdges(int32_t scale, int32_t bands, double lowestHz, double highestHz) {
  // Limits that are not finite fall back to the ends of 1 .. 22050 Hz, and reversed ones are
  // swapped, so the edges ascend and the logarithms below never see zero.
  const double nyquist = kSampleRate / 2;
  double lo = std::clamp(std::isfinite(lowestHz) ? lowestHz : 1.0, 1.0, nyquist);
  double hi = std::clamp(std::isfinite(highestHz) ? highestHz : nyquist, 1.0, nyquist);
  if (hi < lo) std::swap(lo, hi);
  std::vector<double> edges;
  if (const int32_t step = semitonesPerBand(scale); step != 0) {
    // Notes k semitones from A4; a little slack so that a range given in rounded note
    // frequencies keeps its end notes.
    const double first = std::ceil(12.0 * std::log2(lo / kA4) / step - 1e-6);
    // For thirds of an octave from 40 to 16000 Hz, k runs from -10 (43.65 Hz) to 15 (14080 Hz): 26
    // edges, 25 bands.
    const double last = std::floor(12.0 * std::log2(hi / kA4) / step + 1e-6);
    for (double k = first; k <= last; ++k) edges.push_back(kA4 * std::exp2(k * step / 12.0));
    // With fewer than two notes in range a single band remains, at least one step wide, so its top
    // may lie above hi.
    if (edges.size() < 2) edges = {lo, std::max(hi, lo * std::exp2(step / 12.0))};
    return edges;
  }
  const int32_t n = std::max(bands, 1);
  edges.resize(size_t(n) + 1);
  for (int32_t i = 0; i <= n; ++i) {
    const double t = double(i) / n;
    switch (scale) {
    case kAxisLinear:
      edges[i] = lo + (hi - lo) * t;
      break;
    case kAxisMel:
      edges[i] = hzOfMel(melOf(lo) + (melOf(hi) - melOf(lo)) * t);
      break;
    default:
      // Equal ratios: 40 to 16000 Hz in 64 bands makes each edge about 1.098 times the one before.
      edges[i] = lo * std::pow(hi / lo, t);
      break;
    }
  }
  return edges;
}

int32_t historyHops(const Motion& motion, int32_t hopSamples) {
  const double msPerHop = 1000.0 * hopSamples / kSampleRate;
  // An exponential takes ln 1000, about 6.9 time constants, to shrink to a thousandth. Release 300
  // ms, no hold and hops of 2048 samples (46.4 ms) give 2072 ms, so 45 hops and the frame's own:
  // 46.
  const double settle = std::log(1000.0) * std::max(motion.attackMs, motion.releaseMs);
  const double span = std::min(std::max(motion.holdMs, 0.0) + settle, 20000.0);
  return 1 + static_cast<int32_t>(std::ceil(std::max(span, 0.0) / msPerHop));
}

BandAnalyzer::BandAnalyzer(int32_t fftSize, std::span<const double> edges, double floorDb,
                           double ceilingDb)
    : size_(fftSize), floorDb_(floorDb), ceilingDb_(ceilingDb), window_(size_t(fftSize)),
      windowed_(size_t(fftSize)), power_(size_t(fftSize) / 2 + 1), fft_(fftSize) {
  double sum = 0, squares = 0;
  // cos x by turning a unit vector step by step (its rounding stays far below float's), and
  // cos 2x and cos 3x from it: two cosines in all.
  const double stepCos = std::cos(2 * std::numbers::pi / size_);
  const double stepSin = std::sin(2 * std::numbers::pi / size_);
  double c1 = 1, s1 = 0;
  for (int32_t i = 0; i < size_; ++i) {
    const double c2 = 2 * c1 * c1 - 1, c3 = 2 * c1 * c2 - c1;
    const double w = 0.35875 - 0.48829 * c1 + 0.14128 * c2 - 0.01168 * c3;
    window_[i] = static_cast<float>(w);
    sum += w;
    squares += w * w;
    // The sine's update still needs the old cosine, so the new one waits here.
    const double turned = c1 * stepCos - s1 * stepSin;
    s1 = s1 * stepCos + c1 * stepSin;
    c1 = turned;
  }
  // A bin of a sine of amplitude A holds (A sum / 2)^2; the mean over a band is scaled by the
  // window's noise bandwidth so that noise and a one-bin sine read alike.
  scale_ = 4.0 / (sum * sum);
  noiseBins_ = size_ * squares / (sum * sum);
  const double binHz = kSampleRate / size_;
  const int32_t bins = size_ / 2 + 1;
  for (size_t b = 0; b + 1 < edges.size(); ++b) {
    // Rounding both edges up gives a bin on a shared edge to the upper band alone. At 4096 points,
    // 100 to 120 Hz is 9.29 to 11.15 bins, which holds bins 10 and 11.
    const double lo = edges[b] / binHz, hi = edges[b + 1] / binHz;
    Band band{std::clamp(static_cast<int32_t>(std::ceil(lo)), 0, bins),
              std::clamp(static_cast<int32_t>(std::ceil(hi)), 0, bins), std::sqrt(lo * hi),
              std::max(hi - lo, 0.0)};
    if (hi <= lo) band.end = band.first;
    // The width must equal the divisor of the mean in analyze(), so that bandEnergyDb gets the
    // bins' sum back.
    if (band.end > band.first) band.width = band.end - band.first;
    bands_.push_back(band);
  }
  bandPower_.assign(bands_.size(), 0.0);
}

void BandAnalyzer::analyze(std::span<const float> block, std::span<float> levels) {
  for (int32_t i = 0; i < size_; ++i) windowed_[i] = block[i] * window_[i];
  fft_.power(windowed_, power_);
  const int32_t last = size_ / 2;
  for (size_t b = 0; b < bands_.size(); ++b) {
    const Band& band = bands_[b];
    double p = 0;
    if (band.end > band.first) {
      for (int32_t k = band.first; k < band.end; ++k) p += power_[k];
      p /= band.end - band.first;
    } else {
      const double c = std::clamp(band.centre, 0.0, double(last));
      // Stopping at last - 1 keeps k + 1 inside power_; a centre at the top bin then gets f = 1.
      const int32_t k = std::min(static_cast<int32_t>(c), last - 1);
      const double f = c - k;
      p = power_[k] * (1 - f) + power_[k + 1] * f;
    }
    bandPower_[b] = p * scale_;
    const double db = bandDb(static_cast<int32_t>(b));
    const double span = ceilingDb_ - floorDb_;
    // From -72 to 0 dB, -36 dB maps to 0.5. A ceiling not above the floor turns the mapping into a
    // switch at the ceiling.
    const double v = span > 0 ? (db - floorDb_) / span : (db >= ceilingDb_ ? 1.0 : 0.0);
    levels[b] = static_cast<float>(std::clamp(v, 0.0, 1.0));
  }
}

double BandAnalyzer::bandDb(int32_t band) const {
  // The tiny addend makes silence read -300 dB instead of minus infinity.
  return 10.0 * std::log10(bandPower_[size_t(band)] + 1e-30);
}

double BandAnalyzer::bandEnergyDb(int32_t band) const {
  const double energy = bandPower_[size_t(band)] * bands_[size_t(band)].width / noiseBins_;
  return 10.0 * std::log10(energy + 1e-30);
}

Follower::Follower(const Motion& motion, int32_t hopSamples, int32_t bands)
    : level_(size_t(bands), 0.0f), peak_(size_t(bands), 0.0f) {
  const double hopMs = 1000.0 * hopSamples / kSampleRate;
  // The share of the distance covered in one hop; a time of zero gives 1, which reaches the target
  // at once.
  rise_ = motion.attackMs > 0 ? 1.0 - std::exp(-hopMs / motion.attackMs) : 1.0;
  fall_ = motion.releaseMs > 0 ? 1.0 - std::exp(-hopMs / motion.releaseMs) : 1.0;
  holdHops_ = static_cast<int32_t>(std::floor(std::max(motion.holdMs, 0.0) / hopMs));
  fallPerHop_ = 1.0 - fall_;
}

void Follower::step(std::span<const float> levels, int32_t age) {
  // Peaks are stored as they will stand at the frame, already faded for their age, so a plain
  // maximum compares them. With 10 hold hops and a factor of 0.857, a level of age 12 counts 0.73.
  const double held = age <= holdHops_ ? 1.0 : std::pow(fallPerHop_, age - holdHops_);
  for (size_t b = 0; b < level_.size(); ++b) {
    const double target = levels[b], y = level_[b];
    const double next = y + (target - y) * (target > y ? rise_ : fall_);
    level_[b] = static_cast<float>(next);
    peak_[b] = std::max(peak_[b], static_cast<float>(next * held));
  }
}

} // namespace phonarc::spectarc
