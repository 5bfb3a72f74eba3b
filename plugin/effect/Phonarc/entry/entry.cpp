// The waveform module's two exported entry points.
#include "declare/params.h"
#include "declare/registration.h"
#include "declare/strings.h"
#include "dispatch/effect_main.h"
#include "draw/draw.h"
#include "export/segment_export.h"

namespace phonarc {
namespace {

// Both entry points pass this one record, so commands and registration work from the same
// description; its values are matched to EffectModule's fields by position.
constexpr EffectModule kWaveform{
    kNameKey,     kMatchName,       &stringTableDesc, "Sonotrace could not be initialized.",
    &setupParams, &kWaveformRender, &exportSegments};

} // namespace
} // namespace phonarc

// Forwards each command to effectMain with kWaveform put in front and returns its error code
// unchanged.
SONOTRACE_EXPORT phonarc::Err EffectMainExtra(int32_t command, phonarc::HostCallInfo* info,
                                              phonarc::HostReply* reply,
                                              phonarc::ParamSlot** params,
                                              phonarc::PixelBuffer* output, void* extra) {
  return phonarc::effectMain(phonarc::kWaveform, command, info, reply, params, output, extra);
}

// Registers the same kWaveform record through the host's callback.
SONOTRACE_EXPORT phonarc::Err PluginDataEntryFunction(void* hostPtr, phonarc::RegisterFn callback) {
  return phonarc::registerModule(phonarc::kWaveform, hostPtr, callback);
}
