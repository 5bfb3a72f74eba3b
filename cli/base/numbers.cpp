/*
 * Converts between text a user types and numbers; parseWhole builds on parseNumber, so both accept
 * the same spellings.
 */
#include "base/numbers.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sonotrace {

std::optional<double> parseNumber(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  // The allowed characters already shut out the "inf", "nan" and hex forms that strtod would take.
  if (text.empty() || text.size() > 64 ||
      text.find_first_not_of("0123456789+-.eE") != std::string_view::npos)
    return std::nullopt;
  const std::string s(text);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // Stopping short refuses "1e" and "1-2"; the finite test refuses "1e999", which overflows to
  // infinity.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int64_t> parseWhole(std::string_view text, int64_t min, int64_t max) {
  const std::optional<double> v = parseNumber(text);
  if (!v || *v != std::floor(*v) || *v < static_cast<double>(min) || *v > static_cast<double>(max))
    return std::nullopt;
  return static_cast<int64_t>(*v);
}

std::string numberText(double v) {
  char buf[32];
  // Ten significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3.
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

} // namespace sonotrace
