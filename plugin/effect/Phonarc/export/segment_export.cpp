// Placeholder until the segment export lands.
#include "export/segment_export.h"

namespace phonarc {

Err exportSegments(HostCallInfo&, HostReply&, const SegmentSink&) { return 0; }

} // namespace phonarc
