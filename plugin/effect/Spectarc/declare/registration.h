// Who the spectrum effect is: the numbers and texts that the registration callback, the resource
// in the module file and global set-up all report, written here once so the three agree. The
// interface, version and flags are those of every effect of the family.
#pragma once

#include <cstdint>
#include <span>

#include "host/records.h"

namespace phonarc::spectarc {

inline constexpr const char* kNameKey = "$$$/VX/Effect/Name/SonotraceSpectrum=Sonotrace Spectrum";
inline constexpr const char* kMatchName = "ZORV Spectarc";
inline constexpr const char* kCategoryKey =
    "$$$/Tarnwell/FiltersAndEffects/Category/Generate=Generate";
inline constexpr const char* kResourceCategoryKey = "$$$/VX/Effect/Category/Generate=Generate";
inline constexpr const char* kEntryPointName = "EffectMainExtra";
inline constexpr int32_t kKind = 0x65464B54; // "TKFe" in memory
inline constexpr int32_t kInterfaceMajor = 13;
inline constexpr int32_t kInterfaceMinor = 15;

// Version 2.6: major * 2^19 + minor * 2^15 + fix level * 2^11 + stage * 2^9 + build.
inline constexpr int32_t kVersionMajor = 2;
inline constexpr int32_t kVersionMinor = 6;
inline constexpr uint32_t kVersionWord = (2u << 19) + (6u << 15) + (0u << 11) + (1u << 9) + 3u;

inline constexpr uint32_t kGlobalFlags = 0x2100444; // OR-ed into replyFlags at global set-up
inline constexpr uint32_t kGlobalFlags2 = 0x1400;   // OR-ed into replyFlags2 at global set-up
inline constexpr uint32_t kParamsFlags = 0x100404;  // OR-ed into replyFlags at parameter set-up
inline constexpr uint32_t kVendorCode = 0x52515347; // "RQSG"

// The property-list resource (id 16000, language 1033) as carried in the module file's
// ".plist_16000" section.
std::span<const uint8_t> registrationResource();

// Hands the effect's identity to the host's callback and returns its code.
[[nodiscard]] Err registerEffect(void* hostPtr, RegisterFn callback);

} // namespace phonarc::spectarc
