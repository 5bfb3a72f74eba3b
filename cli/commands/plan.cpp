#include "commands/plan.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <ostream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/safety.h"
#include "base/shell_words.h"
#include "commands/command.h"
#include "commands/render_flags.h"
#include "model/settings.h"
#include "run/prepare.h"
#include "run/session.h"

namespace sonotrace {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPlanGroup = "Plan";

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool audioName(const fs::path& file) {
  static const char* const kExtensions[] = {".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac",
                                            ".mp3", ".ogg",  ".oga", ".opus", ".m4a",  ".aac",
                                            ".wma", ".caf",  ".w64", ".wv",   ".mka"};
  const std::string ext = lower(file.extension().string());
  return std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions);
}

// The audio files of the arguments: a file as given, a folder as its audio files by name.
std::vector<fs::path> expandInputs(const std::vector<fs::path>& given) {
  std::vector<fs::path> files;
  for (const fs::path& p : given) {
    std::error_code ec;
    if (!fs::is_directory(p, ec)) {
      files.push_back(p);
      continue;
    }
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(p, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.' || !audioName(entry.path())) continue;
      if (std::error_code e; entry.is_regular_file(e)) found.push_back(p / name);
    }
    if (ec) throw Failure(p.string() + ": " + ec.message());
    if (found.empty()) throw UsageError(p.string() + ": no audio files in the folder");
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

std::string replaceName(std::string text, const std::string& name) {
  for (size_t at = text.find("{name}"); at != std::string::npos;
       at = text.find("{name}", at + name.size()))
    text.replace(at, 6, name);
  return text;
}

// -o with "{name}" replaced by the audio file's name without its extension. In a frame-file
// pattern a '%' of the name stays a literal '%'.
fs::path outputFor(const fs::path& pattern, const fs::path& audio) {
  const std::string name = audio.stem().string();
  const std::string file = pattern.filename().string();
  const std::string ext = lower(pattern.extension().string());
  std::string fileName = name;
  if (file.find('%') != std::string::npos && (ext == ".png" || ext == ".exr")) {
    fileName.clear();
    for (char c : name) fileName += c == '%' ? std::string("%%") : std::string(1, c);
  }
  const fs::path folder = replaceName(pattern.parent_path().string(), name);
  return file.empty() ? folder / "" : folder / replaceName(file, fileName);
}

std::vector<FrameRange> splitByCount(const FrameRange& frames, int chunks) {
  const int64_t count = frames.count();
  const int64_t n = std::min<int64_t>(chunks, count);
  std::vector<FrameRange> out;
  for (int64_t i = 0; i < n; ++i)
    out.push_back({frames.first + i * count / n, frames.first + (i + 1) * count / n - 1});
  return out;
}

// Chunk k holds the frames that start at k * S seconds or later, and before (k + 1) * S, counted
// from the first frame: boundaries fall on the same frames however long the render is.
std::vector<FrameRange> splitBySeconds(const FrameRange& frames, const std::string& text,
                                       Rational fps) {
  Rational s;
  if (!parseDecimal(text, s) || s.num <= 0)
    throw UsageError("--chunk-seconds " + text + ": expected seconds above 0, e.g. 60 or 2.5");
  using Wide = __int128;
  const auto boundary = [&](int64_t k) {
    const Wide num = Wide{k} * s.num * fps.num, den = Wide{s.den} * fps.den;
    const Wide offset = (num + den - 1) / den;
    return offset > frames.count() ? frames.last + 1 : frames.first + static_cast<int64_t>(offset);
  };
  // At least a frame a chunk, so the boundaries ceil(k * S * fps) never repeat.
  if (Wide{s.num} * fps.num < Wide{s.den} * fps.den)
    throw UsageError("--chunk-seconds " + text + ": shorter than one frame at " +
                     std::to_string(fps.num) + "/" + std::to_string(fps.den) + " fps");
  std::vector<FrameRange> out;
  for (int64_t k = 0;; ++k) {
    const int64_t a = boundary(k), b = boundary(k + 1);
    if (a > frames.last) break;
    out.push_back({a, b - 1});
  }
  return out;
}

std::string padded(int64_t v, int width) {
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width)
    digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return digits;
}

struct Entry {
  std::string stage; // "render" or "join"
  std::vector<std::string> argv;
  nlohmann::ordered_json fields;
};

// The mark of one plan's parts, which join checks: from the audio (its name, size and time of
// change), the output, the frames and every render flag. The same plan made again gets the same
// mark, so the parts already rendered stay good; a part of any other render does not have it.
std::string planMark(const fs::path& audio, const std::vector<std::string>& words) {
  uint64_t h = 14695981039346656037ull; // 64-bit FNV-1a, each word ended by a byte of its own
  const auto mix = [&h](std::string_view text) {
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h = (h ^ 0x100u) * 1099511628211ull;
  };
  std::error_code ec;
  mix(std::to_string(fs::file_size(audio, ec)));
  mix(std::to_string(fs::last_write_time(audio, ec).time_since_epoch().count()));
  for (const std::string& w : words) mix(w);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string mark(16, '0');
  for (char& c : mark) c = kHex[(h >>= 4, h & 15)];
  return mark;
}

// A name in a JSON plan: its text when it is UTF-8, else {"hex": "..."} of its bytes, which JSON
// text cannot carry.
nlohmann::ordered_json jsonName(const std::string& name) {
  try {
    (void)nlohmann::json(name).dump();
    return name;
  } catch (const nlohmann::json::type_error&) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const char c : name) {
      const auto b = static_cast<unsigned char>(c);
      hex += {kHex[b >> 4], kHex[b & 15]};
    }
    return {{"hex", hex}};
  }
}

nlohmann::ordered_json jsonNames(const std::vector<std::string>& names) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const std::string& n : names) list.push_back(jsonName(n));
  return list;
}

// The plan's lines, written only once every one of them can be: a name that no shell line can
// carry stops the plan before anything is printed.
void printPlan(std::vector<Entry>& entries, const PlanOptions& o, std::ostream& out) {
  std::string text;
  int64_t index = 0;
  for (Entry& e : entries) {
    std::string line;
    try {
      line = shellLine(e.argv);
    } catch (const UnquotableWord& bad) {
      throw UsageError("plan: " + visibleText(bad.word) + ": " + bad.what() + "; rename it");
    }
    if (!o.json) {
      text += line + '\n';
      continue;
    }
    nlohmann::ordered_json j = {{"stage", e.stage}};
    if (e.stage == "render") j["index"] = index++;
    j.update(e.fields);
    j["argv"] = jsonNames(e.argv);
    j["command"] = line;
    text += j.dump() + '\n';
  }
  out << text;
}

} // namespace

void addPlanOptions(CLI::App& plan, PlanOptions& o) {
  plan.add_option("MORE", o.more, "More audio files, or folders of them: one plan for the batch")
      ->group(kPlanGroup);
  plan.add_option("--chunks", o.chunks, "Split each render into this many chunks")
      ->check(CLI::Range(1, 1000000))
      ->group(kPlanGroup);
  plan.add_option("--chunk-seconds", o.chunkSeconds, "Split each render into chunks this long")
      ->group(kPlanGroup);
  plan.add_flag("--json", o.json, "One JSON object per line instead of shell command lines")
      ->group(kPlanGroup);
  plan.add_option("--parts", o.parts,
                  "Folder of the video parts (default: NAME.parts beside each output)")
      ->group(kPlanGroup);
  plan.add_option("--sonotrace", o.program,
                  "How the job runner's machines run sonotrace (default: sonotrace on PATH)")
      ->group(kPlanGroup);
}

namespace {

// Outputs and parts already claimed by an audio file of the plan.
class Claims {
public:
  explicit Claims(const fs::path& pattern) : pattern_(pattern) {}
  void claim(const fs::path& file, const fs::path& audio) {
    const auto [at, fresh] = claimed_.emplace(file.lexically_normal(), audio);
    if (!fresh)
      throw UsageError("-o " + pattern_.string() + ": " + at->second.string() + " and " +
                       audio.string() + " would both write " + file.string());
  }

private:
  fs::path pattern_;
  std::map<fs::path, fs::path> claimed_; // output or part -> the audio that writes it
};

// One audio file's render (one job per size), checked as render checks it.
PreparedRender preparedFor(RenderRequest request, const hostsim::Module& module,
                           Overwrite overwrite) {
  // Asked once, here: the chunks and the join then replace what they find.
  std::vector<fs::path> readFrom = filesRead(request);
  readFrom.push_back(request.audio); // a batch's own file, beside the first AUDIO given
  PreparedRender prepared = prepareRender(std::move(request), module);
  for (const RenderJob& job : prepared.jobs) {
    const std::string output = job.output.path.string();
    if (job.output.oneFrame())
      throw UsageError("-o " + output +
                       ": holds one image; plan splits frame sequences and videos");
    if (job.output.kind == OutputKind::discard ||
        (job.output.kind == OutputKind::video &&
         job.output.video == hostsim::media::VideoFormat::stream))
      throw UsageError("-o " + output + ": is not a file; plan splits frame sequences and videos");
    guardOutputs(job.output, job.frames, readFrom, overwrite);
  }
  return prepared;
}

// The join of one audio file's chunks.
Entry joinEntry(const PlanOptions& o, const RenderRequest& options, const RenderJob& job,
                const std::vector<std::string>& parts) {
  Entry join{"join", {o.program, "join", "-y"}, {}};
  join.argv.insert(join.argv.end(), parts.begin(), parts.end());
  join.argv.insert(
      join.argv.end(),
      {"-o", job.output.path.string(), "--frames",
       std::to_string(job.frames.first) + "-" + std::to_string(job.frames.last), "--fps",
       std::to_string(job.timebase.fps.num) + "/" + std::to_string(job.timebase.fps.den), "--size",
       std::to_string(job.width) + "x" + std::to_string(job.height)});
  if (job.output.kind == OutputKind::video)
    join.argv.insert(join.argv.end(), {"--audio", options.audio.string()});
  else
    join.argv.insert(join.argv.end(),
                     {"--depth", std::to_string(static_cast<int>(job.output.depth))});
  join.fields = {{"audio", jsonName(options.audio.string())},
                 {"output", jsonName(job.output.path.string())},
                 {"parts", jsonNames(parts)}};
  return join;
}

// The chunks of one audio file's output (of one of its sizes) and its join.
void planAudio(const PlanOptions& o, const RenderRequest& options, const RenderJob& job,
               const std::vector<std::string>& renderFlags, Claims& claims,
               std::vector<Entry>& renders, std::vector<Entry>& joins) {
  const std::vector<FrameRange> chunks =
      o.chunks > 0 ? splitByCount(job.frames, o.chunks)
                   : splitBySeconds(job.frames, o.chunkSeconds, job.timebase.fps);
  const bool video = job.output.kind == OutputKind::video;
  const int digits =
      std::max<int>(6, static_cast<int>(std::to_string(job.timebase.frames - 1).size()));
  const fs::path& output = job.output.path;
  const fs::path partsFolder =
      !o.parts.empty() ? o.parts : output.parent_path() / (output.stem().string() + ".parts");
  const std::string audio = options.audio.string();

  std::vector<std::string> parts;
  for (const FrameRange& chunk : chunks) {
    fs::path target = output;
    if (video) {
      target = partsFolder / (output.stem().string() + "." + padded(chunk.first, digits) + "-" +
                              padded(chunk.last, digits) + output.extension().string());
      requireNameFits(target, "-o " + output.string() + ": its part " + target.string());
      claims.claim(target, options.audio);
      parts.push_back(target.string());
    }
    Entry e{"render",
            {o.program, "render", audio, "-o", target.string(), "--range",
             std::to_string(chunk.first) + "-" + std::to_string(chunk.last)},
            {}};
    e.argv.insert(e.argv.end(), renderFlags.begin(), renderFlags.end());
    // Parts encoded with their own sound would carry an AAC priming gap into every seam;
    // the join muxes the sound once over the whole picture instead.
    e.argv.push_back("--chunk");
    e.fields = {{"audio", jsonName(audio)},
                {"output", jsonName(output.string())},
                {"part", jsonName(target.string())},
                {"frames", {chunk.first, chunk.last}}};
    renders.push_back(std::move(e));
  }
  Entry join = joinEntry(o, options, job, parts);
  if (video) {
    // Every part carries the plan's mark, so a part from anywhere else is refused by the join.
    std::vector<std::string> words = join.argv;
    words.insert(words.end(), renderFlags.begin(), renderFlags.end());
    const std::string mark = planMark(options.audio, words);
    for (size_t k = renders.size() - chunks.size(); k < renders.size(); ++k)
      renders[k].argv.push_back("--plan-id=" + mark);
    join.argv.insert(join.argv.end(), {"--plan-id", mark});
  }
  joins.push_back(std::move(join));
}

} // namespace

void runPlan(const PlanOptions& o, const RenderRequest& render, const hostsim::Module& module,
             std::ostream& out) {
  if ((o.chunks > 0) == !o.chunkSeconds.empty())
    throw UsageError("plan: give --chunks N or --chunk-seconds S (one of them)");
  std::vector<fs::path> given = {render.audio};
  given.insert(given.end(), o.more.begin(), o.more.end());
  const std::vector<fs::path> inputs = expandInputs(given);
  if (inputs.size() > 1 && render.output.string().find("{name}") == std::string::npos)
    throw UsageError("-o " + render.output.string() +
                     ": several audio files need {name} in the output, e.g. renders/{name}.mp4");

  std::vector<Entry> renders, joins;
  Claims claims(render.output);
  for (const fs::path& audio : inputs) {
    RenderRequest request = render;
    request.audio = audio;
    request.output = outputFor(render.output, audio);
    const PreparedRender prepared = preparedFor(std::move(request), module, render.overwrite);
    const std::vector<FrameSize>& sizes = prepared.request->sizes;
    for (size_t i = 0; i < prepared.jobs.size(); ++i) {
      claims.claim(prepared.jobs[i].output.path, audio);
      // Each size is a render of its own: its chunks name it.
      std::vector<std::string> flags = chunkFlags(render);
      if (prepared.jobs.size() > 1)
        flags.push_back("--size=" + std::to_string(sizes[i].width) + "x" +
                        std::to_string(sizes[i].height));
      planAudio(o, *prepared.request, prepared.jobs[i], flags, claims, renders, joins);
    }
  }
  renders.insert(renders.end(), std::make_move_iterator(joins.begin()),
                 std::make_move_iterator(joins.end()));
  printPlan(renders, o, out);
}

} // namespace sonotrace

namespace sonotrace {

void makeChunkFolder(const OutputPlan& output) {
  if (output.kind != OutputKind::video) return; // a frames folder named by -o is made anyway
  const fs::path folder = output.path.parent_path();
  std::error_code ec;
  if (folder.empty() || fs::exists(folder, ec)) return;
  const fs::path parent = folder.parent_path().empty() ? fs::path(".") : folder.parent_path();
  if (fs::is_directory(parent, ec)) fs::create_directory(folder, ec);
}

} // namespace sonotrace

namespace sonotrace {
namespace {

class PlanRun final : public CommandRun {
public:
  PlanRun(CLI::App& app, const ParamModel& declared) {
    flags_.declare(app, declared);
    addPlanOptions(app, options_);
  }
  int run(const CommandCall& call) override {
    const RenderRequest request = flags_.request(*call.declared, call.afterDashes);
    requireAudioAndOutput(request, "plan");
    runPlan(options_, request, *call.module, std::cout);
    return 0;
  }

private:
  RenderFlags flags_;
  PlanOptions options_;
};

} // namespace

const Command kPlanCommand{"plan",
                           "Split renders into chunks for a job runner: prints one render "
                           "command per chunk, then the joins",
                           true, [](CLI::App& app, const ParamModel* declared) {
                             return std::unique_ptr<CommandRun>(
                                 std::make_unique<PlanRun>(app, *declared));
                           }};

} // namespace sonotrace
