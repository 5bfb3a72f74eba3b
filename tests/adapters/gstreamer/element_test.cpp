// The `sonotrace` element in GStreamer's own harness: when frames come out and how they are
// stamped, the latency it reports, the end of the stream, new caps and QoS, and that its frames
// are the ones the command draws for the same audio and settings.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <hostsim/module.h>

#include "model/settings.h"
#include "run/layers.h"
#include "run/prepare.h"
#include "run/render.h"
#include "run/session.h"
#include "support/command_frames.h"
#include "support/module_file.h"
#include "support/temp_dir.h"
#include "support/test_audio.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

constexpr const char* kAudioCaps = "audio/x-raw, format=S16LE, rate=44100, channels=2, "
                                   "layout=interleaved";
constexpr int64_t kRate = 44100;

class GstEnvironment : public testing::Environment {
public:
  void SetUp() override {
    // A registry of the test's own, never the user's.
    setenv("GST_REGISTRY", (dir_ / "registry.bin").c_str(), 1);
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstPlugin* plugin = gst_plugin_load_file(SONOTRACE_GST_PLUGIN, &error);
    ASSERT_NE(plugin, nullptr) << (error ? error->message : "");
    gst_object_unref(plugin);
  }
  void TearDown() override { gst_deinit(); }

private:
  TempDir dir_;
};
const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new GstEnvironment);

using Buffer = std::unique_ptr<GstBuffer, decltype(&gst_buffer_unref)>;
using test_support::commandFrames;
using Props = test_support::Flags;

class Harness {
public:
  Harness(const Props& props, const std::string& sinkCaps) {
    GstElement* element = gst_element_factory_make("sonotrace", nullptr);
    for (const auto& [key, value] : props)
      gst_util_set_object_arg(G_OBJECT(element), key.c_str(), value.c_str());
    h_ = gst_harness_new_with_element(element, "sink", "src");
    gst_object_unref(element);
    gst_harness_set_src_caps_str(h_, kAudioCaps);
    gst_harness_set_sink_caps_str(h_, sinkCaps.c_str());
    gst_harness_play(h_);
  }
  ~Harness() { gst_harness_teardown(h_); }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  GstHarness* get() { return h_; }

  // Sample frames [first, first + count) of `clip` stamped from `start`.
  GstFlowReturn push(const hostsim::AudioClip& clip, int64_t first, int64_t count,
                     GstClockTime start = 0) {
    GstBuffer* b = gst_buffer_new_allocate(nullptr, static_cast<gsize>(count) * 4, nullptr);
    gst_buffer_fill(b, 0, clip.samples.data() + first * 2, static_cast<gsize>(count) * 4);
    GST_BUFFER_PTS(b) = start + gst_util_uint64_scale(first, GST_SECOND, kRate);
    GST_BUFFER_DURATION(b) =
        gst_util_uint64_scale(first + count, GST_SECOND, kRate) + start - GST_BUFFER_PTS(b);
    return gst_harness_push(h_, b);
  }
  // The whole clip in buffers of `step` sample frames.
  void pushAll(const hostsim::AudioClip& clip, int64_t step, GstClockTime start = 0) {
    for (int64_t at = 0; at < clip.frames(); at += step)
      ASSERT_EQ(push(clip, at, std::min(step, clip.frames() - at), start), GST_FLOW_OK);
  }
  std::vector<Buffer> pull() {
    std::vector<Buffer> frames;
    while (GstBuffer* b = gst_harness_try_pull(h_)) frames.emplace_back(b, gst_buffer_unref);
    return frames;
  }

private:
  GstHarness* h_;
};

std::string videoCaps(int w, int h, const std::string& fps, const std::string& format = "RGBA") {
  return "video/x-raw, format=" + format + ", width=" + std::to_string(w) +
         ", height=" + std::to_string(h) + ", framerate=" + fps;
}

uint16_t wide(uint16_t v) { // 0..32768 onto 0..65535, rounded
  return static_cast<uint16_t>((uint32_t{v} * 65535 + 16384) / 32768);
}

// The image's pixels as the caps' format lays them out.
std::vector<uint8_t> laidOut(const hostsim::Image& image, const std::string& format) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      if (format == "RGBA") {
        const auto& p = image.at<phonarc::Pixel8>(x, y);
        bytes.insert(bytes.end(), {p.red, p.green, p.blue, p.alpha});
        continue;
      }
      const auto& p = image.at<phonarc::Pixel16>(x, y);
      const uint16_t order[2][4] = {{p.alpha, p.red, p.green, p.blue},
                                    {p.red, p.green, p.blue, p.alpha}};
      for (uint16_t v : order[format == "ARGB64" ? 0 : 1]) {
        const uint16_t c = wide(v);
        bytes.push_back(static_cast<uint8_t>(c & 0xff)); // both little-endian on this machine
        bytes.push_back(static_cast<uint8_t>(c >> 8));
      }
    }
  return bytes;
}

std::vector<uint8_t> bytesOf(GstBuffer* b) {
  std::vector<uint8_t> bytes(gst_buffer_get_size(b));
  gst_buffer_extract(b, 0, bytes.data(), bytes.size());
  return bytes;
}

struct Stamps {
  std::string fps;
  int64_t num, den;
};

class Timestamps : public testing::TestWithParam<Stamps> {};

// Frames are stamped from the first audio timestamp (a live source's running time), k / fps
// apart, numbered in their offsets, each lasting until the next.
TEST_P(Timestamps, FollowTheFirstAudioTimestamp) {
  const Stamps s = GetParam();
  Harness h({}, videoCaps(32, 18, s.fps));
  const GstClockTime start = 7 * GST_SECOND + 123456;
  h.pushAll(test_support::testAudio(1.0), 1024, start);
  const std::vector<Buffer> frames = h.pull();
  ASSERT_GE(frames.size(), 20u);
  for (size_t k = 0; k < frames.size(); ++k) {
    const GstClockTime at = start + gst_util_uint64_scale(k, s.den * GST_SECOND, s.num);
    const GstClockTime next = start + gst_util_uint64_scale(k + 1, s.den * GST_SECOND, s.num);
    EXPECT_EQ(GST_BUFFER_PTS(frames[k].get()), at) << k;
    EXPECT_EQ(GST_BUFFER_DURATION(frames[k].get()), next - at) << k;
    EXPECT_EQ(GST_BUFFER_OFFSET(frames[k].get()), k);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, Timestamps,
                         testing::Values(Stamps{"30/1", 30, 1}, Stamps{"25/1", 25, 1},
                                         Stamps{"30000/1001", 30000, 1001}));

struct Window {
  const char* duration;
  const char* offset;
  int64_t frame2Needs; // sample frames frame 2 waits for, at 30 fps
  GstClockTime holdNs; // what the element adds to the latency
};

class Hold : public testing::TestWithParam<Window> {};

// Frame 2 (at 2/30 s) comes out with the last sample of its window, not one sample before:
// the window is centred on the frame's time and moved by the offset.
TEST_P(Hold, AFrameWaitsForItsWholeWindow) {
  const Window w = GetParam();
  Harness h({{"audio-duration", w.duration}, {"audio-offset", w.offset}},
            videoCaps(32, 18, "30/1"));
  const hostsim::AudioClip clip = test_support::testAudio(1.0);
  ASSERT_EQ(h.push(clip, 0, w.frame2Needs - 1), GST_FLOW_OK);
  EXPECT_EQ(h.pull().size(), 2u);
  ASSERT_EQ(h.push(clip, w.frame2Needs - 1, 1), GST_FLOW_OK);
  EXPECT_EQ(h.pull().size(), 1u);
}

// The latency reported is upstream's plus the hold: half the window plus the offset.
TEST_P(Hold, LatencyIsUpstreamPlusTheHold) {
  const Window w = GetParam();
  Harness h({{"audio-duration", w.duration}, {"audio-offset", w.offset}},
            videoCaps(32, 18, "30/1"));
  gst_harness_set_upstream_latency(h.get(), 23 * GST_MSECOND);
  EXPECT_EQ(gst_harness_query_latency(h.get()), 23 * GST_MSECOND + w.holdNs);
}

// Frame 2 lies at 2940 samples; a window of d ms at offset o ends at 2940 + round(44100 (o -
// d/2) / 1000) + round(44100 d / 1000).
INSTANTIATE_TEST_SUITE_P(Windows, Hold,
                         testing::Values(Window{"125", "0", 2940 + 2757, 62'500'000},
                                         Window{"1000", "0", 2940 + 22050, 500'000'000},
                                         Window{"40", "0", 2940 + 882, 20'000'000},
                                         Window{"125", "250", 2940 + 13782, 312'500'000},
                                         Window{"0", "0", 2940, 0}));

TEST(Hold, AWindowWhollyInThePastHoldsNothing) {
  Harness h({{"audio-offset", "-1000"}}, videoCaps(32, 18, "30/1"));
  gst_harness_set_upstream_latency(h.get(), 5 * GST_MSECOND);
  EXPECT_EQ(gst_harness_query_latency(h.get()), 5 * GST_MSECOND);
  // Frame k's window ends at 1470 k - 41343 samples: 14701 of them are all frames 0 to 38 need,
  // so they come out at once, ahead of their time.
  ASSERT_EQ(h.push(test_support::testAudio(1.0), 0, 14701), GST_FLOW_OK);
  EXPECT_EQ(h.pull().size(), 39u);
}

struct Equal {
  const char* name;
  std::string format;
  std::string fps;
  Props props;
  std::string project; // JSON, or empty
};

class SameAsTheCommand : public testing::TestWithParam<Equal> {};

// Audio in buffers of any size, then the end of the stream: every frame the command draws for
// the same audio, the last ones with silence past the end, pixel for pixel at each depth.
TEST_P(SameAsTheCommand, FramesUpToTheEnd) {
  const Equal c = GetParam();
  TempDir dir;
  Props props = c.props;
  fs::path project;
  if (!c.project.empty()) {
    project = dir / "look.json";
    std::ofstream(project) << c.project;
    props.emplace_back("project", project.string());
  }
  Harness h(props, videoCaps(96, 54, c.fps, c.format));
  const hostsim::AudioClip clip = test_support::testAudio(1.01);
  h.pushAll(clip, 1000);
  ASSERT_TRUE(gst_harness_push_event(h.get(), gst_event_new_eos()));
  const std::vector<Buffer> frames = h.pull();
  const std::vector<hostsim::Image> expected =
      commandFrames(hostsim::Module::open(SONOTRACE_MODULE_PATH), clip, "96x54", c.fps,
                    c.format == "RGBA" ? 8 : 16, c.props, project);
  ASSERT_EQ(frames.size(), expected.size());
  bool drawn = false;
  for (size_t k = 0; k < frames.size(); ++k) {
    const std::vector<uint8_t> got = bytesOf(frames[k].get());
    ASSERT_EQ(got, laidOut(expected[k], c.format)) << "frame " << k;
    for (size_t i = 0; i < got.size() && !drawn; ++i) drawn = got[i] != 0;
  }
  EXPECT_TRUE(drawn);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, SameAsTheCommand,
    testing::Values(
        Equal{"Rgba", "RGBA", "30/1", {{"thickness", "5"}, {"display-options", "Digital"}}, ""},
        Equal{"Argb64", "ARGB64", "30/1", {{"inside-color", "gold"}}, ""},
        Equal{"Rgba64Le", "RGBA64_LE", "24000/1001", {{"displayed-samples", "40"}}, ""},
        Equal{"Project",
              "RGBA",
              "25/1",
              {{"outside-color", "navy"}},
              R"({"thickness": [{"time": 0, "value": 2}, {"time": 1, "value": 12}],
                  "background": "#102030", "audio-duration": 300})"}),
    [](const testing::TestParamInfo<Equal>& info) { return std::string(info.param.name); });

// New caps from downstream take effect at the next frame: its size and format change, and a new
// rate starts a new grid of frames at the time the next frame would have had.
TEST(Caps, RenegotiatedOnReconfigure) {
  Harness h({}, videoCaps(32, 18, "30/1"));
  const hostsim::AudioClip clip = test_support::testAudio(2.0);
  ASSERT_EQ(h.push(clip, 0, 22050), GST_FLOW_OK); // frames 0 to 13 have their windows
  const std::vector<Buffer> before = h.pull();
  ASSERT_EQ(before.size(), 14u);
  EXPECT_EQ(gst_buffer_get_size(before[0].get()), 32u * 18 * 4);

  gst_harness_set_sink_caps_str(h.get(), videoCaps(40, 20, "25/1", "ARGB64").c_str());
  ASSERT_EQ(h.push(clip, 22050, 22050), GST_FLOW_OK);
  const std::vector<Buffer> after = h.pull();
  ASSERT_GE(after.size(), 5u);
  const GstClockTime gridStart = gst_util_uint64_scale(14, GST_SECOND, 30);
  for (size_t j = 0; j < after.size(); ++j) {
    EXPECT_EQ(gst_buffer_get_size(after[j].get()), 40u * 20 * 8);
    EXPECT_EQ(GST_BUFFER_PTS(after[j].get()), gridStart + gst_util_uint64_scale(j, GST_SECOND, 25));
    EXPECT_EQ(GST_BUFFER_OFFSET(after[j].get()), 14 + j);
  }
  GstCaps* caps = gst_pad_get_current_caps(h.get()->sinkpad);
  ASSERT_NE(caps, nullptr);
  GstStructure* s = gst_caps_get_structure(caps, 0);
  EXPECT_STREQ(gst_structure_get_string(s, "format"), "ARGB64");
  gst_caps_unref(caps);
}

// Downstream's size and rate where it leaves a choice are the project's.
TEST(Caps, TheProjectChoosesWhatDownstreamLeavesOpen) {
  TempDir dir;
  std::ofstream(dir / "look.json") << R"({"size": "64x48", "fps": "12.5", "depth": 16})";
  Harness h({{"project", (dir / "look.json").string()}},
            "video/x-raw, format={ RGBA, ARGB64 }, width=[1,100], height=[1,100], "
            "framerate=[1/1,60/1]");
  ASSERT_EQ(h.push(test_support::testAudio(1.0), 0, 44100), GST_FLOW_OK);
  ASSERT_FALSE(h.pull().empty());
  GstCaps* caps = gst_pad_get_current_caps(h.get()->sinkpad);
  ASSERT_NE(caps, nullptr);
  GstStructure* s = gst_caps_get_structure(caps, 0);
  int w = 0, ht = 0, n = 0, d = 0;
  ASSERT_TRUE(gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &ht) &&
              gst_structure_get_fraction(s, "framerate", &n, &d));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(ht, 48);
  EXPECT_EQ(n * 2, d * 25);
  EXPECT_STREQ(gst_structure_get_string(s, "format"), "ARGB64");
  gst_caps_unref(caps);
}

// A frame that would reach the sink after the time QoS names is skipped, not drawn late.
TEST(Qos, LateFramesAreSkipped) {
  Harness h({}, videoCaps(32, 18, "30/1"));
  const hostsim::AudioClip clip = test_support::testAudio(1.0);
  ASSERT_EQ(h.push(clip, 0, 3000), GST_FLOW_OK);
  ASSERT_EQ(h.pull().size(), 1u);
  // Frames ending by 200 ms (frames 1 to 5) would be late.
  ASSERT_TRUE(gst_harness_push_upstream_event(
      h.get(), gst_event_new_qos(GST_QOS_TYPE_UNDERFLOW, 1.5, 200 * GST_MSECOND, 0)));
  ASSERT_EQ(h.push(clip, 3000, 20000), GST_FLOW_OK);
  const std::vector<Buffer> frames = h.pull();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(GST_BUFFER_OFFSET(frames[0].get()), 6u);
  EXPECT_EQ(GST_BUFFER_PTS(frames[0].get()), gst_util_uint64_scale(6, GST_SECOND, 30));
  EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(frames[0].get(), GST_BUFFER_FLAG_DISCONT));
}

// A gap in the stamps is silence: frames after it lie where the stamps say.
TEST(Audio, AGapInTheStampsIsSilence) {
  Harness h({}, videoCaps(32, 18, "30/1"));
  const hostsim::AudioClip clip = test_support::testAudio(1.0);
  ASSERT_EQ(h.push(clip, 0, 4410), GST_FLOW_OK);
  ASSERT_EQ(h.push(clip, 4410, 4410, GST_SECOND), GST_FLOW_OK); // stamped 1.1 s
  ASSERT_TRUE(gst_harness_push_event(h.get(), gst_event_new_eos()));
  // The stream now holds 1.2 s: 36 frames.
  EXPECT_EQ(h.pull().size(), 36u);
}

// A gap event is silence too: the frames it covers come out, and the end counts it.
TEST(Audio, AGapEventIsSilence) {
  Harness h({}, videoCaps(32, 18, "30/1"));
  ASSERT_EQ(h.push(test_support::testAudio(0.1), 0, 4410), GST_FLOW_OK);
  ASSERT_TRUE(
      gst_harness_push_event(h.get(), gst_event_new_gap(100 * GST_MSECOND, 900 * GST_MSECOND)));
  // Frames whose window ends by 1 s (frames 0 to 28) are out before the end.
  EXPECT_EQ(h.pull().size(), 29u);
  ASSERT_TRUE(gst_harness_push_event(h.get(), gst_event_new_eos()));
  EXPECT_EQ(h.pull().size(), 1u);
}

// After a flush (a seek) the stream starts again: frames from the new first timestamp.
TEST(Audio, AFlushStartsTheStreamAgain) {
  Harness h({}, videoCaps(32, 18, "30/1"));
  const hostsim::AudioClip clip = test_support::testAudio(1.0);
  ASSERT_EQ(h.push(clip, 0, 22050), GST_FLOW_OK);
  ASSERT_FALSE(h.pull().empty());
  ASSERT_TRUE(gst_harness_push_event(h.get(), gst_event_new_flush_start()));
  ASSERT_TRUE(gst_harness_push_event(h.get(), gst_event_new_flush_stop(TRUE)));
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  segment.start = segment.time = 10 * GST_SECOND;
  ASSERT_TRUE(gst_harness_push_event(h.get(), gst_event_new_segment(&segment)));
  ASSERT_EQ(h.push(clip, 0, 22050, 10 * GST_SECOND), GST_FLOW_OK);
  const std::vector<Buffer> frames = h.pull();
  ASSERT_EQ(frames.size(), 14u);
  EXPECT_EQ(GST_BUFFER_PTS(frames[0].get()), 10 * GST_SECOND);
  EXPECT_EQ(GST_BUFFER_OFFSET(frames[0].get()), 0u);
  EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(frames[0].get(), GST_BUFFER_FLAG_DISCONT));
}

// Takes the element from NULL to READY and back: the error it posted, or "" when it started.
std::string startError(GstElement* element) {
  GstBus* bus = gst_bus_new();
  gst_element_set_bus(element, bus);
  const GstStateChangeReturn started = gst_element_set_state(element, GST_STATE_READY);
  std::string text;
  if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* error = nullptr;
    gst_message_parse_error(m, &error, nullptr);
    text = error->message;
    g_error_free(error);
    gst_message_unref(m);
  }
  if (started == GST_STATE_CHANGE_FAILURE && text.empty()) text = "failed without a message";
  gst_element_set_state(element, GST_STATE_NULL);
  gst_element_set_bus(element, nullptr);
  gst_object_unref(bus);
  return text;
}

// Settings the command refuses stop the element from starting, with the command's message.
TEST(Settings, ARefusedValueFailsTheStart) {
  GstElement* element = gst_element_factory_make("sonotrace", nullptr);
  ASSERT_NE(element, nullptr);
  g_object_set(element, "thickness", "thick", nullptr);
  const std::string error = startError(element);
  EXPECT_NE(error.find("thickness"), std::string::npos) << error;
  gst_object_unref(element);
}

// An application runs threads before it starts a pipeline, so the element cannot fork a trial
// load: the module checker beside the plugin tries a module file without a digest, and one whose
// code crashes at once stops the element from starting with the file's name, not the process.
TEST(Module, ADamagedOneFailsTheStartBesideOtherThreads) {
  TempDir dir;
  const std::string text = test_support::readFile(SONOTRACE_MODULE_PATH);
  std::vector<uint8_t> bytes(text.begin(), text.end());
  const uint64_t entry =
      test_support::functionOffset(bytes, SONOTRACE_MODULE_PATH, "EffectMainExtra");
  ASSERT_NE(entry, 0u);
  const fs::path sound = dir / "sound.so", damaged = dir / "damaged.so";
  std::ofstream(sound, std::ios::binary).write(text.data(), std::streamsize(text.size()));
  bytes.at(entry) = 0x0F; // ud2
  bytes.at(entry + 1) = 0x0B;
  std::ofstream(damaged, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

  std::promise<void> done;
  std::thread other([finished = done.get_future()] { finished.wait(); });
  GstElement* element = gst_element_factory_make("sonotrace", nullptr);
  ASSERT_NE(element, nullptr);
  g_object_set(element, "module", damaged.c_str(), nullptr);
  const std::string error = startError(element);
  EXPECT_NE(error.find(damaged.string() + ": damaged: loading it crashed"), std::string::npos)
      << error;
  g_object_set(element, "module", sound.c_str(), nullptr);
  EXPECT_EQ(startError(element), "");
  gst_object_unref(element);
  done.set_value();
  other.join();
}

} // namespace
