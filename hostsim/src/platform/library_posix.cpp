/*
 * Loads and closes the module through the dlopen family and finds the running program through the
 * /proc/self/exe link, so the system must provide /proc. The pointer from loadLibrary is the
 * dlopen handle that librarySymbol and closeLibrary expect.
 */
#include <dlfcn.h>

#include <system_error>

#include "library.h"

namespace hostsim::platform {

const char* const kModuleFileName = "Phonarc.so";
const detail::ModuleFormat kModuleFormat = detail::ModuleFormat::elf;

void* loadLibrary(const std::filesystem::path& file) {
  // RTLD_LOCAL: two modules loaded side by side must not resolve each other's symbols.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // Kept in a variable because reading the message also clears it; a second call would return
    // null.
    const char* why = dlerror();
    throw HostError(file.string() + ": cannot load: " + (why != nullptr ? why : "unknown error"));
  }
  return library;
}

void* librarySymbol(void* library, const char* name) {
  // Drops any earlier error, so that a dlerror call after the lookup speaks of this lookup alone.
  dlerror();
  return dlsym(library, name);
}

void closeLibrary(void* library) {
  dlclose(library);
}

std::filesystem::path executablePath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw HostError("/proc/self/exe: cannot find the running program: " + ec.message());
  return exe;
}

} // namespace hostsim::platform
