// The filter inside MLT, in-process through MLT's factory: each frame drawn from the clip's own
// file exactly as the command renders that frame of the file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <hostsim/media/audio_file.h>

#include "mlt_support.h"
#include "model/origin.h"
#include "model/request.h"
#include "model/settings.h"
#include "run/prepare.h"
#include "run/render.h"
#include "run/session.h"
#include "support/media.h"
#include "support/test_audio.h"

namespace {

using hostsim::Image;
using test_support::TempDir;

constexpr int kWidth = 320, kHeight = 180;

class MltFilter : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    test_support::startMlt();
    dir_ = new TempDir;
    hostsim::media::writeWav(*dir_ / "clip.wav", test_support::testAudio(3)); // 90 frames at 30
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { profile_ = test_support::makeProfile(kWidth, kHeight, 30, 1); }
  void TearDown() override { mlt_profile_close(profile_); }

  // The filter's image for frame `at` of a clip of `file` cut from frame `in` (as a timeline
  // holds it), with `props` set on the filter.
  Image filtered(const std::string& file, int in, int at,
                 const std::vector<std::pair<std::string, std::string>>& props,
                 std::string* rgbaIn = nullptr) {
    mlt_producer producer = mlt_factory_producer(profile_, "avformat", file.c_str());
    EXPECT_NE(producer, nullptr);
    if (!producer) return Image(1, 1, hostsim::Depth::bits8);
    if (rgbaIn) *rgbaIn = picture(producer, in + at);
    mlt_producer cut = mlt_producer_cut(producer, in, in + 10);
    mlt_filter filter = mlt_factory_filter(profile_, "sonotrace", nullptr);
    EXPECT_NE(filter, nullptr);
    // As the editors attach a clip's filter: over the clip's span, so keys count from its start.
    mlt_filter_set_in_and_out(filter, in, in + 10);
    for (const auto& [k, v] : props)
      mlt_properties_set(MLT_FILTER_PROPERTIES(filter), k.c_str(), v.c_str());
    mlt_service_attach(MLT_PRODUCER_SERVICE(cut), filter);
    mlt_producer_seek(cut, at);
    mlt_frame frame = nullptr;
    mlt_service_get_frame(MLT_PRODUCER_SERVICE(cut), &frame, 0);
    uint8_t* pixels = nullptr;
    mlt_image_format format = mlt_image_rgba;
    int w = kWidth, h = kHeight;
    EXPECT_EQ(mlt_frame_get_image(frame, &pixels, &format, &w, &h, 0), 0);
    EXPECT_EQ(format, mlt_image_rgba);
    Image out = test_support::fromRgba(pixels, w, h);
    mlt_frame_close(frame);
    mlt_filter_close(filter);
    mlt_producer_close(cut);
    mlt_producer_close(producer);
    return out;
  }

  // The clip's own picture at file frame `k`, as RGBA bytes.
  std::string picture(mlt_producer producer, int k) {
    mlt_producer_seek(producer, k);
    mlt_frame frame = nullptr;
    mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0);
    uint8_t* pixels = nullptr;
    mlt_image_format format = mlt_image_rgba;
    int w = kWidth, h = kHeight;
    mlt_frame_get_image(frame, &pixels, &format, &w, &h, 0);
    std::string bytes(reinterpret_cast<const char*>(pixels), size_t(w) * h * 4);
    mlt_frame_close(frame);
    return bytes;
  }

  // A setting as its flag gives it.
  static void setting(sonotrace::RenderRequest& r, const std::string& key,
                      const std::string& text) {
    sonotrace::setSetting(r, *sonotrace::findSetting(key), text,
                          sonotrace::Origin::flag(key, text));
  }

  // Frame `k` of the file as `sonotrace render FILE --size 320x180 --fps 30 FLAGS` renders it.
  static Image commandFrame(const std::string& file, int64_t k,
                            const std::vector<std::pair<std::string, std::string>>& flags,
                            const std::string& pixelAspect = "") {
    const hostsim::Module module = sonotrace::loadModule(SONOTRACE_MODULE_PATH);
    sonotrace::RenderRequest r = sonotrace::makeRequest(sonotrace::declaredParams(module));
    r.audio = file;
    r.output = "null";
    setting(r, "size", std::to_string(kWidth) + "x" + std::to_string(kHeight));
    if (!pixelAspect.empty()) setting(r, "pixel-aspect", pixelAspect);
    r.quiet = true;
    r.jobs = 1;
    for (const auto& [key, text] : flags) sonotrace::setParameterFlag(r, key, text);
    sonotrace::PreparedRender prepared = sonotrace::prepareRender(std::move(r), module);
    const sonotrace::JobLayers layers(prepared.job());
    sonotrace::FrameComposer composer(prepared.job(), layers);
    return composer.render(k);
  }

  static std::string wav() { return (*dir_ / "clip.wav").string(); }

  static TempDir* dir_;
  mlt_profile profile_ = nullptr;
};
TempDir* MltFilter::dir_ = nullptr;

// The frame's time is its place in the clip's file, whatever the clip's in-point; the window is
// read from the file around it, before and after.
TEST_F(MltFilter, DrawsTheFramesOfTheClipsOwnFile) {
  struct Case {
    int in, at;
    const char *duration, *offset;
  };
  const Case cases[] = {
      {0, 0, "125", "0"},     {15, 3, "125", "0"},    {40, 7, "500", "0"},
      {30, 2, "250", "-400"}, {60, 5, "1000", "300"}, {85, 4, "125", "0"}, // the last frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("in " + std::to_string(c.in) + ", frame " + std::to_string(c.at) + ", window " +
                 c.duration + " ms at " + c.offset);
    const std::vector<std::pair<std::string, std::string>> values = {
        {"audio-duration", c.duration}, {"audio-offset", c.offset}, {"thickness", "5"}};
    const Image got = filtered(wav(), c.in, c.at, values);
    EXPECT_TRUE(test_support::samePixels(got, commandFrame(wav(), c.in + c.at, values)));
    // Counted from the clip's in-point, the frame would be another one.
    if (c.in > 0) {
      EXPECT_FALSE(test_support::samePixels(got, commandFrame(wav(), c.at, values)));
    }
  }
}

// Keyframes are MLT's own strings, read by MLT's own calls: linear, discrete, clock times and
// keys counted from the end of the filter (the clip of 11 frames here).
TEST_F(MltFilter, AnimatesWithMltKeyframeStrings) {
  struct Case {
    const char* thickness;
    int at;
    const char* expected;
  };
  const Case cases[] = {
      {"0=2;10=12", 5, "7"},
      {"0|=2;10|=12", 5, "2"},
      {"00:00:00.000=2;00:00:01.000=32", 8, "10"},
      {"0=2;-1=12", 5, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thickness);
    EXPECT_TRUE(
        test_support::samePixels(filtered(wav(), 20, c.at, {{"thickness", c.thickness}}),
                                 commandFrame(wav(), 20 + c.at, {{"thickness", c.expected}})));
  }
}

// Every kind of value as the editors write it: rectangles in pixels or percent, colours as
// 0xRRGGBBAA or #AARRGGBB, choices by name or number, the checkbox as 0/1.
TEST_F(MltFilter, ReadsValuesAsTheEditorsWriteThem) {
  const Image expected = commandFrame(wav(), 12,
                                      {{"start-point", "25,20"},
                                       {"end-point", "75,80"},
                                       {"inside-color", "#20c0ff"},
                                       {"outside-color", "#ff8000"},
                                       {"display-options", "Analog dots"},
                                       {"waveform-options", "Left"}});
  EXPECT_TRUE(test_support::samePixels(filtered(wav(), 10, 2,
                                                {{"start-point", "80 36 0 0"},
                                                 {"end-point", "75% 80%"},
                                                 {"inside-color", "0x20c0ffff"},
                                                 {"outside-color", "#ffff8000"},
                                                 {"display-options", "3"},
                                                 {"waveform-options", "Left"}}),
                                       expected));
}

// A project file gives the values and keyframes; the filter's own properties override it, as
// flags override it on the command line.
TEST_F(MltFilter, TakesAProjectAndOverridesIt) {
  const std::string project = (*dir_ / "look.json").string();
  {
    std::FILE* f = std::fopen(project.c_str(), "w");
    std::fputs(R"({"display-options": "Digital", "displayed-samples": 40,
                   "thickness": [{"time": 0, "value": 2}, {"time": 1, "value": 12}],
                   "size": "1920x1080", "fps": 25, "audio": "other.wav"})",
               f);
    std::fclose(f);
  }
  const hostsim::Module module = sonotrace::loadModule(SONOTRACE_MODULE_PATH);
  sonotrace::RenderRequest r = sonotrace::makeRequest(sonotrace::declaredParams(module));
  sonotrace::readProjectFile(r, project);
  r.audio = wav();
  r.output = "null";
  setting(r, "size", "320x180");
  setting(r, "fps", "30");
  r.quiet = true;
  sonotrace::setParameterFlag(r, "inside-color", "#00ff00");
  sonotrace::PreparedRender prepared = sonotrace::prepareRender(std::move(r), module);
  const sonotrace::JobLayers layers(prepared.job());
  sonotrace::FrameComposer composer(prepared.job(), layers);
  const Image expected = composer.render(21);
  EXPECT_TRUE(test_support::samePixels(
      filtered(wav(), 15, 6, {{"project", project}, {"inside-color", "0x00ff00ff"}}), expected));
}

// The clip's picture is the layer: drawn over with "Composite On Original", replaced (the
// waveform alone on transparency) without it.
TEST_F(MltFilter, DrawsOverTheClipsPicture) {
  MEDIA_NEED_PROGRAM("ffmpeg");
  const std::string video = (*dir_ / "clip.mp4").string();
  ASSERT_TRUE(
      test_support::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:d=1", "-f", "lavfi",
                            "-i", "sine=f=300:d=1", "-pix_fmt", "yuv420p", "-shortest", video}));
  std::string picture;
  const Image over = filtered(video, 5, 2, {{"composite-on-original", "1"}}, &picture);
  const Image alone = filtered(video, 5, 2, {{"composite-on-original", "0"}});
  const Image input =
      test_support::fromRgba(reinterpret_cast<const uint8_t*>(picture.data()), kWidth, kHeight);
  int kept = 0, drawn = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const auto a = alone.at<phonarc::Pixel8>(x, y);
      const auto o = over.at<phonarc::Pixel8>(x, y);
      const auto i = input.at<phonarc::Pixel8>(x, y);
      if (a.alpha == 0) {
        kept += std::memcmp(&o, &i, sizeof o) == 0;
      } else {
        ++drawn;
      }
    }
  EXPECT_GT(drawn, 100);
  EXPECT_EQ(kept, kWidth * kHeight - drawn); // everywhere the waveform is not, the picture
}

// The profile's pixel aspect is the one the module is given.
TEST_F(MltFilter, TakesTheProfilesPixelAspect) {
  mlt_profile_close(profile_);
  profile_ = test_support::makeProfile(kWidth, kHeight, 30, 1, 10, 11);
  const std::vector<std::pair<std::string, std::string>> values = {
      {"path", "M 40 150 C 100 20 220 20 280 150"}, {"thickness", "9"}};
  const Image got = filtered(wav(), 10, 3, values);
  EXPECT_TRUE(test_support::samePixels(got, commandFrame(wav(), 13, values, "10:11")));
  EXPECT_FALSE(test_support::samePixels(got, commandFrame(wav(), 13, values)));
}

// What the filter cannot use is reported and left out; a clip without a file is left as it is.
TEST_F(MltFilter, LeavesOutWhatItCannotUse) {
  // An out-of-range thickness falls back to the default; the rest still applies.
  EXPECT_TRUE(test_support::samePixels(
      filtered(wav(), 0, 4, {{"thickness", "99999"}, {"displayed-samples", "60"}}),
      commandFrame(wav(), 4, {{"displayed-samples", "60"}})));
  // A module file that does not load, or one outside the filter's folder (a project can name
  // only the modules installed beside the filter, even a good copy of one elsewhere): the frame
  // is passed through untouched.
  std::filesystem::copy_file(SONOTRACE_MODULE_PATH, *dir_ / "Phonarc.so",
                             std::filesystem::copy_options::overwrite_existing);
  for (const std::string& module :
       {(*dir_ / "missing.so").string(), (*dir_ / "Phonarc.so").string(), std::string("../x.so")}) {
    const Image untouched = filtered(wav(), 0, 4, {{"module", module}});
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        ASSERT_EQ(untouched.at<phonarc::Pixel8>(x, y).alpha, 0) << module;
  }
  // A project that shows no effect layer leaves the frame as it is.
  std::ofstream(*dir_ / "hidden.json")
      << R"({"layers": [{"id": "wave", "type": "waveform", "hidden": true}]})";
  const Image none = filtered(wav(), 0, 4, {{"project", (*dir_ / "hidden.json").string()}});
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(none.at<phonarc::Pixel8>(x, y).alpha, 0);
  // By its name or its path beside the filter, the module is the default one.
  for (const std::string& module : {std::string("Phonarc.so"), std::string(SONOTRACE_MODULE_PATH)})
    EXPECT_TRUE(test_support::samePixels(filtered(wav(), 0, 4, {{"module", module}}),
                                         commandFrame(wav(), 4, {})))
        << module;
}

} // namespace
