// The module's code linked into the test binary, loaded by the stand-in host as it would load
// the module file.
#pragma once

#include "host/records.h"
#include "hostsim/module.h"

#include "support/entry_points.h"

namespace test_support {

inline hostsim::Module linkedModule() {
  return hostsim::Module::linked(&EffectMainExtra, &PluginDataEntryFunction);
}

} // namespace test_support
