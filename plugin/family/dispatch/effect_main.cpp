/*
 * Routes host commands to their handlers and turns exceptions into error codes. effectMain wraps
 * dispatch, which filters the command, then checks the two records, then calls the handler,
 * casting extra to the record that command carries. What differs between effects comes in through
 * EffectModule, while set-up, teardown and both render paths are shared functions. Codes returned
 * by the handlers pass back unchanged.
 */
#include "dispatch/effect_main.h"

#include <new>

#include "declaration/globals.h"
#include "declaration/identity.h"

namespace phonarc {
namespace {

// Kind 1 is answered here; kind 2 is the segment export; any other kind is left alone.
[[nodiscard]] Err generalQuery(const EffectModule& effect, HostCallInfo& info, HostReply& reply,
                               QueryRecord* query) {
  // A query that brings no record counts as success, not as a bad call.
  if (query == nullptr) return kErrNone;
  switch (query->queryKind) {
  case 1:
    query->firstAnswer = 1;
    query->secondAnswer = 0;
    return kErrNone;
  case 2:
    return effect.exportSegments(info, reply, query->sink);
  default:
    return kErrNone;
  }
}

[[nodiscard]] Err dispatch(const EffectModule& effect, int32_t command, HostCallInfo* info,
                           HostReply* reply, ParamSlot** params, PixelBuffer* output, void* extra) {
  const auto code = static_cast<CommandCode>(command);
  // This first switch runs before the null check, so an unhandled command, such as 2, returns
  // success even when info or reply is null.
  switch (code) {
  case CommandCode::about:
  case CommandCode::globalSetup:
  case CommandCode::globalTeardown:
  case CommandCode::paramsSetup:
  case CommandCode::render:
  case CommandCode::query:
  case CommandCode::preRender:
  case CommandCode::smartRender:
    break;
  default:
    return kErrNone; // commands without a handler touch nothing
  }
  if (info == nullptr || reply == nullptr) return kErrBadCallbackParam;
  switch (code) {
  case CommandCode::about:
    return about(*info, *reply);
  case CommandCode::globalSetup:
    return globalSetup(effect.strings(), effect.setupFailure, *info, *reply);
  case CommandCode::globalTeardown:
    return globalTeardown(*info, *reply);
  case CommandCode::paramsSetup:
    return effect.setupParams(*info, *reply);
  case CommandCode::render:
    return renderClassic(*effect.render, *info, *reply, params, output);
  case CommandCode::query:
    return generalQuery(effect, *info, *reply, static_cast<QueryRecord*>(extra));
  case CommandCode::preRender:
    return preRender(*effect.render, *info, *reply, static_cast<PreRenderRecord*>(extra));
  case CommandCode::smartRender:
    return smartRender(*effect.render, *info, *reply, static_cast<SmartRenderRecord*>(extra));
  }
  // No command gets here: the first switch lets through just the eight values that the second one
  // handles.
  return kErrNone;
}

} // namespace

Err effectMain(const EffectModule& effect, int32_t command, HostCallInfo* info, HostReply* reply,
               ParamSlot** params, PixelBuffer* output, void* extra) noexcept {
  try {
    return dispatch(effect, command, info, reply, params, output, extra);
  } catch (const std::bad_alloc&) {
    // Caught apart from the rest so that the host can tell exhausted memory from other failures,
    // which share one code.
    return kErrOutOfMemory;
  } catch (...) {
    return kErrBadCallbackParam;
  }
}

Err registerModule(const EffectModule& effect, void* hostPtr, RegisterFn callback) noexcept {
  try {
    return registerWith(effect.nameKey, effect.matchName, hostPtr, callback);
  } catch (...) {
    return kErrBadCallbackParam;
  }
}

} // namespace phonarc
