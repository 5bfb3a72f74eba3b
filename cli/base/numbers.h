// Numbers as users write them, read one way everywhere: a plain decimal ("12", "-0.5", "1e3"),
// never hex, "inf" or "nan", nothing before or after it but spaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonotrace {

std::optional<double> parseNumber(std::string_view text);

// A whole number from `min` to `max` ("12", not "12.5"); none when it is not one or lies
// outside. Bounds beyond 2^53 are not exact.
std::optional<int64_t> parseWhole(std::string_view text, int64_t min, int64_t max);

// Numbers as a user reads them: "120", "0.5", "-30000".
std::string numberText(double v);

} // namespace sonotrace
