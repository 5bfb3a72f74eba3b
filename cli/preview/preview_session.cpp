#include "preview/preview_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include <hostsim/error.h>
#include <hostsim/host.h>
#include <hostsim/media/atomic_file.h>
#include <hostsim/media/audio_file.h>
#include <hostsim/media/image_file.h>
#include <hostsim/media/svg.h>

#include "base/color.h"
#include "base/errors.h"
#include "model/layer_types.h"
#include "model/settings.h"
#include "run/render.h"
#include "run/session.h"

namespace sonotrace {
namespace {

using nlohmann::json;
using phonarc::ParamType;
namespace fs = std::filesystem;

// Fixed sliders keep their bounds as 16.16 fixed-point integers, so a raw 98304 stands for 1.5.
constexpr double kFixedOne = 65536.0;

// What the page's size picker offers first, one of each aspect (in the aspects' order).
constexpr const char* kSuggestedSizes[] = {"1080x1080", "1080x1920", "1920x1080"};

// How the page offers a property: by the declared type, or by the kind the command gave a layer
// property of its own ("length", "fill", "file", ...; the page offers an unknown kind as text).
std::string typeWord(const ParamInfo& entry) {
  if (entry.ownKind) return entry.ownKind->typeName;
  switch (entry.type) {
  case ParamType::intSlider:
    return "int";
  case ParamType::fixedSlider:
  case ParamType::floatSlider:
    return "number";
  case ParamType::checkbox:
    return "checkbox";
  case ParamType::color:
    return "color";
  case ParamType::point:
    return "point";
  case ParamType::popup:
    return "popup";
  case ParamType::path:
    return "path";
  default:
    return "other";
  }
}

json declarationJson(const ParamModel& model, const ParamInfo& entry) {
  json d{{"key", entry.key},
         {"name", entry.name},
         {"type", typeWord(entry)},
         {"keyframeable", entry.kind().keyframeable},
         {"default", model.valueJson(entry, entry.defaultValue())},
         {"accepts", entry.accepted()}};
  const auto& u = entry.decl.u;
  const auto range = [&](double validMin, double validMax, double sliderMin, double sliderMax,
                         int precision) {
    d["valid"] = {validMin, validMax};
    d["slider"] = {sliderMin, sliderMax};
    d["step"] = std::pow(10.0, -std::clamp(precision, 0, 6));
  };
  if (entry.ownKind) return d; // a kind of the command's own has no declared range
  switch (entry.type) {
  case ParamType::intSlider:
    range(u.intSlider.validMin, u.intSlider.validMax, u.intSlider.sliderMin, u.intSlider.sliderMax,
          0);
    break;
  case ParamType::fixedSlider:
    range(u.fixedSlider.validMin / kFixedOne, u.fixedSlider.validMax / kFixedOne,
          u.fixedSlider.sliderMin / kFixedOne, u.fixedSlider.sliderMax / kFixedOne,
          u.fixedSlider.precision);
    break;
  case ParamType::floatSlider:
    range(u.floatSlider.validMin, u.floatSlider.validMax, u.floatSlider.sliderMin,
          u.floatSlider.sliderMax, u.floatSlider.precision);
    break;
  case ParamType::popup:
    d["choices"] = entry.choices;
    break;
  default:
    break;
  }
  return d;
}

// A layer type as the page offers it: its properties as the effect's parameters are described,
// and which of them place the layer on the frame (dragged there).
json layerTypeJson(const LayerType& type, const ParamModel& declared) {
  const ParamModel properties = type.properties(declared);
  json list = json::array();
  for (const ParamInfo* entry : properties.settable())
    list.push_back(declarationJson(properties, *entry));
  json t{{"name", type.name}, {"help", type.help}, {"properties", std::move(list)}};
  const ParamInfo *x = properties.find("x"), *y = properties.find("y");
  if (x && y && &x->kind() == &y->kind()) t["position"] = {"x", "y"};
  return t;
}

// Every layer's values at `seconds` on a frame of `size`, by id, as a project writes them.
json layerValues(const RenderRequest& request, FrameSize size, double seconds) {
  json all = json::object();
  for (const LayerRequest& layer : request.layers) {
    const ParamModel values = layer.valuesFor(size);
    json& shown = all[layer.id] = json::object();
    for (const ParamInfo* entry : values.settable())
      shown[entry->key] = values.valueJson(*entry, values.valueAt(entry->index, seconds));
  }
  return all;
}

// WAV numbers are little-endian, so the low byte goes first: 0x1234 is stored as 34 12. put32
// keeps the same order by writing its low half first.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::vector<uint8_t> wavBytes(const hostsim::AudioClip& clip) {
  const uint64_t dataBytes = uint64_t{clip.samples.size()} * 2;
  // The RIFF size field has 32 bits and counts the 36 header bytes that follow it as well as the
  // samples. A longer clip would wrap that field, so it is refused before any memory is reserved.
  if (dataBytes > 0xFFFFFFFFull - 36)
    throw Failure("the audio is too long for the page to play (over 6 hours)");
  std::vector<uint8_t> out;
  out.reserve(44 + dataBytes);
  const auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  tag("RIFF");
  put32(out, static_cast<uint32_t>(36 + dataBytes));
  tag("WAVE");
  tag("fmt ");
  put32(out, 16);
  put16(out, 1); // PCM
  put16(out, 2);
  put32(out, hostsim::kAudioRate);
  // Bytes per second: one stereo frame is two channels of two bytes, 4 in all, which is also the
  // block size written next.
  put32(out, hostsim::kAudioRate * 4);
  put16(out, 4);
  put16(out, 16);
  tag("data");
  put32(out, static_cast<uint32_t>(dataBytes));
  // The cast to unsigned keeps the two's complement bits, so -2 is written as FE FF.
  for (int16_t s : clip.samples) put16(out, static_cast<uint16_t>(s));
  return out;
}

// A float frame as the page can show it: 8 bits, straight alpha, nearest.
hostsim::Image to8Bit(const hostsim::Image& in) {
  hostsim::Image out(in.width(), in.height(), hostsim::Depth::bits8);
  // Scales 0..1 to 0..255 and clamps what a float frame may hold outside that range: 0.5 becomes
  // 128, 1.7 becomes 255 and -0.2 becomes 0.
  const auto q = [](float v) {
    return static_cast<uint8_t>(std::clamp(std::lround(double(v) * 255.0), 0L, 255L));
  };
  for (int y = 0; y < in.height(); ++y)
    for (int x = 0; x < in.width(); ++x) {
      const auto& p = in.at<phonarc::PixelF>(x, y);
      out.at<phonarc::Pixel8>(x, y) = {q(p.alpha), q(p.red), q(p.green), q(p.blue)};
    }
  return out;
}

// Gives a path one spelling, so that "a/../b.svg" and "b.svg" match when compared or looked up in
// files_. The work is done on the text alone, so the file need not exist.
fs::path normalized(const fs::path& p) {
  return fs::absolute(p).lexically_normal();
}

std::set<fs::path> normalizedFiles(const RenderRequest& request) {
  std::set<fs::path> files;
  for (const fs::path& file : filesRead(request)) files.insert(normalized(file));
  return files;
}

} // namespace

PreviewSession::PreviewSession(const PreviewOptions& options, const hostsim::Module& module,
                               const ParamModel& declared)
    : module_(module), declared_(declared), effect_(options.start.effect),
      declaredOf_(options.start.declaredOf ? options.start.declaredOf : effectDeclarations()) {
  if (!options.project.empty()) {
    projectFile_ = normalized(options.project);
    preset_ = options.preset;
    baseDir_ = projectFile_.parent_path();
    std::error_code ec;
    if (fs::exists(projectFile_, ec)) {
      seenExists_ = true;
      seenTime_ = fs::last_write_time(projectFile_, ec);
      seenSize_ = fs::file_size(projectFile_, ec);
    }
  } else {
    baseDir_ = fs::current_path();
  }
  const RenderRequest& start = options.start;
  if (start.audio.empty())
    throw UsageError("preview: no AUDIO file given (as the argument, or \"audio\" in the project)");
  audioFile_ = normalized(start.audio);
  try {
    audio_ =
        std::make_shared<const hostsim::AudioClip>(hostsim::media::decodeAudioFile(audioFile_));
  } catch (const hostsim::HostError& e) {
    throw Failure(e.what());
  }
  files_ = normalizedFiles(start);
  start_ = projectJson(start, baseDir_);
  // The first frame, so that a setting or file that cannot be used stops the command here.
  (void)renderFrame(json{{"time", 0}, {"project", start_}});
  wav_ = wavBytes(*audio_);
}

RenderRequest PreviewSession::newRequest() const {
  RenderRequest r = makeRequest(declared_, effect_);
  r.declaredOf = declaredOf_;
  return r;
}

RenderRequest PreviewSession::check(const json& project) const {
  RenderRequest r = newRequest();
  readProject(r, project, "page", baseDir_, Origin::Source::page);
  if (!r.audio.empty() && normalized(r.audio) != audioFile_)
    throw UsageError("page: \"audio\": the preview plays " + audioFile_.string() +
                     "; start it again for another sound");
  const std::lock_guard lock(mutex_);
  // Every refusal reads the same whether the file exists or not: nothing on disk is looked at.
  for (const fs::path& file : normalizedFiles(r))
    if (!files_.count(file))
      throw UsageError("page: " + file.string() +
                       ": the preview reads only the files named on its command line or in its "
                       "project file (drop an SVG file on the page to take its path)");
  return r;
}

void PreviewSession::allowFilesOf(const json& project) {
  RenderRequest r = newRequest();
  readProject(r, project, projectFile_.string(), baseDir_);
  const std::set<fs::path> files = normalizedFiles(r);
  const std::lock_guard lock(mutex_);
  files_.insert(files.begin(), files.end());
}

json PreviewSession::describe() const {
  json types = json::array();
  for (const LayerType& type : layerTypes()) {
    if (!type.effect || type.name == effect_) {
      types.push_back(layerTypeJson(type, declared_));
      continue;
    }
    try { // another effect's layers, offered when its module is there
      types.push_back(layerTypeJson(type, declaredOf_(type.name)));
    } catch (const Failure&) {
    }
  }
  json d{{"audio",
          {{"name", audioFile_.filename().string()},
           {"seconds", hostsim::media::audioDurationSeconds(*audio_)}}},
         {"layerTypes", std::move(types)},
         {"defaultLayer", {{"id", kDefaultLayerId}, {"type", effect_}}},
         {"aspects", kAspectNames},
         {"suggestedSizes", kSuggestedSizes},
         {"controls", settingControls()},
         {"projectFile",
          projectFile_.empty() || preset_ ? json(nullptr) : json(projectFile_.string())}};
  if (preset_) d["preset"] = projectFile_.stem().string();
  const std::lock_guard lock(mutex_);
  d["project"] = start_;
  d["version"] = version_;
  // The files a layer may name, as a project beside baseDir_ names them.
  json files = json::array();
  for (const fs::path& file : files_)
    if (file != audioFile_ && file != projectFile_)
      files.push_back(file.lexically_proximate(baseDir_).string());
  d["files"] = std::move(files);
  return d;
}

struct PreviewSession::Prepared {
  PreparedRender render;
  JobLayers layers;
  FrameComposer composer;
  explicit Prepared(PreparedRender r)
      : render(std::move(r)), layers(render.job()), composer(render.job(), layers) {}
};

PreviewSession::~PreviewSession() = default;

// The render of `project` at `size` (one of its sizes; empty: the first), prepared again only
// when either changed, from the pictures and paths earlier projects opened. Holds frameMutex_.
PreviewSession::Prepared& PreviewSession::preparedFor(const json& project,
                                                      const std::string& size) const {
  std::string key = size + "\n" + project.dump();
  if (prepared_ && key == preparedFor_) return *prepared_;
  prepared_.reset();
  RenderRequest r = check(project);
  r.audio = audioFile_;
  r.decodedAudio = audio_;
  // Never written: the name only picks the render depth as `render -o` would.
  r.output = r.depth == 32 ? "preview.exr" : "preview.png";
  r.range.clear();
  r.time.clear();
  r.origins.clear();
  r.jobs = 1;
  r.quiet = true;
  r.sizes = {shownSize(r.sizes, size)}; // one size at a time, the page's choice
  if (r.sizes.front().width == 0) r.sizes.clear();
  prepared_ = std::make_unique<Prepared>(prepareRender(std::move(r), module_, &cache_));
  preparedFor_ = std::move(key);
  return *prepared_;
}

// The size of `sizes` the page asked for ("WxH"), or the first; a project without sizes has the
// render's own choice (marked by a zero size), whatever was asked.
FrameSize PreviewSession::shownSize(const std::vector<FrameSize>& sizes, const std::string& asked) {
  if (sizes.empty()) return {};
  if (asked.empty()) return sizes.front();
  const auto [width, height] = parseSize(asked, "page: \"size\"");
  const FrameSize wanted{width, height};
  if (std::find(sizes.begin(), sizes.end(), wanted) == sizes.end())
    throw UsageError("page: \"size\" " + asked + ": not one of the project's sizes");
  return wanted;
}

PreviewFrame PreviewSession::renderFrame(const json& request, std::function<bool()> stopped) const {
  if (!request.is_object() || !request.contains("time") || !request["time"].is_number() ||
      !request.contains("project") || (request.contains("size") && !request["size"].is_string()))
    throw UsageError("expected {\"time\": seconds, \"project\": {...}, \"size\": \"WxH\"}");
  const double seconds = request["time"].get<double>();
  if (!std::isfinite(seconds) || seconds < 0)
    throw UsageError("time " + request["time"].dump() + ": expected seconds from 0");

  const std::lock_guard lock(frameMutex_);
  Prepared& prepared = preparedFor(request["project"], request.value("size", std::string()));
  RenderJob& job = prepared.render.job();
  job.stopped = std::move(stopped);
  const Timebase& tb = job.timebase;
  // The frame showing this instant; the small allowance keeps k / fps itself on frame k. A time
  // past the end is the last frame, as in render, and is never converted beyond it.
  const double exact = seconds * double(tb.fps.num) / double(tb.fps.den) + 1e-6;
  const int64_t last = tb.frames - 1;
  const int64_t frame =
      exact >= double(last) ? last : std::max<int64_t>(0, static_cast<int64_t>(std::floor(exact)));

  PreviewFrame result;
  const auto start = std::chrono::steady_clock::now();
  const hostsim::Image* shown = nullptr;
  try {
    shown = &prepared.composer.render(frame);
  } catch (...) {
    job.stopped = {};
    prepared_.reset(); // a frame stopped part way leaves nothing half done for the next
    throw;
  }
  job.stopped = {};
  result.renderMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  result.png = png_.encode(shown->depth() == hostsim::Depth::bits32 ? to8Bit(*shown) : *shown);
  result.frame = frame;
  result.rate = tb.fps;
  result.width = job.width;
  result.height = job.height;
  const FrameSize full{job.fullWidth, job.fullHeight};
  result.aspect = kAspectNames[static_cast<size_t>(aspectOf(full))];
  result.values = layerValues(*prepared.render.request, full, tb.seconds(frame));
  return result;
}

json PreviewSession::readProjectFile(std::string& error) const {
  try {
    json project = sonotrace::readProjectFile(projectFile_); // bounded, with the command's messages
    RenderRequest r = newRequest();
    readProject(r, project, projectFile_.string(), baseDir_);
    return project;
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

json PreviewSession::projectState() {
  std::unique_lock lock(mutex_);
  if (projectFile_.empty()) return {{"version", version_}, {"project", nullptr}};
  std::error_code ec;
  const bool exists = fs::exists(projectFile_, ec);
  const auto time = exists ? fs::last_write_time(projectFile_, ec) : fs::file_time_type{};
  const uintmax_t size = exists ? fs::file_size(projectFile_, ec) : 0;
  // Size is compared as well as time, since two writes can fall within one tick of the file clock.
  // A missing file gives the same zero time and size as the initial members, so its absence at the
  // start is not a change.
  if (exists != seenExists_ || time != seenTime_ || size != seenSize_) {
    seenExists_ = exists;
    seenTime_ = time;
    seenSize_ = size;
    ++version_;
    diskState_ = {{"project", nullptr}};
    if (exists) {
      // Released because allowFilesOf locks the same non-recursive mutex and would otherwise
      // deadlock; other requests also need not wait for the disk.
      lock.unlock();
      std::string error;
      json project = readProjectFile(error);
      // What the user wrote into the project file is theirs to name.
      if (error.empty()) allowFilesOf(project);
      lock.lock();
      diskState_ =
          error.empty() ? json{{"project", project}} : json{{"project", nullptr}, {"error", error}};
      // A file that cannot be read leaves start_ at the last good project, so a newly opened page
      // still has something to show.
      if (error.empty()) start_ = project;
    }
  }
  json state = diskState_;
  state["version"] = version_;
  return state;
}

json PreviewSession::saveProject(const json& project) {
  if (projectFile_.empty())
    throw UsageError("no project file to write: start the preview with --project FILE, or "
                     "download the project from the page");
  if (preset_)
    throw UsageError(projectFile_.string() +
                     " is a shipped preset and is not written over: save the project under a "
                     "new name");
  // Written back by the settings' own rows: what differs from the defaults, files relative to
  // the project's folder.
  const json saved = projectJson(check(project), baseDir_);
  const std::string text = saved.dump(2) + "\n";
  try {
    hostsim::media::writeFileAtomically(
        projectFile_, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  } catch (const hostsim::HostError& e) {
    throw Failure(e.what());
  }
  const std::lock_guard lock(mutex_);
  std::error_code ec;
  seenExists_ = true;
  seenTime_ = fs::last_write_time(projectFile_, ec);
  seenSize_ = fs::file_size(projectFile_, ec);
  ++version_;
  diskState_ = {{"project", saved}};
  start_ = saved;
  json state = diskState_;
  state["version"] = version_;
  return state;
}

std::string PreviewSession::svgPathData(std::string_view svg, std::string_view id,
                                        std::string_view name, std::string_view size) const {
  int32_t width = 1920, height = 1080;
  if (!size.empty()) std::tie(width, height) = parseSize(std::string(size), "size");
  // The name ends up in error messages, so it is cut to 200 bytes and control characters become
  // '?': a line break cannot split the message. The cast to unsigned char keeps UTF-8 bytes, which
  // may be negative as char, from being replaced.
  std::string shown(name.substr(0, 200));
  std::replace_if(
      shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
  if (shown.empty()) shown = "the dropped SVG";
  try {
    return pathData(hostsim::media::parseSvgShape(svg, id, width, height, shown));
  } catch (const hostsim::HostError& e) {
    // The SVG came with the request, so a parse error is the sender's to correct: as a UsageError
    // it is answered with 400.
    throw UsageError(e.what());
  }
}

} // namespace sonotrace
