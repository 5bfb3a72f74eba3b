#include "hostsim/media/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "audio_stream.h"
#include "fail.h"
#include "hostsim/media/atomic_file.h"
#include "scratch_file.h"

namespace hostsim::media {

using detail::failFile;
using detail::kBlockFrames;

namespace {

constexpr int kRate = 44100;
// Decoded blocks kept: ~190 s of audio (24 MiB), more than the frames rendered at once can
// reach with the longest window and offset the module asks for.
constexpr size_t kCachedBlocks = 256;
// A block this far ahead of the decoder is reached by decoding on; farther, by restarting.
constexpr int64_t kDecodeAheadBlocks = 16;

// Serves a file through one decoder and a cache of recent blocks. Workers whose frames lie
// close together mostly find their blocks cached; the one that needs a new block decodes it
// (and those before it) while the others keep reading from the cache.
class FileAudio final : public AudioSource {
public:
  FileAudio(const std::filesystem::path& file, AudioWarning warn)
      : scan_(detail::scanStream(file, warn)) {
    if (!scan_.exact) {
      // Without packet durations only a decode tells the length; where the rate changes, only
      // the resampled frames of each part do.
      detail::StreamDecoder counter(file, scan_, {});
      const detail::StreamDecoder::Count counted = counter.count();
      scan_.samples = counted.samples;
      scan_.outFrames =
          scan_.changing ? counted.frames : (scan_.samples * kRate + scan_.rate - 1) / scan_.rate;
    }
    decoder_ = std::make_unique<detail::StreamDecoder>(file, scan_, std::move(warn));
    // The first block, so that a file with nothing decodable fails here rather than rendering
    // silence; decoding goes on while only damage has been met.
    do {
      const int64_t at = decoder_->nextBlock();
      store(at, decoder_->decodeNext());
    } while (!decoder_->decodedAny() && decoder_->nextBlock() * kBlockFrames < scan_.outFrames);
    if (!decoder_->decodedAny()) failFile(file, decoder_->failureReason());
  }

  int64_t frames() const override { return scan_.outFrames; }

  void read(int64_t first, int64_t count, int16_t* out) const override {
    std::fill(out, out + 2 * count, int16_t{0});
    const int64_t from = std::clamp<int64_t>(first, 0, scan_.outFrames);
    const int64_t to = std::clamp<int64_t>(first + count, 0, scan_.outFrames);
    for (int64_t at = from; at < to;) {
      const int64_t index = at / kBlockFrames;
      const int64_t end = std::min(to, (index + 1) * kBlockFrames);
      const std::shared_ptr<const Block> b = block(index);
      std::copy(b->begin() + 2 * (at - index * kBlockFrames),
                b->begin() + 2 * (end - index * kBlockFrames), out + 2 * (at - first));
      at = end;
    }
  }

private:
  using Block = std::vector<int16_t>;
  struct Cached {
    std::shared_ptr<const Block> samples;
    uint64_t used = 0;
  };

  std::shared_ptr<const Block> cached(int64_t index) const {
    std::lock_guard lock(cacheMutex_);
    const auto it = cache_.find(index);
    if (it == cache_.end()) return nullptr;
    it->second.used = ++clock_;
    return it->second.samples;
  }

  std::shared_ptr<const Block> store(int64_t index, Block samples) const {
    auto shared = std::make_shared<const Block>(std::move(samples));
    std::lock_guard lock(cacheMutex_);
    cache_[index] = {shared, ++clock_};
    if (cache_.size() > kCachedBlocks)
      cache_.erase(std::min_element(cache_.begin(), cache_.end(), [](const auto& a, const auto& b) {
        return a.second.used < b.second.used;
      }));
    return shared;
  }

  std::shared_ptr<const Block> block(int64_t index) const {
    if (auto hit = cached(index)) return hit;
    std::lock_guard lock(decodeMutex_);
    if (auto hit = cached(index)) return hit; // decoded meanwhile by another reader
    const int64_t next = decoder_->nextBlock();
    if (index < next || index > next + kDecodeAheadBlocks) decoder_->seekBlock(index);
    for (;;) {
      const int64_t at = decoder_->nextBlock();
      auto samples = store(at, decoder_->decodeNext());
      if (at == index) return samples;
    }
  }

  detail::StreamScan scan_;
  std::unique_ptr<detail::StreamDecoder> decoder_;
  mutable std::mutex decodeMutex_; // held while decoding, taken before cacheMutex_
  mutable std::mutex cacheMutex_;
  mutable std::map<int64_t, Cached> cache_;
  mutable uint64_t clock_ = 0;
};

} // namespace

std::shared_ptr<const AudioSource> openAudioFile(const std::filesystem::path& file,
                                                 AudioWarning warn) {
  try {
    return std::make_shared<const FileAudio>(file, std::move(warn));
  } catch (const std::bad_alloc&) {
    failFile(file, "out of memory");
  }
}

AudioClip decodeAudioFile(const std::filesystem::path& file, AudioWarning warn) {
  const auto source = openAudioFile(file, std::move(warn));
  AudioClip clip;
  try {
    clip.samples.resize(static_cast<size_t>(source->frames()) * 2);
  } catch (const std::bad_alloc&) {
    failFile(file, "out of memory");
  }
  source->read(0, source->frames(), clip.samples.data());
  return clip;
}

double audioDurationSeconds(const AudioSource& audio) {
  return static_cast<double>(audio.frames()) / kRate;
}

namespace {

// Standard input to its end into `fd`.
void copyInto(int fd, const std::filesystem::path& file) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got == 0) return;
    if (got < 0) {
      if (errno == EINTR) continue;
      detail::fail("standard input: " + std::string(std::strerror(errno)));
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(fd, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) failFile(file, std::strerror(errno));
      done += put;
    }
  }
}

} // namespace

SpooledInput::SpooledInput(const std::filesystem::path& nearby) {
  struct stat in {};
  if (fstat(STDIN_FILENO, &in) != 0)
    detail::fail(std::string("standard input: ") + std::strerror(errno));
  if (isatty(STDIN_FILENO) || S_ISCHR(in.st_mode) || S_ISBLK(in.st_mode))
    detail::fail("standard input: is a terminal or a device; pipe or redirect a sound file "
                 "into it");
  // Inherited by ffmpeg (not closed on exec), which opens it by the same name.
  fd_ = detail::scratchFile("standard input", nearby, false);
  path_ = "/proc/self/fd/" + std::to_string(fd_);
  try {
    if (::access(path_.c_str(), R_OK) != 0)
      detail::fail("standard input: its copy is shared through /proc, which is not mounted; "
                   "give the sound file by its name");
    copyInto(fd_, "standard input");
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

SpooledInput::~SpooledInput() {
  ::close(fd_);
}

namespace {
void putLE(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
} // namespace

void writeWav(const std::filesystem::path& file, const AudioClip& clip) {
  const uint64_t dataBytes = static_cast<uint64_t>(clip.samples.size() / 2) * 4;
  if (dataBytes > std::numeric_limits<uint32_t>::max() - 36)
    failFile(file, "audio too long for a WAV file");
  std::vector<uint8_t> bytes;
  bytes.reserve(44 + dataBytes);
  const auto chunk = [&](const char* id) { bytes.insert(bytes.end(), id, id + 4); };
  chunk("RIFF");
  putLE(bytes, static_cast<uint32_t>(36 + dataBytes), 4);
  chunk("WAVE");
  chunk("fmt ");
  putLE(bytes, 16, 4);
  putLE(bytes, 1, 2); // PCM
  putLE(bytes, 2, 2);
  putLE(bytes, kRate, 4);
  putLE(bytes, kRate * 4, 4);
  putLE(bytes, 4, 2);
  putLE(bytes, 16, 2);
  chunk("data");
  putLE(bytes, static_cast<uint32_t>(dataBytes), 4);
  for (size_t i = 0; i < dataBytes / 2; ++i)
    putLE(bytes, static_cast<uint16_t>(clip.samples[i]), 2);
  writeFileAtomically(file, bytes);
}

} // namespace hostsim::media
