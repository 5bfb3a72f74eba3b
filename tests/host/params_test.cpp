// Parameter set-up: the sixteen declarations, byte for byte, and its failures.
#include <cstring>
#include <string>
#include <vector>

#include "support/linked_host.h"

namespace phonarc {
namespace {

using test_support::LinkedHost;

using hostsim::Op;

// Builds the sixteen expected parameter slots by hand and compares them bytewise with what the
// host received from parameter set-up. Popup and checkbox slots carry a text pointer whose address
// means nothing to the comparison, so splitText takes it out and the text is compared on its own.
// The other tests make a declaration fail, make the text lookups fail, or supply names too long
// for their field. Parameter set-up runs between a global set-up and a tear-down in each of them.
constexpr Fixed fx(double v) {
  return static_cast<Fixed>(v * 65536);
}

// The declarations as the host must see them, written out field by field. Text pointers are
// compared as texts, so they are left empty here.
std::vector<std::pair<std::string, ParamSlot>> expectedDeclarations() {
  std::vector<std::pair<std::string, ParamSlot>> all;
  // The returned reference points into the vector and holds only until the next add, which may
  // move the elements. Each caller fills its slot before adding another.
  auto add = [&](ParamType type, const char* name) -> ParamSlot& {
    ParamSlot slot;
    // The later comparison covers the whole slot, so the parts of the union a type does not use
    // must be zero as well. A field not assigned below is thereby expected to be 0.
    std::memset(&slot, 0, sizeof slot);
    slot.paramType = type;
    // There is no bound here, so the names above must fit the 32-byte field. The longest, "Audio
    // Duration (milliseconds)", has 29 characters.
    std::strcpy(slot.name, name);
    all.emplace_back(name, slot);
    return all.back().second;
  };
  add(ParamType::layer, "Audio Layer").u.layerDef.defaultLayer = -1;
  for (auto [name, x] : {std::pair{"Start Point", 10.0}, std::pair{"End Point", 90.0}}) {
    PointValue& p = add(ParamType::point, name).u.point;
    // Coordinates are fixed point with 16 fraction bits, so 10 is stored as 655360. The current
    // value and the default must both be set, as the host receives both.
    p.x = p.defaultX = fx(x);
    p.y = p.defaultY = fx(50);
  }
  add(ParamType::path, "Path").u.path.defaultPath = 2;
  {
    IntSliderValue& s = add(ParamType::intSlider, "Displayed Samples").u.intSlider;
    s.value = s.defaultValue = 120;
    s.validMin = 1, s.validMax = 44100, s.sliderMin = 1, s.sliderMax = 640;
  }
  // Takes plain numbers and converts every bound: 4000 becomes 262144000, which still fits 32
  // bits. The order is valid range, slider range, default.
  auto fixedSlider = [&](const char* name, double lo, double hi, double slo, double shi, double def,
                         int16_t precision, int16_t flags) {
    FixedSliderValue& s = add(ParamType::fixedSlider, name).u.fixedSlider;
    s.value = s.defaultValue = fx(def);
    s.validMin = fx(lo), s.validMax = fx(hi), s.sliderMin = fx(slo), s.sliderMax = fx(shi);
    s.precision = precision, s.displayFlags = flags;
  };
  // Unlike the fixed sliders, these store their numbers unscaled, and all of them share the
  // precision 2.
  auto floatSlider = [&](const char* name, float lo, float hi, float slo, float shi, float def) {
    FloatSliderValue& s = add(ParamType::floatSlider, name).u.floatSlider;
    s.value = def;
    s.defaultValue = def;
    s.validMin = lo, s.validMax = hi, s.sliderMin = slo, s.sliderMax = shi;
    s.precision = 2;
  };
  fixedSlider("Maximum Height", 1, 4000, 1, 480, 120, 1, 0);
  floatSlider("Audio Duration (milliseconds)", 0, 30000, 0, 5000, 125);
  floatSlider("Audio Offset (milliseconds)", -30000, 30000, -5000, 5000, 0);
  fixedSlider("Thickness", 0, 4000, 0, 50, 3, 2, 0);
  // The default of 0.5 is stored as 32768, half of the upper bound 65536.
  fixedSlider("Softness", 0, 1, 0, 1, 0.5, 1, 1);
  {
    // Value, default and both minimums keep the zero from add, so the seed runs from 0 to 32000
    // and starts at 0.
    IntSliderValue& s = add(ParamType::intSlider, "Random Seed (Analog)").u.intSlider;
    s.validMax = s.sliderMax = 32000;
  }
  {
    ColorValue& c = add(ParamType::color, "Inside Color").u.color;
    c.value = c.defaultValue = Pixel8{0x00, 0xFF, 0x00, 0xFF};
  }
  {
    ColorValue& c = add(ParamType::color, "Outside Color").u.color;
    c.value = c.defaultValue = Pixel8{0x32, 0xFF, 0x32, 0x96};
  }
  {
    PopupValue& p = add(ParamType::popup, "Waveform Options").u.popup;
    p.value = p.defaultValue = 1;
    // The count has to match the choices text, in which bars separate the entries:
    // "Mono|Left|Right" has two bars and so three choices.
    p.choiceCount = 3;
  }
  {
    PopupValue& p = add(ParamType::popup, "Display Options").u.popup;
    p.value = p.defaultValue = 2;
    p.choiceCount = 3;
  }
  // The name is empty because the visible text of this parameter sits in its label.
  add(ParamType::checkbox, "");
  return all;
}

// The text a declared slot points to, and the slot with that pointer cleared.
std::pair<std::string, ParamSlot> splitText(ParamSlot slot) {
  // The slot is taken by value, so clearing the pointer through text changes this copy and not the
  // host's record.
  const char** text = nullptr;
  if (slot.paramType == ParamType::popup) text = &slot.u.popup.choices;
  if (slot.paramType == ParamType::checkbox) text = &slot.u.checkbox.label;
  if (text == nullptr) return {"", slot};
  // A marker keeps a null pointer apart from an empty text, and a std::string cannot be built from
  // null. The text must be taken before the pointer is cleared.
  std::string value = *text != nullptr ? *text : "(null)";
  *text = nullptr;
  return {value, slot};
}

using ParamsSetup = LinkedHost;

TEST_F(ParamsSetup, DeclaresTheSixteenParametersByteForByte) {
  ASSERT_EQ(host_.globalSetup(), 0);
  host_.recordCalls(true);
  // This bit is not one the module adds, so finding it afterwards proves that the flags were
  // merged. The mask below limits the check to the four bits named in it.
  host_.reply().replyFlags = 0x8;
  ASSERT_EQ(host_.paramsSetup(), 0);
  EXPECT_EQ(host_.reply().paramCount, 17);
  EXPECT_EQ(host_.reply().replyFlags & (0x100404 | 0x8), 0x100404u | 0x8);

  const auto expected = expectedDeclarations();
  const auto& declared = host_.declarations();
  // The loop uses the same index for declared, expected and texts, so a different length must end
  // the test here.
  ASSERT_EQ(declared.size(), expected.size());
  const std::vector<std::string> texts = {"",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "Mono|Left|Right",
                                          "Digital|Analog lines|Analog dots",
                                          "Composite On Original"};
  for (size_t i = 0; i < declared.size(); ++i) {
    SCOPED_TRACE("position " + std::to_string(i + 1) + " " + expected[i].first);
    auto [text, slot] = splitText(declared[i]);
    EXPECT_EQ(text, texts[i]);
    EXPECT_STREQ(slot.name, expected[i].second.name);
    EXPECT_EQ(std::memcmp(&slot, &expected[i].second, sizeof slot), 0);
  }
  int declarations = 0;
  for (const hostsim::CallRecord& call : host_.callLog())
    if (call.op == Op::declareParam) {
      ++declarations;
      EXPECT_EQ(call.index, -1) << "declarations append";
    }
  EXPECT_EQ(declarations, 16);
  ASSERT_EQ(host_.globalTeardown(), 0);
  EXPECT_TRUE(host_.nothingHeld()) << host_.heldReport();
}

TEST_F(ParamsSetup, AFailingDeclarationEndsTheSetUpWithItsCode) {
  ASSERT_EQ(host_.globalSetup(), 0);
  // An unlikely count serves as a sentinel: it must still be 3 afterwards, because the count may
  // be reported only once every declaration has succeeded.
  host_.reply().paramCount = 3;
  const uint32_t flags = host_.reply().replyFlags;
  host_.resetCounts();
  // Four declarations succeed and the fifth returns 4711. The call count of 5 then shows that no
  // sixth was tried.
  host_.failOn(Op::declareParam, 5, 4711);
  EXPECT_EQ(host_.paramsSetup(), 4711);
  EXPECT_EQ(host_.calls(Op::declareParam), 5);
  EXPECT_EQ(host_.reply().paramCount, 3);
  EXPECT_EQ(host_.reply().replyFlags, flags);
  EXPECT_EQ(host_.message(), "");
  ASSERT_EQ(host_.globalTeardown(), 0);
  EXPECT_TRUE(host_.nothingHeld()) << host_.heldReport();
}

TEST_F(ParamsSetup, MissingTextsBecomeEmptyTexts) {
  ASSERT_EQ(host_.globalSetup(), 0);
  // Nineteen covers the sixteen names and the three further texts, two choice lists and one label.
  for (int64_t n = 1; n <= 19; ++n) host_.failOn(Op::lookUpString, n, 1);
  ASSERT_EQ(host_.paramsSetup(), 0);
  for (const ParamSlot& slot : host_.declarations()) {
    EXPECT_STREQ(slot.name, "");
    if (slot.paramType == ParamType::popup) {
      EXPECT_STREQ(slot.u.popup.choices, "");
    }
    if (slot.paramType == ParamType::checkbox) {
      EXPECT_STREQ(slot.u.checkbox.label, "");
    }
  }
  ASSERT_EQ(host_.globalTeardown(), 0);
}

const char* longNames(void*, int32_t, int32_t, int32_t) {
  return "A parameter name far longer than the thirty-two bytes of its field";
}

TEST_F(ParamsSetup, ALongNameStaysTerminatedInsideItsField) {
  ASSERT_EQ(host_.globalSetup(), 0);
  // Replaced only after global set-up, so the long text reaches the parameter declarations alone.
  host_.info().lookUpString = &longNames;
  ASSERT_EQ(host_.paramsSetup(), 0);
  for (const ParamSlot& slot : host_.declarations()) {
    // The 31 characters kept here and the terminator fill the 32 bytes exactly.
    EXPECT_EQ(std::string(slot.name), "A parameter name far longer tha");
    EXPECT_EQ(slot.reserved4, 0) << "nothing written past the name";
  }
  ASSERT_EQ(host_.globalTeardown(), 0);
}

} // namespace
} // namespace phonarc
