/*
 * Joins the parts of a split render into one video, or confirms that a set of frame files is
 * whole. runJoin either walks a plan file, parsing each join line into its own JoinOptions and
 * calling itself, or works out the output kind from -o and goes on. For a video the overwrite
 * guard runs first, then each part is probed into one shared CheckedParts record, and only when
 * they all agree is the output folder made and the picture concatenated. For frame files each one
 * is inspected where it lies and nothing is written.
 */
#include "commands/join.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <hostsim/error.h>
#include <hostsim/media/join.h>

#include "base/errors.h"
#include "base/interrupt.h"
#include "base/output.h"
#include "base/safety.h"
#include "base/shell_words.h"
#include "base/timebase.h"
#include "commands/command.h"
#include "model/settings.h"

namespace sonotrace {
namespace {

namespace fs = std::filesystem;
namespace media = hostsim::media;

// Takes digits only, so signs, spaces and empty text give nullopt, while leading zeros are fine:
// "000120" is 120. The limit of 15 characters keeps the value below 10^15, so the int64_t sum
// cannot overflow.
std::optional<int64_t> wholeNumber(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "A-B", both inclusive.
std::optional<FrameRange> rangeText(std::string_view text) {
  // Splits at the first dash. A second dash lands in the right half, where wholeNumber refuses it,
  // so "1-2-3" is no range; neither is "9-5", whose end lies before its start. A single frame is
  // written "5-5".
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = wholeNumber(text.substr(0, dash));
  const auto last = wholeNumber(text.substr(dash + 1));
  if (!first || !last || *last < *first) return std::nullopt;
  return FrameRange{*first, *last};
}

std::string rangeName(const FrameRange& r) {
  return std::to_string(r.first) + "-" + std::to_string(r.last);
}

// The frames a part's name says it holds: "talk.000120-000239.mp4" -> 120-239.
std::optional<FrameRange> namedRange(const fs::path& part) {
  // stem() drops the extension, and the text after the last remaining dot is tried as a range. A
  // name without a further dot is tried whole, so "0-99.mp4" counts as frames 0-99 and "talk.mp4"
  // as none. The view points into this local string, which must outlive the call to rangeText.
  const std::string stem = part.stem().string();
  const size_t dot = stem.rfind('.');
  return rangeText(dot == std::string::npos ? stem : std::string_view(stem).substr(dot + 1));
}

// The codec name that checkPart compares with the probe's, fixed by the format of the joined file.
// Parts are not re-encoded, so each one must already have this codec.
const char* codecFor(media::VideoFormat format) {
  switch (format) {
  case media::VideoFormat::mp4:
    return "h264";
  case media::VideoFormat::mov:
    return "prores";
  case media::VideoFormat::webm:
    return "vp9";
  case media::VideoFormat::stream: // a stream is never a part
    break;
  }
  return "";
}

std::string sizeName(int32_t w, int32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

void checkFrameFiles(const JoinOptions& o, const OutputPlan& out, const FrameRange& frames) {
  if (!o.inputs.empty())
    throw UsageError("join -o " + o.output.string() +
                     ": frame files need no parts; the chunks write them in place");
  // Without --size the first frame file sets the size, and the rest are held to it.
  std::optional<std::pair<int32_t, int32_t>> size;
  if (!o.size.empty()) size = parseSize(o.size, "--size");
  const int bits = static_cast<int>(out.depth);
  for (int64_t f = frames.first; f <= frames.last; ++f) {
    // Polled on every 64th frame number, so a long sequence can be stopped without asking before
    // each file.
    if (f % 64 == 0 && interrupted()) throw Cancelled();
    const fs::path file = out.frameFile(f);
    const media::FrameFileInfo info = media::inspectFrameFile(file);
    if (!size) size.emplace(info.width, info.height);
    if (info.width != size->first || info.height != size->second)
      throw Failure(file.string() + ": " + sizeName(info.width, info.height) + ", the render is " +
                    sizeName(size->first, size->second));
    if (info.bits != bits)
      throw Failure(file.string() + ": " + std::to_string(info.bits) + " bits per channel, the " +
                    "render writes " + std::to_string(bits));
  }
  if (!o.quiet)
    std::printf("sonotrace: %s holds frames %s, all complete\n", o.output.string().c_str(),
                rangeName(frames).c_str());
}

// What the parts were found to hold, all checked against each other.
struct CheckedParts {
  // Collects the parts accepted so far, in the order given, which is also the order they are
  // joined in.
  std::vector<media::VideoPart> parts;
  // size, fps and plan follow one pattern: an option seeds them before the first part, otherwise
  // the first part does, and each later part must match.
  std::optional<std::pair<int32_t, int32_t>> size;
  std::optional<Rational> fps;
  std::optional<std::string> plan; // the plan every part belongs to ("" for none)
  int64_t next = -1;               // the frame after the last named part; -1: not known yet
  // First frame of the joined picture, used to place the sound; empty while neither --frames nor a
  // part has told it.
  std::optional<int64_t> start;
  // Sum of the probed frame counts, including parts whose range is unknown.
  int64_t total = 0;
};

// Compares keys without regard to case and returns the first match. A missing tag and an empty one
// both come back as "", which callers read as no mark.
std::string tagOf(const media::VideoProbe& probe, std::string_view key) {
  for (const auto& [k, v] : probe.tags)
    if (std::equal(k.begin(), k.end(), key.begin(), key.end(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return v;
  return {};
}

// The frames a part holds by its chunk's mark, which must agree with its name (a part replaced
// by a copy of another is found here, whatever its name says), and the plan it belongs to.
std::optional<FrameRange> partFrames(const fs::path& part, const media::VideoProbe& probe,
                                     CheckedParts& c) {
  const std::string name = part.string();
  const std::optional<FrameRange> named = namedRange(part);
  // The count is inclusive: a part named 000120-000239 must hold 239 - 120 + 1 = 120 frames. A
  // render that stopped early is caught here.
  if (named && probe.frames != named->count())
    throw Failure(name + ": " + std::to_string(probe.frames) + " frames, but its name says " +
                  rangeName(*named) + " (" + std::to_string(named->count()) + "); render it again");
  // A mark that is present but unreadable as a range is an error, whereas a missing mark is
  // accepted and leaves the name to speak for the part.
  const std::string mark = tagOf(probe, "sonotrace_frames");
  const std::optional<FrameRange> marked = rangeText(mark);
  if (!mark.empty() && (!marked || probe.frames != marked->count()))
    throw Failure(name + ": its mark says frames '" + mark + "', it holds " +
                  std::to_string(probe.frames) + "; render it again");
  if (named && marked && (named->first != marked->first || named->last != marked->last))
    throw Failure(name + ": holds frames " + rangeName(*marked) + ", but its name says " +
                  rangeName(*named) + " (a copy of another part?); render it again");
  const std::string plan = tagOf(probe, "sonotrace_plan");
  // Without --plan-id the first part decides, even when it has no mark: "" is stored, and a later
  // part that carries a mark is then refused. Marked and unmarked parts therefore never mix.
  if (!c.plan) c.plan = plan;
  if (plan != *c.plan)
    throw Failure(
        name +
        (plan.empty() ? ": carries no mark of the plan " + *c.plan : ": belongs to another plan") +
        "; render it again");
  // When both ranges exist they are equal by now, so the choice matters only if one is missing.
  // With neither, the caller gets nullopt and cannot check the part's position.
  return marked ? marked : named;
}

void checkPart(const fs::path& part, const char* codec, const std::string& output,
               CheckedParts& c) {
  const media::VideoProbe probe = media::probeVideo(part);
  const std::string name = part.string();
  if (probe.codec != codec)
    throw Failure(name + ": " + probe.codec + " video; " + output + " joins " + codec + " parts");
  if (!c.size) c.size.emplace(probe.width, probe.height);
  if (probe.width != c.size->first || probe.height != c.size->second)
    throw Failure(name + ": " + sizeName(probe.width, probe.height) + ", the other parts are " +
                  sizeName(c.size->first, c.size->second));
  // Rates are compared by cross-multiplying, without rounding: 30/1 equals 60/2 (30 * 2 = 60 * 1),
  // while 30000/1001 and 2997/100 differ (3000000 against 2999997).
  const Rational rate{probe.fpsNum, probe.fpsDen};
  if (!c.fps) c.fps = rate;
  if (rate.num * c.fps->den != c.fps->num * rate.den)
    throw Failure(name + ": " + std::to_string(rate.num) + "/" + std::to_string(rate.den) +
                  " frames per second, the others " + std::to_string(c.fps->num) + "/" +
                  std::to_string(c.fps->den));
  // Parts must follow each other without gap or overlap. After frames 0-119 next is 120: a part
  // starting at 240 is refused with 120-239 named as missing, and one starting at 100 as lying
  // inside the part before it. The order on the command line is thus checked too, not sorted.
  if (const auto range = partFrames(part, probe, c)) {
    if (c.next >= 0 && range->first > c.next)
      throw Failure(name + ": starts at frame " + std::to_string(range->first) +
                    "; the part with frames " + rangeName({c.next, range->first - 1}) +
                    " is missing");
    if (c.next >= 0 && range->first < c.next)
      throw Failure(name + ": starts at frame " + std::to_string(range->first) +
                    ", inside the part before it");
    c.next = range->last + 1;
    if (!c.start) c.start = range->first;
  }
  c.total += probe.frames;
  c.parts.push_back({part, probe.frames});
}

// Every check happens before anything is written.
CheckedParts checkParts(const JoinOptions& o, const OutputPlan& out,
                        std::optional<FrameRange> frames, std::optional<Rational> fps) {
  CheckedParts c;
  // Values from the options go in before the loop, so even the first part is measured against them
  // instead of setting them.
  c.fps = fps;
  if (!o.planId.empty()) c.plan = o.planId;
  if (!o.size.empty()) {
    c.size = parseSize(o.size, "--size");
    // The expected size has to be padded as the encoder pads it, or a correct part would be
    // refused: --size 1279x719 becomes 1280x720, and even sizes stay as they are.
    if (out.video == media::VideoFormat::mp4) { // H.264 4:2:0 pads odd sizes to even
      c.size->first += c.size->first & 1;
      c.size->second += c.size->second & 1;
    }
  }
  // Makes the first part with a known range start exactly at A; otherwise a missing first chunk
  // would go unnoticed.
  if (frames) c.next = frames->first;
  for (const fs::path& part : o.inputs) {
    if (interrupted()) throw Cancelled();
    try {
      checkPart(part, codecFor(out.video), o.output.string(), c);
    } catch (const hostsim::HostError& e) {
      throw Failure(e.what());
    }
  }
  // The loop finds gaps between parts, but a missing last chunk shows only here, as next still
  // lying within the range. The total catches the opposite case: for --frames 0-99, parts 0-49 and
  // 50-119 leave next at 120 and pass the first test, but hold 120 frames instead of 100.
  if (frames) {
    if (c.next >= 0 && c.next <= frames->last)
      throw Failure("join -o " + o.output.string() + ": the part with frames " +
                    rangeName({c.next, frames->last}) + " is missing");
    if (c.total != frames->count())
      throw Failure("join -o " + o.output.string() + ": the parts hold " + std::to_string(c.total) +
                    " frames, --frames " + rangeName(*frames) + " needs " +
                    std::to_string(frames->count()));
    c.start = frames->first;
  }
  return c;
}

void joinVideos(const JoinOptions& o, const OutputPlan& out, std::optional<FrameRange> frames,
                std::optional<Rational> fps) {
  if (o.inputs.empty())
    throw UsageError("join -o " + o.output.string() + ": name the parts to join, in order");
  // Must stay ahead of create_directories and concatVideos, so a refused part leaves the disk
  // untouched. As there is at least one part, fps is set when this returns, which the dereferences
  // below rely on.
  const CheckedParts c = checkParts(o, out, frames, fps);
  media::JoinSettings settings;
  if (!o.audio.empty()) {
    settings.audioFile = o.audio;
    // The same start a one-machine render of these frames gives its sound.
    Timebase tb;
    // Uses the rate the parts agreed on, so it works without --fps. If no part tells its frames,
    // the sound starts as for frame 0.
    tb.fps = *c.fps;
    settings.audioStart = tb.seconds(c.start.value_or(0));
  }
  settings.cancelled = [] { return interrupted(); };
  installInterruptHandlers();
  try {
    if (!out.path.parent_path().empty()) fs::create_directories(out.path.parent_path());
    media::concatVideos(c.parts, c.fps->num, c.fps->den, out.path, settings);
  } catch (const hostsim::HostError& e) {
    // An error raised while the interrupt flag is set is reported as a cancellation, not as a
    // failed join.
    if (interrupted()) throw Cancelled();
    throw Failure(e.what());
  } catch (const fs::filesystem_error& e) {
    throw Failure(out.path.parent_path().string() +
                  ": cannot create the folder: " + e.code().message());
  }
  if (!o.quiet)
    std::printf("sonotrace: joined %zu parts into %s (%lld frames)\n", o.inputs.size(),
                out.path.string().c_str(), static_cast<long long>(c.total));
}

// The joined video never replaces a part or the audio (by identity, links followed), and one that
// exists is replaced as render replaces an output: with -y, or a yes on a terminal.
void guardJoined(const JoinOptions& o, const OutputPlan& out) {
  // The audio joins the list of protected files because it is read during the join, just like the
  // parts.
  std::vector<fs::path> inputs = o.inputs;
  if (!o.audio.empty()) inputs.push_back(o.audio);
  std::error_code ec;
  const fs::path folder = out.path.parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ec)) return; // the join makes it: nothing there
  // Only video outputs get here, so a fixed one-frame range is passed. -n is tested before -y and
  // wins if both are given.
  guardOutputs(out, FrameRange{0, 0}, inputs,
               o.no    ? Overwrite::never
               : o.yes ? Overwrite::always
                       : Overwrite::ask);
}

// A plan is recognised by being the only input, a regular file, and without a video format by its
// name. A single video is therefore still joined as a part, and the error_code overload turns a
// path that cannot be examined into false instead of an exception.
bool isPlanFile(const std::vector<fs::path>& inputs) {
  if (inputs.size() != 1) return false;
  const fs::path& p = inputs.front();
  std::error_code ec;
  return !media::videoFormatFor(p) && fs::is_regular_file(p, ec);
}

// A word of a JSON plan's argv: a string, or {"hex": "..."} for a name that is not UTF-8.
std::optional<std::string> planWord(const nlohmann::json& w) {
  if (w.is_string()) return w.get<std::string>();
  if (!w.is_object() || w.size() != 1 || !w.contains("hex") || !w["hex"].is_string())
    return std::nullopt;
  const std::string& hex = w["hex"].get_ref<const std::string&>();
  // Accepts lower-case digits only, which is what the plan writer emits; anything else gives -1.
  const auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string bytes;
  // Two digits make a byte: "c3" is 12 * 16 + 3 = 195. The bound i + 1 stops before a lone last
  // digit, and the length test after the loop then refuses the word.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (digit(hex[i]) < 0 || digit(hex[i + 1]) < 0) return std::nullopt;
    bytes += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  }
  if (hex.size() % 2 != 0) return std::nullopt;
  return bytes;
}

// The join commands a plan holds, as argument vectors without the program name.
std::vector<std::vector<std::string>> planJoins(const fs::path& plan) {
  std::ifstream in(plan, std::ios::binary);
  if (!in) throw Failure(plan.string() + ": cannot read the plan");
  std::vector<std::vector<std::string>> joins;
  std::string line;
  // Blank lines are skipped but still counted, so the number in a message matches the file.
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos) continue;
    std::vector<std::string> words;
    // The form is chosen line by line: a leading brace means JSON, anything else a shell command
    // line.
    if (line[begin] == '{') {
      // The false argument makes the parser return a discarded value on bad JSON instead of
      // throwing, so the error can name the plan's line.
      const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
      if (entry.is_discarded() || !entry.is_object() || !entry.contains("argv") ||
          !entry["argv"].is_array())
        throw UsageError(plan.string() + ":" + std::to_string(number) +
                         ": not a plan entry (a JSON object with \"argv\")");
      for (const auto& w : entry["argv"]) {
        const std::optional<std::string> word = planWord(w);
        if (!word)
          throw UsageError(plan.string() + ":" + std::to_string(number) + ": argv holds a " +
                           "non-string");
        words.push_back(*word);
      }
    } else {
      auto split = splitShellWords(line);
      if (!split)
        throw UsageError(plan.string() + ":" + std::to_string(number) + ": unbalanced quotes");
      words = std::move(*split);
    }
    // words[0] is the program and words[1] the subcommand. Render lines are dropped here, and the
    // kept vector begins with "join".
    if (words.size() >= 2 && words[1] == "join") joins.emplace_back(words.begin() + 1, words.end());
  }
  return joins;
}

} // namespace

// Binds each option to a field of o by reference, so o must outlive the parsing. The command line
// and the lines of a plan share this list and so accept the same flags.
void addJoinOptions(CLI::App& join, JoinOptions& o) {
  join.add_option("PARTS", o.inputs,
                  "The part videos in order, or a plan file from sonotrace plan (its joins)");
  join.add_option("-o,--output", o.output, "The joined video, or the frames' folder or pattern");
  join.add_option("--audio", o.audio, "The source audio: its sound goes once over the picture");
  join.add_option("--fps", o.fps, "Frames per second of the parts (default: as they say)");
  join.add_option("--frames", o.frames, "Frames A-B the parts make up together (inclusive)");
  join.add_option("--size", o.size,
                  "Picture size WIDTHxHEIGHT of the parts (default: the first's)");
  join.add_option("--plan-id", o.planId, "The plan every part must carry the mark of");
  join.add_option("--depth", o.depth, "Frame files: bits per channel (8 or 16 PNG, 32 EXR)");
  join.add_flag("--quiet,-q", o.quiet, "No summary line");
  join.add_flag("-y", o.yes, "Overwrite the joined output if it exists, without asking");
  join.add_flag("-n", o.no, "Never overwrite the joined output: stop instead");
}

void runJoin(const JoinOptions& o) {
  if (isPlanFile(o.inputs)) {
    int ran = 0;
    for (std::vector<std::string>& words : planJoins(o.inputs.front())) {
      // A fresh JoinOptions and parser for each join, so that no part or flag of one leaks into
      // the next.
      JoinOptions entry;
      CLI::App parser;
      // Has to come before addJoinOptions, because CLI11 copies these defaults into an option when
      // it is created. A repeated option then takes its last value.
      parser.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      addJoinOptions(parser, entry);
      // For example, {"join", "-y", "a.mp4"} becomes {"a.mp4", "-y", "join"}, and the pop removes
      // the subcommand, which this parser does not know.
      std::reverse(words.begin(), words.end()); // CLI11 takes a vector last word first
      words.pop_back();                         // "join"
      try {
        parser.parse(words);
      } catch (const CLI::ParseError& e) {
        throw UsageError(o.inputs.front().string() + ": a join of the plan: " + e.what());
      }
      // With -o only the joins for that output run. Paths are compared as normalized text, so
      // "out/./a.mp4" matches "out/a.mp4", but a relative path does not match its absolute form.
      if (!o.output.empty() &&
          fs::path(entry.output).lexically_normal() != fs::path(o.output).lexically_normal())
        continue;
      entry.quiet = entry.quiet || o.quiet;
      // Joins written by the plan command carry -y, since overwriting was settled when the plan
      // was made. An outer -n must therefore clear it, or existing files would be replaced against
      // the user's wish.
      entry.yes = entry.yes || o.yes;
      entry.no = o.no;
      if (entry.no) entry.yes = false;
      // A join that fails throws out of the loop: the ones before it are finished, the ones after
      // it do not run.
      runJoin(entry);
      ++ran;
    }
    if (ran == 0)
      throw UsageError(o.inputs.front().string() + ": the plan holds no join" +
                       (o.output.empty() ? std::string() : " for -o " + o.output.string()));
    return;
  }
  // Checked only after the plan branch, where -o is optional and merely selects joins.
  if (o.output.empty()) throw UsageError("join: -o OUT names what the parts are joined into");
  const OutputPlan out = planOutput(o.output, o.depth);
  if (out.oneFrame())
    throw UsageError("join -o " + o.output.string() + ": one image is not joined from parts");
  std::optional<Rational> fps;
  if (!o.fps.empty()) fps = parseFps(o.fps);
  std::optional<FrameRange> frames;
  if (!o.frames.empty()) {
    frames = rangeText(o.frames);
    if (!frames) throw UsageError("--frames " + o.frames + ": expected A-B, e.g. 0-8999");
  }
  if (out.kind == OutputKind::video) {
    // The overwrite decision comes before the parts are probed, so a refusal does not wait for all
    // the checks.
    guardJoined(o, out);
    joinVideos(o, out, frames, fps);
    return;
  }
  // The files on disk cannot tell how many there should be; without the range, missing frames at
  // the end would pass unseen.
  if (!frames) throw UsageError("join -o " + o.output.string() + ": frame files need --frames A-B");
  checkFrameFiles(o, out, *frames);
}

} // namespace sonotrace

namespace sonotrace {
namespace {

// Parsing writes into options_ through the references taken in the constructor, so the object has
// to stay alive, and in place, from there until run.
class JoinRun final : public CommandRun {
public:
  explicit JoinRun(CLI::App& app) { addJoinOptions(app, options_); }
  int run(const CommandCall&) override {
    runJoin(options_);
    return 0;
  }

private:
  JoinOptions options_;
};

} // namespace

const Command kJoinCommand{
    "join", "Check the parts of a split render and join them (videos without re-encoding)", false,
    [](CLI::App& app, const ParamModel*) {
      // The base type is spelled out so that the lambda's return type is the CommandRun pointer,
      // not one to JoinRun.
      return std::unique_ptr<CommandRun>(std::make_unique<JoinRun>(app));
    }};

} // namespace sonotrace
