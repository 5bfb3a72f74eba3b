// The segment export: the frame's waveform delivered as line segments (general query, kind 2).
#pragma once

#include "host/records.h"

namespace phonarc {

Err exportSegments(HostCallInfo& info, HostReply& reply, const SegmentSink& sink);

} // namespace phonarc
