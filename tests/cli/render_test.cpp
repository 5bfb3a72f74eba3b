// The built command end to end: real files in, frames, SVG and video out.
#include <chrono>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <half.h>

#include <gtest/gtest.h>

#include <hostsim/host.h>
#include <hostsim/media/audio_file.h>
#include <hostsim/media/image_file.h>
#include <hostsim/media/svg.h>
#include <hostsim/media/video.h>
#include <hostsim/resource.h>

#include "base/shell_words.h"
#include "compose/blend.h"
#include "model/settings.h"
#include "run/layers.h"
#include "run/prepare.h"
#include "run/render.h"
#include "run/session.h"
#include "support/media.h"
#include "support/pe_file.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_audio.h"

namespace {

using test_support::listing;
using test_support::readFile;
using Result = test_support::ProcessResult;
using hostsim::Depth;
using hostsim::Image;
using test_support::TempDir;
namespace fs = std::filesystem;
namespace media = hostsim::media;

// The command under test, its path set by the build. Tests that load the module themselves look
// for Phonarc.so in the same folder, so the two have to be built side by side.
const fs::path kCli = SONOTRACE_CLI_PATH;
constexpr int kFrames = 15; // 0.5 s at 30 fps

// A render's settings as a user gives them on the command line, for the tests' own renders.
struct Spec {
  // Empty text means the flag was not given: request() passes over it and the default stays in
  // force.
  std::filesystem::path audio, output;
  std::string size, time;
  // Zero stands for no --depth flag, which leaves the depth to follow from the output's format. An
  // .exr output with depth 0 gives the float buffer that DeepFramesHoldTheModuleBuffersExactly
  // compares with.
  int depth = 0;
  bool quiet = false;
  // Pairs of a parameter flag without its dashes and its text, such as {"display-options",
  // "Digital"}, applied in the order given.
  std::vector<std::pair<std::string, std::string>> paramFlags;

  // Starts from the module's declared parameters and then puts the given values on top through the
  // setters of the command's own code. Text is parsed there, so a Spec and a command line with the
  // same words should mean the same render.
  sonotrace::RenderRequest request(const hostsim::Module& module) const {
    using sonotrace::Origin;
    sonotrace::RenderRequest r = sonotrace::makeRequest(sonotrace::declaredParams(module));
    // The key is looked up and dereferenced at once, so it has to be the name of an existing
    // setting. Origin::flag records the value as one given by a flag.
    const auto set = [&](const char* key, const std::string& text) {
      if (!text.empty()) setSetting(r, *sonotrace::findSetting(key), text, Origin::flag(key, text));
    };
    set("audio", audio.string());
    set("output", output.string());
    set("size", size);
    set("time", time);
    if (depth) set("depth", std::to_string(depth));
    // Assigned straight to the request, with no text to parse.
    r.quiet = quiet;
    for (const auto& [key, text] : paramFlags) sonotrace::setParameterFlag(r, key, text);
    return r;
  }
};

// Fixture for the tests that run the command. One temporary folder holding a short in.wav is
// shared by all tests of a suite, so files written by one test are still there for the next. The
// command refuses to overwrite without -y, so a new test should pick output names that no other
// test of its suite uses.
class Cli : public testing::Test {
protected:
  // GoogleTest calls this once for each suite, and suites derived from Cli get their own call.
  // Suites run one after another, so they can use the same static pointer in turn, each with a
  // fresh folder and a fresh in.wav.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    media::writeWav(*dir_ / "in.wav", test_support::testAudio(0.5));
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Cleared so that the next suite does not start with a pointer to a deleted folder.
    dir_ = nullptr;
  }

  static fs::path in() { return *dir_ / "in.wav"; }
  static fs::path at(const std::string& name) { return *dir_ / name; }

  // Runs the command with the test folder as its current folder, so a relative name such as
  // "dash.png" lands where at("dash.png") finds it. The function may share its name with the
  // namespace: a name before :: is looked up among namespaces, types and templates only, so
  // sonotrace::prepareRender still resolves in the tests.
  static Result sonotrace(std::vector<std::string> args) {
    args.insert(args.begin(), kCli.string());
    return test_support::runProcess(args, dir_->path());
  }
  // A render that must succeed, at the tests' small size.
  static void render(std::vector<std::string> args) {
    // The common flags go in front of the test's own. A repeated flag takes its last value, so a
    // test could still give another --size here. Tests that need no --size at all call sonotrace()
    // directly.
    args.insert(args.begin(), {"render", in().string(), "--size", "160x90", "--quiet"});
    const Result r = sonotrace(args);
    // A failed ASSERT leaves this function only, not the test that called it. The test goes on,
    // and its later checks on the output files fail as well.
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // What the module itself renders for `frame` with these options, through the same host set-up.
  static Image moduleFrame(Spec o, int64_t frame) {
    // Loaded from the command's own folder, so that the reference comes from the very module the
    // command uses.
    const hostsim::Module module = hostsim::Module::open(kCli.parent_path() / "Phonarc.so");
    // Every reference uses in.wav, whatever the caller set. The caller's output name still counts,
    // because the format it names takes part in choosing the pixel depth.
    o.audio = in();
    o.quiet = true;
    // The job carries what the command would work out from the same settings: size, timebase,
    // layer and output depth. Taking them from here keeps the test free of a second calculation
    // that could drift from the command's.
    sonotrace::PreparedRender p = sonotrace::prepareRender(o.request(module), module);
    hostsim::Host host(module);
    sonotrace::prepareHost(host, p.job());
    const sonotrace::Timebase& tb = p.job().timebase;
    // Time and step are both counted in units of the timebase's scale, so they have to come from
    // the same timebase.
    host.setFrame(tb.frameTime(frame), tb.frameStep, tb.timeScale, tb.frameStep);
    Image out(p.job().width, p.job().height, p.job().output.depth);
    // smartRender takes the layer by a pointer it could write through, so it gets a copy and the
    // job's layer stays as prepared.
    Image layer = *p.job().layer;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns an Image.
    EXPECT_EQ(host.smartRender(out, &layer), 0);
    (void)host.globalTeardown();
    return out;
  }

  static TempDir* dir_;
};
TempDir* Cli::dir_ = nullptr;

// Compares shape and depth first, so that the rows of both images have the same length when memcmp
// reads them. The comparison is of bytes, not of values: in float images 0.0 and -0.0 count as
// different, which is what tests for exact buffers want.
bool samePixels(const Image& a, const Image& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.depth() != b.depth()) return false;
  for (int y = 0; y < a.height(); ++y) {
    const auto ra = a.row(y), rb = b.row(y);
    if (std::memcmp(ra.data(), rb.data(), ra.size()) != 0) return false;
  }
  return true;
}

// The whole contents of the files, in the order listing() gives the names. Tests use the position
// as a frame number, so element 6 of a full render is frame_00006.png; in a chunk that starts at
// frame 5, element 0 is frame 5. Comparing file bytes covers the encoding as well as the pixels.
std::vector<std::string> frameBytes(const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& name : listing(dir)) out.push_back(readFile(dir / name));
  return out;
}

TEST_F(Cli, PngFramesCoverTheAudioAtTheSizeWithAlpha) {
  render({"-o", at("png").string()});
  const std::vector<std::string> names = listing(at("png"));
  // The frame count comes from the sound's length alone, since no range is given: 0.5 s at 30 fps
  // is 15 frames, numbered from 0 to 14.
  ASSERT_EQ(names.size(), size_t{kFrames});
  EXPECT_EQ(names.front(), "frame_00000.png");
  EXPECT_EQ(names.back(), "frame_00014.png");
  const Image frame = media::readPng(at("png") / "frame_00007.png", Depth::bits8);
  EXPECT_EQ(frame.width(), 160);
  EXPECT_EQ(frame.height(), 90);
  // Counts the 160 x 90 = 14400 pixels by whether they have any alpha. The two bounds are loose on
  // purpose of the check: an empty frame fails the first and an opaque one the second, while small
  // changes in the drawing pass.
  int clear = 0, drawn = 0;
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x)
      (frame.at<phonarc::Pixel8>(x, y).alpha ? drawn : clear)++;
  EXPECT_GT(drawn, 50);   // the waveform
  EXPECT_GT(clear, 5000); // transparent around it
}

TEST_F(Cli, DeepFramesHoldTheModuleBuffersExactly) {
  // A pattern's folder has to exist before the render; the command creates a folder only when the
  // output itself names a folder of frames.
  fs::create_directory(at("deep"));
  fs::create_directory(at("float"));
  render({"-o", at("deep/f_%03d.png").string(), "--depth", "16", "--range", "4"});
  render({"-o", at("float/f_%03d.exr").string(), "--range", "4"});
  Spec o;
  o.size = "160x90";
  // Nothing is written to this name. moduleFrame renders into memory, and the name only takes part
  // in the settings, where its extension stands for the format.
  o.output = at("ref16/x_%d.png");
  o.depth = 16;
  // Read at 16 bits, because samePixels also compares the depth and the reference buffer has
  // 16-bit channels.
  const Image png = media::readPng(at("deep/f_004.png"), Depth::bits16);
  EXPECT_TRUE(samePixels(png, moduleFrame(o, 4)));
  o.output = at("ref32/x_%d.exr");
  // Back to no --depth, as in the float render above, so that the .exr name decides.
  o.depth = 0;
  const Image exr = media::readExr(at("float/f_004.exr"));
  Image reference = moduleFrame(o, 4);
  EXPECT_TRUE(samePixels(exr, reference));
  // With --range 4 the one file carries the frame's own number, not a count from 0.
  EXPECT_EQ(listing(at("deep")), std::vector<std::string>{"f_004.png"});
  // Half-float files: the float render, each value rounded to half.
  render({"-o", at("float/h_%03d.exr").string(), "--range", "4", "--depth", "16",
          "--exr-compression", "rle"});
  // Rewrites the reference in place, so this has to come after the comparison with the full float
  // file. Each row holds 160 x 4 = 640 channel values. Going to half and back to float rounds each
  // value once; the step back is exact, so the result is what a half-float file can give when read
  // into a float image. RLE compression is lossless and adds no difference.
  for (int y = 0; y < reference.height(); ++y) {
    auto* p = reinterpret_cast<float*>(reference.row(y).data());
    for (int i = 0; i < reference.width() * 4; ++i) p[i] = static_cast<float>(::half(p[i]));
  }
  EXPECT_TRUE(samePixels(media::readExr(at("float/h_004.exr")), reference));
}

// `-o -` is a stream another ffmpeg reads with no flags, holding the module's frames exactly (any
// workers, any chunk) and the sound; `-o null` renders and keeps nothing.
TEST_F(Cli, StreamHoldsTheModuleFramesAndNullKeepsNothing) {
  if (!media::ffmpegAvailable()) GTEST_SKIP() << "no ffmpeg program";
  // Taken before the render, so that the comparison shows any file that `-o null` leaves behind, a
  // temporary one included.
  const std::vector<std::string> before = listing(dir_->path());
  render({"-o", "null", "--jobs", "3"});
  EXPECT_EQ(listing(dir_->path()), before);

  // As a user pipes it, through a shell.
  const std::string ffmpeg = media::findProgram("ffmpeg")->string();
  // The paths stand in single quotes so that a space in them does not split the word. The status
  // of a shell pipeline is that of its last command, here ffmpeg, so the check below says that the
  // reader was content; the sizes and bytes after it speak for the stream. ffmpeg writes the video
  // to the first output and the sound to the second.
  const std::string pipeline = "'" + kCli.string() + "' render '" + in().string() +
                               "' --size 160x90 --quiet -o - --jobs 3 --range 5-9 | '" + ffmpeg +
                               "' -v error -i - -f rawvideo -pix_fmt rgba stream.rgba -f s16le "
                               "stream.pcm";
  const Result r = test_support::runProcess({"/bin/sh", "-c", pipeline}, dir_->path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string rgba = readFile(at("stream.rgba"));
  // Five frames of 160 x 90 pixels at 4 bytes each, 288000 bytes in all. The offsets in the loop
  // below rely on this size.
  ASSERT_EQ(rgba.size(), size_t{5 * 160 * 90 * 4});
  Spec o;
  o.size = "160x90";
  o.output = at("ref/x_%d.png");
  for (int k = 0; k < 5; ++k) {
    // The stream starts at frame 5, so its frame k is the module's frame 5 + k. The .png name
    // gives 8-bit pixels, which the Pixel8 access below needs.
    const Image want = moduleFrame(o, 5 + k);
    std::string bytes;
    for (int y = 0; y < want.height(); ++y)
      for (int x = 0; x < want.width(); ++x) {
        // A Pixel8 holds alpha first, while ffmpeg was asked for rgba, so the channels are written
        // out one by one in the stream's order instead of copying the row.
        const phonarc::Pixel8& p = want.at<phonarc::Pixel8>(x, y);
        bytes += {static_cast<char>(p.red), static_cast<char>(p.green), static_cast<char>(p.blue),
                  static_cast<char>(p.alpha)};
      }
    // Frame k starts at k x 57600 bytes. The comparison sits inside EXPECT_TRUE so that a failure
    // prints the frame number and not two frames of raw bytes.
    EXPECT_TRUE(rgba.compare(size_t(k) * bytes.size(), bytes.size(), bytes) == 0)
        << "frame " << 5 + k;
  }
  // 5 frames of sound, 16-bit stereo at 44100 Hz; ffmpeg stops the sound at the packet that
  // passes the video's end.
  const size_t sound = readFile(at("stream.pcm")).size();
  EXPECT_GE(sound, size_t{5 * 1470 * 4});
  EXPECT_LE(sound, size_t{(5 * 1470 + 4096) * 4});
}

// Several sizes in one run: each output is byte for byte the render of that size alone, named by
// {size}, {w}, {h} or given a suffix that is said; waveform layers stack in one project.
TEST_F(Cli, EachOfSeveralSizesIsTheRenderOfThatSizeAlone) {
  // The stream is a temporary that closes at the end of the statement, so the project is complete
  // on disk before the command reads it. Of the two layers, "bars" has a second pair of points
  // under "vertical" and "line" has none.
  std::ofstream(at("sizes.json")) << R"({"background": "#203040", "opacity": 80, "layers": [
    {"id": "bars", "type": "waveform", "display-options": "Analog lines", "thickness": 6,
     "start-point": [10, 40], "end-point": [90, 40],
     "vertical": {"start-point": [40, 10], "end-point": [40, 90]}},
    {"id": "line", "type": "waveform", "display-options": "Digital", "thickness": 1,
     "inside-color": "white", "start-point": [90, 60], "end-point": [10, 60]}]})";
  // Shared by all the runs below, so that the size is the one thing that differs. A --set key is
  // the layer's id, a dot and the parameter.
  const std::vector<std::string> look = {"--project", at("sizes.json").string(), "--range", "3-5",
                                         "--set",     "line.softness=0.25"};
  // The fields are filled in per size, which gives the folders sz_96x96 and sz_64x112.
  std::vector<std::string> both = {"render", in().string(), "-o", at("sz_{w}x{h}").string(), "-q",
                                   "--size", "96x96,64x112"};
  both.insert(both.end(), look.begin(), look.end());
  const Result r = sonotrace(both);
  ASSERT_EQ(r.status, 0) << r.err;
  // Each size is rendered again in a run of its own and compared file by file, so state carried
  // over from one size to the next in the combined run would show as a difference.
  for (const std::string size : {"96x96", "64x112"}) {
    std::vector<std::string> alone = {"render", in().string(), "-o", at("one_" + size).string(),
                                      "-q",     "--size",      size};
    alone.insert(alone.end(), look.begin(), look.end());
    ASSERT_EQ(sonotrace(alone).status, 0);
    const std::vector<std::string> frames = frameBytes(at("sz_" + size));
    // Range 3-5 includes both ends. Checked separately, because two empty lists would also be
    // equal.
    EXPECT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames, frameBytes(at("one_" + size))) << size;
  }
  // The vertical frame took the layer's own points for it: the same as setting them.
  std::vector<std::string> set = {"render",
                                  in().string(),
                                  "-o",
                                  at("set_64x112").string(),
                                  "-q",
                                  "--size",
                                  "64x112",
                                  "--set",
                                  "bars.start-point=40,10",
                                  "--set",
                                  "bars.end-point=40,90"};
  set.insert(set.end(), look.begin(), look.end());
  ASSERT_EQ(sonotrace(set).status, 0);
  // A frame of 64 x 112 is taller than wide, so "bars" runs from (40, 10) to (40, 90) in both
  // runs: here by --set, in the combined run by the project's "vertical" entry.
  EXPECT_EQ(frameBytes(at("set_64x112")), frameBytes(at("sz_64x112")));
  // Without a field in the name: a suffix, said on stderr.
  const Result suffixed = sonotrace({"render", in().string(), "-o", at("still.png").string(),
                                     "--size", "32x32,48x24", "--time", "0.1s", "-q"});
  ASSERT_EQ(suffixed.status, 0) << suffixed.err;
  // The size goes in front of the extension: still.png becomes still_32x32.png and
  // still_48x24.png.
  EXPECT_TRUE(fs::exists(at("still_32x32.png")) && fs::exists(at("still_48x24.png")));
  // The run has -q, and the names are still expected on stderr: they differ from what the user
  // typed.
  EXPECT_NE(suffixed.err.find("still_32x32.png, " + at("still_48x24.png").string()),
            std::string::npos)
      << suffixed.err;
}

// Repeats the host set-up of moduleFrame step by step, because this test needs the segments and
// not the pixels. The SVG built from them has to match the command's file byte for byte.
TEST_F(Cli, SvgHoldsTheSegmentsOfTheExport) {
  render({"-o", at("frame.svg").string(), "--time", "0.2s", "--display-options", "Digital"});
  const hostsim::Module module = hostsim::Module::open(kCli.parent_path() / "Phonarc.so");
  Spec o;
  o.audio = in();
  o.size = "160x90";
  o.output = at("ref.svg");
  o.time = "0.2s";
  // The same flag as in the command's run above. A difference here would change the segments and
  // not only their look.
  o.paramFlags = {{"display-options", "Digital"}};
  sonotrace::PreparedRender p = sonotrace::prepareRender(o.request(module), module);
  // 0.2 s at 30 fps is frame 6, the frame set on the host below.
  EXPECT_EQ(p.job().frames.first, 6);
  hostsim::Host host(module);
  sonotrace::prepareHost(host, p.job());
  const sonotrace::Timebase& tb = p.job().timebase;
  host.setFrame(tb.frameTime(6), tb.frameStep, tb.timeScale, tb.frameStep);
  std::vector<hostsim::Host::Segment> segments;
  ASSERT_EQ(host.exportSegments(segments), 0);
  (void)host.globalTeardown();
  std::vector<media::SvgSegment> svg;
  // Copied field by field, since the host and the SVG writer have separate segment types.
  for (const auto& s : segments) svg.push_back({s.color, s.width, s.x0, s.y0, s.x1, s.y1});
  // Makes sure that the documents compared next hold a drawing and are not equal merely because
  // both are empty.
  EXPECT_GT(svg.size(), 10u);
  EXPECT_EQ(readFile(at("frame.svg")), media::svgDocument(160, 90, svg));
}

// Renders a keyed project and compares one frame with a still render whose values were worked out
// by hand. At the halfway point thickness goes from 2 and 10 to 6, and red and blue meet at 127.5,
// rounded to 128, which is #800080.
TEST_F(Cli, KeyframedValuesAreInterpolatedAtEachFrame) {
  // Frame 6 is at 0.2 s: halfway between the keys.
  std::ofstream(at("keys.json")) << R"({
    "inside-color": [{"time": 0, "value": "#ff0000"}, {"time": 0.4, "value": "#0000ff"}],
    "thickness": [{"time": 0, "value": 2}, {"time": 0.4, "value": 10}],
    "display-options": "Digital"
  })";
  render({"-o", at("keyed").string(), "--project", at("keys.json").string()});
  render({"-o", at("still").string(), "--range", "6", "--inside-color", "#800080", "--thickness",
          "6", "--display-options", "Digital"});
  const std::vector<std::string> keyed = frameBytes(at("keyed"));
  ASSERT_EQ(keyed.size(), size_t{kFrames});
  // The single frame keeps its number 6 in the file name, although it is the only file of its
  // folder.
  EXPECT_EQ(keyed[6], readFile(at("still") / "frame_00006.png"));
  // Shows that the values move at all: a render that held one value throughout would give equal
  // frames here.
  EXPECT_NE(keyed[0], keyed[6]);
  // Flags override the project.
  render({"-o", at("over").string(), "--range", "6", "--project", at("keys.json").string(),
          "--inside-color", "#800080", "--thickness", "6"});
  // The project still keys colour and thickness, but the flags replace the keys as a whole, so the
  // frame equals the interpolated one.
  EXPECT_EQ(readFile(at("over") / "frame_00006.png"), keyed[6]);
}

// Renders the same look with one worker, with eight, and as a chunk with three. All have to agree
// byte for byte, so a frame may depend on its number and settings but not on which frames were
// rendered before it or beside it.
TEST_F(Cli, BytesDoNotDependOnWorkersOrChunks) {
  const std::vector<std::string> look = {
      "--random-seed", "7", "--display-options", "Analog lines", "--displayed-samples", "300"};
  // Each run gets its own folder, or the second would be refused for overwriting the first.
  auto args = [&](const std::string& out, const std::string& jobs) {
    std::vector<std::string> a = {"-o", at(out).string(), "--jobs", jobs};
    a.insert(a.end(), look.begin(), look.end());
    return a;
  };
  render(args("serial", "1"));
  render(args("parallel", "8"));
  std::vector<std::string> chunk = args("chunk", "3");
  chunk.insert(chunk.end(), {"--range", "5-9"});
  render(chunk);
  const std::vector<std::string> serial = frameBytes(at("serial"));
  ASSERT_EQ(serial.size(), size_t{kFrames});
  EXPECT_EQ(frameBytes(at("parallel")), serial);
  const std::vector<std::string> part = frameBytes(at("chunk"));
  EXPECT_EQ(listing(at("chunk")).front(), "frame_00005.png");
  // The range 5-9 includes frame 9, while the end iterator is exclusive, hence begin() + 10 for
  // five frames.
  EXPECT_EQ(part, std::vector<std::string>(serial.begin() + 5, serial.begin() + 10));
}

// `above` (straight) laid over `below` (straight) as the command lays layers: premultiplied.
Image laidOver(Image below, const Image& above, double opacity = 1) {
  // `below` is a copy, so the caller's image is left alone. The expected image has to go through
  // the same steps as the command's: at 8 bits both conversions round, and a direct formula could
  // differ by one in a channel and fail the exact comparison.
  sonotrace::compose::premultiply(below);
  sonotrace::compose::composite(below, above, 0, 0, sonotrace::compose::Alpha::straight,
                                {opacity, sonotrace::compose::Blend::normal});
  // Back to straight alpha, the form in which PNG files store their pixels.
  sonotrace::compose::unpremultiply(below);
  return below;
}

// --effect spectrum: its own parameter flags from its module, the same bytes in a chunk as in
// the whole render, the waveform's flags refused, an unknown effect named.
TEST_F(Cli, TheSpectrumEffectRendersWithItsOwnFlags) {
  // Each value differs from leaving the flag out only if the spectrum module declares it, so these
  // flags also test that parameters are taken from the chosen effect and not from the waveform.
  const std::vector<std::string> look = {"--effect",   "spectrum", "--style",          "Bars",
                                         "--bands",    "48",       "--release",        "80",
                                         "--fft-size", "1024",     "--maximum-height", "40"};
  auto args = [&](const std::string& out) {
    std::vector<std::string> a = {"-o", at(out).string()};
    a.insert(a.end(), look.begin(), look.end());
    return a;
  };
  render(args("spectrum"));
  // A chunk starts in the middle with three workers, yet has to match the whole. With a release
  // time set, a frame's bars may depend on earlier sound, so frame 5 cannot rely on frames 0 to 4
  // having been rendered in this run.
  std::vector<std::string> chunk = args("spectrumChunk");
  chunk.insert(chunk.end(), {"--range", "5-9", "--jobs", "3"});
  render(chunk);
  const std::vector<std::string> whole = frameBytes(at("spectrum"));
  ASSERT_EQ(whole.size(), size_t{kFrames});
  EXPECT_EQ(frameBytes(at("spectrumChunk")),
            std::vector<std::string>(whole.begin() + 5, whole.begin() + 10));
  // Bars stand on the line at 85 % of the height: drawn pixels there, none at the top.
  const Image frame = media::readPng(at("spectrum") / "frame_00007.png", Depth::bits8);
  // 85 % of 90 is 76.5, so row 74 is just above the line and crosses even short bars. Row 2 is far
  // above the reach of bars with this maximum height.
  int low = 0, top = 0;
  for (int x = 0; x < frame.width(); ++x) {
    low += frame.at<phonarc::Pixel8>(x, 74).alpha > 0;
    top += frame.at<phonarc::Pixel8>(x, 2).alpha > 0;
  }
  // More than 20 of the 160 columns: gaps between bars and silent bands are allowed for, an empty
  // frame is not.
  EXPECT_GT(low, 20);
  EXPECT_EQ(top, 0);

  const Result waveformFlag = sonotrace({"render", in().string(), "-o", at("x").string(),
                                         "--effect", "spectrum", "--displayed-samples", "9"});
  EXPECT_EQ(waveformFlag.status, 2);
  // The message has to name the flag, so that the user sees which one does not belong to the
  // chosen effect.
  EXPECT_NE(waveformFlag.err.find("--displayed-samples"), std::string::npos) << waveformFlag.err;
  const Result unknown =
      sonotrace({"render", in().string(), "-o", at("x").string(), "--effect", "sparkles"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("waveform, spectrum"), std::string::npos) << unknown.err;
  // Both refused runs named this output, so one check covers both.
  EXPECT_FALSE(fs::exists(at("x")));
}

// The spectrogram's view and span and a colour by band or by level come through their flags, and
// a chunk of a fixed page with its playhead is the same as in the whole render.
TEST_F(Cli, TheSpectrumsViewSpanAndColourFlagsRenderAsTheWholeDoes) {
  // The two ways of colouring share all other flags and have to meet the same conditions.
  for (const char* colorBy : {"Band", "Level"}) {
    const std::vector<std::string> look = {
        "--effect",    "spectrum", "--style",    "Spectrogram", "--spectrogram", "Fixed",
        "--time-span", "400",      "--color-by", colorBy,       "--fft-size",    "1024",
        "--thickness", "2",        "--maximum-height", "40"};
    const auto args = [&](const std::string& out) {
      std::vector<std::string> a = {"-o", at(out).string()};
      a.insert(a.end(), look.begin(), look.end());
      return a;
    };
    // A folder for each pass, viewBand and viewLevel, so that the second is not refused because
    // the first one's frames exist.
    const std::string name = std::string("view") + colorBy;
    render(args(name));
    std::vector<std::string> chunk = args(name + "Chunk");
    chunk.insert(chunk.end(), {"--range", "6-9", "--jobs", "2"});
    render(chunk);
    const std::vector<std::string> whole = frameBytes(at(name));
    ASSERT_EQ(whole.size(), size_t{kFrames});
    EXPECT_EQ(frameBytes(at(name + "Chunk")),
              std::vector<std::string>(whole.begin() + 6, whole.begin() + 10))
        << colorBy;
    // A fixed page could look the same in neighbouring frames; the playhead is what has to make
    // them differ. EXPECT_TRUE keeps two whole PNG files out of the failure message.
    EXPECT_TRUE(whole[6] != whole[7]) << colorBy << ": the playhead moves";
  }
  // A choice that the parameter does not have is refused as a usage error, with the flag named.
  const Result bad = sonotrace({"render", in().string(), "-o", at("x").string(), "--effect",
                                "spectrum", "--spectrogram", "Sideways"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--spectrogram"), std::string::npos) << bad.err;
}

phonarc::Pixel8 pixelOf(const fs::path& png, int x, int y) {
  return media::readPng(png, Depth::bits8).at<phonarc::Pixel8>(x, y);
}
// As an array the channels can be compared with == and are printed one by one when a check fails.
// The order is alpha, red, green, blue, which is also the order of the values in Pixel8's braces.
std::array<uint8_t, 4> channels(phonarc::Pixel8 p) {
  return {p.alpha, p.red, p.green, p.blue};
}

// The backdrop (--background) shows in every output through the waveform's transparent pixels,
// whether or not the effect composites on its own layer (--layer); the layer's opacity applies
// where the host lays the layer over the backdrop.
TEST_F(Cli, TheBackdropShowsUnderTheLayerAtItsOpacity) {
  // Red holds the column and green the row, so each pixel has a colour of its own and a backdrop
  // that is shifted, flipped or scaled cannot pass. Both coordinates stay below 256 and fit a
  // byte.
  Image picture(160, 90, Depth::bits8);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x)
      picture.at<phonarc::Pixel8>(x, y) = {255, uint8_t(x), uint8_t(y), 200};
  media::writePng(at("picture.png"), picture);
  const std::string pic = at("picture.png").string();
  // A point near the top right, outside the waveform, where the backdrop shows undisturbed. The
  // first run below calls sonotrace() directly, because render() would give a size itself.
  const std::array<uint8_t, 4> corner{255, 150, 3, 200}; // the picture at (150, 3)

  // No --size: the layer takes the picture's. No --composite-on-original needed.
  Result r = sonotrace(
      {"render", in().string(), "-o", at("over.png").string(), "--background", pic, "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(channels(pixelOf(at("over.png"), 150, 3)), corner);
  render({"-o", at("red.png").string(), "--background", "#ff0000"});
  EXPECT_EQ(channels(pixelOf(at("red.png"), 150, 3)), (std::array<uint8_t, 4>{255, 255, 0, 0}));
  // The layer itself is what the effect replaces, or draws over.
  render({"-o", at("replaced.png").string(), "--layer", pic});
  // Without --composite-on-original the effect's result takes the place of its layer, so the
  // picture is gone and the corner is clear. This is the difference from --background, which stays
  // visible in either case.
  EXPECT_EQ(pixelOf(at("replaced.png"), 150, 3).alpha, 0);
  render({"-o", at("drawnOver.png").string(), "--layer", pic, "--composite-on-original"});
  EXPECT_EQ(channels(pixelOf(at("drawnOver.png"), 150, 3)), corner);

  // Opacity: the layer at half over the red, or half as opaque alone.
  render({"-o", at("plain.png").string()});
  // The waveform on nothing at full opacity, the raw material for both expected images below.
  const Image plain = media::readPng(at("plain.png"), Depth::bits8);
  render({"-o", at("halfOverRed.png").string(), "--background", "red", "--opacity", "50"});
  // Read for its size only; the fill then replaces all pixels, the waveform's included, with
  // opaque red.
  Image expected = media::readPng(at("red.png"), Depth::bits8);
  expected.fill(phonarc::Pixel8{255, 255, 0, 0});
  expected = laidOver(expected, plain, 0.5);
  EXPECT_TRUE(samePixels(media::readPng(at("halfOverRed.png"), Depth::bits8), expected));
  render({"-o", at("half.png").string(), "--opacity", "50%"});
  // A new image serves as the clear backdrop. Laid over it at 0.5, the layer keeps its colours and
  // has about half its alpha.
  expected = laidOver(Image(plain.width(), plain.height(), Depth::bits8), plain, 0.5);
  EXPECT_TRUE(samePixels(media::readPng(at("half.png"), Depth::bits8), expected));
}

// Opacity keyframes in a project and on the flag: a fade in over 0.4 s.
TEST_F(Cli, OpacityIsKeyframeable) {
  // The reference at full opacity, without any opacity setting.
  render({"-o", at("full").string()});
  const std::vector<std::string> full = frameBytes(at("full"));
  std::ofstream(at("fade.json"))
      << R"({"opacity": [{"time": 0, "value": 0}, {"time": "0.4s", "value": 100}]})";
  // The same two keys in both notations. The project gives time and value as JSON, with seconds
  // either as a number or as "0.4s"; the flag gives a list of time=value with the time as a clock,
  // 0:00.4.
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"project", {"--project", at("fade.json").string()}},
           {"flag", {"--opacity", "0=0,0:00.4=100"}}}) {
    // Adds "project" or "flag" to every failure message in this pass.
    SCOPED_TRACE(name);
    std::vector<std::string> all = {"-o", at(name).string()};
    all.insert(all.end(), args.begin(), args.end());
    render(all);
    const std::vector<std::string> frames = frameBytes(at(name));
    ASSERT_EQ(frames.size(), full.size());
    const Image first = media::readPng(at(name) / listing(at(name))[0], Depth::bits8);
    // Opacity 0 has to leave no alpha anywhere, so a single visible pixel in frame 0 is a failure.
    int shown = 0;
    for (int y = 0; y < first.height(); ++y)
      for (int x = 0; x < first.width(); ++x) shown += first.at<phonarc::Pixel8>(x, y).alpha != 0;
    EXPECT_EQ(shown, 0);
    // 0.2 s is frame 6, at half; from 0.4 s (frame 12) on, as without opacity.
    const Image whole = media::readPng(at("full") / listing(at("full"))[6], Depth::bits8);
    // 0.2 s is halfway to the key at 0.4 s, so the opacity is 50 and the factor 0.5.
    const Image half = laidOver(Image(whole.width(), whole.height(), Depth::bits8), whole, 0.5);
    EXPECT_TRUE(samePixels(media::readPng(at(name) / listing(at(name))[6], Depth::bits8), half));
    // Frame 12 falls exactly on the last key, and after it the value is held. At 100 the files
    // have to equal the plain render in every byte, so full opacity may not add any rounding.
    EXPECT_EQ(frames[12], full[12]);
    EXPECT_EQ(frames.back(), full.back());
  }
}

// A video under the layer plays in step with the frames and holds its last frame; a picture
// under an MP4 shows in it (no black video).
TEST_F(Cli, VideoAndPictureBackdropsReachVideoOutputs) {
  if (!media::ffmpegAvailable()) GTEST_SKIP() << "no ffmpeg";
  // Three red frames and three blue ones, 0.2 s in all, less than half of the sound's 0.5 s. FFV1
  // is lossless and the pixel format is RGB, so the colours come through without a conversion. At
  // 64 x 36 the video has the shape of the 160 x 90 frame, so it reaches the corner that is read.
  ASSERT_TRUE(test_support::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x36:r=30:d=0.1", "-f",
                                    "lavfi", "-i", "color=c=blue:s=64x36:r=30:d=0.1",
                                    "-filter_complex", "[0][1]concat=n=2:v=1", "-c:v", "ffv1",
                                    "-pix_fmt", "bgr0", at("short.mkv").string()}));
  render({"-o", at("onVideo").string(), "--background", at("short.mkv").string()});
  const std::vector<std::string> names = listing(at("onVideo"));
  ASSERT_EQ(names.size(), static_cast<size_t>(kFrames));
  // Reads the corner outside the waveform, so the colour is the backdrop's.
  const auto cornerOf = [&](size_t i) { return pixelOf(at("onVideo") / names[i], 150, 3); };
  EXPECT_GT(cornerOf(0).red, 200);   // 0 s: red
  // Frame 4 is at 4 / 30 = 0.133 s, past the change at 0.1 s.
  EXPECT_GT(cornerOf(4).blue, 200);  // 0.13 s: blue
  EXPECT_GT(cornerOf(14).blue, 200); // 0.47 s, past the video's end: its last frame
  EXPECT_EQ(cornerOf(14).alpha, 255);

  render({"-o", at("overRed.mp4").string(), "--background", "#ff0000", "--range", "0-1"});
  // One frame is decoded back to PNG, since the MP4 itself cannot be read pixel by pixel here.
  ASSERT_TRUE(test_support::ffmpeg(
      {"-i", at("overRed.mp4").string(), "-frames:v", "1", at("fromMp4.png").string()}));
  const phonarc::Pixel8 mp4 = pixelOf(at("fromMp4.png"), 150, 3);
  // Bounds and not exact values, because the encoding is lossy. A black frame fails the first, a
  // lost backdrop of another colour the second.
  EXPECT_GT(mp4.red, 200);
  EXPECT_LT(mp4.blue, 60);
}

TEST_F(Cli, PathDataAndSvgFilePathsDrawAlongThePath) {
  // No viewBox is given, so one unit of the document is one pixel of the 160 x 90 layer, and the
  // path can carry the same numbers as the --path flag.
  std::ofstream(at("path.svg"))
      << R"(<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90">)"
      << R"(<path id="wave" d="M 5 80 C 40 10 120 10 155 80"/></svg>)";
  render({"-o", at("data.png").string(), "--path", "M 5 80 C 40 10 120 10 155 80"});
  render(
      {"-o", at("file.png").string(), "--path-svg", at("path.svg").string(), "--path-id", "wave"});
  render({"-o", at("line.png").string()});
  EXPECT_EQ(readFile(at("data.png")), readFile(at("file.png")));
  // Without this, two renders that both ignored their path and drew the default line would pass.
  EXPECT_NE(readFile(at("data.png")), readFile(at("line.png")));
}

// One effect instance per subpath: alone on the layer their results are laid over each other;
// over the original each takes the result so far as its input. SVG output holds every subpath's
// segments.
TEST_F(Cli, EverySubpathDrawsAWaveformOfItsOwn) {
  const std::string top = "M 5 30 L 155 30", bottom = "M 5 70 L 155 70";
  render({"-o", at("top.png").string(), "--path", top});
  render({"-o", at("bottom.png").string(), "--path", bottom});
  render({"-o", at("both.png").string(), "--path", top + " " + bottom});
  // The second subpath lies over the first, so the order of the arguments follows the order in the
  // path data.
  const Image expected = laidOver(media::readPng(at("top.png"), Depth::bits8),
                                  media::readPng(at("bottom.png"), Depth::bits8));
  EXPECT_TRUE(samePixels(media::readPng(at("both.png"), Depth::bits8), expected));

  // An opaque blue original with both lines drawn into it. If the second instance took the
  // original and not the first one's result, the line at y = 30 would be lost.
  render({"-o", at("on.png").string(), "--path", top + " " + bottom, "--background", "#0000ff",
          "--composite-on-original"});
  const Image on = media::readPng(at("on.png"), Depth::bits8);
  // Checks one pixel on each line and then one halfway between them, which has to be untouched
  // blue.
  for (int y : {30, 70}) EXPECT_NE(on.at<phonarc::Pixel8>(80, y).blue, 255) << y;
  EXPECT_EQ(on.at<phonarc::Pixel8>(80, 50).blue, 255);

  render({"-o", at("one.svg").string(), "--path", top});
  render({"-o", at("both.svg").string(), "--path", top + " " + bottom});
  const auto lineCount = [](const std::string& text) {
    size_t n = 0;
    // The loop's own `at` is a position in the text and hides the fixture's at() until the loop
    // ends. Searching from at + 1 moves past the match just counted.
    for (size_t at = text.find("<line"); at != std::string::npos; at = text.find("<line", at + 1))
      ++n;
    return n;
  };
  // Both subpaths are straight and 150 pixels long, so each gives as many segments as the single
  // one.
  EXPECT_EQ(lineCount(readFile(at("both.svg"))), 2 * lineCount(readFile(at("one.svg"))));
}

// A designer's document: its only shape without --path-id, in its own units, fitted on request.
TEST_F(Cli, SvgDocumentsAreTakenAsSaved) {
  // The viewBox maps 16 x 9 units to 160 x 90 pixels, so the point (0.5, 8) lands on (5, 80) and
  // (4, 1) on (40, 10). The path inside <defs> is not drawn by itself and may not count as a
  // second shape, or the command would ask for an id.
  std::ofstream(at("icon.svg")) << R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 9">)"
                                << R"(<defs><path id="unused" d="M0 0 L1 1"/></defs>)"
                                << R"(<path d="M 0.5 8 C 4 1 12 1 15.5 8"/></svg>)";
  // 10 pixels to the unit on a 160 x 90 layer.
  render({"-o", at("icon.png").string(), "--path-svg", at("icon.svg").string()});
  render({"-o", at("icon_data.png").string(), "--path", "M 5 80 C 40 10 120 10 155 80"});
  EXPECT_EQ(readFile(at("icon.png")), readFile(at("icon_data.png")));
  // Its bounds (x 0.5 to 15.5, y 2.75 to 8) contained in the frame less 5 pixels is the same
  // curve scaled by 10 about the centre, moved to the middle.
  std::ofstream(at("small.svg"))
      << R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="9">)"
      << R"(<path d="M 0.5 8 C 4 1 12 1 15.5 8"/></svg>)";
  // The bounds are 15 x 5.25 and the room inside the margin 150 x 80. The width allows a factor of
  // 150 / 15 = 10 and the height about 15.2; contain takes the smaller one.
  render({"-o", at("fit.png").string(), "--path-svg", at("small.svg").string(), "--path-fit",
          "contain", "--path-margin", "5"});
  // The centre of the bounds, (8, 5.375), moves to (80, 45). The start at y = 8 becomes 45 + 2.625
  // x 10 = 71.25, and the control points at y = 1 become 45 - 4.375 x 10 = 1.25.
  render({"-o", at("moved.png").string(), "--path", "M 5 71.25 C 40 1.25 120 1.25 155 71.25"});
  EXPECT_EQ(readFile(at("fit.png")), readFile(at("moved.png")));
}

TEST_F(Cli, DownsampleDividesTheSize) {
  render({"-o", at("half.png").string(), "--downsample", "3", "--draft"});
  const Image half = media::readPng(at("half.png"), Depth::bits8);
  // 160 / 3 is 53.3 and is rounded up to 54; 90 / 3 is exactly 30.
  EXPECT_EQ(half.width(), 54);
  EXPECT_EQ(half.height(), 30);
}

// A command line to be refused, with the exit status and a part of the message. In args, "@name"
// is a path in the test folder, "!in" puts a damaged sound in place of the input and "!missing"
// one that does not exist.
struct ErrorCase {
  std::vector<std::string> args; // after "render IN -o OUT"
  // For example 2 for a value that cannot be used, such as --size 10x, and 1 for a sound file that
  // is missing.
  int status;
  std::string mustSay;
};

// Inherits the static set-up from Cli but is a suite of its own, so it gets its own folder.
class CliErrors : public Cli, public testing::WithParamInterface<ErrorCase> {};

TEST_P(CliErrors, AreOneLineNamingTheFaultAndLeaveNoOutput) {
  std::ofstream(at("corrupt.wav")) << "RIFF\x10\0\0\0WAVEjunkjunkjunk";
  // The colon is missing on the third line of the file, which is the line the message has to name.
  std::ofstream(at("bad.json")) << "{\n  \"thickness\": 3,\n  \"softness\" 0.5\n}\n";
  std::ofstream(at("typo.json")) << R"({"size": "160x90", "thicknes": 3})";
  std::ofstream(at("jobs.json")) << R"({"jobs": 0})";
  std::ofstream(at("look.json")) << R"({"protocol": "smrt"})";
  std::ofstream(at("sized.json")) << R"({"size": "10x"})";
  // A folder with the name of a project file: it exists, yet cannot be read as one.
  fs::create_directories(at("a_folder.json"));
  std::ofstream(at("tiny.svg")) << "<svg><ellipse cx='5' cy='5' rx='1e-300' ry='1e-300'/></svg>";
  // Two shapes of which only the first has an id, so the message has to describe the second by its
  // element and line.
  std::ofstream(at("two.svg"))
      << "<svg><path id='a' d='M0 0 L1 1'/><rect width='2' height='2'/></svg>";
  // The files above are written again for each case. A case that brings its own -o adds it after
  // this one, and the last value counts.
  std::vector<std::string> args = {"render", in().string(), "-o", at("err_out").string()};
  // Taken by value, because the name is rewritten before it is added.
  for (std::string a : GetParam().args) {
    if (a.rfind("@", 0) == 0) a = at(a.substr(1)).string();
    if (a == "!in") {
      // Replaces the input in its place, after the word "render", and adds nothing to the end.
      args[1] = at("corrupt.wav").string();
      continue;
    }
    if (a == "!missing") {
      args[1] = at("missing.wav").string();
      continue;
    }
    args.push_back(a);
  }
  const Result r = sonotrace(args);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(r.err.rfind("sonotrace: ", 0), 0u) << r.err;
  // One newline means one line: no usage text and no second message after the first.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(GetParam().mustSay), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(at("err_out")));
}

// Some of the numbers: the sound has 15 frames, so a range may run from 0 to 14. A name of 300
// letters and ".mp4" is 304 bytes long, above the limit of 255. The rate 18446744074.000000000,
// read as one integer without its point, is just above 2^64 and would become a small number if it
// wrapped around. The job count of twenty nines is beyond 64 bits too.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CliErrors,
    testing::Values(
        ErrorCase{{"!missing"}, 1, "missing.wav"}, ErrorCase{{"!in"}, 1, "corrupt.wav"},
        ErrorCase{{"--no-such-flag"}, 2, "--no-such-flag"},
        ErrorCase{
            {"--displayed-samples", "0"}, 2, "Displayed Samples takes an integer from 1 to 44100"},
        ErrorCase{{"--thickness", "9000"}, 2, "from 0 to 4000"},
        ErrorCase{{"--inside-color", "purplish"}, 2, "#rrggbb"},
        ErrorCase{{"--display-options", "Fancy"}, 2, "\"Analog dots\""},
        ErrorCase{{"--project", "@bad.json"}, 2, "line 3"},
        ErrorCase{{"--project", "@missing.json"}, 1, "missing.json"},
        ErrorCase{{"--path", "M 10 10 L x"}, 2, "path data"},
        ErrorCase{{"--path-svg", "@missing.svg", "--path-id", "p"}, 2, "missing.svg"},
        ErrorCase{{"--path-svg", "@two.svg"},
                  2,
                  "holds 2 shapes; choose one by its id: \"a\", <rect> at line 1"},
        ErrorCase{{"--path-id", "a"}, 2, "names an element of --path-svg"},
        ErrorCase{{"--path-fit", "fill"}, 2, "expected none, contain or cover"},
        ErrorCase{{"--fps", "0"}, 2, "--fps 0"}, ErrorCase{{"--range", "10-99"}, 2, "0 to 14"},
        ErrorCase{{"--size", "10x"}, 2, "--size 10x"},
        ErrorCase{{"--background", "@missing.png"}, 1, "missing.png"},
        ErrorCase{{"--background", "#12345"},
                  1,
                  "--background #12345: neither a colour (#rrggbb, #rgb, #rrggbbaa or a CSS "
                  "name such as navy) nor a file that exists"},
        // Library texts become ours: a shape too small to follow, a name longer than the
        // system allows.
        ErrorCase{{"--path-svg", "@tiny.svg"},
                  2,
                  "element <ellipse> at line 1: too small to follow: its outline has no length"},
        ErrorCase{{"-o", "@" + std::string(300, 'x') + ".mp4"},
                  2,
                  "a name in it is 304 bytes long; a file or folder name holds at most 255"},
        ErrorCase{{"-o", "@" + std::string(300, 'x') + ".png"}, 2, "holds at most 255"},
        ErrorCase{{"-o", "@" + std::string(300, 'x') + "/"}, 2, "holds at most 255"},
        ErrorCase{{"--depth", "12"}, 2, "8, 16 or 32"},
        ErrorCase{{"--protocol", "fast"}, 2, "smart or classic"},
        // Numbers are range-checked exactly.
        ErrorCase{{"--fps", "18446744074.000000000"}, 2, "--fps 18446744074"},
        ErrorCase{{"-j", "0"}, 2, "--jobs 0: expected a number of frames, 1 to"},
        ErrorCase{{"--jobs", "-2"}, 2, "--jobs -2"},
        ErrorCase{{"--jobs", "99999999999999999999"}, 2, "1 to 1024"},
        ErrorCase{{"--downsample", "0"}, 2, "1 to 64"},
        ErrorCase{{"--time", "3", "--range", "2"}, 2, "give one"},
        ErrorCase{{"-o", "@err_out.png", "--time", "0.2"}, 2, "for seconds write 0.2s"},
        // Slips get the nearest name.
        ErrorCase{{"--thiknes", "3"}, 2, "--thiknes: no such flag; did you mean --thickness?"},
        ErrorCase{{"--project", "@typo.json"},
                  2,
                  "\"thicknes\": unknown key; did you mean \"thickness\"?"},
        ErrorCase{{"--project", "@jobs.json"},
                  2,
                  "jobs.json: \"jobs\": 0: expected a number of frames, 1 to 1024"},
        // A project's value is named where it was written, not as a flag never given.
        ErrorCase{{"--project", "@look.json"},
                  2,
                  "look.json: \"protocol\": smrt: expected smart or classic"},
        ErrorCase{
            {"--project", "@sized.json"}, 2, "sized.json: \"size\": 10x: expected WIDTHxHEIGHT"},
        ErrorCase{{"--project", "@a_folder.json"}, 2, "not a project file"},
        ErrorCase{{"--project", "no-such-preset"}, 2, "no such file or preset"},
        // Outputs go only into folders that exist.
        ErrorCase{{"-o", "@no_folder/clip.mp4"}, 2, "no_folder does not exist"},
        ErrorCase{{"-o", "@no_folder/f_%03d.png"}, 2, "no_folder does not exist"},
        ErrorCase{{"-o", "@no_folder/frames"}, 2, "no_folder does not exist"}));

TEST_F(Cli, ExistingOutputsAreKeptUnlessTheUserSaysSo) {
  render({"-o", at("kept.png").string()});
  // Three frames, 0 to 2, so that the message in the third case can say "and 2 more".
  render({"-o", at("kept_frames").string(), "--range", "0-2"});
  const std::string first = readFile(at("kept.png"));
  // The order matters: the last case adds frames 3 and 4 to the folder, which would change the
  // count in the case before it. An empty mustSay is found in any text, so that case checks the
  // status alone.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* mustSay;
  } cases[] = {
      {{"-o", at("kept.png").string()}, 1, "kept.png exists; add -y to overwrite it"},
      {{"-o", at("kept.png").string(), "-n", "--thickness", "9"}, 1, "not overwritten (-n)"},
      {{"-o", at("kept_frames").string()}, 1, "frame_00000.png and 2 more frame files exist"},
      {{"-o", at("kept_frames").string(), "--range", "3-4"}, 0, ""}, // new frames only
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render", in().string(), "--size", "160x90", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = sonotrace(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.mustSay), std::string::npos) << r.err;
  }
  // The refused runs, one of them with another thickness, left the file as it was.
  EXPECT_EQ(readFile(at("kept.png")), first);
  render({"-o", at("kept.png").string(), "-y", "--thickness", "9"});
  // Thickness 9 draws a different picture, so changed bytes show that -y really wrote the file.
  EXPECT_NE(readFile(at("kept.png")), first);
}

// On a terminal the command asks before replacing an output, and only "y" replaces it.
TEST_F(Cli, OnATerminalTheUserIsAsked) {
  render({"-o", at("asked.png").string()});
  const std::string first = readFile(at("asked.png"));
  // "n" comes first, while the file is still the original. After "y" it is replaced and there
  // would be nothing left to compare an untouched file with.
  for (const auto& [answer, status] : {std::pair{"n\n", 1}, std::pair{"y\n", 0}}) {
    // A pseudo-terminal: the command gets the slave end and takes it for a real terminal, while
    // the test reads and types at the master end. With plain pipes the command would have no
    // terminal to ask on.
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The question is read from stderr and answered on stdin, so both become the terminal. stdout
    // stays the test's own.
    posix_spawn_file_actions_adddup2(&actions, slave, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
    // The child must not keep the master open, or the terminal would not be closed when the test
    // closes its end.
    posix_spawn_file_actions_addclose(&actions, master);
    const std::vector<std::string> args = {
        kCli.string(), "render", in().string(), "-o",          at("asked.png").string(),
        "--size",      "160x90", "-q",          "--thickness", "9"};
    // The pointers lead into the strings of `args`, which therefore has to stay unchanged until
    // the process is started. posix_spawn wants non-const pointers and a null at the end.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    // Collects what the command prints, since one read can return just a part of the question. The
    // loop ends at the prompt, when a minute passes with no output, or when the child has closed
    // the terminal.
    std::string seen;
    // The parent has closed its slave end, so the child's exit is seen here: on Linux a read from
    // the master then fails, and n <= 0 ends the loop.
    pollfd ready{master, POLLIN, 0};
    while (seen.find("[y/N]") == std::string::npos && ::poll(&ready, 1, 60000) > 0) {
      char buf[256];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(seen.find("asked.png exists; overwrite? [y/N]"), std::string::npos) << seen;
    // Two bytes, the letter and the newline. A terminal in its usual mode hands input to the
    // program a line at a time, so without the newline the command would go on waiting.
    ASSERT_EQ(::write(master, answer, 2), 2);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ::close(master);
    // Keeping the file ends with status 1, as a refusal without a terminal does; replacing it ends
    // with 0.
    EXPECT_EQ(WEXITSTATUS(raw), status) << answer;
    // Both sides are truth values: the bytes have to be unchanged exactly when the answer was no.
    EXPECT_EQ(readFile(at("asked.png")) == first, status == 1) << answer;
  }
}

TEST_F(Cli, OnlyAFramesFolderNamedByTheOutputIsCreated) {
  // The parent folder exists and just the last part of the path is new, which is the case where
  // the command may create a folder.
  render({"-o", at("made").string(), "--range", "0"});
  EXPECT_EQ(listing(at("made")), std::vector<std::string>{"frame_00000.png"});
}

TEST_F(Cli, DoubleDashEndsTheFlagsForAFileNamedLikeOne) {
  // The file has to be named without its folder below, because a full path would not begin with a
  // dash. The command finds it since it runs in the test folder.
  fs::copy_file(in(), at("-take.wav"), fs::copy_options::skip_existing);
  const Result flag = sonotrace({"render", "-take.wav", "-o", "dash.png"});
  EXPECT_EQ(flag.status, 2);
  EXPECT_NE(flag.err.find("-take.wav: looks like a flag; to give a file whose name starts with "
                          "\"-\", put it after --"),
            std::string::npos)
      << flag.err;
  // All flags stand before the "--"; what follows it is the input.
  const Result r =
      sonotrace({"render", "-o", "dash.png", "--size", "160x90", "-q", "--", "-take.wav"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(at("dash.png")));
}

TEST_F(Cli, AProjectAloneReproducesTheRenderAndFlagsOverrideIt) {
  // A folder below the one the command runs in, so that names relative to the project and names
  // relative to the current folder lead to different places.
  fs::create_directories(at("proj"));
  fs::copy_file(in(), at("proj/voice.wav"), fs::copy_options::skip_existing);
  std::ofstream(at("proj/look.json")) << R"({
    "audio": "voice.wav", "output": "still.png", "size": "160x90", "fps": 25, "time": "0:00.2",
    "background": "navy", "composite-on-original": true, "display-options": "Digital",
    "inside-color": "tomato", "thickness": 4, "quiet": true
  })";
  // Input, output and all settings come from the project. "voice.wav" and "still.png" are found
  // beside it and not in the current folder.
  const Result alone = sonotrace({"render", "--project", at("proj/look.json").string()});
  ASSERT_EQ(alone.status, 0) << alone.err;
  // The same render spelled with flags: navy is #000080 and tomato #ff6347. A bare number for
  // --time is a frame, and 0.2 s at 25 fps is frame 5.
  render({"-o", at("flags.png").string(), "--fps", "25", "--time", "5", "--background", "#000080",
          "--composite-on-original", "--display-options", "Digital", "--inside-color", "#ff6347",
          "--thickness", "4"});
  EXPECT_EQ(readFile(at("proj/still.png")), readFile(at("flags.png")));
  // Flags given as well win, the project's files stay relative to it.
  const Result over =
      sonotrace({"render", "--project", at("proj/look.json").string(), "-o",
                 at("proj_over.png").string(), "--thickness", "9", "--size", "80x45"});
  // The project's own output, still.png, exists by now. The run is not refused for it, because -o
  // names another file.
  ASSERT_EQ(over.status, 0) << over.err;
  const Image o = media::readPng(at("proj_over.png"), Depth::bits8);
  EXPECT_EQ(o.width(), 80);
  EXPECT_FALSE(fs::exists(at("proj/over.png")));
}

// The jobs the README opens with, each run exactly as written there, on synthesised files.
TEST_F(Cli, ReadmeRecipesRenderAsWritten) {
  if (!media::ffmpegAvailable() || !media::findProgram("ffprobe")) GTEST_SKIP() << "no ffmpeg";
  std::ifstream readme(fs::path(SONOTRACE_SOURCE_DIR) / "README.md");
  std::vector<std::vector<std::string>> recipes;
  bool inRecipes = false;
  for (std::string line; std::getline(readme, line);) {
    // Each second-level heading decides anew, so collecting starts at the recipes' heading and
    // stops at the next one.
    if (line.rfind("## ", 0) == 0) inRecipes = line.find("one command each") != std::string::npos;
    // Commands are taken from indented code lines: four spaces and then the name of the command.
    if (!inRecipes || line.rfind("    sonotrace ", 0) != 0) continue;
    // Split as a shell would do it, but run without a shell below, so a recipe cannot use pipes or
    // variables.
    const auto words = sonotrace::splitShellWords(line);
    ASSERT_TRUE(words.has_value()) << line;
    recipes.push_back(*words);
  }
  // Guards the loops below: if the heading or the indentation in the README changed, no recipe
  // would be found and the test would pass without running one.
  ASSERT_EQ(recipes.size(), 5u);
  // A separate folder, because the recipes use plain file names, both for the inputs made here and
  // for their outputs.
  const TempDir work;
  for (const char* name : {"ep12.wav", "episode.wav", "track.wav", "voice.wav"})
    media::writeWav(work / name, test_support::testAudio(0.2)); // 6 frames at 30 fps
  Image cover(1080, 1080, Depth::bits8);
  cover.fill(phonarc::Pixel8{255, 40, 60, 120});
  media::writePng(work / "cover.png", cover);
  ASSERT_EQ(test_support::runProcess({media::findProgram("ffmpeg")->string(), "-v", "error", "-i",
                                      "cover.png", "cover.jpg"},
                                     work.path())
                .status,
            0);
  std::ofstream(work / "ep12.srt")
      << "1\n00:00:00,000 --> 00:00:00,150\nWelcome to <i>the</i> show\n";
  std::ofstream(work / "track.lrc") << "[00:00.00]Under <00:00.10>the <00:00.15>long wave\n";
  // A copy, since its first word "sonotrace" is replaced by the path of the built command.
  for (std::vector<std::string> recipe : recipes) {
    recipe[0] = kCli.string();
    const Result r = test_support::runProcess(recipe, work.path());
    ASSERT_EQ(r.status, 0) << recipe.back() << ": " << r.err;
    // The last word of a recipe is taken as its output, so each recipe in the README has to end
    // with it. -count_frames decodes the stream and counts what is really there instead of
    // trusting the header.
    const Result probe = test_support::runProcess(
        {media::findProgram("ffprobe")->string(), "-v", "error", "-count_frames", "-select_streams",
         "v:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", recipe.back()},
        work.path());
    // 0.2 s at 30 fps. atoi gives 0 for empty text, so a file that ffprobe could not read fails
    // here with ffprobe's message.
    EXPECT_EQ(std::atoi(probe.out.c_str()), 6) << recipe.back() << ": " << probe.err;
  }
}

TEST_F(Cli, UnknownCommandsSuggestTheNearest) {
  const Result r = sonotrace({"rendr", in().string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("rendr: no such command; did you mean render?"), std::string::npos) << r.err;
}

// A word a command does not take is refused, not silently dropped (the demo would otherwise write
// into its default folder instead of the one named).
TEST_F(Cli, EveryCommandRefusesWordsItDoesNotTake) {
  // The first word is the command, and the hint in the message has to point to the help of that
  // same command.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"demo", at("elsewhere").string(), "-q"},
        std::vector<std::string>{"info", "Phonarc.so", "extra"},
        std::vector<std::string>{"join", "a.mp4", "--nope"}}) {
    const Result r = sonotrace(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.err.rfind("sonotrace: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("sonotrace " + args[0] + " --help"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(at("elsewhere")));
}

struct InputClash {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits.
  const char* name;
  std::vector<std::string> args; // "@" names a file of the test folder
  const char* input;             // the file that must stay as it was
};

// Shares the set-up of Cli as a suite of its own. Each case adds a folder of its own for the files
// at risk.
class OutputClash : public Cli, public testing::WithParamInterface<InputClash> {};

// Whatever the form of the output, and even with -y, it never replaces one of the inputs.
TEST_P(OutputClash, IsRefusedAndTheInputKept) {
  // New for each case: if an input were overwritten, the damage could not reach another case or
  // the shared in.wav.
  const TempDir own;
  const auto file = [&](const std::string& n) { return (own / n).string(); };
  fs::copy_file(in(), file("sound.mp4")); // a WAV by content: decoded whatever its name
  Image bg(160, 90, Depth::bits8);
  bg.fill(phonarc::Pixel8{255, 10, 20, 30});
  media::writePng(file("bg.png"), bg);
  fs::create_directory(file("frames"));
  media::writePng(file("frames/frame_00003.png"), bg);
  // Links give the same file a second name, so comparing the paths as text would not find the
  // clash.
  fs::create_symlink(file("bg.png"), file("link.png"));
  fs::create_symlink(file("frames/frame_00003.png"), file("link3.png"));
  std::ofstream(file("look.json")) << R"({"background": "bg.png", "composite-on-original": true})";
  std::ofstream(file("wave.svg")) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="160" )"
                                  << R"(height="90"><path id="w" d="M 5 80 L 155 10"/></svg>)";
  // -y is given throughout, so a refusal here cannot come from the ordinary check for existing
  // files.
  std::vector<std::string> args = {"render", "--size", "160x90", "-q", "-y"};
  // "!in" is the intact in.wav here, unlike in CliErrors, and "@" leads to the case's own folder.
  for (std::string a : GetParam().args)
    args.push_back(a == "!in" ? in().string() : a[0] == '@' ? file(a.substr(1)) : a);
  const std::string before = readFile(file(GetParam().input));
  const Result r = sonotrace(args);
  EXPECT_EQ(r.status, 2) << r.err;
  // The message has to say that the target is an input, which tells this refusal from others with
  // status 2.
  EXPECT_NE(r.err.find("the input "), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(readFile(file(GetParam().input)), before);
}

// In "folder" the clash lies in a name the command makes up itself: frame 3 of the 15 is
// frame_00003.png, the background. In "pattern" the range 2-4 includes frame 3 and the background
// is given through a link, so both the numbering and the link have to be resolved to see it. The
// function at the end names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Forms, OutputClash,
    testing::Values(
        InputClash{"audio", {"@sound.mp4", "-o", "@sound.mp4"}, "sound.mp4"},
        InputClash{"background", {"!in", "--background", "@bg.png", "-o", "@bg.png"}, "bg.png"},
        InputClash{"link", {"!in", "--background", "@bg.png", "-o", "@link.png"}, "bg.png"},
        InputClash{"project", {"!in", "--project", "@look.json", "-o", "@bg.png"}, "bg.png"},
        InputClash{"svg",
                   {"!in", "--path-svg", "@wave.svg", "--path-id", "w", "-o", "@wave.svg"},
                   "wave.svg"},
        InputClash{"folder",
                   {"!in", "--background", "@frames/frame_00003.png", "-o", "@frames"},
                   "frames/frame_00003.png"},
        InputClash{
            "pattern",
            {"!in", "--background", "@link3.png", "-o", "@frames/frame_%05d.png", "--range", "2-4"},
            "frames/frame_00003.png"}),
    [](const testing::TestParamInfo<InputClash>& info) { return std::string(info.param.name); });

// The module can be driven through either protocol; the file has to be the same, here for frame 3,
// at 0.1 s.
TEST_F(Cli, ClassicAndSmartProtocolsAgree) {
  render({"-o", at("smart.png").string(), "--time", "0.1s"});
  render({"-o", at("classic.png").string(), "--time", "0.1s", "--protocol", "classic"});
  EXPECT_EQ(readFile(at("smart.png")), readFile(at("classic.png")));
}

TEST_F(Cli, CompressedAudioFormatsDecode) {
  if (!media::ffmpegAvailable()) GTEST_SKIP() << "no ffmpeg program";
  for (const std::string ext : {"flac", "mp3", "m4a"}) {
    const fs::path file = at("in." + ext);
    // The compressed files are made from in.wav, so a correct decoding gives the same length and
    // about the same number of frames.
    const Result made =
        test_support::runProcess({media::findProgram("ffmpeg")->string(), "-v", "error", "-y", "-i",
                                  in().string(), file.string()},
                                 dir_->path());
    ASSERT_EQ(made.status, 0) << made.err;
    const Result r = sonotrace(
        {"render", file.string(), "-o", at("dec_" + ext).string(), "--size", "160x90", "-q"});
    ASSERT_EQ(r.status, 0) << ext << ": " << r.err;
    const size_t frames = listing(at("dec_" + ext)).size();
    // Lossy encoders may pad the end by a fraction of a frame.
    EXPECT_GE(frames, size_t{kFrames}) << ext;
    // 15 or 16 frames: a padded end may start one more frame but not two.
    EXPECT_LE(frames, size_t{kFrames} + 1) << ext;
  }
}

TEST_F(Cli, VideosHoldEveryFrame) {
  if (!media::ffmpegAvailable() || !media::findProgram("ffprobe")) GTEST_SKIP() << "no ffmpeg";
  for (const std::string ext : {"mp4", "mov", "webm"}) {
    const fs::path file = at("clip." + ext);
    // An odd size: H.264 in yuv420p pads it.
    const Result r =
        sonotrace({"render", in().string(), "-o", file.string(), "--size", "161x91", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Result probe = test_support::runProcess(
        {media::findProgram("ffprobe")->string(), "-v", "error", "-count_frames", "-select_streams",
         "v:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file.string()},
        dir_->path());
    ASSERT_EQ(probe.status, 0) << probe.err;
    // stoi throws on empty text, which is why the status of ffprobe is asserted first.
    EXPECT_EQ(std::stoi(probe.out), kFrames) << ext;
  }
}

TEST_F(Cli, InterruptStopsCleanlyLeavingCompleteFramesOnly) {
  // 8 s at 60 fps make 480 frames, which at this size gives enough work for the interrupt to
  // arrive in the middle of the run.
  media::writeWav(at("long.wav"), test_support::testAudio(8));
  test_support::Process p({kCli.string(), "render", at("long.wav").string(), "-o",
                           at("stop").string(), "--size", "640x360", "--fps", "60", "--jobs", "2",
                           "--displayed-samples", "4000"},
                          dir_->path());
  // The loop after this looks every 10 ms, at most 600 times, so it waits about 6 s for a first
  // frame before it sends the signal anyway.
  ASSERT_GT(p.pid(), 0);
  // Wait for the first finished frame, then interrupt.
  for (int i = 0; i < 600 && listing(at("stop")).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(p.pid(), SIGINT);
  const Result r = p.wait();
  // 128 plus 2, the number of SIGINT, the status a shell reports for an interrupted program.
  ASSERT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  const std::vector<std::string> names = listing(at("stop"));
  // Fewer than all 480 frames, or the interrupt came too late to test anything.
  EXPECT_LT(names.size(), 480u);
  // Frames appear in order, so what is left is a complete prefix and no temporary.
  for (size_t i = 0; i < names.size(); ++i) {
    // The names are rebuilt from their position, so a gap, a temporary file or any other stray
    // name breaks the match at that place. The longest name expected here has 15 characters and
    // fits the buffer.
    char expected[32];
    std::snprintf(expected, sizeof expected, "frame_%05zu.png", i);
    EXPECT_EQ(names[i], expected);
  }
}

TEST_F(Cli, InfoShowsRegistrationParametersAndAbout) {
  const Result r = sonotrace({"info"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* text :
       {"Sonotrace", "ZORV Phonarc", "Generate", "EffectMainExtra", "eFKT", "0x65464b54", "2.6",
        "0x02100444", "0x00001400", "agrees with the registration", "16 declared",
        "\"Audio Duration (milliseconds)\"", "--audio-duration", "valid 1 to 44100",
        "Digital | Analog lines | Analog dots", "--composite-on-original",
        "default #ff00ff, declared alpha 0, not used by the drawing",
        "label \"Composite On Original\"", "Sonotrace, v2.6\n\nCopyright"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  // The about text has to come out with real line breaks, as in the last text of the list above,
  // and not with this marker.
  EXPECT_EQ(r.out.find("#{cr}"), std::string::npos);
  // Both effects of the family, each by the name --effect takes.
  for (const char* text : {"Effect        waveform", "Effect        spectrum", "ZORV Spectarc",
                           "\"Frequency Scale\"", "--frequency-scale"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;

  const Result missing = sonotrace({"info", at("nothing.so").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nothing.so"), std::string::npos) << missing.err;
}

// A Windows module's resource is read on Linux too; a bare name is a file in the current folder.
TEST_F(Cli, InfoReadsAModuleFileOfEitherForm) {
  // Wraps the resource of the Linux module in a small Windows file. The registration is the same,
  // so info has to show the same names although the file cannot be loaded here.
  test_support::PeFixture dll;
  dll.data = hostsim::readPluginResource(kCli.parent_path() / "Phonarc.so").bytes;
  const std::vector<uint8_t> bytes = dll.bytes();
  // Binary mode and write() with a length, because the bytes include zeros.
  std::ofstream(at("Phonarc.dll"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const Result r = sonotrace({"info", "Phonarc.dll"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* text : {"for another platform", "Match name    ZORV Phonarc",
                           "Entry point   EffectMainExtra", "RQPL resource 16000 (language 1033)"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;

  // The system's loader would find this library by its bare name. The refusal shows that info
  // looks in the current folder and does not search the library paths.
  const Result bare = sonotrace({"info", "libm.so.6"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_NE(bare.err.find("libm.so.6: no such module file"), std::string::npos) << bare.err;
}

TEST_F(Cli, DemoWritesItsThreeOutputsFromNoInput) {
  const Result r = sonotrace({"demo", "-o", at("demo").string(), "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Without ffmpeg the demo writes a folder of frames in place of the video, so the expected names
  // depend on the machine.
  const bool video = media::ffmpegAvailable();
  const std::vector<std::string> expected =
      video ? std::vector<std::string>{"demo.mp4", "demo.png", "demo.svg"}
            : std::vector<std::string>{"demo.png", "demo.svg", "demo_frames"};
  // The full listing is compared, so anything extra in the folder is a failure too.
  EXPECT_EQ(listing(at("demo")), expected); // and no sound-track temporary
  const Image still = media::readPng(at("demo") / "demo.png", Depth::bits8);
  EXPECT_EQ(still.width(), 1280);
  EXPECT_EQ(still.height(), 720);
  EXPECT_NE(readFile(at("demo") / "demo.svg").find("<line"), std::string::npos);
}

TEST_F(Cli, RepeatedFlagsTakeTheLastValue) {
  // A different first value, so that taking it by mistake would show. render() itself relies on
  // this rule when it puts its flags first.
  render({"-o", at("twice.png").string(), "--thickness", "40", "--thickness", "6"});
  render({"-o", at("once.png").string(), "--thickness", "6"});
  EXPECT_EQ(readFile(at("twice.png")), readFile(at("once.png")));
}

TEST_F(Cli, HelpListsTheDeclaredParameters) {
  const Result r = sonotrace({"render", "--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Names, ranges, choices and defaults come from the parameters the module declares, and --range
  // stands for the command's own flags.
  for (const char* text : {"--displayed-samples", "--random-seed", "--inside-color", "--range",
                           "Analog lines", "1 to 44100", "(default #ff00ff)", "not its alpha"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

} // namespace
