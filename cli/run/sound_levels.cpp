#include "run/sound_levels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/spectrum.h"

namespace sonotrace {
namespace {

namespace analysis = phonarc::spectarc;

// A window of 2048 samples (46 ms: bins of 21.5 Hz, fine enough to keep the bass apart from the
// mids), a hop of a quarter of it so that a short attack still moves in steps of 12 ms.
constexpr int32_t kFftSize = 2048;
constexpr int32_t kHop = kFftSize / 4;
constexpr double kFloorDb = -60, kCeilingDb = 0;
constexpr size_t kRecentLevels = 4096;

} // namespace

double AudioLevels::level(const Follow& follow, double seconds) const {
  if (!audio_ || !std::isfinite(seconds)) return 0;
  // The time's place in the audio, in samples, as the effect takes a frame's.
  const auto centre =
      static_cast<int64_t>(std::floor(std::clamp(seconds, -1e6, 1e9) * analysis::kSampleRate));
  const Key key{follow.lowHz, follow.highHz, follow.attackMs, follow.releaseMs, centre};
  {
    const std::lock_guard lock(mutex_);
    if (const auto it = recent_.find(key); it != recent_.end()) return it->second;
  }
  const analysis::Motion motion{kFloorDb, kCeilingDb, follow.attackMs, follow.releaseMs, 0};
  const int32_t hops = analysis::historyHops(motion, kHop);
  const std::vector<double> edges{follow.lowHz, follow.highHz};
  analysis::BandAnalyzer analyzer(kFftSize, edges, kFloorDb, kCeilingDb);
  analysis::Follower follower(motion, kHop, 1);
  // The mono samples under every window, read once: the windows overlap.
  const int64_t first = centre - int64_t{hops - 1} * kHop - kFftSize / 2;
  const int64_t count = int64_t{hops - 1} * kHop + kFftSize;
  std::vector<int16_t> stereo(static_cast<size_t>(count) * 2);
  audio_->read(first, count, stereo.data());
  std::vector<float> mono(static_cast<size_t>(count));
  for (size_t i = 0; i < mono.size(); ++i)
    mono[i] = static_cast<float>((stereo[2 * i] + stereo[2 * i + 1]) / 65536.0);
  float raw = 0, band = 0;
  for (int32_t age = hops - 1; age >= 0; --age) {
    const auto start = static_cast<size_t>(int64_t{hops - 1 - age} * kHop);
    analyzer.analyze(std::span<const float>(mono).subspan(start, kFftSize), {&band, 1});
    const double db = analyzer.bandEnergyDb(0);
    raw = static_cast<float>(std::clamp((db - kFloorDb) / (kCeilingDb - kFloorDb), 0.0, 1.0));
    follower.step({&raw, 1}, age);
  }
  const double level = follower.levels()[0];
  const std::lock_guard lock(mutex_);
  if (recent_.size() >= kRecentLevels) recent_.clear();
  recent_.emplace(key, level);
  return level;
}

} // namespace sonotrace
