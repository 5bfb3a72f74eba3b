// Properties that follow the sound: read from a project's JSON, heard through the levels a
// render measures, moved by attack and release from the time alone.
#include "run/sound_levels.h"

#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "model/layer_properties.h"
#include "model/params.h"

namespace sonotrace {
namespace {

using nlohmann::json;

constexpr double kRate = 44100;

// Silence, then a tone of `hz` at half of full scale from `start` to `end` seconds, then silence.
std::shared_ptr<const hostsim::AudioClip> toneBurst(double hz, double start, double end,
                                                    double seconds) {
  auto clip = std::make_shared<hostsim::AudioClip>();
  clip->samples.resize(static_cast<size_t>(seconds * kRate) * 2);
  for (size_t i = 0; i < clip->samples.size() / 2; ++i) {
    const double t = i / kRate;
    const double v = t >= start && t < end ? 0.5 * std::sin(2 * M_PI * hz * t) : 0.0;
    clip->samples[2 * i] = clip->samples[2 * i + 1] = static_cast<int16_t>(std::lround(v * 32767));
  }
  return clip;
}

// An image layer's properties with "scale" following the sound as `follow` says, hearing `audio`.
ParamModel following(const json& follow, std::shared_ptr<const hostsim::AudioClip> audio) {
  ParamModel values = imageProperties(ParamModel());
  EXPECT_TRUE(
      values.setFromJson("scale", follow, Origin::project("look.json", "scale", follow), {}));
  auto levels = std::make_shared<AudioLevels>();
  levels->setAudio(std::move(audio));
  values.hear(levels);
  return values;
}

double scaleAt(const ParamModel& values, double seconds) {
  return values.valueAt(values.find("scale")->index, seconds).v[0];
}

// The bass at half of full scale reads -6 dB, a level of 0.9: "from" [0, 0.9] takes it to the
// top of "to".
const json kBass = {
    {"follow", "bass"}, {"from", {0, 0.9}}, {"to", {100, 112}}, {"attack", 20}, {"release", 250}};

TEST(FollowTheSound, AScaleRisesWithinTheAttackAndFallsByTheRelease) {
  const double start = 0.5, end = 1.5;
  const ParamModel values = following(kBass, toneBurst(100, start, end, 3));
  // The window (46 ms, centred on the time) has not reached the tone: the lowest value exactly.
  EXPECT_EQ(scaleAt(values, start - 0.05), 100);
  // Five attack times after the window is in the tone: all but a few hundredths of the way.
  EXPECT_GT(scaleAt(values, start + 0.023 + 0.1), 111.5);
  EXPECT_NEAR(scaleAt(values, start + 0.5), 112, 0.1);
  // The release's exponential: e^-1 of the rise left after one release time, e^-2 after two
  // (within the window's half on either side).
  const auto left = [&](double after) { return (scaleAt(values, end + after) - 100) / 12; };
  EXPECT_GT(left(0.25), std::exp(-(0.25 + 0.03) / 0.25));
  EXPECT_LT(left(0.25), std::exp(-(0.25 - 0.03) / 0.25));
  EXPECT_GT(left(0.5), std::exp(-(0.5 + 0.03) / 0.25));
  EXPECT_LT(left(0.5), std::exp(-(0.5 - 0.03) / 0.25));
  EXPECT_LT(left(0.4), left(0.3));
}

// Each band moves with its own frequencies only; silence gives the lowest value exactly.
TEST(FollowTheSound, EachBandHearsItsFrequenciesAndSilenceGivesTheLowestValue) {
  const struct {
    json band;
    double toneHz;
    bool moves;
  } cases[] = {
      {"bass", 80, true},
      {"bass", 1000, false},
      {"mids", 1000, true},
      {"mids", 60, false},
      {"highs", 8000, true},
      {"highs", 1000, false},
      {"loudness", 60, true},
      {"loudness", 8000, true},
      {json{900, 1100}, 1000, true},
      {json{900, 1100}, 2000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.band.dump() + " " + std::to_string(c.toneHz));
    json follow = kBass;
    follow["follow"] = c.band;
    // Long past the tone's onset, whose click is heard in every band for as long as the
    // release looks back.
    const ParamModel values = following(follow, toneBurst(c.toneHz, 0, 3, 3));
    if (c.moves) {
      EXPECT_NEAR(scaleAt(values, 2.5), 112, 0.3);
    } else {
      EXPECT_EQ(scaleAt(values, 2.5), 100);
    }
  }
  const ParamModel silent = following(kBass, toneBurst(100, 0, 0, 2));
  for (const double t : {0.0, 0.3, 1.0, 1.99, 5.0}) EXPECT_EQ(scaleAt(silent, t), 100) << t;
}

// A value heard at a time is the same however many times and in whatever order it is asked for.
TEST(FollowTheSound, AValueDependsOnItsTimeAlone) {
  const auto audio = toneBurst(100, 0.2, 0.6, 1.5);
  const ParamModel first = following(kBass, audio), second = following(kBass, audio);
  std::vector<double> forward, backward;
  for (int k = 0; k < 40; ++k) forward.push_back(scaleAt(first, k / 30.0));
  for (int k = 39; k >= 0; --k) backward.insert(backward.begin(), scaleAt(second, k / 30.0));
  EXPECT_EQ(forward, backward);
}

TEST(FollowTheSound, AProjectWritesItBackAsItWasGiven) {
  const json given = {{"follow", json{60, 120}},
                      {"from", {0.2, 0.8}},
                      {"to", {"10%", "40%"}},
                      {"attack", 5},
                      {"release", 400}};
  ParamModel values = imageProperties(ParamModel());
  ASSERT_TRUE(values.setFromJson("x", given, Origin::project("look.json", "x", given), {}));
  const json written = values.trackJson(*values.find("x"));
  EXPECT_EQ(written, given);
  ParamModel again = imageProperties(ParamModel());
  ASSERT_TRUE(again.setFromJson("x", written, Origin::project("look.json", "x", written), {}));
  EXPECT_EQ(again, values);
  // Unheard, the value is the one for silence: the lowest.
  EXPECT_EQ(again.valueAt(again.find("x")->index, 1).v[1], 10);
}

TEST(FollowTheSound, BadFollowsSayWhatIsWrongAndWhere) {
  const struct {
    const char* key;
    json value;
    const char* says;
  } cases[] = {
      {"scale", {{"follow", "treble"}, {"to", {1, 2}}}, "\"scale\".follow: treble: expected"},
      {"scale", {{"follow", json{300, 200}}, {"to", {1, 2}}}, "a band [LOW, HIGH] in Hz"},
      {"scale", {{"follow", json{0, 200}}, {"to", {1, 2}}}, "from 1 to 22050"},
      {"scale", {{"follow", "bass"}}, "\"scale\".to: expected the two values"},
      {"scale", {{"follow", "bass"}, {"to", {1, "big"}}}, "\"scale\".to[1]: big"},
      {"opacity", {{"follow", "bass"}, {"to", {0, 400}}}, "\"opacity\".to[1]: 400: out of range"},
      {"scale", {{"follow", "bass"}, {"to", {1, 2}}, {"from", {0}}}, "\"scale\".from"},
      {"scale", {{"follow", "bass"}, {"to", {1, 2}}, {"attack", -1}}, "\"scale\".attack: -1"},
      {"scale", {{"follow", "bass"}, {"to", {1, 2}}, {"release", 9000}}, "0 to 5000"},
      {"scale", {{"follow", "bass"}, {"to", {1, 2}}, {"atack", 5}}, "did you mean \"attack\""},
      {"fit", {{"follow", "bass"}, {"to", {"cover", "contain"}}}, "cannot follow the sound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    ParamModel values = imageProperties(ParamModel());
    try {
      values.setFromJson(c.key, c.value, Origin::project("look.json", c.key, c.value), {});
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

} // namespace
} // namespace sonotrace
