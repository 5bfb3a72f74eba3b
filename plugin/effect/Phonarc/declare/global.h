// Commands answered by the host boundary itself.
#pragma once

#include "host/records.h"

namespace phonarc {

[[nodiscard]] Err about(HostCallInfo& info, HostReply& reply);
[[nodiscard]] Err globalSetup(HostCallInfo& info, HostReply& reply);
[[nodiscard]] Err globalTeardown(HostCallInfo& info, HostReply& reply);

} // namespace phonarc
