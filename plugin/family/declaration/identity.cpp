/*
 * Passes an effect's two names, with the family's shared constants, to the host's registration
 * callback; a null callback yields kErrBadCallbackParam.
 */
#include "declaration/identity.h"

namespace phonarc {

Err registerWith(const char* nameKey, const char* matchName, void* hostPtr, RegisterFn callback) {
  if (callback == nullptr) return kErrBadCallbackParam;
  return callback(hostPtr, nameKey, matchName, kCategoryKey, kEntryPointName, kKind,
                  kInterfaceMajor, kInterfaceMinor, nullptr);
}

} // namespace phonarc
