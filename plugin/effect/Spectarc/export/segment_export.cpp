/*
 * Runs the same tracer as rendering, with a policy that wraps the caller's sink in place of
 * pixels.
 */
#include "export/segment_export.h"

#include "place/segment_sink.h"
#include "trace/tracer.h"

namespace phonarc::spectarc {

Err exportSegments(HostCallInfo& info, HostReply& reply, const SegmentSink& sink) {
  if (sink.addSegment == nullptr) return kErrBadCallbackParam;
  SinkPolicy policy(sink);
  return traceSpectrum(info, reply, policy);
}

} // namespace phonarc::spectarc
