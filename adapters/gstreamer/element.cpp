// The element over the stream renderer: audio buffers become the renderer's audio, frames whose
// window has arrived are pushed, caps are negotiated from what downstream takes, and the hold
// is added to the latency upstream reports.
#include "element.h"

#include <dlfcn.h>

#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <hostsim/error.h>
#include <hostsim/module.h>

#include "base/errors.h"
#include "model/settings.h"
#include "run/session.h"
#include "stream_renderer.h"

namespace gst = sonotrace::gst;

namespace {

// Audio as the host serves it to the module; audioconvert and audioresample bring any other.
constexpr const char* kSinkCaps = "audio/x-raw, format=(string)S16LE, rate=(int)44100, "
                                  "channels=(int)2, layout=(string)interleaved";
// The three formats are the ones layoutOf can map. The rate range leaves out 0/1, the mark of a
// variable rate, because frame times and durations are computed from a fixed rate.
constexpr const char* kSrcCaps =
    "video/x-raw, format=(string){ RGBA, ARGB64, RGBA64_LE }, width=(int)[ 1, 16384 ], "
    "height=(int)[ 1, 16384 ], framerate=(fraction)[ 1/2147483647, 1000/1 ]";

// A buffer this far from where the samples before it end is a gap (silence is put in) or an
// overlap (its start is dropped); closer, it is taken as following on.
constexpr int64_t kAlignFrames = sonotrace::kSampleRate / 25; // 40 ms

// GObject reserves property id 0, so the ids start at 1. kFirstValueProp has to stay last: ids
// from it upward belong to the value properties, and id minus kFirstValueProp is the index into
// the class's list.
enum : guint { kPropProject = 1, kPropModule, kPropQos, kFirstValueProp };

// A property for a value the command takes as a flag: a render setting or an effect parameter.
struct ValueProperty {
  // Both the GObject property's name and the key its value has in Shared::values.
  std::string key;
  bool toggle = false; // a setting without a value: a boolean property
};

// The Phonarc module the element loads unless its `module` property names one: the one beside
// the plugin's own file, links followed (an install links the plugin into GStreamer's folder).
std::filesystem::path defaultModule() {
  // dladdr, asked about this function's own address, names the shared object that holds it. An
  // empty path stands for failure here; openStream turns that into an error that asks for the
  // `module` property.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&defaultModule), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path() : self.parent_path() / "Phonarc.so";
}

// What the streaming thread keeps.
struct Stream {
  // Declared before the renderer that is built from it: members are destroyed in reverse order, so
  // the renderer goes first. openStream and changeState reset the two in that same order.
  std::optional<hostsim::Module> module;
  std::unique_ptr<gst::StreamRenderer> renderer;
  // The Shared::version the renderer was last given. It starts at 0, below the 1 Shared starts
  // with, and a difference between the two makes applyNewSettings configure again.
  uint64_t appliedVersion = 0;
  // The time segment from upstream. pushFrame turns timestamps into running times with it for the
  // lateness test, and pushPendingSegment sends it on.
  GstSegment segment{};
  bool segmentPending = false;
  // Set by startStream at the first timed input since the last reset; until then firstPts has no
  // value to count from.
  bool started = false;
  // The next pushed buffer is to carry the DISCONT flag: true after a reset and after a skipped
  // frame, cleared once a frame is drawn.
  bool discont = true;
  // The timestamp of the stream's sample 0. Sample positions and frame times are counted from it,
  // so it must not change while the stream runs.
  GstClockTime firstPts = GST_CLOCK_TIME_NONE;
  // Frames drawn and frames skipped since the last reset, reported in the QoS messages.
  uint64_t processed = 0, dropped = 0;
  // The negotiated frames, and the buffers they are drawn into, reused frame after frame.
  GstVideoInfo info{};
  // Owned here by reference. Non-null means configured and active, as makePool stores it only
  // then.
  GstBufferPool* pool = nullptr;
};

// Deactivating lets the pool free its idle buffers; one still held downstream keeps its own
// reference to the pool and is freed when it comes back. Without a pool nothing happens, so a
// second call does no harm.
void releasePool(Stream& s) {
  if (!s.pool) return;
  gst_buffer_pool_set_active(s.pool, FALSE);
  gst_object_unref(s.pool);
  s.pool = nullptr;
}

// Frames are large (8 MB at 1080p): a pool keeps a few of them mapped rather than faulting fresh
// pages in for every frame.
bool makePool(Stream& s, GstCaps* caps) {
  // The old pool's buffers have the size of the earlier format, so it goes even if the new one
  // then fails; ensureFormat sees the null pool and negotiates again.
  releasePool(s);
  GstBufferPool* pool = gst_video_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool);
  // At least 2 buffers and, with 0, no upper limit: acquiring does not block when downstream holds
  // on to several frames.
  gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(GST_VIDEO_INFO_SIZE(&s.info)),
                                    2, 0);
  // gst_buffer_pool_set_config takes ownership of `config` even when it refuses it, so the failure
  // path frees the pool alone. A pool must be active before buffers can be acquired from it.
  if (!gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE)) {
    gst_object_unref(pool);
    return false;
  }
  s.pool = pool;
  return true;
}

// What the properties and the QoS events set, under the object lock.
struct Shared {
  // Empty means not set: no project file is read, and the default module is opened.
  std::string project, module;
  std::map<std::string, std::string> values; // the values set, by key
  // Raised by setProperty under the lock, so the streaming thread can tell with one comparison
  // that something was set.
  uint64_t version = 1;
  // The running time before which a frame would end too late to be shown, from the latest QoS
  // event; GST_CLOCK_TIME_NONE means no frame is to be skipped.
  GstClockTime earliest = GST_CLOCK_TIME_NONE;
  bool qos = true;
  // How long frames wait for their window, for latency queries from any thread.
  GstClockTime hold = 0;
};

} // namespace

// GObject allocates the instance as zeroed memory and runs no C++ constructors, so the C++ state
// hangs from two pointers that init creates and finalize deletes. `parent` must stay first, as
// GObject casts between the two types. `shared` is used under the object lock; `stream` belongs to
// the streaming thread, and to state changes while no data flows.
struct SonotraceElement {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;
  Shared* shared;
  Stream* stream;
};

// The property list is a pointer for the same reason as in the instance: class memory is not
// constructed as C++ objects. All elements of the type share it.
struct SonotraceElementClass {
  GstElementClass parent_class;
  std::vector<ValueProperty>* properties; // property id kFirstValueProp + i
};

// Defines sonotrace_element_get_type and the sonotrace_element_parent_class used below for
// chaining up, and expects functions named sonotrace_element_class_init and
// sonotrace_element_init.
G_DEFINE_TYPE(SonotraceElement, sonotrace_element, GST_TYPE_ELEMENT)

namespace {

// An unchecked cast: it holds for pointers to this element's own instances, which is what the pad
// functions get as parent and the GObject functions as object.
SonotraceElement* self(gpointer p) {
  return reinterpret_cast<SonotraceElement*>(p);
}

const std::vector<ValueProperty>& valueProperties(SonotraceElement* e) {
  return *reinterpret_cast<SonotraceElementClass*>(G_OBJECT_GET_CLASS(e))->properties;
}

// Copies the settings and their version under one lock, so the version describes exactly this
// copy. A property set right afterwards has a higher version and is picked up by the next
// applyNewSettings.
gst::StreamSettings currentSettings(SonotraceElement* e, uint64_t& version) {
  gst::StreamSettings settings;
  GST_OBJECT_LOCK(e);
  settings.project = e->shared->project;
  settings.values.assign(e->shared->values.begin(), e->shared->values.end());
  version = e->shared->version;
  GST_OBJECT_UNLOCK(e);
  return settings;
}

// Publishes the settings' hold; a change while playing makes the pipeline ask for the latency
// again.
void publishHold(SonotraceElement* e) {
  // In nanoseconds. With a window of 1000 ms and an offset of 0, the renderer gives half the
  // window, 500,000,000 ns; an offset that moves the whole window into the past gives 0.
  const GstClockTime hold = static_cast<GstClockTime>(e->stream->renderer->hold());
  GST_OBJECT_LOCK(e);
  const bool changed = e->shared->hold != hold;
  e->shared->hold = hold;
  GST_OBJECT_UNLOCK(e);
  // Done after unlocking, because posting a message takes the object lock itself, and that lock is
  // not recursive.
  if (changed && GST_STATE(e) == GST_STATE_PLAYING)
    gst_element_post_message(GST_ELEMENT(e), gst_message_new_latency(GST_OBJECT(e)));
}

// Opens the module and takes the settings: the element's set-up when it leaves NULL.
bool openStream(SonotraceElement* e) {
  Stream& s = *e->stream;
  GST_OBJECT_LOCK(e);
  // Copied under the lock; opening the module below can take long and must not hold up property
  // access.
  std::filesystem::path file = e->shared->module;
  GST_OBJECT_UNLOCK(e);
  if (file.empty()) file = defaultModule();
  try {
    // Thrown inside the try so that it takes the same path as a module that fails to open: clean
    // up, post the error, return false.
    if (file.empty()) throw sonotrace::Failure("the plugin cannot tell its own folder; set module");
    s.module.emplace(hostsim::Module::open(file));
    s.renderer =
        std::make_unique<gst::StreamRenderer>(*s.module, sonotrace::declaredParams(*s.module));
    // currentSettings also stores the version in appliedVersion, so the first buffer does not
    // configure a second time unless a property was set in between.
    s.renderer->configure(currentSettings(e, s.appliedVersion));
    publishHold(e);
  } catch (const std::exception& ex) {
    // The renderer was built from the module, so it is released before it.
    s.renderer.reset();
    s.module.reset();
    GST_ELEMENT_ERROR(e, LIBRARY, SETTINGS, ("%s", ex.what()), (nullptr));
    return false;
  }
  return true;
}

// Puts the stream back to before its first buffer, when pausing starts, when it ends and after a
// flush. The module, the settings, the negotiated format and the pool stay, so frames can go on
// without a new negotiation.
void resetStream(Stream& s) {
  // Drops the received audio and sets the frame count back to 0; the next startStream then gives
  // sample 0 its new timestamp.
  if (s.renderer) s.renderer->restart();
  gst_segment_init(&s.segment, GST_FORMAT_TIME);
  s.segmentPending = false;
  s.started = false;
  s.discont = true;
  s.firstPts = GST_CLOCK_TIME_NONE;
  s.processed = s.dropped = 0;
}

// Settings changed while playing take effect from the next frame; a value that cannot be used
// is reported and the frames go on as before.
void applyNewSettings(SonotraceElement* e) {
  Stream& s = *e->stream;
  GST_OBJECT_LOCK(e);
  const bool changed = e->shared->version != s.appliedVersion;
  GST_OBJECT_UNLOCK(e);
  if (!changed) return;
  uint64_t version = 0;
  // The lock was released after the comparison, so the version may have moved again; the one
  // recorded is the one that came with this copy.
  gst::StreamSettings settings = currentSettings(e, version);
  // Recorded before configure can throw: settings that are refused are reported once, not again
  // with each buffer, until a property is set anew.
  s.appliedVersion = version;
  try {
    s.renderer->configure(std::move(settings));
    publishHold(e);
  } catch (const std::exception& ex) {
    GST_ELEMENT_WARNING(e, LIBRARY, SETTINGS, ("%s", ex.what()), ("the earlier settings stay"));
  }
}

// Returns false, with `layout` untouched, for a format the renderer has no layout for; negotiate
// treats that as a failure to agree.
bool layoutOf(GstVideoFormat format, gst::PixelLayout& layout) {
  switch (format) {
  case GST_VIDEO_FORMAT_RGBA:
    layout = gst::PixelLayout::rgba8;
    return true;
  case GST_VIDEO_FORMAT_ARGB64:
    layout = gst::PixelLayout::argb64;
    return true;
  case GST_VIDEO_FORMAT_RGBA64_LE:
    layout = gst::PixelLayout::rgba64le;
    return true;
  default:
    return false;
  }
}

// Picks the output format from what downstream takes: the settings' size, rate and depth where
// it leaves a choice.
GstFlowReturn negotiate(SonotraceElement* e) {
  Stream& s = *e->stream;
  GstCaps* templ = gst_pad_get_pad_template_caps(e->srcpad);
  // The template is the filter, so what comes back lies within what the element can produce. With
  // no peer linked, the template itself comes back and the settings decide.
  GstCaps* caps = gst_pad_peer_query_caps(e->srcpad, templ);
  gst_caps_unref(templ);
  if (caps == nullptr || gst_caps_is_empty(caps)) {
    if (caps) gst_caps_unref(caps);
    // ensureFormat cleared the reconfigure mark when it read it; setting it again makes the next
    // buffer retry. A flushing pad also ends up here, and reporting FLUSHING keeps a seek or
    // shutdown from looking like a format error.
    gst_pad_mark_reconfigure(e->srcpad);
    return GST_PAD_IS_FLUSHING(e->srcpad) ? GST_FLOW_FLUSHING : GST_FLOW_NOT_NEGOTIATED;
  }
  const gst::StreamFormat& want = s.renderer->preferred();
  const bool deep = want.layout != gst::PixelLayout::rgba8;
  // The first structure that offers the wanted depth, else the first.
  guint pick = 0;
  // With 8-bit settings the loop does not run and the first structure, downstream's preference, is
  // taken.
  for (guint i = 0; deep && i < gst_caps_get_size(caps); ++i) {
    GstCaps* one = gst_caps_copy_nth(caps, i);
    GstCaps* deepCaps = gst_caps_from_string("video/x-raw, format=(string){ ARGB64, RGBA64_LE }");
    const bool offers = gst_caps_can_intersect(one, deepCaps);
    gst_caps_unref(one);
    gst_caps_unref(deepCaps);
    if (offers) {
      pick = i;
      break;
    }
  }
  GstCaps* chosen = gst_caps_copy_nth(caps, pick);
  gst_caps_unref(caps);
  chosen = gst_caps_make_writable(chosen);
  GstStructure* st = gst_caps_get_structure(chosen, 0);
  // Nearest, not exact: a wanted width of 1920 against an offered [ 1, 1280 ] gives 1280. A field
  // downstream has already fixed keeps its value.
  gst_structure_fixate_field_nearest_int(st, "width", want.width);
  gst_structure_fixate_field_nearest_int(st, "height", want.height);
  gst_structure_fixate_field_nearest_fraction(st, "framerate", static_cast<gint>(want.fps.num),
                                              static_cast<gint>(want.fps.den));
  // The template does not name this field, so it is present only when downstream does. Square
  // pixels are chosen if they are on offer; a fixed ratio stays and reaches the renderer through
  // aspectNum and aspectDen.
  if (gst_structure_has_field(st, "pixel-aspect-ratio"))
    gst_structure_fixate_field_nearest_fraction(st, "pixel-aspect-ratio", 1, 1);
  if (deep && !gst_structure_fixate_field_string(st, "format", "ARGB64"))
    gst_structure_fixate_field_string(st, "format", "RGBA64_LE");
  if (!deep) gst_structure_fixate_field_string(st, "format", "RGBA");
  // Settles fields not handled above that may still hold a range or a list, since only fixed caps
  // can be set on a pad.
  chosen = gst_caps_fixate(chosen);

  GstVideoInfo info;
  gst::StreamFormat format;
  // The rate must be positive because the renderer divides by its numerator to place each frame in
  // time.
  if (!gst_video_info_from_caps(&info, chosen) ||
      !layoutOf(GST_VIDEO_INFO_FORMAT(&info), format.layout) || GST_VIDEO_INFO_FPS_N(&info) <= 0) {
    GST_ELEMENT_ERROR(e, CORE, NEGOTIATION, (nullptr),
                      ("downstream takes no frame format the effect can draw"));
    gst_caps_unref(chosen);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  format.width = GST_VIDEO_INFO_WIDTH(&info);
  format.height = GST_VIDEO_INFO_HEIGHT(&info);
  format.fps = {GST_VIDEO_INFO_FPS_N(&info), GST_VIDEO_INFO_FPS_D(&info)};
  format.aspectNum = std::max(1, GST_VIDEO_INFO_PAR_N(&info));
  format.aspectDen = std::max(1, GST_VIDEO_INFO_PAR_D(&info));
  try {
    // Setting a format rebuilds the renderer, and a new rate starts a new frame grid, so a
    // renegotiation that ends in the same format leaves the renderer as it is.
    if (!s.renderer->hasFormat() || !(s.renderer->format() == format))
      s.renderer->setFormat(format);
  } catch (const std::exception& ex) {
    GST_ELEMENT_ERROR(e, LIBRARY, SETTINGS, ("%s", ex.what()), (nullptr));
    gst_caps_unref(chosen);
    return GST_FLOW_ERROR;
  }
  // Stored only once the renderer has accepted the format, as makePool takes the buffer size from
  // it and pushFrame the row stride.
  s.info = info;
  // The caps go downstream here, ahead of the segment and the first buffer, which is the order
  // GStreamer requires of these events.
  const bool set = gst_pad_set_caps(e->srcpad, chosen) && makePool(s, chosen);
  gst_caps_unref(chosen);
  return set ? GST_FLOW_OK : GST_FLOW_NOT_NEGOTIATED;
}

GstFlowReturn ensureFormat(SonotraceElement* e) {
  // The reconfigure mark is tested first because reading it also clears it. The other tests cover
  // the first frame and a pool that was released or could not be made.
  if (gst_pad_check_reconfigure(e->srcpad) || !e->stream->renderer->hasFormat() ||
      !gst_pad_has_current_caps(e->srcpad) || !e->stream->pool)
    return negotiate(e);
  return GST_FLOW_OK;
}

void pushPendingSegment(SonotraceElement* e) {
  Stream& s = *e->stream;
  // Sends a segment once, however many frames follow it. The callers make sure that the caps have
  // been set by then.
  if (!s.segmentPending) return;
  s.segmentPending = false;
  gst_pad_push_event(e->srcpad, gst_event_new_segment(&s.segment));
}

// The next frame: drawn and pushed, or skipped when downstream has said it would come too late.
GstFlowReturn pushFrame(SonotraceElement* e) {
  Stream& s = *e->stream;
  gst::StreamRenderer& r = *s.renderer;
  // Time, duration and number are read before drawing or skipping, as both move the renderer on to
  // the next frame. Times are rounded down from the frame count, so errors do not add up: at 30
  // fps frame 1 starts at 33,333,333 ns, and frame 2 lasts 33,333,334 ns to end exactly at 0.1 s.
  const GstClockTime pts = s.firstPts + static_cast<GstClockTime>(r.nextTime());
  const GstClockTime duration = static_cast<GstClockTime>(r.nextDuration());
  const uint64_t number = static_cast<uint64_t>(r.nextNumber());

  GST_OBJECT_LOCK(e);
  const GstClockTime earliest = e->shared->qos ? e->shared->earliest : GST_CLOCK_TIME_NONE;
  GST_OBJECT_UNLOCK(e);
  const GstClockTime running = gst_segment_to_running_time(&s.segment, GST_FORMAT_TIME, pts);
  // A frame is skipped only if it ends by `earliest`. With `earliest` at 2.05 s and frames of 0.04
  // s, the one at 2.00 s ends at 2.04 s and is skipped; the next ends at 2.08 s and is drawn. A
  // timestamp outside the segment has no valid running time and is not skipped.
  if (GST_CLOCK_TIME_IS_VALID(earliest) && GST_CLOCK_TIME_IS_VALID(running) &&
      running + duration <= earliest) {
    // Moves on exactly as drawing does, so later frames keep their times and numbers.
    r.skip();
    ++s.dropped;
    s.discont = true;
    GstMessage* qos = gst_message_new_qos(
        GST_OBJECT(e), FALSE, running, gst_segment_to_stream_time(&s.segment, GST_FORMAT_TIME, pts),
        pts, duration);
    gst_message_set_qos_stats(qos, GST_FORMAT_BUFFERS, s.processed, s.dropped);
    gst_element_post_message(GST_ELEMENT(e), qos);
    // A skipped frame is no failure: OK lets the loop in pushFrames go on to the next one.
    return GST_FLOW_OK;
  }

  GstBuffer* buffer = nullptr;
  const GstFlowReturn acquired = gst_buffer_pool_acquire_buffer(s.pool, &buffer, nullptr);
  if (acquired != GST_FLOW_OK) return acquired;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(buffer);
    GST_ELEMENT_ERROR(e, RESOURCE, FAILED, (nullptr), ("a frame buffer could not be written"));
    return GST_FLOW_ERROR;
  }
  try {
    // The row stride comes from the negotiated video info and can be larger than the width times
    // the pixel size.
    r.render(map.data, GST_VIDEO_INFO_PLANE_STRIDE(&s.info, 0));
  } catch (const std::exception& ex) {
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
    GST_ELEMENT_ERROR(e, LIBRARY, FAILED, ("%s", ex.what()), (nullptr));
    return GST_FLOW_ERROR;
  }
  gst_buffer_unmap(buffer, &map);
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = duration;
  GST_BUFFER_OFFSET(buffer) = number;
  GST_BUFFER_OFFSET_END(buffer) = number + 1;
  if (s.discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  s.discont = false;
  ++s.processed;
  // After the frame is complete but before it is pushed: downstream needs the segment to interpret
  // the buffer's timestamp.
  pushPendingSegment(e);
  // gst_pad_push takes ownership of the buffer whatever it returns, so nothing is released here.
  return gst_pad_push(e->srcpad, buffer);
}

// Every frame whose window has arrived; at the end, every frame that starts before the end.
GstFlowReturn pushFrames(SonotraceElement* e, bool ending) {
  gst::StreamRenderer& r = *e->stream->renderer;
  // Comes before the loop even if no frame is ready: without a format nextReady and nextBeforeEnd
  // both return false, so a first frame would never come. One audio buffer may give no frame, one
  // or several.
  GstFlowReturn ret = ensureFormat(e);
  while (ret == GST_FLOW_OK && (ending ? r.nextBeforeEnd() : r.nextReady())) ret = pushFrame(e);
  return ret;
}

// Where a buffer's first sample lies, counted from the stream's first [sample frames].
int64_t samplePosition(const Stream& s, GstClockTime pts) {
  // GstClockTime is unsigned, so the smaller time is taken from the larger and the sign is put on
  // afterwards. A timestamp 1 s after firstPts gives 44100, one 10 ms before it gives -441.
  if (pts >= s.firstPts)
    return static_cast<int64_t>(
        gst_util_uint64_scale_round(pts - s.firstPts, sonotrace::kSampleRate, GST_SECOND));
  return -static_cast<int64_t>(
      gst_util_uint64_scale_round(s.firstPts - pts, sonotrace::kSampleRate, GST_SECOND));
}

void startStream(SonotraceElement* e, GstClockTime pts) {
  Stream& s = *e->stream;
  s.started = true;
  // Audio without a timestamp is taken to begin at the start of the segment.
  s.firstPts = GST_CLOCK_TIME_IS_VALID(pts) ? pts : s.segment.start;
  // A file's length makes the frames' time base the one `sonotrace render` picks for it.
  gint64 duration = -1;
  // Asked before pushFrames first negotiates, so the length is known when the time base is chosen.
  // 10 s of sound from 0 gives 441000 samples; a live source has no duration, and the renderer
  // falls back on its own default length.
  if (gst_pad_peer_query_duration(e->sinkpad, GST_FORMAT_TIME, &duration) && duration > 0 &&
      static_cast<GstClockTime>(duration) > s.firstPts)
    s.renderer->setExpectedLength(static_cast<int64_t>(gst_util_uint64_scale_round(
        static_cast<GstClockTime>(duration) - s.firstPts, sonotrace::kSampleRate, GST_SECOND)));
}

GstFlowReturn chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  SonotraceElement* e = self(parent);
  Stream& s = *e->stream;
  // Without a renderer there is nothing to draw with; the buffer is owned here and must still be
  // released.
  if (!s.renderer) {
    gst_buffer_unref(buffer);
    return GST_FLOW_FLUSHING;
  }
  // Before any frame of this buffer is drawn, so a change of settings falls between two frames.
  applyNewSettings(e);
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  if (!s.started) startStream(e, pts);
  gst::StreamAudio& audio = s.renderer->audio();

  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_buffer_unref(buffer);
    GST_ELEMENT_ERROR(e, STREAM, FAILED, (nullptr), ("an audio buffer could not be read"));
    return GST_FLOW_ERROR;
  }
  // One sample frame is 4 bytes: two channels of 16 bits, as the sink caps fix it.
  const int64_t frames = static_cast<int64_t>(map.size / 4);
  int64_t skip = 0;
  // A buffer without a timestamp follows directly on what has arrived. Otherwise, with 44100
  // frames received and a tolerance of 1764, a buffer at 50000 first gets 5900 frames of silence,
  // one at 40000 loses its first 4100 frames, and one at 44600 is appended as it is. An overlap
  // longer than the buffer drops all of it, and append ignores a count of 0.
  if (GST_CLOCK_TIME_IS_VALID(pts)) {
    const int64_t at = samplePosition(s, pts);
    if (at > audio.received() + kAlignFrames)
      audio.append(nullptr, at - audio.received());
    else if (at < audio.received() - kAlignFrames)
      skip = std::min(frames, audio.received() - at);
  }
  audio.append(reinterpret_cast<const int16_t*>(map.data) + skip * 2, frames - skip);
  // append has copied the samples, so the buffer can go before the frames are drawn.
  gst_buffer_unmap(buffer, &map);
  gst_buffer_unref(buffer);
  return pushFrames(e, false);
}

gboolean sinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  SonotraceElement* e = self(parent);
  Stream& s = *e->stream;
  switch (GST_EVENT_TYPE(event)) {
  case GST_EVENT_CAPS: // fixed by the template: nothing to take from it
    gst_event_unref(event);
    return TRUE;
  case GST_EVENT_SEGMENT: {
    // Sent on before the first frame, after the caps.
    gst_event_copy_segment(event, &s.segment);
    // Running times are worked out in time format, so a segment in bytes or another unit is
    // replaced by a plain time segment that starts at 0.
    if (s.segment.format != GST_FORMAT_TIME) gst_segment_init(&s.segment, GST_FORMAT_TIME);
    s.segmentPending = true;
    gst_event_unref(event);
    return TRUE;
  }
  // A gap says that no sound comes for a while. It is filled with silence so that frames go on
  // being completed instead of waiting for the next buffer.
  case GST_EVENT_GAP: {
    GstClockTime ts = GST_CLOCK_TIME_NONE, duration = GST_CLOCK_TIME_NONE;
    gst_event_parse_gap(event, &ts, &duration);
    gst_event_unref(event);
    if (!s.renderer || !GST_CLOCK_TIME_IS_VALID(ts)) return TRUE;
    if (!s.started) startStream(e, ts);
    // Without a duration the silence reaches only as far as the gap's start.
    const GstClockTime end = ts + (GST_CLOCK_TIME_IS_VALID(duration) ? duration : 0);
    gst::StreamAudio& audio = s.renderer->audio();
    const int64_t at = samplePosition(s, end);
    // Fills forward only: a gap that ends within what has already arrived changes nothing.
    if (at > audio.received()) audio.append(nullptr, at - audio.received());
    const GstFlowReturn ret = pushFrames(e, false);
    // Flushing is an expected interruption and counts as handled.
    return ret == GST_FLOW_OK || ret == GST_FLOW_FLUSHING;
  }
  case GST_EVENT_EOS:
    // With no audio received there is nothing to draw, and the end is simply passed on.
    if (s.renderer && s.started && s.renderer->audio().received() > 0) {
      applyNewSettings(e);
      // The last frames do not wait for their whole window, as no more audio will come; the part
      // past the end reads as silence.
      pushFrames(e, true);
    }
    // Sends a segment that no frame has carried yet, for instance when all were skipped, but only
    // once caps are set, since it must come after them.
    if (gst_pad_has_current_caps(e->srcpad)) pushPendingSegment(e);
    return gst_pad_push_event(e->srcpad, event);
  case GST_EVENT_FLUSH_STOP:
    // Flush-stop is serialized with the data, so no buffer is in `chain` while the stream's state
    // is cleared.
    resetStream(s);
    GST_OBJECT_LOCK(e);
    // Running times begin anew after a flush, so an older limit would wrongly skip the new frames.
    e->shared->earliest = GST_CLOCK_TIME_NONE;
    GST_OBJECT_UNLOCK(e);
    return gst_pad_push_event(e->srcpad, event);
  default:
    return gst_pad_event_default(pad, parent, event);
  }
}

gboolean srcEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  SonotraceElement* e = self(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_QOS) {
    GstQOSType type;
    gdouble proportion = 1;
    GstClockTimeDiff diff = 0;
    GstClockTime timestamp = GST_CLOCK_TIME_NONE;
    gst_event_parse_qos(event, &type, &proportion, &diff, &timestamp);
    // QoS events come from a downstream thread, hence the lock. A frame due at 2.00 s that was
    // 0.05 s late sets the limit to 2.05 s; one that was on time clears it.
    GST_OBJECT_LOCK(e);
    // A frame ending before this running time would reach the sink too late to be shown.
    e->shared->earliest = GST_CLOCK_TIME_IS_VALID(timestamp) && diff > 0
                              ? timestamp + static_cast<GstClockTime>(diff)
                              : GST_CLOCK_TIME_NONE;
    GST_OBJECT_UNLOCK(e);
  }
  // The event is still sent upstream, where other elements may act on it too.
  return gst_pad_event_default(pad, parent, event);
}

gboolean srcQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  SonotraceElement* e = self(parent);
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
    // Upstream answers first, and the hold is added to its figures; if it cannot answer, neither
    // can this element.
    if (!gst_pad_peer_query(e->sinkpad, query)) return FALSE;
    gboolean live = FALSE;
    GstClockTime min = 0, max = GST_CLOCK_TIME_NONE;
    gst_query_parse_latency(query, &live, &min, &max);
    // Each frame waits for the audio of its window's later half.
    GST_OBJECT_LOCK(e);
    const GstClockTime hold = e->shared->hold;
    GST_OBJECT_UNLOCK(e);
    // With a hold of 500 ms, an upstream minimum of 20 ms becomes 520 ms. An unlimited maximum is
    // passed on as it is, because adding to GST_CLOCK_TIME_NONE would wrap around to a small
    // number.
    gst_query_set_latency(query, live, min + hold,
                          GST_CLOCK_TIME_IS_VALID(max) ? max + hold : GST_CLOCK_TIME_NONE);
    return TRUE;
  }
  return gst_pad_query_default(pad, parent, query);
}

GstStateChangeReturn changeState(GstElement* element, GstStateChange transition) {
  SonotraceElement* e = self(element);
  // On the way up, the set-up comes before the parent's change_state: going to PAUSED activates
  // the pads, and data may arrive from then on.
  if (transition == GST_STATE_CHANGE_NULL_TO_READY && !openStream(e))
    return GST_STATE_CHANGE_FAILURE;
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) resetStream(*e->stream);
  const GstStateChangeReturn ret =
      GST_ELEMENT_CLASS(sonotrace_element_parent_class)->change_state(element, transition);
  // On the way down, the parent goes first: it deactivates the pads, so the streaming thread has
  // left the stream before its state is cleared.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    resetStream(*e->stream);
    releasePool(*e->stream);
  }
  if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
    e->stream->renderer.reset();
    e->stream->module.reset();
  }
  return ret;
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  SonotraceElement* e = self(object);
  const std::vector<ValueProperty>& props = valueProperties(e);
  // Held for the whole update, so currentSettings sees a value and its version together. Values
  // are stored as text and not checked here; configure checks them on the streaming thread.
  GST_OBJECT_LOCK(e);
  Shared& sh = *e->shared;
  if (id == kPropQos) {
    sh.qos = g_value_get_boolean(value);
  } else if (id == kPropProject || id == kPropModule) {
    const gchar* text = g_value_get_string(value);
    (id == kPropProject ? sh.project : sh.module) = text ? text : "";
  } else if (id >= kFirstValueProp && id - kFirstValueProp < props.size()) {
    const ValueProperty& p = props[id - kFirstValueProp];
    if (p.toggle) {
      // Kept as the text the command's flag takes, so toggles and other values share one map.
      sh.values[p.key] = g_value_get_boolean(value) ? "on" : "off";
    } else if (const gchar* text = g_value_get_string(value)) {
      sh.values[p.key] = text;
    } else {
      // A null string unsets the value, and the project's value or the default applies again.
      sh.values.erase(p.key);
    }
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
  // Several changes between two buffers lead to a single new configuration. The module path is
  // read in openStream alone, so a new one counts the next time the element leaves NULL.
  ++sh.version;
  GST_OBJECT_UNLOCK(e);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  SonotraceElement* e = self(object);
  const std::vector<ValueProperty>& props = valueProperties(e);
  GST_OBJECT_LOCK(e);
  const Shared& sh = *e->shared;
  if (id == kPropQos) {
    g_value_set_boolean(value, sh.qos);
  } else if (id == kPropProject || id == kPropModule) {
    g_value_set_string(value, (id == kPropProject ? sh.project : sh.module).c_str());
  } else if (id >= kFirstValueProp && id - kFirstValueProp < props.size()) {
    const ValueProperty& p = props[id - kFirstValueProp];
    // Only what was set as a property is reported: an unset one shows its default, even where a
    // project file gives another value.
    const auto it = sh.values.find(p.key);
    if (p.toggle)
      g_value_set_boolean(value, it != sh.values.end() && it->second == "on");
    else if (it != sh.values.end())
      g_value_set_string(value, it->second.c_str());
    else
      g_param_value_set_default(spec, value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
  GST_OBJECT_UNLOCK(e);
}

void finalize(GObject* object) {
  SonotraceElement* e = self(object);
  // The pool is a plain pointer that Stream's destructor does not release, so it goes before the
  // stream is deleted.
  releasePool(*e->stream);
  delete e->stream;
  delete e->shared;
  // Last, because the parent's finalize ends the life of the instance's own part.
  G_OBJECT_CLASS(sonotrace_element_parent_class)->finalize(object);
}

// Tells applications that the property may be set while playing. `module` is installed without the
// mutable flag, as it is read only when the element leaves NULL.
constexpr GParamFlags kFlags =
    static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING);

// One property per render setting a stream takes and per effect parameter the module beside the
// plugin declares, named as the command's flags.
void installValueProperties(GObjectClass* gobject, std::vector<ValueProperty>& props) {
  // Appends first, so that size minus 1 is the new entry's index and its id matches the lookup in
  // setProperty and getProperty. The ids begin at 4: the third entry, index 2, gets id 6.
  const auto add = [&](GParamSpec* spec, ValueProperty p) {
    props.push_back(std::move(p));
    g_object_class_install_property(gobject, kFirstValueProp + static_cast<guint>(props.size() - 1),
                                    spec);
  };
  // The list of keys sets the order and the choice; a key that no setting row carries gets no
  // property.
  for (const std::string& key : gst::streamSettingKeys()) {
    for (const sonotrace::SettingRow& s : sonotrace::settingRows()) {
      if (key != s.key) continue;
      const bool toggle = s.toggle;
      add(toggle ? g_param_spec_boolean(s.key, s.key, s.help, FALSE, kFlags)
                 : g_param_spec_string(s.key, s.key, s.help, nullptr, kFlags),
          {s.key, toggle});
    }
  }
  try {
    // The properties are fixed when the class is set up, before any element has a `module`
    // property, so they come from the default module even if an element later loads another.
    const hostsim::Module module = hostsim::Module::open(defaultModule());
    const sonotrace::ParamModel model = sonotrace::declaredParams(module);
    for (const sonotrace::ParamInfo* entry : model.settable()) {
      // These strings are local, which is enough: without the static-string flags GObject copies
      // names, blurbs and defaults.
      const std::string shown = entry->kind().show(*entry, entry->defaultValue());
      const std::string blurb = entry->name + ": " + entry->accepted();
      add(g_param_spec_string(entry->key.c_str(), entry->key.c_str(), blurb.c_str(),
                              shown.empty() ? nullptr : shown.c_str(), kFlags),
          {entry->key, false});
    }
  } catch (const std::exception& ex) {
    // The element stays usable without the parameters: its render settings are already installed,
    // and a project file can still give parameter values.
    GST_WARNING("sonotrace: the effect's parameters are not offered as properties: %s", ex.what());
  }
}

} // namespace

static void sonotrace_element_class_init(SonotraceElementClass* klass) {
  GObjectClass* gobject = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gobject->set_property = setProperty;
  gobject->get_property = getProperty;
  gobject->finalize = finalize;
  element->change_state = changeState;

  g_object_class_install_property(
      gobject, kPropProject,
      g_param_spec_string("project", "project",
                          "A project file of the command: its effect parameters and keyframes, "
                          "background, layer, opacity and path; its size, rate and depth where "
                          "the caps leave a choice. Properties set as well override it",
                          nullptr, kFlags));
  g_object_class_install_property(
      gobject, kPropModule,
      g_param_spec_string("module", "module",
                          "The effect module file (default: Phonarc.so beside the plugin)", nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE)));
  g_object_class_install_property(
      gobject, kPropQos,
      g_param_spec_boolean("qos", "qos",
                           "Skip frames that downstream says would arrive too late (off: draw "
                           "every frame, as a recording wants)",
                           TRUE, kFlags));
  // Must exist before installValueProperties fills it and before any element's properties are
  // accessed.
  klass->properties = new std::vector<ValueProperty>(); // lives as long as the class
  installValueProperties(gobject, *klass->properties);

  // The templates are looked up by the names \"sink\" and \"src\" when an element creates its
  // pads, so the names must match those in sonotrace_element_init.
  gst_element_class_add_pad_template(
      element,
      gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, gst_caps_from_string(kSinkCaps)));
  gst_element_class_add_pad_template(
      element,
      gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_from_string(kSrcCaps)));
  gst_element_class_set_static_metadata(
      element, "Sonotrace waveform", "Visualization",
      "Draws the sound as the Phonarc waveform effect does: frames of any size and rate, each "
      "once the audio of its window has arrived",
      "Sonotrace");
}

static void sonotrace_element_init(SonotraceElement* e) {
  // Created before the pads, because their functions use both as soon as data, events or queries
  // arrive.
  e->shared = new Shared();
  e->stream = new Stream();
  // A zeroed GstSegment is not a usable one; this makes it an open time segment until upstream
  // sends its own.
  gst_segment_init(&e->stream->segment, GST_FORMAT_TIME);
  GstElementClass* klass = GST_ELEMENT_GET_CLASS(e);
  e->sinkpad = gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "sink"), "sink");
  gst_pad_set_chain_function(e->sinkpad, chain);
  gst_pad_set_event_function(e->sinkpad, sinkEvent);
  gst_element_add_pad(GST_ELEMENT(e), e->sinkpad);
  e->srcpad = gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "src"), "src");
  gst_pad_set_event_function(e->srcpad, srcEvent);
  gst_pad_set_query_function(e->srcpad, srcQuery);
  gst_element_add_pad(GST_ELEMENT(e), e->srcpad);
}
