// Reading a whole input file into memory, bounded: what the command reads whole (SVG documents,
// images, projects) goes through here, so a huge file, a device or a FIFO cannot make it read
// without end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace hostsim::media {

// The bytes of the regular file `file`, at most `maxBytes` of them. Throws hostsim::HostError
// "FILE: REASON": no such file, a folder, not a regular file (a device, a FIFO, a socket), larger
// than `maxBytes` (checked before reading, and again while reading, for a file that grows),
// or a read error.
std::string readWholeFile(const std::filesystem::path& file, uint64_t maxBytes);

} // namespace hostsim::media
