// Reading one parameter: fetched at the request's time, read, and released at once.
#pragma once

#include <cstdint>

#include "host/error_chain.h"
#include "host/records.h"

namespace phonarc {

// Fetches parameter `index`, hands the slot to `read` (which answers a code: 0 for a plain value,
// the host's code for a value that needs another host call) and releases the slot, whatever
// `read` answered. A failing fetch is returned as it is; nothing is then held.
template <class Read> [[nodiscard]] Err readParam(HostCallInfo& info, int32_t index, Read&& read) {
  ParamSlot slot{};
  const Err fetched = info.fetchParam(info.effectHandle, index, info.frameTime, info.frameStep,
                                      info.timeScale, &slot);
  if (fetched != kErrNone) return fetched;
  const Err code = read(static_cast<const ParamSlot&>(slot));
  return firstError(code, info.releaseParam(info.effectHandle, &slot));
}

} // namespace phonarc
