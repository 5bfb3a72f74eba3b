// The editors' descriptors of the filter, as installed: MLT's metadata as the filter hands it to
// MLT, Kdenlive's XML and Shotcut's QML. Each module parameter has exactly one control of its
// kind in each, with the module's range and default.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "mlt_support.h"
#include "run/session.h"

namespace {

namespace fs = std::filesystem;
using phonarc::ParamType;
using sonotrace::ParamInfo;

// Turns the module's own parameter declarations into a list of expected controls and holds three
// editor descriptions against it. Each test builds that list afresh with expectedControls(), finds
// the control for a key, requires exactly one, and then compares kind, default and range. MLT's
// metadata is asked of a started MLT, Kdenlive's XML is parsed, and Shotcut's QML is searched as
// plain text. The text helpers serve only the QML test, whose cuts depend on how the QML is laid
// out.
const fs::path kDir = SONOTRACE_MLT_DESCRIPTOR_DIR;

// What each editor must show for a parameter, from the module's own declaration.
struct Expected {
  // The defaults are compared as text, so defaultText must be spelled just as the descriptors
  // spell it. It stays empty for text parameters: the MLT and Kdenlive tests then want an empty or
  // absent default, and the Shotcut test skips the check.
  std::string key, mltType, kdenliveType, defaultText;
  // `numeric` turns on the range checks; `animated` is compared only with MLT's metadata.
  bool numeric = false, animated = false;
  double minimum = 0, maximum = 0;
  // Filled for popups only, in the module's order.
  std::vector<std::string> choices;
};

std::vector<Expected> expectedControls() {
  const hostsim::Module module = sonotrace::loadModule(SONOTRACE_MODULE_PATH);
  const sonotrace::ParamModel model = sonotrace::declaredParams(module);
  std::vector<Expected> out;
  for (const ParamInfo* p : model.settable()) {
    Expected e;
    e.key = p->key;
    const sonotrace::Value v = p->defaultValue();
    switch (p->type) {
    case ParamType::intSlider:
      // The whole struct is replaced, key included, with values in the order of the fields; a
      // field added in the middle of Expected would shift them in all three slider cases.
      e = {p->key,
           "integer",
           "animated",
           sonotrace::numberText(v.v[0]),
           true,
           true,
           double(p->decl.u.intSlider.validMin),
           double(p->decl.u.intSlider.validMax),
           {}};
      break;
    case ParamType::fixedSlider:
      // The declared range is 16.16 fixed point, so 32768 stands for 0.5; the divisor is a double
      // to keep that fraction. The default is used undivided.
      e = {p->key,
           "float",
           "animated",
           sonotrace::numberText(v.v[0]),
           true,
           true,
           p->decl.u.fixedSlider.validMin / 65536.0,
           p->decl.u.fixedSlider.validMax / 65536.0,
           {}};
      break;
    case ParamType::floatSlider:
      e = {p->key,
           "float",
           "animated",
           sonotrace::numberText(v.v[0]),
           true,
           true,
           p->decl.u.floatSlider.validMin,
           p->decl.u.floatSlider.validMax,
           {}};
      break;
    case ParamType::point:
      // Two percentages with a space between, and no width or height although the type is a
      // rectangle. `numeric` stays false, so no range is compared.
      e.mltType = "rect", e.kdenliveType = "animatedrect", e.animated = true;
      e.defaultText = sonotrace::numberText(v.v[0]) + "% " + sonotrace::numberText(v.v[1]) + "%";
      break;
    case ParamType::color: {
      char hex[16];
      // Two lower-case digits a channel, then a fixed opaque alpha: 32, 192, 255 gives 0x20c0ffff.
      std::snprintf(hex, sizeof hex, "0x%02x%02x%02xff", int(v.v[0]), int(v.v[1]), int(v.v[2]));
      e.mltType = "color", e.kdenliveType = "color", e.defaultText = hex, e.animated = true;
      break;
    }
    case ParamType::popup:
      // Discrete keys ("0|=Mono;30|=Left") hold each choice until the next.
      e.mltType = "string", e.kdenliveType = "list", e.choices = p->choices, e.animated = true;
      // Popup values count from 1 and the choices from 0, so value 3 takes choices[2]. A value of
      // 0 wraps to a huge index, and at() throws instead of reading outside the list.
      e.defaultText = p->choices.at(size_t(v.v[0]) - 1);
      break;
    case ParamType::checkbox:
      e.mltType = "boolean", e.kdenliveType = "bool", e.defaultText = v.v[0] != 0 ? "1" : "0";
      e.animated = true;
      break;
    default:
      e.mltType = "string", e.kdenliveType = "keywords";
      break;
    }
    out.push_back(e);
  }
  // Without a fixed count, an empty list would let the loops of all three tests pass with nothing
  // checked. It is an EXPECT because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(out.size(), 15u); // every parameter but the layer, which is the clip's own sound
  return out;
}

// MLT's metadata, as MLT gets it from the filter (which finds the file beside its own).
TEST(MltDescriptors, MetadataDescribesEveryParameter) {
  test_support::startMlt();
  mlt_properties meta =
      mlt_repository_metadata(mlt_factory_repository(), mlt_service_filter_type, "sonotrace");
  ASSERT_NE(meta, nullptr);
  EXPECT_STREQ(mlt_properties_get(meta, "identifier"), "sonotrace");
  EXPECT_STREQ(mlt_properties_get(meta, "title"), "Sonotrace");
  // The list is a nested properties object that still belongs to the metadata, so it is not closed
  // here.
  auto* params = static_cast<mlt_properties>(mlt_properties_get_data(meta, "parameters", nullptr));
  ASSERT_NE(params, nullptr);
  for (const Expected& e : expectedControls()) {
    SCOPED_TRACE(e.key);
    mlt_properties found = nullptr;
    int count = 0;
    for (int i = 0; i < mlt_properties_count(params); ++i) {
      auto* p = static_cast<mlt_properties>(mlt_properties_get_data_at(params, i, nullptr));
      // The loop runs on after a match so that a repeated identifier is counted. `?: ""` stands in
      // for the null that MLT returns for an absent property, which must not reach a std::string.
      if (p && e.key == (mlt_properties_get(p, "identifier") ?: "")) found = p, ++count;
    }
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::string(mlt_properties_get(found, "type") ?: ""), e.mltType);
    EXPECT_EQ(std::string(mlt_properties_get(found, "default") ?: ""), e.defaultText);
    // An absent entry reads as "" and fails, so a parameter without keyframes must say "no"
    // outright.
    EXPECT_EQ(std::string(mlt_properties_get(found, "animation") ?: ""), e.animated ? "yes" : "no");
    if (e.numeric) {
      EXPECT_DOUBLE_EQ(mlt_properties_get_double(found, "minimum"), e.minimum);
      EXPECT_DOUBLE_EQ(mlt_properties_get_double(found, "maximum"), e.maximum);
    }
  }
}

TEST(MltDescriptors, KdenliveEffectHasOneControlPerParameter) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_file((kDir / "kdenlive/sonotrace.xml").c_str());
  ASSERT_TRUE(parsed) << parsed.description();
  // pugixml gives null nodes and attributes for what is absent, and these read as empty text, so a
  // missing element fails a comparison and does not crash.
  const pugi::xml_node effect = doc.child("effect");
  EXPECT_STREQ(effect.attribute("tag").value(), "sonotrace");
  EXPECT_STREQ(effect.attribute("type").value(), "video");
  for (const Expected& e : expectedControls()) {
    SCOPED_TRACE(e.key);
    std::vector<pugi::xml_node> controls;
    for (pugi::xml_node p : effect.children("parameter"))
      if (e.key == p.attribute("name").value()) controls.push_back(p);
    ASSERT_EQ(controls.size(), 1u);
    const pugi::xml_node c = controls[0];
    EXPECT_EQ(std::string(c.attribute("type").value()), e.kdenliveType);
    EXPECT_FALSE(std::string(c.child_value("name")).empty());
    std::string shownDefault = c.attribute("default").value();
    // Only the leading part is compared, since a rectangle's default may go on after the position:
    // "50% 50% 0 0" is cut to the seven characters of "50% 50%".
    if (e.kdenliveType == "animatedrect")
      shownDefault = shownDefault.substr(0, e.defaultText.size());
    EXPECT_EQ(shownDefault, e.defaultText);
    if (e.numeric) {
      EXPECT_DOUBLE_EQ(c.attribute("min").as_double(), e.minimum);
      EXPECT_DOUBLE_EQ(c.attribute("max").as_double(), e.maximum);
    }
    if (!e.choices.empty()) {
      std::string list;
      for (const std::string& choice : e.choices) list += (list.empty() ? "" : ";") + choice;
      EXPECT_EQ(std::string(c.attribute("paramlist").value()), list);
    }
  }
  // The file chooser for a path from an SVG document.
  EXPECT_STREQ(
      effect.find_child_by_attribute("parameter", "name", "path-svg").attribute("filter").value(),
      "*.svg");
}

// The QML block that follows `marker` at `from`: from the next '{' to its matching '}'; "" when
// the braces do not balance.
std::string blockAfter(const std::string& text, size_t from) {
  const size_t open = text.find('{', from);
  // `from` may be the npos of a caller's failed search; this search then fails too and the block
  // is empty.
  if (open == std::string::npos) return "";
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    // The depth falls only at a '}', as && skips the decrement otherwise. For "{ a { b } }" it
    // goes 1, 2, 1, 0, and the result keeps both outer braces.
    if (text[i] == '}' && --depth == 0) return text.substr(open, i - open + 1);
  }
  return "";
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool balanced(const std::string& text) {
  int braces = 0, brackets = 0, parens = 0;
  for (char c : text) {
    braces += (c == '{') - (c == '}');
    brackets += (c == '[') - (c == ']');
    parens += (c == '(') - (c == ')');
    // A closer ahead of its opener fails at once; in "}{" the final sums alone would be zero. Each
    // kind is counted by itself.
    if (braces < 0 || brackets < 0 || parens < 0) return false;
  }
  return braces == 0 && brackets == 0 && parens == 0;
}

TEST(MltDescriptors, ShotcutFilterHasOneControlPerParameter) {
  const std::string meta = test_support::readFile(kDir / "shotcut/sonotrace/meta.qml");
  const std::string ui = test_support::readFile(kDir / "shotcut/sonotrace/ui.qml");
  ASSERT_TRUE(balanced(meta));
  ASSERT_TRUE(balanced(ui));
  EXPECT_EQ(occurrences(meta, "mlt_service: 'sonotrace'"), 1u);
  EXPECT_EQ(occurrences(meta, "qml: 'ui.qml'"), 1u);
  // Defaults are counted inside this block only, so the controls' own filter.set calls do not add
  // to them.
  const std::string defaults = blockAfter(ui, ui.find("if (filter.isNew)"));
  for (const Expected& e : expectedControls()) {
    SCOPED_TRACE(e.key);
    const std::string name = "objectName: '" + e.key + "'";
    ASSERT_EQ(occurrences(ui, name), 1u);
    const size_t at = ui.find(name);
    // The control runs from the nearest '{' before its objectName to the first line that closes a
    // brace at eight spaces. So objectName must come before any nested block, and the indentation
    // in ui.qml matters.
    const std::string control =
        ui.substr(ui.rfind('{', at), ui.find("\n        }", at) - ui.rfind('{', at));
    EXPECT_NE(control.find("filter.set('" + e.key + "'"), std::string::npos);
    if (!e.defaultText.empty()) {
      EXPECT_EQ(occurrences(defaults, "filter.set('" + e.key + "', '" + e.defaultText + "')"), 1u);
    }
    if (e.numeric) {
      // The newline ends the number: without it, an expected 10 would also be found in 100.
      EXPECT_NE(control.find("minimumValue: " + sonotrace::numberText(e.minimum) + "\n"),
                std::string::npos);
      EXPECT_NE(control.find("maximumValue: " + sonotrace::numberText(e.maximum) + "\n"),
                std::string::npos);
      // Animated numbers are listed once as keyframe parameters, with the same range.
      const size_t p = meta.find("property: '" + e.key + "'");
      // Must stop here: with npos, the rfind below would start from the end of the text and take
      // the last Parameter block.
      ASSERT_NE(p, std::string::npos);
      EXPECT_EQ(occurrences(meta, "property: '" + e.key + "'"), 1u);
      // Back to the nearest "Parameter {" before the property, so that another parameter's range
      // cannot match.
      const std::string parameter = blockAfter(meta, meta.rfind("Parameter {", p));
      EXPECT_NE(parameter.find("minimum: " + sonotrace::numberText(e.minimum) + "\n"),
                std::string::npos);
      EXPECT_NE(parameter.find("maximum: " + sonotrace::numberText(e.maximum) + "\n"),
                std::string::npos);
    }
  }
}

} // namespace
