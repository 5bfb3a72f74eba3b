/*
 * Wraps the host's service tables so that callers get a single error code back. The buffer and
 * colour helpers lease a table, make one call through it and release it, collecting the codes in
 * an ErrorChain. The leases come back to acquireSuiteTable and releaseSuiteTable here, which write
 * their own failure text through reportError. Nothing is kept between calls except what lands in
 * the reply.
 */
#include "services/suites.h"

#include "host/depth.h"
#include "host/error_chain.h"
#include "host/messages.h"

namespace phonarc {
namespace {

constexpr const char* kAcquireFailed = "Not able to acquire VXFX Suite.";
constexpr const char* kReleaseFailed = "Not able to release VXFX Suite.";
constexpr const char* kNewWorldFormat = "Unexpected pixel format in VXFX_NewWorldRGBDepth()";
constexpr const char* kWorldDepthFormat =
    "Unexpected pixel format in VXFX_GetEffectWorldRGBDepth()";

// Null and empty both select the fallback; SuiteLease passes null, so a failed lease shows the
// default text.
const char* orDefault(const char* message, const char* fallback) {
  return message != nullptr && message[0] != '\0' ? message : fallback;
}

} // namespace

void reportError(HostCallInfo& info, HostReply& reply, const char* text) {
  // Or-ed in so that flags already set in the reply survive; messageText is overwritten, so the
  // latest report is the one left.
  reply.replyFlags |= kErrorFlag;
  // The host's formatter is unbounded and reads its format as printf does: bound the text to
  // messageText first and pass it as an argument, never as the format.
  char bounded[kMessageTextSize];
  copyBounded(text, sizeof bounded, bounded);
  if (info.services != nullptr && info.services->formatText != nullptr)
    info.services->formatText(reply.messageText, "%s", bounded);
  else
    copyBounded(bounded, kMessageTextSize, reply.messageText);
}

Err acquireSuiteTable(HostCallInfo& info, HostReply& reply, const char* name, int32_t version,
                      const char* message, const void** table) {
  const SuiteLocator* locator = info.suiteLocator;
  if (locator != nullptr && locator->obtainSuite != nullptr) {
    // Starts null so that a locator which fails without writing anything counts as having no
    // table.
    const void* found = nullptr;
    (void)locator->obtainSuite(name, version, &found); // only the table counts
    if (found != nullptr) {
      *table = found;
      return kErrNone;
    }
  }
  reportError(info, reply, orDefault(message, kAcquireFailed));
  return kErrBadCallbackParam;
}

Err releaseSuiteTable(HostCallInfo& info, HostReply& reply, const char* name, int32_t version,
                      const char* message) {
  const SuiteLocator* locator = info.suiteLocator;
  if (locator != nullptr && locator->returnSuite != nullptr) {
    (void)locator->returnSuite(name, version);
    // Success even if the host refused; SuiteLease has already cleared its pointer by now, so a
    // release is not tried twice.
    return kErrNone;
  }
  reportError(info, reply, orDefault(message, kReleaseFailed));
  return kErrBadCallbackParam;
}

Err newBufferOfDepth(HostCallInfo& info, HostReply& reply, int32_t width, int32_t height,
                     int32_t depth, int8_t clear, PixelBuffer* out) {
  const uint32_t format = formatOfDepth(depth);
  // Checked before the lease exists, so this early return has no table to give back.
  if (format == 0) {
    reportError(info, reply, kNewWorldFormat);
    return kErrBadCallbackParam;
  }
  SuiteLease<WorldSuite> world(info, reply, kWorldSuiteName, kWorldSuiteVersion);
  ErrorChain chain;
  if (!chain.add(world.acquire())) return chain.code();
  // A table without this entry yields 516 with no message text, and control still reaches the
  // release below.
  chain.add(world->newBuffer != nullptr
                ? world->newBuffer(info.effectHandle, width, height, int32_t{clear}, format, out)
                : kErrBadCallbackParam);
  // Released by hand because the lease's destructor discards the code.
  chain.add(world.release());
  return chain.code();
}

Err bufferDepth(HostCallInfo& info, HostReply& reply, const PixelBuffer& buffer, int32_t* depth) {
  SuiteLease<WorldSuite> world(info, reply, kWorldSuiteName, kWorldSuiteVersion);
  ErrorChain chain;
  if (!chain.add(world.acquire())) return chain.code();
  uint32_t format = 0;
  chain.add(world->bufferPixelFormat != nullptr ? world->bufferPixelFormat(&buffer, &format)
                                                : kErrBadCallbackParam);
  chain.add(world.release());
  // Tested only after the release, so a failed query still gives the table back.
  if (!chain.ok()) return chain.code();
  const int32_t bits = depthOfFormat(format);
  if (bits == 0) {
    reportError(info, reply, kWorldDepthFormat);
    return kErrBadCallbackParam;
  }
  *depth = bits;
  return kErrNone;
}

Err fetchFloatColor(HostCallInfo& info, HostReply& reply, const ParamSlot& color, PixelF* out) {
  SuiteLease<ColorParamSuite> suite(info, reply, kColorSuiteName, kColorSuiteVersion);
  ErrorChain chain;
  if (!chain.add(suite.acquire())) return chain.code();
  // The host writes `out` directly, so unlike bufferDepth nothing here keeps it unchanged on
  // failure.
  chain.add(suite->floatColorOf != nullptr ? suite->floatColorOf(info.effectHandle, &color, out)
                                           : kErrBadCallbackParam);
  chain.add(suite.release());
  return chain.code();
}

} // namespace phonarc
