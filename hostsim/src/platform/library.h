// What differs between the platforms the host runs on: the system's loader, the module's file
// name and form, and where the running program lives. One implementation per platform; the rest
// of the host is the same everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "module_file.h"

namespace hostsim::platform {

// The module beside the program: "Phonarc.so" or "Phonarc.dll"; any module's name ends in
// kModuleExtension.
extern const char* const kModuleFileName;
extern const char* const kModuleExtension;
// The form of module this platform's loader takes.
extern const detail::ModuleFormat kModuleFormat;

// Loads the library at `file` where a fault cannot reach this process, looks up the named
// functions, hands their addresses (null where missing) to `exercise`, and unloads it: the
// structure checks cannot cover everything the loader trusts, nor the library's own code, so a
// damaged file must fail here rather than in the real load. Throws HostError naming the file when
// the trial crashes, hangs or the loader refuses the file; returns when it went through. Nothing
// is tried where the system's loader checks a file fully itself, nor in a process that runs
// other threads (a child forked there could inherit a lock one of them holds).
void tryLibrary(const std::filesystem::path& file, const std::vector<const char*>& functions,
                const std::function<void(const std::vector<void*>&)>& exercise);
// The trial itself, in the process that runs it: loads the library, looks up the functions, hands
// them to `exercise`, unloads it and reports on the descriptor `report`; then exits.
[[noreturn]] void trialLoad(int report, const std::filesystem::path& file,
                            const std::vector<const char*>& functions,
                            const std::function<void(const std::vector<void*>&)>& exercise);
// The name of the module checker program (empty where there is none).
extern const char* const kModuleChecker;

// Loads the library at `file` (an absolute path, so no search path is consulted); throws
// HostError with the loader's message.
void* loadLibrary(const std::filesystem::path& file);
// The named function's address, or null.
void* librarySymbol(void* library, const char* name);
void closeLibrary(void* library);

// The SHA-256 digest of the bytes, by the system's own cryptography library.
std::array<uint8_t, 32> sha256(const std::vector<uint8_t>& bytes);

// The running program's own file.
std::filesystem::path executablePath();

} // namespace hostsim::platform
