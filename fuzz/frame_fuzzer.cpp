// libFuzzer over random frames: the fuzzer's bytes are the random source of one frame. Run as
//   frame_fuzzer -max_total_time=60 -rss_limit_mb=2048 CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "random_frame.h"

namespace {

// The input's bytes as 64-bit words, then zeros.
class ByteBits {
public:
  using result_type = uint64_t;
  ByteBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }
  result_type operator()() {
    result_type v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | (next_ < size_ ? data_[next_++] : 0);
    return v;
  }

private:
  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  phonarc::testing::Rng rng(ByteBits(data, size));
  const phonarc::testing::FrameOutcome outcome = phonarc::testing::runRandomFrame(rng);
  if (!outcome.setUp || !outcome.intact || !outcome.released) {
    std::fprintf(stderr, "set up %d, buffers intact %d, all given back %d\n%s\n", outcome.setUp,
                 outcome.intact, outcome.released, outcome.held.c_str());
    std::abort();
  }
  return 0;
}
