/*
 * Checks how parameter values travel from flag text or project JSON to the slots the effect module
 * is served. ModelTest links the module into the test, reads its declarations into a ParamModel,
 * changes that model through setFlag, loadJson or loadFile, and reads the result back through
 * slotAt at a given time. Numbers are therefore checked in the module's own units, such as 16.16
 * fixed point. Two parameterized fixtures built on it pass bad flags and bad project files through
 * errorOf and look for the wanted words in the message.
 */
#include "model/params.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "declare/params.h"
#include "hostsim/module.h"
#include "model/settings.h"
#include "run/session.h"
#include "support/entry_points.h"
#include "support/temp_dir.h"

namespace sonotrace {
namespace {

// Parenthesised parts are dropped, the rest is lower-cased, and runs of spaces between words
// become one hyphen, with none at the ends. A name with nothing outside its parentheses gives an
// empty flag name, as an empty name does.
TEST(FlagName, DerivesFromTheDeclaredName) {
  EXPECT_EQ(flagNameFor("Audio Duration (milliseconds)"), "audio-duration");
  EXPECT_EQ(flagNameFor("Random Seed (Analog)"), "random-seed");
  EXPECT_EQ(flagNameFor("Start Point"), "start-point");
  EXPECT_EQ(flagNameFor("  Composite On  Original "), "composite-on-original");
  EXPECT_EQ(flagNameFor("(all parenthesised)"), "");
  EXPECT_EQ(flagNameFor(""), "");
}

// Short hex forms double each digit, so #F80 reads as ff 88 00, which is 255, 136, 0, and the last
// 8 of #f808 becomes alpha 0x88, or 136. The leading # may be left out, case does not matter, and
// a form without alpha is opaque.
TEST(Color, ReadsCssFormsWithTheAlphaLast) {
  const struct {
    const char* text;
    Rgba rgba;
  } cases[] = {
      {"#ff00ff", {255, 0, 255, 255}},        {"ff00ff", {255, 0, 255, 255}},
      {"#ff000080", {255, 0, 0, 128}},        {"#F80", {255, 136, 0, 255}},
      {"#f808", {255, 136, 0, 136}},          {"tomato", {255, 99, 71, 255}},
      {"White", {255, 255, 255, 255}},        {"transparent", {0, 0, 0, 0}},
      {"rebeccapurple", {102, 51, 153, 255}}, {"aliceblue", {240, 248, 255, 255}},
      {"yellowgreen", {154, 205, 50, 255}},
  };
  for (const auto& c : cases) {
    const std::optional<Rgba> got = parseColor(c.text);
    // Stops the test here on a failed parse, because the next line dereferences the optional.
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.rgba) << c.text;
  }
  // Hex forms of 2, 5, 7 and 10 digits are refused, as are a digit outside hex, a 0x prefix, a
  // near miss of a name and a trailing space, which is not trimmed.
  for (const char* bad :
       {"", "#", "#ff", "#ff00fg", "#ff00f", "#ff00ff0", "#ff00ff00ff", "redd", "red ", "0x123456"})
    EXPECT_FALSE(parseColor(bad)) << bad;
}

// An opaque colour is shown without its alpha; alpha 128 is appended as 80. The four channels
// differ in the pixel check so that two swapped ones cannot go unnoticed.
TEST(Color, ShowsCssFormAndMapsToTheModulesAlphaFirstPixel) {
  EXPECT_EQ(colorText({0, 255, 0, 255}), "#00ff00");
  EXPECT_EQ(colorText({255, 0, 0, 128}), "#ff000080");
  const phonarc::Pixel8 p = toPixel8({1, 2, 3, 4});
  EXPECT_EQ((std::array{p.alpha, p.red, p.green, p.blue}), (std::array<uint8_t, 4>{4, 1, 2, 3}));
  EXPECT_EQ(fromPixel8(p), (Rgba{1, 2, 3, 4}));
}

// The module's own declarations, read back through the host as the command reads them.
class ModelTest : public testing::Test {
protected:
  // Must stay above model_: members are initialised in the order they are declared, and model_ is
  // read from this module.
  hostsim::Module module_ = hostsim::Module::linked(&EffectMainExtra, &PluginDataEntryFunction);
  ParamModel model_ = declaredParams(module_);

  // Catches UsageError alone, so another exception type escapes and fails the test. The fixed text
  // returned when nothing is thrown makes the searches in the callers fail and shows up in their
  // output.
  static std::string errorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const UsageError& e) {
      return e.what();
    }
    return "(no error)";
  }
  // A parameter's flag, as --KEY TEXT gives it.
  void setFlag(const std::string& key, const std::string& text) {
    // A false result means the key is unknown and is turned into an error here; bad text for a
    // known key throws from within the call.
    if (!model_.setFromText(key, text, Origin::flag("--" + key, text)))
      throw UsageError("--" + key + ": no such parameter");
  }
  // A project of parameters, read as the command reads one.
  void loadJson(const nlohmann::json& project, const std::string& name,
                const std::filesystem::path& baseDir) {
    // The project is read into a separate request, and model_ is replaced after that succeeds, so
    // a project that throws leaves model_ as it was. The values are those of the first layer.
    RenderRequest request = makeRequest(model_);
    readProject(request, project, name, baseDir);
    model_ = request.layers.front().values;
  }
  void loadFile(const std::filesystem::path& file) {
    RenderRequest request = makeRequest(model_);
    readProjectFile(request, file);
    model_ = request.layers.front().values;
  }
  phonarc::ParamSlot slotAt(int32_t index, double seconds, double w = 200, double h = 100) {
    // Zeroed first, so a field that fillSlot leaves alone reads as 0. With the default 200 x 100
    // layer, one percent is 2 pixels across and 1 pixel down.
    phonarc::ParamSlot slot{};
    model_.fillSlot(index, seconds, w, h, slot);
    return slot;
  }
};

TEST_F(ModelTest, OffersOneKeyPerDeclaredParameterButTheLayer) {
  std::vector<std::string> keys;
  for (const ParamInfo* s : model_.settable()) keys.push_back(s->key);
  // The comparison covers the order too, so moving a declaration in the module changes this list.
  EXPECT_EQ(keys, (std::vector<std::string>{"start-point", "end-point", "path", "displayed-samples",
                                            "maximum-height", "audio-duration", "audio-offset",
                                            "thickness", "softness", "random-seed", "inside-color",
                                            "outside-color", "waveform-options", "display-options",
                                            "composite-on-original"}));
  const ParamInfo* display = model_.find("display-options");
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->choices, (std::vector<std::string>{"Digital", "Analog lines", "Analog dots"}));
}

TEST_F(ModelTest, DefaultsAreTheDeclaredOnes) {
  EXPECT_EQ(slotAt(phonarc::kParamDisplayedSamples, 0).u.intSlider.value, 120);
  // Fixed sliders are served in 16.16, so a thickness of 3 is 3 * 65536. Popup values count from
  // 1, which makes the 2 below "Analog lines".
  EXPECT_EQ(slotAt(phonarc::kParamThickness, 0).u.fixedSlider.value, 3 * 65536);
  EXPECT_EQ(slotAt(phonarc::kParamAudioDuration, 0).u.floatSlider.value, 125.0);
  EXPECT_EQ(slotAt(phonarc::kParamDisplayOptions, 0).u.popup.value, 2);
  // 10 %, 50 % of a 200 x 100 layer, in 16.16 pixels
  const phonarc::ParamSlot start = slotAt(phonarc::kParamStartPoint, 0);
  EXPECT_EQ(start.u.point.x, 20 * 65536);
  EXPECT_EQ(start.u.point.y, 50 * 65536);
}

// Percentages become pixels of the 200 x 100 layer: 25 percent across is 50 and 75.5 percent down
// is 75.5, both exact in 16.16. A softness of 0.25 is 16384, or 0x4000.
TEST_F(ModelTest, FlagsSetValuesInTheUnitsTheModuleServes) {
  setFlag("displayed-samples", "200");
  // A choice is matched by name whatever its case, or by its number counted from 1 as on the next
  // line.
  setFlag("display-options", "analog DOTS");
  setFlag("waveform-options", "3");
  setFlag("inside-color", "#80ff0010");
  setFlag("start-point", "25, 75.5");
  setFlag("softness", "0.25");
  setFlag("audio-offset", "-250.5");
  // Empty text switches a checkbox on, which lets the flag stand without a value.
  setFlag("composite-on-original", "");
  EXPECT_EQ(slotAt(phonarc::kParamDisplayedSamples, 0).u.intSlider.value, 200);
  EXPECT_EQ(slotAt(phonarc::kParamDisplayOptions, 0).u.popup.value, 3);
  EXPECT_EQ(slotAt(phonarc::kParamWaveformOptions, 0).u.popup.value, 3);
  const phonarc::Pixel8 c = slotAt(phonarc::kParamInsideColor, 0).u.color.value;
  EXPECT_EQ((std::array{c.alpha, c.red, c.green, c.blue}),
            (std::array<uint8_t, 4>{0x10, 0x80, 0xff, 0}));
  const phonarc::ParamSlot start = slotAt(phonarc::kParamStartPoint, 0);
  EXPECT_EQ(start.u.point.x, 50 * 65536);
  EXPECT_EQ(start.u.point.y, 75.5 * 65536);
  EXPECT_EQ(slotAt(phonarc::kParamSoftness, 0).u.fixedSlider.value, 0x4000);
  EXPECT_EQ(slotAt(phonarc::kParamAudioOffset, 0).u.floatSlider.value, -250.5);
  EXPECT_EQ(slotAt(phonarc::kParamCompositeOnOriginal, 0).u.checkbox.value, 1);
}

struct BadFlag {
  const char* key;
  const char* text;
  const char* mustSay;
};

class ModelFlagErrors : public ModelTest, public testing::WithParamInterface<BadFlag> {};

TEST_P(ModelFlagErrors, NameTheParameterAndWhatItTakes) {
  const std::string message = errorOf([&] { setFlag(GetParam().key, GetParam().text); });
  // The key and the rejected text must appear together, just as they were typed.
  EXPECT_NE(message.find(std::string("--") + GetParam().key + " " + GetParam().text),
            std::string::npos)
      << message;
  EXPECT_NE(message.find(GetParam().mustSay), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ModelFlagErrors,
    testing::Values(
        BadFlag{"displayed-samples", "0", "Displayed Samples takes an integer from 1 to 44100"},
        BadFlag{"displayed-samples", "44101", "out of range"},
        BadFlag{"displayed-samples", "12.5", "an integer"},
        BadFlag{"thickness", "4000.1", "a number from 0 to 4000"},
        BadFlag{"thickness", "nan", "Thickness takes"},
        BadFlag{"audio-duration", "-1", "from 0 to 30000"},
        BadFlag{"inside-color", "#12345", "#rrggbb, #rgb, #rrggbbaa (alpha last)"},
        BadFlag{"inside-color", "purplish", "a CSS name"},
        BadFlag{"display-options", "Analog", "\"Digital\", \"Analog lines\" or \"Analog dots\""},
        BadFlag{"display-options", "4", "out of range"},
        BadFlag{"start-point", "10", "x,y in percent"},
        BadFlag{"composite-on-original", "maybe", "on or off"}));

TEST_F(ModelTest, UnknownKeyIsAnError) {
  EXPECT_NE(errorOf([&] { setFlag("audio-layer", "x"); }).find("no such parameter"),
            std::string::npos);
}

// Thickness goes from 2 at 0 s to 6 at "0:02", which is 2 s, so 1 s gives 4 and 1.5 s gives 5. The
// keys are listed backwards on purpose, and values may be numbers, arrays or the text a flag
// takes.
TEST_F(ModelTest, KeyframesInterpolateNumbersPointsAndColoursAndHoldTheRest) {
  loadJson(nlohmann::json::parse(R"({
    "thickness": [{"time": "0:02", "value": 6}, {"time": 0, "value": 2}],
    "start-point": [{"time": 0, "value": [0, 0]}, {"time": 1, "value": "50,100"}],
    "inside-color": [{"time": 0, "value": "#00000000"}, {"time": 1, "value": "#10ff80"}],
    "display-options": [{"time": 0, "value": "Digital"}, {"time": 1, "value": 3}],
    "displayed-samples": [{"time": 0, "value": 10}, {"time": 1, "value": 11}]
  })"),
           "p.json", ".");
  // Keys in any order; held before the first and after the last.
  EXPECT_EQ(slotAt(phonarc::kParamThickness, -1).u.fixedSlider.value, 2 * 65536);
  EXPECT_EQ(slotAt(phonarc::kParamThickness, 1).u.fixedSlider.value, 4 * 65536);
  EXPECT_EQ(slotAt(phonarc::kParamThickness, 1.5).u.fixedSlider.value, 5 * 65536);
  EXPECT_EQ(slotAt(phonarc::kParamThickness, 9).u.fixedSlider.value, 6 * 65536);
  const phonarc::ParamSlot p = slotAt(phonarc::kParamStartPoint, 0.5);
  EXPECT_EQ(p.u.point.x, 50 * 65536); // 25 % of 200
  EXPECT_EQ(p.u.point.y, 50 * 65536); // 50 % of 100
  // Halfway between #00000000 and the opaque #10ff80, the alpha and green of 127.5 round to 128,
  // red is 8 and blue is 64. The array lists alpha first.
  const phonarc::Pixel8 c = slotAt(phonarc::kParamInsideColor, 0.5).u.color.value;
  EXPECT_EQ((std::array{c.alpha, c.red, c.green, c.blue}),
            (std::array<uint8_t, 4>{128, 8, 128, 64}));
  // A choice has no value in between, so the first key holds until the time of the next one is
  // reached.
  EXPECT_EQ(slotAt(phonarc::kParamDisplayOptions, 0.99).u.popup.value, 1);
  EXPECT_EQ(slotAt(phonarc::kParamDisplayOptions, 1).u.popup.value, 3);
  EXPECT_EQ(slotAt(phonarc::kParamDisplayedSamples, 0.5).u.intSlider.value, 11); // 10.5 rounds up
}

// At exactly 1 s the later of the two keys listed for that time wins; just before it, the value
// still runs between the first two keys and stays 0.
TEST_F(ModelTest, KeysAtOneTimeMakeAJump) {
  loadJson(nlohmann::json::parse(R"({"softness": [
    {"time": 0, "value": 0}, {"time": 1, "value": 0}, {"time": 1, "value": 1}, {"time": 2, "value": 1}]})"),
           "p.json", ".");
  EXPECT_EQ(slotAt(phonarc::kParamSoftness, 0.999).u.fixedSlider.value, 0);
  EXPECT_EQ(slotAt(phonarc::kParamSoftness, 1).u.fixedSlider.value, 65536);
}

TEST_F(ModelTest, FlagsOverrideTheProject) {
  // Loaded before the flag is set, because loadJson replaces the whole model.
  loadJson(nlohmann::json::parse(R"({"random-seed": 5})"), "p.json", ".");
  setFlag("random-seed", "7");
  EXPECT_EQ(slotAt(phonarc::kParamRandomSeed, 0).u.intSlider.value, 7);
}

TEST_F(ModelTest, PathsBecomeNumberedSources) {
  setFlag("path", "M 0 0 L 10 10");
  // The id is a position in paths() counted from 1, so id 1 is paths()[0], and 0 stands for no
  // path.
  EXPECT_EQ(slotAt(phonarc::kParamPath, 0).u.path.pathId, 1);
  ASSERT_EQ(model_.paths().size(), 1u);
  EXPECT_EQ(model_.paths()[0].data, "M 0 0 L 10 10");
  setFlag("path", "");
  EXPECT_EQ(slotAt(phonarc::kParamPath, 0).u.path.pathId, 0);
}

struct BadProject {
  // Holds a std::string because one case contains a NUL byte, where a plain C string would end.
  std::string json;
  const char* mustSay;
};

class ModelProjectErrors : public ModelTest, public testing::WithParamInterface<BadProject> {};

TEST_P(ModelProjectErrors, NameTheFileAndTheKey) {
  const test_support::TempDir dir;
  const std::string path = (dir / "bad_project.json").string();
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // loadFile opens it.
  std::ofstream(path) << GetParam().json;
  const std::string message = errorOf([&] { loadFile(path); });
  EXPECT_NE(message.find(path), std::string::npos) << message;
  EXPECT_NE(message.find(GetParam().mustSay), std::string::npos) << message;
}

// The explicit length of 16 keeps the NUL, which is the byte at offset 15, and leaves out the
// brace after it. The long bracket runs must be stopped by the depth limit of 64, whether or not
// they are closed. 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds,
// and 1e400 is beyond a double.
INSTANTIATE_TEST_SUITE_P(
    Files, ModelProjectErrors,
    testing::Values(
        BadProject{"{\n  \"thickness\": 3,\n  \"softness\": }\n", "line 3"},
        BadProject{"[1, 2]", "expected an object"},
        BadProject{R"({"thicknes": 3})", "\"thicknes\": unknown key"},
        BadProject{R"({"displayed-samples": 0})", "1 to 44100"},
        BadProject{R"({"thickness": [{"time": 0, "value": 1}, {"value": 2}]})",
                   "\"thickness\"[1]: expected a keyframe"},
        BadProject{R"({"thickness": [{"time": 0, "value": 1}, {"time": 1, "value": 5000}]})",
                   "\"thickness\"[1].value: 5000: out of range"},
        BadProject{R"({"thickness": [{"time": "soon", "value": 1}]})", "expected seconds"},
        BadProject{R"({"thickness": [{"time": "12", "value": 1}]})", "a time (\"2.5s\""},
        BadProject{R"({"inside-color": 255})", "#rrggbb"},
        BadProject{std::string("{\"thickness\": 3\0}", 16), "NUL byte at offset 15"},
        BadProject{std::string(100000, '[') + std::string(100000, ']'), "nested more than 64"},
        BadProject{std::string(100000, '{'), "nested more than 64"},
        BadProject{R"({"random-seed": 18446744073709551616})", "out of range"},
        BadProject{R"({"random-seed": 1e400})", "line 1: the number 1e400 is out of range"},
        BadProject{R"({"thickness": {"deep": [[[[1]]]]}})",
                   "\"thickness\": {...}: Thickness takes"}));

// The two cases differ in exception type: a folder given as the project is a UsageError that
// errorOf can catch, while a path that does not exist throws Failure and needs EXPECT_THROW.
TEST_F(ModelTest, ProjectThatIsNoFileIsAUsageErrorAndAMissingOneAFailure) {
  const test_support::TempDir dir;
  EXPECT_NE(errorOf([&] { loadFile(dir.path()); }).find("not a project file"), std::string::npos);
  EXPECT_THROW(loadFile("/nonexistent/project.json"), Failure);
}

} // namespace
} // namespace sonotrace
