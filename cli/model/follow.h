// A value that follows the sound, as a project writes it in place of a value or keys:
// {"follow": "bass", "from": [0, 1], "to": [100, 112], "attack": 20, "release": 250}.
#pragma once

#include <functional>

#include <nlohmann/json_fwd.hpp>

#include "model/origin.h"
#include "model/track.h"

namespace sonotrace {

// Whether a project's value is one that follows the sound (an object with "follow").
bool isFollow(const nlohmann::json& value);

// Reads it; the two values of "to" are read by `readValue` as the property reads a keyframe's.
// Throws UsageError naming where in it a part is wrong.
Follow readFollow(const nlohmann::json& value, const Origin& origin,
                  const std::function<Value(const nlohmann::json&, const Origin&)>& readValue);

// As a project writes it, the values of "to" written by `valueJson`.
nlohmann::json followJson(const Follow& follow,
                          const std::function<nlohmann::json(const Value&)>& valueJson);

} // namespace sonotrace
