// Loading a module file: its structure checked, then the platform's loader by absolute path, and
// both entry points by name.
#include "hostsim/module.h"

#include <system_error>
#include <utility>

#include "module_file.h"
#include "platform/library.h"

namespace hostsim {

Module Module::open(const std::filesystem::path& file) {
  // The loader maps what the file's headers claim: a damaged file must fail here, with its name,
  // rather than fault inside the loader.
  const detail::FileBytes bytes = detail::readModuleFile(file);
  const detail::ModuleFormat format = detail::moduleFormat(bytes);
  if (format != platform::kModuleFormat)
    bytes.fail(std::string("cannot load ") + detail::formatName(format) + " on this platform");
  if (format == detail::ModuleFormat::elf)
    detail::checkElfLoadable(bytes);
  else
    detail::checkPeLoadable(bytes);

  // An absolute path: a bare file name means that file, not one on the library search path.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  if (ec) bytes.fail("cannot resolve the path: " + ec.message());
  Module m;
  m.library_ = platform::loadLibrary(absolute);
  m.file_ = file;
  const auto symbol = [&](const char* name) {
    void* address = platform::librarySymbol(m.library_, name);
    if (address == nullptr) bytes.fail(std::string("missing entry point ") + name);
    return address;
  };
  // The loaders hand out functions as object pointers; both platforms guarantee the round trip.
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
    if (library_ != nullptr) platform::closeLibrary(library_);
    library_ = std::exchange(other.library_, nullptr);
    effectMain_ = std::exchange(other.effectMain_, nullptr);
    dataEntry_ = std::exchange(other.dataEntry_, nullptr);
    file_ = std::move(other.file_);
  }
  return *this;
}

Module::~Module() {
  if (library_ != nullptr) platform::closeLibrary(library_);
}

bool isForeignModule(const std::filesystem::path& file) {
  try {
    return detail::moduleFormat(detail::readModuleFile(file)) != platform::kModuleFormat;
  } catch (const HostError&) {
    return false;
  }
}

std::filesystem::path moduleBesideExecutable() {
  return platform::executablePath().parent_path() / platform::kModuleFileName;
}

} // namespace hostsim
