#include "declare/registration.h"

#include "host/registration_resource.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace phonarc::spectarc {
namespace {

constexpr EffectIdentity kIdentity{kNameKey,        kMatchName,   kResourceCategoryKey,
                                   kEntryPointName, kKind,        kInterfaceMajor,
                                   kInterfaceMinor, kVersionWord, kGlobalFlags,
                                   kGlobalFlags2,   kVendorCode};

constexpr size_t kResourceSize = resourceSize(kIdentity);

constexpr std::array<uint8_t, kResourceSize> buildResource() {
  std::array<uint8_t, kResourceSize> bytes{};
  writeResource(kIdentity, bytes.data());
  return bytes;
}

} // namespace

// The host reads this section from the file without loading the module. A Windows build
// carries the same bytes as a PE resource instead, written by the build from this array.
#if defined(_WIN32)
#define SPECTARC_RESOURCE_PLACEMENT
#else
#define SPECTARC_RESOURCE_PLACEMENT __attribute__((section(".plist_16000"), used))
#endif
SPECTARC_RESOURCE_PLACEMENT constexpr std::array<uint8_t, kResourceSize> kResource =
    buildResource();

std::span<const uint8_t> registrationResource() {
  return kResource;
}

Err registerEffect(void* hostPtr, RegisterFn callback) {
  if (callback == nullptr) return kErrBadCallbackParam;
  return callback(hostPtr, kNameKey, kMatchName, kCategoryKey, kEntryPointName, kKind,
                  kInterfaceMajor, kInterfaceMinor, nullptr);
}

} // namespace phonarc::spectarc
