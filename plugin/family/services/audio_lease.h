// The audio of a layer, fetched through the host for one window and given back at the latest
// when the lease ends.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace phonarc {

// The audio of an audio-layer parameter for one window, held for a scope.
class AudioLease {
public:
  AudioLease(HostCallInfo& info, int32_t layer) : info_(info), layer_(layer) {}
  AudioLease(const AudioLease&) = delete;
  AudioLease& operator=(const AudioLease&) = delete;
  ~AudioLease() { (void)release(); }

  // 44100 Hz as unsigned 16.16, two bytes per sample, two channels, signed integers.
  [[nodiscard]] Err fetch(int32_t start, int32_t duration, uint32_t timeScale);
  bool held() const { return audio_ != nullptr; }
  // The interleaved stereo samples and their frame count. A negative count, or no samples for a
  // positive one, is no audio: 0 frames.
  [[nodiscard]] Err samples(const unsigned char*& data, int32_t& frames);
  [[nodiscard]] Err release();

private:
  HostCallInfo& info_;
  int32_t layer_; // the parameter position of the audio layer
  void* audio_ = nullptr;
};

} // namespace phonarc
