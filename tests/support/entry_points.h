// The module's two exported entry points, for tests that link the module's code in.
#pragma once

#include "host/records.h"

extern "C" phonarc::Err EffectMainExtra(int32_t, phonarc::HostCallInfo*, phonarc::HostReply*,
                                        phonarc::ParamSlot**, phonarc::PixelBuffer*, void*);
extern "C" phonarc::Err PluginDataEntryFunction(void*, phonarc::RegisterFn);
