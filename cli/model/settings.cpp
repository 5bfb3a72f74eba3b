#include "model/settings.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "base/color.h"
#include "base/errors.h"
#include "model/track.h"

namespace sonotrace {
namespace {

using nlohmann::json;
using Form = RenderSetting::Form;

constexpr int64_t kMaxJobs = 1024;

// A counted setting: the text, checked, into an int member.
template <int RenderOptions::*member, int64_t min, int64_t max>
void applyCount(RenderOptions& o, const std::string& text, const std::string& where,
                const char* what) {
  int64_t v = 0;
  if (!parseCount(text, min, max, v))
    throw UsageError(where + ": expected " + what + ", " + std::to_string(min) + " to " +
                     std::to_string(max));
  o.*member = static_cast<int>(v);
}

bool isOn(const std::string& text) {
  return text == "on";
}

const std::vector<RenderSetting> kSettings = {
    {"AUDIO", "audio",
     "Audio file (WAV, AIFF, FLAC, MP3, Ogg, Opus, M4A, MP4...); a name starting with - goes "
     "after --",
     Form::file, [](RenderOptions& o, const std::string& t, const std::string&) { o.audio = t; }},
    {"-o,--output", "output",
     "A folder or name_%05d.png: PNG frames; name_%05d.exr: EXR frames; .mp4, .mov, .webm: video "
     "with the audio; .svg or a .png/.exr file: the frame at --time",
     Form::file, [](RenderOptions& o, const std::string& t, const std::string&) { o.output = t; }},
    {"--project", nullptr,
     "JSON project holding the render: any of these settings and the effect's parameters by the "
     "flags' names (without --), each parameter a value or keyframes [{\"time\": seconds, "
     "\"value\": ...}]; flags given as well override it. A name without a folder or extension is "
     "one of the presets",
     Form::file, [](RenderOptions& o, const std::string& t, const std::string&) { o.project = t; }},
    {"--fps", "fps", "Frames per second: 30, 25, 23.976, 29.97, 30000/1001... (default 30)",
     Form::text, [](RenderOptions& o, const std::string& t, const std::string&) { o.fps = t; }},
    {"--range", "range",
     "Frames A-B (inclusive), A- or A; times as 5s, 1:23.5 or 01:02:03.25 end it exclusively "
     "(default: all frames)",
     Form::text, [](RenderOptions& o, const std::string& t, const std::string&) { o.range = t; }},
    {"--time", "time",
     "The frame of a one-image output: a frame number, or a time 5s, 1:23.5, 01:02:03.25 "
     "(default 0)",
     Form::text, [](RenderOptions& o, const std::string& t, const std::string&) { o.time = t; }},
    {"--size", "size", "Layer size WIDTHxHEIGHT (default 1920x1080)", Form::text,
     [](RenderOptions& o, const std::string& t, const std::string&) { o.size = t; }},
    {"--background", "background",
     "What lies under the layer, shown by every output through the waveform's transparent "
     "pixels: a colour (#rrggbb, #rrggbbaa, a CSS name), a picture (PNG, JPEG, WebP, TIFF...) "
     "or a video, played in step with the frames and held on its last frame (default: nothing, "
     "an overlay with alpha)",
     Form::fileOrColor,
     [](RenderOptions& o, const std::string& t, const std::string&) { o.background = t; }},
    {"--background-fit", "background-fit",
     "How a --background or --layer picture fills the frame: cover (default; cropped), contain "
     "(whole, transparent around it), stretch, or center (its own size)",
     Form::text,
     [](RenderOptions& o, const std::string& t, const std::string& where) {
       (void)parsePictureFit(t, where);
       o.backgroundFit = t;
     }},
    {"--layer", "layer",
     "The layer the effect is applied to, what --composite-on-original draws over: a colour or "
     "a picture (default transparent)",
     Form::fileOrColor,
     [](RenderOptions& o, const std::string& t, const std::string&) { o.layer = t; }},
    {"--title", "title", "A title over the frame, top centre (bold, 1/15 of the frame's height)",
     Form::text, [](RenderOptions& o, const std::string& t, const std::string&) { o.title = t; }},
    {"--captions", "captions",
     "Captions at the bottom centre, the spoken word highlighted: an .srt, .vtt, .ass/.ssa, "
     ".lrc or .json word list, or a plain .txt transcript aligned to the audio first",
     Form::file,
     [](RenderOptions& o, const std::string& t, const std::string&) { o.captions = t; }},
    {"--opacity", "opacity",
     "The layer's opacity over what lies under it, in percent: 0 to 100 (default), or keyframes "
     "TIME=PERCENT,... (0=0,1s=100 fades in over a second)",
     Form::keyframes,
     [](RenderOptions& o, const std::string& t, const std::string& where) {
       (void)parseOpacity(t, where);
       o.opacity = t;
     }},
    {"--path-svg", "path-svg",
     "Take the path from this SVG file: its only shape, or the one --path-id names; one waveform "
     "along each subpath",
     Form::file, [](RenderOptions& o, const std::string& t, const std::string&) { o.pathSvg = t; }},
    {"--path-id", "path-id", "Element id of the shape in --path-svg", Form::text,
     [](RenderOptions& o, const std::string& t, const std::string&) { o.pathId = t; }},
    {"--path-fit", "path-fit",
     "Fit the path to the frame: none (where the document or the data puts it; default), "
     "contain or cover (scaled about its centre, within --path-margin)",
     Form::text,
     [](RenderOptions& o, const std::string& t, const std::string& where) {
       if (t != "none" && t != "contain" && t != "cover")
         throw UsageError(where + ": expected none, contain or cover");
       o.pathFit = t;
     }},
    {"--path-margin", "path-margin",
     "Pixels kept free on every side by --path-fit contain or cover (default 0)", Form::text,
     [](RenderOptions& o, const std::string& t, const std::string& where) {
       int64_t v = 0;
       if (!parseCount(t, 0, 16384, v)) throw UsageError(where + ": expected pixels, 0 to 16384");
       o.pathMargin = static_cast<double>(v);
     }},
    {"--depth", "depth",
     "Bits per channel: 8 or 16 for PNG (default 8), 32 (default) or 16 (half) for EXR; video: "
     "the render depth "
     "(default 16 for .mov, else 8)",
     Form::text,
     [](RenderOptions& o, const std::string& t, const std::string& where) {
       if (t != "8" && t != "16" && t != "32") throw UsageError(where + ": expected 8, 16 or 32");
       o.depth = std::stoi(t);
     }},
    {"--exr-compression", "exr-compression",
     "EXR frames: none, rle, zip (deflate at its fastest; default), zip-small or piz, all lossless",
     Form::text,
     [](RenderOptions& o, const std::string& t, const std::string& where) {
       const auto compression = hostsim::media::exrCompressionNamed(t);
       if (!compression) throw UsageError(where + ": expected none, rle, zip, zip-small or piz");
       o.exrCompression = *compression;
     }},
    {"--protocol", "protocol", "Render command: smart or classic (default smart)", Form::text,
     [](RenderOptions& o, const std::string& t, const std::string&) { o.protocol = t; }},
    {"--draft", "draft", "Low render quality (faster)", Form::toggle,
     [](RenderOptions& o, const std::string& t, const std::string&) { o.draft = isOn(t); }},
    {"--pixel-aspect", "pixel-aspect", "Pixel aspect ratio N:D (default 1:1)", Form::text,
     [](RenderOptions& o, const std::string& t, const std::string&) { o.pixelAspect = t; }},
    {"--downsample", "downsample", "Render at 1/N of the size on both axes (a preview)", Form::text,
     [](RenderOptions& o, const std::string& t, const std::string& w) {
       applyCount<&RenderOptions::downsample, 1, 64>(o, t, w, "a factor");
     }},
    {"-j,--jobs", "jobs", "Frames rendered at once (default: every processor)", Form::text,
     [](RenderOptions& o, const std::string& t, const std::string& w) {
       applyCount<&RenderOptions::jobs, 1, kMaxJobs>(o, t, w, "a number of frames");
     }},
    {"-q,--quiet", "quiet", "No progress line", Form::toggle,
     [](RenderOptions& o, const std::string& t, const std::string&) { o.quiet = isOn(t); }},
    {"-y", nullptr, "Overwrite outputs that exist without asking", Form::toggle,
     [](RenderOptions& o, const std::string& t, const std::string&) {
       if (isOn(t)) o.overwrite = Overwrite::always;
     }},
    {"-n", nullptr, "Never overwrite outputs that exist: stop instead", Form::toggle,
     [](RenderOptions& o, const std::string& t, const std::string&) {
       if (isOn(t)) o.overwrite = Overwrite::never;
     }},
    {"--chunk", nullptr,
     "One chunk of a plan (sonotrace plan writes it): a video without sound, its folder made, "
     "an earlier attempt replaced",
     Form::toggle,
     [](RenderOptions& o, const std::string& t, const std::string&) { o.chunk = isOn(t); }},
    {"--plan-id", nullptr,
     "The plan a chunk belongs to (sonotrace plan writes it), kept in the part for join to check",
     Form::text, [](RenderOptions& o, const std::string& t, const std::string&) { o.planId = t; }},
};

// A project's value for a setting, as the flag's text.
std::string settingText(const RenderSetting& s, const json& value, const std::string& where,
                        const std::filesystem::path& baseDir) {
  if (s.form == Form::toggle) {
    if (!value.is_boolean()) throw UsageError(where + ": expected true or false");
    return value.get<bool>() ? "on" : "off";
  }
  std::string text;
  if (s.form == Form::keyframes && value.is_array()) {
    // The keyframes as the flag writes them.
    for (size_t i = 0; i < value.size(); ++i) {
      const json& k = value[i];
      if (!k.is_object() || k.size() != 2 || !k.contains("time") || !k.contains("value") ||
          !(k["time"].is_number() || k["time"].is_string()) || !k["value"].is_number())
        throw UsageError(where + "[" + std::to_string(i) +
                         "]: expected a keyframe {\"time\": seconds, \"value\": number}");
      if (i) text += ',';
      text.append(k["time"].is_string() ? k["time"].get<std::string>() : k["time"].dump())
          .append("=")
          .append(k["value"].dump());
    }
    return text;
  }
  if (value.is_string())
    text = value.get<std::string>();
  else if (value.is_number_integer() || value.is_number_float())
    text = value.dump();
  else
    throw UsageError(where + ": expected a text or a number");
  const bool file = s.form == Form::file || (s.form == Form::fileOrColor && !parseColor(text));
  if (file && !text.empty() && std::filesystem::path(text).is_relative())
    text = (baseDir / text).string();
  return text;
}

} // namespace

const std::vector<RenderSetting>& renderSettings() {
  return kSettings;
}

void applySetting(const RenderSetting& s, RenderOptions& o, const std::string& text,
                  const std::string& where) {
  s.apply(o, text, where);
  const bool file = s.form == Form::file || (s.form == Form::fileOrColor && !parseColor(text));
  if (file && s.key && std::string_view(s.key) != "output" && !text.empty() && text != "-")
    o.inputFiles.emplace_back(text);
}

std::vector<std::string> projectKeys(const ParamModel& model) {
  std::vector<std::string> keys;
  for (const RenderSetting& s : kSettings)
    if (s.key) keys.emplace_back(s.key);
  for (const ParamInfo* p : model.settable()) keys.push_back(p->key);
  return keys;
}

void loadRenderProject(const std::filesystem::path& file, RenderOptions& options, ParamModel& model,
                       const std::set<std::string>& flagKeys) {
  loadRenderProjectJson(readProjectFile(file), file.string(), file.parent_path(), options, model,
                        flagKeys);
}

void loadRenderProjectJson(const json& project, const std::string& name,
                           const std::filesystem::path& baseDir, RenderOptions& options,
                           ParamModel& model, const std::set<std::string>& flagKeys) {
  if (!project.is_object())
    throw UsageError(name + ": expected an object of settings, e.g. {\"fps\": 25, "
                            "\"displayed-samples\": 200}");
  for (const auto& item : project.items()) {
    const std::string& key = item.key();
    const json& value = item.value();
    const std::string where = name + ": \"" + key + "\"";
    const auto setting = std::find_if(kSettings.begin(), kSettings.end(),
                                      [&](const auto& s) { return s.key && key == s.key; });
    if (setting != kSettings.end()) {
      // Checked even when a flag overrides it, so a project never holds a value it cannot use.
      RenderOptions overridden;
      applySetting(*setting, flagKeys.count(key) ? overridden : options,
                   settingText(*setting, value, where, baseDir), where);
      continue;
    }
    if (model.setFromJson(key, value, name, baseDir)) continue;
    std::string message = where + ": unknown key";
    if (const std::string near = nearestName(key, projectKeys(model)); !near.empty())
      message += "; did you mean \"" + near + "\"?";
    else
      message += "; the keys are " + quotedList(projectKeys(model));
    throw UsageError(message);
  }
}

hostsim::media::PictureFit parsePictureFit(const std::string& text, const std::string& where) {
  using hostsim::media::PictureFit;
  if (text == "cover") return PictureFit::cover;
  if (text == "contain") return PictureFit::contain;
  if (text == "stretch") return PictureFit::stretch;
  if (text == "center") return PictureFit::center;
  throw UsageError(where + ": expected cover, contain, stretch or center");
}

std::string nearestName(std::string_view word, const std::vector<std::string>& candidates) {
  // Levenshtein distance over one rolling row; names are short.
  const auto distance = [](std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        const size_t up = row[j];
        const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                          std::tolower(static_cast<unsigned char>(b[j - 1]));
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
        diagonal = up;
      }
    }
    return row[b.size()];
  };
  if (word.size() > 64) return "";
  std::string best;
  size_t bestDistance = 0;
  for (const std::string& c : candidates) {
    const size_t d = distance(word, c);
    if (best.empty() || d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  // Close enough to be a slip: a third of the word's letters, and at least one.
  if (best.empty() || bestDistance > std::max<size_t>(1, std::min(word.size(), best.size()) / 3))
    return "";
  return best;
}

bool parseCount(std::string_view text, int64_t min, int64_t max, int64_t& out) {
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return false;
  out = v;
  return true;
}

} // namespace sonotrace
