/*
 * Builds the registration resource from the two names at compile time and returns a view of it.
 */
#include "declare/registration.h"

#include <array>

namespace phonarc::spectarc {

SONOTRACE_RESOURCE_PLACEMENT constexpr auto kResource =
    familyResource<familyResourceSize(kNameKey, kMatchName)>(kNameKey, kMatchName);

std::span<const uint8_t> registrationResource() {
  return kResource;
}

} // namespace phonarc::spectarc
