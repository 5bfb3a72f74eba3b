// Fixtures with a stand-in host over the module's code linked into the test.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "hostsim/host.h"
#include "hostsim/module.h"
#include "support/linked_module.h"

namespace test_support {

class LinkedHost : public ::testing::Test {
protected:
  hostsim::Module module_ = linkedModule();
  hostsim::Host host_{module_};
};

// The host made the thread's current host for the whole test, so that module routines can be
// called directly; nothing may be left held at the end.
class ServicesTest : public ::testing::Test {
protected:
  void TearDown() override { EXPECT_TRUE(host_.nothingHeld()) << host_.heldReport(); }

  phonarc::HostCallInfo& info() { return host_.info(); }
  phonarc::HostReply& reply() { return host_.reply(); }
  std::string message() const { return host_.message(); }
  bool flagged() { return (host_.reply().replyFlags & 0x100) != 0; }

  hostsim::Module module_ = linkedModule();
  hostsim::Host host_{module_};
  hostsim::Host::Scope scope_ = host_.scope();
};

} // namespace test_support
