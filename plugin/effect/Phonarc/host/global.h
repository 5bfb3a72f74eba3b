// Commands answered by the host boundary itself.
#pragma once

#include "host/records.h"

namespace phonarc {

Err about(HostCallInfo& info, HostReply& reply);
Err globalSetup(HostCallInfo& info, HostReply& reply);
Err globalTeardown(HostCallInfo& info, HostReply& reply);

} // namespace phonarc
