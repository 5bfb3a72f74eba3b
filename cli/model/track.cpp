/*
 * Works out a track's value at a time, from sorted keys or from a sound level mapped onto a range
 * of values, and splits keyframe text into times and value texts. at() relies on the constructor's
 * sort for its binary search. splitKeyframes keeps the written order and returns views into the
 * caller's text.
 */
#include "model/track.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/timebase.h"

namespace sonotrace {

Track::Track(std::vector<Keyframe> keys) : keys_(std::move(keys)) {
  std::stable_sort(keys_.begin(), keys_.end(),
                   [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
}

Value Track::at(double seconds, bool interpolate) const {
  if (follow_) {
    const double level = sound_ ? sound_->level(*follow_, seconds) : 0.0;
    const auto [low, high] = follow_->from;
    // A reversed range works too: from 1 to 0, level 0.25 gives (0.25 - 1) / (0 - 1) = 0.75. A
    // range of no width becomes a step, which avoids a division by zero.
    const double t = high != low ? std::clamp((level - low) / (high - low), 0.0, 1.0)
                                 : (level >= high ? 1.0 : 0.0);
    const Value& a = follow_->to[0];
    const Value& b = follow_->to[1];
    Value v;
    for (size_t c = 0; c < v.v.size(); ++c) v.v[c] = a.v[c] + (b.v[c] - a.v[c]) * t;
    return v;
  }
  if (keys_.empty()) return {};
  if (seconds <= keys_.front().time) return keys_.front().value;
  if (seconds >= keys_.back().time) return keys_.back().value;
  const auto next = std::upper_bound(keys_.begin(), keys_.end(), seconds,
                                     [](double t, const Keyframe& k) { return t < k.time; });
  // The early returns leave a.time <= seconds < b.time, so both neighbours exist and the divisor
  // below is above zero.
  const Keyframe& a = *(next - 1);
  const Keyframe& b = *next;
  if (!interpolate) return a.value;
  const double t = (seconds - a.time) / (b.time - a.time);
  Value v;
  for (size_t c = 0; c < v.v.size(); ++c) v.v[c] = a.value.v[c] + (b.value.v[c] - a.value.v[c]) * t;
  return v;
}

std::optional<std::vector<std::pair<double, std::string_view>>>
splitKeyframes(std::string_view text) {
  std::vector<std::pair<double, std::string_view>> keys;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view key = text.substr(0, comma);
    const size_t equals = key.find('=');
    // Each comma starts a new key, so empty text and a trailing comma fail here.
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view time = key.substr(0, equals);
    std::optional<double> seconds = parseNumber(time);
    if (!seconds) {
      Moment m;
      if (!parseMoment(time, m) || m.isFrame) return std::nullopt;
      seconds = m.seconds.value();
    }
    keys.emplace_back(*seconds, key.substr(equals + 1));
    if (comma == std::string_view::npos) return keys;
    text.remove_prefix(comma + 1);
  }
}

} // namespace sonotrace
