// Module files as bytes: the two forms a module comes in (an ELF shared object, a PE DLL), told
// apart by their magic and read with every offset checked against the file. Nothing here loads or
// runs the module, so either form can be read on either platform.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hostsim/error.h"

namespace hostsim::detail {

enum class ModuleFormat { elf, pe };

// A module file's bytes and its name for messages. Every read is bounds-checked: one outside the
// file throws HostError "NAME: truncated: WHAT beyond the end of the file".
class FileBytes {
public:
  FileBytes(std::vector<uint8_t> bytes, std::string name)
      : bytes_(std::move(bytes)), name_(std::move(name)) {}

  uint64_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const std::string& name() const { return name_; }

  // [offset, offset + size) lies inside the file, without overflow.
  bool has(uint64_t offset, uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  void require(uint64_t offset, uint64_t size, std::string_view what) const {
    if (!has(offset, size)) fail("truncated: " + std::string(what) + " beyond the end of the file");
  }
  // Little-endian, whatever the machine.
  template <class T> T le(uint64_t offset, std::string_view what) const {
    require(offset, sizeof(T), what);
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(bytes_[offset + i]) << (8 * i);
    return static_cast<T>(v);
  }
  std::vector<uint8_t> copy(uint64_t offset, uint64_t size, std::string_view what) const {
    require(offset, size, what);
    const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    return {first, first + static_cast<std::ptrdiff_t>(size)};
  }
  bool startsWith(uint64_t offset, std::string_view magic) const {
    return has(offset, magic.size()) &&
           std::memcmp(bytes_.data() + offset, magic.data(), magic.size()) == 0;
  }

  [[noreturn]] void fail(const std::string& why) const { throw HostError(name_ + ": " + why); }

private:
  std::vector<uint8_t> bytes_;
  std::string name_;
};

// The whole file, when it is a regular file of a module's size; else HostError naming it.
FileBytes readModuleFile(const std::filesystem::path& file);
// Whether the file is as the build made it, by the digest the build wrote beside it: NAME.sha256,
// a line as sha256sum writes and checks it (64 hex digits, then the file's name). False when there
// is none (a module built elsewhere); true when the bytes match it; HostError naming the file
// when they differ or the digest file is not one.
bool matchesDigestBeside(const FileBytes& file, const std::filesystem::path& path);

// Which form the file is in, by its first bytes; HostError when neither.
ModuleFormat moduleFormat(const FileBytes& file);
const char* formatName(ModuleFormat format);

// Checks what the system's loader maps before it is handed the file: a 64-bit little-endian
// x86-64 shared object whose segments all lie inside the file (a truncated file would otherwise
// fault when the loader touches a page past its end).
void checkElfLoadable(const FileBytes& file);
// The contents of the named section.
std::vector<uint8_t> elfSection(const FileBytes& file, std::string_view section);

// Likewise for a PE file: an x64 DLL whose headers and sections lie inside the file (a PE file's
// sections are checked by every reader).
void checkPeLoadable(const FileBytes& file);
// The bytes of the resource of the named type (ASCII), numeric id and language, found by walking
// the resource directory.
std::vector<uint8_t> peResource(const FileBytes& file, std::string_view type, uint16_t id,
                                uint16_t language);

} // namespace hostsim::detail
