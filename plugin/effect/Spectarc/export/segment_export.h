// The segment export: the frame's spectrum delivered as line segments (general query, kind 2).
#pragma once

#include "host/records.h"

namespace phonarc::spectarc {

// Hands every segment the 8-bit tracer would draw to the host's receiver, in the same order and
// at layer positions (no buffer origin). No progress is reported; a non-zero answer of the
// receiver ends the export with that code. A sink without a receiver is 516.
[[nodiscard]] Err exportSegments(HostCallInfo& info, HostReply& reply, const SegmentSink& sink);

} // namespace phonarc::spectarc
