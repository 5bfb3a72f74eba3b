// Failures of the stand-in host itself (not of the module): loading, reading a module file.
#pragma once

#include <stdexcept>
#include <string>

namespace hostsim {

// One clear line naming the file and what is wrong with it.
class HostError : public std::runtime_error {
public:
  explicit HostError(const std::string& what) : std::runtime_error(what) {}
};

} // namespace hostsim
