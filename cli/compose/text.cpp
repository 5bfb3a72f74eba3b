#include "compose/text.h"

#include <algorithm>
#include <cmath>

#include "compose/geometry.h"
#include "compose/pixels.h"

namespace sonotrace::compose {
namespace {

using hostsim::Image;
namespace text = hostsim::text;

// The layout in the box's width (when the layer has one) at the box's top-left corner.
PlacedText place(text::FontLibrary& fonts, const std::string& content, text::TextStyle style,
                 const Placement& placement, int32_t frameWidth, int32_t frameHeight) {
  if (placement.width) style.boxWidth = std::max(0.0, placement.width->pixels(frameWidth));
  PlacedText out;
  out.layout = text::shapeText(fonts, content, style);
  out.toFrame = placeBox(placement, frameWidth, frameHeight, std::max(out.layout.width, 1.0f),
                         std::max(out.layout.height, 1.0f))
                    .toFrame;
  return out;
}

// Rasters laid over each other into one premultiplied image at the render depth.
Drawn toImage(const std::vector<text::TextRaster>& rasters, hostsim::Depth depth) {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool any = false;
  for (const text::TextRaster& r : rasters) {
    if (r.width <= 0 || r.height <= 0) continue;
    left = any ? std::min(left, r.left) : r.left;
    top = any ? std::min(top, r.top) : r.top;
    right = any ? std::max(right, r.left + r.width) : r.left + r.width;
    bottom = any ? std::max(bottom, r.top + r.height) : r.top + r.height;
    any = true;
  }
  if (!any) return {};
  std::vector<float> rgba(static_cast<size_t>(right - left) * (bottom - top) * 4, 0.0f);
  for (const text::TextRaster& r : rasters)
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const float* s = &r.rgba[(static_cast<size_t>(y) * r.width + x) * 4];
        float* d =
            &rgba[(static_cast<size_t>(y + r.top - top) * (right - left) + (x + r.left - left)) *
                  4];
        for (int c = 0; c < 4; ++c) d[c] = s[c] + d[c] * (1 - s[3]);
      }
  auto image = std::make_shared<Image>(right - left, bottom - top, depth);
  detail::withImageDepth(depth, [&](auto pixel) {
    using P = decltype(pixel);
    for (int y = 0; y < image->height(); ++y) {
      P* row = detail::rowOf<P>(*image, y);
      for (int x = 0; x < image->width(); ++x) {
        const float* s = &rgba[(static_cast<size_t>(y) * image->width() + x) * 4];
        row[x] = detail::premultipliedPixel<P>(s[0], s[1], s[2], std::min(s[3], 1.0f));
      }
    }
  });
  return {image, left, top};
}

// Texts of one layer drawn: at their place on the frame when the layer is only moved, else
// upright in the layer's own pixels and then turned and scaled with it.
Drawn drawPlaced(text::FontLibrary& fonts, const std::vector<PlacedText>& placed,
                 const text::Paint& paint, int32_t frameWidth, int32_t frameHeight,
                 hostsim::Depth depth) {
  if (placed.empty()) return {};
  const Affine& t = placed.front().toFrame;
  const bool moved = t.translationOnly();
  std::vector<text::TextRaster> rasters;
  for (const PlacedText& p : placed)
    rasters.push_back(text::rasterise(fonts, p.layout, paint, p.x + (moved ? t.e : 0),
                                      p.y + (moved ? t.f : 0), p.looks, p.decorations));
  Drawn drawn = toImage(rasters, depth);
  if (moved || !drawn.image) return drawn;
  const Box box{static_cast<double>(drawn.image->width()),
                static_cast<double>(drawn.image->height()),
                {t.a, t.b, t.c, t.d, t.e + t.a * drawn.x + t.c * drawn.y,
                 t.f + t.b * drawn.x + t.d * drawn.y}};
  return placePicture(drawn.image, box, frameWidth, frameHeight);
}

} // namespace

PlacedText placeText(text::FontLibrary& fonts, const TextValues& t, int32_t frameWidth,
                     int32_t frameHeight) {
  return place(fonts, t.text, t.style, t.place, frameWidth, frameHeight);
}

std::vector<PlacedText> placeCaptions(text::FontLibrary& fonts, const CaptionsValues& c,
                                      int32_t frameWidth, int32_t frameHeight) {
  std::vector<PlacedText> out;
  if (!c.pages) return out;
  // Pages stack away from the nearer edge: upwards from an anchor in the bottom row.
  const bool upwards = c.place.anchor == Anchor::bottomLeft || c.place.anchor == Anchor::bottom ||
                       c.place.anchor == Anchor::bottomRight;
  double offset = 0;
  for (const ShownPage& shown : c.shown) {
    const text::CaptionPage& page = c.pages->pages.at(static_cast<size_t>(shown.index));
    PlacedText placed =
        place(fonts, page.text, text::pageStyle(page, c.style), c.place, frameWidth, frameHeight);
    placed.y += upwards ? -offset : offset;
    offset += placed.layout.height + c.style.size * 0.25;
    text::captionLooks(page, placed.layout, shown.seconds, c.look, placed.looks,
                       placed.decorations);
    out.push_back(std::move(placed));
  }
  return out;
}

Drawn drawText(text::FontLibrary& fonts, const TextValues& t, int32_t frameWidth,
               int32_t frameHeight, hostsim::Depth depth) {
  return drawPlaced(fonts, {placeText(fonts, t, frameWidth, frameHeight)}, t.paint, frameWidth,
                    frameHeight, depth);
}

Drawn drawCaptions(text::FontLibrary& fonts, const CaptionsValues& c, int32_t frameWidth,
                   int32_t frameHeight, hostsim::Depth depth) {
  return drawPlaced(fonts, placeCaptions(fonts, c, frameWidth, frameHeight), c.paint, frameWidth,
                    frameHeight, depth);
}

std::vector<ShownPage> shownPages(const CaptionPages& pages, const text::CaptionLook& look,
                                  double seconds) {
  std::vector<ShownPage> shown;
  for (size_t i = 0; i < pages.pages.size(); ++i) {
    const text::CaptionPage& page = pages.pages[i];
    if (!(page.start <= seconds && seconds < page.end)) continue;
    ShownPage s;
    s.index = static_cast<int32_t>(i);
    s.active = text::activeWord(page, seconds);
    for (const text::PageWord& w : page.words) s.spoken += w.end <= seconds;
    s.entering = text::entering(page, seconds, look);
    s.seconds = seconds;
    shown.push_back(s);
  }
  return shown;
}

} // namespace sonotrace::compose
