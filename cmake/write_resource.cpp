// Writes the module's registration resource bytes to a file, for the Windows build's resource
// script. Built with the build machine's compiler from the module's own registration source, so
// the PE resource and the ELF section come from one definition.
#include <cstdio>

#include "declare/registration.h"

// The namespace of the module whose resource is written.
#ifndef SONOTRACE_EFFECT_NAMESPACE
#define SONOTRACE_EFFECT_NAMESPACE phonarc
#endif

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_resource OUT\n");
    return 2;
  }
  const auto bytes = SONOTRACE_EFFECT_NAMESPACE::registrationResource();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
