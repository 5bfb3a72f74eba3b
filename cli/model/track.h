// Values in time: one track type for every keyframed value of a request, the effect's parameters
// and the layer's own settings alike.
#pragma once

#include <array>
#include <memory>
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

// A value that follows the sound instead of keys: the level of a band of frequencies (or the
// loudness of the whole) on 0..1, moved by attack and release, taken from the range `from` to
// the range of values `to` (linearly, held at the ends).
struct Follow {
  std::string band; // "bass", "mids", "highs", "loudness", or empty for `lowHz` .. `highHz`
  double lowHz = 0, highHz = 0; // the band's edges, the named ones' too
  std::array<double, 2> from{0, 1};
  std::array<Value, 2> to{};
  double attackMs = 20, releaseMs = 250;
  friend bool operator==(const Follow&, const Follow&) = default;
};

// What a value that follows the sound reads: the followed level at a time, on 0..1, worked out
// from the sound around that time alone. Safe from several threads.
class SoundLevels {
public:
  virtual ~SoundLevels() = default;
  virtual double level(const Follow& follow, double seconds) const = 0;
};

// Keys in time order (a constant is one key), held before the first and after the last. Between
// two keys a value is met linearly when it interpolates, else held until the next key; of two keys
// at one time the later wins, so they make a jump. Or a value that follows the sound: until its
// sound is given, the value for a level of 0.
class Track {
public:
  Track() = default; // no value: whoever reads it takes its default
  explicit Track(Value constant) : keys_{{0, constant}} {}
  explicit Track(double constant) : Track(single(constant)) {}
  explicit Track(std::vector<Keyframe> keys); // sorted by time here, stably
  explicit Track(Follow follow) : follow_(std::move(follow)) {}

  Value at(double seconds, bool interpolate = true) const;
  double scalar(double seconds) const { return at(seconds).v[0]; }
  bool empty() const { return keys_.empty() && !follow_; }
  bool constant() const { return keys_.size() <= 1 && !follow_; }
  const std::vector<Keyframe>& keys() const { return keys_; }
  const std::optional<Follow>& follow() const { return follow_; }
  // The sound a following value reads; nothing for one with keys.
  void hear(std::shared_ptr<const SoundLevels> sound) {
    if (follow_) sound_ = std::move(sound);
  }
  // The values alone, not the sound they were given.
  friend bool operator==(const Track& a, const Track& b) {
    return a.keys_ == b.keys_ && a.follow_ == b.follow_;
  }

private:
  std::vector<Keyframe> keys_;
  std::optional<Follow> follow_;
  std::shared_ptr<const SoundLevels> sound_;
};

// A flag's keyframes "TIME=VALUE,...": each time in seconds (a plain number) or a time text
// ("1.5s", "1:23.5"), each value's text for the caller to read. None when the text is not of that
// form.
std::optional<std::vector<std::pair<double, std::string_view>>>
splitKeyframes(std::string_view text);

} // namespace sonotrace
