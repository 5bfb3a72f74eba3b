// The typed request: messages name where a value was given, every row and parameter kind comes
// back the same from the flags and the project it writes, and every file setting is a file read.
#include "model/request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "commands/render_flags.h"
#include "hostsim/module.h"
#include "model/settings.h"
#include "run/session.h"
#include "support/entry_points.h"

namespace sonotrace {
namespace {

using nlohmann::json;

// Built once, on first use, and shared by the tests as a const reference; each test makes its own
// request from it. The module comes first because the model is read from it.
const ParamModel& declared() {
  static const hostsim::Module module =
      hostsim::Module::linked(&EffectMainExtra, &PluginDataEntryFunction);
  static const ParamModel model = declaredParams(module);
  return model;
}

// The tests below mostly compare the whole message, so a call that wrongly succeeds shows "(no
// error)" as the mismatch.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const UsageError& e) {
    return e.what();
  }
  return "(no error)";
}

// The request the command makes of these words (after `render`).
RenderRequest parsed(std::vector<std::string> words) {
  CLI::App app;
  // Has to come before the flags are declared, since CLI11 copies these defaults into an option
  // when it is created. With TakeLast, a repeated option keeps its last value instead of being an
  // error.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  RenderFlags flags;
  flags.declare(app, declared());
  // The CLI11 overload that takes a vector expects the words in reverse order and consumes them
  // from the back.
  std::reverse(words.begin(), words.end());
  app.parse(words);
  // Runs after the parse, which is what fills the flags.
  return flags.request(declared(), std::nullopt);
}

// --- messages by origin ---------------------------------------------------------------------

enum class Source { flag, project, page };

// One wrong value and the place it was given. The key names either a setting row or a waveform
// parameter, and the value is text for all three sources, even where it looks like a number.
struct BadValue {
  Source source;
  const char* key;
  const char* value;
  const char* message; // the whole message
};

class RequestMessages : public testing::TestWithParam<BadValue> {};

// The same bad value is sent through the route of its source. What was expected reads the same in
// each case; the start of the message changes, from --protocol smrt for a flag to the file name
// and quoted key for a project, and "page" in place of the file name for a page.
TEST_P(RequestMessages, NameWhereTheValueWasGiven) {
  const BadValue& c = GetParam();
  RenderRequest r = makeRequest(declared());
  const std::string message = errorOf([&] {
    if (c.source == Source::flag) {
      // A key that is no setting row is taken as a parameter of the waveform layers, such as
      // thickness, and goes through setParameterFlag instead.
      if (const SettingRow* row = findSetting(c.key))
        setSetting(r, *row, c.value, Origin::flag(row->flagName(), c.value));
      else
        setParameterFlag(r, c.key, c.value);
    } else {
      const bool page = c.source == Source::page;
      // The inner pair makes a JSON object with one key. The name passed here is what the message
      // starts with, while the last argument records whether the value came from the page or a
      // project.
      readProject(r, json{{c.key, c.value}}, page ? "page" : "look.json", "/p",
                  page ? Origin::Source::page : Origin::Source::project);
    }
  });
  // Compared in full, so a change to the wording of an error has to be made in the table below as
  // well.
  EXPECT_EQ(message, c.message);
}

constexpr Source kFlag = Source::flag, kProject = Source::project, kPage = Source::page;

// Rows that repeat a key with another source check that the explanation after the value stays the
// same. The values fail in different ways: a wrong word, a missing height in 10x, a width of 99999
// above 16384, a zero below the least factor of 1, and a fraction where a whole number is needed.
INSTANTIATE_TEST_SUITE_P(
    Values, RequestMessages,
    testing::Values(
        BadValue{kFlag, "protocol", "smrt", "--protocol smrt: expected smart or classic"},
        BadValue{kProject, "protocol", "smrt",
                 "look.json: \"protocol\": smrt: expected smart or classic"},
        BadValue{kPage, "protocol", "smrt", "page: \"protocol\": smrt: expected smart or classic"},
        BadValue{kFlag, "size", "10x",
                 "--size 10x: expected WIDTHxHEIGHT in pixels, each 1 to 16384 (e.g. 1920x1080)"},
        BadValue{kProject, "size", "10x",
                 "look.json: \"size\": 10x: expected WIDTHxHEIGHT in pixels, each 1 to 16384 "
                 "(e.g. 1920x1080)"},
        BadValue{kPage, "size", "99999x10",
                 "page: \"size\": 99999x10: expected WIDTHxHEIGHT in pixels, each 1 to 16384 "
                 "(e.g. 1920x1080)"},
        BadValue{kProject, "fps", "0",
                 "look.json: \"fps\": 0: expected frames per second above 0 and up to 1000, as a "
                 "whole number, a decimal (29.97) or a ratio (30000/1001)"},
        BadValue{kFlag, "depth", "12", "--depth 12: expected 8, 16 or 32"},
        BadValue{kPage, "background-fit", "fill",
                 "page: \"background-fit\": fill: expected cover, contain, stretch or center"},
        BadValue{kProject, "downsample", "0",
                 "look.json: \"downsample\": 0: expected a factor, 1 to 64"},
        BadValue{kFlag, "jobs", "2.5", "--jobs 2.5: expected a number of frames, 1 to 1024"},
        BadValue{kProject, "pixel-aspect", "0:1",
                 "look.json: \"pixel-aspect\": 0:1: expected N:D, each 1 to 10000 (e.g. 1:1, "
                 "10:11)"},
        BadValue{kPage, "opacity", "150",
                 "page: \"opacity\": 150: expected an opacity in percent from 0 to 100, or "
                 "keyframes TIME=PERCENT,... with times in seconds (e.g. 0=0,1.5s=100)"},
        BadValue{kProject, "exr-compression", "zap",
                 "look.json: \"exr-compression\": zap: expected none, rle, zip, zip-small or piz"},
        BadValue{kFlag, "thickness", "thick",
                 "--thickness thick: Thickness takes a number from 0 to 4000"},
        BadValue{kProject, "thickness", "thick",
                 "look.json: \"thickness\": thick: Thickness takes a number from 0 to 4000"},
        BadValue{kPage, "display-options", "Analog",
                 "page: \"display-options\": Analog: Display Options takes one of \"Digital\", "
                 "\"Analog lines\" or \"Analog dots\" (or 1 to 3)"}));

// Positions count from 0. A layer with an id is named by position and id together, as in layers[1]
// "line"; when the id itself is missing or taken, the message points at the entry in "layers"
// alone.
TEST(RequestLayers, UnknownTypesAndPropertiesSuggestTheNearestNameAndSayWhichLayer) {
  const auto load = [](const json& layers) {
    return errorOf([&] {
      RenderRequest r = makeRequest(declared());
      readProject(r, json{{"layers", layers}}, "look.json", "/p");
    });
  };
  EXPECT_EQ(load(json::parse(R"([{"id": "bars", "type": "waveform"},
                                  {"id": "line", "type": "wavefrom"}])")),
            "look.json: layers[1] \"line\": \"type\": wavefrom: unknown layer type; did you mean "
            "\"waveform\"?");
  EXPECT_EQ(load(json::parse(R"([{"id": "bars", "type": "waveform", "thicknes": 3}])")),
            "look.json: layers[0] \"bars\": \"thicknes\": unknown property of a waveform layer; "
            "did you mean \"thickness\"?");
  EXPECT_EQ(load(json::parse(R"([{"id": "bars", "type": "waveform"},
                                  {"id": "bars", "type": "waveform"}])")),
            "look.json: \"layers\"[1]: the id \"bars\" is taken by another layer; each layer's id "
            "is its own");
  EXPECT_EQ(load(json::parse(R"([{"type": "waveform"}])")),
            "look.json: \"layers\"[0]: expected an \"id\", a text naming the layer");
  // No project is given here, so the request holds the default layer, whose id is "wave", and that
  // is the suggestion for "wav".
  EXPECT_EQ(errorOf([] {
              (void)parsed({"in.wav", "--set", "wav.thickness=4"});
            }),
            "--set wav.thickness=4: unknown layer id; did you mean \"wave\"?");
  // Here the layer is found, so the message goes on to name it and the property that is unknown.
  EXPECT_EQ(errorOf([] {
              (void)parsed({"in.wav", "--set", "wave.thicknes=4"});
            }),
            "--set wave.thicknes=4: layer \"wave\": unknown property of a waveform layer; did you "
            "mean \"thickness\"?");
}

// A layer property is addressed as id.key and changes that one layer: line goes from 2 to 3 while
// bars keeps 12. A parameter flag carries no id and reaches both waveform layers.
TEST(RequestLayers, SetReachesEachLayerAndParameterFlagsEveryWaveform) {
  const std::string dir = "/p";
  RenderRequest r = makeRequest(declared());
  readProject(r, json::parse(R"({"layers": [{"id": "bars", "type": "waveform", "thickness": 12},
                                            {"id": "line", "type": "waveform", "thickness": 2}]})"),
              "look.json", dir);
  // Must follow readProject, because the id is looked up among the layers the request already has.
  setLayerProperty(r, "line.thickness=3");
  setParameterFlag(r, "softness", "0.5");
  ASSERT_EQ(r.layers.size(), 2u);
  const auto value = [&](size_t layer, const char* key) {
    const ParamModel& v = r.layers[layer].values;
    // Reads the value at time 0; a plain number is in the first component.
    return v.valueAt(v.find(key)->index, 0).v[0];
  };
  EXPECT_EQ(value(0, "thickness"), 12);
  EXPECT_EQ(value(1, "thickness"), 3);
  EXPECT_EQ(value(0, "softness"), 0.5);
  EXPECT_EQ(value(1, "softness"), 0.5);
}

// --- the round trip -------------------------------------------------------------------------

// A value other than the default for every row; a row without one here fails the test.
const std::map<std::string, std::vector<std::string>> kSamples = {
    {"audio", {"in.wav"}},
    {"output", {"-o", "out/x_%04d.png"}},
    {"project", {}}, // read, not written back: its values are the project's
    {"fps", {"--fps", "30000/1001"}},
    {"range", {"--range", "3-9"}},
    {"time", {"--time", "1.5s"}},
    {"size", {"--size", "1080x1080,1080x1920"}},
    {"background", {"--background", "#10203040"}},
    {"background-fit", {"--background-fit", "contain"}},
    {"layer", {"--layer", "cover.png"}},
    {"opacity", {"--opacity", "0=0,1.5=80"}},
    {"path-svg", {"--path-svg", "shape.svg"}},
    {"path-id", {"--path-id", "ring"}},
    {"path-fit", {"--path-fit", "cover"}},
    {"path-margin", {"--path-margin", "12"}},
    {"depth", {"--depth", "16"}},
    {"exr-compression", {"--exr-compression", "zip-small"}},
    {"protocol", {"--protocol", "classic"}},
    {"draft", {"--draft"}},
    {"pixel-aspect", {"--pixel-aspect", "10:11"}},
    {"downsample", {"--downsample", "3"}},
    {"jobs", {"-j", "5"}},
    {"quiet", {"-q"}},
    {"yes", {"-y"}},
    {"no", {"-n"}},
    {"chunk", {"--chunk"}},
    {"plan-id", {"--plan-id", "0123456789abcdef"}},
    {"title", {"--title", "The Test Show"}},
    {"captions", {"--captions", "talk.srt"}},
    {"effect", {}}, // chooses the module before the flags are read
};

// A value other than the default for each kind of parameter.
std::string sampleFor(const ParamInfo& p) {
  // Gives text that a flag accepts, since the result is passed on as the word after --key.
  switch (p.type) {
  case phonarc::ParamType::intSlider:
    return "7";
  case phonarc::ParamType::fixedSlider: // a quarter past its least: exact in 16.16, in range
    // The declared minimum is in 16.16 and is divided down first. Thickness, whose minimum is 0,
    // gets 0.25, which is 16384 of 65536 and so survives the conversion without rounding.
    return numberText(p.decl.u.fixedSlider.validMin / 65536.0 + 0.25);
  case phonarc::ParamType::floatSlider:
    return "12.5";
  case phonarc::ParamType::point:
    return "12.5,80";
  case phonarc::ParamType::color:
    // Four different channels, so a swapped or lost one, alpha included, shows up in the
    // comparison.
    return "#11223344";
  case phonarc::ParamType::popup: // the last choice, by name
    return p.choices.back();
  case phonarc::ParamType::checkbox:
    return "on";
  case phonarc::ParamType::path:
    return "M 0 0 L 10 10";
  default:
    return "";
  }
}

// The same as a project in `dir` holds it (a file relative to the working folder and the same
// file relative to the project's are one).
bool sameProjectRows(const RenderRequest& a, const RenderRequest& b, const std::string& dir) {
  // Rows that a project does not hold are passed over, as they could not come back from one. The
  // layers are compared directly, with their values.
  for (const SettingRow& row : settingRows())
    if (row.inProject() && row.toJson(a, dir) != row.toJson(b, dir)) return false;
  return a.layers == b.layers;
}

// Builds one command line for each row with a sample, one with a value for every settable
// parameter, and one that uses --set twice. Each is parsed, written out as flags and parsed again,
// then written as a project and read again, and both results must match the first request.
TEST(RequestRoundTrip, EveryRowAndParameterKindComesBackFromItsFlagsAndItsProject) {
  std::vector<std::vector<std::string>> requests;
  for (const SettingRow& row : settingRows()) {
    // A row added without an entry in kSamples stops the test here. An entry with an empty list is
    // a deliberate exception and is skipped on the next line.
    ASSERT_TRUE(kSamples.count(row.key)) << row.key << " has no sample value";
    if (kSamples.at(row.key).empty()) continue;
    std::vector<std::string> words = {"in.wav"};
    const std::vector<std::string>& sample = kSamples.at(row.key);
    // The audio file is already the first word, so adding its sample would give it twice.
    if (std::string_view(row.key) != "audio")
      words.insert(words.end(), sample.begin(), sample.end());
    requests.push_back(words);
  }
  std::vector<std::string> params = {"in.wav"};
  for (const ParamInfo* p : declared().settable())
    params.insert(params.end(), {"--" + p->key, sampleFor(*p)});
  requests.push_back(params);
  requests.push_back({"in.wav", "--set", "wave.thickness=9", "--set", "wave.inside-color=red"});

  for (const std::vector<std::string>& words : requests) {
    // The last word tells which request failed.
    SCOPED_TRACE(words.back());
    const RenderRequest given = parsed(words);
    EXPECT_FALSE(given.sameAs(makeRequest(declared()))) << "the sample is the default";
    // The flags must carry the whole request, so this comparison uses sameAs, where the project
    // check below is limited to rows that a project holds.
    const RenderRequest again = parsed(flagWords(given));
    EXPECT_TRUE(again.sameAs(given));
    RenderRequest loaded = makeRequest(declared());
    // Written and read against the same folder, so relative file names resolve to the same files
    // again.
    readProject(loaded, projectJson(given, "/work"), "p.json", "/work");
    EXPECT_TRUE(sameProjectRows(loaded, given, "/work")) << projectJson(given, "/work").dump();
  }
}

// Covers what the flag samples above leave out: parameter keyframes, several layers, a path taken
// from a file by id, and values that apply to one frame shape.
TEST(RequestRoundTrip, KeyframesAndLayersComeBackFromTheProject) {
  const json project = json::parse(R"({
    "opacity": [{"time": 0, "value": 0}, {"time": 2, "value": 100}],
    "size": ["1080x1080", "1920x1080"],
    "layers": [
      {"id": "bars", "type": "waveform", "thickness": [{"time": 0, "value": 2}, {"time": 1, "value": 8}],
       "start-point": [10, 50], "path": {"file": "ring.svg", "id": "outer"}},
      {"id": "line", "type": "waveform", "inside-color": "#ff000080", "display-options": "Digital",
       "vertical": {"thickness": 5, "path": "M 0 0 L 5 5"}, "square": {"start-point": [50, 10]}}
    ]})");
  RenderRequest given = makeRequest(declared());
  readProject(given, project, "p.json", "/work/look");
  const json written = projectJson(given, "/work/look");
  RenderRequest loaded = makeRequest(declared());
  readProject(loaded, written, "p.json", "/work/look");
  EXPECT_TRUE(sameProjectRows(loaded, given, "/work/look")) << written.dump();
  // The file comes back relative to the project's folder, as it was given, and keeps its id.
  EXPECT_EQ(written["layers"][0]["path"], (json{{"file", "ring.svg"}, {"id", "outer"}}));
  // The shape's entry holds just the two values it was given, not a copy of the layer's other
  // values.
  EXPECT_EQ(written["layers"][1]["vertical"],
            json::parse(R"({"thickness": 5, "path": "M 0 0 L 5 5"})"));
  // A frame of that shape takes them over the layer's own; another shape does not.
  const LayerRequest& line = loaded.layers[1];
  // 1080 x 1920 is taller than wide and takes the "vertical" values. 1920 x 1080 matches neither
  // "vertical" nor "square", so its thickness is the declared default of 3, since the layer sets
  // none of its own.
  const ParamModel vertical = line.valuesFor({1080, 1920}), wide = line.valuesFor({1920, 1080});
  const auto at = [](const ParamModel& v, const char* key) {
    return v.valueAt(v.find(key)->index, 0);
  };
  EXPECT_EQ(at(vertical, "thickness").v[0], 5);
  EXPECT_EQ(at(wide, "thickness").v[0], 3);
  EXPECT_EQ(at(vertical, "inside-color"), at(wide, "inside-color"));
  // The value is a number into paths() counted from 1, hence the minus one. If no path were set, 0
  // would wrap to a huge index and at() would throw instead of reading out of bounds.
  EXPECT_EQ(vertical.paths().at(static_cast<size_t>(at(vertical, "path").v[0]) - 1).data,
            "M 0 0 L 5 5");
}

// A lone layer called "wave" is what a project without "layers" means, but only a list can say it
// is hidden or differs at an aspect: written back, those stay a list.
TEST(RequestRoundTrip, WhatOnlyALayersListSaysStaysInOne) {
  for (const char* text : {R"({"layers": [{"id": "wave", "type": "waveform", "hidden": true}]})",
                           R"({"layers": [{"id": "wave", "type": "waveform", "thickness": 4,
                                           "vertical": {"thickness": 9}}]})"}) {
    SCOPED_TRACE(text);
    RenderRequest given = makeRequest(declared());
    readProject(given, json::parse(text), "p.json", "/work");
    const json written = projectJson(given, "/work");
    // Equality with the input also shows that properties left at their defaults are not written
    // out.
    EXPECT_EQ(written, json::parse(text));
  }
  // "hidden" takes a JSON true or false; the text "yes" is refused, though a checkbox parameter
  // does accept words such as "on" from a flag.
  RenderRequest bad = makeRequest(declared());
  EXPECT_EQ(errorOf([&] {
              readProject(bad, json::parse(R"({"layers": [{"id": "a", "type": "shape",
                                                            "hidden": "yes"}]})"),
                          "p.json", "/work");
            }),
            "p.json: layers[0] \"a\": \"hidden\": yes: expected true or false");
}

// Values an aspect gives that live in the layer's list of texts and paths (a text, a gradient
// fill) keep naming what the aspect gave, whatever the layer's own list holds.
TEST(RequestRoundTrip, AnAspectsTextsAndGradientsStayItsOwn) {
  // The raw string needs its own delimiter because the gradient ends in a parenthesis followed by
  // a quote, which would close a plain one early.
  const json project = json::parse(R"json({"layers": [
      {"id": "t", "type": "text", "text": "wide words", "font": "DejaVu Serif",
       "vertical": {"text": "tall"}},
      {"id": "s", "type": "shape", "shape": "path", "path": "M 0 0 L 5 5", "fill": "red",
       "landscape": {"fill": "linear-gradient(#00ff00, #0000ff)"}}]})json");
  RenderRequest request = makeRequest(declared());
  readProject(request, project, "p.json", "/work/look");
  // Follows the value, a number counted from 1, into the list of the same model. Each model has to
  // be read with its own list, as the numbers mean nothing in another.
  const auto listed = [](const ParamModel& v, const char* key) {
    const Value value = v.valueAt(v.find(key)->index, 0);
    return v.paths().at(static_cast<size_t>(value.v[0]) - 1).data;
  };
  const ParamModel tall = request.layers[0].valuesFor({1080, 1920});
  // The text is the shape's own, while the font on the next line still comes from the layer. Both
  // are found through the list, so adding the new text must not shift what the font's number
  // refers to.
  EXPECT_EQ(listed(tall, "text"), "tall");
  EXPECT_EQ(listed(tall, "font"), "DejaVu Serif");
  const ParamModel wide = request.layers[1].valuesFor({1920, 1080});
  // The layer's plain red gives way to a gradient that lives in the list, next to the path, which
  // must still be found there.
  EXPECT_EQ(listed(wide, "fill"), "linear-gradient(#00ff00, #0000ff)");
  EXPECT_EQ(listed(wide, "path"), "M 0 0 L 5 5");
}

// --- files read -----------------------------------------------------------------------------

TEST(RequestFiles, EveryFileSettingIsAFileRead) {
  // Counts the rows checked, so that the loop cannot pass by matching none of them.
  int fileRows = 0;
  for (const SettingRow& row : settingRows()) {
    // Rows are picked by the kind of control they describe, so a new file setting is covered
    // without being named here.
    const std::string type = row.control()["type"];
    if (type != "file" && type != "color-or-file") continue;
    ++fileRows;
    RenderRequest r = makeRequest(declared());
    // An absolute path, which the base folder leaves unchanged, so it can be looked up in the
    // result as it stands. Using the key as the file name keeps the rows apart.
    const std::string file = std::string("/data/") + row.key + ".png";
    row.fromJson(r, file, Origin::project("p.json", row.key, file), "/data");
    const std::vector<std::filesystem::path> read = filesRead(r);
    EXPECT_NE(std::find(read.begin(), read.end(), file), read.end()) << row.key;
  }
  // A lower bound, so more file settings may be added without changing this number.
  EXPECT_GE(fileRows, 5); // audio, project, background, layer, path-svg
  // And every file a layer's property names.
  RenderRequest r = makeRequest(declared());
  // Without "layers" the path belongs to the lone default layer, and ring.svg is resolved against
  // /data, the folder passed as the project's.
  readProject(r, json::parse(R"({"path": {"file": "ring.svg"}})"), "p.json", "/data");
  const std::vector<std::filesystem::path> read = filesRead(r);
  EXPECT_NE(std::find(read.begin(), read.end(), "/data/ring.svg"), read.end());
}

} // namespace
} // namespace sonotrace
