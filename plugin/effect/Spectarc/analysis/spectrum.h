// The analysis behind the spectrum styles: band edges on the chosen frequency axis, the level of
// each band from one windowed FFT, and the motion of the levels (attack, release, peak hold)
// worked out from the frame's time alone. Plain computation on the standard library alone: no
// host calls. The command builds it in too, so that what follows the sound there moves as the
// effect's bars do.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/real_fft.h"

namespace phonarc::spectarc {

inline constexpr double kSampleRate = 44100.0;

// Frequency axis: 1 linear, 2 logarithmic, 3 mel, 4/5/6 octave fractions 1/3, 1/6, 1/12 (the
// numbers of the "Frequency Scale" choices).
// The octave fractions put their edges on the equal-tempered notes (A4 = 440 Hz, every 4, 2 or
// 1 semitones) from the first at or above the lowest frequency to the last at or below the
// highest; their band count follows from that range. The other scales divide the range into
// `bands` bands.
inline constexpr int32_t kAxisLinear = 1, kAxisLogarithmic = 2, kAxisMel = 3, kAxisThirdOctave = 4,
                         kAxisSixthOctave = 5, kAxisTwelfthOctave = 6;
std::vector<double> bandEdges(int32_t scale, int32_t bands, double lowestHz, double highestHz);

// The level range and motion, in the units the parameters give them.
struct Motion {
  double floorDb, ceilingDb;
  double attackMs, releaseMs, holdMs;
};

// How far back a frame looks: enough hops for the release to fall from full height to below a
// thousandth, after the hold, and for the attack to settle; at least one.
int32_t historyHops(const Motion& motion, int32_t hopSamples);

// One FFT size's analysis of mono sample blocks into band levels, each mapped from the floor to
// the ceiling onto 0 .. 1. The window is the four-term Blackman-Harris, whose side lobes stay
// below -92 dB, so a tone lights no band two away. A band's power is the mean power of the FFT
// bins whose centres it holds (scaled so that white noise reads the same in every band, and a
// full-scale sine 0 dB in a band of one bin); a band narrower than a bin takes the power
// interpolated at its centre.
class BandAnalyzer {
public:
  BandAnalyzer(int32_t fftSize, std::span<const double> edges, double floorDb, double ceilingDb);

  int32_t fftSize() const { return size_; }
  int32_t bandCount() const { return static_cast<int32_t>(bands_.size()); }
  // `block` holds fftSize() samples in -1 .. 1; `levels` gets bandCount() values.
  void analyze(std::span<const float> block, std::span<float> levels);
  // The level of a band in dB before mapping (for checks and the analysis behind motion).
  double bandDb(int32_t band) const;
  // The energy in a band after analyze(), in dB of full scale: its bins' power summed over the
  // window's noise bandwidth, so that a full-scale sine anywhere inside the band reads 0 dB
  // whatever the band's width.
  double bandEnergyDb(int32_t band) const;

private:
  struct Band {
    int32_t first, end; // bins [first, end); empty: interpolated at `centre` (in bins)
    double centre;
    double width; // in bins
  };
  int32_t size_;
  double floorDb_, ceilingDb_, scale_;
  double noiseBins_; // the window's noise bandwidth, in bins
  std::vector<float> window_;
  std::vector<float> windowed_;
  std::vector<double> power_;
  std::vector<Band> bands_;
  std::vector<double> bandPower_;
  RealFft fft_;
};

// Attack and release on levels in 0 .. 1, step by step at a fixed hop: rising levels approach
// their target with the attack's time constant, falling ones with the release's. The peak of a
// band holds for the hold time, then falls along the release curve.
class Follower {
public:
  Follower(const Motion& motion, int32_t hopSamples, int32_t bands);

  // Takes the levels of the next hop; `age` is how many hops before the frame it lies.
  void step(std::span<const float> levels, int32_t age);
  std::span<const float> levels() const { return level_; }
  std::span<const float> peaks() const { return peak_; }

private:
  double rise_, fall_; // per hop, the part of the distance covered
  int32_t holdHops_;
  double fallPerHop_; // the peak's factor per hop after the hold
  std::vector<float> level_, peak_;
};

} // namespace phonarc::spectarc
