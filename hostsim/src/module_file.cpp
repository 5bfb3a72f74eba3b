/*
 * Reads a module file whole into memory and tells its form from its first bytes. Failures are
 * thrown as a HostError that begins with the file's name.
 */
#include "module_file.h"

#include <fstream>
#include <system_error>

namespace hostsim::detail {
namespace {

// Far above any module (ours is well under a megabyte), far below what would strain memory.
constexpr uint64_t kMaxModuleBytes = uint64_t{256} << 20;

} // namespace

FileBytes readModuleFile(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  // A status that could not be obtained counts as not existing, so it ends here too.
  if (!std::filesystem::exists(status)) throw HostError(name + ": no such module file");
  // A FIFO or a device could block or never end.
  if (!std::filesystem::is_regular_file(status)) throw HostError(name + ": not a regular file");
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) throw HostError(name + ": cannot read: " + ec.message());
  if (size > kMaxModuleBytes) throw HostError(name + ": too large for a module file");
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // Fails if fewer bytes arrive than the size promised, as when the file shrinks in between.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    throw HostError(name + ": cannot read");
  return FileBytes(std::move(bytes), name);
}

ModuleFormat moduleFormat(const FileBytes& file) {
  // The literal is split because E is a hex digit and would be read as part of the escape. An
  // empty file matches neither magic and fails below.
  if (file.startsWith(0, "\x7f"
                         "ELF"))
    return ModuleFormat::elf;
  if (file.startsWith(0, "MZ")) return ModuleFormat::pe;
  file.fail("not a module file (neither an ELF shared object nor a PE DLL)");
}

const char* formatName(ModuleFormat format) {
  return format == ModuleFormat::elf ? "an ELF shared object (Linux)" : "a PE DLL (Windows)";
}

} // namespace hostsim::detail
