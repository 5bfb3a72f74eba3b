/*
 * Turns a plain transcript and a recording of it into a timed caption file. runCaptions checks the
 * options and the output path first, then reads the transcript, decodes the audio into the
 * aligner's samples, aligns the two, groups the words into cues and writes the file. CaptionsRun
 * owns the options that addCaptionsOptions binds flags to, so parsing has to come before run. Host
 * errors from decoding, aligning and writing are rethrown as UsageError or Failure.
 */
#include "commands/captions.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <CLI/CLI.hpp>

#include <hostsim/error.h>
#include <hostsim/media/atomic_file.h>
#include <hostsim/media/audio_file.h>
#include <hostsim/text/align.h>

#include "base/errors.h"
#include "base/output.h"
#include "base/progress.h"
#include "base/safety.h"
#include "commands/command.h"

namespace sonotrace {
namespace {

// 16 * 1048576 = 16777216 bytes; a file of exactly this size is still accepted.
constexpr uintmax_t kMaxTranscriptBytes = uintmax_t{16} << 20;

// Asks for the size before opening, so an oversized file is refused without loading any of it.
std::string readTranscript(const std::filesystem::path& file) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec)
    throw UsageError("--transcript " + file.string() + ": cannot be read (" + ec.message() + ")");
  if (size > kMaxTranscriptBytes)
    throw UsageError("--transcript " + file.string() + ": larger than 16 MB");
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets failbit on text, not on in, so it passes and yields an empty string. A
  // failed open leaves in failed without eofbit, and throws.
  if (!in && !in.eof()) throw Failure("--transcript " + file.string() + ": cannot be read");
  return text.str();
}

// Holds the whole recording in memory as interleaved 16-bit stereo, two values per frame, before
// converting it for the aligner. A HostError thrown here becomes a Failure in runCaptions.
std::vector<float> speechOf(const std::filesystem::path& audio) {
  const auto source = hostsim::media::openAudioFile(audio, [](const std::string& warning) {
    std::fprintf(stderr, "sonotrace: warning: %s\n", warning.c_str());
  });
  std::vector<int16_t> stereo(static_cast<size_t>(source->frames()) * 2);
  // Counted in frames: 100000 frames are read as 65536 and then 34464, the second block landing at
  // value 131072.
  constexpr int64_t block = 1 << 16;
  for (int64_t at = 0; at < source->frames(); at += block)
    source->read(at, std::min(block, source->frames() - at), stereo.data() + at * 2);
  return hostsim::text::alignerSamples(stereo, 44100);
}

// Rounds to whole seconds before splitting, so 59.6 shows as 1:00 and not 0:60. Minutes don't roll
// over into hours: 3725 shows as 62:05.
std::string clock(double seconds) {
  const long s = std::lround(seconds);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
  return buffer;
}

} // namespace

void addCaptionsOptions(CLI::App& captions, CaptionsOptions& o) {
  // Not marked required, because the file may come after "--" instead; runCaptions makes the
  // check.
  captions.add_option("AUDIO", o.audio, "The speech the transcript is read from");
  captions.add_option("--transcript,-t", o.transcript, "Plain text of what is said")->required();
  captions.add_option("-o,--output", o.output, "Caption file: .srt, .vtt, .ass or .json (words)")
      ->required();
  captions
      .add_option("--language", o.language,
                  "Language of the speech; the packaged model is English (en), other "
                  "languages are spread over the speech by word length")
      ->capture_default_str();
  captions.add_option("--model", o.model, "A pocketsphinx acoustic model folder of your own");
  captions.add_option("--dictionary", o.dictionary, "Its pronouncing dictionary");
  captions.add_flag("--quiet,-q", o.quiet, "No progress line");
  captions.add_flag("-y", o.yes, "Overwrite the output if it exists, without asking");
  captions.add_flag("-n", o.no, "Never overwrite the output");
}

void runCaptions(const CaptionsOptions& o) {
  if (o.audio.empty()) throw UsageError("captions: AUDIO names the speech to align to");
  // lrc is a format the library recognizes, but it is refused here with the same message as an
  // unknown ending.
  const auto format = hostsim::text::captionFormatOf(o.output);
  if (!format || *format == hostsim::text::CaptionFormat::lrc)
    throw UsageError("-o " + o.output.string() +
                     ": a caption file ends in .srt, .vtt, .ass or .json");
  if (!o.dictionary.empty() && o.model.empty())
    throw UsageError("--dictionary: goes with --model, the acoustic model it belongs to");
  OutputPlan plan;
  plan.kind = OutputKind::svg; // one file, named by -o itself
  plan.path = o.output;
  plan.single = true;
  // Runs before the transcript and audio are read, so a refusal costs no alignment time. When both
  // -n and -y are given, -n wins.
  guardOutputs(plan, FrameRange{0, 0}, {o.audio, o.transcript},
               o.no    ? Overwrite::never
               : o.yes ? Overwrite::always
                       : Overwrite::ask);
  const std::string transcript = readTranscript(o.transcript);

  std::vector<float> speech;
  try {
    speech = speechOf(o.audio);
  } catch (const hostsim::HostError& e) {
    throw Failure(e.what());
  }
  hostsim::text::AlignOptions options;
  options.language = o.language;
  options.model = o.model;
  options.dictionary = o.dictionary;
  const bool show = progressWanted(o.quiet);
  const auto start = std::chrono::steady_clock::now();
  // The carriage return redraws one line in place, and the newline after the alignment ends it so
  // that warnings start on their own line. A total of 0 shows 100% instead of dividing by zero.
  options.progress = [&](double done, double total) {
    if (!show) return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "\r  aligned %s of %s  %3.0f%%  %.1f s", clock(done).c_str(),
                 clock(total).c_str(), total > 0 ? 100 * done / total : 100.0, elapsed);
    std::fflush(stderr);
  };
  hostsim::text::Alignment alignment;
  try {
    alignment = hostsim::text::alignTranscript(speech, transcript, options);
  } catch (const hostsim::HostError& e) {
    // A failed alignment is reported as a usage error, unlike failed decoding or writing, so the
    // exit status differs.
    throw UsageError(e.what());
  }
  if (show) std::fprintf(stderr, "\n");
  for (const std::string& warning : alignment.warnings)
    std::fprintf(stderr, "sonotrace: warning: %s\n", warning.c_str());
  const hostsim::text::Captions captions = hostsim::text::cuesFromWords(alignment.words);
  try {
    const std::string text = hostsim::text::formatCaptions(captions, *format);
    hostsim::media::writeFileAtomically(
        o.output, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  } catch (const hostsim::HostError& e) {
    throw Failure(e.what());
  }
}

} // namespace sonotrace

namespace sonotrace {
namespace {

class CaptionsRun final : public CommandRun {
public:
  explicit CaptionsRun(CLI::App& app) { addCaptionsOptions(app, options_); }
  int run(const CommandCall& call) override {
    // A file after "--" replaces an AUDIO given among the flags.
    if (call.afterDashes) options_.audio = *call.afterDashes;
    runCaptions(options_);
    return 0;
  }

private:
  // The parser keeps references to these members, so the object must stay alive and in place until
  // parsing is done.
  CaptionsOptions options_;
};

} // namespace

const Command kCaptionsCommand{"captions",
                               "Time a transcript to its speech offline and write it as captions: "
                               "sonotrace captions talk.wav --transcript talk.txt -o talk.vtt",
                               false, [](CLI::App& app, const ParamModel*) {
                                 // The explicit base type is needed: a lambda returning
                                 // unique_ptr<CaptionsRun> would not convert to the declare
                                 // function pointer.
                                 return std::unique_ptr<CommandRun>(
                                     std::make_unique<CaptionsRun>(app));
                               }};

} // namespace sonotrace
