// The module's code linked into the test binary, loaded by the stand-in host as it would load
// the module file.
#pragma once

#include "host/records.h"
#include "hostsim/module.h"

extern "C" phonarc::Err EffectMainExtra(int32_t, phonarc::HostCallInfo*, phonarc::HostReply*,
                                        phonarc::ParamSlot**, phonarc::PixelBuffer*, void*);
extern "C" phonarc::Err PluginDataEntryFunction(void*, phonarc::RegisterFn);

namespace test_support {

inline hostsim::Module linkedModule() {
  return hostsim::Module::linked(&EffectMainExtra, &PluginDataEntryFunction);
}

} // namespace test_support
