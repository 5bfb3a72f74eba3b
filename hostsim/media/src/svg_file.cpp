/*
 * Turns one shape of an SVG document into Bezier subpaths in the coordinates of a layer. The text
 * is parsed into an XML tree; the outermost svg element then fixes the viewport, the viewBox
 * mapping and the box that percentages refer to, and this has to happen before a shape's lengths
 * are read. The shape is taken by its id, or by being the sole one drawn, and is built in its own
 * coordinates. Its own and its ancestors' transforms and the viewBox mapping are multiplied into
 * one matrix and applied at the end. Faults are reported with the document's name and, where an
 * element is to blame, its id or line.
 */
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "fail.h"
#include "hostsim/media/file_read.h"
#include "hostsim/media/svg.h"
#include "svg_geometry.h"

namespace hostsim::media {

using detail::Affine;

namespace {

// Drops a namespace prefix, so "svg:rect" and "rect" compare equal. The view points into the
// document's own memory and is valid while that document lives.
std::string_view localName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// A list of numbers separated by whitespace and/or commas (points, transform arguments).
class NumberList {
public:
  // Keeps a view, not a copy: the text has to outlive the list.
  explicit NumberList(std::string_view text) : text_(text) {}

  // Skips trailing separators first, so "1,2, " counts as finished. After next() has returned
  // false, this tells a clean end of the text from a bad number.
  bool done() {
    skip();
    return at_ == text_.size();
  }
  // False when the next thing is not a number.
  bool next(double& value) {
    // A run of separators counts as one, and none is needed where a number ends by itself: "1-2"
    // gives 1 and -2, and "1.5.5" gives 1.5 and .5.
    skip();
    const char* begin = text_.data() + at_;
    // from_chars takes a minus sign but no plus, so the plus is stepped over here. at_ itself
    // stays put, so that a failure still points at the start of the number.
    if (at_ < text_.size() && text_[at_] == '+') ++begin;
    const auto [end, ec] = std::from_chars(begin, text_.data() + text_.size(), value);
    // from_chars also accepts "inf" and "nan", hence the test for finite values. On failure at_
    // does not move past the bad text, which position() can then report.
    if (ec != std::errc() || !std::isfinite(value)) return false;
    at_ = static_cast<size_t>(end - text_.data());
    return true;
  }
  size_t position() const { return at_; }

private:
  void skip() {
    while (at_ < text_.size() && (isSpace(text_[at_]) || text_[at_] == ',')) ++at_;
  }
  std::string_view text_;
  size_t at_ = 0;
};

// Where % lengths take their base: the width, the height, or the normalised diagonal.
enum class Axis { x, y, diagonal };

// Containers whose content is never drawn by itself: a shape inside is a definition.
bool neverDrawn(std::string_view name) {
  for (const char* c : {"defs", "clipPath", "mask", "symbol", "marker", "pattern", "linearGradient",
                        "radialGradient", "filter", "metadata"})
    if (name == c) return true;
  return false;
}

bool isShape(std::string_view name) {
  for (const char* c : {"path", "rect", "circle", "ellipse", "line", "polyline", "polygon"})
    if (name == c) return true;
  return false;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Holds the parsed tree and the state that viewport() sets for the other methods. Nodes and the
// names taken from them refer to doc_, so they are good for as long as the reader is.
class SvgReader {
public:
  SvgReader(std::string_view document, const std::string& name, double layerWidth,
            double layerHeight)
      : document_(document), name_(name), layerWidth_(layerWidth), layerHeight_(layerHeight) {}

  // An empty id asks for the document's sole drawn shape. Otherwise the element with that id is
  // used, even inside a container such as defs that is not drawn by itself.
  std::vector<BezierPath> read(std::string_view id) {
    // load_buffer parses a copy, so document_ keeps its original text and offsets can still be
    // turned into line numbers.
    const pugi::xml_parse_result parsed =
        doc_.load_buffer(document_.data(), document_.size(), pugi::parse_default);
    if (!parsed)
      fail(std::string("not valid XML: ") + parsed.description() + " at line " +
           std::to_string(lineOf(static_cast<size_t>(parsed.offset))));
    const pugi::xml_node root = doc_.document_element();
    if (localName(root) != "svg") fail("not an SVG document");
    // Has to come before shape(): percentages there are taken of boxWidth_ and boxHeight_, which
    // are 0 until this call.
    viewport(root);
    const pugi::xml_node node = id.empty() ? onlyShape(root) : byId(id);

    std::vector<BezierPath> subpaths = shape(node);
    // Outermost last: ancestors' transforms wrap the element's own, the viewBox wraps them all.
    Affine total;
    for (pugi::xml_node n = node; n && n != doc_; n = n.parent()) {
      // A nested svg element sets up a viewport of its own, while the mapping computed here covers
      // just the root's. Such shapes are refused rather than put in the wrong place.
      if (n != root && n != node && localName(n) == "svg")
        error(node, "shapes inside a nested <svg> are not supported");
      total = transform(n) * total;
    }
    total = toLayer_ * total;
    for (BezierPath& path : subpaths) {
      if (!total.identity()) detail::transformPath(path, total);
      // Coordinates that were finite as written can still overflow once multiplied by the
      // transforms, so the check comes after them.
      if (!detail::finitePath(path)) error(node, "coordinates out of range after its transforms");
    }
    return subpaths;
  }

private:
  [[noreturn]] void fail(const std::string& what) const { detail::fail(name_ + ": " + what); }
  [[noreturn]] void error(const pugi::xml_node& node, const std::string& what) const {
    fail("element " + label(node) + ": " + what);
  }

  // Lines count from 1: the result is one more than the number of newlines before the offset. An
  // offset beyond the text is cut to its end, which gives the last line.
  size_t lineOf(size_t offset) const {
    const std::string_view before = document_.substr(0, std::min(offset, document_.size()));
    return 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  }
  // "\"wave\"" by its id, or "<path> at line 12" without one.
  std::string label(const pugi::xml_node& node) const {
    const std::string_view id = node.attribute("id").value();
    std::string text;
    if (!id.empty()) return text.append("\"").append(id).append("\"");
    return text.append("<")
        .append(node.name())
        .append("> at line ")
        .append(std::to_string(lineOf(static_cast<size_t>(node.offset_debug()))));
  }

  // The search goes depth first, so with duplicate ids the first in document order wins. Whether
  // the element is a shape is left to shape(), which refuses other kinds.
  pugi::xml_node byId(std::string_view id) const {
    const pugi::xml_node node = doc_.find_node([&](const pugi::xml_node& n) {
      return n.type() == pugi::node_element && std::string_view(n.attribute("id").value()) == id;
    });
    if (!node) fail("no element with id \"" + std::string(id) + "\"");
    return node;
  }

  // The shapes a viewer draws, in document order (iteratively: documents may nest deeply).
  pugi::xml_node onlyShape(const pugi::xml_node& root) const {
    std::vector<pugi::xml_node> found;
    pugi::xml_node n = root.first_child();
    while (n && n != root) {
      const std::string_view name = localName(n);
      // Skipping the children of a container that is not drawn leaves out everything below it. A
      // shape with children, such as a title, is still descended into.
      const bool descend = n.type() == pugi::node_element && !neverDrawn(name) && n.first_child();
      if (n.type() == pugi::node_element && isShape(name)) found.push_back(n);
      if (descend) {
        n = n.first_child();
        continue;
      }
      while (n && n != root && !n.next_sibling()) n = n.parent();
      // The loop above has climbed to the nearest node that still has a sibling to visit. If it
      // reached the root instead, the walk is over and n stays there to end the outer loop.
      if (n && n != root) n = n.next_sibling();
    }
    if (found.size() == 1) return found.front();
    if (found.empty())
      fail("holds no shape to follow (path, rect, circle, ellipse, line, polyline or polygon)");
    std::string list;
    for (size_t i = 0; i < found.size(); ++i) {
      // At most eight shapes are named: with 11 found, the message lists eight and ends in ", and
      // 3 more".
      if (i == 8) {
        list += ", and " + std::to_string(found.size() - i) + " more";
        break;
      }
      list += (i ? ", " : "") + label(found[i]);
    }
    fail("holds " + std::to_string(found.size()) + " shapes; choose one by its id: " + list);
  }

  // A length with an optional unit. % takes `percentBase`; missing means `fallback`.
  double length(const pugi::xml_node& node, const char* name, double fallback,
                double percentBase) const {
    const pugi::xml_attribute attr = node.attribute(name);
    // The fallback is returned as it is, already in pixels or user units, with no unit or
    // percentage applied to it.
    if (!attr) return fallback;
    std::string_view text = trimmed(attr.value());
    struct Unit {
      const char* suffix;
      double px;
    };
    // CSS units at 96 pixels to the inch; like CSS, in either case.
    static constexpr Unit units[] = {{"px", 1},         {"in", 96},        {"cm", 96 / 2.54},
                                     {"mm", 96 / 25.4}, {"q", 96 / 101.6}, {"pt", 96.0 / 72},
                                     {"pc", 16},        {"%", 0}};
    double scale = 1;
    for (const Unit& u : units) {
      const std::string_view suffix = u.suffix;
      const auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      };
      // The text must be longer than the suffix, so a bare "px" is not stripped to nothing but
      // fails below as a number.
      if (text.size() > suffix.size() &&
          std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), text.end(),
                     [&](char u, char t) { return same(t, u); })) {
        text.remove_suffix(suffix.size());
        // The 0 in the table marks the percent sign. With a base of 200 the scale is 2, so "50%"
        // gives 100.
        scale = u.px == 0 ? percentBase / 100 : u.px;
        break;
      }
    }
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number has to fill all that is left after the suffix. That turns down unknown units
    // ("2em") and a space before the unit ("10 px"). The scaled value is tested too, as a finite
    // number can overflow when multiplied.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value * scale))
      error(node, std::string("attribute ") + name + "=\"" + attr.value() +
                      "\" is not a length (a number, with px, mm, cm, in, pt, pc or %)");
    return value * scale;
  }
  double length(const pugi::xml_node& node, const char* name, Axis axis,
                double fallback = 0) const {
    // The diagonal is divided by the square root of 2, so that a square box gives its own side:
    // 100 x 100 gives 100, and 300 x 400 about 353.6.
    const double base = axis == Axis::x ? boxWidth_
                        : axis == Axis::y
                            ? boxHeight_
                            : std::sqrt((boxWidth_ * boxWidth_ + boxHeight_ * boxHeight_) / 2);
    return length(node, name, fallback, base);
  }

  // The outermost <svg>: its viewport on the layer, and the viewBox onto it.
  void viewport(const pugi::xml_node& root) {
    // The root's own percentages are of the layer, and a missing width or height fills it. The
    // base is passed outright because the box that the Axis overload uses is not set yet.
    const double width = length(root, "width", layerWidth_, layerWidth_);
    const double height = length(root, "height", layerHeight_, layerHeight_);
    if (!(width > 0) || !(height > 0))
      error(root, "the document's width and height must be positive");
    boxWidth_ = width;
    boxHeight_ = height;
    const pugi::xml_attribute viewBox = root.attribute("viewBox");
    // Without a viewBox one user unit is one layer unit: toLayer_ keeps its default and
    // percentages refer to the viewport itself.
    if (!viewBox) return;
    NumberList list(viewBox.value());
    double v[4];
    for (double& x : v)
      if (!list.next(x))
        error(root, "viewBox=\"" + std::string(viewBox.value()) + "\" is not four numbers");
    if (!list.done())
      error(root, "viewBox=\"" + std::string(viewBox.value()) + "\" is not four numbers");
    // Both are divisors below, so zero has to be refused as well as negative sizes.
    if (!(v[2] > 0) || !(v[3] > 0))
      error(root,
            "viewBox=\"" + std::string(viewBox.value()) + "\" needs a positive width and height");
    // From here on, percentages are of the viewBox, not of the viewport: in a viewBox 50 wide, an
    // x of "50%" is 25 user units, which toLayer_ scales afterwards.
    boxWidth_ = v[2];
    boxHeight_ = v[3];

    double sx = width / v[2], sy = height / v[3];
    double alignX = 0.5, alignY = 0.5;
    std::string_view aspect = trimmed(root.attribute("preserveAspectRatio").value());
    if (aspect.substr(0, 5) == "defer") aspect = trimmed(aspect.substr(5));
    const std::string_view align = aspect.substr(0, aspect.find_first_of(" \t\r\n"));
    const std::string_view rest = trimmed(aspect.substr(align.size()));
    // With "none" the two scales stay independent and fill the viewport exactly, so the alignment
    // terms below come to zero or a rounding error.
    if (align != "none") {
      if (!align.empty()) {
        // The expected form is eight characters such as "xMidYMax": 'x', three letters, 'Y', three
        // letters. The size test comes first, so the indexing stays in range.
        if (align.size() != 8 || align[0] != 'x' || align[4] != 'Y')
          error(root, "preserveAspectRatio=\"" + std::string(aspect) + "\" is not understood");
        const auto factor = [&](std::string_view part) {
          if (part == "Min") return 0.0;
          if (part == "Mid") return 0.5;
          if (part == "Max") return 1.0;
          error(root, "preserveAspectRatio=\"" + std::string(aspect) + "\" is not understood");
        };
        alignX = factor(align.substr(1, 3));
        alignY = factor(align.substr(5, 3));
      }
      if (!rest.empty() && rest != "meet" && rest != "slice")
        error(root, "preserveAspectRatio=\"" + std::string(aspect) + "\" is not understood");
      // "meet", also the default, takes the smaller scale so that the whole viewBox shows. "slice"
      // takes the larger one so that it covers the viewport and may run over its edges.
      sx = sy = rest == "slice" ? std::max(sx, sy) : std::min(sx, sy);
    }
    // Viewport 200 x 100 with viewBox "10 0 50 50" and centred "meet": the scales 4 and 2 become
    // 2, and the x offset is -20 + 0.5 * (200 - 100) = 30. User x from 10 to 60 lands on 50 to
    // 150, in the middle.
    toLayer_ = {sx,
                0,
                0,
                sy,
                -v[0] * sx + alignX * (width - v[2] * sx),
                -v[1] * sy + alignY * (height - v[3] * sy)};
  }

  // A missing attribute reads as empty text, so the loop does not run and the default matrix is
  // returned.
  Affine transform(const pugi::xml_node& node) const {
    Affine total;
    const std::string_view text = node.attribute("transform").value();
    size_t at = 0;
    const auto skip = [&] {
      while (at < text.size() && (isSpace(text[at]) || text[at] == ',')) ++at;
    };
    while (skip(), at < text.size()) {
      const size_t open = text.find('(', at);
      // A missing opening bracket is passed on as a missing closing one, so the single test below
      // catches both.
      const size_t close = open == std::string_view::npos ? open : text.find(')', open);
      if (close == std::string_view::npos)
        error(node, "transform \"" + std::string(text) + "\" is malformed");
      std::string_view name = text.substr(at, open - at);
      while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
      NumberList list(text.substr(open + 1, close - open - 1));
      std::vector<double> v;
      double x = 0;
      while (list.next(x)) v.push_back(x);
      if (!list.done()) error(node, "transform \"" + std::string(text) + "\" has a bad number");
      // Takes the two counts allowed, or the same one twice. It has to run before the v[...] reads
      // that follow it, which are not checked themselves.
      const auto want = [&](size_t a, size_t b) {
        if (v.size() != a && v.size() != b)
          error(node, "transform " + std::string(name) + "() takes " + std::to_string(a) +
                          (a == b ? "" : " or " + std::to_string(b)) + " numbers");
      };
      const double deg = std::numbers::pi / 180;
      Affine m;
      if (name == "matrix") {
        want(6, 6);
        m = {v[0], v[1], v[2], v[3], v[4], v[5]};
      } else if (name == "translate") {
        want(1, 2);
        m.e = v[0];
        m.f = v.size() > 1 ? v[1] : 0;
      } else if (name == "scale") {
        want(1, 2);
        m.a = v[0];
        m.d = v.size() > 1 ? v[1] : v[0];
      } else if (name == "rotate") {
        // The counts 1 and 3 are checked by hand because want() would word them the same way, but
        // the centre is read only when all three numbers are there.
        if (v.size() != 1 && v.size() != 3) error(node, "transform rotate() takes 1 or 3 numbers");
        const double c = std::cos(v[0] * deg), s = std::sin(v[0] * deg);
        m = {c, s, -s, c, 0, 0};
        if (v.size() == 3)
          m = Affine{1, 0, 0, 1, v[1], v[2]} * m * Affine{1, 0, 0, 1, -v[1], -v[2]};
      } else if (name == "skewX") {
        want(1, 1);
        m.c = std::tan(v[0] * deg);
      } else if (name == "skewY") {
        want(1, 1);
        m.b = std::tan(v[0] * deg);
      } else {
        error(node, "transform function \"" + std::string(name) + "\" is not supported");
      }
      // For "translate(10) scale(2)" this makes translate * scale: x = 3 is first doubled to 6,
      // then moved to 16.
      total = total * m; // the list applies right to left
      at = close + 1;
    }
    return total;
  }

  BezierPath points(const pugi::xml_node& node, bool closed) const {
    NumberList list(node.attribute("points").value());
    std::vector<double> v;
    double x = 0;
    while (list.next(x)) v.push_back(x);
    if (!list.done())
      error(node, "points has a bad number at position " + std::to_string(list.position() + 1));
    // The numbers are taken in pairs below, so an odd count would read past the end of v.
    if (v.size() % 2 != 0) error(node, "points has an odd count of numbers");
    if (v.size() < 4) error(node, "points needs at least two points");
    std::vector<Vec2> pts;
    for (size_t i = 0; i < v.size(); i += 2) pts.push_back({v[i], v[i + 1]});
    return BezierPath::polyline(pts, closed);
  }

  // A shape's outline, written here as path data: a fault in it is the shape's, told as such, not
  // a place in text the file does not hold.
  std::vector<BezierPath> fromData(const pugi::xml_node& node, const std::string& data) const {
    try {
      return parseSvgPathData(data);
    } catch (const HostError&) {
      error(node, "too small to follow: its outline has no length");
    }
  }

  // "M 1 2", " L 3 4": a command and its point.
  static std::string point(const char* command, double x, double y) {
    // Seventeen significant digits bring a double back unchanged when it is read again. Each
    // number takes at most 24 characters, so the buffer has room to spare.
    char text[80];
    std::snprintf(text, sizeof text, "%s %.17g %.17g", command, x, y);
    return text;
  }
  // A clockwise (on screen) elliptical arc of less than 180 degrees to (x, y).
  static std::string arcTo(double rx, double ry, double x, double y) {
    char text[160];
    std::snprintf(text, sizeof text, " A %.17g %.17g 0 0 1 %.17g %.17g", rx, ry, x, y);
    return text;
  }

  std::vector<BezierPath> ellipse(const pugi::xml_node& node, double cx, double cy, double rx,
                                  double ry) const {
    if (!(rx > 0) || !(ry > 0)) error(node, "radius must be positive");
    // Four quarter arcs, clockwise on screen from the rightmost point.
    return fromData(node, point("M", cx + rx, cy) + arcTo(rx, ry, cx, cy + ry) +
                              arcTo(rx, ry, cx - rx, cy) + arcTo(rx, ry, cx, cy - ry) +
                              arcTo(rx, ry, cx + rx, cy) + " Z");
  }

  std::vector<BezierPath> rect(const pugi::xml_node& node) const {
    const double x = length(node, "x", Axis::x), y = length(node, "y", Axis::y);
    const double w = length(node, "width", Axis::x), h = length(node, "height", Axis::y);
    if (!(w > 0) || !(h > 0)) error(node, "a <rect> needs a positive width and height");
    // A missing (or "auto") radius takes the other one's value; both stop at half the side.
    const auto radius = [&](const char* name, Axis axis) -> std::optional<double> {
      if (!node.attribute(name) || trimmed(node.attribute(name).value()) == "auto") return {};
      const double r = length(node, name, axis);
      if (r < 0) error(node, std::string(name) + " must not be negative");
      return r;
    };
    const std::optional<double> rxSet = radius("rx", Axis::x), rySet = radius("ry", Axis::y);
    // The other radius is borrowed before either is cut to half its side. On a 100 x 40 rectangle
    // with rx = 80 and no ry, both start at 80 and end as 50 and 20.
    const double rx = std::min(rxSet.value_or(rySet.value_or(0)), w / 2);
    const double ry = std::min(rySet.value_or(rxSet.value_or(0)), h / 2);
    // If either radius is zero the corners are square, and the outline is a plain polygon with no
    // arcs.
    if (rx == 0 || ry == 0)
      return {BezierPath::polyline({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, true)};
    // Clockwise from the end of the top-left corner; a side the corners use up entirely has no
    // line, so no segment has zero length.
    std::string d = point("M", x + rx, y);
    // The flag says that the two corners already meet. With w = 100 and rx = 50 the top side would
    // run from x = 50 to x = 50, so its line is left out.
    const auto side = [&](double sx, double sy, bool used) {
      if (!used) d += point(" L", sx, sy);
    };
    side(x + w - rx, y, rx * 2 >= w);
    d += arcTo(rx, ry, x + w, y + ry);
    side(x + w, y + h - ry, ry * 2 >= h);
    d += arcTo(rx, ry, x + w - rx, y + h);
    side(x + rx, y + h, rx * 2 >= w);
    d += arcTo(rx, ry, x, y + h - ry);
    side(x, y + ry, ry * 2 >= h);
    d += arcTo(rx, ry, x + rx, y) + " Z";
    return fromData(node, d);
  }

  // Builds the outline in the element's own coordinates; read() applies the transforms afterwards.
  std::vector<BezierPath> shape(const pugi::xml_node& node) const {
    const std::string_view kind = localName(node);
    if (kind == "path") {
      const pugi::xml_attribute d = node.attribute("d");
      if (!d) error(node, "<path> has no d attribute");
      try {
        return parseSvgPathData(d.value());
      } catch (const HostError& e) {
        // The path parser's message does not know the element, so it is raised again with the
        // element's label in front.
        error(node, e.what());
      }
    }
    if (kind == "polyline") return {points(node, false)};
    if (kind == "polygon") return {points(node, true)};
    if (kind == "line") {
      return {BezierPath::polyline({{length(node, "x1", Axis::x), length(node, "y1", Axis::y)},
                                    {length(node, "x2", Axis::x), length(node, "y2", Axis::y)}},
                                   false)};
    }
    if (kind == "rect") return rect(node);
    if (kind == "circle") {
      // A circle has one radius for both directions, so a percentage is taken of the diagonal, not
      // of the width or height.
      const double r = length(node, "r", Axis::diagonal);
      return ellipse(node, length(node, "cx", Axis::x), length(node, "cy", Axis::y), r, r);
    }
    if (kind == "ellipse") {
      return ellipse(node, length(node, "cx", Axis::x), length(node, "cy", Axis::y),
                     length(node, "rx", Axis::x), length(node, "ry", Axis::y));
    }
    error(node,
          "a <" + std::string(node.name()) +
              "> is not a shape (use path, polyline, polygon, line, rect, circle or ellipse)");
  }

  std::string_view document_;
  // A reference, like the view above it: the caller's name and document must both outlive the
  // reader.
  const std::string& name_;
  double layerWidth_, layerHeight_;
  pugi::xml_document doc_;
  Affine toLayer_;
  double boxWidth_ = 0, boxHeight_ = 0; // what % lengths of shapes refer to
};

} // namespace

std::vector<BezierPath> parseSvgShape(std::string_view document, std::string_view id,
                                      double layerWidth, double layerHeight,
                                      const std::string& name) {
  // The reader is a temporary that lasts for this one call, so its references to the arguments
  // stay valid throughout.
  return SvgReader(document, name, layerWidth, layerHeight).read(id);
}

std::vector<BezierPath> readSvgShape(const std::filesystem::path& file, std::string_view id,
                                     double layerWidth, double layerHeight) {
  // Kept in a local because the parser works on a view of it until the call below returns.
  const std::string document = readWholeFile(file, kMaxSvgBytes);
  return parseSvgShape(document, id, layerWidth, layerHeight, file.string());
}

} // namespace hostsim::media
