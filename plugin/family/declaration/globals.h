// The commands an effect answers from its declarations alone: about, global set-up and global
// tear-down. String 0 of every effect's table is its about text.
#pragma once

#include "host/records.h"

namespace phonarc {

[[nodiscard]] Err about(HostCallInfo& info, HostReply& reply);

// Opens `strings` as the effect's string table and keeps its reference in a GlobalBlock; on a
// failure everything is given back and `failure` is the message.
[[nodiscard]] Err globalSetup(const StringTableDesc& strings, const char* failure,
                              HostCallInfo& info, HostReply& reply);
[[nodiscard]] Err globalTeardown(HostCallInfo& info, HostReply& reply);

} // namespace phonarc
