/*
 * Turns the module's settable parameters into one list of Control records and prints that list in
 * four forms: YAML metadata for MLT, an XML effect for Kdenlive, and a metadata file and a panel
 * in QML for Shotcut. filterControls builds the list; the four writers only read it and keep no
 * state, so they can run in any order. Ranges, titles and defaults are therefore decided once,
 * while the list is built. A control's key is the property name in all four outputs, which keeps
 * the editors' panels and the metadata talking about the same property.
 */
#include "descriptors.h"

#include <cstdio>
#include <sstream>

namespace sonotrace::mlt {
namespace {

using Kind = Control::Kind;
using phonarc::ParamType;

// Fixed sliders declare their limits as integers with 16 fractional bits: a raw 98304 divided by
// this is 1.5.
constexpr double kFixedOne = 65536.0;

// Both coordinates carry their own percent sign, the same form the Shotcut panel writes back when
// a point is edited.
std::string percentPoint(double x, double y) {
  return numberText(x) + "% " + numberText(y) + "%";
}

// The type selects which member of the declaration's union is read, so it must be one of the three
// slider types; anything else would fall into the default branch and be read as a float slider.
// controlFor calls it for those three only.
Control numberControl(const ParamInfo& p) {
  Control c;
  c.kind = Kind::number;
  c.animated = true;
  switch (p.type) {
  case ParamType::intSlider: {
    const auto& d = p.decl.u.intSlider;
    c.minimum = d.validMin, c.maximum = d.validMax;
    c.sliderMinimum = d.sliderMin, c.sliderMaximum = d.sliderMax;
    // Zero decimals is also what makes mltType call the parameter an integer.
    c.decimals = 0;
    break;
  }
  case ParamType::fixedSlider: {
    const auto& d = p.decl.u.fixedSlider;
    // All four limits are divided, so that they share a unit with the default below. With a raw
    // range of 0 to 6553600 the control runs from 0 to 100.
    c.minimum = d.validMin / kFixedOne, c.maximum = d.validMax / kFixedOne;
    c.sliderMinimum = d.sliderMin / kFixedOne, c.sliderMaximum = d.sliderMax / kFixedOne;
    c.decimals = d.precision;
    break;
  }
  default: {
    const auto& d = p.decl.u.floatSlider;
    c.minimum = d.validMin, c.maximum = d.validMax;
    c.sliderMinimum = d.sliderMin, c.sliderMaximum = d.sliderMax;
    c.decimals = d.precision;
    break;
  }
  }
  // The default is used as it comes, without the fixed-point division that the declared limits
  // need.
  c.defaultValue = numberText(p.defaultValue().v[0]);
  return c;
}

// Chooses the kind of control from the parameter's type and puts its default into the text form
// the property takes. Types without a case of their own are treated as the path, so a new
// parameter type needs a case here or it will show up as a text field with the path's description.
Control controlFor(const ParamInfo& p) {
  Control c;
  switch (p.type) {
  case ParamType::intSlider:
  case ParamType::fixedSlider:
  case ParamType::floatSlider:
    c = numberControl(p);
    break;
  case ParamType::point: {
    c.kind = Kind::point;
    c.animated = true;
    const Value v = p.defaultValue();
    c.defaultValue = percentPoint(v.v[0], v.v[1]);
    c.description = "x and y in pixels of the frame, or in percent with %";
    break;
  }
  case ParamType::color: {
    c.kind = Kind::color;
    c.animated = true;
    const Value v = p.defaultValue();
    // Ten characters and the terminator fit, as long as the components lie in 0 to 255: 255, 128,
    // 0 gives 0xff8000ff.
    char hex[16];
    // The drawing uses no alpha: the colour is offered opaque.
    std::snprintf(hex, sizeof hex, "0x%02x%02x%02xff", int(v.v[0]), int(v.v[1]), int(v.v[2]));
    c.defaultValue = hex;
    break;
  }
  case ParamType::popup:
    c.kind = Kind::choice;
    c.animated = true; // discrete keys: each choice holds until the next
    c.choices = p.choices;
    // The default is the choice's text and not its index, because the choices are listed and
    // looked up by text in the outputs.
    c.defaultValue = p.kind().show(p, p.defaultValue());
    break;
  case ParamType::checkbox:
    c.kind = Kind::toggle;
    c.animated = true;
    // The Shotcut check box compares the property with the string 1, so the default has to be
    // spelled the same way.
    c.defaultValue = p.defaultValue().v[0] != 0 ? "1" : "0";
    break;
  default: // the path
    c.kind = Kind::text;
    c.description = "SVG path data (M L H V C S Q T A Z) the waveform follows; empty for none";
    break;
  }
  // Set after the switch because the slider cases replace the whole of c with numberControl's
  // result, which carries neither key nor title.
  c.key = p.key;
  c.title = p.name;
  return c;
}

} // namespace

// The parameters come first, in the model's order, then three controls that are not module
// parameters: the project file and the two that take the path from an SVG file. The writers keep
// this order, so it is also the order of the panels.
std::vector<Control> filterControls(const ParamModel& model) {
  std::vector<Control> controls;
  for (const ParamInfo* p : model.settable()) controls.push_back(controlFor(*p));
  Control project;
  project.key = "project";
  project.title = "Project";
  project.kind = Kind::file;
  project.fileFilter = "*.json";
  project.description = "a sonotrace project file: its parameters and keyframes; the filter's "
                        "own values override it";
  Control svg;
  svg.key = "path-svg";
  svg.title = "Path from SVG file";
  svg.kind = Kind::file;
  svg.fileFilter = "*.svg";
  svg.description = "the path taken from an SVG document's only shape, or its element path-id";
  Control id;
  id.key = "path-id";
  id.title = "SVG element id";
  id.kind = Kind::text;
  id.description = "the element of path-svg to follow";
  controls.insert(controls.end(), {project, svg, id});
  return controls;
}

namespace {

// YAML double-quoted scalars: only backslash and the quote need escaping in our texts.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// Works in one pass over the input, so the ampersands it writes are not escaped again. The
// apostrophe is left alone, so attribute values must stand in double quotes, as kdenliveEffect
// writes them.
std::string xmlEscaped(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += ch;
    }
  }
  return out;
}

// QML single-quoted strings.
std::string qml(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "'";
}

// The separator goes before each item but the first, so one item gets none and an empty list gives
// an empty string.
std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
  return out;
}

// Choices, texts and files all travel as plain strings. A point is declared as a rect, of which
// the x and y carry the point.
const char* mltType(const Control& c) {
  switch (c.kind) {
  case Kind::number:
    return c.decimals == 0 ? "integer" : "float";
  case Kind::point:
    return "rect";
  case Kind::color:
    return "color";
  case Kind::toggle:
    return "boolean";
  default:
    return "string";
  }
}

} // namespace

// The leading spaces in the literals are the YAML structure: two before each list entry and four
// before its fields. Free text goes through quoted, which also keeps a version such as 1.10 a
// string where a bare scalar would be read as a number.
std::string mltMetadata(const std::vector<Control>& controls, const std::string& version) {
  std::ostringstream y;
  y << "schema_version: 7.0\n"
       "type: filter\n"
       "identifier: sonotrace\n"
       "title: Sonotrace\n"
    << "version: " << quoted(version) << "\n"
    << "language: en\n"
       "tags:\n"
       "  - Video\n"
       "  - Audio\n"
       "description: "
    << quoted("The waveform of the clip's sound drawn as an anti-aliased stroke along a line or a "
              "path, from the clip's own file (a window centred on each frame's time).")
    << "\nparameters:\n";
  for (const Control& c : controls) {
    y << "  - identifier: " << quoted(c.key) << "\n"
      << "    title: " << quoted(c.title) << "\n"
      << "    type: " << mltType(c) << "\n";
    if (!c.description.empty()) y << "    description: " << quoted(c.description) << "\n";
    if (c.kind == Kind::number)
      y << "    minimum: " << numberText(c.minimum) << "\n"
        << "    maximum: " << numberText(c.maximum) << "\n";
    if (c.kind == Kind::choice) {
      y << "    values:\n";
      for (const std::string& v : c.choices) y << "      - " << quoted(v) << "\n";
    }
    // The path and the three added controls have no default text, so the line is left out for
    // them.
    if (!c.defaultValue.empty()) y << "    default: " << quoted(c.defaultValue) << "\n";
    y << "    mutable: yes\n"
      << "    animation: " << (c.animated ? "yes" : "no") << "\n";
    if (c.kind == Kind::number) y << "    widget: spinner\n";
    if (c.kind == Kind::file) y << "    widget: fileopen\n";
    if (c.kind == Kind::color) y << "    widget: color\n";
  }
  return y.str();
}

// Each case of the switch writes only attributes into a start tag that is still open; the tag is
// closed after the switch, and the child elements follow. A new case must not close it.
std::string kdenliveEffect(const std::vector<Control>& controls) {
  std::ostringstream x;
  x << "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n"
       "<effect tag=\"sonotrace\" id=\"sonotrace\" type=\"video\">\n"
       "    <name>Sonotrace</name>\n"
       "    <description>The waveform of the clip's sound as an anti-aliased stroke along a line "
       "or a path</description>\n"
       "    <author>Sonotrace</author>\n";
  for (const Control& c : controls) {
    x << "    <parameter name=\"" << xmlEscaped(c.key) << "\"";
    switch (c.kind) {
    case Kind::number:
      x << " type=\"animated\" default=\"" << c.defaultValue << "\" min=\"" << numberText(c.minimum)
        << "\" max=\"" << numberText(c.maximum) << "\" decimals=\"" << c.decimals << "\"";
      break;
    case Kind::point:
      // A rectangle on the monitor whose corner is the point.
      x << " type=\"animatedrect\" default=\"" << c.defaultValue
        << " 0 0\" fixed=\"1\" opacity=\"false\"";
      break;
    case Kind::color:
      x << " type=\"color\" default=\"" << c.defaultValue << "\" alpha=\"0\"";
      break;
    case Kind::choice:
      // The stored values are separated by semicolons and the labels further down by commas, both
      // from the same list in the same order. Neither separator is escaped, so a choice's text
      // must contain neither.
      x << " type=\"list\" default=\"" << xmlEscaped(c.defaultValue) << "\" paramlist=\""
        << xmlEscaped(joined(c.choices, ";")) << "\"";
      break;
    case Kind::toggle:
      x << " type=\"bool\" default=\"" << c.defaultValue << "\"";
      break;
    case Kind::text:
      x << " type=\"keywords\" default=\"\"";
      break;
    case Kind::file:
      x << " type=\"url\" filter=\"" << c.fileFilter << "\"";
      break;
    }
    x << ">\n";
    if (c.kind == Kind::choice)
      x << "        <paramlistdisplay>" << xmlEscaped(joined(c.choices, ","))
        << "</paramlistdisplay>\n";
    x << "        <name>" << xmlEscaped(c.title) << "</name>\n";
    if (!c.description.empty())
      x << "        <comment>" << xmlEscaped(c.description) << "</comment>\n";
    x << "    </parameter>\n";
  }
  x << "</effect>\n";
  return x.str();
}

// Only number controls are offered as keyframe curves here; the other kinds are passed over.
std::string shotcutMeta(const std::vector<Control>& controls) {
  std::ostringstream q;
  q << "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\n"
       "Metadata {\n"
       "    type: Metadata.Filter\n"
       "    objectName: 'sonotrace'\n"
       "    name: qsTr('Sonotrace')\n"
       "    keywords: qsTr('audio waveform visualizer path', 'search keywords for the Sonotrace "
       "video filter') + ' sonotrace'\n"
       "    mlt_service: 'sonotrace'\n"
       "    qml: 'ui.qml'\n"
       "    allowMultiple: true\n"
       "    keyframes {\n"
       "        allowAnimateIn: true\n"
       "        allowAnimateOut: true\n"
       "        parameters: [\n";
  // A flag and not the loop index decides on the comma, since controls are skipped: for a colour
  // followed by two numbers, the first number is at index 1 and still must have no comma before
  // it.
  bool first = true;
  for (const Control& c : controls) {
    if (c.kind != Kind::number) continue;
    q << (first ? "" : ",\n") << "            Parameter {\n"
      << "                name: qsTr(" << qml(c.title) << ")\n"
      << "                property: " << qml(c.key) << "\n"
      << "                isCurve: true\n"
      << "                minimum: " << numberText(c.minimum) << "\n"
      << "                maximum: " << numberText(c.maximum) << "\n"
      << "            }";
    first = false;
  }
  q << "\n        ]\n    }\n}\n";
  return q.str();
}

namespace {

// One control of the panel; its objectName is the property it sets.
void shotcutControl(std::ostringstream& q, const Control& c) {
  // Already a quoted QML literal, so it is inserted bare into the get and set calls below.
  const std::string key = qml(c.key);
  // The label and the control after it fill one row of the two-column grid in shotcutUi, so each
  // call must emit exactly two items.
  q << "        Label {\n            text: qsTr(" << qml(c.title)
    << ")\n            Layout.alignment: Qt.AlignRight\n        }\n";
  switch (c.kind) {
  case Kind::number:
    q << "        Shotcut.SliderSpinner {\n"
      << "            objectName: " << key << "\n"
      << "            minimumValue: " << numberText(c.minimum) << "\n"
      << "            maximumValue: " << numberText(c.maximum) << "\n"
      << "            decimals: " << c.decimals << "\n"
      << "            value: filter.getDouble(" << key << ")\n"
      << "            onValueChanged: filter.set(" << key << ", value)\n";
    break;
  case Kind::point: {
    // Percent of the frame, as the command takes points.
    std::string id = c.key;
    // A QML id cannot contain a hyphen, while the property keeps its name with the hyphen. The two
    // spin boxes need ids because each one writes the whole point and reads the other coordinate
    // from its neighbour. The rect is converted from pixels to percent for display: x 480 in a
    // 1920 wide profile shows as 25.
    for (char& ch : id)
      if (ch == '-') ch = '_';
    q << "        RowLayout {\n"
      << "            objectName: " << key << "\n"
      << "            property rect point: filter.getRect(" << key << ")\n"
      << "            Shotcut.DoubleSpinBox { id: " << id
      << "_x; from: -1e6; to: 1e6; decimals: 2; "
      << "value: parent.point.x * 100 / profile.width; onValueModified: filter.set(" << key
      << ", value + '% ' + " << id << "_y.value + '%') }\n"
      << "            Shotcut.DoubleSpinBox { id: " << id
      << "_y; from: -1e6; to: 1e6; decimals: 2; "
      << "value: parent.point.y * 100 / profile.height; onValueModified: filter.set(" << key << ", "
      << id << "_x.value + '% ' + value + '%') }\n";
    break;
  }
  case Kind::color:
    q << "        Shotcut.ColorPicker {\n"
      << "            objectName: " << key << "\n"
      << "            alpha: false\n"
      << "            value: filter.getColor(" << key << ")\n"
      << "            onValueChanged: filter.set(" << key << ", value)\n";
    break;
  // Two parallel lists: the untranslated texts, which are stored, and the translated ones, which
  // are shown. Storing by index from the first keeps the property independent of the interface
  // language. A text that is not found gives -1, which Math.max turns into the first entry.
  case Kind::choice: {
    std::vector<std::string> items;
    for (const std::string& v : c.choices) items.push_back("qsTr(" + qml(v) + ")");
    q << "        Shotcut.ComboBox {\n"
      << "            objectName: " << key << "\n"
      << "            property var values: ["
      << joined(
             [&] {
               std::vector<std::string> v;
               for (const std::string& s : c.choices) v.push_back(qml(s));
               return v;
             }(),
             ", ")
      << "]\n"
      << "            model: [" << joined(items, ", ") << "]\n"
      << "            currentIndex: Math.max(0, values.indexOf(filter.get(" << key << ")))\n"
      << "            onActivated: filter.set(" << key << ", values[index])\n";
    break;
  }
  case Kind::toggle:
    q << "        CheckBox {\n"
      << "            objectName: " << key << "\n"
      << "            checked: filter.get(" << key << ") === '1'\n"
      << "            onClicked: filter.set(" << key << ", checked ? 1 : 0)\n";
    break;
  case Kind::text:
  case Kind::file:
    // Files get the same plain field as texts, with the description as the hint while it is empty.
    // The property is set when editing ends, not at each keystroke.
    q << "        TextField {\n"
      << "            objectName: " << key << "\n"
      << "            text: filter.get(" << key << ")\n"
      << "            placeholderText: qsTr(" << qml(c.description) << ")\n"
      << "            onEditingFinished: filter.set(" << key << ", text)\n";
    break;
  }
  // Closes the element that the switch left open, so every case must end inside its outermost
  // item.
  q << "            Layout.fillWidth: true\n        }\n";
}

} // namespace

// Defaults are written only into a new filter, so opening the panel on a saved one keeps its
// values. Controls with an empty default are not written at all, which leaves their properties
// unset and not set to an empty text.
std::string shotcutUi(const std::vector<Control>& controls) {
  std::ostringstream q;
  q << "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Layouts 1.12\n"
       "import Shotcut.Controls 1.0 as Shotcut\n\n"
       "Item {\n"
       "    width: 425\n"
       "    height: 560\n"
       "    Component.onCompleted: {\n"
       "        if (filter.isNew) {\n";
  for (const Control& c : controls)
    if (!c.defaultValue.empty())
      q << "            filter.set(" << qml(c.key) << ", " << qml(c.defaultValue) << ");\n";
  q << "        }\n    }\n\n"
       "    GridLayout {\n"
       "        columns: 2\n"
       "        anchors.fill: parent\n"
       "        anchors.margins: 8\n\n";
  for (const Control& c : controls) shotcutControl(q, c);
  q << "    }\n}\n";
  return q.str();
}

} // namespace sonotrace::mlt
