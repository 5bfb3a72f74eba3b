// Values in time: one track type for every keyframed value of a request, the effect's parameters
// and the layer's own settings alike.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonotrace {

// A value in the units the user writes: a number, a point's x and y, a colour's red, green, blue
// and alpha on 0..255, a choice's 1-based number, a toggle's 0/1, or a number in a list (paths,
// files; 0 = none).
struct Value {
  std::array<double, 4> v{};
  friend bool operator==(const Value&, const Value&) = default;
};
inline Value single(double x) {
  Value value;
  value.v[0] = x;
  return value;
}

struct Keyframe {
  double time = 0; // seconds
  Value value;
  friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

// Keys in time order (a constant is one key), held before the first and after the last. Between
// two keys a value is met linearly when it interpolates, else held until the next key; of two keys
// at one time the later wins, so they make a jump.
class Track {
public:
  Track() = default; // no value: whoever reads it takes its default
  explicit Track(Value constant) : keys_{{0, constant}} {}
  explicit Track(double constant) : Track(single(constant)) {}
  explicit Track(std::vector<Keyframe> keys); // sorted by time here, stably

  Value at(double seconds, bool interpolate = true) const;
  double scalar(double seconds) const { return at(seconds).v[0]; }
  bool empty() const { return keys_.empty(); }
  bool constant() const { return keys_.size() <= 1; }
  const std::vector<Keyframe>& keys() const { return keys_; }
  friend bool operator==(const Track&, const Track&) = default;

private:
  std::vector<Keyframe> keys_;
};

// A flag's keyframes "TIME=VALUE,...": each time in seconds (a plain number) or a time text
// ("1.5s", "1:23.5"), each value's text for the caller to read. None when the text is not of that
// form.
std::optional<std::vector<std::pair<double, std::string_view>>>
splitKeyframes(std::string_view text);

} // namespace sonotrace
