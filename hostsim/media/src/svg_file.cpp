#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "fail.h"
#include "hostsim/media/svg.h"
#include "svg_geometry.h"

namespace hostsim::media {

using detail::Affine;
using detail::failFile;

namespace {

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
  explicit NumberList(std::string_view text) : text_(text) {}

  bool done() {
    skip();
    return at_ == text_.size();
  }
  // False when the next thing is not a number.
  bool next(double& value) {
    skip();
    const char* begin = text_.data() + at_;
    if (at_ < text_.size() && text_[at_] == '+') ++begin;
    const auto [end, ec] = std::from_chars(begin, text_.data() + text_.size(), value);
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

class SvgReader {
public:
  SvgReader(const std::filesystem::path& file, std::string_view id) : file_(file), id_(id) {}

  [[noreturn]] void error(const std::string& what) const {
    failFile(file_, "element \"" + std::string(id_) + "\": " + what);
  }

  // A plain length: a number, optionally in px (user units). Missing means `fallback`.
  double length(const pugi::xml_node& node, const char* name, double fallback) const {
    const pugi::xml_attribute attr = node.attribute(name);
    if (!attr) return fallback;
    std::string_view text = attr.value();
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    if (text.size() > 2 && text.substr(text.size() - 2) == "px") text.remove_suffix(2);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
      error(std::string("attribute ") + name + "=\"" + attr.value() +
            "\" is not a length in user units");
    return value;
  }

  Affine transform(const pugi::xml_node& node) const {
    Affine total;
    const std::string_view text = node.attribute("transform").value();
    size_t at = 0;
    const auto skip = [&] {
      while (at < text.size() && (isSpace(text[at]) || text[at] == ',')) ++at;
    };
    while (skip(), at < text.size()) {
      const size_t open = text.find('(', at);
      const size_t close = open == std::string_view::npos ? open : text.find(')', open);
      if (close == std::string_view::npos)
        error("transform \"" + std::string(text) + "\" is malformed");
      std::string_view name = text.substr(at, open - at);
      while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
      NumberList list(text.substr(open + 1, close - open - 1));
      std::vector<double> v;
      double x = 0;
      while (list.next(x)) v.push_back(x);
      if (!list.done()) error("transform \"" + std::string(text) + "\" has a bad number");
      const auto want = [&](size_t a, size_t b) {
        if (v.size() != a && v.size() != b)
          error("transform " + std::string(name) + "() takes " + std::to_string(a) +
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
        if (v.size() != 1 && v.size() != 3) error("transform rotate() takes 1 or 3 numbers");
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
        error("transform function \"" + std::string(name) + "\" is not supported");
      }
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
      error("points has a bad number at position " + std::to_string(list.position() + 1));
    if (v.size() % 2 != 0) error("points has an odd count of numbers");
    if (v.size() < 4) error("points needs at least two points");
    std::vector<Vec2> pts;
    for (size_t i = 0; i < v.size(); i += 2) pts.push_back({v[i], v[i + 1]});
    return BezierPath::polyline(pts, closed);
  }

  BezierPath ellipse(double cx, double cy, double rx, double ry) const {
    if (!(rx > 0) || !(ry > 0)) error("radius must be positive");
    // Four quarter arcs, clockwise on screen from the rightmost point.
    char data[512];
    std::snprintf(data, sizeof data,
                  "M %.17g %.17g A %.17g %.17g 0 0 1 %.17g %.17g A %.17g %.17g 0 0 1 %.17g %.17g "
                  "A %.17g %.17g 0 0 1 %.17g %.17g A %.17g %.17g 0 0 1 %.17g %.17g Z",
                  cx + rx, cy, rx, ry, cx, cy + ry, rx, ry, cx - rx, cy, rx, ry, cx, cy - ry, rx,
                  ry, cx + rx, cy);
    return parseSvgPathData(data);
  }

  BezierPath shape(const pugi::xml_node& node) const {
    const std::string_view kind = localName(node);
    if (kind == "path") {
      const pugi::xml_attribute d = node.attribute("d");
      if (!d) error("<path> has no d attribute");
      try {
        return parseSvgPathData(d.value());
      } catch (const HostError& e) {
        error(e.what());
      }
    }
    if (kind == "polyline") return points(node, false);
    if (kind == "polygon") return points(node, true);
    if (kind == "line") {
      return BezierPath::polyline({{length(node, "x1", 0), length(node, "y1", 0)},
                                   {length(node, "x2", 0), length(node, "y2", 0)}},
                                  false);
    }
    if (kind == "rect") {
      if (length(node, "rx", 0) != 0 || length(node, "ry", 0) != 0)
        error("a <rect> with rounded corners is not supported");
      const double x = length(node, "x", 0), y = length(node, "y", 0);
      const double w = length(node, "width", 0), h = length(node, "height", 0);
      if (!(w > 0) || !(h > 0)) error("a <rect> needs a positive width and height");
      return BezierPath::polyline({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, true);
    }
    if (kind == "circle") {
      const double r = length(node, "r", 0);
      return ellipse(length(node, "cx", 0), length(node, "cy", 0), r, r);
    }
    if (kind == "ellipse") {
      return ellipse(length(node, "cx", 0), length(node, "cy", 0), length(node, "rx", 0),
                     length(node, "ry", 0));
    }
    error("a <" + std::string(node.name()) +
          "> is not a path (use path, polyline, polygon, line, rect, circle or ellipse)");
  }

  BezierPath read() const {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(file_.c_str());
    if (parsed.status == pugi::status_file_not_found) failFile(file_, "no such file");
    if (parsed.status == pugi::status_io_error) failFile(file_, "cannot be read");
    if (!parsed)
      failFile(file_, std::string("not valid XML: ") + parsed.description() + " at offset " +
                          std::to_string(parsed.offset));
    const pugi::xml_node root = doc.document_element();
    if (localName(root) != "svg") failFile(file_, "not an SVG document");
    const pugi::xml_node node = doc.find_node([&](const pugi::xml_node& n) {
      return n.type() == pugi::node_element && std::string_view(n.attribute("id").value()) == id_;
    });
    if (!node) failFile(file_, "no element with id \"" + std::string(id_) + "\"");

    BezierPath path = shape(node);
    // Outermost last: ancestors' transforms wrap the element's own.
    Affine total;
    for (pugi::xml_node n = node; n && n != doc; n = n.parent()) {
      if (n != root && n != node && localName(n) == "svg")
        error("paths inside a nested <svg> are not supported");
      total = transform(n) * total;
    }
    if (!total.identity()) detail::transformPath(path, total);
    if (!detail::finitePath(path)) error("coordinates out of range after its transforms");
    return path;
  }

private:
  const std::filesystem::path& file_;
  std::string_view id_;
};

} // namespace

BezierPath readSvgPath(const std::filesystem::path& file, std::string_view id) {
  if (id.empty()) failFile(file, "no element id given");
  return SvgReader(file, id).read();
}

} // namespace hostsim::media
