// What differs between the platforms the host runs on: the system's loader, the module's file
// name and form, and where the running program lives. One implementation per platform; the rest
// of the host is the same everywhere.
#pragma once

#include <filesystem>

#include "module_file.h"

namespace hostsim::platform {

// The module beside the program: "Phonarc.so" or "Phonarc.dll".
extern const char* const kModuleFileName;
// The form of module this platform's loader takes.
extern const detail::ModuleFormat kModuleFormat;

// Loads the library at `file` (an absolute path, so no search path is consulted); throws
// HostError with the loader's message.
void* loadLibrary(const std::filesystem::path& file);
// The named function's address, or null.
void* librarySymbol(void* library, const char* name);
void closeLibrary(void* library);

// The running program's own file.
std::filesystem::path executablePath();

} // namespace hostsim::platform
