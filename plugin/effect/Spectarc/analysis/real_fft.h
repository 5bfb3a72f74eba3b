// The power spectrum of a real block of a power-of-two size, by a transform of the spectrum
// effect's own: the block as a complex one of half the size, split-array decimation in frequency
// whose inner loops run over contiguous twiddles (so the compiler keeps several butterflies in
// one vector register), the last two stages as one radix-4 step, then the two halves taken apart.
// Its twiddles are worked out in double precision once per size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace phonarc::spectarc {

class RealFft {
public:
  // `size`: a power of two from 8 on.
  explicit RealFft(int32_t size);

  int32_t size() const { return size_; }
  // `block` holds size() samples; `power` gets the size() / 2 + 1 bin powers |X_k|^2, DC to
  // Nyquist.
  void power(std::span<const float> block, std::span<double> power);

private:
  int32_t size_, half_;
  std::vector<float> re_, im_;           // the complex block being transformed
  std::vector<float> stageRe_, stageIm_; // each radix-2 stage's twiddles, one stage after another
  std::vector<int32_t> order_;           // bit-reversed positions of the outputs
  std::vector<float> splitRe_, splitIm_; // e^(-2 pi i k / size) for the halves' separation
};

} // namespace phonarc::spectarc
