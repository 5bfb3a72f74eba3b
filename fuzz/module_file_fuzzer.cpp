// Module files: any bytes are read as a module file (its resource, and the structure the loader
// would be handed) or refused with a HostError. An input starting with 'P' or 'E' is a list of
// patches (offset high byte, offset low byte, value) over a well-formed PE or ELF file carrying
// the module's real resource, so mutations reach deep into both formats; any other input is the
// file itself.
#include <cstdint>
#include <vector>

#include "declare/registration.h"
#include "hostsim/error.h"
#include "hostsim/resource.h"
#include "module_file.h"
#include "support/elf_file.h"
#include "support/pe_file.h"

namespace {

std::vector<uint8_t> fileFrom(const uint8_t* data, size_t size) {
  if (size == 0 || (data[0] != 'P' && data[0] != 'E')) return {data, data + size};
  const auto resource = phonarc::registrationResource();
  std::vector<uint8_t> file;
  if (data[0] == 'P') {
    test_support::PeFixture pe;
    pe.data.assign(resource.begin(), resource.end());
    file = pe.bytes();
  } else {
    test_support::ElfFixture elf;
    elf.data.assign(resource.begin(), resource.end());
    file = elf.bytes();
  }
  for (size_t i = 1; i + 2 < size; i += 3) {
    const size_t at = (size_t{data[i]} << 8 | data[i + 1]) % file.size();
    file[at] = data[i + 2];
  }
  return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file = fileFrom(data, size);
  try {
    (void)hostsim::pluginResourceFromFile(file, "fuzzed");
  } catch (const hostsim::HostError&) {
  }
  const hostsim::detail::FileBytes bytes(file, "fuzzed");
  try {
    if (hostsim::detail::moduleFormat(bytes) == hostsim::detail::ModuleFormat::elf)
      hostsim::detail::checkElfLoadable(bytes);
    else
      hostsim::detail::checkPeLoadable(bytes);
  } catch (const hostsim::HostError&) {
  }
  return 0;
}
