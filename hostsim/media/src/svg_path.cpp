/*
 * Turns SVG path data into subpaths made purely of cubics. parse reads a command letter, and step
 * consumes one group of its arguments, repeating for as long as numbers follow. Lines, quadratics
 * and arcs are all rewritten by cubic, which appends to the open subpath and advances the current
 * point. moveTo and the end of parse hand that subpath to the result through finishSubpath.
 * Malformed text ends in error, with the position in the data.
 */
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fail.h"
#include "hostsim/media/svg.h"
#include "svg_geometry.h"

namespace hostsim::media {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
// Tells parse whether the next character begins another argument group for the same command or
// must be a command letter.
bool startsNumber(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
}

Vec2 lerp(Vec2 a, Vec2 b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

// Good for one parse: the result is moved out and the read position is left at the end. The text
// is only viewed, so it must outlive the parser.
class PathDataParser {
public:
  explicit PathDataParser(std::string_view text) : text_(text) {}

  std::vector<BezierPath> parse() {
    skipSpace();
    if (at_ == text_.size()) error("empty path data", 0);
    const char first = text_[at_];
    if (first != 'M' && first != 'm') error("expected a moveto (M or m)", at_);
    ++at_;
    // A leading relative moveto is absolute; its further pairs are relative linetos.
    moveTo(readPoint(false));
    // Further pairs after a moveto are linetos of the same case: "M0 0 5 5" draws a line to (5,
    // 5).
    char command = first == 'M' ? 'L' : 'l';
    while (true) {
      skipCommaSpace();
      if (at_ == text_.size()) break;
      const char c = text_[at_];
      if (!startsNumber(c)) {
        command = c;
        const size_t commandAt = at_++;
        if (command == 'M' || command == 'm') {
          moveTo(readPoint(command == 'm'));
          command = command == 'M' ? 'L' : 'l';
          continue;
        }
        if (command == 'Z' || command == 'z') {
          close();
          continue;
        }
        if (std::string_view("LlHhVvCcSsQqTtAa").find(command) == std::string_view::npos)
          error(std::string("expected a command, found '") + c + "'", commandAt);
      } else if (command == 'Z' || command == 'z') {
        error("expected a command after Z", at_);
      }
      // Drawing on after Z starts a new subpath at the closed one's start.
      if (path_.closed) moveTo(path_.start);
      step(command);
    }
    finishSubpath();
    if (subpaths_.empty()) error("the path has no segments", text_.size());
    return std::move(subpaths_);
  }

private:
  // Offsets count from 0 inside the parser and from 1 in the message.
  [[noreturn]] void error(const std::string& what, size_t where) const {
    detail::fail("path data: " + what + " at position " + std::to_string(where + 1));
  }

  void skipSpace() {
    while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
  }
  // Whitespace with at most one comma between arguments.
  void skipCommaSpace() {
    skipSpace();
    if (at_ < text_.size() && text_[at_] == ',') {
      ++at_;
      skipSpace();
    }
  }

  // Scans the extent by hand, then converts exactly that range. Numbers need no separator where
  // the grammar splits them: "10-5" reads as 10 and -5, "1.5.5" as 1.5 and .5.
  double number() {
    skipCommaSpace();
    const size_t begin = at_;
    size_t i = at_;
    const auto digits = [&] {
      const size_t from = i;
      while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
      return i - from;
    };
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    size_t mantissa = digits();
    if (i < text_.size() && text_[i] == '.') {
      ++i;
      mantissa += digits();
    }
    if (mantissa == 0) error("expected a number", begin);
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      ++i;
      if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
      if (digits() == 0) error("expected the digits of an exponent", i);
    }
    // from_chars takes no leading '+', and reads the same in every locale.
    const size_t from = text_[begin] == '+' ? begin + 1 : begin;
    double value = 0;
    const auto [end, ec] = std::from_chars(text_.data() + from, text_.data() + i, value);
    if (ec != std::errc() || end != text_.data() + i || !std::isfinite(value))
      error("number out of range", begin);
    at_ = i;
    return value;
  }

  // A flag is exactly one character, so "0110 10" holds the flags 0 and 1 and then the point (10,
  // 10); number() would swallow "0110" whole.
  bool flag() {
    skipCommaSpace();
    if (at_ < text_.size() && (text_[at_] == '0' || text_[at_] == '1')) return text_[at_++] == '1';
    error("expected an arc flag (0 or 1)", at_);
  }

  Vec2 readPoint(bool relative) {
    // Separate statements fix the reading order, x before y.
    const double x = number();
    const double y = number();
    return relative ? Vec2{current_.x + x, current_.y + y} : Vec2{x, y};
  }

  void cubic(Vec2 c1, Vec2 c2, Vec2 end) {
    path_.segments.push_back({c1, c2, end});
    current_ = end;
  }
  // Control points at the thirds give even speed along the line: 0 to 9 gets 3 and 6.
  void line(Vec2 end) { cubic(lerp(current_, end, 1.0 / 3), lerp(current_, end, 2.0 / 3), end); }
  // Raising the degree is exact: each control point lies two thirds of the way from its end to q.
  // Values 0, 3, 6 give controls 2 and 4.
  void quad(Vec2 q, Vec2 end) { cubic(lerp(current_, q, 2.0 / 3), lerp(end, q, 2.0 / 3), end); }

  void close() {
    const Vec2 s = path_.start;
    if (path_.segments.empty()) return; // "M x y Z" draws nothing
    // The closing line is added only when the ends differ, which avoids a zero-length segment. The
    // comparison is exact.
    if (current_.x != s.x || current_.y != s.y) line(s);
    path_.closed = true;
    lastKind_ = 0;
  }

  // A subpath without segments draws nothing and is left out.
  void finishSubpath() {
    if (path_.segments.empty()) return;
    if (!detail::finitePath(path_)) error("coordinates out of range", at_);
    // Leaves path_ moved from, so moveTo must replace it before anything more is drawn.
    subpaths_.push_back(std::move(path_));
  }

  // p is taken by value because parse passes path_.start, which is overwritten here before p is
  // used.
  void moveTo(Vec2 p) {
    finishSubpath();
    path_ = BezierPath{};
    path_.start = current_ = p;
    lastKind_ = 0;
  }

  // One argument group of `command`.
  void step(char command) {
    // Lower-case letters sort after upper-case ones in ASCII, and parse lets only known letters
    // through.
    const bool rel = command >= 'a';
    char kind = 0; // 'C' or 'Q' when this step leaves a control point to reflect
    switch (command) {
    case 'L':
    case 'l':
      line(readPoint(rel));
      break;
    case 'H':
    case 'h': {
      const double x = number();
      line({rel ? current_.x + x : x, current_.y});
      break;
    }
    case 'V':
    case 'v': {
      const double y = number();
      line({current_.x, rel ? current_.y + y : y});
      break;
    }
    case 'C':
    case 'c': {
      // current_ stays put until cubic() runs, so all three relative points are measured from the
      // start of the segment.
      const Vec2 c1 = readPoint(rel), c2 = readPoint(rel), end = readPoint(rel);
      cubic(c1, c2, end);
      lastControl_ = c2;
      kind = 'C';
      break;
    }
    case 'S':
    case 's': {
      const Vec2 c1 = reflected('C');
      const Vec2 c2 = readPoint(rel), end = readPoint(rel);
      cubic(c1, c2, end);
      lastControl_ = c2;
      kind = 'C';
      break;
    }
    case 'Q':
    case 'q': {
      const Vec2 q = readPoint(rel), end = readPoint(rel);
      quad(q, end);
      lastControl_ = q;
      kind = 'Q';
      break;
    }
    case 'T':
    case 't': {
      const Vec2 q = reflected('Q');
      quad(q, readPoint(rel));
      // Storing the mirrored point lets a run of T commands keep reflecting from one to the next.
      lastControl_ = q;
      kind = 'Q';
      break;
    }
    case 'A':
    case 'a': {
      // Radii and rotation are never offset; for 'a' only the end point is relative.
      const double rx = number(), ry = number(), rotation = number();
      const bool large = flag(), sweep = flag();
      arc(rx, ry, rotation, large, sweep, readPoint(rel));
      break;
    }
    }
    // Lines and arcs store 0 here, so a following S or T starts from the current point.
    lastKind_ = kind;
  }

  // The previous control point mirrored about the current point, when the previous segment was
  // of the same family; otherwise the current point itself.
  Vec2 reflected(char family) const {
    if (lastKind_ != family) return current_;
    // With the current point (10, 0) and last control (8, -3) this gives (12, 3).
    return {2 * current_.x - lastControl_.x, 2 * current_.y - lastControl_.y};
  }

  // Endpoint to centre parameterisation, then cubics of at most 90 degrees each.
  void arc(double rx, double ry, double rotationDeg, bool large, bool sweep, Vec2 end) {
    const Vec2 p0 = current_;
    if (p0.x == end.x && p0.y == end.y) return; // no arc at all
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0) return line(end);
    const double phi = rotationDeg * std::numbers::pi / 180;
    const double cs = std::cos(phi), sn = std::sin(phi);
    const double dx = (p0.x - end.x) / 2, dy = (p0.y - end.y) / 2;
    // Half the chord, turned into the ellipse's own axes.
    const double x1 = cs * dx + sn * dy, y1 = -sn * dx + cs * dy;
    // Radii too small to reach the end point grow just enough.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // Radii 5 across a chord of 20 give lambda = 4, so both double to 10 and the centre falls on
    // the chord's middle.
    if (lambda > 1) {
      const double s = std::sqrt(lambda);
      rx *= s;
      ry *= s;
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Rounding can push num just below zero once the radii have grown; the clamp keeps the root
    // real.
    double k = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
    // Two centres fit the chord and radii; the sign picks the one that agrees with both flags.
    if (large == sweep) k = -k;
    const double cxp = k * rx * y1 / ry, cyp = -k * ry * x1 / rx;
    const double cx = cs * cxp - sn * cyp + (p0.x + end.x) / 2;
    const double cy = sn * cxp + cs * cyp + (p0.y + end.y) / 2;
    const auto angle = [](double ux, double uy, double vx, double vy) {
      return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry;
    const double vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
    const double theta = angle(1, 0, ux, uy);
    double delta = angle(ux, uy, vx, vy);
    // atan2 gives the shorter way round; a full turn is added or removed when the sweep flag asks
    // for the other direction. A quarter turn with sweep 0 becomes -270 degrees.
    if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
    if (sweep && delta < 0) delta += 2 * std::numbers::pi;
    // Ends near the largest doubles overflow the radii and the centre to inf or NaN; no piece
    // count (nor any point of the arc) follows from those.
    if (!std::isfinite(delta) || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(rx) ||
        !std::isfinite(ry))
      error("arc out of range", at_);

    // The 1e-9 keeps rounding from adding a piece to an exact quarter turn, and the minimum of 1
    // avoids dividing by zero for a tiny arc. 200 degrees takes 3 pieces.
    const int pieces =
        std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / pieces;
    // Control arm of a cubic approximating a unit arc of `step` radians.
    const double arm = 4.0 / 3.0 * std::tan(step / 4);
    const auto onEllipse = [&](double t) {
      return Vec2{cx + rx * std::cos(t) * cs - ry * std::sin(t) * sn,
                  cy + rx * std::cos(t) * sn + ry * std::sin(t) * cs};
    };
    const auto tangent = [&](double t) { // derivative d/dt of onEllipse
      return Vec2{-rx * std::sin(t) * cs - ry * std::cos(t) * sn,
                  -rx * std::sin(t) * sn + ry * std::cos(t) * cs};
    };
    double t = theta;
    for (int i = 0; i < pieces; ++i) {
      const double t2 = t + step;
      // The outer ends use the given points, not recomputed ones, so neighbouring segments join
      // exactly and close() can compare for equality.
      const Vec2 a = i == 0 ? p0 : onEllipse(t);
      const Vec2 b = i == pieces - 1 ? end : onEllipse(t2);
      const Vec2 da = tangent(t), db = tangent(t2);
      cubic({a.x + arm * da.x, a.y + arm * da.y}, {b.x - arm * db.x, b.y - arm * db.y}, b);
      t = t2;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  std::vector<BezierPath> subpaths_;
  BezierPath path_;
  Vec2 current_;
  // Meaningful only while lastKind_ is 'C' or 'Q'.
  Vec2 lastControl_;
  char lastKind_ = 0;
};

} // namespace

std::vector<BezierPath> parseSvgPathData(std::string_view data) {
  return PathDataParser(data).parse();
}

} // namespace hostsim::media
