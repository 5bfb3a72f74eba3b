#include "stream_audio.h"

#include <algorithm>
#include <cstring>

namespace sonotrace::gst {

void StreamAudio::read(int64_t first, int64_t count, int16_t* out) const {
  std::memset(out, 0, static_cast<size_t>(count) * 2 * sizeof(int16_t));
  const int64_t from = std::max(origin_ + first, keptFirst_);
  const int64_t to = std::min(origin_ + first + count, received_);
  if (from < to)
    std::memcpy(out + (from - origin_ - first) * 2, kept_.data() + (from - keptFirst_) * 2,
                static_cast<size_t>(to - from) * 2 * sizeof(int16_t));
}

void StreamAudio::append(const int16_t* samples, int64_t frames) {
  if (frames <= 0) return;
  const size_t values = static_cast<size_t>(frames) * 2;
  if (samples)
    kept_.insert(kept_.end(), samples, samples + values);
  else
    kept_.resize(kept_.size() + values, 0);
  received_ += frames;
}

void StreamAudio::forgetBefore(int64_t frame) {
  const int64_t drop = std::min(frame, received_) - keptFirst_;
  // Erasing moves what is kept: done only once the dead part is as large as the live one, so
  // each sample is moved about once.
  if (drop <= 0 || drop * 2 < static_cast<int64_t>(kept_.size() / 2)) return;
  kept_.erase(kept_.begin(), kept_.begin() + drop * 2);
  keptFirst_ += drop;
}

void StreamAudio::reset() {
  kept_.clear();
  kept_.shrink_to_fit();
  keptFirst_ = received_ = origin_ = 0;
}

} // namespace sonotrace::gst
