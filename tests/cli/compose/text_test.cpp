// Text and caption layers in the compositor: placed by their anchor in every frame size, drawn
// again only when what shows changes, the active word styled at its time, and the same letters
// in the SVG document.
#include <gtest/gtest.h>

#include <hostsim/image.h>

#include "compose/compositor.h"
#include "compose/svg.h"
#include "compose/text.h"
#include "host/depth.h"

namespace {

using hostsim::Depth;
using hostsim::Image;
using namespace sonotrace::compose;

// The bounds of the pixels with alpha: left, top, right, bottom (exclusive); all 0 when none.
std::array<int, 4> inkBounds(const Image& image) {
  std::array<int, 4> b{image.width(), image.height(), 0, 0};
  phonarc::withDepth(static_cast<int32_t>(image.depth()), [&](auto pixel) {
    using P = decltype(pixel);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.at<P>(x, y).alpha > 0) {
          b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x + 1), std::max(b[3], y + 1)};
        }
  });
  if (b[2] == 0) b = {0, 0, 0, 0};
  return b;
}

TextValues title() {
  TextValues t;
  t.text = "The Test Show";
  t.style.size = 40;
  t.style.align = hostsim::text::Align::center;
  t.place.x = Length{50, true};
  t.place.y = Length{10, true};
  t.place.anchor = Anchor::top;
  t.place.width = Length{90, true};
  return t;
}

} // namespace

// A title anchored top centre stays top centre in a landscape and a portrait frame, at every
// depth.
TEST(TextLayer, StaysWhereItsAnchorPutsIt) {
  Sources sources;
  for (auto [w, h] : {std::pair{640, 360}, std::pair{360, 640}})
    for (Depth depth : {Depth::bits8, Depth::bits16, Depth::bits32}) {
      Compositor compositor(sources, w, h, depth);
      const std::vector<LayerValues> layers{title()};
      const auto b = inkBounds(compositor.compose(layers, {}));
      ASSERT_GT(b[2], b[0]) << w;
      EXPECT_NEAR((b[0] + b[2]) / 2.0, w / 2.0, 3) << w;
      EXPECT_NEAR(b[1], h * 0.1 + 8, 8) << w; // the cap height's top below the box's top
      EXPECT_LT(b[3], h * 0.1 + 60);
    }
}

// A text layer turns and scales with its layer about its anchor, in the raster and in the SVG:
// turned a quarter, the title stands as tall as it was wide; scaled twice, it is twice as wide
// about the same centre.
TEST(TextLayer, TurnsAndScalesWithItsLayer) {
  Sources sources;
  Compositor compositor(sources, 640, 640, Depth::bits8);
  TextValues t = title();
  t.place.y = Length{50, true};
  t.place.anchor = Anchor::center;
  t.place.width.reset();
  auto bounds = [&](const TextValues& v) {
    const std::vector<LayerValues> layers{v};
    return inkBounds(compositor.compose(layers, {}));
  };
  const auto upright = bounds(t);
  const int width = upright[2] - upright[0], height = upright[3] - upright[1];
  ASSERT_GT(width, 3 * height);
  TextValues turned = t;
  turned.place.rotation = 90;
  const auto b = bounds(turned);
  EXPECT_NEAR(b[3] - b[1], width, 3);
  EXPECT_NEAR(b[2] - b[0], height, 3);
  EXPECT_NEAR((b[0] + b[2]) / 2.0, 320, 12);
  EXPECT_NEAR((b[1] + b[3]) / 2.0, 320, 12);
  TextValues scaled = t;
  scaled.place.scale = 2;
  const auto s = bounds(scaled);
  EXPECT_NEAR(s[2] - s[0], 2 * width, 4);
  EXPECT_NEAR((s[0] + s[2]) / 2.0, (upright[0] + upright[2]) / 2.0, 2);

  const std::vector<LayerValues> layers{turned};
  const std::string svg = svgComposition(compositor, layers, {});
  EXPECT_NE(svg.find("<g transform=\"matrix("), std::string::npos) << svg.substr(0, 600);
}

// The captions show the page of the frame's time; the layer is drawn again only when its active
// word changes, and the active word has the active colour.
TEST(CaptionsLayer, ActiveWordAtItsTimeAndDrawnOnlyOnChange) {
  Sources sources;
  auto pages = std::make_shared<CaptionPages>();
  hostsim::text::Captions captions;
  hostsim::text::Cue cue;
  cue.start = 1;
  cue.end = 3;
  cue.wordTimed = true;
  cue.words = {{"one", 1, 1.5}, {"two", 1.5, 2}, {"three", 2, 3}};
  captions.cues.push_back(cue);
  CaptionsValues c;
  c.style.size = 30;
  c.place.x = Length{50, true};
  c.place.y = Length{90, true};
  c.place.anchor = Anchor::bottom;
  c.place.width = Length{90, true};
  c.style.boxWidth = 576;
  pages->pages = hostsim::text::paginate(captions, sources.fonts(), c.style);
  c.pages = pages;
  Compositor compositor(sources, 640, 360, Depth::bits8);
  auto frameAt = [&](double t) -> const Image& {
    CaptionsValues at = c;
    at.shown = shownPages(*pages, c.look, t);
    const std::vector<LayerValues> layers{at};
    return compositor.compose(layers, {});
  };
  EXPECT_EQ(inkBounds(frameAt(0.5))[2], 0); // nothing before the cue
  const int64_t before = compositor.layersDrawn();
  const Image& early = frameAt(1.1);
  const auto b = inkBounds(early);
  EXPECT_GT(b[3], 300);
  EXPECT_LE(b[3], 325);
  // The first word's pixels are the active yellow: red and green high, blue low.
  int yellow = 0;
  for (int y = b[1]; y < b[3]; ++y)
    for (int x = b[0]; x < (b[0] + b[2]) / 2; ++x) {
      const auto p = early.at<phonarc::Pixel8>(x, y);
      yellow += p.alpha > 200 && p.red > 200 && p.green > 150 && p.blue < 80;
    }
  EXPECT_GT(yellow, 20);
  frameAt(1.2);
  frameAt(1.3);
  EXPECT_EQ(compositor.layersDrawn(), before + 1);
  frameAt(1.6);
  EXPECT_EQ(compositor.layersDrawn(), before + 2);
}

TEST(TextLayer, SvgHoldsTheOutlines) {
  Sources sources;
  Compositor compositor(sources, 640, 360, Depth::bits8);
  TextValues t = title();
  t.text = "Hi \xF0\x9F\x98\x80";
  const std::vector<LayerValues> layers{t};
  const std::string svg = svgComposition(compositor, layers, {});
  EXPECT_NE(svg.find("<path fill=\"#ffffff\" d=\"M"), std::string::npos) << svg.substr(0, 400);
  EXPECT_NE(svg.find("href=\"data:image/png;base64,"), std::string::npos);
}
