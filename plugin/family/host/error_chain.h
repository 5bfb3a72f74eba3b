// The one rule by which codes combine: the first non-zero code of a command is its result, and a
// later code (a release after a failure, say) never replaces it.
#pragma once

#include "host/records.h"

namespace phonarc {

[[nodiscard]] constexpr Err firstError(Err first, Err later) {
  return first != kErrNone ? first : later;
}

// Collects the codes of a sequence of steps; code() is the first non-zero one.
class ErrorChain {
public:
  // Records `code` unless a failure is already pending; true while everything has succeeded.
  bool add(Err code) {
    code_ = firstError(code_, code);
    return code_ == kErrNone;
  }
  [[nodiscard]] bool ok() const { return code_ == kErrNone; }
  [[nodiscard]] Err code() const { return code_; }

private:
  Err code_ = kErrNone;
};

} // namespace phonarc
