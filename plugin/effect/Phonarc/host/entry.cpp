// The module's two exported entry points.
#include "host/records.h"

#define PHONARC_EXPORT extern "C" __attribute__((visibility("default")))

// Returns 0 for every command, reading none of its arguments and leaving reply and output as they
// were.
PHONARC_EXPORT phonarc::Err EffectMainExtra(int32_t, phonarc::HostCallInfo*, phonarc::HostReply*,
                                            phonarc::ParamSlot**, phonarc::PixelBuffer*, void*) {
  return 0;
}

// The callback is not invoked.
PHONARC_EXPORT phonarc::Err PluginDataEntryFunction(void*, phonarc::RegisterFn) { return 0; }
