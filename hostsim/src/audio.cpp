// Audio windows of the "Audio Layer": the sample frames whose time falls inside the window asked
// for, read from the host's audio source, silence outside it.
#include <algorithm>
#include <cstring>
#include <string>

#include "state.h"

namespace hostsim {

void AudioClip::read(int64_t first, int64_t count, int16_t* out) const {
  std::memset(out, 0, static_cast<size_t>(count) * 2 * sizeof(int16_t));
  const int64_t from = std::clamp<int64_t>(first, 0, frames());
  const int64_t to = std::clamp<int64_t>(first + count, 0, frames());
  if (from < to)
    std::memcpy(out + (from - first) * 2, samples.data() + from * 2,
                static_cast<size_t>(to - from) * 2 * sizeof(int16_t));
}

} // namespace hostsim

namespace hostsim::detail {
namespace {

constexpr uint32_t kRate16_16 = static_cast<uint32_t>(kAudioRate) << 16; // 0xAC440000

// ceil(a / b) for b > 0, exact for every int64 a.
int64_t ceilDiv(int64_t a, int64_t b) {
  return a >= 0 ? a / b + (a % b != 0 ? 1 : 0) : -((-a) / b);
}

phonarc::Err fetchAudio(phonarc::EffectRef effect, int32_t index, int32_t start, int32_t duration,
                        uint32_t timeScale, uint32_t rate16_16, int32_t bytesPerSample,
                        int32_t channels, int32_t sampleFormat, void** outAudio) {
  return guarded(resolve(effect), Op::fetchAudio, index, [&](HostState& s) -> phonarc::Err {
    if (outAudio == nullptr) return kHostErrBadArgument;
    *outAudio = nullptr;
    if (index != 1) return kHostErrBadIndex;
    if (rate16_16 != kRate16_16 || bytesPerSample != 2 || channels != 2 || sampleFormat != 1)
      return kHostErrUnsupported;
    if (timeScale == 0) return kHostErrBadArgument;
    if (!s.audio) {
      s.audioRequests.push_back({index, start, duration, timeScale, 0, 0});
      return 0;
    }
    // Frame k lies at k / 44100 s; the window is [start, start + duration) / timeScale s, so k
    // is inside when start * 44100 <= k * timeScale < (start + duration) * 44100. All products
    // fit in 64 bits (|start| < 2^31, 44100 < 2^16).
    const int64_t scale = timeScale;
    const int64_t first = ceilDiv(int64_t{start} * kAudioRate, scale);
    const int64_t end =
        duration > 0 ? ceilDiv((int64_t{start} + duration) * kAudioRate, scale) : first;
    const int64_t frames = std::max<int64_t>(end - first, 0);
    if (frames > s.maxAudioFrames || frames > INT32_MAX) return kHostErrOutOfMemory;

    auto window = std::make_unique<FetchedAudio>();
    window->frames = static_cast<int32_t>(frames);
    // Never empty, so the samples always have an address.
    window->samples.assign(static_cast<size_t>(std::max<int64_t>(frames, 1)) * 2, 0);
    s.audio->read(first, frames, window->samples.data());

    void* handle = window.get();
    s.audioRequests.push_back({index, start, duration, timeScale, first, window->frames});
    s.ledger.acquire(Holding::audio, handle, std::to_string(frames) + " frames");
    s.fetchedAudio.emplace(handle, std::move(window));
    *outAudio = handle;
    return 0;
  });
}

phonarc::Err audioSamples(phonarc::EffectRef effect, const void* audio, const void** outSamples,
                          int32_t* outFrames, uint32_t* outRate, int32_t* outBytes,
                          int32_t* outChannels, int32_t* outFormat) {
  return guarded(resolve(effect), Op::audioSamples, -1, [&](HostState& s) -> phonarc::Err {
    const auto it = s.fetchedAudio.find(audio);
    if (it == s.fetchedAudio.end()) return kHostErrBadArgument;
    const FetchedAudio& w = *it->second;
    if (outSamples != nullptr) *outSamples = w.samples.data();
    if (outFrames != nullptr) *outFrames = w.frames;
    if (outRate != nullptr) *outRate = kRate16_16;
    if (outBytes != nullptr) *outBytes = 2;
    if (outChannels != nullptr) *outChannels = 2;
    if (outFormat != nullptr) *outFormat = 1;
    return 0;
  });
}

phonarc::Err releaseAudio(phonarc::EffectRef effect, void* audio) {
  return guardedRelease(resolve(effect), Op::releaseAudio, -1, [&](HostState& s) -> phonarc::Err {
    const auto it = s.fetchedAudio.find(audio);
    if (it == s.fetchedAudio.end()) {
      s.ledger.misuse("releaseAudio of audio not fetched");
      return kHostErrBadArgument;
    }
    s.ledger.release(Holding::audio, audio);
    s.fetchedAudio.erase(it);
    return 0;
  });
}

} // namespace

void installAudioOps(HostState& s) {
  s.info.fetchAudio = fetchAudio;
  s.info.releaseAudio = releaseAudio;
  s.info.audioSamples = audioSamples;
}

} // namespace hostsim::detail
