// Values in time as the command's own settings hold them: a track of keys met linearly.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sonotrace {

// A value in time: keys (seconds, value) met linearly, held before the first and after the last.
class Track {
public:
  Track() = default;
  explicit Track(double constant) : keys_{{0, constant}} {}
  explicit Track(std::vector<std::pair<double, double>> keys); // sorted by time here
  double at(double seconds) const;
  bool constant() const { return keys_.size() <= 1; }

private:
  std::vector<std::pair<double, double>> keys_;
};

// The layer's opacity as a user writes it, in percent from 0 to 100: "80", or keyframes
// "TIME=PERCENT,..." with times in seconds or as time texts ("0=0,1.5s=100" fades in over
// 1.5 s). The track holds
// fractions 0 to 1. Throws UsageError naming `where`.
Track parseOpacity(const std::string& text, const std::string& where);

} // namespace sonotrace
