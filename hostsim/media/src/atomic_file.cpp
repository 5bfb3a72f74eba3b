/*
 * Reserves a hidden temporary file in the target's own folder and renames it onto the final name
 * once the content is complete, so that name shows either the old file or the whole new one. The
 * constructor creates the temporary, the caller fills it through its path, and commit() must come
 * last. A non-empty temp_ means a temporary is still owned, and destruction then removes it.
 */
#include "hostsim/media/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "fail.h"

namespace hostsim::media {

using detail::failFile;

namespace {

std::string randomTag() {
  // Eight hex digits use up 32 random bits, lowest four first: 0x1a2b3c4d gives "d4c3b2a1".
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::string tag(8, '0');
  uint32_t bits = device();
  for (char& c : tag) {
    c = kDigits[bits & 15u];
    bits >>= 4;
  }
  return tag;
}

} // namespace

namespace detail {

std::string hiddenName(const std::string& name, const std::string& suffix) {
  constexpr size_t kNameMax = 255;
  // The dot, the kept part and the suffix fit 255 bytes together: a 17-byte suffix leaves at most
  // 237 bytes of the name.
  size_t keep = std::min(name.size(), kNameMax - 1 - std::min(suffix.size(), kNameMax - 1));
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80)
    --keep; // not inside a UTF-8 character
  std::string hidden(1, '.');
  hidden.append(name, 0, keep).append(suffix);
  return hidden;
}

} // namespace detail

AtomicOutput::AtomicOutput(std::filesystem::path finalPath) : final_(std::move(finalPath)) {
  if (final_.filename().empty()) failFile(final_, "not a file name");
  std::filesystem::path folder = final_.parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = final_.filename().string();
  const std::string ext = final_.extension().string();
  // O_EXCL makes the name ours; a clash with another writer's temporary just draws again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix = randomTag();
    suffix.insert(0, 1, '.');
    // The real extension stays last, for programs that go by it: "a.svg" becomes
    // ".a.svg.d4c3b2a1.tmp.svg".
    suffix.append(".tmp").append(ext);
    std::filesystem::path candidate = folder / detail::hiddenName(name, suffix);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      temp_ = std::move(candidate);
      return;
    }
    if (errno != EEXIST) failFile(folder, std::strerror(errno));
  }
  failFile(folder, "cannot create a temporary file");
}

AtomicOutput::~AtomicOutput() {
  discard();
}

AtomicOutput::AtomicOutput(AtomicOutput&& other) noexcept
    : final_(std::move(other.final_)), temp_(std::exchange(other.temp_, {})),
      committed_(other.committed_) {}

AtomicOutput& AtomicOutput::operator=(AtomicOutput&& other) noexcept {
  if (this != &other) {
    discard();
    final_ = std::move(other.final_);
    temp_ = std::exchange(other.temp_, {});
    committed_ = other.committed_;
  }
  return *this;
}

void AtomicOutput::commit() {
  if (committed_ || temp_.empty()) failFile(final_, "output already committed or discarded");
  // On failure temp_ stays set, so the destructor still removes the temporary.
  if (std::rename(temp_.c_str(), final_.c_str()) != 0) failFile(final_, std::strerror(errno));
  committed_ = true;
  temp_.clear();
}

void AtomicOutput::discard() noexcept {
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

void writeFileAtomically(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
  AtomicOutput out(file);
  // No O_CREAT: the constructor has already made the file.
  const int fd = ::open(out.tempPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) failFile(file, std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      failFile(file, std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  // close() reports deferred write errors (e.g. a full disk on network file systems).
  if (::close(fd) != 0) failFile(file, std::strerror(errno));
  out.commit();
}

} // namespace hostsim::media
