/*
 * Reads one regular file into memory under a byte limit set by the caller, and turns failures into
 * one-line errors that name the file. The path is opened once and then examined through its
 * descriptor, so the type check, the size check and the reads all concern the same file even if
 * the name is replaced meanwhile. The size from fstat serves as an early refusal and a first
 * buffer size; the read loop goes on to end of file.
 */
#include "hostsim/media/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fail.h"

namespace hostsim::media {

using detail::failFile;

namespace {

std::string sizeText(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 20)) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

} // namespace

std::string readWholeFile(const std::filesystem::path& file, uint64_t maxBytes) {
  // Non-blocking, so opening a FIFO nobody writes to does not wait; it is refused below.
  const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) failFile(file, "no such file");
    failFile(file, std::string("cannot be opened: ") + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    failFile(file, std::string("cannot be read: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) failFile(file, "is a folder, not a file");
  if (!S_ISREG(st.st_mode)) failFile(file, "is not a regular file (a device, FIFO or socket)");
  const auto tooLarge = [&] {
    failFile(file, "is larger than " + sizeText(maxBytes) + ", the most that is read");
  };
  if (static_cast<uint64_t>(st.st_size) > maxBytes) tooLarge();

  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (true) {
    // A file of unchanged size fills the buffer exactly, and a read into no space would return 0
    // just as end of file does. The extra 4096 bytes let the next read tell the two apart.
    if (done == bytes.size()) {
      // The file may have grown since fstat: read on, but never past the bound.
      if (bytes.size() > maxBytes) tooLarge();
      bytes.resize(bytes.size() + 4096);
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failFile(file, std::string("cannot be read: ") + std::strerror(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // The last growth may overshoot the limit: with a limit of 100 and a file grown from 100 to 150
  // bytes, the loop ends with done at 150.
  if (done > maxBytes) tooLarge();
  bytes.resize(done);
  return bytes;
}

} // namespace hostsim::media
