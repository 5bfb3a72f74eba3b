// Loading the module and reading back what it declares.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <hostsim/host.h>
#include <hostsim/module.h>

#include "model/params.h"
#include "model/request.h"

namespace sonotrace {

// The module file `file`, or the waveform's (moduleFile("Phonarc")) when empty. Throws Failure
// with the loader's one-line reason.
hostsim::Module loadModule(const std::filesystem::path& file = {});

// The module file `name` ("Spectarc") beside the executable, as built, or in the library folder
// beside the installed command's folder when it is not there.
std::filesystem::path moduleFile(std::string_view name);

// The effects the command renders, by the name `--effect` takes, each with its module file
// beside the executable. The first is the default.
struct Effect {
  const char* name;   // "waveform"
  const char* module; // "Phonarc": Phonarc.so, or Phonarc.dll on Windows
};
std::span<const Effect> effects();
// The module of the effect `name`; throws UsageError for a name that is none.
hostsim::Module loadEffect(std::string_view name);

// Each effect's declarations, its module loaded when first asked for: what a request's layers of
// other effects are read with. Copies share what was read; safe from several threads.
DeclaredParams effectDeclarations();

// Global and parameter set-up on a Host; throws Failure naming the command, code and message.
void setUpHost(hostsim::Host& host, const hostsim::Module& module);

// The parameters as the module declares them, read back through a scratch Host.
ParamModel declaredParams(const hostsim::Module& module);

// "$$$/VX/Effect/Name/Sonotrace=Sonotrace" -> "Sonotrace": what the host shows of a key.
std::string keyText(const std::string& key);

// `sonotrace info`: the registration, the resource check, the parameters and the about text.
std::string describeModule(const hostsim::Module& module);
// `sonotrace info` for a module of another platform (hostsim::isForeignModule): what its
// resource states, read from the file. Throws Failure when it cannot be read.
std::string describeForeignModule(const std::filesystem::path& file);

} // namespace sonotrace
