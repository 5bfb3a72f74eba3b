// A module whose entry point runs whatever script the test gives it, so the host's callbacks are
// exercised from inside a command, as the module would call them.
#pragma once

#include <functional>

#include "hostsim/host.h"

namespace test_support {

using hostsim::Host;
using hostsim::Image;
using hostsim::Module;

struct Call {
  phonarc::HostCallInfo& info;
  phonarc::HostReply& reply;
  phonarc::ParamSlot** params;
  phonarc::PixelBuffer* output;
  void* extra;
};
using Script = std::function<phonarc::Err(Call)>;

// The script of the command now running on this thread.
inline thread_local Script* currentScript = nullptr;

inline phonarc::Err scriptedMain(int32_t, phonarc::HostCallInfo* info, phonarc::HostReply* reply,
                                 phonarc::ParamSlot** params, phonarc::PixelBuffer* output,
                                 void* extra) {
  if (currentScript == nullptr) return 0;
  return (*currentScript)(Call{*info, *reply, params, output, extra});
}

inline phonarc::Err noRegistration(void*, phonarc::RegisterFn) {
  return 0;
}

inline const Module& scriptedModule() {
  static const Module module = Module::linked(scriptedMain, noRegistration);
  return module;
}

// Runs `what` (a call of the host that runs one command) with the script as the module.
template <class F> phonarc::Err withScript(Script script, F&& what) {
  Script* previous = currentScript;
  currentScript = &script;
  const phonarc::Err code = what();
  currentScript = previous;
  return code;
}

// The script as one plain command.
inline phonarc::Err run(Host& host, Script script) {
  return withScript(std::move(script), [&] { return host.command(1000, nullptr, nullptr); });
}

// The script as a classic render, so the host knows the output's and the layer's memory.
inline phonarc::Err runRender(Host& host, Image& output, Image* layer, Script script) {
  return withScript(std::move(script), [&] { return host.renderClassic(output, layer); });
}

} // namespace test_support
