/*
 * Turns the rates, moments and ranges users type into exact ratios and frame numbers, and picks
 * the tick scale a render runs on. Text is read into Rationals in lowest terms; products are then
 * formed in 128 bits and rounded once, up or down, to a frame. The inner parsers only report
 * failure, and parseFps, parseTimeFlag and parseRange turn that into a UsageError. A rate has to
 * be read first, because moments given as times and the choice of time base both need it.
 */
#include "base/timebase.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "base/errors.h"

namespace sonotrace {
namespace {

using Wide = __int128; // products of rates, tick scales and frame counts

// Bounds the denominator of a parsed decimal at 10^9, which pow10 and the 128-bit products hold
// easily.
constexpr int kMaxFractionDigits = 9;
constexpr int64_t kMaxFps = 1000;

// The farthest the module's audio window reaches from a frame's time: an offset of up to
// 30 s plus a window of up to 30 s. Keeping that inside int32 too means no window the module
// can ask for wraps around.
constexpr int64_t kWindowReachSeconds = 60;

// `den` must be positive. Zero comes out as 0/1, so equal values have equal fields and Rational's
// == compares them correctly.
Rational reduced(int64_t num, int64_t den) {
  const int64_t g = std::gcd(num, den);
  return g > 1 ? Rational{num / g, den / g} : Rational{num, den};
}

int64_t pow10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Fifteen digits stay below 10^15, so the sum cannot overflow. A sign is not a digit, so negative
// numbers are refused; `out` is untouched on failure.
bool parseInteger(std::string_view text, int64_t& out) {
  if (text.empty() || text.size() > 15) return false;
  int64_t v = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Exact decimal, also reporting how many fraction digits it was written with.
bool parseDecimalDigits(std::string_view text, Rational& out, int& fractionDigits) {
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  // "5." is refused here and ".5" below, where the empty whole part fails.
  if (dot != std::string_view::npos && fraction.empty()) return false;
  if (fraction.size() > kMaxFractionDigits) return false;
  int64_t w = 0, f = 0;
  if (!parseInteger(whole, w) || (!fraction.empty() && !parseInteger(fraction, f))) return false;
  fractionDigits = static_cast<int>(fraction.size());
  // "1.50" gives w = 1, f = 50 and scale 100, so 150/100, reduced to 3/2. The digit count is
  // reported separately because the reduction loses it.
  const int64_t scale = pow10(fractionDigits);
  // Exact or refused: 18446744074.000000000 does not fit and must not wrap.
  const Wide num = static_cast<Wide>(w) * scale + f;
  if (num > std::numeric_limits<int64_t>::max()) return false;
  out = reduced(static_cast<int64_t>(num), scale);
  return true;
}

// n * 1000/1001 written with `digits` decimals, rounded half up, as an integer of those units.
int64_t broadcastRateDigits(int64_t n, int digits) {
  const Wide scaled = static_cast<Wide>(n) * 1000 * pow10(digits);
  // Adding half the divisor 2002 rounds half up: n = 30 with two digits gives 6001001 / 2002 =
  // 2997.
  return static_cast<int64_t>((scaled * 2 + 1001) / (2 * 1001));
}

// `b` must be positive. Division truncates toward zero, so each sign needs its own form: -7 over 2
// gives -3 here and -4 in floorDiv.
Wide ceilDiv(Wide a, Wide b) {
  return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}
Wide floorDiv(Wide a, Wide b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

std::string secondsText(int64_t frames, Rational fps) {
  // Floating point is enough here, as the text only goes into messages.
  const double s =
      static_cast<double>(frames) * static_cast<double>(fps.den) / static_cast<double>(fps.num);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3fs", s);
  return buf;
}

std::string shownTime(std::string_view flag, std::string_view text) {
  return std::string(flag) + " " + std::string(text);
}

constexpr const char* kMomentForms =
    "a frame number (42), seconds (5s, 1.5s) or a clock time (1:23.5, 01:02:03.25)";

// The first frame that starts at or after the moment.
int64_t firstFrameFrom(const Moment& m, Rational fps) {
  // A time between two frames goes to the later one: 1.5s at 25 fps is 37.5, so frame 38, where
  // frameAtSeconds gives 37. The cap leaves room for callers to add or subtract one.
  if (m.isFrame) return m.frame;
  const Wide f = ceilDiv(static_cast<Wide>(m.seconds.num) * fps.num,
                         static_cast<Wide>(m.seconds.den) * fps.den);
  return f > std::numeric_limits<int64_t>::max() / 2 ? std::numeric_limits<int64_t>::max() / 2
                                                     : static_cast<int64_t>(f);
}

} // namespace

// The spelling picks the form: a final 's' means seconds, no colon a frame number, anything else a
// clock time. `out` is written only on success.
bool parseMoment(std::string_view text, Moment& out) {
  if (text.empty()) return false;
  if (text.back() == 's') {
    Moment m;
    if (!parseDecimal(text.substr(0, text.size() - 1), m.seconds)) return false;
    out = m;
    return true;
  }
  if (text.find(':') == std::string_view::npos) {
    Moment m;
    m.isFrame = true;
    if (!parseInteger(text, m.frame)) return false;
    out = m;
    return true;
  }
  // [hours:]minutes:seconds; the fields after the first stay below 60.
  std::vector<std::string_view> fields;
  for (size_t from = 0;;) {
    const size_t colon = text.find(':', from);
    // On the last field colon is npos, and substr cuts the huge length to what remains.
    fields.push_back(text.substr(from, colon - from));
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  if (fields.size() > 3) return false;
  Rational sec;
  // Only the last field may have a fraction.
  if (!parseDecimal(fields.back(), sec) || sec.num >= 60 * sec.den) return false;
  Wide whole = 0;
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    int64_t v = 0;
    // The first field has no upper limit of 60, so 90:00 is ninety minutes.
    if (!parseInteger(fields[i], v) || (i > 0 && v >= 60)) return false;
    whole = whole * 60 + v;
  }
  // For 01:02:03.25, whole is 62 and sec is 13/4, giving 62 * 60 * 4 + 13 = 14893 quarter seconds.
  const Wide num = whole * 60 * sec.den + sec.num;
  if (num > std::numeric_limits<int64_t>::max()) return false;
  Moment m;
  m.seconds = reduced(static_cast<int64_t>(num), sec.den);
  out = m;
  return true;
}

int64_t parseTimeFlag(std::string_view text, Rational fps, int64_t frames, std::string_view where) {
  const std::string shown = where.empty() ? shownTime("--time", text) : std::string(where);
  Moment m;
  if (!parseMoment(text, m)) {
    Rational seconds;
    if (parseDecimal(text, seconds)) // "1.5": a frame number is whole, so this meant seconds
      throw UsageError(shown + ": a frame number is whole; for seconds write " + std::string(text) +
                       "s");
    throw UsageError(shown + ": expected " + kMomentForms);
  }
  // A time picks the frame on screen at that instant, hence the floor. Neither form can be
  // negative, so only the upper end is checked.
  const int64_t frame = m.isFrame ? m.frame : frameAtSeconds(m.seconds, fps);
  if (frame >= frames)
    throw UsageError(shown + ": past the end of the audio (" + std::to_string(frames) +
                     " frames, 0 to " + std::to_string(frames - 1) + ", lasting " +
                     secondsText(frames, fps) + ")");
  return frame;
}

bool parseDecimal(std::string_view text, Rational& out) {
  int digits = 0;
  return parseDecimalDigits(text, out, digits);
}

std::optional<Rational> readFps(std::string_view text) {
  Rational fps;
  if (const size_t slash = text.find('/'); slash != std::string_view::npos) {
    int64_t n = 0, d = 0;
    if (!parseInteger(text.substr(0, slash), n) || !parseInteger(text.substr(slash + 1), d) ||
        d == 0 || n > std::numeric_limits<int32_t>::max() ||
        d > std::numeric_limits<int32_t>::max())
      return std::nullopt;
    fps = reduced(n, d);
  } else {
    int digits = 0;
    if (!parseDecimalDigits(text, fps, digits)) return std::nullopt;
    // A rate written with two or more decimals that is n * 1000/1001 rounded to those decimals
    // means exactly that ratio: 29.97 is 30000/1001, not 2997/100.
    if (digits >= 2 && fps.den != 1) {
      // Undoes the reduction to get back the digits as typed: 23.98 is held as 1199/50 and gives
      // 1199 * 2 = 2398.
      const int64_t given = fps.num * (pow10(digits) / fps.den);
      // The nearest whole n, which counts only if it rounds back to the same digits. 2398 gives 24
      // and passes, so the rate is 24000/1001; 12.25 gives 12, which rounds to 11.99, so it stays
      // 49/4.
      const Wide n = (static_cast<Wide>(given) * 1001 + 500 * pow10(digits)) /
                     (static_cast<Wide>(1000) * pow10(digits));
      if (n > 0 && broadcastRateDigits(static_cast<int64_t>(n), digits) == given)
        fps = reduced(static_cast<int64_t>(n) * 1000, 1001);
    }
  }
  // Also catches a zero numerator from either form. Multiplying out keeps the limit exact.
  if (fps.num <= 0 || static_cast<Wide>(fps.num) > static_cast<Wide>(kMaxFps) * fps.den)
    return std::nullopt;
  return fps;
}

Rational parseFps(std::string_view text, std::string_view flag) {
  if (const std::optional<Rational> fps = readFps(text)) return *fps;
  throw UsageError(std::string(flag) + " " + std::string(text) + ": " + kFpsAccepted);
}

int64_t framesForSamples(int64_t sampleFrames, Rational fps) {
  // Rounding up covers a partial last frame: 44101 samples at 30 fps need 31 frames. Empty audio
  // still gets one.
  const Wide frames =
      ceilDiv(static_cast<Wide>(sampleFrames) * fps.num, static_cast<Wide>(kSampleRate) * fps.den);
  if (frames < 1) return 1;
  if (frames > std::numeric_limits<int64_t>::max() / 2)
    return std::numeric_limits<int64_t>::max() / 2;
  return static_cast<int64_t>(frames);
}

Timebase chooseTimebase(Rational fps, int64_t frames) {
  frames = std::max<int64_t>(frames, 1);
  const Wide limit = std::numeric_limits<int32_t>::max();
  // On a multiple of lcm(fps numerator, 44100) ticks, frames and audio samples both fall on
  // whole ticks. Coarser multiples of the numerator still keep frames exact.
  const int64_t sampleExact = std::lcm(fps.num, kSampleRate) / fps.num;
  // Tried from finest to coarsest, so the first fit wins. At 30000/1001 the start is 147, which
  // holds up to 12796 frames; one more frame moves to 146.
  for (int64_t m = sampleExact; m >= 1; --m) {
    const Wide scale = static_cast<Wide>(fps.num) * m;
    const Wide step = static_cast<Wide>(fps.den) * m;
    // The last frame's tick plus the window reach. Since this includes 60 times the scale, a reach
    // within the limit also proves that the scale fits its 32-bit field.
    const Wide reach = (frames - 1) * step + kWindowReachSeconds * scale;
    if (step <= limit && reach <= limit)
      return Timebase{fps, static_cast<uint32_t>(scale), static_cast<int32_t>(step), frames};
  }
  // The same bound solved for the frame count at multiplier 1; the 1 added is the frame at tick 0.
  const Wide fit = (limit - kWindowReachSeconds * static_cast<Wide>(fps.num)) / fps.den + 1;
  throw Failure("the audio is too long for " + std::to_string(fps.num) + "/" +
                std::to_string(fps.den) + " fps: its " + std::to_string(frames) +
                " frames do not fit the host's 32-bit frame times (at most " +
                std::to_string(static_cast<int64_t>(fit > 0 ? fit : 0)) +
                " frames); render a lower --fps");
}

FrameRange parseRange(std::string_view text, Rational fps, int64_t frames, std::string_view where) {
  const std::string shown = where.empty() ? shownTime("--range", text) : std::string(where);
  const std::string accepted = "expected A-B, A- or A, each " + std::string(kMomentForms) +
                               "; frames are 0 to " + std::to_string(frames - 1) +
                               " (the audio lasts " + secondsText(frames, fps) + ")";
  // No moment contains a dash, so the first one is the separator, and text starting with a dash
  // fails on its empty first part.
  const size_t dash = text.find('-');
  Moment from, to;
  if (!parseMoment(text.substr(0, dash), from)) throw UsageError(shown + ": " + accepted);
  FrameRange range;
  range.first = firstFrameFrom(from, fps);
  if (dash == std::string_view::npos) {
    range.last = range.first;
  } else if (dash + 1 == text.size()) {
    range.last = frames - 1;
  } else {
    if (!parseMoment(text.substr(dash + 1), to)) throw UsageError(shown + ": " + accepted);
    // A frame number ends the range inclusively, a time exclusively.
    range.last = to.isFrame ? to.frame : firstFrameFrom(to, fps) - 1;
  }
  // Two times between the same pair of frames end here, as does "A-" starting past the end. Once
  // this holds, checking `last` against the end covers `first` too.
  if (range.first > range.last) throw UsageError(shown + ": the range is empty; " + accepted);
  if (range.last >= frames) throw UsageError(shown + ": reaches past the last frame; " + accepted);
  return range;
}

int64_t frameAtSeconds(Rational seconds, Rational fps) {
  const Wide f =
      floorDiv(static_cast<Wide>(seconds.num) * fps.num, static_cast<Wide>(seconds.den) * fps.den);
  return f > std::numeric_limits<int64_t>::max() / 2 ? std::numeric_limits<int64_t>::max() / 2
                                                     : static_cast<int64_t>(f);
}

} // namespace sonotrace
