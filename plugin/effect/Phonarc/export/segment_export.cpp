/*
 * Traces the waveform into the caller's sink through a SinkPolicy, refusing a sink without
 * addSegment before tracing starts.
 */
#include "export/segment_export.h"

#include "place/segment_sink.h"
#include "trace/tracer.h"

namespace phonarc {

Err exportSegments(HostCallInfo& info, HostReply& reply, const SegmentSink& sink) {
  if (sink.addSegment == nullptr) return kErrBadCallbackParam;
  SinkPolicy policy(sink);
  return traceWaveform(info, reply, policy);
}

} // namespace phonarc
