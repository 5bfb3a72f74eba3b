/*
 * Renders a resolved job into numbered images, a video, one SVG, or nothing kept, chosen by the
 * job's output kind. For raster output, renderFrames builds one JobLayers that the workers share,
 * and a FrameComposer per worker. The composer runs a FrameRenderer for each effect layer, then
 * lays those images together with the values JobLayers gives for the frame. Finished frames go
 * back through the scheduler to one consumer, which renames files into place or feeds the encoder.
 * SVG output skips the workers: it asks the modules for line segments at the first frame and
 * places them in the same composition.
 */
#include "run/render.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <type_traits>

#include <hostsim/error.h>
#include <hostsim/media/atomic_file.h>
#include <hostsim/media/image_file.h>
#include <hostsim/media/svg.h>
#include <hostsim/media/video.h>

#include "base/errors.h"
#include "base/interrupt.h"
#include "base/progress.h"
#include "base/scheduler.h"
#include "compose/svg.h"
#include "compose/text.h"
#include "host/depth.h"
#include "host/numeric.h"
#include "run/layers.h"

namespace sonotrace {
namespace {

using hostsim::Depth;
using hostsim::Image;
namespace media = hostsim::media;

// Frames waiting in the reorder window take at most this much, whatever the worker count.
constexpr int64_t kWindowBytes = int64_t{512} << 20;
// Each worker holds about three frames (its output, its copy of the layer, a finished frame);
// very large frames get fewer workers rather than exhausting memory.
constexpr int64_t kWorkerBytes = int64_t{8} << 30;

// Reads the reply left by the failing call, so clearMessage has to run before a render or export
// call; otherwise text from an earlier call could be attached to this failure.
std::string moduleFailure(hostsim::Host& host, const char* what, phonarc::Err code) {
  std::string text = std::string(what) + " failed with code " + std::to_string(code);
  // The module leaves a message only for errors it detects itself.
  if ((host.reply().replyFlags & 0x100) != 0) {
    const std::string message = host.message();
    if (!message.empty()) text += ": " + message;
  }
  return text;
}

// A message about an effect layer, naming it when the request has a "layers" list.
std::string scoped(const EffectLayer& layer, const std::string& message) {
  return layer.scope.empty() ? message : layer.scope + ": " + message;
}

// Resets both things moduleFailure looks at: the flag that announces a message, and the text
// itself.
void clearMessage(hostsim::Host& host) {
  host.reply().messageText[0] = '\0';
  host.reply().replyFlags &= ~uint32_t{0x100};
}

void writeBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) throw Failure(file.string() + ": " + std::strerror(errno));
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  const int flushed = std::fflush(f);
  // Saved before fclose, which may change errno. If it is zero when a failure is reported, the
  // message uses EIO.
  const int err = errno;
  const int closed = std::fclose(f);
  // Buffered data may fail to reach the disk as late as the flush or the close, as on a full disk,
  // so a complete fwrite count alone does not prove success.
  if (written != bytes.size() || flushed != 0 || closed != 0)
    throw Failure(file.string() + ": " + std::strerror(err ? err : EIO));
}

// Converted video frames travel from the workers to the writer and back, so that their memory
// is reused rather than allocated (and faulted in) for every frame.
class BytePool {
public:
  // Returns a buffer of `size` bytes whose contents may be left from an earlier frame, so the
  // caller has to overwrite all of it.
  std::vector<uint8_t> take(size_t size) {
    std::vector<uint8_t> bytes;
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        bytes = std::move(free_.back());
        free_.pop_back();
      }
    }
    // Done outside the lock, so an allocation does not hold up other threads. A recycled buffer
    // already has the size of a video frame, which makes this free after the first rounds.
    bytes.resize(size);
    return bytes;
  }
  // Since take() allocates only when nothing is free, the pool grows no larger than the number of
  // buffers that were out at one time.
  void give(std::vector<uint8_t>&& bytes) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(bytes));
  }

private:
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> free_;
};

// What a worker hands on for one frame: a finished file waiting to be renamed into place (so
// frames appear in order, and a stopped run leaves a complete prefix), or a video frame already
// converted for the encoder, so that the thread writing in order only copies bytes.
struct FrameResult {
  // Set for PNG and EXR frames; `bytes` is filled for video instead, and a discarded frame leaves
  // both empty.
  std::optional<media::AtomicOutput> file;
  std::vector<uint8_t> bytes;
};

} // namespace

// Effect 0 gets its own copy of the job's layer as input, and later effects start from a fresh
// transparent image. The host keeps the address of instance_, so a renderer must stay where it was
// built.
FrameRenderer::FrameRenderer(const RenderJob& job, size_t effect)
    : job_(job), effect_(job.effects.at(effect)), host_(*effect_.module),
      layer_(effect == 0 ? *job.layer : hostsim::Image(job.width, job.height, job.output.depth)),
      out_(job.width, job.height, job.output.depth), ids_(effect_.paths) {
  prepareHost(host_, job_, &instance_, effect);
  // If several entries share a type, the last one wins. An index that no entry sets is read by
  // render() as "no such parameter".
  for (const ParamInfo& entry : effect_.params->entries()) {
    if (entry.type == phonarc::ParamType::path) pathIndex_ = entry.index;
    if (entry.type == phonarc::ParamType::checkbox) compositeIndex_ = entry.index;
  }
}

FrameRenderer::~FrameRenderer() {
  (void)host_.globalTeardown();
}

// Returns pointers to out_ and spares_, images this renderer owns and draws over on its next call,
// so the caller must be done with them before asking for another frame.
std::span<const Image* const> FrameRenderer::render(int64_t frame) {
  const Timebase& tb = job_.timebase;
  host_.setFrame(tb.frameTime(frame), tb.frameStep, tb.timeScale, tb.frameStep);
  const double seconds = tb.seconds(frame);
  const int32_t pathNumber =
      pathIndex_ ? phonarc::roundHalfUp(effect_.params->valueAt(pathIndex_, seconds).v[0]) : 0;
  // The same images every frame: the host clears only the rows the last frame left non-zero.
  renderInstance(frame, 0, layer_, out_);
  shown_.assign(1, &out_);
  // Further subpaths are further effect instances on the same layer: over the original they
  // take the result so far as their input; alone, each result is an image of its own.
  const auto instances = static_cast<size_t>(ids_.instances(pathNumber));
  // Grown before the loop below takes addresses of spares, and not shrunk when a later frame has
  // fewer subpaths. out_ serves the first instance, so three instances need two spares.
  while (spares_.size() + 1 < instances)
    spares_.emplace_back(job_.width, job_.height, job_.output.depth);
  for (size_t i = 1; i < instances; ++i) {
    const auto instance = static_cast<int32_t>(i);
    // With the checkbox on, the swap makes the result so far the input and frees out_ for the new
    // one, so shown_ keeps its single pointer to out_. With it off, three instances leave three
    // images: out_, spares_[0] and spares_[1], each drawn from the untouched layer.
    if (compositeIndex_ && effect_.params->valueAt(compositeIndex_, seconds).v[0] != 0) {
      std::swap(out_, spares_[0]);
      renderInstance(frame, instance, spares_[0], out_);
    } else {
      renderInstance(frame, instance, layer_, spares_[i - 1]);
      shown_.push_back(&spares_[i - 1]);
    }
  }
  // Zero rows are skipped when the images are laid, and cleared cheaply for the next frame.
  for (const Image* image : shown_) const_cast<Image*>(image)->noteZeroRows();
  return shown_;
}

void FrameRenderer::renderInstance(int64_t frame, int32_t instance, Image& input, Image& out) {
  // Must be set before the call: the host's value source reads it through a pointer while the
  // module renders, to pick which subpath the path parameter names.
  instance_ = instance;
  clearMessage(host_);
  const phonarc::Err code =
      job_.smart ? host_.smartRender(out, &input) : host_.renderClassic(out, &input);
  if (code != 0) {
    // The abort callback makes a stopped render come back with an error code too, so a stop is
    // looked for first; otherwise Ctrl-C would be reported as a module failure.
    if (interrupted() || (job_.stopped && job_.stopped())) throw Cancelled();
    throw Failure(
        scoped(effect_, "frame " + std::to_string(frame) + ": " +
                            moduleFailure(host_, job_.smart ? "smart render" : "render", code)));
  }
}

namespace {

// One worker's private state is its composer and PNG encoder; the video encoder and the byte pool
// are shared by all workers. The encoder pointer is null unless the output is video.
class HostWorker final : public FrameWorker<FrameResult> {
public:
  HostWorker(const RenderJob& job, const media::VideoEncoder* encoder, BytePool& pool,
             const JobLayers& layers)
      : job_(job), encoder_(encoder), pool_(pool), composer_(job, layers) {}

  FrameResult render(int64_t frame) override {
    // What every output shows: the layer over what lies under it.
    const Image& shown = composer_.render(frame);
    FrameResult result;
    switch (job_.output.kind) {
    case OutputKind::pngFrames: {
      // Encoding and writing happen here, in parallel; the consumer is left with just the rename.
      const std::vector<uint8_t> bytes = png_.encode(shown);
      media::AtomicOutput file(job_.output.frameFile(frame));
      writeBytes(file.tempPath(), bytes);
      result.file.emplace(std::move(file));
      break;
    }
    case OutputKind::exrFrames: {
      media::AtomicOutput file(job_.output.frameFile(frame));
      media::writeExr(file.tempPath(), shown, job_.output.exr);
      result.file.emplace(std::move(file));
      break;
    }
    case OutputKind::video:
      // The buffer travels with the result and returns to the pool once the consumer has handed
      // its bytes to the encoder.
      result.bytes = pool_.take(encoder_->frameBytes());
      encoder_->convertFrame(shown, result.bytes);
      break;
    // The frame has been fully composed by now, but nothing of it is kept. SVG jobs go through
    // renderSvg and do not use workers.
    case OutputKind::discard:
    case OutputKind::svg:
      break;
    }
    return result;
  }

private:
  const RenderJob& job_;
  const media::VideoEncoder* encoder_;
  BytePool& pool_;
  FrameComposer composer_;
  media::PngEncoder png_;
};

// An 8-bit channel on the depth's scale: nearest for integer channels, v / 255 for float.
template <class P> typename phonarc::DepthTraits<P>::Channel fromByte(uint8_t v) {
  using T = phonarc::DepthTraits<P>;
  // Adding 127, half the divisor, before the division rounds to nearest. With a full scale of
  // 32768, v = 128 gives (4194304 + 127) / 255 = 16448; with 255 the value comes back unchanged.
  if constexpr (std::is_floating_point_v<typename T::Channel>)
    return v / 255.0f;
  else
    return static_cast<typename T::Channel>((v * int32_t{T::fullScale} + 127) / 255);
}

void makeFolder(const std::filesystem::path& folder) {
  // An output named without a folder has an empty parent path, and there is nothing to create.
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw Failure(folder.string() + ": cannot create the folder: " + ec.message());
}

// One effect layer's segments, each subpath's instance adding its own on top of the ones before.
std::vector<media::SvgSegment> exportLayer(const RenderJob& job, size_t effect) {
  const EffectLayer& layer = job.effects[effect];
  hostsim::Host host(*layer.module);
  // Both the loop counter below and the variable the host's value source points at, so
  // incrementing it moves the module on to the next subpath.
  int32_t instance = 0;
  prepareHost(host, job, &instance, effect);
  const Timebase& tb = job.timebase;
  host.setFrame(tb.frameTime(job.frames.first), tb.frameStep, tb.timeScale, tb.frameStep);
  // Stays 0 when the effect has no path parameter, which still gives one instance. The path is
  // chosen at the first frame's time, the one moment an SVG shows.
  int32_t pathNumber = 0;
  for (const ParamInfo& entry : layer.params->entries())
    if (entry.type == phonarc::ParamType::path)
      pathNumber = phonarc::roundHalfUp(
          layer.params->valueAt(entry.index, tb.seconds(job.frames.first)).v[0]);
  std::vector<hostsim::Host::Segment> segments;
  phonarc::Err code = 0;
  // Stops at the first failing instance, and its code then decides between Cancelled and Failure
  // below.
  for (; instance < SubpathIds(layer.paths).instances(pathNumber) && code == 0; ++instance) {
    clearMessage(host);
    code = host.exportSegments(segments);
  }
  (void)host.globalTeardown();
  if (code != 0) {
    if (interrupted()) throw Cancelled();
    throw Failure(scoped(layer, "frame " + std::to_string(job.frames.first) + ": " +
                                    moduleFailure(host, "segment export", code)));
  }
  std::vector<media::SvgSegment> svg;
  svg.reserve(segments.size());
  for (const auto& s : segments) svg.push_back({s.color, s.width, s.x0, s.y0, s.x1, s.y1});
  return svg;
}

void renderSvg(const RenderJob& job) {
  makeFolder(job.output.path.parent_path());
  std::vector<std::vector<media::SvgSegment>> effects;
  for (size_t i = 0; i < job.effects.size(); ++i) effects.push_back(exportLayer(job, i));
  // One image per effect, however many subpaths it has, because exportLayer has already gathered
  // all their segments into one list.
  const std::vector<size_t> counts(job.effects.size(), 1);
  // The whole composition, as the raster frame shows it.
  const JobLayers layers(job);
  // Needs `layers` built first, since building it registers the pictures, videos and fonts the
  // compositor draws from.
  compose::Compositor compositor(layers.sources(), job.width, job.height, job.output.depth);
  const std::string text =
      compose::svgComposition(compositor, layers.at(job.frames.first, counts), effects);
  media::writeFileAtomically(job.output.path,
                             {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void renderFrames(const RenderJob& job) {
  const OutputPlan& out = job.output;
  // A stream has no folder to make, and neither does discarded output.
  const bool stream = out.kind == OutputKind::video && out.video == media::VideoFormat::stream;
  if (out.kind != OutputKind::discard && !stream)
    makeFolder(out.kind == OutputKind::video ? out.path.parent_path() : out.folder);
  std::optional<media::VideoEncoder> encoder;
  if (out.kind == OutputKind::video) {
    if (!media::ffmpegAvailable())
      throw Failure(out.path.string() +
                    ": writing video needs the ffmpeg program, which is not installed "
                    "(apt-get install ffmpeg); PNG frames need nothing more");
    media::VideoSettings settings;
    settings.width = job.width;
    settings.height = job.height;
    settings.fpsNum = job.timebase.fps.num;
    settings.fpsDen = job.timebase.fps.den;
    settings.audioFile = job.audioFile;
    // The sound starts at the first rendered frame, not at the start of the file: a range
    // beginning at frame 90 at 30 fps takes the audio from 3 s.
    settings.audioStart = job.timebase.seconds(job.frames.first);
    settings.background = job.videoBackground;
    settings.tags = job.videoTags;
    settings.cancelled = [] { return interrupted(); };
    encoder.emplace(out.path, settings);
  }

  // Widened to 64 bits before multiplying, so very large frames cannot overflow. At 1920x1080 and
  // 8 bytes a pixel this is 16588800.
  const int64_t frameBytes = int64_t{job.width} * job.height * hostsim::pixelSizeOf(out.depth);
  // More workers than processors or frames only cost memory.
  const int64_t useful = std::min<int64_t>(availableProcessors(), job.frames.count());
  // At 16588800 bytes a frame the memory limit allows 172 workers, so processors or frame count
  // usually decide. When three frames exceed kWorkerBytes the quotient is 0, and the inner max
  // raises it to 1, which also keeps clamp's upper bound from falling below its lower one.
  const int jobs = static_cast<int>(std::clamp<int64_t>(
      job.jobs, 1, std::max<int64_t>(1, std::min(useful, kWorkerBytes / (3 * frameBytes)))));
  // Normally twice the workers: 8 workers at 1920x1080 and 8 bytes a pixel get 16, as 32 frames
  // would fit. At 7680x4320 just 2 would fit, and the floor of jobs + 1 gives 9, so that floor
  // takes precedence over the byte limit.
  const int64_t window =
      std::max<int64_t>(jobs + 1, std::min<int64_t>(2 * jobs, kWindowBytes / frameBytes));

  // Built before any worker, so an unreadable source or missing font fails the run before the
  // first frame is rendered. Workers hold references to it.
  const JobLayers layers(job);
  ProgressLine progress(job.frames.count(), job.progress);
  BytePool pool;
  SchedulerHooks<FrameResult> hooks;
  hooks.makeWorker = [&](int) {
    return std::make_unique<HostWorker>(job, encoder ? &*encoder : nullptr, pool, layers);
  };
  // Called in frame order, which the encoder depends on because addConverted is given no frame
  // number.
  hooks.consume = [&](int64_t frame, FrameResult&& result) {
    if (result.file) result.file->commit();
    if (encoder) {
      encoder->addConverted(result.bytes);
      pool.give(std::move(result.bytes));
    }
    // Counts from the start of the range: for frames 100 to 199, frame 100 reports 1 and frame 199
    // reports 100.
    progress.update(frame - job.frames.first + 1);
  };
  hooks.cancelled = [] { return interrupted(); };
  renderInOrder(job.frames.first, job.frames.last, jobs, window, hooks);
  // Reached when renderInOrder returns normally; an exception from a worker or the consumer passes
  // it by.
  if (encoder) encoder->finish();
  progress.finish();
}

} // namespace

JobLayers::JobLayers(const RenderJob& job) : job_(job) {
  for (const JobLayer& layer : job.layers) {
    // Added before the check for a source, so that inputs_[i] belongs to job.layers[i] even for
    // layers that have none.
    inputs_.emplace_back();
    if (layer.source.empty()) continue;
    try {
      inputs_.back().source = sources_.add(layer.source);
    } catch (const hostsim::HostError& e) {
      throw Failure(layer.scope + ": source: " + e.what());
    }
  }
  const LayerSource& under = job.backdrop;
  if (!under.empty()) {
    compose::PictureValues picture;
    picture.fit = under.fit;
    // A still was already made at the rendered size and needs no placing; a video is registered by
    // file and stretched over the frame's box, with its fit deciding how it fills it.
    if (under.still) {
      picture.source = sources_.add(*under.still);
    } else {
      picture.source = sources_.add(under.video);
      picture.place.width = picture.place.height = compose::Length{100, true}; // the whole frame
    }
    backdrop_ = picture;
  }
  // Runs after the loop above because prepareText indexes inputs_, and before takeNotes, because
  // shaping the text is what brings font fallbacks to light.
  for (size_t i = 0; i < job.layers.size(); ++i) prepareText(i);
  // Fonts that lacked glyphs and what drew them instead, said once.
  for (const std::string& note : sources_.fonts().takeNotes())
    std::fprintf(stderr, "sonotrace: warning: %s\n", note.c_str());
}

// A captions layer's pages, made once at the job's size; a text layer shaped once, so that a
// missing font fails here, naming the layer, and its fallbacks are said before the frames.
void JobLayers::prepareText(size_t index) {
  const JobLayer& layer = job_.layers[index];
  if (layer.type != "text" && layer.type != "captions") return;
  const Timebase& tb = job_.timebase;
  // Values are taken at the first rendered frame, so the pages of a captions layer are made with
  // the style it has at that time.
  const FrameAt at{double(job_.fullWidth), double(job_.fullHeight), job_.downsample,
                   tb.seconds(job_.frames.first), 0};
  try {
    const compose::LayerValues values = layerValuesAt(layer, at, inputs_[index]);
    if (const auto* t = std::get_if<compose::TextValues>(&values)) {
      // The placed text is thrown away; the call is made for the errors and font notes it
      // produces.
      compose::placeText(sources_.fonts(), *t, job_.width, job_.height);
      return;
    }
    const auto& c = std::get<compose::CaptionsValues>(values);
    // Stored even when the layer has no captions, in which case the page list is empty.
    auto pages = std::make_shared<compose::CaptionPages>();
    if (layer.captions)
      pages->pages = hostsim::text::paginate(*layer.captions, sources_.fonts(),
                                             compose::drawnStyle(c, job_.width, job_.height),
                                             pageRules(layer));
    inputs_[index].pages = std::move(pages);
  } catch (const hostsim::HostError& e) {
    throw UsageError(layer.scope + ": " + e.what());
  }
}

// Gives the composition for one frame from bottom to top, the backdrop first. `images` holds how
// many images each effect produced, indexed by effect number rather than by layer.
std::vector<compose::LayerValues> JobLayers::at(int64_t frame,
                                                std::span<const size_t> images) const {
  const Timebase& tb = job_.timebase;
  // The played fraction runs over the whole timeline, not over job.frames, so a frame rendered in
  // a range or a chunk looks as it does in a full render.
  const FrameAt at{double(job_.fullWidth), double(job_.fullHeight), job_.downsample,
                   tb.seconds(frame), compose::playedFraction(frame, 0, tb.frames - 1)};
  std::vector<compose::LayerValues> layers;
  if (backdrop_) {
    // Copied because backdrop_ is shared between workers, while the time belongs to this frame.
    compose::PictureValues picture = *backdrop_;
    picture.seconds = at.seconds;
    layers.emplace_back(std::in_place_type<compose::PictureValues>, std::move(picture));
  }
  for (size_t i = 0; i < job_.layers.size(); ++i) {
    const JobLayer& layer = job_.layers[i];
    if (!layer.isEffect) {
      layers.push_back(layerValuesAt(layer, at, inputs_[i]));
      continue;
    }
    // Each effect layer at the job's opacity.
    compose::EffectValues effect;
    effect.mix.opacity = job_.opacity.scalar(at.seconds);
    // Tells the compositor how many entries of the flat image list belong to this layer; an effect
    // without a count is taken to have one.
    effect.images = static_cast<int32_t>(layer.effect < images.size() ? images[layer.effect] : 1);
    layers.emplace_back(std::in_place_type<compose::EffectValues>, effect);
  }
  return layers;
}

FrameComposer::FrameComposer(const RenderJob& job, const JobLayers& layers)
    : job_(job), layers_(layers),
      compositor_(layers.sources(), job.width, job.height, job.output.depth) {
  // Held by pointer, so that a renderer's address, which its host relies on, does not change as
  // the vector grows. The order follows job.effects, which is also how counts_ is indexed.
  for (size_t i = 0; i < job.effects.size(); ++i)
    renderers_.push_back(std::make_unique<FrameRenderer>(job, i));
}

const Image& FrameComposer::render(int64_t frame) {
  images_.clear();
  counts_.clear();
  for (const std::unique_ptr<FrameRenderer>& renderer : renderers_) {
    const std::span<const Image* const> effect = renderer->render(frame);
    // Effects that give three images and one image leave four pointers here and counts_ of {3, 1};
    // the two lists have to be filled in the same order.
    images_.insert(images_.end(), effect.begin(), effect.end());
    counts_.push_back(effect.size());
  }
  try {
    // Just the composing is inside the try, since a renderer's own failure already names the
    // frame.
    return compositor_.compose(layers_.at(frame, counts_), images_);
  } catch (const hostsim::HostError& e) {
    throw Failure("frame " + std::to_string(frame) + ": " + e.what());
  }
}

// Fills in the channel type of the requested depth. The colour channels are converted as given,
// without being multiplied by alpha.
Image solidImage(int32_t width, int32_t height, Depth depth, phonarc::Pixel8 color) {
  Image image(width, height, depth);
  phonarc::withDepth(static_cast<int32_t>(depth), [&](auto pixel) {
    using P = decltype(pixel);
    image.fill(P{fromByte<P>(color.alpha), fromByte<P>(color.red), fromByte<P>(color.green),
                 fromByte<P>(color.blue)});
  });
  return image;
}

// Divides by the factor, so it shrinks for factors above 1: with a downsample of 2 a point at x =
// 800 moves to 400. The factor must not be zero.
hostsim::BezierPath scalePath(hostsim::BezierPath path, double factor) {
  const auto scale = [&](hostsim::Vec2& p) {
    p.x /= factor;
    p.y /= factor;
  };
  scale(path.start);
  for (auto& c : path.segments) {
    scale(c.c1);
    scale(c.c2);
    scale(c.end);
  }
  return path;
}

// Brings a new host to the point where a frame can be set and rendered. `instance` is kept as a
// pointer and read at each parameter request, so it has to outlive the host's use; null stands for
// the first subpath. The job is held by reference in the same way.
void prepareHost(hostsim::Host& host, const RenderJob& job, const int32_t* instance,
                 size_t effect) {
  const EffectLayer& layer = job.effects.at(effect);
  const std::string file = layer.module->file().string();
  if (const phonarc::Err code = host.globalSetup())
    throw Failure(scoped(layer, file + ": " + moduleFailure(host, "global set-up", code)));
  if (const phonarc::Err code = host.paramsSetup())
    throw Failure(scoped(layer, file + ": " + moduleFailure(host, "parameter set-up", code)));
  host.setLayerSize(job.width, job.height);
  host.setAudio(job.audio);
  const SubpathIds ids(layer.paths);
  for (size_t k = 0; k < layer.paths.size(); ++k)
    for (size_t j = 0; j < layer.paths[k].size(); ++j)
      host.addPath(ids.id(static_cast<int32_t>(k + 1), static_cast<int32_t>(j)), layer.paths[k][j]);
  const ParamModel* params = layer.params;
  const double width = job.width, height = job.height;
  const double ticks = job.timebase.timeScale;
  // `ids` is captured by copy because the local one ends with this function, while the host calls
  // this throughout the render.
  host.setValueSource([params, width, height, ticks, ids, instance](int32_t index, int32_t time,
                                                                    phonarc::ParamSlot& slot) {
    // `ticks` is a double, so the division keeps fractions: time 45 at a scale of 30 is 1.5 s.
    params->fillSlot(index, time / ticks, width, height, slot);
    if (const ParamInfo* entry = params->byIndex(index);
        entry && entry->type == phonarc::ParamType::path)
      slot.u.path.pathId = ids.id(slot.u.path.pathId, instance ? *instance : 0);
  });
  phonarc::HostCallInfo& info = host.info();
  info.renderQuality = job.draft ? 0 : 1;
  // Reports the reduced size as a fraction: a downsample of 2 is a scale of 1/2 on both axes.
  info.scaleXNum = info.scaleYNum = 1;
  info.scaleXDen = info.scaleYDen = static_cast<uint32_t>(job.downsample);
  info.pixelAspectNum = job.aspectNum;
  info.pixelAspectDen = static_cast<uint32_t>(job.aspectDen);
  // Covers both ways to stop, an interrupt and the job's own callback, and serves the abort and
  // the progress hooks alike.
  const auto stop = [&job]() -> phonarc::Err {
    return interrupted() || (job.stopped && job.stopped()) ? kErrUserCancelled : 0;
  };
  host.setAbort(stop);
  host.setProgress([stop](int32_t, int32_t) { return stop(); });
}

void runRender(const RenderJob& job) {
  // From here on a Ctrl-C has temporaries to clean up; before, the default action is right.
  installInterruptHandlers();
  try {
    if (job.output.kind == OutputKind::svg)
      renderSvg(job);
    else
      renderFrames(job);
  } catch (const hostsim::HostError& e) {
    // An interrupt can itself make a library call fail, so it is reported as a cancellation rather
    // than as that error.
    if (interrupted()) throw Cancelled();
    throw Failure(e.what());
  }
  // Catches an interrupt that ended the work early without raising an error, which would otherwise
  // pass for success.
  if (interrupted()) throw Cancelled();
}

} // namespace sonotrace
