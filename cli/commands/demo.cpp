/*
 * Renders a built-in example: synthesizes a short stereo clip, stores it as a temporary WAV, then
 * renders a video or PNG frames, a PNG still and an SVG still from it. runDemo completes one base
 * request, copies it three times and runs the copies in turn, with the temporary kept until the
 * last is done. DemoRun holds the options its flags fill, so parsing comes before run.
 */
#include "commands/demo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include <hostsim/error.h>
#include <hostsim/media/atomic_file.h>
#include <hostsim/media/audio_file.h>
#include <hostsim/media/video.h>

#include "base/errors.h"
#include "base/interrupt.h"
#include <CLI/CLI.hpp>

#include "commands/command.h"
#include "model/settings.h"
#include "run/prepare.h"
#include "run/session.h"

namespace sonotrace {
namespace {

constexpr double kTau = 2 * std::numbers::pi;
constexpr double kBeat = 0.5; // seconds: 120 beats per minute

// The demo's look, given as a user would give it on the command line.
const std::vector<std::pair<std::string, std::string>> kLook = {
    {"display-options", "Analog lines"},
    {"displayed-samples", "200"},
    {"audio-duration", "30"},
    {"maximum-height", "320"},
    {"thickness", "9"},
    {"softness", "0.6"},
    {"inside-color", "#27c8f5"},
    {"outside-color", "#ff3cac"},
    {"composite-on-original", "on"},
    {"path", "M 80 420 C 380 150 900 690 1200 420"},
};
constexpr const char* kSize = "1280x720";
constexpr const char* kBackground = "#0e1228";
// The middle of the four-second clip, where the swell peaks: sin(pi * 2 / 4) squared is 1.
constexpr const char* kStillTime = "2s";

// A linear rise over attack seconds multiplied by an exponential fall that starts at the same
// moment, so the peak stays just under 1: for the kick, exp(-0.002 * 9) is about 0.98. attack must
// be above zero, as it is a divisor.
double envelope(double t, double attack, double decay) {
  if (t < 0) return 0;
  return std::min(1.0, t / attack) * std::exp(-t * decay);
}

} // namespace

hostsim::AudioClip synthesizeDemoAudio(double seconds) {
  // 4 seconds give 176400 frames and 352800 interleaved values. Zero or negative seconds give an
  // empty clip, and the loop that divides by seconds never runs.
  const auto frames = static_cast<size_t>(std::max(0.0, seconds) * 44100);
  hostsim::AudioClip clip;
  clip.samples.resize(frames * 2);
  const double chord[] = {110.0, 164.81, 196.0, 261.63};     // A minor seventh
  const double arpeggio[] = {440.0, 523.25, 659.26, 783.99}; // climbing through it
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 44100;
    // The chord swells in and out over the whole clip.
    const double swell = std::pow(std::sin(std::numbers::pi * t / seconds), 2);
    double pad = 0;
    // Each note carries its octave at 0.3 strength, so the four together stay within 4 * 1.3 =
    // 5.2, or 0.364 after the scaling below.
    for (double f : chord) pad += std::sin(kTau * f * t) + 0.3 * std::sin(kTau * 2 * f * t);
    pad *= 0.07 * swell;
    // A kick on every beat: a falling sine, the pitch sweeping down as it decays.
    const double tb = std::fmod(t, kBeat);
    // The sine's argument is the integral of the falling pitch, 45 + 110 * exp(-28 * tb) Hz, which
    // starts at 155 Hz and settles towards 45. Multiplying a changing frequency by time directly
    // would give a different sweep.
    const double kick = 0.75 * envelope(tb, 0.002, 9) *
                        std::sin(kTau * (45 * tb + 110.0 / 28 * (1 - std::exp(-28 * tb))));
    // Eighth-note plucks, alternating left and right.
    const double eighth = kBeat / 2;
    // At t = 0.6 the step is 2 and tp is 0.1, so the third arpeggio note has been sounding for a
    // tenth of a second.
    const auto step = static_cast<size_t>(t / eighth);
    const double tp = t - static_cast<double>(step) * eighth;
    const double pluck =
        0.22 * envelope(tp, 0.003, 14) * std::sin(kTau * arpeggio[step % 4] * t) * swell;
    // Even steps lean left with 0.75 of the pluck there and 0.25 on the right; odd steps are the
    // reverse.
    const double pan = step % 2 ? 0.75 : 0.25;
    const double left = pad + kick + pluck * (1 - pan);
    const double right = pad + kick + pluck * pan;
    // The parts can add up to 0.364 + 0.75 + 0.165, above 1, so the clamp keeps the conversion to
    // 16 bits from overflowing.
    const auto to16 = [](double v) {
      return static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
    };
    clip.samples[2 * i] = to16(left);
    clip.samples[2 * i + 1] = to16(right);
  }
  return clip;
}

void runDemo(const DemoOptions& options) {
  installInterruptHandlers(); // the sound track's temporary must go however the demo ends
  const hostsim::Module module = loadModule();
  const auto audio = std::make_shared<const hostsim::AudioClip>(synthesizeDemoAudio(4.0));

  std::error_code ec;
  std::filesystem::create_directories(options.folder, ec);
  if (ec) throw Failure(options.folder.string() + ": cannot create the folder: " + ec.message());
  // The video's sound track: a temporary beside the outputs, removed however the demo ends.
  hostsim::media::AtomicOutput wav(options.folder / "demo.wav");
  try {
    hostsim::media::writeWav(wav.tempPath(), *audio);
  } catch (const hostsim::HostError& e) {
    throw Failure(e.what());
  }

  RenderRequest base = makeRequest(declaredParams(module));
  // The path belongs to wav, which must therefore outlive the render loop. The decoded clip is
  // shared by the three runs alongside it.
  base.audio = wav.tempPath();
  base.decodedAudio = audio;
  setSetting(base, *findSetting("size"), kSize, Origin::flag("--size", kSize));
  setSetting(base, *findSetting("background"), kBackground,
             Origin::flag("--background", kBackground));
  base.jobs = options.jobs;
  base.quiet = options.quiet;
  for (const auto& [key, text] : kLook) setParameterFlag(base, key, text);

  const bool video = hostsim::media::ffmpegAvailable();
  // Copies are made once base is complete; a later change to base would not reach them. Only the
  // two stills get a time.
  std::vector<RenderRequest> runs(3, base);
  runs[0].output = video ? options.folder / "demo.mp4" : options.folder / "demo_frames";
  runs[1].output = options.folder / "demo.png";
  runs[1].time = kStillTime;
  runs[2].output = options.folder / "demo.svg";
  runs[2].time = kStillTime;
  if (!video)
    std::fprintf(stderr, "sonotrace: ffmpeg not found, writing PNG frames instead of a video\n");
  for (RenderRequest& run : runs) {
    // Saved first because the next line moves the request away.
    const std::string output = run.output.string();
    PreparedRender prepared = prepareRender(std::move(run), module);
    runRender(prepared.job());
    if (!options.quiet) std::printf("sonotrace: wrote %s\n", output.c_str());
  }
}

namespace {

class DemoRun final : public CommandRun {
public:
  explicit DemoRun(CLI::App& app) {
    app.add_option("-o,--output", options_.folder, "Output folder DIR")->capture_default_str();
    app.add_option("--jobs,-j", options_.jobs, "Frames rendered at once")
        ->check(CLI::Range(1, 1024));
    app.add_flag("--quiet,-q", options_.quiet, "No progress line");
  }
  int run(const CommandCall&) override {
    runDemo(options_);
    return 0;
  }

private:
  // Bound by reference in the constructor, so the object must not move before parsing ends.
  DemoOptions options_;
};

} // namespace

const Command kDemoCommand{"demo",
                           "Render a built-in example into the folder -o DIR: DIR/demo.mp4 (PNG "
                           "frames without ffmpeg), DIR/demo.png and DIR/demo.svg",
                           false, [](CLI::App& app, const ParamModel*) {
                             // Spelled as the base pointer so that the lambda's return type
                             // matches declare exactly.
                             return std::unique_ptr<CommandRun>(std::make_unique<DemoRun>(app));
                           }};

} // namespace sonotrace
