// The effect over a stream of audio, frame by frame, as `sonotrace render` draws a file: frame k
// of the grid lies at exactly k / fps seconds after the grid's start, and is drawn once the
// audio of its whole window has arrived (the window is centred on the frame's time), or at the
// end of the stream with silence past the end. No GStreamer here: the element feeds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <hostsim/image.h>
#include <hostsim/module.h>

#include "base/timebase.h"
#include "model/params.h"
#include "stream_audio.h"

namespace sonotrace {
struct PreparedRender;
class JobLayers;
class FrameComposer;
} // namespace sonotrace

namespace sonotrace::gst {

// What the element's properties say, in the command's own words: a project file, then values
// by the command's flag names (render settings and effect parameters), which override it.
struct StreamSettings {
  std::filesystem::path project;
  std::vector<std::pair<std::string, std::string>> values; // key, text as the flag takes it
};

// The render settings a stream takes from properties. Size, rate and depth come from the caps;
// the output, the audio and which frames are the stream's own.
const std::vector<std::string>& streamSettingKeys();

// How the pixels of a frame are laid out in memory.
enum class PixelLayout {
  rgba8,    // R, G, B, A bytes
  argb64,   // A, R, G, B, 16 bits each in the machine's order
  rgba64le, // R, G, B, A, 16 bits each, little-endian
};

struct StreamFormat {
  int32_t width = 1920, height = 1080;
  Rational fps{30, 1};
  PixelLayout layout = PixelLayout::rgba8;
  int32_t aspectNum = 1, aspectDen = 1;
  friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

class StreamRenderer {
public:
  // `declared`: the module's parameters as declared (see declaredParams).
  StreamRenderer(const hostsim::Module& module, ParamModel declared);
  ~StreamRenderer();
  StreamRenderer(const StreamRenderer&) = delete;
  StreamRenderer& operator=(const StreamRenderer&) = delete;

  // Takes new settings, checked by preparing a render with them at the current format (or the
  // preferred one); on UsageError or Failure the settings in use stay.
  void configure(StreamSettings settings);
  // The format the settings ask for where the caps leave a choice: the project's size, rate
  // and depth, else the command's defaults.
  const StreamFormat& preferred() const { return preferred_; }

  // Frames from now on have this format. A new rate starts a new grid at the next frame's time.
  // Throws as configure does.
  void setFormat(const StreamFormat& format);
  bool hasFormat() const { return format_.has_value(); }
  const StreamFormat& format() const { return *format_; }
  // The stream's length when upstream knows it [sample frames]: the time base then is the one
  // `sonotrace render` picks for a file of that length, so the frames agree exactly.
  void setExpectedLength(int64_t sampleFrames) { expectedSamples_ = sampleFrames; }

  StreamAudio& audio() { return *audio_; }
  // Back to the start of a stream (after a flush); the format and settings stay.
  void restart();

  // The next frame: its time after the stream's first sample and its duration [ns], its
  // number from the stream's start.
  int64_t nextTime() const;
  int64_t nextDuration() const;
  int64_t nextNumber() const { return framesBefore_ + gridFrame_; }
  // The audio of the next frame's whole window has arrived.
  bool nextReady() const;
  // At the end of the stream: the next frame starts before the audio's end.
  bool nextBeforeEnd() const;
  // Draws the next frame into `pixels` (rows `stride` bytes apart) and moves on. Throws Failure.
  void render(uint8_t* pixels, int64_t stride);
  // Moves on without drawing (a frame that would arrive too late).
  void skip();

  // How long a frame waits for its window's audio beyond its own time [ns]: half the window
  // plus the offset, at the stream's start.
  int64_t hold() const;

private:
  std::unique_ptr<PreparedRender> prepare(const StreamSettings& settings,
                                          const StreamFormat& format) const;
  void startRenderer();
  void fitTimebase();
  int64_t epochOrigin() const;
  int64_t windowEnd() const; // the next frame's window end, from the epoch's origin [frames]
  void advance();

  const hostsim::Module& module_;
  const ParamModel declared_;
  int32_t durationIndex_ = 0, offsetIndex_ = 0;
  StreamSettings settings_;
  StreamFormat preferred_;
  std::optional<StreamFormat> format_;
  std::optional<int64_t> expectedSamples_;
  std::shared_ptr<StreamAudio> audio_;

  std::unique_ptr<PreparedRender> prepared_;
  std::unique_ptr<JobLayers> layers_;
  std::unique_ptr<FrameComposer> composer_;
  // The frame grid: frame g lies at gridStart_ + g / fps. Host frame times count from an epoch
  // within it, so that they stay inside the host's 32-bit ticks however long the stream runs.
  Timebase timebase_;
  int64_t gridStart_ = 0;    // [sample frames from the stream's start]
  int64_t gridFrame_ = 0;    // the next frame
  int64_t epochFirst_ = 0;   // the grid frame of host frame 0
  int64_t framesBefore_ = 0; // frames of earlier grids
};

} // namespace sonotrace::gst
