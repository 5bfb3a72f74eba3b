// sonotrace-module-check FILE: loads the module file, runs what every use of it runs first and
// unloads it, reporting on standard output to the host that started it (see Module::open). A
// damaged file crashes this program, not that host.
#include <unistd.h>

#include <cstdio>

#include "hostsim/module.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: sonotrace-module-check MODULE-FILE\n", stderr);
    return 2;
  }
  hostsim::runModuleTrial(argv[1], STDOUT_FILENO);
}
