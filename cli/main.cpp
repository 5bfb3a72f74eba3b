/*
 * Hands the process arguments to runCommandLine and exits with its result.
 */
#include "commands/command_line.h"

int main(int argc, char** argv) {
  return sonotrace::runCommandLine(argc, argv);
}
