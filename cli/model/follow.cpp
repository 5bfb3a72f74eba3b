/*
 * Converts between JSON and a Follow, a property value driven by the sound's level in a frequency
 * band. isFollow picks out such values by their "follow" key, readFollow checks them and fills a
 * Follow, and followJson turns one back into JSON. The type of the property stays with the caller,
 * whose callbacks convert the two end values. Input that breaks a rule checked here ends in a
 * UsageError that says where it stands.
 */
#include "model/follow.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "model/settings.h"

namespace sonotrace {
namespace {

using nlohmann::json;

struct NamedBand {
  const char* name;
  double lowHz, highHz;
};
// The named bands, as mixing engineers divide the range; the loudness is all of it.
constexpr NamedBand kBands[] = {
    {"bass", 20, 250}, {"mids", 250, 4000}, {"highs", 4000, 20000}, {"loudness", 20, 20000}};

// The error texts below spell out this limit and the next as plain numbers, so they must change
// together.
constexpr double kHighestHz = 22050; // half the rate the sound is heard at
constexpr double kLongestMs = 5000;  // as the spectrum effect's attack and release
const char* const kKeys[] = {"follow", "from", "to", "attack", "release"};

std::optional<double> finiteNumber(const json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// A name sets the band and both limits; a pair sets the limits alone, and followJson tells the two
// forms apart by whether the band name is empty.
void readBand(const json& band, const Origin& origin, Follow& follow) {
  const Origin at = origin.at(".follow", band);
  if (band.is_string()) {
    for (const NamedBand& b : kBands)
      if (band.get<std::string>() == b.name) {
        follow.band = b.name;
        follow.lowHz = b.lowHz;
        follow.highHz = b.highHz;
        return;
      }
  } else if (band.is_array() && band.size() == 2) {
    const std::optional<double> low = finiteNumber(band[0]), high = finiteNumber(band[1]);
    // The limits must differ: [250, 4000] passes, while [250, 250] falls through to the error at
    // the end.
    if (low && high && *low >= 1 && *low < *high && *high <= kHighestHz) {
      follow.lowHz = *low;
      follow.highHz = *high;
      return;
    }
  }
  throw UsageError(at.where() +
                   ": expected \"bass\", \"mids\", \"highs\", \"loudness\" or a band [LOW, HIGH] "
                   "in Hz, from 1 to 22050");
}

std::array<double, 2> readFrom(const json& from, const Origin& origin) {
  if (from.is_array() && from.size() == 2) {
    const std::optional<double> low = finiteNumber(from[0]), high = finiteNumber(from[1]);
    if (low && high) return {*low, *high};
  }
  throw UsageError(origin.at(".from", from).where() +
                   ": expected the levels [LOW, HIGH] taken to the two values of \"to\" (the "
                   "level goes from 0, silence, to 1, a full-scale tone)");
}

double readMs(const json& v, const char* key, const Origin& origin) {
  const std::optional<double> ms = finiteNumber(v);
  // Both ends are included: 0 and 5000 pass, -1 and 5000.5 do not.
  if (!ms || *ms < 0 || *ms > kLongestMs)
    throw UsageError(origin.at(std::string(".") + key, v).where() +
                     ": expected milliseconds from 0 to 5000");
  return *ms;
}

} // namespace

bool isFollow(const json& value) {
  return value.is_object() && value.contains("follow");
}

// Needs a value that isFollow accepts. Unknown keys are refused first, so a misspelt key is
// reported before a missing "to".
Follow readFollow(const json& value, const Origin& origin,
                  const std::function<Value(const json&, const Origin&)>& readValue) {
  Follow follow;
  for (const auto& [key, v] : value.items()) {
    if (std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys)) continue;
    Origin at = origin.at("." + key, nullptr);
    throw UsageError(at.where() + unknownName("key of a value that follows the sound", key,
                                              {std::begin(kKeys), std::end(kKeys)}));
  }
  // Indexing a const json needs the key to exist; isFollow vouches for this one, and contains
  // guards the optional ones.
  readBand(value["follow"], origin, follow);
  if (value.contains("from")) follow.from = readFrom(value["from"], origin);
  // A missing "to" becomes null, which is no array, so it gets the same error as a malformed one.
  const json& to = value.contains("to") ? value["to"] : json();
  if (!to.is_array() || to.size() != 2)
    throw UsageError(origin.at(".to", to).where() +
                     ": expected the two values [AT LOW, AT HIGH] the property takes");
  for (size_t i = 0; i < 2; ++i)
    follow.to[i] = readValue(to[i], origin.at(".to[" + std::to_string(i) + "]", to[i]));
  if (value.contains("attack")) follow.attackMs = readMs(value["attack"], "attack", origin);
  if (value.contains("release")) follow.releaseMs = readMs(value["release"], "release", origin);
  return follow;
}

json followJson(const Follow& follow, const std::function<json(const Value&)>& valueJson) {
  // A named band is written by its name, any other as [LOW, HIGH], the two forms readBand takes.
  json band = follow.band.empty() ? json::array({follow.lowHz, follow.highHz}) : json(follow.band);
  return {{"follow", std::move(band)},
          {"from", {follow.from[0], follow.from[1]}},
          {"to", {valueJson(follow.to[0]), valueJson(follow.to[1])}},
          {"attack", follow.attackMs},
          {"release", follow.releaseMs}};
}

} // namespace sonotrace
