#include <hostsim/media/svg.h>

#include <pugixml.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include <hostsim/error.h>

#include "support/media.h"

namespace {

using hostsim::BezierPath;
using hostsim::HostError;
using hostsim::Vec2;
namespace media = hostsim::media;

constexpr double kTol = 1e-9;

std::string describe(const BezierPath& p) {
  std::string s = "start " + std::to_string(p.start.x) + "," + std::to_string(p.start.y);
  for (const auto& c : p.segments)
    s += " | " + std::to_string(c.c1.x) + "," + std::to_string(c.c1.y) + " " +
         std::to_string(c.c2.x) + "," + std::to_string(c.c2.y) + " " + std::to_string(c.end.x) +
         "," + std::to_string(c.end.y);
  return s + (p.closed ? " closed" : "");
}

void expectNear(Vec2 a, Vec2 b, double tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
}

void expectSamePath(const BezierPath& got, const BezierPath& want, double tol = kTol) {
  const std::string what = describe(got);
  expectNear(got.start, want.start, tol, what);
  ASSERT_EQ(got.segments.size(), want.segments.size()) << what;
  EXPECT_EQ(got.closed, want.closed) << what;
  for (size_t i = 0; i < want.segments.size(); ++i) {
    expectNear(got.segments[i].c1, want.segments[i].c1, tol, what);
    expectNear(got.segments[i].c2, want.segments[i].c2, tol, what);
    expectNear(got.segments[i].end, want.segments[i].end, tol, what);
  }
}

BezierPath lines(std::vector<Vec2> points, bool closed = false) {
  return BezierPath::polyline(points, closed);
}

struct PathCase {
  const char* name;
  const char* data;
  BezierPath expected;
};

class SvgPathData : public ::testing::TestWithParam<PathCase> {};

TEST_P(SvgPathData, Parses) {
  expectSamePath(media::parseSvgPathData(GetParam().data), GetParam().expected);
}

BezierPath cubics(Vec2 start, std::vector<BezierPath::Cubic> c, bool closed = false) {
  BezierPath p;
  p.start = start;
  p.segments = std::move(c);
  p.closed = closed;
  return p;
}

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
  const BezierPath p = media::parseSvgPathData(a.data);
  ASSERT_EQ(p.segments.size(), a.pieces) << describe(p);
  bool passed = false;
  for (size_t i = 0; i < p.segments.size(); ++i) {
    for (double t = 0; t <= 1.0; t += 0.125) {
      const Vec2 q = hostsim::cubicPoint(p.segmentStart(i), p.segments[i], t);
      EXPECT_NEAR(std::hypot(q.x - a.center.x, q.y - a.center.y), a.radius, a.radius * 3e-4)
          << describe(p);
      passed = passed || std::hypot(q.x - a.middle.x, q.y - a.middle.y) < 1e-6 * a.radius + 1e-9;
    }
  }
  EXPECT_TRUE(passed) << describe(p);
}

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

TEST(SvgArcs, RotatedEllipseEndsExactlyAndStaysOnIt) {
  // Ellipse rx 20, ry 10 rotated 30 degrees about the origin, from angle 0 to 180 degrees.
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  const Vec2 a{20 * c, 20 * s}, b{-20 * c, -20 * s};
  char data[200];
  std::snprintf(data, sizeof data, "M %.17g %.17g A 20 10 30 0 1 %.17g %.17g", a.x, a.y, b.x, b.y);
  const BezierPath p = media::parseSvgPathData(data);
  ASSERT_EQ(p.segments.size(), 2u);
  expectNear(p.segments.back().end, b, 0, "end point");
  for (size_t i = 0; i < 2; ++i)
    for (double t = 0; t <= 1; t += 0.25) {
      const Vec2 q = hostsim::cubicPoint(p.segmentStart(i), p.segments[i], t);
      const double u = q.x * c + q.y * s, v = -q.x * s + q.y * c; // into the ellipse's frame
      EXPECT_NEAR(u * u / 400 + v * v / 100, 1.0, 1e-3);
    }
}

struct BadPath {
  const char* data;
  const char* message;
};

class SvgPathErrors : public ::testing::TestWithParam<BadPath> {};

TEST_P(SvgPathErrors, NameWhatAndWhere) {
  try {
    media::parseSvgPathData(GetParam().data);
    FAIL() << "parsed \"" << GetParam().data << "\"";
  } catch (const HostError& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SvgPathErrors,
    ::testing::Values(
        BadPath{"", "path data: empty path data at position 1"},
        BadPath{"  \n", "path data: empty path data at position 1"},
        BadPath{"L 1 1", "path data: expected a moveto (M or m) at position 1"},
        BadPath{"M 1", "path data: expected a number at position 4"},
        BadPath{"M 1 x", "path data: expected a number at position 5"},
        BadPath{"M 0 0 L 1 1 M 2 2 L 3 3",
                "path data: a second subpath (only one is allowed) at position 13"},
        BadPath{"M0 0 L1 1 Z L 2 2",
                "path data: a second subpath (only one is allowed) at position 13"},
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
  const std::vector<media::SvgSegment> segments = {
      {{0, 255, 0, 255}, 2.5, 10, 20, 30, 40.125},
      {{200, 1, 2, 3}, 1.0 / 3.0, 5, 5, 5, 5}, // a dot
      {{255, 0, 0, 0}, 1, std::nan(""), 0, 1, 1},
      {{255, 16, 32, 48}, 3, -1e-7, 1e300, 0.1, 0.2},
  };
  const std::string text = media::svgDocument(64, 48, segments);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str())) << text;
  const pugi::xml_node svg = doc.child("svg");
  EXPECT_STREQ(svg.attribute("width").value(), "64");
  EXPECT_STREQ(svg.attribute("height").value(), "48");
  EXPECT_STREQ(svg.attribute("viewBox").value(), "0 0 64 48");

  std::vector<pugi::xml_node> linesFound;
  for (const pugi::xpath_node& n : svg.select_nodes("//line")) linesFound.push_back(n.node());
  ASSERT_EQ(linesFound.size(), 3u) << text; // the non-finite one is left out
  const media::SvgSegment* expected[] = {&segments[0], &segments[1], &segments[3]};
  const char* colors[] = {"#ff00ff", "#010203", "#102030"};
  for (size_t i = 0; i < 3; ++i) {
    const pugi::xml_node l = linesFound[i];
    // Cap style comes from the enclosing group; numbers read back as the same doubles.
    EXPECT_STREQ(l.parent().attribute("stroke-linecap").value(), "round");
    EXPECT_STREQ(l.attribute("stroke").value(), colors[i]);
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
  EXPECT_THROW(media::writeSvg(dir / "empty.svg", 0, 10, {}), HostError);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"frame.svg"});
}

// ---- SVG files in ----

class SvgFile : public ::testing::Test {
protected:
  void SetUp() override {
    file_ = dir_ / "paths.svg";
    std::ofstream(file_) << R"svg(<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <path id="plain" d="M 0 0 L 10 0"/>
  <path id="moved" transform="translate(5, 6) scale(2)" d="M 1 1 L 2 1"/>
  <g transform="rotate(90)">
    <g transform="translate(10 0)"><polyline id="nested" points="0,0 1,0 1,1"/></g>
  </g>
  <polygon id="triangle" points="0 0 4 0 0 3"/>
  <line id="line" x1="1" y1="2" x2="3px" y2="4"/>
  <rect id="box" x="1" y="2" width="3" height="4"/>
  <rect id="rounded" x="1" y="2" width="3" height="4" rx="1"/>
  <circle id="ring" cx="50" cy="50" r="10"/>
  <text id="label">hello</text>
  <path id="skewed" transform="skewX(45)" d="M 0 2 L 1 2"/>
  <path id="badTransform" transform="perspective(3)" d="M 0 0 L 1 1"/>
  <path id="badData" d="M 0 0 L"/>
  <rect id="percent" x="10%" y="0" width="5" height="5"/>
  <svg x="10"><path id="inner" d="M 0 0 L 1 1"/></svg>
</svg>)svg";
  }
  test_support::TempDir dir_;
  std::filesystem::path file_;
};

TEST_F(SvgFile, ShapesAndTransforms) {
  expectSamePath(media::readSvgPath(file_, "plain"), lines({{0, 0}, {10, 0}}));
  expectSamePath(media::readSvgPath(file_, "moved"), lines({{7, 8}, {9, 8}}));
  // Inner translate first, then the outer rotation: (x + 10, y) turned by 90 degrees.
  expectSamePath(media::readSvgPath(file_, "nested"), lines({{0, 10}, {0, 11}, {-1, 11}}), 1e-12);
  expectSamePath(media::readSvgPath(file_, "triangle"), lines({{0, 0}, {4, 0}, {0, 3}}, true));
  expectSamePath(media::readSvgPath(file_, "line"), lines({{1, 2}, {3, 4}}));
  expectSamePath(media::readSvgPath(file_, "box"), lines({{1, 2}, {4, 2}, {4, 6}, {1, 6}}, true));
  expectSamePath(media::readSvgPath(file_, "skewed"), lines({{2, 2}, {3, 2}}), 1e-12);

  const BezierPath ring = media::readSvgPath(file_, "ring");
  EXPECT_TRUE(ring.closed);
  ASSERT_EQ(ring.segments.size(), 4u);
  expectNear(ring.start, {60, 50}, 0, "ring start");
  expectNear(ring.segments[0].end, {50, 60}, 1e-12, "clockwise on screen: down first");
}

TEST_F(SvgFile, ErrorsNameTheFileAndTheElement) {
  const std::string f = file_.string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nothing", f + ": no element with id \"nothing\""},
      {"rounded", f + ": element \"rounded\": a <rect> with rounded corners is not supported"},
      {"label", f + ": element \"label\": a <text> is not a path (use path, polyline, polygon, "
                    "line, rect, circle or ellipse)"},
      {"badTransform",
       f + ": element \"badTransform\": transform function \"perspective\" is not supported"},
      {"badData", f + ": element \"badData\": path data: expected a number at position 8"},
      {"percent", f + ": element \"percent\": attribute x=\"10%\" is not a length in user units"},
      {"inner", f + ": element \"inner\": paths inside a nested <svg> are not supported"},
  };
  for (const auto& [id, message] : cases) {
    try {
      media::readSvgPath(file_, id);
      ADD_FAILURE() << id << " was read";
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }

  std::ofstream(dir_ / "broken.svg") << "<svg><path id='a' d='M0 0 L1 1'></svg>";
  EXPECT_THROW(media::readSvgPath(dir_ / "broken.svg", "a"), HostError);
  try {
    media::readSvgPath(dir_ / "missing.svg", "a");
    FAIL();
  } catch (const HostError& e) {
    EXPECT_EQ(std::string(e.what()), (dir_ / "missing.svg").string() + ": no such file");
  }
}

} // namespace
