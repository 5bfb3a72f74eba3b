// A stand-in host over the module's code linked into the test.
#pragma once

#include <gtest/gtest.h>

#include "hostsim/host.h"
#include "hostsim/module.h"

extern "C" phonarc::Err EffectMainExtra(int32_t, phonarc::HostCallInfo*, phonarc::HostReply*,
                                        phonarc::ParamSlot**, phonarc::PixelBuffer*, void*);
extern "C" phonarc::Err PluginDataEntryFunction(void*, phonarc::RegisterFn);

namespace phonarc {

class LinkedHost : public testing::Test {
protected:
  hostsim::Module module_ = hostsim::Module::linked(&EffectMainExtra, &PluginDataEntryFunction);
  hostsim::Host host_{module_};
};

} // namespace phonarc
