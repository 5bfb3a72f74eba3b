// Scratch files that cannot outlive the process: they have no name, and go with their descriptor.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fail.h"

namespace hostsim::media::detail {

// A file without a name, open for reading and writing (mode 0600), in TMPDIR (or /tmp), else in
// `nearby` (the folder of the output that needs it; empty: the working folder) when the temporary
// folder is missing or refuses it. Throws "WHAT: cannot make a temporary file in TMPDIR (FOLDER:
// REASON)" when neither can hold one. `closeOnExec` false lets a child program inherit it.
inline int scratchFile(const std::string& what, const std::filesystem::path& nearby,
                       bool closeOnExec = true) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string temp = tmp && *tmp ? tmp : "/tmp";
  const int cloexec = closeOnExec ? O_CLOEXEC : 0;
  int firstError = 0;
  for (const std::filesystem::path& folder :
       {std::filesystem::path(temp), nearby.empty() ? std::filesystem::path(".") : nearby}) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | cloexec, 0600);
    if (fd < 0) { // a file system without unnamed files: a name, removed at once
      std::string name = (folder / "sonotrace-XXXXXX").string();
      fd = ::mkostemp(name.data(), cloexec);
      if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd >= 0) return fd;
    if (firstError == 0) firstError = errno;
  }
  fail(what + ": cannot make a temporary file in TMPDIR (" + temp + ": " +
       std::strerror(firstError) + ")");
}

} // namespace hostsim::media::detail
