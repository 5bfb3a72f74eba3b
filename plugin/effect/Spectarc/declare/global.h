// Commands answered by the spectrum effect's declarations themselves.
#pragma once

#include "host/records.h"

namespace phonarc::spectarc {

[[nodiscard]] Err about(HostCallInfo& info, HostReply& reply);
[[nodiscard]] Err globalSetup(HostCallInfo& info, HostReply& reply);
[[nodiscard]] Err globalTeardown(HostCallInfo& info, HostReply& reply);

} // namespace phonarc::spectarc
