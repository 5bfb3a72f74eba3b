/*
 * Turns setting texts and project JSON into checked members of a RenderRequest, and those members
 * back into text, JSON and control descriptions. Small structs with only static functions each
 * handle one kind of value, and row() binds such a struct to a member, giving plain function
 * pointers that fill the kSettings table. Callers reach the table through settingRows() or
 * findSetting() and then work through the row's pointers, while setSetting() also records where a
 * value came from. Bad input leaves as a UsageError that starts with the origin's place. The
 * edit-distance helpers at the end serve messages about unknown names.
 */
#include "model/settings.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/errors.h"
#include "base/numbers.h"
#include "model/layer_types.h"

namespace sonotrace {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace media = hostsim::media;

// One request that nobody has set anything on, built at the first call and kept. The rows'
// isDefault compares against its members, so a default changed in RenderRequest is followed here
// without a second list.
const RenderRequest& defaults() {
  static const RenderRequest request;
  return request;
}

// "[3]": an element's place, for messages.
std::string indexText(size_t i) {
  std::string text(1, '[');
  text.append(std::to_string(i)).push_back(']');
  return text;
}

// A project's scalar as the flag's text: a text as it stands, a number as written.
std::string scalarText(const json& value, const Origin& origin) {
  if (value.is_string()) return value.get<std::string>();
  // dump() gives the shortest text that reads back as the same number, so 23.976 reaches the
  // parser as "23.976" and passes the same checks as the flag. Booleans, null, arrays and objects
  // fall through to the error.
  if (value.is_number()) return value.dump();
  throw UsageError(origin.where() + ": expected a text or a number");
}

// A file named in a project is found beside it; "-" (standard input or output) stays as it is.
fs::path projectFile(const std::string& text, const fs::path& baseDir) {
  // An empty text has to stay empty: joined to the folder it would become the folder's own path,
  // and a setting left blank would then look like a named file.
  if (text.empty() || text == "-" || fs::path(text).is_absolute()) return text;
  return baseDir / text;
}

// A file as a project beside `baseDir` writes it.
std::string relativeText(const fs::path& file, const fs::path& baseDir) {
  // Without a base folder there is nothing to be relative to, so the path is written as it was
  // given.
  if (file.empty() || file == "-" || baseDir.empty()) return file.string();
  // The file is made absolute first because a relative path and an absolute base share no root to
  // compare. With base /p/show, /p/audio/a.wav becomes ../audio/a.wav. Where no relative form
  // exists, as between two Windows drives, lexically_proximate gives the full path back.
  return fs::absolute(file).lexically_normal().lexically_proximate(baseDir).string();
}

// --- value types: how a setting's text reads, writes and shows ------------------------------
//
// Each type gives parse (a flag's text) and text (back), and may override how a project holds
// it, which files it reads and how the page offers it.

template <class Self> struct Plain {
  // The defaults of a value type. Nothing is virtual: Self is the derived struct, so fromJson and
  // toJson here reach its own parse and text, and a derived struct replaces a function by
  // declaring one of the same name, which hides this one.
  static constexpr bool toggle = false;
  static auto fromJson(const json& value, const Origin& origin, const fs::path&) {
    return Self::parse(scalarText(value, origin), origin);
  }
  // Written as text by default, which fromJson takes back through scalarText and parse. Types that
  // suit a JSON number, boolean or list hide this with their own.
  template <class T> static json toJson(const T& v, const fs::path&) { return Self::text(v); }
  template <class T> static void reads(const T&, std::vector<fs::path>&) {}
  static json control() { return {{"type", "text"}}; }
};

// No check at all here, so a frame range or a time is kept as typed. A number in a project is
// taken too: "time": 12 is held as "12".
struct Text : Plain<Text> {
  static std::string parse(std::string_view text, const Origin&) { return std::string(text); }
  static std::string text(const std::string& v) { return v; }
};

// A file written (-o): never one of the files read.
struct OutputFile : Plain<OutputFile> {
  static fs::path parse(std::string_view text, const Origin&) { return fs::path(text); }
  // The word "null" is passed on as it stands instead of being placed beside the project, and
  // toJson writes it back the same way. A JSON null is something else: scalarText refuses it.
  static fs::path fromJson(const json& value, const Origin& origin, const fs::path& baseDir) {
    const std::string text = scalarText(value, origin);
    return text == "null" ? fs::path(text) : projectFile(text, baseDir);
  }
  static std::string text(const fs::path& v) { return v.string(); }
  static json toJson(const fs::path& v, const fs::path& baseDir) {
    return v == "null" ? v.string() : relativeText(v, baseDir);
  }
};

// Reads and writes like OutputFile, including the base folder rules, but reports its path as a
// file the request reads. Empty means not set, and "-" is a stream with no file to list, so both
// are left out.
struct InputFile : OutputFile {
  static void reads(const fs::path& v, std::vector<fs::path>& files) {
    if (!v.empty() && v != "-") files.push_back(v);
  }
  static json control() { return {{"type", "file"}}; }
};

struct Toggle : Plain<Toggle> {
  static constexpr bool toggle = true;
  static bool parse(std::string_view text, const Origin& origin) {
    // An empty text counts as on, so that a flag given bare and a flag given "on" read alike.
    if (text == "on" || text == "true" || text.empty()) return true;
    if (text == "off" || text == "false") return false;
    throw UsageError(origin.where() + ": expected on or off");
  }
  // Stricter than the flag: a project must hold a real true or false, and the text "on" is an
  // error there.
  static bool fromJson(const json& value, const Origin& origin, const fs::path&) {
    if (!value.is_boolean()) throw UsageError(origin.where() + ": expected true or false");
    return value.get<bool>();
  }
  static std::string text(bool v) { return v ? "on" : "off"; }
  static json toJson(bool v, const fs::path&) { return v; }
  static json control() { return {{"type", "toggle"}}; }
};

// A whole number from min to max, both included. The bounds are template arguments, so the check,
// the message and the page's control cannot drift apart. They must fit an int, because the result
// is narrowed with no further check.
template <int64_t min, int64_t max, const char* what> struct Count : Plain<Count<min, max, what>> {
  static int parse(std::string_view text, const Origin& origin) {
    const std::optional<int64_t> v = parseWhole(text, min, max);
    if (!v)
      throw UsageError(origin.where() + ": expected " + what + ", " + std::to_string(min) + " to " +
                       std::to_string(max));
    return static_cast<int>(*v);
  }
  static std::string text(int v) { return std::to_string(v); }
  static json toJson(int v, const fs::path&) { return v; }
  static json control() { return {{"type", "number"}, {"min", min}, {"max", max}, {"step", 1}}; }
};

template <class E> struct Named {
  const char* name;
  E value;
};

// One of a few names, each standing for a value of the member's type.
template <auto& table> struct Choice : Plain<Choice<table>> {
  using E = decltype(table[0].value);
  // Names match exactly, with case. A project may give a number where the name is made of digits:
  // 16 arrives from scalarText as "16" and finds that entry.
  static E parse(std::string_view text, const Origin& origin) {
    for (const auto& n : table)
      if (text == n.name) return n.value;
    throw UsageError(origin.where() + ": expected " + names(" or "));
  }
  // Joins the names with commas, and with `last` before the final one: three entries and " or "
  // give "none, contain or cover", two give "smart or classic".
  static std::string names(const char* last) {
    std::string out;
    for (size_t i = 0; i < std::size(table); ++i) {
      if (i > 0) out += i + 1 == std::size(table) ? last : ", ";
      out += table[i].name;
    }
    return out;
  }
  // The first entry holding the value gives the name. A value outside the table gives an empty
  // text, which parse would refuse, so a new enum value needs its entry in the table as well.
  static std::string text(const E& v) {
    for (const auto& n : table)
      if (n.value == v) return n.name;
    return {};
  }
  static json control() {
    json choices = json::array();
    for (const auto& n : table) choices.push_back(n.name);
    return {{"type", "choice"}, {"choices", choices}};
  }
};

struct Fps : Plain<Fps> {
  static Rational parse(std::string_view text, const Origin& origin) {
    const std::optional<Rational> fps = readFps(text);
    if (!fps) throw UsageError(origin.where() + ": " + kFpsAccepted);
    return *fps;
  }
  static std::string text(const Rational& v) {
    std::string text = std::to_string(v.num);
    if (v.den != 1) text.append(1, '/').append(std::to_string(v.den));
    return text;
  }
  // A whole rate becomes a JSON number, such as 30. A fraction stays a text, such as "30000/1001",
  // since a decimal would lose the exact ratio.
  static json toJson(const Rational& v, const fs::path&) {
    return v.den == 1 ? json(v.num) : json(text(v));
  }
};

// "N:D" (or N/D, or N alone), each 1 to 10000.
struct Aspect : Plain<Aspect> {
  static Rational parse(std::string_view text, const Origin& origin) {
    // With no separator, colon is npos: the first substr then takes the whole text and the second
    // number is 1, so "2" means 2:1 and "10:11" means 10 and 11.
    const size_t colon = text.find_first_of(":/");
    const auto n = parseWhole(text.substr(0, colon), 1, 10000);
    const auto d = colon == std::string_view::npos ? std::optional<int64_t>(1)
                                                   : parseWhole(text.substr(colon + 1), 1, 10000);
    // The character test runs over the whole text, so signs, spaces, decimals and exponents are
    // refused here whatever parseWhole itself would accept.
    if (!n || !d || text.find_first_of(" +-.eE") != std::string_view::npos)
      throw UsageError(origin.where() + ": expected N:D, each 1 to 10000 (e.g. 1:1, 10:11)");
    return {*n, *d};
  }
  static std::string text(const Rational& v) {
    return std::to_string(v.num) + ":" + std::to_string(v.den);
  }
};

// "1920x1080", or several "1080x1080,1080x1920"; a project may also list them.
struct Sizes : Plain<Sizes> {
  // Reads exactly one size. A list is refused, since the comma in "1080x1080,1080x1920" is no
  // digit and fails the height.
  static FrameSize one(std::string_view text, const Origin& origin) {
    const size_t x = text.find_first_of("xX");
    // Only digits may reach parseWhole, which rules out signs and spaces. Its upper bound,
    // kMaxSide, is also what lets the sides be narrowed to int32_t below.
    const auto side = [](std::string_view t) {
      return t.find_first_not_of("0123456789") == std::string_view::npos
                 ? parseWhole(t, 1, kMaxSide)
                 : std::nullopt;
    };
    const auto w = x == std::string_view::npos ? std::nullopt : side(text.substr(0, x));
    const auto h = x == std::string_view::npos ? std::nullopt : side(text.substr(x + 1));
    if (!w || !h)
      throw UsageError(origin.where() + ": expected WIDTHxHEIGHT in pixels, each 1 to " +
                       std::to_string(kMaxSide) + " (e.g. 1920x1080)");
    return {static_cast<int32_t>(*w), static_cast<int32_t>(*h)};
  }
  static std::vector<FrameSize> parse(std::string_view text, const Origin& origin) {
    std::vector<FrameSize> sizes;
    // Runs at least once and hands each piece between commas to one(). An empty text, a doubled
    // comma or a comma at the end yields an empty piece with no "x" in it, which throws, so the
    // result has at least one size.
    while (true) {
      const size_t comma = text.find(',');
      sizes.push_back(one(text.substr(0, comma), origin));
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
    }
    return sizes;
  }
  static std::vector<FrameSize> fromJson(const json& value, const Origin& origin,
                                         const fs::path& baseDir) {
    // A lone text goes through the ordinary path and may itself hold several sizes split by
    // commas. In an array each element must be a text with a single size.
    if (!value.is_array()) return Plain::fromJson(value, origin, baseDir);
    std::vector<FrameSize> sizes;
    for (size_t i = 0; i < value.size(); ++i) {
      // The element gets an origin of its own, so a message points at, say, the "[1]" of the list
      // and not just at the setting.
      const Origin at = origin.at(indexText(i), value[i]);
      if (!value[i].is_string()) throw UsageError(at.where() + ": expected \"WIDTHxHEIGHT\"");
      sizes.push_back(one(value[i].get<std::string>(), at));
    }
    // An empty array would pass the loop untouched. Refusing it keeps the same rule as the flag: a
    // request never ends up with no size from here.
    if (sizes.empty()) throw UsageError(origin.where() + ": expected at least one size");
    return sizes;
  }
  static std::string text(const std::vector<FrameSize>& v) {
    std::string out;
    for (const FrameSize& s : v) {
      if (!out.empty()) out += ',';
      out.append(std::to_string(s.width)).append("x").append(std::to_string(s.height));
    }
    return out;
  }
  static json toJson(const std::vector<FrameSize>& v, const fs::path&) {
    // One size is written as a plain text and several as a list, and fromJson takes both forms.
    if (v.size() == 1) return text(v);
    json list = json::array();
    for (const FrameSize& s : v) list.push_back(text({s}));
    return list;
  }
};

// A colour, else a picture (or video) file.
struct PictureOrColor : Plain<PictureOrColor> {
  static Picture parse(std::string_view text, const Origin&) {
    Picture p;
    if (text.empty()) return p;
    // Colours are tried first, so a file whose whole name reads as a colour is taken for the
    // colour. An empty text leaves both color and file unset. Whether the file exists is not
    // looked at here.
    if (const auto c = parseColor(text))
      p.color = *c;
    else
      p.file = fs::path(text);
    return p;
  }
  static Picture fromJson(const json& value, const Origin& origin, const fs::path& baseDir) {
    Picture p = parse(scalarText(value, origin), origin);
    // Only a file is resolved against the project's folder; a colour has no path to move.
    if (!p.file.empty()) p.file = projectFile(p.file.string(), baseDir);
    return p;
  }
  static std::string text(const Picture& v) {
    return v.color ? colorText(*v.color) : v.file.string();
  }
  static json toJson(const Picture& v, const fs::path& baseDir) {
    return v.color ? colorText(*v.color) : relativeText(v.file, baseDir);
  }
  static void reads(const Picture& v, std::vector<fs::path>& files) {
    if (!v.file.empty()) files.push_back(v.file);
  }
  static json control() { return {{"type", "color-or-file"}}; }
};

// In percent from 0 to 100, or keyframes "TIME=PERCENT,..." (a project's [{"time", "value"}]);
// held as fractions.
struct Opacity : Plain<Opacity> {
  // One value in percent, with or without a single "%" at its end, returned as a fraction: "50%"
  // and "50" both give 0.5. Both ends of the range are allowed.
  static double percent(std::string_view t, const Origin& origin) {
    if (!t.empty() && t.back() == '%') t.remove_suffix(1);
    const std::optional<double> v = parseNumber(t);
    if (!v || *v < 0 || *v > 100 || t.find_first_of(" +") != std::string_view::npos)
      throw UsageError(origin.where() +
                       ": expected an opacity in percent from 0 to 100, or keyframes "
                       "TIME=PERCENT,... with times in seconds (e.g. 0=0,1.5s=100)");
    return *v / 100;
  }
  static Track parse(std::string_view text, const Origin& origin) {
    // An "=" marks keyframes; without one the whole text is a constant. "0=0,1.5s=100" becomes two
    // keys, 0 at 0 seconds and 1.0 at 1.5 seconds.
    if (text.find('=') == std::string_view::npos) return Track(percent(text, origin));
    const auto keys = splitKeyframes(text);
    // Called only for its exception: "bad" is no number, so percent throws the usual message. The
    // dereference of keys below depends on that throw.
    if (!keys) (void)percent("bad", origin);
    std::vector<Keyframe> track;
    for (const auto& [seconds, value] : *keys)
      track.push_back({seconds, single(percent(value, origin))});
    return Track(std::move(track));
  }
  static Track fromJson(const json& value, const Origin& origin, const fs::path& baseDir) {
    // Anything but an array is read as the flag's text, so a project may hold 50, "50%" or even
    // "0=0,1=100" as well as a list of keyframes.
    if (!value.is_array()) return Plain::fromJson(value, origin, baseDir);
    std::vector<Keyframe> track;
    for (size_t i = 0; i < value.size(); ++i) {
      const json& k = value[i];
      const Origin at = origin.at(indexText(i), nullptr);
      // The size test together with the two contains() calls means exactly these two keys, so a
      // misspelt or extra key is reported and not silently dropped.
      if (!k.is_object() || k.size() != 2 || !k.contains("time") || !k.contains("value") ||
          !k["value"].is_number())
        throw UsageError(at.where() +
                         ": expected a keyframe {\"time\": seconds, \"value\": number}");
      // The time borrows the flag's reader by becoming a small keyframe text: 1.5 turns into
      // "1.5=0". The 0 is a filler; only the time of the first key is used, and the value comes
      // from the next step.
      const auto keys = splitKeyframes(scalarText(k["time"], at) + "=0");
      if (!keys) throw UsageError(at.at(".time", k["time"]).where() + ": expected seconds");
      // The number goes back to text so that percent applies the same range check and division by
      // 100 as for the flag.
      track.push_back({keys->front().first, single(percent(k["value"].dump(), at))});
    }
    return Track(std::move(track));
  }
  // Back from fractions to percent, so that parse can read it again: a constant 0.5 gives 50, and
  // keys give TIME=PERCENT pairs in seconds, joined by commas.
  static std::string text(const Track& v) {
    if (v.constant()) return numberText(v.scalar(0) * 100);
    std::string out;
    for (const Keyframe& k : v.keys()) {
      if (!out.empty()) out += ',';
      out.append(numberText(k.time)).append("=").append(numberText(k.value.v[0] * 100));
    }
    return out;
  }
  static json toJson(const Track& v, const fs::path&) {
    if (v.constant()) return v.scalar(0) * 100;
    json keys = json::array();
    for (const Keyframe& k : v.keys())
      keys.push_back({{"time", k.time}, {"value", k.value.v[0] * 100}});
    return keys;
  }
  static json control() {
    return {{"type", "number"}, {"min", 0}, {"max", 100}, {"step", "any"}, {"keyframes", true}};
  }
};

// -y and -n: a toggle that sets what to do with existing outputs.
template <Overwrite value> struct OverwriteFlag : Toggle {
  static Overwrite parse(std::string_view text, const Origin& origin) {
    return Toggle::parse(text, origin) ? value : Overwrite::ask;
  }
  // The parameter is called value_ because the template parameter already takes the name value,
  // which C++ does not allow to be declared again in this scope.
  static Overwrite fromJson(const json& value_, const Origin& origin, const fs::path& baseDir) {
    return Toggle::fromJson(value_, origin, baseDir) ? value : Overwrite::ask;
  }
  static std::string text(Overwrite v) { return v == value ? "on" : "off"; }
  static json toJson(Overwrite v, const fs::path&) { return v == value; }
};

// Named arrays and not literals, because a string literal cannot be a template argument while an
// array with static storage can.
constexpr char kFactor[] = "a factor";
constexpr char kFrames[] = "a number of frames";
constexpr char kPixels[] = "pixels";

constexpr Named<bool> kProtocols[] = {{"smart", false}, {"classic", true}};
constexpr Named<media::PictureFit> kPictureFits[] = {{"cover", media::PictureFit::cover},
                                                     {"contain", media::PictureFit::contain},
                                                     {"stretch", media::PictureFit::stretch},
                                                     {"center", media::PictureFit::center}};
constexpr Named<media::PathFit> kPathFits[] = {{"none", media::PathFit::none},
                                               {"contain", media::PathFit::contain},
                                               {"cover", media::PathFit::cover}};
constexpr Named<int> kDepths[] = {{"8", 8}, {"16", 16}, {"32", 32}};
constexpr Named<media::ExrCompression> kExrCompressions[] = {
    {"none", media::ExrCompression::none},
    {"rle", media::ExrCompression::rle},
    {"zip", media::ExrCompression::zip},
    {"zip-small", media::ExrCompression::zipSmall},
    {"piz", media::ExrCompression::piz}};

// A row over a typed member: the type's functions bound to it.
template <auto member, class Type>
constexpr SettingRow row(const char* key, const char* flags, const char* help, Scope scope,
                         bool page = false) {
  // The initialisers are matched by position to SettingRow's fields, so a field added or moved
  // there must be added or moved here too. The lambdas capture nothing, as member and Type are
  // template arguments, and that is what lets them convert to function pointers.
  return {
      key,
      flags,
      help,
      scope,
      page,
      Type::toggle,
      [](RenderRequest& r, std::string_view text, const Origin& o) {
        // parse finishes before the assignment starts, so a text that throws leaves the member's
        // earlier value in place.
        r.*member = Type::parse(text, o);
      },
      [](RenderRequest& r, const json& value, const Origin& o, const fs::path& baseDir) {
        r.*member = Type::fromJson(value, o, baseDir);
      },
      [](const RenderRequest& r) { return r.*member == defaults().*member; },
      [](const RenderRequest& r) { return std::string(Type::text(r.*member)); },
      [](const RenderRequest& r, const fs::path& baseDir) {
        // The value types return a bool, an int, a text or a json; wrapping the result gives all
        // rows the one return type that the pointer needs.
        return json(Type::toJson(r.*member, baseDir));
      },
      [](const RenderRequest& r, std::vector<fs::path>& files) { Type::reads(r.*member, files); },
      &Type::control};
}

using R = RenderRequest;
constexpr Scope kProject = Scope::project, kChunk = Scope::chunk;

// The key need not match the member: "size" fills sizes and "protocol" fills classic. Keys must be
// unique, since findSetting stops at the first match and setSetting files the origin under the
// key. Adding a setting takes a row here, plus a value type if none fits.
const SettingRow kSettings[] = {
    row<&R::audio, InputFile>(
        "audio", "AUDIO",
        "Audio file (WAV, AIFF, FLAC, MP3, Ogg, Opus, M4A, MP4...); a name starting with - goes "
        "after --",
        kChunk),
    row<&R::output, OutputFile>(
        "output", "-o,--output",
        "A folder or name_%05d.png: PNG frames; name_%05d.exr: EXR frames; .mp4, .mov, .webm: "
        "video with the audio; .svg or a .png/.exr file: the frame at --time; {size}, {w} and {h} "
        "name each of several sizes",
        kChunk),
    row<&R::project, InputFile>(
        "project", "--project",
        "JSON project holding the render: any of these settings and the effect's parameters by "
        "the flags' names (without --), each parameter a value or keyframes [{\"time\": seconds, "
        "\"value\": ...}], or a \"layers\" list; flags given as well override it. A name without "
        "a folder or extension is one of the presets",
        Scope::source),
    row<&R::fps, Fps>("fps", "--fps",
                      "Frames per second: 30, 25, 23.976, 29.97, 30000/1001... (default 30)",
                      kProject, true),
    row<&R::range, Text>("range", "--range",
                         "Frames A-B (inclusive), A- or A; times as 5s, 1:23.5 or 01:02:03.25 end "
                         "it exclusively (default: all frames)",
                         kChunk),
    row<&R::time, Text>("time", "--time",
                        "The frame of a one-image output: a frame number, or a time 5s, 1:23.5, "
                        "01:02:03.25 (default 0)",
                        kChunk),
    row<&R::sizes, Sizes>("size", "--size",
                          "Layer size WIDTHxHEIGHT (default 1920x1080), or several sizes "
                          "1080x1080,1080x1920,1920x1080: one output each, from one decode",
                          kProject, true),
    row<&R::background, PictureOrColor>(
        "background", "--background",
        "What lies under the layer, shown by every output through the waveform's transparent "
        "pixels: a colour (#rrggbb, #rrggbbaa, a CSS name), a picture (PNG, JPEG, WebP, TIFF...) "
        "or a video, played in step with the frames and held on its last frame (default: "
        "nothing, an overlay with alpha)",
        kProject, true),
    row<&R::backgroundFit, Choice<kPictureFits>>(
        "background-fit", "--background-fit",
        "How a --background or --layer picture fills the frame: cover (default; cropped), "
        "contain (whole, transparent around it), stretch, or center (its own size)",
        kProject, true),
    row<&R::layer, PictureOrColor>("layer", "--layer",
                                   "The layer the effect is applied to, what "
                                   "--composite-on-original draws over: a colour or a picture "
                                   "(default transparent)",
                                   kProject, true),
    row<&R::title, Text>("title", "--title",
                         "A title over the frame, top centre (bold, 1/15 of the frame's height)",
                         kProject, true),
    row<&R::captions, InputFile>(
        "captions", "--captions",
        "Captions at the bottom centre, the spoken word highlighted: an .srt, .vtt, .ass/.ssa, "
        ".lrc or .json word list, or a plain .txt transcript aligned to the audio first",
        kProject),
    row<&R::effect, Text>("effect", "--effect",
                          "The effect drawn: waveform (default) or spectrum; its parameters' "
                          "flags follow (see --effect spectrum --help)",
                          Scope::source),
    row<&R::opacity, Opacity>("opacity", "--opacity",
                              "The layer's opacity over what lies under it, in percent: 0 to 100 "
                              "(default), or keyframes TIME=PERCENT,... (0=0,1s=100 fades in "
                              "over a second)",
                              kProject, true),
    row<&R::pathSvg, InputFile>("path-svg", "--path-svg",
                                "Take the path from this SVG file: its only shape, or the one "
                                "--path-id names; one waveform along each subpath",
                                kProject),
    row<&R::pathId, Text>("path-id", "--path-id", "Element id of the shape in --path-svg",
                          kProject),
    row<&R::pathFit, Choice<kPathFits>>(
        "path-fit", "--path-fit",
        "Fit the path to the frame: none (where the document or the data puts it; default), "
        "contain or cover (scaled about its centre, within --path-margin)",
        kProject, true),
    row<&R::pathMargin, Count<0, kMaxSide, kPixels>>(
        "path-margin", "--path-margin",
        "Pixels kept free on every side by --path-fit contain or cover (default 0)", kProject),
    row<&R::depth, Choice<kDepths>>("depth", "--depth",
                                    "Bits per channel: 8 or 16 for PNG (default 8), 32 (default) "
                                    "or 16 (half) for EXR; video: the render depth (default 16 "
                                    "for .mov, else 8)",
                                    kProject, true),
    row<&R::exrCompression, Choice<kExrCompressions>>(
        "exr-compression", "--exr-compression",
        "EXR frames: none, rle, zip (deflate at its fastest; default), zip-small or piz, all "
        "lossless",
        kProject),
    row<&R::classic, Choice<kProtocols>>(
        "protocol", "--protocol", "Render command: smart or classic (default smart)", kProject),
    row<&R::draft, Toggle>("draft", "--draft", "Low render quality (faster)", kProject, true),
    row<&R::pixelAspect, Aspect>("pixel-aspect", "--pixel-aspect",
                                 "Pixel aspect ratio N:D (default 1:1)", kProject),
    row<&R::downsample, Count<1, 64, kFactor>>("downsample", "--downsample",
                                               "Render at 1/N of the size on both axes (a preview)",
                                               kProject, true),
    row<&R::jobs, Count<1, 1024, kFrames>>(
        "jobs", "-j,--jobs", "Frames rendered at once (default: every processor)", kProject),
    row<&R::quiet, Toggle>("quiet", "-q,--quiet", "No progress line", kChunk),
    row<&R::overwrite, OverwriteFlag<Overwrite::always>>(
        "yes", "-y", "Overwrite outputs that exist without asking", Scope::run),
    row<&R::overwrite, OverwriteFlag<Overwrite::never>>(
        "no", "-n", "Never overwrite outputs that exist: stop instead", Scope::run),
    row<&R::chunk, Toggle>("chunk", "--chunk",
                           "One chunk of a plan (sonotrace plan writes it): a video without "
                           "sound, its folder made, an earlier attempt replaced",
                           Scope::run),
    row<&R::planId, Text>("plan-id", "--plan-id",
                          "The plan a chunk belongs to (sonotrace plan writes it), kept in the "
                          "part for join to check",
                          Scope::run),
};

} // namespace

// The span views a static array, so it and pointers to its rows stay valid for the whole run.
std::span<const SettingRow> settingRows() {
  return kSettings;
}

// Looks up by key, exactly and with case: "yes" finds a row, "-y" does not. Gives null when there
// is no such key, which the caller has to check.
const SettingRow* findSetting(std::string_view key) {
  for (const SettingRow& s : kSettings)
    if (key == s.key) return &s;
  return nullptr;
}

std::string SettingRow::flagName() const {
  const std::string_view names = flags;
  // The long name wins when there is one: in "-o,--output" it starts at 3, no comma follows, and
  // substr cuts the oversized count at the end, giving "--output". Otherwise the first name is
  // used, as for "-y" or the positional "AUDIO".
  if (const size_t at = names.find("--"); at != std::string_view::npos)
    return std::string(names.substr(at, names.find(',', at) - at));
  return std::string(names.substr(0, names.find(',')));
}

void setSetting(RenderRequest& request, const SettingRow& row, std::string_view text,
                const Origin& origin) {
  row.fromText(request, text, origin);
  // Recorded only after the value was accepted, so a text that throws leaves the earlier origin as
  // it was. Setting the same row again replaces its origin.
  request.origins[row.key] = origin;
}

// Case is ignored, and among equally close candidates the first in the list is kept. "thicknes"
// finds "thickness": distance 1, with 8 / 3 = 2 allowed. "fsp" does not find "fps": swapped
// letters cost 2, and 3 / 3 = 1 is allowed.
std::string nearestName(std::string_view word, const std::vector<std::string>& candidates) {
  // Levenshtein distance over one rolling row; names are short.
  const auto distance = [](std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    // Turning an empty text into the first j letters of b takes j insertions, which is the row to
    // start from.
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      // row still holds the distances for one letter fewer of a. Its left end is kept as the first
      // diagonal before being replaced by i, the cost of deleting i letters.
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        const size_t up = row[j];
        // The casts matter: tolower is undefined for negative values, which a plain char can hold
        // for bytes beyond ASCII.
        const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                          std::tolower(static_cast<unsigned char>(b[j - 1]));
        // The cheapest of dropping a letter of a, inserting one of b, or pairing the two letters,
        // which is free when they match. row[j] is still the old row here and row[j - 1] already
        // the new one, so the loop must run left to right.
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
        diagonal = up;
      }
    }
    return row[b.size()];
  };
  // The work grows with the product of both lengths, so a very long word gets no suggestion at
  // all.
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

// The text begins with a colon because it is meant to follow the place of the error. The full list
// appears only when no name is near, and the plural is made by adding an "s", so `what` must be a
// word that allows it.
std::string unknownName(const std::string& what, std::string_view word,
                        const std::vector<std::string>& names) {
  std::string message = ": unknown " + what;
  if (const std::string near = nearestName(word, names); !near.empty())
    return message + "; did you mean \"" + near + "\"?";
  return message + "; the " + what + "s are " + quotedList(names);
}

} // namespace sonotrace

namespace sonotrace {

std::pair<int32_t, int32_t> parseSize(const std::string& text, const std::string& flag) {
  // Goes through the same reader as --size, so the limits and the message agree, but takes a
  // single size only. The origin is built from the flag and its text just for that message.
  const FrameSize size = Sizes::one(text, Origin::flag(flag, text));
  return {size.width, size.height};
}

} // namespace sonotrace
