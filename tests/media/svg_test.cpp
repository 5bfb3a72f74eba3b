/*
 * Checks SVG reading and writing against geometry worked out by hand, mostly from tables of cases.
 * Path data goes straight to the parser through onePath, while shapeOf wraps markup in an svg root
 * and takes the result through viewBox, units and transforms onto a 200 x 100 layer. Either way
 * cubic paths come out, and these are compared by control points, by bounds or by sampling points
 * along the curves. Output tests run the other way, reading the written text back with pugixml.
 * Error cases compare the whole message, so a change of wording or of a reported position breaks
 * them.
 */
#include <hostsim/media/svg.h>

#include <pugixml.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <tuple>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <hostsim/error.h>

#include "support/error_text.h"
#include "support/media.h"

namespace {

using hostsim::BezierPath;
using hostsim::HostError;
using hostsim::Vec2;
namespace media = hostsim::media;

// An absolute tolerance. It absorbs double rounding, such as that from the 2/3 factors of
// quadratics, at the small coordinates the tables use.
constexpr double kTol = 1e-9;

// Failure text that shows a path at a glance. std::to_string keeps six decimals, so two paths that
// differ by little more than kTol can print the same.
std::string describe(const BezierPath& p) {
  std::string s = "start " + std::to_string(p.start.x) + "," + std::to_string(p.start.y);
  for (const auto& c : p.segments)
    s += " | " + std::to_string(c.c1.x) + "," + std::to_string(c.c1.y) + " " +
         std::to_string(c.c2.x) + "," + std::to_string(c.c2.y) + " " + std::to_string(c.end.x) +
         "," + std::to_string(c.end.y);
  return s + (p.closed ? " closed" : "");
}

// Both checks are non-fatal, so a failure reports x and y together. A tolerance of 0 asks for
// equal values, as the end point of the rotated ellipse does.
void expectNear(Vec2 a, Vec2 b, double tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
}

void expectSamePath(const BezierPath& got, const BezierPath& want, double tol = kTol) {
  const std::string what = describe(got);
  expectNear(got.start, want.start, tol, what);
  // Fatal because the loop below indexes got by the size of want. The assertion leaves just this
  // helper; the calling test carries on.
  ASSERT_EQ(got.segments.size(), want.segments.size()) << what;
  EXPECT_EQ(got.closed, want.closed) << what;
  for (size_t i = 0; i < want.segments.size(); ++i) {
    expectNear(got.segments[i].c1, want.segments[i].c1, tol, what);
    expectNear(got.segments[i].c2, want.segments[i].c2, tol, what);
    expectNear(got.segments[i].end, want.segments[i].end, tol, what);
  }
}

// Straight lines are compared as cubics, control points included, so the parser has to place them
// where polyline does. The case smoothAfterLineUsesTheCurrentPoint spells them out: a line from
// (0, 0) to (3, 0) has its controls at (1, 0) and (2, 0).
BezierPath lines(std::vector<Vec2> points, bool closed = false) {
  return BezierPath::polyline(points, closed);
}

struct PathCase {
  const char* name;
  const char* data;
  BezierPath expected;
};

// Adds nothing to the base class. It gives the TEST_P body and its table of cases a common suite
// name and parameter type.
class SvgPathData : public ::testing::TestWithParam<PathCase> {};

// The path data of one subpath.
BezierPath onePath(const char* data) {
  std::vector<BezierPath> subpaths = media::parseSvgPathData(data);
  // Non-fatal, since the ASSERT macros return without a value and cannot be used in a function
  // that returns a path.
  EXPECT_EQ(subpaths.size(), 1u) << data;
  // The count check above does not stop the function, so front() must be kept away from an empty
  // vector.
  return subpaths.empty() ? BezierPath{} : subpaths.front();
}

TEST_P(SvgPathData, Parses) {
  expectSamePath(onePath(GetParam().data), GetParam().expected);
}

// Unlike lines, this sets the closed flag without adding a segment. The case
// closeAtStartAddsNothing depends on that: its path has already returned to its start, so it
// expects two lines plus the flag and no third line.
BezierPath cubics(Vec2 start, std::vector<BezierPath::Cubic> c, bool closed = false) {
  BezierPath p;
  p.start = start;
  p.segments = std::move(c);
  p.closed = closed;
  return p;
}

// Smooth commands mirror the previous control about the current point: after C with second control
// (3, 4) and end (5, 6), S starts with (7, 8). T mirrors the quadratic control, not the cubic one:
// (3, 3) about (6, 0) gives (9, -3), whose cubic controls are (8, -2) and (10, -2). In packed data
// a sign or a second decimal point begins a new number, so "1e-3-.5" is 0.001 and -0.5, and ".5.5"
// is 0.5 twice.
INSTANTIATE_TEST_SUITE_P(
    Commands, SvgPathData,
    ::testing::Values(
        PathCase{"lineAbsolute", "M 10 20 L 30 40", lines({{10, 20}, {30, 40}})},
        PathCase{"relativeForms", "m10 20 l5 5 h10 v-5",
                 lines({{10, 20}, {15, 25}, {25, 25}, {25, 20}})},
        PathCase{"absoluteHV", "M1 1H4V9", lines({{1, 1}, {4, 1}, {4, 9}})},
        PathCase{"closeAddsTheClosingLine", "M0 0H10V10z",
                 lines({{0, 0}, {10, 0}, {10, 10}}, true)},
        PathCase{"closeAtStartAddsNothing", "M0 0 L10 0 L0 0 Z",
                 cubics({0, 0}, lines({{0, 0}, {10, 0}, {0, 0}}).segments, true)},
        PathCase{"implicitLineto", "M0 0 10 0 10 10", lines({{0, 0}, {10, 0}, {10, 10}})},
        PathCase{"implicitRelativeLineto", "m1 1 2 2 3 3", lines({{1, 1}, {3, 3}, {6, 6}})},
        PathCase{"repeatedCommand", "M0 0 L1 1 2 2,3 3", lines({{0, 0}, {1, 1}, {2, 2}, {3, 3}})},
        PathCase{"packedNumbers", "M1e-3-.5L.5.5", lines({{0.001, -0.5}, {0.5, 0.5}})},
        PathCase{"exponentsAndSigns", "M+1E1,-2e+0l-1.5e1-0", lines({{10, -2}, {-5, -2}})},
        PathCase{"cubicAndSmooth", "M0 0 C1 2 3 4 5 6 S9 10 11 12",
                 cubics({0, 0}, {{{1, 2}, {3, 4}, {5, 6}}, {{7, 8}, {9, 10}, {11, 12}}})},
        PathCase{"relativeCubicAndSmooth", "M1 1 c1 2 3 4 5 6 s4 4 6 6",
                 cubics({1, 1}, {{{2, 3}, {4, 5}, {6, 7}}, {{8, 9}, {10, 11}, {12, 13}}})},
        PathCase{"smoothAfterLineUsesTheCurrentPoint", "M0 0 L3 0 S6 3 9 0",
                 cubics({0, 0}, {{{1, 0}, {2, 0}, {3, 0}}, {{3, 0}, {6, 3}, {9, 0}}})},
        // Quadratic control q becomes cubic controls p0 + 2/3 (q - p0) and p + 2/3 (q - p).
        PathCase{"quadraticAndSmooth", "M0 0 Q3 3 6 0 T12 0",
                 cubics({0, 0}, {{{2, 2}, {4, 2}, {6, 0}}, {{8, -2}, {10, -2}, {12, 0}}})},
        PathCase{"relativeQuadraticAndSmooth", "M0 0 q3 3 6 0 t6 0",
                 cubics({0, 0}, {{{2, 2}, {4, 2}, {6, 0}}, {{8, -2}, {10, -2}, {12, 0}}})},
        PathCase{"zeroRadiusArcIsALine", "M0 0 A0 5 0 0 1 10 0", lines({{0, 0}, {10, 0}})},
        PathCase{"arcToItsOwnStartIsNothing", "M0 0 L5 0 A3 3 0 0 1 5 0", lines({{0, 0}, {5, 0}})}),
    [](const auto& info) { return std::string(info.param.name); });

struct SubpathCase {
  const char* name;
  const char* data;
  std::vector<BezierPath> expected;
};

class SvgSubpaths : public ::testing::TestWithParam<SubpathCase> {};

// Each moveto starts a subpath of its own; empty ones draw nothing and are left out.
TEST_P(SvgSubpaths, OnePathPerMoveto) {
  const std::vector<BezierPath> got = media::parseSvgPathData(GetParam().data);
  // Fatal, as the loop uses the same index for both vectors.
  ASSERT_EQ(got.size(), GetParam().expected.size()) << GetParam().data;
  for (size_t i = 0; i < got.size(); ++i) expectSamePath(got[i], GetParam().expected[i]);
}

// In relativeAfterClose, z goes back to (1, 1), so "m1 0" starts the next subpath at (2, 1).
// emptySubpathsDropped has four movetos but one path, because a moveto followed by nothing, or
// just by Z, adds no segment. In smoothStartsFresh the first control is the current point (10, 0);
// mirroring the earlier curve would have given (4, -1).
INSTANTIATE_TEST_SUITE_P(
    Subpaths, SvgSubpaths,
    ::testing::Values(SubpathCase{"twoMovetos",
                                  "M0 0 L1 0 M5 5 L6 5",
                                  {lines({{0, 0}, {1, 0}}), lines({{5, 5}, {6, 5}})}},
                      // A relative moveto after Z is relative to the closed subpath's start.
                      SubpathCase{"relativeAfterClose",
                                  "m1 1 h2 v2 z m1 0 h1",
                                  {lines({{1, 1}, {3, 1}, {3, 3}}, true), lines({{2, 1}, {3, 1}})}},
                      // Drawing on after Z starts again from the start of the closed subpath.
                      SubpathCase{"drawingAfterClose",
                                  "M0 0 H4 V4 Z L9 9",
                                  {lines({{0, 0}, {4, 0}, {4, 4}}, true), lines({{0, 0}, {9, 9}})}},
                      SubpathCase{"emptySubpathsDropped",
                                  "M9 9 M0 0 Z M0 0 L1 1 M3 3",
                                  {lines({{0, 0}, {1, 1}})}},
                      // The smooth curve after a moveto reflects nothing from the subpath before.
                      SubpathCase{"smoothStartsFresh",
                                  "M0 0 C1 1 2 1 3 0 M10 0 S12 1 13 0",
                                  {cubics({0, 0}, {{{1, 1}, {2, 1}, {3, 0}}}),
                                   cubics({10, 0}, {{{10, 0}, {12, 1}, {13, 0}}})}}),
    [](const auto& info) { return std::string(info.param.name); });

// The radius is the one the arc ends up with, which can differ from the one written in the data.
// The number of pieces is the turn divided by 90 degrees: 1 for a quarter, 2 for a half and 3 for
// three quarters. The middle point must fall where the test samples, such as at a joint between
// pieces or halfway along one; another point on the arc would be missed.
struct ArcCase {
  const char* name;
  const char* data;
  Vec2 center;
  double radius;
  size_t pieces;
  Vec2 middle; // a point the arc passes through
};

class SvgArcs : public ::testing::TestWithParam<ArcCase> {};

// Arcs become cubics of at most 90 degrees that stay on the circle (the standard cubic
// approximation is within 0.03% of the radius) and pass through the expected side.
TEST_P(SvgArcs, StayOnTheCircle) {
  const ArcCase& a = GetParam();
  const BezierPath p = onePath(a.data);
  // A wrong count stops the test here, before the sampling. It also catches an arc that takes the
  // short way round instead of the long one.
  ASSERT_EQ(p.segments.size(), a.pieces) << describe(p);
  bool passed = false;
  for (size_t i = 0; i < p.segments.size(); ++i) {
    // The step is a power of two, so the additions are exact and t reaches 1.0 itself. That
    // samples both ends of each piece, where several of the middle points lie.
    for (double t = 0; t <= 1.0; t += 0.125) {
      const Vec2 q = hostsim::cubicPoint(p.segmentStart(i), p.segments[i], t);
      EXPECT_NEAR(std::hypot(q.x - a.center.x, q.y - a.center.y), a.radius, a.radius * 3e-4)
          << describe(p);
      // Distance from the centre cannot tell the two semicircles apart, since they share centre
      // (10, 0) and radius 10. Passing through (10, -10) or (10, 10) is what shows that the sweep
      // flag was obeyed.
      passed = passed || std::hypot(q.x - a.middle.x, q.y - a.middle.y) < 1e-6 * a.radius + 1e-9;
    }
  }
  EXPECT_TRUE(passed) << describe(p);
}

// In relativePackedFlags the text "0110 10" is flag 0, flag 1, then the offset 10 10, so the arc
// ends at (20, 10); reading the flags as ordinary numbers would swallow the offset. Turning a
// circle changes nothing, so rotatedCircle expects the same as semicircleSweep.
INSTANTIATE_TEST_SUITE_P(
    Arcs, SvgArcs,
    ::testing::Values(
        // y points down: sweep 1 runs through the top (negative y) from left to right.
        ArcCase{"semicircleSweep", "M0 0 A10 10 0 0 1 20 0", {10, 0}, 10, 2, {10, -10}},
        ArcCase{"semicircleNoSweep", "M0 0 A10 10 0 0 0 20 0", {10, 0}, 10, 2, {10, 10}},
        // Radius too small to reach: grown to half the distance.
        ArcCase{"radiusScaledUp", "M0 0 A1 1 0 0 1 20 0", {10, 0}, 10, 2, {10, -10}},
        // Between (10, 0) and (0, 10) the two circles have centres (0, 0) and (10, 10).
        ArcCase{"largeArc", "M10 0 A10 10 0 1 1 0 10", {10, 10}, 10, 3, {20, 10}},
        ArcCase{
            "smallArc", "M10 0 A10 10 0 0 1 0 10", {0, 0}, 10, 1, {M_SQRT1_2 * 10, M_SQRT1_2 * 10}},
        ArcCase{"largeArcNoSweep", "M10 0 A10 10 0 1 0 0 10", {0, 0}, 10, 3, {-10, 0}},
        ArcCase{"relativePackedFlags", "M10 0a10 10 0 0110 10", {10, 10}, 10, 1, {20, 10}},
        ArcCase{"rotatedCircle", "M0 0 A10 10 45 0 1 20 0", {10, 0}, 10, 2, {10, -10}}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST may share the name SvgArcs with the fixture above, because the parameterised tests
// register under the prefixed name Arcs/SvgArcs.
TEST(SvgArcs, RotatedEllipseEndsExactlyAndStaysOnIt) {
  // Ellipse rx 20, ry 10 rotated 30 degrees about the origin, from angle 0 to 180 degrees.
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  // Opposite ends of the long axis, 40 apart, which is twice rx. The ellipse can then only be
  // centred on the origin, and the arc is a half turn, hence two pieces.
  const Vec2 a{20 * c, 20 * s}, b{-20 * c, -20 * s};
  char data[200];
  // Seventeen significant digits are enough for a double to be read back unchanged, which the
  // comparison of the end point with tolerance 0 needs.
  std::snprintf(data, sizeof data, "M %.17g %.17g A 20 10 30 0 1 %.17g %.17g", a.x, a.y, b.x, b.y);
  const BezierPath p = onePath(data);
  ASSERT_EQ(p.segments.size(), 2u);
  // The last piece has to end on the point given in the data, not on one recomputed from the angle
  // with its rounding.
  expectNear(p.segments.back().end, b, 0, "end point");
  for (size_t i = 0; i < 2; ++i)
    for (double t = 0; t <= 1; t += 0.25) {
      const Vec2 q = hostsim::cubicPoint(p.segmentStart(i), p.segments[i], t);
      // Turns the point back by 30 degrees so that the axes line up with u and v. The squares of
      // the radii 20 and 10 are the 400 and 100 below.
      const double u = q.x * c + q.y * s, v = -q.x * s + q.y * c; // into the ellipse's frame
      EXPECT_NEAR(u * u / 400 + v * v / 100, 1.0, 1e-3);
    }
}

struct BadPath {
  const char* data;
  const char* message;
};

class SvgPathErrors : public ::testing::TestWithParam<BadPath> {};

// FAIL records the failure and returns rather than throwing a HostError, so the handler does not
// see it. An exception of another type leaves the test body and is reported by the framework.
TEST_P(SvgPathErrors, NameWhatAndWhere) {
  try {
    media::parseSvgPathData(GetParam().data);
    FAIL() << "parsed \"" << GetParam().data << "\"";
  } catch (const HostError& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

// Positions count from 1, and input that ends too early is reported one past its last character:
// "M 1" gives 4. In the arc case "1e3+08" splits into the radius 1e3 and the rotation +08, so the
// arc ends at (1, 1e308) and position 26 is just after it. In the case from -1e308 to 1e308 both
// numbers fit a double, but their difference does not. One comma may separate numbers; the second
// of ",," is taken for a command.
INSTANTIATE_TEST_SUITE_P(
    Errors, SvgPathErrors,
    ::testing::Values(
        BadPath{"", "path data: empty path data at position 1"},
        BadPath{"  \n", "path data: empty path data at position 1"},
        BadPath{"L 1 1", "path data: expected a moveto (M or m) at position 1"},
        BadPath{"M 1", "path data: expected a number at position 4"},
        BadPath{"M 1 x", "path data: expected a number at position 5"},
        BadPath{"M0 0 L1 1 Z 2 2", "path data: expected a command after Z at position 13"},
        // Radii and centre overflow: refused, not a piece count from NaN.
        BadPath{"M0 0A8 1e3+08 0 1 1 1e308 1e308", "path data: arc out of range at position 26"},
        BadPath{"M 0 0 M 1 1 Z", "path data: the path has no segments at position 14"},
        BadPath{"M 0 0 X 1", "path data: expected a command, found 'X' at position 7"},
        BadPath{"M 0 0 A 1 1 0 2 1 3 3", "path data: expected an arc flag (0 or 1) at position 15"},
        BadPath{"M 0 0", "path data: the path has no segments at position 6"},
        BadPath{"M 0 0 Z", "path data: the path has no segments at position 8"},
        BadPath{"M 1e 2", "path data: expected the digits of an exponent at position 5"},
        BadPath{"M 1e999 0 L 1 1", "path data: number out of range at position 3"},
        BadPath{"M -1e308 0 L 1e308 0", "path data: coordinates out of range at position 21"},
        BadPath{"M 0 0 L 1 1,,2 2", "path data: expected a command, found ',' at position 13"},
        BadPath{"M 0 0 C 1 1 2 2", "path data: expected a number at position 16"}));

// ---- SVG out ----

TEST(SvgOut, OneRoundCappedLinePerSegment) {
  // Colours are given as alpha, red, green, blue: {0, 255, 0, 255} becomes #ff00ff, and its alpha
  // of 0 must not make the line disappear. The values 1/3, -1e-7 and 1e300 would be changed by
  // output with a fixed number of decimals.
  const std::vector<media::SvgSegment> segments = {
      {{0, 255, 0, 255}, 2.5, 10, 20, 30, 40.125},
      {{200, 1, 2, 3}, 1.0 / 3.0, 5, 5, 5, 5}, // a dot
      {{255, 0, 0, 0}, 1, std::nan(""), 0, 1, 1},
      {{255, 16, 32, 48}, 3, -1e-7, 1e300, 0.1, 0.2},
  };
  const std::string text = media::svgDocument(64, 48, segments);
  pugi::xml_document doc;
  // Loading the text back proves that it is well-formed, and lets the checks ignore layout and
  // attribute order.
  ASSERT_TRUE(doc.load_string(text.c_str())) << text;
  const pugi::xml_node svg = doc.child("svg");
  EXPECT_STREQ(svg.attribute("width").value(), "64");
  EXPECT_STREQ(svg.attribute("height").value(), "48");
  EXPECT_STREQ(svg.attribute("viewBox").value(), "0 0 64 48");

  std::vector<pugi::xml_node> linesFound;
  for (const pugi::xpath_node& n : svg.select_nodes("//line")) linesFound.push_back(n.node());
  ASSERT_EQ(linesFound.size(), 3u) << text; // the non-finite one is left out
  // Skips the third segment, whose x0 is NaN, so that the indexes match the lines found.
  const media::SvgSegment* expected[] = {&segments[0], &segments[1], &segments[3]};
  const char* colors[] = {"#ff00ff", "#010203", "#102030"};
  for (size_t i = 0; i < 3; ++i) {
    const pugi::xml_node l = linesFound[i];
    // Cap style comes from the enclosing group; numbers read back as the same doubles.
    EXPECT_STREQ(l.parent().attribute("stroke-linecap").value(), "round");
    EXPECT_STREQ(l.attribute("stroke").value(), colors[i]);
    // Looking up a missing attribute gives an empty handle that converts to false, so this checks
    // that the attribute is absent.
    EXPECT_FALSE(l.attribute("stroke-opacity")) << "the render does not use the colour's alpha";
    EXPECT_EQ(std::strtod(l.attribute("x1").value(), nullptr), expected[i]->x0);
    EXPECT_EQ(std::strtod(l.attribute("y1").value(), nullptr), expected[i]->y0);
    EXPECT_EQ(std::strtod(l.attribute("x2").value(), nullptr), expected[i]->x1);
    EXPECT_EQ(std::strtod(l.attribute("y2").value(), nullptr), expected[i]->y1);
    EXPECT_EQ(std::strtod(l.attribute("stroke-width").value(), nullptr), expected[i]->width);
  }
}

TEST(SvgOut, WriteSvgMakesTheFile) {
  test_support::TempDir dir;
  media::writeSvg(dir / "frame.svg", 10, 10, {});
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_file((dir / "frame.svg").c_str()));
  // A width of 0 must be refused without leaving anything behind. The listing below would show an
  // empty.svg or any other leftover next to frame.svg.
  EXPECT_THROW(media::writeSvg(dir / "empty.svg", 0, 10, {}), HostError);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"frame.svg"});
}

// ---- SVG documents in ----

// The subpaths of `body` inside <svg ROOT>, on a layer of 200 x 100 pixels.
std::vector<BezierPath> shapeOf(const std::string& root, const std::string& body,
                                const std::string& id = "") {
  // The root tag takes up the first line of the document and the body starts on the second.
  // Expected messages that name a line depend on this layout.
  const std::string doc =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" " + root + ">\n" + body + "\n</svg>";
  // An empty id asks for the document's one shape. The name "doc.svg" is what error messages begin
  // with.
  return media::parseSvgShape(doc, id, 200, 100, "doc.svg");
}

std::string errorOf(const std::function<void()>& f) {
  return test_support::errorText<HostError>(f);
}

struct ViewportCase {
  const char* name;
  const char* root;
  const char* shape; // a <line> from (0, 0) to (10, 10) in user units unless it says otherwise
  Vec2 from, to;     // where it lands on the layer
};

class SvgViewport : public ::testing::TestWithParam<ViewportCase> {};

// Two points that differ in both x and y are enough to fix the scale and the offset of each axis.
TEST_P(SvgViewport, MapsTheDocumentOntoTheLayer) {
  const ViewportCase& c = GetParam();
  const std::vector<BezierPath> got = shapeOf(c.root, c.shape);
  ASSERT_EQ(got.size(), 1u);
  expectNear(got[0].start, c.from, 1e-9, "start");
  expectNear(got[0].segments.back().end, c.to, 1e-9, "end");
}

// Its ends are opposite corners of the viewBox "0 0 10 10", so in the cases with that box they
// show directly where the box lands.
constexpr const char* kLine = R"~(<line x1="0" y1="0" x2="10" y2="10"/>)~";

// Meet takes the smaller scale and slice the larger. With no size, 200/10 and 100/10 give 10, so
// the square is 100 wide and starts at (200 - 100) / 2 = 50. In aspectMaxSlice the scale is 20 and
// the drawing 200 high; YMid splits the extra 100, so y runs from -50 to 150. In
// transformsInsideTheViewBox the point (1, 1) is doubled, moved to (3, 4), then doubled again by
// the viewBox to (6, 8).
INSTANTIATE_TEST_SUITE_P(
    Units, SvgViewport,
    ::testing::Values(
        ViewportCase{"userUnitsArePixels", R"~(width="100" height="50")~", kLine, {0, 0}, {10, 10}},
        // 50 % of 200 x 100 is 100 x 50: the square viewBox meets it at 5 per unit, centred.
        ViewportCase{"percentOfTheLayer",
                     R"~(width="50%" height="50%" viewBox="0 0 10 10")~",
                     kLine,
                     {25, 0},
                     {75, 50}},
        // No size: the document fills the layer, an icon's square centred on it.
        ViewportCase{"noSizeFillsTheLayer", R"~(viewBox="0 0 10 10")~", kLine, {50, 0}, {150, 100}},
        ViewportCase{"viewBoxOrigin",
                     R"~(width="40" height="40" viewBox="10 10 20 20")~",
                     R"~(<line x1="10" y1="10" x2="30" y2="30"/>)~",
                     {0, 0},
                     {40, 40}},
        ViewportCase{"aspectNone",
                     R"~(width="200" height="100" viewBox="0 0 10 10" preserveAspectRatio="none")~",
                     kLine,
                     {0, 0},
                     {200, 100}},
        ViewportCase{
            "aspectMinMeet",
            R"~(width="200" height="100" viewBox="0 0 10 10" preserveAspectRatio="xMinYMin")~",
            kLine,
            {0, 0},
            {100, 100}},
        ViewportCase{
            "aspectMaxSlice",
            R"~(width="200" height="100" viewBox="0 0 10 10" preserveAspectRatio="xMaxYMid slice")~",
            kLine,
            {0, -50},
            {200, 150}},
        // Lengths of shapes take units too; % of the viewBox.
        ViewportCase{"shapeUnits",
                     R"~(width="200" height="100")~",
                     R"~(<line x1="1in" y1="0.5in" x2="100%" y2="50%"/>)~",
                     {96, 48},
                     {200, 50}},
        ViewportCase{"shapePercentOfViewBox",
                     R"~(width="100" height="40" viewBox="0 0 50 20")~",
                     R"~(<line x1="0" y1="0" x2="100%" y2="50%"/>)~",
                     {0, 0},
                     {100, 20}},
        // The viewBox wraps the shape's own and its ancestors' transforms.
        ViewportCase{
            "transformsInsideTheViewBox",
            R"~(width="20" height="20" viewBox="0 0 10 10")~",
            R"~(<g transform="translate(1 2)"><line transform="scale(2)" x1="0" y1="0" x2="1" y2="1"/></g>)~",
            {2, 4},
            {6, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

// A square document of one side in each unit: its 10-unit viewBox spans that many pixels.
TEST(SvgViewport, LengthUnitsAreCssPixelsAt96PerInch) {
  // The last two entries test the reading of lengths as well: spaces around a number are allowed,
  // and in "+1e1Q" the e belongs to the exponent while Q is the unit. Ten quarter-millimetres at
  // 101.6 to the inch are about 9.45 pixels.
  const std::pair<const char*, double> sides[] = {
      {"1in", 96}, {"25.4mm", 96}, {"2.54cm", 96}, {"72pt", 96},
      {"6pc", 96}, {"40px", 40},   {" 40 ", 40},   {"+1e1Q", 10 * 96 / 101.6}};
  for (const auto& [side, px] : sides) {
    const std::string root =
        std::string("width=\"") + side + "\" height=\"" + side + "\" viewBox=\"0 0 10 10\"";
    const std::vector<BezierPath> got = shapeOf(root, kLine);
    // The box is square, so centring adds no offset, and the far end of kLine lands exactly one
    // side length away on both axes.
    expectNear(got.at(0).segments.back().end, {px, px}, 1e-9, side);
  }
}

// Tight bounds of a shape's subpaths.
void expectBounds(const std::vector<BezierPath>& p, Vec2 min, Vec2 max, double tol) {
  Vec2 lo, hi;
  media::pathBounds(p, lo, hi);
  expectNear(lo, min, tol, "min");
  expectNear(hi, max, tol, "max");
}

TEST(SvgShapes, EveryBasicShape) {
  const char* root = R"~(width="200" height="100")~";
  struct Case {
    const char* shape;
    size_t segments;
    bool closed;
    Vec2 start, min, max;
  };
  // The curve in the first case has controls at y = 10 but only reaches 7.5, at t = 0.5, so bounds
  // taken from control points would be too large. In the 4 x 12 rectangle with ry 5, rx becomes 5
  // and is cut to 2. The top and bottom sides then have length 0 and vanish, which leaves two
  // sides and four corners, six segments in all.
  const Case cases[] = {
      {R"~(<path d="M 0 0 C 0 10 10 10 10 0"/>)~", 1, false, {0, 0}, {0, 0}, {10, 7.5}},
      {R"~(<polyline points="0,0 4,0 4,3"/>)~", 2, false, {0, 0}, {0, 0}, {4, 3}},
      {R"~(<polygon points="0 0 4 0 0 3"/>)~", 3, true, {0, 0}, {0, 0}, {4, 3}},
      {R"~(<line x1="1" y1="2" x2="3px" y2="4"/>)~", 1, false, {1, 2}, {1, 2}, {3, 4}},
      {R"~(<rect x="1" y="2" width="3" height="4"/>)~", 4, true, {1, 2}, {1, 2}, {4, 6}},
      // Rounded: four sides and four quarter arcs, from the end of the top-left corner.
      {R"~(<rect x="0" y="0" width="10" height="6" rx="2"/>)~", 8, true, {2, 0}, {0, 0}, {10, 6}},
      // ry alone sets rx; radii stop at half the side, and a used-up side draws no line.
      {R"~(<rect x="0" y="0" width="4" height="12" ry="5"/>)~", 6, true, {2, 0}, {0, 0}, {4, 12}},
      {R"~(<circle cx="50" cy="50" r="10"/>)~", 4, true, {60, 50}, {40, 40}, {60, 60}},
      {R"~(<ellipse cx="5" cy="5" rx="3" ry="2"/>)~", 4, true, {8, 5}, {2, 3}, {8, 7}},
  };
  for (const Case& c : cases) {
    // Adds the markup of the current case to each failure below, including those raised inside the
    // helpers.
    SCOPED_TRACE(c.shape);
    const std::vector<BezierPath> p = shapeOf(root, c.shape);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].segments.size(), c.segments) << describe(p[0]);
    EXPECT_EQ(p[0].closed, c.closed);
    expectNear(p[0].start, c.start, 1e-12, "start");
    expectBounds(p, c.min, c.max, 1e-3);
  }
}

TEST(SvgShapes, TransformsOfTheElementAndItsAncestors) {
  const char* root = R"~(width="200" height="100")~";
  // In a list of transforms the rightmost acts first: (1, 1) is scaled to (2, 2) and then moved to
  // (7, 8).
  expectSamePath(
      shapeOf(root, R"~(<path transform="translate(5, 6) scale(2)" d="M 1 1 L 2 1"/>)~")[0],
      lines({{7, 8}, {9, 8}}));
  // Inner translate first, then the outer rotation: (x + 10, y) turned by 90 degrees.
  expectSamePath(shapeOf(root, R"~(<g transform="rotate(90)"><g transform="translate(10 0)">
                                     <polyline points="0,0 1,0 1,1"/></g></g>)~")[0],
                 lines({{0, 10}, {0, 11}, {-1, 11}}), 1e-12);
  // A 45 degree skew adds y times 1 to x, so (0, 2) moves to (2, 2). The tolerance is needed
  // because the tangent is computed in floating point.
  expectSamePath(shapeOf(root, R"~(<path transform="skewX(45)" d="M 0 2 L 1 2"/>)~")[0],
                 lines({{2, 2}, {3, 2}}), 1e-12);
  // The matrix shifts x by 1 first, so (0, 0) becomes (1, 0), and the half turn about (5, 5) takes
  // that to (9, 10). In the opposite order it would land on (11, 10).
  expectSamePath(
      shapeOf(root,
              R"~(<path transform="rotate(180 5 5) matrix(1 0 0 1 1 0)" d="M 0 0 L 1 0"/>)~")[0],
      lines({{9, 10}, {8, 10}}), 1e-12);
}

TEST(SvgShapes, RoundedCornersStayOnTheirCircles) {
  const std::vector<BezierPath> p = shapeOf(
      R"~(width="200" height="100")~", R"~(<rect x="10" y="20" width="30" height="20" rx="5"/>)~");
  ASSERT_EQ(p.size(), 1u);
  // The corner after the top side is centred on (35, 25).
  for (double t = 0; t <= 1; t += 0.25) {
    // Segment 0 is the top side from (15, 20) to (35, 20), so segment 1 is the corner that follows
    // it.
    const Vec2 q = hostsim::cubicPoint(p[0].segmentStart(1), p[0].segments[1], t);
    EXPECT_NEAR(std::hypot(q.x - 35, q.y - 25), 5, 5 * 3e-4);
  }
}

TEST(SvgShapes, SubpathsOfAPathStaySeparate) {
  // The Z belongs to the second subpath alone, so the first must stay open. The viewBox doubles
  // the coordinates of both.
  const std::vector<BezierPath> p = shapeOf(R"~(width="20" height="20" viewBox="0 0 10 10")~",
                                            R"~(<path d="M0 0 L1 0 M2 2 L3 2 Z"/>)~");
  ASSERT_EQ(p.size(), 2u);
  expectSamePath(p[0], lines({{0, 0}, {2, 0}}));
  expectSamePath(p[1], lines({{4, 4}, {6, 4}}, true));
}

TEST(SvgShapes, WhichShapeIsTaken) {
  const char* root = R"~(width="200" height="100")~";
  // The only shape, with or without an id; definitions are not drawn and do not count.
  EXPECT_EQ(
      shapeOf(root, R"~(<defs><path id="d" d="M0 0 L5 5"/></defs><g><line x2="3"/></g>)~").size(),
      1u);
  // A definition may still be named.
  expectSamePath(
      shapeOf(root, R"~(<defs><path id="d" d="M0 0 L5 5"/></defs><line x2="3"/>)~", "d")[0],
      lines({{0, 0}, {5, 5}}));

  // In the first document the rect sits inside defs and text is no shape, so nothing is left to
  // choose. In the second, a shape without an id is named by its tag and line, and the circle
  // counts although it is inside a group.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"<text>hi</text><defs><rect width='1' height='1'/></defs>",
       "doc.svg: holds no shape to follow (path, rect, circle, ellipse, line, polyline or "
       "polygon)"},
      {"<path id='wave' d='M0 0 L1 1'/>\n<g>\n<circle r='4'/></g><rect id='box' width='2' "
       "height='2'/>",
       "doc.svg: holds 3 shapes; choose one by its id: \"wave\", <circle> at line 4, \"box\""},
  };
  for (const auto& [body, message] : errors)
    EXPECT_EQ(errorOf([&] { shapeOf(root, body); }), message);
}

TEST(SvgShapes, ErrorsNameTheDocumentAndTheElement) {
  const char* root = R"~(width="100" height="100")~";
  // Each entry holds the root's attributes, the body and the expected message; the loop below asks
  // for id "b" every time. The first shows that an unknown id is an error even when the document
  // has a single shape. In the last, 1e10 scaled by 1e300 is 1e310, beyond the range of a double,
  // though both numbers are valid by themselves.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {root, "<path id='a' d='M0 0 L1 1'/>", "doc.svg: no element with id \"b\""},
      {root, "<text id='b'>hi</text>",
       "doc.svg: element \"b\": a <text> is not a shape (use path, polyline, polygon, line, rect, "
       "circle or ellipse)"},
      {root, "<path id='b' transform='perspective(3)' d='M0 0 L1 1'/>",
       "doc.svg: element \"b\": transform function \"perspective\" is not supported"},
      {root, "<path id='b' d='M 0 0 L'/>",
       "doc.svg: element \"b\": path data: expected a number at position 8"},
      {root, "<rect id='b' x='2em' width='5' height='5'/>",
       "doc.svg: element \"b\": attribute x=\"2em\" is not a length (a number, with px, mm, cm, "
       "in, pt, pc or %)"},
      {root, "<rect id='b' width='5' height='5' rx='-1'/>",
       "doc.svg: element \"b\": rx must not be negative"},
      {root, "<svg x='10'><path id='b' d='M 0 0 L 1 1'/></svg>",
       "doc.svg: element \"b\": shapes inside a nested <svg> are not supported"},
      {R"~(viewBox="0 0 0 10")~", "<path id='b' d='M 0 0 L 1 1'/>",
       "doc.svg: element <svg> at line 1: viewBox=\"0 0 0 10\" needs a positive width and height"},
      {R"~(width="0")~", "<path id='b' d='M 0 0 L 1 1'/>",
       "doc.svg: element <svg> at line 1: the document's width and height must be positive"},
      {root, "<path id='b' transform='scale(1e300)' d='M 0 0 L 1e10 1'/>",
       "doc.svg: element \"b\": coordinates out of range after its transforms"},
  };
  for (const auto& [rootAttrs, body, message] : cases)
    EXPECT_EQ(errorOf([&] { shapeOf(rootAttrs, body, "b"); }), message);
  // shapeOf supplies a well-formed svg root, so the broken document and the one with another root
  // are passed to the parser directly.
  EXPECT_EQ(errorOf([] {
              media::parseSvgShape("<svg><path d='M0 0 L1 1'>\n</svg>", "", 10, 10, "x.svg");
            }),
            "x.svg: not valid XML: Start-end tags mismatch at line 2");
  EXPECT_EQ(errorOf([] { media::parseSvgShape("<html/>", "", 10, 10, "x.svg"); }),
            "x.svg: not an SVG document");
}

TEST(SvgFiles, ReadWholeOnlyWhatIsAFileOfBoundedSize) {
  test_support::TempDir dir;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read.
  std::ofstream(dir / "one.svg") << "<svg width='10' height='10'><line x2='5'/></svg>";
  EXPECT_EQ(media::readSvgShape(dir / "one.svg", "", 10, 10).size(), 1u);

  // A sparse file just over the bound is refused by its size, without being read.
  const auto big = dir / "big.svg";
  // resize_file needs a file that exists, so the left side of the comma creates it first. Nothing
  // is written through the stream, so closing it afterwards leaves the new size as it is.
  std::filesystem::resize_file((std::ofstream(big), big), media::kMaxSvgBytes + 1);
  // Opening a FIFO for reading normally waits for a writer, and there is none here. A reader that
  // opened the path before checking its type could hang this test.
  ASSERT_EQ(::mkfifo((dir / "fifo.svg").c_str(), 0644), 0);
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {dir / "missing.svg", "no such file"},
      {dir.path(), "is a folder, not a file"},
      {dir / "fifo.svg", "is not a regular file (a device, FIFO or socket)"},
      {big, "is larger than 32 MiB, the most that is read"},
  };
  for (const auto& [file, reason] : cases)
    EXPECT_EQ(errorOf([&] { media::readSvgShape(file, "", 10, 10); }),
              file.string() + ": " + reason);
}

struct FitCase {
  const char* name;
  media::PathFit fit;
  double margin;
  Vec2 min, max; // the fitted bounds on a 200 x 100 frame
};

class SvgPathFit : public ::testing::TestWithParam<FitCase> {};

// A 20 x 10 shape at (5, 5), in two subpaths that keep their places relative to each other.
TEST_P(SvgPathFit, FitsTheBoundsToTheFrame) {
  // Neither subpath has the full bounds: the first gives the width from 5 to 25, and the two
  // together the height from 5 to 15. Fitting them one at a time would give other results.
  std::vector<BezierPath> p = {lines({{5, 5}, {25, 5}}), lines({{5, 15}, {15, 15}})};
  media::fitPaths(p, GetParam().fit, GetParam().margin, 200, 100);
  expectBounds(p, GetParam().min, GetParam().max, 1e-9);
  // The second line starts out half as long as the first, 10 against 20, and must still be so
  // after fitting. The overall bounds alone would not show a second subpath that was scaled
  // differently.
  EXPECT_NEAR(p[1].segments[0].end.x - p[1].start.x, (p[0].segments[0].end.x - p[0].start.x) / 2,
              1e-9);
}

// Contain at 8 times makes 160 x 80, centred at x 20 to 180 and y 10 to 90. Cover at 9 times makes
// 180 x 90, which fills the width inside the margin and runs 5 pixels into it at the top and
// bottom. With none the shape stays where it is and the margin has no effect.
INSTANTIATE_TEST_SUITE_P(
    Fits, SvgPathFit,
    ::testing::Values(FitCase{"none", media::PathFit::none, 10, {5, 5}, {25, 15}},
                      // 20 x 10 into 200 x 100: exactly 10 times, either way.
                      FitCase{"containExact", media::PathFit::contain, 0, {0, 0}, {200, 100}},
                      // Into 180 x 80: the height limits contain (8 times), the width cover (9).
                      FitCase{"containMargin", media::PathFit::contain, 10, {20, 10}, {180, 90}},
                      FitCase{"coverMargin", media::PathFit::cover, 10, {10, 5}, {190, 95}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SvgPathFit, LinesAndDotsAndNoRoom) {
  // The line is 10 wide and 0 high, so a scale from its height would divide by zero. The width
  // gives 160 / 10 = 16, and the line is centred at y = 50.
  std::vector<BezierPath> line = {lines({{0, 3}, {10, 3}})};
  media::fitPaths(line, media::PathFit::contain, 20, 200, 100);
  expectBounds(line, {20, 50}, {180, 50}, 1e-9); // a flat line fits along its length
  // Both points coincide, so neither axis yields a scale, and all that is left to do is move the
  // dot to the middle of the frame.
  std::vector<BezierPath> dot = {lines({{4, 4}, {4, 4}})};
  media::fitPaths(dot, media::PathFit::cover, 0, 200, 100);
  expectBounds(dot, {100, 50}, {100, 50}, 1e-9);
  // A margin of 50 on both sides uses up the whole height of 100. Room of exactly zero is already
  // refused, although 100 pixels of width remain.
  EXPECT_EQ(errorOf([&] { media::fitPaths(line, media::PathFit::contain, 50, 200, 100); }),
            "a margin of 50.000000 pixels leaves no room on a 200x100 frame");
}

} // namespace
