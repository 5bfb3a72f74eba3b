// The one way this library reports an error: a hostsim::HostError with one line of text.
#pragma once

#include <filesystem>
#include <string>

#include <hostsim/error.h>

namespace hostsim::media::detail {

[[noreturn]] inline void fail(std::string message) {
  throw HostError(std::move(message));
}

// "FILE: REASON", the form of every error about a file.
[[noreturn]] inline void failFile(const std::filesystem::path& file, const std::string& reason) {
  fail(file.string() + ": " + reason);
}

// "." + `name` + `suffix`, `name` cut (at a character) so that the whole is a file name the system
// allows (255 bytes): the temporaries of a long output name stay possible.
std::string hiddenName(const std::string& name, const std::string& suffix);

} // namespace hostsim::media::detail
