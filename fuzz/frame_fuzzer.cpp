// libFuzzer over random frames: the fuzzer's bytes are the random source of one frame. Run as
//   frame_fuzzer -max_total_time=60 -rss_limit_mb=2048 CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/random_frame.h"

namespace {

// The input's bytes as 64-bit words, then a fixed sequence. Not zeros: a constant source never
// satisfies the rejection sampling of the standard distributions, which would then loop forever.
class ByteBits {
public:
  using result_type = uint64_t;
  ByteBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }
  result_type operator()() {
    if (next_ >= size_) return splitMix();
    result_type v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | (next_ < size_ ? data_[next_++] : 0);
    return v;
  }

private:
  result_type splitMix() {
    result_type z = (tail_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
  result_type tail_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test_support::Rng rng(ByteBits(data, size));
  const test_support::FrameOutcome outcome = test_support::runRandomFrame(rng);
  if (!outcome.setUp || !outcome.intact || !outcome.released) {
    std::fprintf(stderr, "set up %d, buffers intact %d, all given back %d\n%s\n", outcome.setUp,
                 outcome.intact, outcome.released, outcome.held.c_str());
    std::abort();
  }
  return 0;
}
