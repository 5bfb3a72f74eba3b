// The compositor: premultiplied blending at every depth, placement, shapes and progress drawn
// anti-aliased, and frames that reuse what did not change without ever showing stale pixels.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include <hostsim/error.h>
#include <hostsim/image.h>
#include <hostsim/media/atomic_file.h>
#include <hostsim/media/image_file.h>

#include "compose/blend.h"
#include "compose/compositor.h"
#include "compose/geometry.h"
#include "compose/paint.h"
#include "compose/svg.h"
#include "host/depth.h"
#include "support/media.h"
#include "support/temp_dir.h"

namespace {

using hostsim::Depth;
using hostsim::Image;
using namespace sonotrace::compose;

constexpr double kPi = std::numbers::pi;
const Depth kDepths[] = {Depth::bits8, Depth::bits16, Depth::bits32};

// One pixel as 0..1 straight channels: alpha, red, green, blue.
struct Unit {
  double a = 0, r = 0, g = 0, b = 0;
};

Unit pixelAt(const Image& image, int x, int y) {
  Unit u;
  phonarc::withDepth(static_cast<int32_t>(image.depth()), [&](auto pixel) {
    using P = decltype(pixel);
    const double f = phonarc::DepthTraits<P>::fullScale;
    const P p = image.at<P>(x, y);
    u = {p.alpha / f, p.red / f, p.green / f, p.blue / f};
  });
  return u;
}

void setPixel(Image& image, int x, int y, Unit u) {
  phonarc::withDepth(static_cast<int32_t>(image.depth()), [&](auto pixel) {
    using P = decltype(pixel);
    using C = typename phonarc::DepthTraits<P>::Channel;
    const double f = phonarc::DepthTraits<P>::fullScale;
    const auto c = [&](double v) {
      return std::is_floating_point_v<C> ? static_cast<C>(v) : static_cast<C>(std::lround(v * f));
    };
    image.at<P>(x, y) = P{c(u.a), c(u.r), c(u.g), c(u.b)};
  });
}

// The sum of alpha over the image: the area drawn, in pixels.
double area(const Image& image) {
  double sum = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) sum += pixelAt(image, x, y).a;
  return sum;
}

double tolerance(Depth depth) {
  return depth == Depth::bits8 ? 1.0 / 255 : depth == Depth::bits16 ? 1.0 / 32768 : 1e-6;
}

struct BlendCase {
  const char* name;
  Blend blend;
  Unit under, layer; // straight
  double opacity;
  Unit expected; // straight
};

// Each mode by its premultiplied formula, worked by hand.
const BlendCase kBlends[] = {
    {"overOpaque", Blend::normal, {1, 0, 0, 1}, {0.5, 1, 0, 0}, 1, {1, 0.5, 0, 0.5}},
    {"overClearKeepsTheColour",
     Blend::normal,
     {0, 0, 0, 0},
     {0.4, 0.2, 0.6, 1},
     1,
     {0.4, 0.2, 0.6, 1}},
    {"overHalfClear",
     Blend::normal,
     {0.5, 0, 0, 1},
     {0.5, 1, 0, 0},
     1,
     {0.75, 2.0 / 3, 0, 1.0 / 3}},
    {"opacityScalesTheLayer",
     Blend::normal,
     {1, 0, 0, 0},
     {1, 1, 1, 1},
     0.25,
     {1, 0.25, 0.25, 0.25}},
    {"opacityZeroLeavesItAlone",
     Blend::screen,
     {1, 0.3, 0.3, 0.3},
     {1, 1, 1, 1},
     0,
     {1, 0.3, 0.3, 0.3}},
    {"addSums", Blend::add, {0.5, 0.4, 0.2, 0}, {0.5, 0.6, 0.2, 1}, 1, {1, 0.5, 0.2, 0.5}},
    {"screen", Blend::screen, {1, 0.5, 0.2, 0}, {1, 0.5, 0.5, 1}, 1, {1, 0.75, 0.6, 1}},
    {"multiply", Blend::multiply, {1, 0.5, 1, 0.2}, {1, 0.5, 0.5, 1}, 1, {1, 0.25, 0.5, 0.2}},
    {"multiplyWhereOnlyOneCovers",
     Blend::multiply,
     {0, 0, 0, 0},
     {0.5, 0.5, 0.5, 0.5},
     1,
     {0.5, 0.5, 0.5, 0.5}},
};

TEST(Blending, EveryModeIsPremultipliedAtEveryDepth) {
  for (const BlendCase& c : kBlends)
    for (const Depth depth : kDepths)
      for (const Alpha form : {Alpha::straight, Alpha::premultiplied}) {
        SCOPED_TRACE(std::string(c.name) + " depth " + std::to_string(int(depth)) +
                     (form == Alpha::straight ? " straight" : " premultiplied"));
        Image canvas(3, 2, depth), layer(3, 2, depth);
        setPixel(canvas, 1, 1, c.under);
        premultiply(canvas);
        setPixel(layer, 1, 1, c.layer);
        if (form == Alpha::premultiplied) premultiply(layer);
        composite(canvas, layer, 0, 0, form, {c.opacity, c.blend});
        unpremultiply(canvas);
        const Unit got = pixelAt(canvas, 1, 1);
        // A straight colour read back through an integer alpha is as exact as that alpha.
        const double e = 2 * tolerance(depth) / std::max(c.expected.a, 0.01);
        EXPECT_NEAR(got.a, c.expected.a, 2 * tolerance(depth));
        EXPECT_NEAR(got.r, c.expected.r, e);
        EXPECT_NEAR(got.g, c.expected.g, e);
        EXPECT_NEAR(got.b, c.expected.b, e);
        EXPECT_EQ(pixelAt(canvas, 0, 0).a, 0); // nothing where the layer is clear
      }
}

// A layer placed partly off the canvas lays only what overlaps, and says what it touched.
TEST(Blending, ALayerOffTheCanvasIsClippedAndItsZeroRowsSkipped) {
  Image canvas(10, 10, Depth::bits8), layer(4, 4, Depth::bits8);
  layer.fill(phonarc::Pixel8{255, 255, 255, 255});
  EXPECT_EQ(composite(canvas, layer, 8, -2, Alpha::premultiplied, {}), (Rect{8, 0, 10, 2}));
  EXPECT_EQ(area(canvas), 4);
  EXPECT_TRUE(composite(canvas, layer, 10, 0, Alpha::premultiplied, {}).empty());
  Image empty(10, 10, Depth::bits8);
  EXPECT_TRUE(composite(canvas, empty, 0, 0, Alpha::straight, {}).empty());
  // Integer channels added past full scale stop there.
  composite(canvas, layer, 8, -2, Alpha::premultiplied, {1, Blend::add});
  EXPECT_EQ(canvas.at<phonarc::Pixel8>(9, 1).red, 255);
  EXPECT_EQ(canvas.at<phonarc::Pixel8>(9, 1).alpha, 255);
}

struct PlaceCase {
  const char* name;
  Placement place;
  double naturalWidth, naturalHeight;
  Point topLeft, bottomRight; // of the box on a 200 x 100 frame
};

Placement placed(Length x, Length y, Anchor anchor, std::optional<Length> w,
                 std::optional<Length> h, double scale = 1, double rotation = 0) {
  Placement p;
  p.x = x, p.y = y, p.anchor = anchor, p.width = w, p.height = h, p.scale = scale;
  p.rotation = rotation;
  return p;
}

const Length px(double v) {
  return {v, false};
}
const Length pc(double v) {
  return {v, true};
}

TEST(Placement, AnchorsSizesAndPercentagesPlaceTheBox) {
  const PlaceCase cases[] = {
      {"defaultFillsTheFrame", Placement{}, 0, 0, {0, 0}, {200, 100}},
      {"topLeftInPixels",
       placed(px(10), px(20), Anchor::topLeft, px(30), px(40)),
       0,
       0,
       {10, 20},
       {40, 60}},
      {"centreInPercent",
       placed(pc(50), pc(50), Anchor::center, pc(10), pc(20)),
       0,
       0,
       {90, 40},
       {110, 60}},
      {"topRight",
       placed(pc(95), pc(5), Anchor::topRight, pc(12), px(10)),
       0,
       0,
       {166, 5},
       {190, 15}},
      {"bottom",
       placed(pc(50), pc(100), Anchor::bottom, px(20), px(10)),
       0,
       0,
       {90, 90},
       {110, 100}},
      {"widthAloneKeepsThePicturesAspect",
       placed(px(0), px(0), Anchor::topLeft, px(50), {}),
       40,
       20,
       {0, 0},
       {50, 25}},
      {"heightAloneKeepsIt",
       placed(px(0), px(0), Anchor::topLeft, {}, px(10)),
       40,
       20,
       {0, 0},
       {20, 10}},
      {"naturalSize",
       placed(pc(100), pc(100), Anchor::bottomRight, {}, {}),
       40,
       20,
       {160, 80},
       {200, 100}},
      {"scaledAboutTheAnchor",
       placed(pc(50), pc(50), Anchor::center, px(20), px(10), 2),
       0,
       0,
       {80, 40},
       {120, 60}},
      {"turnedAboutTheAnchor",
       placed(px(100), px(50), Anchor::topLeft, px(20), px(10), 1, 90),
       0,
       0,
       {100, 50},
       {90, 70}},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Box box = placeBox(c.place, 200, 100, c.naturalWidth, c.naturalHeight);
    const Point a = box.toFrame.apply({0, 0}), b = box.toFrame.apply({box.width, box.height});
    EXPECT_NEAR(a.x, c.topLeft.x, 1e-9);
    EXPECT_NEAR(a.y, c.topLeft.y, 1e-9);
    EXPECT_NEAR(b.x, c.bottomRight.x, 1e-9);
    EXPECT_NEAR(b.y, c.bottomRight.y, 1e-9);
    const Point back = box.toFrame.inverse().apply(b);
    EXPECT_NEAR(back.x, box.width, 1e-9);
    EXPECT_NEAR(back.y, box.height, 1e-9);
  }
}

ShapeValues shape(ShapeValues::Kind kind, Placement place, Color fill = {1, 1, 1, 1}) {
  ShapeValues s;
  s.kind = kind;
  s.place = place;
  s.fill.kind = Paint::Kind::solid;
  s.fill.color = fill;
  return s;
}

// Areas by geometry: the anti-aliasing neither loses nor adds coverage, at any depth.
TEST(Shapes, FillAndStrokeCoverTheirAreaAtEveryDepth) {
  const Placement box = placed(px(20.25), px(10.5), Anchor::topLeft, px(100.5), px(60));
  ShapeValues rounded = shape(ShapeValues::Kind::rect, box);
  rounded.radius = 12;
  ShapeValues ring = shape(ShapeValues::Kind::ellipse, box);
  ring.fill.kind = Paint::Kind::none;
  ring.stroke = {1, 1, 1, 1};
  ring.strokeWidth = 4;
  ShapeValues triangle =
      shape(ShapeValues::Kind::path, placed(px(0), px(0), Anchor::topLeft, {}, {}));
  triangle.path = "M 10 10 L 110 10 L 10 70 Z";
  const double ellipsePerimeter =
      kPi * (3 * (50.25 + 30) - std::sqrt((3 * 50.25 + 30) * (50.25 + 3 * 30)));
  const struct {
    const char* name;
    ShapeValues shape;
    double area, within;
  } cases[] = {
      {"rect", shape(ShapeValues::Kind::rect, box), 100.5 * 60, 1e-3},
      {"roundedRect", rounded, 100.5 * 60 - (4 - kPi) * 144, 2e-3},
      {"ellipse", shape(ShapeValues::Kind::ellipse, box), kPi * 50.25 * 30, 2e-3},
      {"ellipseStroke", ring, ellipsePerimeter * 4, 1e-2},
      {"pathTriangle", triangle, 100 * 60 / 2.0, 3e-3},
  };
  for (const auto& c : cases)
    for (const Depth depth : kDepths) {
      SCOPED_TRACE(std::string(c.name) + " depth " + std::to_string(int(depth)));
      const Drawn d = drawShape(c.shape, 160, 90, depth);
      ASSERT_TRUE(d.image);
      EXPECT_NEAR(area(*d.image), c.area, c.area * c.within);
    }
  // An edge along the grid covers its pixels by exactly the share inside.
  const Drawn d = drawShape(shape(ShapeValues::Kind::rect, box), 160, 90, Depth::bits32);
  EXPECT_EQ(d.x, 19);
  EXPECT_NEAR(pixelAt(*d.image, 20 - d.x, 40 - d.y).a, 0.75, 1e-6);
  EXPECT_NEAR(pixelAt(*d.image, 50 - d.x, 10 - d.y).a, 0.5, 1e-6);
  EXPECT_NEAR(pixelAt(*d.image, 50 - d.x, 40 - d.y).a, 1, 1e-6);
}

TEST(Shapes, GradientsFollowTheBoxAndMixPremultiplied) {
  ShapeValues s =
      shape(ShapeValues::Kind::rect, placed(px(0), px(0), Anchor::topLeft, px(100), px(10)));
  s.fill.kind = Paint::Kind::linear;
  s.fill.fromX = 0, s.fill.fromY = 0, s.fill.toX = 1, s.fill.toY = 0;
  s.fill.stops = {{0, {1, 1, 1, 1}}, {1, {0, 0, 0, 0}}}; // white fading to clear black
  const Drawn d = drawShape(s, 100, 10, Depth::bits32);
  for (int x : {10, 50, 90}) {
    const Unit u = pixelAt(*d.image, x, 5);
    EXPECT_NEAR(u.a, 1 - (x + 0.5) / 100, 1e-4) << x;
    EXPECT_NEAR(u.g, u.a, 1e-4) << x; // premultiplied white: the colour never darkens
  }
  // Radial: opaque at the centre, clear at the radius, an ellipse in a wide box.
  s.fill.kind = Paint::Kind::radial;
  s.fill.fromX = s.fill.fromY = 0.5;
  s.fill.radius = 0.5;
  const Drawn r = drawShape(s, 100, 10, Depth::bits32);
  EXPECT_NEAR(pixelAt(*r.image, 50, 5).a, 1 - std::hypot(0.005, 0.05) / 0.5, 1e-4);
  EXPECT_LT(pixelAt(*r.image, 1, 5).a, 0.03);
  EXPECT_LT(pixelAt(*r.image, 50, 0).a, 0.2);
}

TEST(Shapes, BadPathDataIsAHostError) {
  ShapeValues s = shape(ShapeValues::Kind::path, Placement{});
  s.path = "M 0 0 L x";
  EXPECT_THROW(drawShape(s, 10, 10, Depth::bits8), hostsim::HostError);
}

ProgressValues progress(ProgressValues::Style style, double fraction) {
  ProgressValues p;
  p.style = style;
  p.place = placed(px(10), px(20), Anchor::topLeft, px(100), px(8));
  p.played = {1, 0, 0, 1};
  p.unplayed = {0, 0, 1, 1};
  p.fraction = fraction;
  return p;
}

// The played share of frame k of n is k / (n − 1) of the line, exactly at a bar's grid-aligned
// cut, and the played and unplayed parts together always cover the whole line.
TEST(Progress, ThePlayedShareIsTheFractionOfTheWhole) {
  EXPECT_EQ(playedFraction(0, 0, 90), 0);
  EXPECT_EQ(playedFraction(45, 0, 90), 0.5);
  EXPECT_EQ(playedFraction(90, 0, 90), 1);
  EXPECT_EQ(playedFraction(30, 30, 60), 0);
  EXPECT_EQ(playedFraction(5, 5, 5), 1);
  ProgressValues ring = progress(ProgressValues::Style::ring, 0);
  ring.place = placed(px(10), px(0), Anchor::topLeft, px(80), px(80));
  ring.thickness = 6;
  ProgressValues path = progress(ProgressValues::Style::path, 0);
  path.place = Placement{};
  path.path = "M 10 10 L 110 10 L 110 70";
  path.thickness = 4;
  for (const auto& [name, base, whole] :
       {std::tuple{"bar", progress(ProgressValues::Style::bar, 0), 100.0 * 8},
        std::tuple{"ring", ring, 2 * kPi * 37 * 6}, std::tuple{"path", path, 160.0 * 4}})
    for (const double f : {0.0, 0.25, 0.5, 0.999, 1.0}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(f));
      ProgressValues p = base;
      p.fraction = f;
      const Drawn d = drawProgress(p, 160, 90, Depth::bits32);
      double played = 0, all = 0;
      for (int y = 0; y < d.image->height(); ++y)
        for (int x = 0; x < d.image->width(); ++x) {
          const Unit u = pixelAt(*d.image, x, y);
          played += u.r; // premultiplied: red is the played coverage
          all += u.a;
        }
      const double within = std::string(name) == "bar" ? 1e-4 : 1.5e-2;
      EXPECT_NEAR(all, whole, whole * within);
      EXPECT_NEAR(played, f * whole, whole * within + (std::string(name) == "path" ? 4 : 0));
    }
}

TEST(Progress, AKnobMarksTheEndOfThePlayedPart) {
  ProgressValues p = progress(ProgressValues::Style::bar, 0.5);
  p.knob = 6;
  p.knobColor = {0, 1, 0, 1};
  const Drawn d = drawProgress(p, 160, 90, Depth::bits8);
  // The bar's middle is at (60, 24) on the frame.
  EXPECT_GT(pixelAt(*d.image, 60 - d.x, 24 - d.y).g, 0.99);
  EXPECT_GT(pixelAt(*d.image, 60 - d.x, 19 - d.y).g, 0.5); // above the bar, inside the knob
  EXPECT_EQ(pixelAt(*d.image, 30 - d.x, 24 - d.y).g, 0);
}

Image solid(int w, int h, Depth depth, Unit u) {
  Image image(w, h, depth);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) setPixel(image, x, y, u);
  return image;
}

// A sequence of frames composed by one compositor, which reuses what did not change, equals the
// same frames composed each by a fresh one; a layer that stays put is drawn once, and one above
// the effect that nothing changes under (a title) is laid once. Layers over the moving effect
// line or the moving card, half clear, are laid again each frame; a frame with a layer fewer
// starts again from the base.
TEST(Compositor, ReusedLayersNeverLeaveStalePixels) {
  for (const Depth depth : kDepths) {
    SCOPED_TRACE(static_cast<int>(depth));
    Sources sources;
    const int32_t cover = sources.add(solid(160, 90, depth, {1, 0.2, 0.3, 0.4}));
    ShapeValues card =
        shape(ShapeValues::Kind::rect, placed(pc(50), pc(80), Anchor::center, pc(90), pc(12)),
              {0, 0, 0, 0.6f});
    card.radius = 6;
    Image effect(160, 90, depth);
    Compositor reused(sources, 160, 90, depth);
    for (int frame = 0; frame < 4; ++frame) {
      for (int x = 0; x < 160; ++x) setPixel(effect, x, 30 + frame * 5, {1, 1, 1, 1});
      effect.noteZeroRows();
      PictureValues picture;
      picture.source = cover;
      ShapeValues moving = card;
      moving.place.x = px(40 + frame * 10);
      EffectValues wave;
      wave.mix.opacity = 0.8;
      ProgressValues bar = progress(ProgressValues::Style::bar, playedFraction(frame, 0, 3));
      const ShapeValues title =
          shape(ShapeValues::Kind::rect, placed(px(10), px(2), Anchor::topLeft, px(60), px(10)),
                {0.2f, 0.9f, 0.1f, 0.5f});
      const ShapeValues overLine =
          shape(ShapeValues::Kind::ellipse, placed(px(120), px(40), Anchor::center, px(30), px(30)),
                {0.9f, 0.9f, 0.1f, 0.5f});
      std::vector<LayerValues> layers{picture, card, wave, moving, title, overLine, bar};
      if (frame == 2) layers.pop_back();
      const Image* effects[] = {&effect};
      const Image shown = reused.compose(layers, effects);
      Compositor fresh(sources, 160, 90, depth);
      const Image expected = fresh.compose(layers, effects);
      ASSERT_EQ(shown.depth(), depth);
      for (int y = 0; y < 90; ++y) {
        ASSERT_TRUE(std::equal(shown.row(y).begin(), shown.row(y).end(), expected.row(y).begin()))
            << "frame " << frame << " row " << y;
      }
      for (int x = 0; x < 160; ++x) setPixel(effect, x, 30 + frame * 5, {0, 0, 0, 0});
    }
    // Drawn: the cover, the still card, the title and the shape over the line once, the moving
    // card each frame and the bar in every frame but 2; the cover is fitted once for every
    // worker.
    EXPECT_EQ(reused.layersDrawn(), 4 + 4 + 3);
    // Laid: all five layers above the base in frame 0; in frame 1 the effect, the moving card,
    // the shape over the line and the bar, not the title; all that are there in frames 2 and 3,
    // whose layers are not the frame before's.
    EXPECT_EQ(reused.layersLaid(), 5 + 4 + 4 + 5);
  }
}

// A lone effect at full opacity is shown as it is; over a picture with alpha, the frame keeps
// straight alpha; the instances of an effect are laid over each other before its opacity.
TEST(Compositor, OutputsAreStraightAndEffectInstancesAGroup) {
  Sources sources;
  Image first(4, 1, Depth::bits8), second(4, 1, Depth::bits8);
  setPixel(first, 1, 0, {1, 1, 0, 0});
  setPixel(second, 1, 0, {1, 0, 1, 0});
  setPixel(second, 2, 0, {1, 0, 1, 0});
  Compositor compositor(sources, 4, 1, Depth::bits8);
  const Image* one[] = {&first};
  EffectValues alone;
  EXPECT_EQ(&compositor.compose(std::vector<LayerValues>{alone}, one), &first);

  EffectValues pair;
  pair.images = 2;
  pair.mix.opacity = 0.5;
  const Image* two[] = {&first, &second};
  const Image& shown = compositor.compose(std::vector<LayerValues>{pair}, two);
  const Unit overlap = pixelAt(shown, 1, 0), alone2 = pixelAt(shown, 2, 0);
  // Half of the top instance alone, not a quarter of the lower one showing through.
  EXPECT_NEAR(overlap.a, 0.5, 1.0 / 255);
  EXPECT_NEAR(overlap.g, 1, 2.0 / 255);
  EXPECT_NEAR(overlap.r, 0, 2.0 / 255);
  EXPECT_NEAR(alone2.a, 0.5, 1.0 / 255);

  const int32_t clear = sources.add(solid(4, 1, Depth::bits8, {0.5, 0, 0, 1}));
  PictureValues under;
  under.source = clear;
  const Image& over = compositor.compose(std::vector<LayerValues>{under, alone}, one);
  const Unit p = pixelAt(over, 1, 0), q = pixelAt(over, 0, 0);
  EXPECT_NEAR(p.a, 1, 1.0 / 255);
  EXPECT_NEAR(p.r, 1, 1.0 / 255);
  EXPECT_NEAR(q.a, 0.5, 1.0 / 255);
  EXPECT_NEAR(q.b, 1, 2.0 / 255); // straight again
}

// Values no one should give (not numbers, infinite, huge, negative) draw nothing or something
// finite, never out of the frame or out of memory.
TEST(Compositor, HostileValuesDrawNothingOrSomethingBounded) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  test_support::TempDir dir;
  hostsim::media::writePng(dir / "logo.png", solid(8, 4, Depth::bits8, {0.5, 1, 1, 1}));
  Sources sources;
  const int32_t logo = sources.add(dir / "logo.png");
  for (const double v : {nan, inf, -inf, 1e300, -1e300, -5.0, 0.0}) {
    SCOPED_TRACE(v);
    Placement p = placed(px(v), px(v), Anchor::center, px(v), px(v), v, v);
    ShapeValues s = shape(ShapeValues::Kind::path, p);
    s.path = "M 0 0 L 1e300 1 L 5 1e300 Z";
    s.radius = v;
    s.strokeWidth = v;
    s.stroke = {1, 1, 1, 1};
    ShapeValues e = shape(ShapeValues::Kind::ellipse, p);
    e.fill.kind = Paint::Kind::radial;
    e.fill.radius = v;
    e.fill.stops = {{v, {1, 1, 1, 1}}};
    ProgressValues g = progress(ProgressValues::Style::ring, v);
    g.place = p;
    g.thickness = v;
    g.knob = v;
    PictureValues picture;
    picture.source = logo;
    picture.place = placed(px(0), px(0), Anchor::topLeft, px(v), {}, 1, v);
    Compositor compositor(sources, 64, 32, Depth::bits32);
    const Image& shown = compositor.compose(std::vector<LayerValues>{s, e, g, picture}, {});
    EXPECT_EQ(shown.width(), 64);
  }
}

// A video layer shows the frame of its time, fitted into its box, and is drawn again each frame
// while a still picture beside it is fitted once.
TEST(Compositor, AVideoLayerShowsTheFrameOfItsTime) {
  MEDIA_NEED_PROGRAM("ffmpeg");
  test_support::TempDir dir;
  // One second of grey rising from black to white, ten frames a second.
  ASSERT_TRUE(test_support::ffmpeg({"-f", "lavfi", "-i",
                                    "color=c=black:s=32x16:r=10:d=1,geq=lum='25*N':cb=128:cr=128",
                                    "-c:v", "ffv1", (dir / "ramp.mkv").string()}));
  Sources sources;
  PictureValues video;
  video.source = sources.add(dir / "ramp.mkv");
  EXPECT_FALSE(sources.still(video.source));
  video.place = placed(pc(50), pc(50), Anchor::center, px(64), {}); // 64 x 32: the aspect kept
  Compositor compositor(sources, 100, 50, Depth::bits16);
  for (const int frame : {0, 4, 9}) {
    SCOPED_TRACE(frame);
    video.seconds = frame / 10.0;
    const Image& shown = compositor.compose(std::vector<LayerValues>{video}, {});
    // Grey 25·N in video range (16 to 235).
    EXPECT_NEAR(pixelAt(shown, 50, 25).g, std::clamp((25.0 * frame - 16) / 219, 0.0, 1.0), 0.01);
    EXPECT_EQ(pixelAt(shown, 50, 25).a, 1);
    EXPECT_EQ(pixelAt(shown, 17, 25).a, 0); // outside the 64 x 32 box
    EXPECT_EQ(pixelAt(shown, 19, 25).a, 1);
    EXPECT_EQ(pixelAt(shown, 50, 8).a, 0);
  }
}

// The SVG document of a composition, drawn by an SVG renderer, shows the raster frame: every
// layer type, placed, turned, blended and faded as the compositor lays it.
TEST(Svg, TheDocumentShowsTheRasterFrame) {
  MEDIA_NEED_PROGRAM("rsvg-convert");
  Sources sources;
  Image logo(40, 20, Depth::bits8);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) setPixel(logo, x, y, {x < 20 ? 1.0 : 0.5, 0.9, 0.6, 0.1});
  Image cover = solid(160, 90, Depth::bits8, {1, 0.1, 0.2, 0.5});
  PictureValues under;
  under.source = sources.add(cover);
  PictureValues badge;
  badge.source = sources.add(logo);
  badge.place = placed(pc(95), pc(5), Anchor::topRight, px(40), px(20));
  ShapeValues card =
      shape(ShapeValues::Kind::rect, placed(pc(50), pc(75), Anchor::center, pc(80), px(24), 1, 8),
            {0, 0, 0, 0.5f});
  card.radius = 8;
  card.stroke = {1, 1, 1, 1};
  card.strokeWidth = 3;
  card.mix.opacity = 0.7;
  ShapeValues glow =
      shape(ShapeValues::Kind::ellipse, placed(px(10), px(10), Anchor::topLeft, px(60), px(40)));
  glow.fill.kind = Paint::Kind::radial;
  glow.fill.fromX = glow.fill.fromY = 0.5;
  glow.fill.stops = {{0, {1, 0.8, 0.2, 1}}, {1, {1, 0.8, 0.2, 1}}};
  glow.mix.blend = Blend::screen;
  ShapeValues tick =
      shape(ShapeValues::Kind::path, placed(px(100), px(30), Anchor::topLeft, px(30), px(30)),
            {0.2f, 1, 0.4f, 1});
  tick.path = "M 0 15 L 10 30 L 30 0 L 10 20 Z";
  ProgressValues bar = progress(ProgressValues::Style::bar, 0.4);
  bar.place = placed(pc(5), pc(94), Anchor::left, pc(90), px(6));
  bar.knob = 5;
  ProgressValues ring = progress(ProgressValues::Style::ring, 0.7);
  ring.place = placed(px(120), px(45), Anchor::center, px(30), px(30));
  ring.thickness = 4;
  ring.unplayed = {1, 1, 1, 0.3f};
  EffectValues wave;
  const std::vector<LayerValues> layers{under, glow, card, wave, tick, bar, ring, badge};
  Image effect(160, 90, Depth::bits8);
  const Image* effects[] = {&effect};
  Compositor compositor(sources, 160, 90, Depth::bits8);
  const Image raster = compositor.compose(layers, effects);
  const std::vector<std::vector<hostsim::media::SvgSegment>> segments(1);
  const std::string svg = svgComposition(compositor, layers, segments);

  test_support::TempDir dir;
  hostsim::media::writeFileAtomically(dir / "frame.svg",
                                      {reinterpret_cast<const uint8_t*>(svg.data()), svg.size()});
  ASSERT_EQ(test_support::runProcess(
                {"rsvg-convert", "-o", (dir / "frame.png").string(), (dir / "frame.svg").string()})
                .status,
            0);
  const Image drawn = hostsim::media::readPng(dir / "frame.png", Depth::bits8);
  ASSERT_EQ(drawn.width(), 160);
  double total = 0;
  int far = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) {
      const Unit a = pixelAt(raster, x, y), b = pixelAt(drawn, x, y);
      const double d = std::max(
          {std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
      total += d;
      far += d > 0.12;
    }
  // Edges anti-aliased by another renderer differ a little; nothing is missing or misplaced.
  EXPECT_LT(total / (160 * 90), 0.01);
  EXPECT_LT(far, 160 * 90 / 100);
}

} // namespace
