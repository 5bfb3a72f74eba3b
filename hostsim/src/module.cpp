// Loading a module file: its structure checked, then the platform's loader by absolute path, and
// both entry points by name.
#include "hostsim/module.h"

#include <string>
#include <system_error>
#include <utility>

#include "hostsim/host.h"
#include "hostsim/resource.h"
#include "module_file.h"
#include "platform/library.h"

namespace hostsim {
namespace {

constexpr const char* kEffectMain = "EffectMainExtra";
constexpr const char* kDataEntry = "PluginDataEntryFunction";

// What every use of a module runs first: the registration, then set-up, the parameters, the
// about text and tear-down. Run in the trial load, where only a crash counts.
void exercise(const std::vector<void*>& functions) {
  if (functions.size() != 2 || functions[0] == nullptr || functions[1] == nullptr) return;
  const Module m = Module::linked(reinterpret_cast<phonarc::EffectMainFn>(functions[0]),
                                  reinterpret_cast<phonarc::PluginDataEntryFn>(functions[1]));
  (void)registerModule(m);
  Host host(m);
  if (host.globalSetup() != 0) return;
  (void)host.paramsSetup();
  (void)host.about();
  (void)host.globalTeardown();
}

} // namespace

Module Module::open(const std::filesystem::path& file) {
  // A damaged file must fail here, with its name, rather than fault inside the loader or later
  // in its own code. A file the build made is checked against the digest beside it, byte for
  // byte. The loader maps what the file's headers claim, so those are checked in any case; for a
  // file without a digest, what the checks cannot cover (and the module's set-up code) is tried
  // in a process of its own first.
  const detail::FileBytes bytes = detail::readModuleFile(file);
  const bool asBuilt = detail::matchesDigestBeside(bytes, file);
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
  if (!asBuilt) platform::tryLibrary(absolute, {kEffectMain, kDataEntry}, exercise);
  Module m;
  m.library_ = platform::loadLibrary(absolute);
  m.file_ = file;
  const auto symbol = [&](const char* name) {
    void* address = platform::librarySymbol(m.library_, name);
    if (address == nullptr) bytes.fail(std::string("missing entry point ") + name);
    return address;
  };
  // The loaders hand out functions as object pointers; both platforms guarantee the round trip.
  m.effectMain_ = reinterpret_cast<phonarc::EffectMainFn>(symbol(kEffectMain));
  m.dataEntry_ = reinterpret_cast<phonarc::PluginDataEntryFn>(symbol(kDataEntry));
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

#if !defined(_WIN32)
void runModuleTrial(const std::filesystem::path& file, int report) {
  platform::trialLoad(report, file, {kEffectMain, kDataEntry}, exercise);
}
#endif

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

std::filesystem::path moduleBesideExecutable(std::string_view name) {
  return platform::executablePath().parent_path() /
         (std::string(name) + platform::kModuleExtension);
}

} // namespace hostsim
