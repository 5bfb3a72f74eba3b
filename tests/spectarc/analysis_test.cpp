// The analysis alone: band edges on each axis, band levels of tones and noise, and the motion of
// levels through attack, release and peak hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/real_fft.h"
#include "analysis/spectrum.h"
#include "declare/params.h"

namespace phonarc::spectarc {
namespace {

constexpr int32_t kFft = 4096;

std::vector<float> sine(double hz, double amplitude = 0.5, int32_t n = kFft) {
  std::vector<float> s(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    s[size_t(i)] = float(amplitude * std::sin(2 * std::numbers::pi * hz * i / kSampleRate));
  return s;
}

// The band levels of one block in dB.
std::vector<double> bandDbs(const std::vector<double>& edges, const std::vector<float>& block) {
  BandAnalyzer analyzer(kFft, edges, -120, 0);
  std::vector<float> levels(size_t(analyzer.bandCount()));
  analyzer.analyze(block, levels);
  std::vector<double> db;
  for (int32_t b = 0; b < analyzer.bandCount(); ++b) db.push_back(analyzer.bandDb(b));
  return db;
}

int32_t bandHolding(const std::vector<double>& edges, double hz) {
  return static_cast<int32_t>(std::upper_bound(edges.begin(), edges.end(), hz) - edges.begin()) - 1;
}

// The transform against its definition: the power of every bin of a random block, at sizes from
// the smallest it takes to the largest the effect uses, within float rounding of the block's
// energy.
TEST(RealFft, GivesThePowerOfEveryBinAtEverySize) {
  for (int32_t n : {8, 16, 64, 512, 4096, 16384}) {
    std::mt19937 rng(static_cast<uint32_t>(n));
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x) v = u(rng);
    RealFft fft(n);
    std::vector<double> power(static_cast<size_t>(n / 2 + 1));
    fft.power(x, power);
    double energy = 0;
    for (float v : x) energy += double(v) * v;
    // A handful of bins by the definition (all of them at the small sizes), and Parseval's sum.
    double sum = 0;
    for (int32_t k = 0; k <= n / 2; ++k) sum += power[size_t(k)] * (k == 0 || k == n / 2 ? 1 : 2);
    EXPECT_NEAR(sum, n * energy, 1e-5 * n * energy) << n;
    const int32_t step = n <= 64 ? 1 : n / 64 + 1;
    for (int32_t k = 0; k <= n / 2; k += step) {
      double re = 0, im = 0;
      for (int32_t j = 0; j < n; ++j) {
        const double a = -2 * std::numbers::pi * double(int64_t{j} * k % n) / n;
        re += x[size_t(j)] * std::cos(a);
        im += x[size_t(j)] * std::sin(a);
      }
      EXPECT_NEAR(power[size_t(k)], re * re + im * im, 1e-5 * energy * n) << n << " bin " << k;
    }
  }
}

TEST(BandEdges, DivideTheRangeOnEachAxis) {
  const auto lin = bandEdges(kScaleLinear, 4, 100, 500);
  EXPECT_EQ(lin, (std::vector<double>{100, 200, 300, 400, 500}));
  const auto log = bandEdges(kScaleLogarithmic, 3, 100, 800);
  ASSERT_EQ(log.size(), 4u);
  for (size_t i = 0; i < log.size(); ++i) EXPECT_NEAR(log[i], 100 * std::exp2(double(i)), 1e-9);
  // Mel: equal steps of 2595 log10(1 + f / 700).
  const auto mel = bandEdges(kScaleMel, 2, 0, 4000);
  const auto m = [](double f) { return 2595 * std::log10(1 + f / 700); };
  ASSERT_EQ(mel.size(), 3u);
  EXPECT_NEAR(m(mel[1]) - m(mel[0]), m(mel[2]) - m(mel[1]), 1e-9);
  // Out-of-order and out-of-range limits are put in order and within 1 Hz .. Nyquist.
  const auto swapped = bandEdges(kScaleLinear, 1, 30000, -5);
  EXPECT_EQ(swapped, (std::vector<double>{1, 22050}));
}

TEST(BandEdges, OctaveFractionsFallOnNotes) {
  struct Case {
    int32_t scale, semitones;
  };
  for (const Case c :
       {Case{kScaleThirdOctave, 4}, Case{kScaleSixthOctave, 2}, Case{kScaleTwelfthOctave, 1}}) {
    const auto edges = bandEdges(c.scale, 0, 55, 1760); // A1 .. A6
    ASSERT_EQ(edges.size(), size_t(5 * 12 / c.semitones + 1)) << c.scale;
    EXPECT_NEAR(edges.front(), 55.0, 1e-9);
    EXPECT_NEAR(edges.back(), 1760.0, 1e-9);
    for (double e : edges) {
      const double semitonesFromA4 = 12 * std::log2(e / 440.0);
      EXPECT_NEAR(semitonesFromA4, std::round(semitonesFromA4), 1e-9) << e;
    }
  }
  // C4 (261.63 Hz) starts a 1/12 octave band when the range begins just below it.
  const auto semis = bandEdges(kScaleTwelfthOctave, 0, 261.0, 300.0);
  EXPECT_NEAR(semis.front(), 440.0 * std::exp2(-9.0 / 12), 1e-9);
}

TEST(BandLevels, ASineLightsItsBandAndNoBandTwoAway) {
  const auto edges = bandEdges(kScaleLogarithmic, 64, 40, 16000);
  for (double hz : {1000.0, 5123.0}) {
    const auto db = bandDbs(edges, sine(hz));
    const int32_t band = bandHolding(edges, hz);
    EXPECT_GT(db[size_t(band)], -20.0) << hz;
    const double floor = -90.0;
    for (size_t b = 0; b < db.size(); ++b) {
      if (std::abs(int32_t(b) - band) >= 2) {
        EXPECT_LT(db[b], floor) << hz << " band " << b;
      }
    }
  }
  // A full-scale sine in a band of one bin reads 0 dB.
  const double bin = kSampleRate / kFft;
  const std::vector<double> one{bin * 92.5, bin * 93.5};
  EXPECT_NEAR(bandDbs(one, sine(bin * 93, 1.0))[0], 0.0, 0.1);
}

TEST(BandLevels, ASweepMovesThePeakAlongTheLogAxisAtItsRate) {
  // An exponential sweep from 100 Hz to 10 kHz over 10 s climbs log(hi / lo) evenly: on a
  // logarithmic axis of 40 bands over the same range, 4 bands a second.
  const auto edges = bandEdges(kScaleLogarithmic, 40, 100, 10000);
  const double seconds = 10;
  for (double t = 0.5; t < seconds; t += 1.0) {
    std::vector<float> block(kFft);
    for (int32_t i = 0; i < kFft; ++i) {
      // The phase of f(t) = 100 * 100^(t / T).
      const double ti = t + (i - kFft / 2) / kSampleRate;
      const double k = std::log(100.0) / seconds;
      const double phase = 2 * std::numbers::pi * 100 * (std::exp(k * ti) - 1) / k;
      block[size_t(i)] = float(0.5 * std::sin(phase));
    }
    const auto db = bandDbs(edges, block);
    const auto peak = std::max_element(db.begin(), db.end()) - db.begin();
    EXPECT_NEAR(double(peak), 4.0 * t, 1.0) << "at " << t << " s";
  }
}

// Mean band levels over many blocks of noise, against the first band's.
std::vector<double> noiseShape(bool pink) {
  const auto edges = bandEdges(kScaleThirdOctave, 0, 100, 10000);
  std::mt19937 rng(7);
  std::normal_distribution<double> normal(0, 0.1);
  std::vector<double> sum(edges.size() - 1, 0.0);
  constexpr int kBlocks = 64;
  // Pink by the Voss-McCartney sum of 16 held random rows.
  double rows[16] = {};
  double running = 0;
  int64_t counter = 0;
  for (int b = 0; b < kBlocks; ++b) {
    std::vector<float> block(kFft);
    for (auto& s : block) {
      if (!pink) {
        s = float(normal(rng));
        continue;
      }
      ++counter;
      const int row = std::countr_zero(static_cast<uint64_t>(counter)) % 16;
      running -= rows[row];
      rows[row] = normal(rng);
      running += rows[row];
      s = float((running + normal(rng)) / 4);
    }
    const auto db = bandDbs(edges, block);
    for (size_t i = 0; i < db.size(); ++i) sum[i] += std::pow(10.0, db[i] / 10) / kBlocks;
  }
  std::vector<double> shape;
  for (double p : sum) shape.push_back(10 * std::log10(p / sum[0]));
  return shape;
}

TEST(BandLevels, WhiteNoiseIsFlatAndPinkFallsThreeDecibelsAnOctave) {
  // Bands are third octaves from 110 Hz to 9.9 kHz: 19 bands, 6.33 octaves. Within 1.5 dB of
  // the line (the spread of 64 blocks in the narrowest band).
  const auto white = noiseShape(false);
  const auto pink = noiseShape(true);
  ASSERT_EQ(white.size(), 19u);
  for (size_t b = 0; b < white.size(); ++b) {
    EXPECT_NEAR(white[b], 0.0, 1.5) << "white, band " << b;
    EXPECT_NEAR(pink[b], -3.0 * double(b) / 3.0, 1.5) << "pink, band " << b;
  }
}

TEST(Motion, ABurstRisesWithinTheAttackAndFallsByTheReleaseCurve) {
  // Hops of 441 samples are 10 ms: a 30 ms attack and a 200 ms release.
  const Motion motion{-60, 0, 30, 200, 0};
  Follower follower(motion, 441, 1);
  const float on[] = {1.0f}, off[] = {0.0f};
  for (int i = 0; i < 3; ++i) follower.step(on, 100);
  // After one attack time, 1 - 1/e of the way.
  EXPECT_NEAR(follower.levels()[0], 1 - std::exp(-1.0), 1e-6);
  for (int i = 0; i < 27; ++i) follower.step(on, 100);
  EXPECT_GT(follower.levels()[0], 0.99f);
  const float top = follower.levels()[0];
  for (int i = 1; i <= 40; ++i) {
    follower.step(off, 100);
    EXPECT_NEAR(follower.levels()[0], top * std::exp(-10.0 * i / 200.0), 1e-5) << i;
  }
  // No attack: the level jumps.
  Follower instant({-60, 0, 0, 200, 0}, 441, 1);
  instant.step(on, 0);
  EXPECT_EQ(instant.levels()[0], 1.0f);
}

TEST(Motion, APeakHoldsThenFallsAlongTheRelease) {
  const Motion motion{-60, 0, 0, 100, 50}; // hold 5 hops of 10 ms
  const float on[] = {1.0f}, off[] = {0.0f};
  for (int32_t ageOfBurst : {3, 5, 8}) {
    Follower f(motion, 441, 1);
    for (int32_t age = 20; age >= 0; --age) f.step(age == ageOfBurst ? on : off, age);
    const double expected = ageOfBurst <= 5 ? 1.0 : std::exp(-10.0 * (ageOfBurst - 5) / 100.0);
    EXPECT_NEAR(f.peaks()[0], expected, 1e-5) << ageOfBurst;
  }
}

TEST(Motion, TheHistoryCoversTheReleaseAndTheHold) {
  EXPECT_EQ(historyHops({-60, 0, 0, 0, 0}, 1024), 1);
  const int32_t hops = historyHops({-60, 0, 20, 300, 100}, 441);
  // ln(1000) * 300 ms + 100 ms = 2172 ms, in 10 ms hops, and the frame's own.
  EXPECT_EQ(hops, 1 + 218);
}

} // namespace
} // namespace phonarc::spectarc
