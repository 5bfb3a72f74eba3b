#include "leak_rules.h"

#include <cstring>

namespace hostsim::text {

void keepLeakRules() {}

} // namespace hostsim::text

#if defined(__SANITIZE_ADDRESS__)
// A program may add rules for libraries only it loads (the MLT adapter's tests: MLT and the
// FFmpeg it drives); the process has one hook, this one.
extern "C" __attribute__((weak)) const char* sonotrace_more_leak_suppressions();

// fontconfig 2.14 loses parts of its configuration while it parses it, once per process; the
// JSGF parser of Debian's sphinxbase loses parts of every grammar it reads.
extern "C" const char* __lsan_default_suppressions() {
  static char rules[1024];
  if (rules[0] == '\0') {
    std::strcat(rules, "leak:libfontconfig.so\nleak:libsphinxbase.so\n");
    if (sonotrace_more_leak_suppressions)
      std::strncat(rules, sonotrace_more_leak_suppressions(),
                   sizeof rules - std::strlen(rules) - 1);
  }
  return rules;
}
// Programs' own stderr stays theirs: tests read it.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif
