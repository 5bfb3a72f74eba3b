// Writing a file so that it appears under its final name only when it is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace hostsim::media {

// Reserves a fresh temporary name in the final file's folder (so the rename stays on one file
// system and is atomic), e.g. "out.png" -> ".out.png.1a2b3c4d.tmp.png": hidden, unique, and
// keeping the final extension so that tools which pick a format by extension still work.
// The temporary file is created empty (mode 0666 less the umask) and closed; the writer opens
// tempPath() itself and overwrites it.
//
// commit() renames it onto finalPath(), replacing any file there. Destroying the object without
// a successful commit() removes the temporary, so a failed or cancelled write leaves nothing
// behind and never touches an existing file under the final name.
class AtomicOutput {
public:
  // Throws hostsim::HostError "FOLDER: REASON" when no temporary can be created there.
  explicit AtomicOutput(std::filesystem::path finalPath);
  ~AtomicOutput();
  AtomicOutput(AtomicOutput&&) noexcept;
  AtomicOutput& operator=(AtomicOutput&&) noexcept;
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  const std::filesystem::path& tempPath() const { return temp_; }
  const std::filesystem::path& finalPath() const { return final_; }
  bool committed() const { return committed_; }

  // Renames the temporary onto the final name; throws hostsim::HostError "FILE: REASON" on
  // failure (the temporary is then still removed by the destructor). Calling it twice is an error.
  void commit();
  // Removes the temporary now instead of in the destructor. Idempotent.
  void discard() noexcept;

private:
  std::filesystem::path final_;
  std::filesystem::path temp_;
  bool committed_ = false;
};

// Writes `bytes` to `file` through an AtomicOutput (write, check the close, rename).
// Throws hostsim::HostError "FILE: REASON".
void writeFileAtomically(const std::filesystem::path& file, std::span<const uint8_t> bytes);

} // namespace hostsim::media
