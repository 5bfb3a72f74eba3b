// Colours as people write them: straight red, green, blue and alpha on 0..255. The module's
// records store alpha first; only `toPixel8`/`fromPixel8` know that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/records.h"

namespace sonotrace {

struct Rgba {
  uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// "#rrggbb", "#rgb", "#rrggbbaa", "#rgba" (alpha last, as in CSS; the '#' may be left out) or a
// CSS colour name ("tomato", "transparent"), in any case.
std::optional<Rgba> parseColor(std::string_view text);

// "#rrggbb" when opaque, else "#rrggbbaa".
std::string colorText(Rgba color);

phonarc::Pixel8 toPixel8(Rgba color);
Rgba fromPixel8(phonarc::Pixel8 pixel);

} // namespace sonotrace
