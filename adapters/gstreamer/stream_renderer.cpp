#include "stream_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <set>

#include "base/errors.h"
#include "host/numeric.h"
#include "model/settings.h"
#include "run/layers.h"
#include "run/prepare.h"
#include "run/render.h"

namespace sonotrace::gst {
namespace {

using Wide = __int128;
constexpr int64_t kNanos = 1'000'000'000;

// The audio kept behind the next frame: the farthest back a window can reach (an offset of
// -30 s less half of a 30 s window) with room to spare.
constexpr int64_t kKeptSeconds = 60;
// A stream of unknown length gets the time base of an hour of frames, the finest there is for
// most rates; longer streams move on to coarser ones, then to a new epoch.
constexpr int64_t kLiveSeconds = 3600;

int64_t floorDiv(Wide a, Wide b) {
  return static_cast<int64_t>(a >= 0 ? a / b : -((-a + b - 1) / b));
}
int64_t ceilDiv(Wide a, Wide b) {
  return static_cast<int64_t>(a >= 0 ? (a + b - 1) / b : -((-a) / b));
}

// 0..32768 onto 0..65535, as the command's 16-bit PNG frames have it.
uint16_t to65535(uint16_t v) {
  const uint32_t c = std::min<uint32_t>(v, 32768);
  return static_cast<uint16_t>((c * 65535u + 16384u) >> 15);
}

void storeLittle(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v & 0xff);
  at[1] = static_cast<uint8_t>(v >> 8);
}

// Rows known to hold only zero bytes (most of a waveform frame) are cleared at once; the others
// are reordered pixel by pixel.
void convert(const hostsim::Image& image, uint8_t* pixels, int64_t stride, PixelLayout layout) {
  const size_t rowBytes =
      static_cast<size_t>(image.width()) * (layout == PixelLayout::rgba8 ? 4 : 8);
  for (int32_t y = 0; y < image.height(); ++y) {
    uint8_t* row = pixels + y * stride;
    if (image.rowKnownZero(y)) {
      std::memset(row, 0, rowBytes);
      continue;
    }
    const std::byte* from = image.row(y).data();
    if (layout == PixelLayout::rgba8) {
      for (int32_t x = 0; x < image.width(); ++x) {
        phonarc::Pixel8 p;
        std::memcpy(&p, from + 4 * x, sizeof p);
        const uint8_t v[4] = {p.red, p.green, p.blue, p.alpha};
        std::memcpy(row + 4 * x, v, sizeof v);
      }
      continue;
    }
    for (int32_t x = 0; x < image.width(); ++x) {
      phonarc::Pixel16 p;
      std::memcpy(&p, from + 8 * x, sizeof p);
      uint8_t* d = row + 8 * x;
      if (layout == PixelLayout::argb64) {
        const uint16_t v[4] = {to65535(p.alpha), to65535(p.red), to65535(p.green), to65535(p.blue)};
        std::memcpy(d, v, sizeof v);
      } else {
        storeLittle(d, to65535(p.red));
        storeLittle(d + 2, to65535(p.green));
        storeLittle(d + 4, to65535(p.blue));
        storeLittle(d + 6, to65535(p.alpha));
      }
    }
  }
}

// The request a stream's settings give, project first and the values over it.
RenderRequest resolveRequest(const StreamSettings& settings, const ParamModel& declared) {
  RenderRequest request = makeRequest(declared);
  if (!settings.project.empty()) readProjectFile(request, settings.project);
  for (const auto& [key, text] : settings.values) {
    if (const SettingRow* s = findSetting(key))
      setSetting(request, *s, text, Origin::flag(key + "=" + text, ""));
    else
      setParameterFlag(request, key, text);
  }
  return request;
}

// A value the stream decides, checked as its setting checks it.
void decide(RenderRequest& request, const char* key, const std::string& text) {
  setSetting(request, *findSetting(key), text, Origin::flag(std::string(key) + "=" + text, ""));
}

} // namespace

const std::vector<std::string>& streamSettingKeys() {
  static const std::vector<std::string> keys = {
      "background", "background-fit", "layer",       "opacity",  "path-svg",
      "path-id",    "path-fit",       "path-margin", "protocol", "draft"};
  return keys;
}

StreamRenderer::StreamRenderer(const hostsim::Module& module, ParamModel declared)
    : module_(module), declared_(std::move(declared)), audio_(std::make_shared<StreamAudio>()) {
  if (const ParamInfo* p = declared_.find("audio-duration")) durationIndex_ = p->index;
  if (const ParamInfo* p = declared_.find("audio-offset")) offsetIndex_ = p->index;
}

StreamRenderer::~StreamRenderer() = default;

std::unique_ptr<PreparedRender> StreamRenderer::prepare(const StreamSettings& settings,
                                                        const StreamFormat& format) const {
  RenderRequest request = resolveRequest(settings, declared_);
  // What the stream decides: frames of the negotiated format, of audio that arrives.
  request.output = "null";
  decide(request, "depth", format.layout == PixelLayout::rgba8 ? "8" : "16");
  decide(request, "size", std::to_string(format.width) + "x" + std::to_string(format.height));
  decide(request, "fps", std::to_string(format.fps.num) + "/" + std::to_string(format.fps.den));
  decide(request, "pixel-aspect",
         std::to_string(format.aspectNum) + ":" + std::to_string(format.aspectDen));
  request.range.clear();
  request.time.clear();
  request.downsample = 1;
  request.jobs = 1;
  request.quiet = true;
  request.audio = "stream";
  request.decodedAudio = std::make_shared<hostsim::AudioClip>();
  auto prepared = std::make_unique<PreparedRender>(prepareRender(std::move(request), module_));
  requireEffectLayer(prepared->job());
  return prepared;
}

void StreamRenderer::configure(StreamSettings settings) {
  const RenderRequest request = resolveRequest(settings, declared_);
  StreamFormat wanted;
  if (!request.sizes.empty()) {
    wanted.width = request.sizes.front().width;
    wanted.height = request.sizes.front().height;
  }
  wanted.fps = request.fps;
  if (request.depth == 16) wanted.layout = PixelLayout::argb64;
  std::unique_ptr<PreparedRender> prepared = prepare(settings, format_ ? *format_ : wanted);
  settings_ = std::move(settings);
  preferred_ = wanted;
  // The renderer points into the job it was made for.
  composer_.reset();
  layers_.reset();
  prepared_ = std::move(prepared);
  if (format_) startRenderer();
}

void StreamRenderer::setFormat(const StreamFormat& format) {
  std::unique_ptr<PreparedRender> prepared = prepare(settings_, format);
  const bool newGrid = !format_ || format_->fps != format.fps;
  if (newGrid && format_) {
    // The new grid starts where the old one's next frame would have been.
    const Rational fps = format_->fps;
    const int64_t next = gridStart_ + ceilDiv(Wide{gridFrame_} * fps.den * kSampleRate, fps.num);
    framesBefore_ += gridFrame_;
    gridStart_ = next;
    gridFrame_ = epochFirst_ = 0;
  }
  format_ = format;
  composer_.reset();
  layers_.reset();
  prepared_ = std::move(prepared);
  if (newGrid) {
    const int64_t samples =
        expectedSamples_ && gridStart_ == 0 ? *expectedSamples_ : kLiveSeconds * kSampleRate;
    timebase_ = chooseTimebase(format.fps, framesForSamples(samples, format.fps));
  }
  startRenderer();
}

void StreamRenderer::restart() {
  audio_->reset();
  gridStart_ = gridFrame_ = epochFirst_ = framesBefore_ = 0;
  if (!format_) return;
  const int64_t samples = expectedSamples_ ? *expectedSamples_ : kLiveSeconds * kSampleRate;
  timebase_ = chooseTimebase(format_->fps, framesForSamples(samples, format_->fps));
  startRenderer();
}

void StreamRenderer::startRenderer() {
  composer_.reset();
  layers_.reset();
  RenderJob& job = prepared_->job();
  job.timebase = timebase_;
  job.frames = {0, timebase_.frames - 1};
  audio_->setOrigin(epochOrigin());
  job.audio = audio_;
  prepared_->levels->setAudio(audio_); // and what follows the sound hears it
  layers_ = std::make_unique<JobLayers>(job);
  composer_ = std::make_unique<FrameComposer>(job, *layers_);
}

void StreamRenderer::fitTimebase() {
  const int64_t host = gridFrame_ - epochFirst_;
  if (host < timebase_.frames) return;
  const Rational fps = format_->fps;
  try {
    timebase_ = chooseTimebase(fps, std::max(timebase_.frames * 2, host + 1));
  } catch (const Failure&) {
    // Past what 32-bit ticks hold: host frame 0 moves on, by a whole number of frames that
    // lands on a sample and keeps the frames' parity (the trace's alternation follows it).
    const int64_t step = std::lcm(fps.num, int64_t{2});
    epochFirst_ += host / step * step;
    timebase_ = chooseTimebase(fps, framesForSamples(kLiveSeconds * kSampleRate, fps));
  }
  startRenderer();
}

int64_t StreamRenderer::epochOrigin() const {
  const Rational fps = format_->fps;
  return gridStart_ + floorDiv(Wide{epochFirst_} * fps.den * kSampleRate, fps.num);
}

int64_t StreamRenderer::nextTime() const {
  const Rational fps = format_->fps;
  return floorDiv(Wide{gridStart_} * kNanos, kSampleRate) +
         floorDiv(Wide{gridFrame_} * fps.den * kNanos, fps.num);
}

int64_t StreamRenderer::nextDuration() const {
  const Rational fps = format_->fps;
  return floorDiv(Wide{gridFrame_ + 1} * fps.den * kNanos, fps.num) -
         floorDiv(Wide{gridFrame_} * fps.den * kNanos, fps.num);
}

int64_t StreamRenderer::windowEnd() const {
  // The window the module asks for, as it computes it from the frame's time in ticks, and the
  // sample frames the host serves for it.
  const int64_t host = gridFrame_ - epochFirst_;
  const double seconds = timebase_.seconds(host);
  const ParamModel& model = *prepared_->job().effects.front().params; // the first layer
  const double d = durationIndex_ ? model.valueAt(durationIndex_, seconds).v[0] * 0.001 : 0;
  const double o = offsetIndex_ ? model.valueAt(offsetIndex_, seconds).v[0] * 0.001 : 0;
  const double ticks = timebase_.timeScale;
  const int64_t start =
      int64_t{timebase_.frameTime(host)} + phonarc::roundHalfUp(ticks * (o - 0.5 * d));
  const int64_t length = phonarc::roundHalfUp(ticks * d);
  const int64_t end = length > 0 ? start + length : start;
  return ceilDiv(Wide{end} * kSampleRate, timebase_.timeScale);
}

bool StreamRenderer::nextReady() const {
  return format_ && epochOrigin() + windowEnd() <= audio_->received();
}

bool StreamRenderer::nextBeforeEnd() const {
  if (!format_) return false;
  const Rational fps = format_->fps;
  return Wide{gridFrame_} * fps.den * kSampleRate < Wide{audio_->received() - gridStart_} * fps.num;
}

void StreamRenderer::render(uint8_t* pixels, int64_t stride) {
  const int64_t host = gridFrame_ - epochFirst_;
  const hostsim::Image& shown = composer_->render(host);
  convert(shown, pixels, stride, format_->layout);
  advance();
}

void StreamRenderer::skip() {
  advance();
}

void StreamRenderer::advance() {
  ++gridFrame_;
  // Before anything asks whether the next frame is ready: its window is computed in the time
  // base that will draw it.
  fitTimebase();
  const Rational fps = format_->fps;
  const int64_t at = gridStart_ + floorDiv(Wide{gridFrame_} * fps.den * kSampleRate, fps.num);
  audio_->forgetBefore(at - kKeptSeconds * kSampleRate);
}

int64_t StreamRenderer::hold() const {
  if (!prepared_) return 0;
  const ParamModel& model = *prepared_->job().effects.front().params; // the first layer
  const double d = durationIndex_ ? model.valueAt(durationIndex_, 0).v[0] : 0;
  const double o = offsetIndex_ ? model.valueAt(offsetIndex_, 0).v[0] : 0;
  const double ms = std::max(0.0, o + 0.5 * d);
  return static_cast<int64_t>(std::ceil(ms * 1e6));
}

} // namespace sonotrace::gst
