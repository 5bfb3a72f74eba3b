// The `sonotrace` command line: the subcommands, parsed, run, and their errors reported.
#pragma once

namespace sonotrace {

// The whole command: returns the exit status (0, 1 failure, 2 usage, 130 interrupted); every
// error is one "sonotrace: ..." line on stderr.
int runCommandLine(int argc, char** argv);

} // namespace sonotrace
