/*
 * Takes a layer's audio from the host, reads its samples and gives it back. A fetch() has to
 * succeed before samples() is called, and audio_ is non-null only while something is held.
 */
#include "services/audio_lease.h"

namespace phonarc {
namespace {

constexpr uint32_t kAudioRate16_16 = 0xAC440000; // 44100 as unsigned 16.16
constexpr int32_t kBytesPerSample = 2;
constexpr int32_t kChannels = 2;
constexpr int32_t kSignedIntegerSamples = 1;

} // namespace

Err AudioLease::fetch(int32_t start, int32_t duration, uint32_t timeScale) {
  void* audio = nullptr;
  const Err code =
      info_.fetchAudio(info_.effectHandle, layer_, start, duration, timeScale, kAudioRate16_16,
                       kBytesPerSample, kChannels, kSignedIntegerSamples, &audio);
  // A failed fetch hands out nothing, whatever it left in the out argument.
  if (code == kErrNone) audio_ = audio;
  return code;
}

Err AudioLease::samples(const unsigned char*& data, int32_t& frames) {
  const void* found = nullptr;
  int32_t count = 0;
  const Err code = info_.audioSamples(info_.effectHandle, audio_, &found, &count, nullptr, nullptr,
                                      nullptr, nullptr);
  // A failed call leaves data and frames as the caller set them.
  if (code != kErrNone) return code;
  if (count <= 0 || found == nullptr) {
    data = nullptr;
    frames = 0;
  } else {
    data = static_cast<const unsigned char*>(found);
    frames = count;
  }
  return kErrNone;
}

Err AudioLease::release() {
  if (audio_ == nullptr) return kErrNone;
  void* audio = audio_;
  // Cleared before the host is called, so a second release() or the destructor does nothing, even
  // after an error.
  audio_ = nullptr;
  return info_.releaseAudio(info_.effectHandle, audio);
}

} // namespace phonarc
