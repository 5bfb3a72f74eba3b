// Who an effect of the family is: the interface, version and flags that every effect reports
// alike, and the effect's own name and match name, from which the registration callback, the
// resource in the module file and global set-up all report, so the three agree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/records.h"
#include "host/registration_resource.h"

namespace phonarc {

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
static_assert(kVersionWord == 0x130203);

inline constexpr uint32_t kGlobalFlags = 0x2100444; // OR-ed into replyFlags at global set-up
inline constexpr uint32_t kGlobalFlags2 = 0x1400;   // OR-ed into replyFlags2 at global set-up
inline constexpr uint32_t kParamsFlags = 0x100404;  // OR-ed into replyFlags at parameter set-up
inline constexpr uint32_t kVendorCode = 0x52515347; // "RQSG"

constexpr EffectIdentity familyIdentity(std::string_view nameKey, std::string_view matchName) {
  return {nameKey,      matchName,       kResourceCategoryKey, kEntryPointName,
          kKind,        kInterfaceMajor, kInterfaceMinor,      kVersionWord,
          kGlobalFlags, kGlobalFlags2,   kVendorCode};
}

// The property-list resource (id 16000, language 1033) of the effect of the family named so, of
// familyResourceSize bytes: familyResource<familyResourceSize(NAME, MATCH)>(NAME, MATCH).
constexpr size_t familyResourceSize(std::string_view nameKey, std::string_view matchName) {
  return resourceSize(familyIdentity(nameKey, matchName));
}
template <size_t N>
constexpr std::array<uint8_t, N> familyResource(std::string_view nameKey,
                                                std::string_view matchName) {
  std::array<uint8_t, N> bytes{};
  writeResource(familyIdentity(nameKey, matchName), bytes.data());
  return bytes;
}

// Where an effect's resource bytes go: the section the host reads from the file without loading
// the module. A Windows build carries the same bytes as a PE resource instead, written by the
// build from the effect's array.
#if defined(_WIN32)
#define SONOTRACE_RESOURCE_PLACEMENT
#else
#define SONOTRACE_RESOURCE_PLACEMENT __attribute__((section(".plist_16000"), used))
#endif

// Hands an effect's identity to the host's registration callback and returns its code.
[[nodiscard]] Err registerWith(const char* nameKey, const char* matchName, void* hostPtr,
                               RegisterFn callback);

} // namespace phonarc
