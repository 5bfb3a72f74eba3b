// Loading a module file: dlopen by path, both entry points by name.
#include "hostsim/module.h"

#include <dlfcn.h>

#include <system_error>
#include <utility>

namespace hostsim {

Module Module::open(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) throw HostError(file.string() + ": no such module file");
  // RTLD_LOCAL: two modules loaded side by side must not resolve each other's symbols.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    throw HostError(file.string() + ": cannot load: " + (why != nullptr ? why : "unknown error"));
  }
  Module m;
  m.library_ = library;
  m.file_ = file;
  const auto symbol = [&](const char* name) {
    dlerror();
    void* address = dlsym(library, name);
    if (address == nullptr) throw HostError(file.string() + ": missing entry point " + name);
    return address;
  };
  // dlsym hands out functions as object pointers; POSIX guarantees the round trip.
  m.effectMain_ = reinterpret_cast<phonarc::EffectMainFn>(symbol("EffectMainExtra"));
  m.dataEntry_ = reinterpret_cast<phonarc::PluginDataEntryFn>(symbol("PluginDataEntryFunction"));
  return m;
}

Module Module::linked(phonarc::EffectMainFn effectMain, phonarc::PluginDataEntryFn dataEntry) {
  Module m;
  m.effectMain_ = effectMain;
  m.dataEntry_ = dataEntry;
  return m;
}

Module::Module(Module&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      effectMain_(std::exchange(other.effectMain_, nullptr)),
      dataEntry_(std::exchange(other.dataEntry_, nullptr)), file_(std::move(other.file_)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    if (library_ != nullptr) dlclose(library_);
    library_ = std::exchange(other.library_, nullptr);
    effectMain_ = std::exchange(other.effectMain_, nullptr);
    dataEntry_ = std::exchange(other.dataEntry_, nullptr);
    file_ = std::move(other.file_);
  }
  return *this;
}

Module::~Module() {
  if (library_ != nullptr) dlclose(library_);
}

std::filesystem::path moduleBesideExecutable() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw HostError("/proc/self/exe: cannot find the running program: " + ec.message());
  return exe.parent_path() / "Phonarc.so";
}

} // namespace hostsim
