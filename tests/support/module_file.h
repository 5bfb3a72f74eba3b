// A module file as the system's own means read it: its exported symbols, the libraries it
// needs and its registration resource.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include "support/elf_file.h"
#include "support/process.h"
#include "support/temp_dir.h"
#endif

namespace test_support {

#if defined(_WIN32)

// The DLL mapped the way a host maps it to read it, none of its code run.
class MappedDll {
public:
  MappedDll(const char* file, DWORD flags) : dll_(LoadLibraryExA(file, nullptr, flags)) {}
  ~MappedDll() {
    if (dll_ != nullptr) FreeLibrary(dll_);
  }
  MappedDll(const MappedDll&) = delete;
  MappedDll& operator=(const MappedDll&) = delete;
  HMODULE handle() const { return dll_; }
  // The image's bytes at a relative virtual address; the low bits of the handle tell how it was
  // mapped, not where.
  template <class T> const T* at(DWORD rva) const {
    const auto base = reinterpret_cast<const uint8_t*>(uintptr_t(dll_) & ~uintptr_t{3});
    return reinterpret_cast<const T*>(base + rva);
  }
  const IMAGE_DATA_DIRECTORY& directory(int index) const {
    const auto* dos = at<IMAGE_DOS_HEADER>(0);
    return at<IMAGE_NT_HEADERS64>(DWORD(dos->e_lfanew))->OptionalHeader.DataDirectory[index];
  }

private:
  HMODULE dll_;
};

inline std::set<std::string> exportedSymbols(const char* file) {
  const MappedDll dll(file, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (dll.handle() == nullptr) return {};
  const IMAGE_DATA_DIRECTORY& entry = dll.directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  if (entry.Size == 0) return {};
  const auto* exports = dll.at<IMAGE_EXPORT_DIRECTORY>(entry.VirtualAddress);
  std::set<std::string> names;
  const DWORD* nameRvas = dll.at<DWORD>(exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.insert(dll.at<char>(nameRvas[i]));
  // Exports by ordinal alone would have no name: count them too.
  for (DWORD i = exports->NumberOfNames; i < exports->NumberOfFunctions; ++i)
    names.insert(std::to_string(i).insert(0, 1, '#'));
  return names;
}

inline std::set<std::string> importedLibraries(const char* file) {
  const MappedDll dll(file, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (dll.handle() == nullptr) return {"(not mapped)"};
  std::set<std::string> names;
  const IMAGE_DATA_DIRECTORY& entry = dll.directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  for (auto* d = dll.at<IMAGE_IMPORT_DESCRIPTOR>(entry.VirtualAddress);
       entry.Size != 0 && d->Name != 0; ++d) {
    std::string name = dll.at<char>(d->Name);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    names.insert(name);
  }
  return names;
}

// What the system's own resource functions find in the DLL loaded as a data file.
inline std::vector<uint8_t> resourceBySystem(const char* file) {
  const MappedDll dll(file, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC found = FindResourceExA(dll.handle(), "RQPL", MAKEINTRESOURCEA(16000),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (found == nullptr) return {};
  const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(dll.handle(), found)));
  return {bytes, bytes + SizeofResource(dll.handle(), found)};
}

// Only the system's own libraries: the C++ runtime and its threads are linked in.
inline bool systemLibrary(const std::string& name) {
  return name == "kernel32.dll" || name == "msvcrt.dll" || name == "ucrtbase.dll" ||
         name.rfind("api-ms-win-crt-", 0) == 0;
}

#else

inline std::vector<std::string> outputLines(const std::vector<std::string>& command) {
  std::istringstream out(test_support::runProcess(command).out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

inline std::set<std::string> exportedSymbols(const char* file) {
  std::set<std::string> names;
  for (const std::string& line : outputLines({"nm", "-D", "--defined-only", file})) {
    char type = 0;
    char name[400] = {};
    unsigned long long address = 0;
    if (std::sscanf(line.c_str(), "%llx %c %399s", &address, &type, name) == 3) names.insert(name);
  }
  return names;
}

inline std::set<std::string> importedLibraries(const char* file) {
  std::set<std::string> names;
  for (const std::string& line : outputLines({"objdump", "-p", file})) {
    char name[400] = {};
    if (std::sscanf(line.c_str(), " NEEDED %399s", name) == 1) names.insert(name);
  }
  return names;
}

// The section as the system's binary tools extract it.
inline std::vector<uint8_t> resourceBySystem(const char* file) {
  test_support::TempDir dir;
  const std::string out = (dir / "resource.bin").string();
  test_support::runProcess({"objcopy", "-O", "binary", "--only-section=.plist_16000", file, out});
  const std::string bytes = test_support::readFile(out);
  return {bytes.begin(), bytes.end()};
}

// The file offset of the code of the first function defined in the shared object whose name
// (demangled, its parameters included) starts with `name`; 0 when the file's symbol tables have
// none. For damaging a module's machine code on purpose.
inline uint64_t functionOffset(const std::vector<uint8_t>& bytes, const std::string& file,
                               const std::string& name) {
  const ElfLayout elf(bytes);
  for (const std::string& line : outputLines({"nm", "-C", "--defined-only", file})) {
    // "ADDRESS TYPE NAME", the address in 16 digits.
    if (line.size() > 19 && line.compare(19, name.size(), name) == 0 &&
        line.find("[clone") == std::string::npos)
      return elf.offsetOf(std::stoull(line, nullptr, 16));
  }
  return 0;
}

// The C and C++ runtimes (and the sanitizers' in that build).
inline bool systemLibrary(const std::string& name) {
  for (const char* known :
       {"libc.so.", "libm.so.", "libstdc++.so.", "libgcc_s.so.", "libasan.so.", "libubsan.so."})
    if (name.rfind(known, 0) == 0) return true;
  return false;
}

#endif

} // namespace test_support
