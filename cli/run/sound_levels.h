// What values that follow the sound read in a render: the energy of a band of the audio at a
// frame's time, measured as the spectrum effect measures its bands and moved by the same attack
// and release, worked out over the sound before that time alone, so that a frame's value is the
// same whatever order, chunk or worker renders it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <hostsim/audio.h>

#include "model/track.h"

namespace sonotrace {

class AudioLevels final : public SoundLevels {
public:
  // The audio, given before the first level is asked for (a render's is read after its layers).
  void setAudio(std::shared_ptr<const hostsim::AudioSource> audio) { audio_ = std::move(audio); }

  // The level on 0..1: the band's energy from -60 dB of full scale (0) to a full-scale tone (1),
  // each hop of the analysis nearer the time approached with the attack's time constant when it
  // rises and the release's when it falls. Silence is 0 exactly.
  double level(const Follow& follow, double seconds) const override;

private:
  std::shared_ptr<const hostsim::AudioSource> audio_;
  // The levels asked for lately: several properties (and the module's fetches) read the same.
  using Key = std::tuple<double, double, double, double, int64_t>;
  mutable std::mutex mutex_;
  mutable std::map<Key, double> recent_;
};

} // namespace sonotrace
