// Who the spectrum effect is: its name and match name beside the family's interface, version and
// flags, which the registration callback, the resource in the module file and global set-up all
// report.
#pragma once

#include <cstdint>
#include <span>

#include "declaration/identity.h"

namespace phonarc::spectarc {

inline constexpr const char* kNameKey = "$$$/VX/Effect/Name/SonotraceSpectrum=Sonotrace Spectrum";
inline constexpr const char* kMatchName = "ZORV Spectarc";

// The property-list resource (id 16000, language 1033) as carried in the module file's
// ".plist_16000" section.
std::span<const uint8_t> registrationResource();

} // namespace phonarc::spectarc
