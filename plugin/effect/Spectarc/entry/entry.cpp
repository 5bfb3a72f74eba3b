// The module's two exported entry points and the dispatch of host commands.
#include <new>

#include "declare/global.h"
#include "declare/params.h"
#include "declare/registration.h"
#include "draw/draw.h"
#include "export/segment_export.h"
#include "host/records.h"

#if defined(_WIN32)
#define SPECTARC_EXPORT extern "C" __declspec(dllexport)
#else
#define SPECTARC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace phonarc::spectarc {
namespace {

// Kind 1 is answered here; kind 2 is the segment export; any other kind is left alone.
[[nodiscard]] Err generalQuery(HostCallInfo& info, HostReply& reply, QueryRecord* query) {
  if (query == nullptr) return kErrNone;
  switch (query->queryKind) {
  case 1:
    query->firstAnswer = 1;
    query->secondAnswer = 0;
    return kErrNone;
  case 2:
    return exportSegments(info, reply, query->sink);
  default:
    return kErrNone;
  }
}

[[nodiscard]] Err dispatch(int32_t command, HostCallInfo* info, HostReply* reply,
                           ParamSlot** params, PixelBuffer* output, void* extra) {
  const auto code = static_cast<CommandCode>(command);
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
    return globalSetup(*info, *reply);
  case CommandCode::globalTeardown:
    return globalTeardown(*info, *reply);
  case CommandCode::paramsSetup:
    return setupParams(*info, *reply);
  case CommandCode::render:
    return renderClassic(kSpectrumRender, *info, *reply, params, output);
  case CommandCode::query:
    return generalQuery(*info, *reply, static_cast<QueryRecord*>(extra));
  case CommandCode::preRender:
    return preRender(kSpectrumRender, *info, *reply, static_cast<PreRenderRecord*>(extra));
  case CommandCode::smartRender:
    return smartRender(kSpectrumRender, *info, *reply, static_cast<SmartRenderRecord*>(extra));
  }
  return kErrNone;
}

} // namespace
} // namespace phonarc::spectarc

// Nothing may escape into the host: an exception becomes an error code.
SPECTARC_EXPORT phonarc::Err EffectMainExtra(int32_t command, phonarc::HostCallInfo* info,
                                             phonarc::HostReply* reply, phonarc::ParamSlot** params,
                                             phonarc::PixelBuffer* output, void* extra) {
  try {
    return phonarc::spectarc::dispatch(command, info, reply, params, output, extra);
  } catch (const std::bad_alloc&) {
    return phonarc::kErrOutOfMemory;
  } catch (...) {
    return phonarc::kErrBadCallbackParam;
  }
}

SPECTARC_EXPORT phonarc::Err PluginDataEntryFunction(void* hostPtr, phonarc::RegisterFn callback) {
  try {
    return phonarc::spectarc::registerEffect(hostPtr, callback);
  } catch (...) {
    return phonarc::kErrBadCallbackParam;
  }
}
