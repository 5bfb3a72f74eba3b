// Frame timing: an exact frame rate, the host's tick scale, and which frames a run renders.
//
// Frame k is at exactly k / fps seconds. The host speaks in int32 ticks of `timeScale` per
// second, so the rate is kept as a ratio and the scale is a whole multiple of its numerator:
// then frame k's frameTime is k * frameStep with no rounding, and no drift over long files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonotrace {

inline constexpr int64_t kSampleRate = 44100; // what the host serves the module

struct Rational {
  int64_t num = 0;
  int64_t den = 1; // > 0
  double value() const { return static_cast<double>(num) / static_cast<double>(den); }
  friend bool operator==(const Rational&, const Rational&) = default;
};

// "30", "12.5", "30000/1001"; the broadcast rates written as decimals ("23.976", "23.98",
// "29.97", "47.952", "59.94", "119.88") are the exact n * 1000/1001 they stand for. Throws
// UsageError naming `flag`.
Rational parseFps(std::string_view text, std::string_view flag = "--fps");
// The same without a message: none when `text` is no such rate.
std::optional<Rational> readFps(std::string_view text);
inline constexpr const char* kFpsAccepted =
    "expected frames per second above 0 and up to 1000, as a whole number, a decimal (29.97) or a "
    "ratio (30000/1001)";

// A non-negative decimal ("1.5", "3", "0.25") exactly; false when `text` is not one or does not
// fit.
bool parseDecimal(std::string_view text, Rational& out);

// A moment as users write it: a frame number ("42"), seconds ("5s", "1.5s"), or a clock reading
// "1:23.5" (minutes:seconds) or "01:02:03.25" (hours:minutes:seconds).
struct Moment {
  bool isFrame = false;
  int64_t frame = 0;
  Rational seconds; // when not a frame
};
bool parseMoment(std::string_view text, Moment& out);

// The frame of a one-image output for `--time`. Throws UsageError naming the flag when the text
// is no moment or lies past the last of `frames` frames.
// Messages start with `where` (default "--time TEXT").
int64_t parseTimeFlag(std::string_view text, Rational fps, int64_t frames,
                      std::string_view where = {});

// Frames needed to cover `sampleFrames` of audio: ceil(duration * fps), at least 1.
int64_t framesForSamples(int64_t sampleFrames, Rational fps);

struct Timebase {
  Rational fps;
  uint32_t timeScale = 0; // ticks per second
  int32_t frameStep = 0;  // ticks per frame; also the layer's frame step
  int64_t frames = 0;     // frames this time base was chosen for (0 .. frames-1 fit)

  int32_t frameTime(int64_t frame) const { return static_cast<int32_t>(frame * frameStep); }
  double seconds(int64_t frame) const {
    return static_cast<double>(frame) * static_cast<double>(fps.den) / static_cast<double>(fps.num);
  }
};

// Picks the finest tick scale (ideally one on which every audio sample also falls on a whole
// tick) for which every frame time of `frames` frames, and every audio window the module can
// ask for around them, fits in int32. The choice depends only on the rate and the frame count,
// so any part of a render gets the same ticks as the whole. Throws Failure when even the
// coarsest scale overflows.
Timebase chooseTimebase(Rational fps, int64_t frames);

// First and last frame, both inclusive.
struct FrameRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t count() const { return last - first + 1; }
  friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

// "--range": "A-B" frames (inclusive), "A-" to the end, "A" one frame, or moments given as times
// ("1.5s-3s", "1:00-1:30": the frames that start at or after the first and before the second).
// Throws UsageError when the text is malformed, empty or reaches past the last of `frames` frames.
// Messages start with `where` (default "--range TEXT").
FrameRange parseRange(std::string_view text, Rational fps, int64_t frames,
                      std::string_view where = {});

// The frame showing the instant `seconds` (floor(seconds * fps)).
int64_t frameAtSeconds(Rational seconds, Rational fps);

} // namespace sonotrace
