// The spectrum module's two exported entry points.
#include "declare/params.h"
#include "declare/registration.h"
#include "declare/strings.h"
#include "dispatch/effect_main.h"
#include "draw/draw.h"
#include "export/segment_export.h"

namespace phonarc::spectarc {
namespace {

// Ties names, strings, parameter set-up, rendering and segment export into the one descriptor both
// entry points hand on. The initializer is positional, so its order must follow the members of
// EffectModule.
constexpr EffectModule kSpectrum{kNameKey,         kMatchName,
                                 &stringTableDesc, "Sonotrace Spectrum could not be initialized.",
                                 &setupParams,     &kSpectrumRender,
                                 &exportSegments};

} // namespace
} // namespace phonarc::spectarc

// Forwards the command and its arguments unchanged, with the descriptor in front.
SONOTRACE_EXPORT phonarc::Err EffectMainExtra(int32_t command, phonarc::HostCallInfo* info,
                                              phonarc::HostReply* reply,
                                              phonarc::ParamSlot** params,
                                              phonarc::PixelBuffer* output, void* extra) {
  return phonarc::effectMain(phonarc::spectarc::kSpectrum, command, info, reply, params, output,
                             extra);
}

// Registers with the same descriptor that the commands use, so both report one name and match
// name.
SONOTRACE_EXPORT phonarc::Err PluginDataEntryFunction(void* hostPtr, phonarc::RegisterFn callback) {
  return phonarc::registerModule(phonarc::spectarc::kSpectrum, hostPtr, callback);
}
