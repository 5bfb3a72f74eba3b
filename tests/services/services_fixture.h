// A stand-in host over the module's code, made the thread's current host for the whole test so
// that module routines can be called directly.
#pragma once

#include <gtest/gtest.h>

#include "hostsim/host.h"
#include "hostsim/module.h"

extern "C" phonarc::Err EffectMainExtra(int32_t, phonarc::HostCallInfo*, phonarc::HostReply*,
                                        phonarc::ParamSlot**, phonarc::PixelBuffer*, void*);
extern "C" phonarc::Err PluginDataEntryFunction(void*, phonarc::RegisterFn);

namespace phonarc::testing {

class ServicesTest : public ::testing::Test {
protected:
  void TearDown() override { EXPECT_TRUE(host_.nothingHeld()) << host_.heldReport(); }

  HostCallInfo& info() { return host_.info(); }
  HostReply& reply() { return host_.reply(); }
  std::string message() const { return host_.message(); }
  bool flagged() { return (host_.reply().replyFlags & 0x100) != 0; }

  hostsim::Module module_ = hostsim::Module::linked(&EffectMainExtra, &PluginDataEntryFunction);
  hostsim::Host host_{module_};
  hostsim::Host::Scope scope_ = host_.scope();
};

} // namespace phonarc::testing
