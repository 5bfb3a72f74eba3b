#include "leak_rules.h"

namespace hostsim::text {

void keepLeakRules() {}

} // namespace hostsim::text

#if defined(__SANITIZE_ADDRESS__)
// fontconfig 2.14 loses parts of its configuration while it parses it, once per process; the
// JSGF parser of Debian's sphinxbase loses parts of every grammar it reads.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libsphinxbase.so\n";
}
// Programs' own stderr stays theirs: tests read it.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif
