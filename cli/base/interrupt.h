// Ctrl-C and SIGTERM: the handler only sets a flag; the hosts' abort hooks answer it, so the
// module stops at its next abort check and every temporary file is removed on the way out.
#pragma once

#include "host/records.h"

namespace sonotrace {

// What the hosts' abort hook answers once interrupted.
inline constexpr phonarc::Err kErrUserCancelled = 1;

void installInterruptHandlers();
bool interrupted();

} // namespace sonotrace
