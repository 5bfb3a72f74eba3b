// The two entry points of an effect's module file, the same for every effect of the family: the
// dispatch of host commands to what the effect declares, renders and exports, and the
// registration call. Nothing may escape into the host: an exception becomes an error code.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "render/render_commands.h"

#if defined(_WIN32)
#define SONOTRACE_EXPORT extern "C" __declspec(dllexport)
#else
#define SONOTRACE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace phonarc {

// What the dispatch needs of an effect.
struct EffectModule {
  const char* nameKey;
  const char* matchName;
  const StringTableDesc& (*strings)();
  const char* setupFailure; // the message of a failed global set-up
  Err (*setupParams)(HostCallInfo& info, HostReply& reply);
  const EffectRender* render;
  Err (*exportSegments)(HostCallInfo& info, HostReply& reply, const SegmentSink& sink);
};

// EffectMainExtra of the effect.
[[nodiscard]] Err effectMain(const EffectModule& effect, int32_t command, HostCallInfo* info,
                             HostReply* reply, ParamSlot** params, PixelBuffer* output,
                             void* extra) noexcept;

// PluginDataEntryFunction of the effect.
[[nodiscard]] Err registerModule(const EffectModule& effect, void* hostPtr,
                                 RegisterFn callback) noexcept;

} // namespace phonarc
