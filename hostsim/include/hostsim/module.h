// A module file loaded into the process, or the module's code linked in directly.
#pragma once

#include <filesystem>
#include <string_view>

#include "host/records.h"
#include "hostsim/error.h"

namespace hostsim {

// Owns the loaded library (closed on destruction). Immutable once made, so any number of
// Hosts on any number of threads may share one Module.
class Module {
public:
  // Checks the file against the digest the build wrote beside it (FILE.sha256) where there is
  // one, and its structure (an ELF shared object on Linux, a PE DLL on Windows); on Linux, for a
  // file without a digest, tries the load in a short-lived process (a damaged file may crash the
  // loader or its own set-up code): forked while this process runs a single thread, else the
  // module checker program beside the host's own file. Then loads it by its absolute path (dlopen
  // RTLD_NOW | RTLD_LOCAL, or LoadLibrary) and looks up `EffectMainExtra` and
  // `PluginDataEntryFunction`. Throws HostError naming the file and what is wrong with it, the
  // missing symbol, or the loader's message; never faults on a damaged file.
  static Module open(const std::filesystem::path& file);
  // The module's code linked into the test binary (phonarc_core); nothing is loaded.
  static Module linked(phonarc::EffectMainFn effectMain, phonarc::PluginDataEntryFn dataEntry);

  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module();

  phonarc::EffectMainFn effectMain() const { return effectMain_; }
  phonarc::PluginDataEntryFn pluginDataEntry() const { return dataEntry_; }
  // Empty for a linked module.
  const std::filesystem::path& file() const { return file_; }

private:
  Module() = default;
  void* library_ = nullptr;
  phonarc::EffectMainFn effectMain_ = nullptr;
  phonarc::PluginDataEntryFn dataEntry_ = nullptr;
  std::filesystem::path file_;
};

#if !defined(_WIN32)
// The trial load of Module::open run in this process, as the module checker program runs it for
// a process that cannot fork one: reports on the descriptor `report`, then exits.
[[noreturn]] void runModuleTrial(const std::filesystem::path& file, int report);
#endif

// Whether the file is a module in another platform's form (a DLL on Linux, a shared object on
// Windows): its resource can be read here, but it cannot be loaded. False for any file that
// cannot be read, which Module::open then reports.
bool isForeignModule(const std::filesystem::path& file);

// Phonarc.so (Phonarc.dll on Windows) in the directory of the running executable.
std::filesystem::path moduleBesideExecutable();
// The module `name` ("Spectarc": Spectarc.so, or Spectarc.dll on Windows) in the same directory.
std::filesystem::path moduleBesideExecutable(std::string_view name);

} // namespace hostsim
