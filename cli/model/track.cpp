#include "model/track.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "base/errors.h"
#include "base/timebase.h"

namespace sonotrace {

Track::Track(std::vector<std::pair<double, double>> keys) : keys_(std::move(keys)) {
  std::stable_sort(keys_.begin(), keys_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

double Track::at(double seconds) const {
  if (keys_.empty()) return 0;
  if (seconds <= keys_.front().first) return keys_.front().second;
  for (size_t i = 1; i < keys_.size(); ++i) {
    const auto& [t1, v1] = keys_[i];
    if (seconds < t1) {
      const auto& [t0, v0] = keys_[i - 1];
      return v0 + (v1 - v0) * (seconds - t0) / (t1 - t0);
    }
  }
  return keys_.back().second;
}

namespace {

bool parseNumber(std::string_view t, double& v) {
  if (!t.empty() && t.front() == '+') return false;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return !t.empty() && ec == std::errc() && end == t.data() + t.size() && std::isfinite(v);
}

} // namespace

Track parseOpacity(const std::string& text, const std::string& where) {
  const auto bad = [&] {
    return UsageError(where + ": expected an opacity in percent from 0 to 100, or keyframes "
                              "TIME=PERCENT,... with times in seconds (e.g. 0=0,1.5s=100)");
  };
  const auto percent = [&](std::string_view t) {
    if (!t.empty() && t.back() == '%') t.remove_suffix(1);
    double v = 0;
    if (!parseNumber(t, v) || v < 0 || v > 100) throw bad();
    return v / 100;
  };
  if (text.find('=') == std::string::npos) return Track(percent(text));
  std::vector<std::pair<double, double>> keys;
  std::string_view rest = text;
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view key = rest.substr(0, comma);
    const size_t equals = key.find('=');
    if (equals == std::string_view::npos) throw bad();
    // A plain number is seconds, as in a project's keyframes; else a time text (1.5s, 1:23.5).
    const std::string_view time = key.substr(0, equals);
    double seconds = 0;
    Moment m;
    if (!parseNumber(time, seconds)) {
      if (!parseMoment(time, m) || m.isFrame) throw bad();
      seconds = m.seconds.value();
    }
    keys.emplace_back(seconds, percent(key.substr(equals + 1)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return Track(std::move(keys));
}

} // namespace sonotrace
