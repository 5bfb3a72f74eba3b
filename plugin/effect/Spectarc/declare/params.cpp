/*
 * Declares the parameters from the rows of kParams, adding the composite checkbox's label.
 */
#include "declare/params.h"

#include "declaration/identity.h"

namespace phonarc::spectarc {

Err setupParams(HostCallInfo& info, HostReply& reply) {
  return declareParams(info, reply, kParams, StringId::compositeLabel, kParamsFlags);
}

} // namespace phonarc::spectarc
