// Pixel buffers: the world suite, filling, copying and source-over compositing at all three
// depths, and the host's check that every buffer it is handed lies in memory it knows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "host/depth.h"
#include "state.h"

namespace hostsim::detail {
namespace {

using phonarc::PixelBuffer;
using phonarc::Rect;

// Edges are half-open, and 64 bits wide so that adding or subtracting 32-bit coordinates cannot
// overflow. Crossed edges count as empty: width and height answer 0, never a negative number.
struct Area {
  int64_t left, top, right, bottom;
  int64_t width() const { return std::max<int64_t>(right - left, 0); }
  int64_t height() const { return std::max<int64_t>(bottom - top, 0); }
};

Area whole(const PixelBuffer& b) {
  return {0, 0, b.width, b.height};
}
// A null rectangle stands for the whole buffer. The result is not clipped yet.
Area areaOf(const Rect* r, const PixelBuffer& b) {
  return r != nullptr ? Area{r->left, r->top, r->right, r->bottom} : whole(b);
}
// An area wholly outside comes back with crossed edges: 120..150 in a buffer 100 wide becomes
// 120..100, whose width() is 0. Callers must therefore test width and height before they touch
// pixels.
Area clip(Area a, const PixelBuffer& b) {
  return {std::max<int64_t>(a.left, 0), std::max<int64_t>(a.top, 0),
          std::min<int64_t>(a.right, b.width), std::min<int64_t>(a.bottom, b.height)};
}

// The stride is in bytes and x in pixels. Nothing is checked here, so the position must come from
// a clipped area of a buffer that passed checkBuffer.
std::byte* pixelAt(const PixelBuffer& b, int64_t x, int64_t y, int32_t pixelSize) {
  return static_cast<std::byte*>(b.pixels) + y * b.rowStride + x * pixelSize;
}

// --- per-depth pixel arithmetic --------------------------------------------------------------

// The depth's channel and full scale, and the opacity of the composite on its scale.
template <class P> struct Traits;
template <> struct Traits<phonarc::Pixel8> : phonarc::DepthTraits<phonarc::Pixel8> {
  static constexpr double kFull = fullScale;
  static double opacity(const phonarc::CompositeMode& m) { return m.opacity / 255.0; }
};
// Takes its opacity from opacityDeep, not from the field the 8-bit depth uses: 16384 gives 0.5,
// and values above 32768 are held at 1.
template <> struct Traits<phonarc::Pixel16> : phonarc::DepthTraits<phonarc::Pixel16> {
  static constexpr double kFull = fullScale;
  static double opacity(const phonarc::CompositeMode& m) {
    return std::min(m.opacityDeep / 32768.0, 1.0);
  }
};
template <> struct Traits<phonarc::PixelF> : phonarc::DepthTraits<phonarc::PixelF> {
  static constexpr double kFull = fullScale;
  static double opacity(const phonarc::CompositeMode& m) {
    return std::min(m.opacityDeep / 32768.0, 1.0);
  }
};

// Integer channels round half up and clamp to the full scale; float channels are stored as
// computed (straight colour may leave 0..1, NaN stays NaN).
template <class C> C toChannel(double v, double full) {
  if constexpr (std::is_floating_point_v<C>) {
    return static_cast<C>(v);
  } else {
    // Written as a negation so that NaN also becomes 0; converting NaN to an integer is undefined.
    // The test for full scale likewise comes before the cast, so the cast sees only values in
    // range.
    if (!(v > 0)) return 0;
    if (v >= full) return static_cast<C>(full);
    return static_cast<C>(std::floor(v + 0.5));
  }
}

template <class P> P fromArgb(const uint8_t* argb) {
  using T = Traits<P>;
  // A null colour gives the same pixel as zero<P>, so fillPixels handles it as clearing.
  if (argb == nullptr) return P{};
  const auto c = [](uint8_t v) {
    // Stretches 0..255 to the depth's scale: 0 stays 0 and 255 lands on full scale.
    return toChannel<typename T::Channel>(v * T::kFull / 255.0, T::kFull);
  };
  return P{c(argb[0]), c(argb[1]), c(argb[2]), c(argb[3])};
}

// Brings alpha to 0..1. Float alpha can lie outside that range, and NaN fails both comparisons and
// becomes 0, so the blend weights stay usable.
double unitAlpha(double a, double full) {
  const double u = a / full;
  return u > 1 ? 1 : (u > 0 ? u : 0);
}

// Straight-alpha source-over with the source's alpha scaled by the opacity:
//   a = as + ad (1 - as),  c = (cs as + cd ad (1 - as)) / a   (c = 0 where a = 0).
template <class P> P over(const P& s, const P& d, double opacity) {
  using T = Traits<P>;
  // Red 1 at alpha 0.5 over opaque red 0, at opacity 1: as = 0.5, ad = 1, a = 1, and red = (1 *
  // 0.5 + 0 * 1 * 0.5) / 1 = 0.5. At opacity 0 the target's alpha and colour carry through.
  const double as = unitAlpha(s.alpha, T::kFull) * opacity;
  const double ad = unitAlpha(d.alpha, T::kFull);
  const double a = as + ad * (1 - as);
  const auto mix = [&](double cs, double cd) {
    // The weighted sum is divided by the resulting alpha because the stored colour is straight,
    // not premultiplied. The test for a > 0 avoids 0 / 0 where both pixels are transparent.
    const double c = a > 0 ? (cs * as + cd * ad * (1 - as)) / a : 0.0;
    return toChannel<typename T::Channel>(c, T::kFull);
  };
  return P{toChannel<typename T::Channel>(a * T::kFull, T::kFull), mix(s.red, d.red),
           mix(s.green, d.green), mix(s.blue, d.blue)};
}

// A real object rather than a temporary, as the fills compare a colour with its bytes.
template <class P> constexpr P zero{};

// A copy or composite may land anywhere in the render's output (descriptors can point into it at
// an offset): from then on no row of it is known to be clear.
void forgetOutputZeroRows(HostState& s) {
  // Outside a render there may be no output, and then there is nothing to forget.
  if (s.renderOutput != nullptr) s.renderOutput->forgetZeroRows();
}

// A descriptor of the image's own pixels, laid out as the image lays them out.
bool sameImage(const PixelBuffer& b, const Image& image) {
  // Row y of the descriptor is row y of the image only when start, stride and size all agree. A
  // descriptor of a part of the image would give other row numbers, so it must not match.
  const PixelBuffer& own = image.buffer();
  return b.pixels == own.pixels && b.rowStride == own.rowStride && b.width == own.width &&
         b.height == own.height;
}

template <class P> void fillArea(const PixelBuffer& b, Area a, const P& pixel) {
  // Transparent black, the fill of every frame, is all-zero bytes: a memset per row.
  const bool zeroBytes = std::memcmp(&pixel, &zero<P>, sizeof pixel) == 0;
  for (int64_t y = a.top; y < a.bottom; ++y) {
    // The row starts at x = 0 and the edges are added as pixel counts, so the area must already be
    // clipped to the buffer.
    auto* row = reinterpret_cast<P*>(pixelAt(b, 0, y, sizeof(P)));
    // The test is on bytes, not values: a float -0.0 is not all-zero bytes and takes the ordinary
    // fill.
    if (zeroBytes)
      std::memset(static_cast<void*>(row + a.left), 0, static_cast<size_t>(a.width()) * sizeof(P));
    else
      std::fill(row + a.left, row + a.right, pixel);
  }
}

template <class P>
void compositeArea(const PixelBuffer& src, Area s, const PixelBuffer& dst, int64_t dx, int64_t dy,
                   double opacity) {
  // (dx, dy) is where the source area's top left pixel lands. The caller has cut the area to both
  // buffers, so no bounds are tested in the loops.
  for (int64_t y = 0; y < s.height(); ++y) {
    const auto* from = reinterpret_cast<const P*>(pixelAt(src, s.left, s.top + y, sizeof(P)));
    auto* to = reinterpret_cast<P*>(pixelAt(dst, dx, dy + y, sizeof(P)));
    // The target pixel is both the backdrop and the place of the result.
    for (int64_t x = 0; x < s.width(); ++x) to[x] = over(from[x], to[x], opacity);
  }
}

// Turns the runtime depth into a compile-time pixel type. The bodies passed in use their argument
// only for its type, through decltype.
template <class F> void byDepth(Depth depth, F&& f) {
  phonarc::withDepth(static_cast<int32_t>(depth), f);
}

// --- operations ------------------------------------------------------------------------------

phonarc::Err newBuffer(phonarc::EffectRef effect, int32_t width, int32_t height, int32_t clear,
                       uint32_t formatCode, PixelBuffer* out) {
  return guarded(resolve(effect), Op::newBuffer, -1, [&](HostState& s) -> phonarc::Err {
    // Recorded before the checks, so refused requests appear in the list too. A call failed by an
    // injected fault skips the body and leaves no entry.
    s.newBufferRequests.push_back({width, height, clear, formatCode});
    if (out == nullptr || width < 0 || height < 0) return kHostErrBadArgument;
    Depth depth{};
    if (!depthOfFormat(formatCode, depth)) return kHostErrUnsupported;
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(pixelSizeOf(depth));
    // Tested before the image is made, so an oversized request allocates nothing. The limit is
    // compared with width * height * pixel size, without any row padding.
    if (bytes > s.maxBufferBytes) return kHostErrOutOfMemory;
    auto image = std::make_unique<Image>(width, height, depth);
    // Uncleared memory holds whatever was there: a pattern, so a reader of it shows up.
    if (clear == 0)
      for (int y = 0; y < height; ++y)
        std::memset(image->row(y).data(), 0xCD, image->row(y).size());
    *out = image->buffer();
    // The pixel address is the key of the region, the holding and the made buffer alike;
    // giveBufferBack undoes all three from it. Moving the unique_ptr below does not move the
    // image.
    const void* pixels = image->buffer().pixels;
    // The region spans whole strides, so padding at the row ends belongs to it as well.
    s.addRegion(pixels, static_cast<uint64_t>(image->rowStride()) * uint64_t(height));
    s.ledger.acquire(Holding::buffer, pixels,
                     std::to_string(width) + " x " + std::to_string(height) + " made by newBuffer");
    s.madeBuffers.emplace(pixels, std::move(image));
    return 0;
  });
}

// Finds the buffer by its pixel address alone: a copied descriptor serves as well as the first
// one, but one pointing into the middle of the pixels does not. The descriptor is not cleared, so
// giving it back again finds no entry and is noted as a misuse.
phonarc::Err giveBufferBack(HostState& s, const PixelBuffer* buffer, const char* op) {
  const void* pixels = buffer != nullptr ? buffer->pixels : nullptr;
  const auto it = s.madeBuffers.find(pixels);
  if (it == s.madeBuffers.end()) {
    s.ledger.misuse(std::string(op) + " of a buffer not made by newBuffer");
    return kHostErrBadArgument;
  }
  s.ledger.release(Holding::buffer, pixels);
  // The region goes before the pixels are freed by the erase; one left behind would let
  // checkBuffer accept descriptors of freed memory.
  s.removeRegion(pixels);
  s.madeBuffers.erase(it);
  return 0;
}

// Does the same work as disposeBuffer and takes the same buffers; only the operation counted and
// the name in a misuse differ. Both run under guardedRelease, so an injected fault still frees the
// buffer.
phonarc::Err releaseBuffer(phonarc::EffectRef effect, PixelBuffer* buffer) {
  return guardedRelease(resolve(effect), Op::releaseBuffer, -1,
                        [&](HostState& s) { return giveBufferBack(s, buffer, "releaseBuffer"); });
}

phonarc::Err disposeBuffer(phonarc::EffectRef effect, PixelBuffer* buffer) {
  return guardedRelease(resolve(effect), Op::disposeBuffer, -1,
                        [&](HostState& s) { return giveBufferBack(s, buffer, "disposeBuffer"); });
}

phonarc::Err bufferPixelFormat(const PixelBuffer* buffer, uint32_t* outFormatCode) {
  // There is no effect argument to resolve, so this works only while the thread has a current
  // host. The descriptor is not held against the known regions; its format code just has to load.
  return guarded(currentHost(), Op::bufferPixelFormat, -1, [&](HostState&) -> phonarc::Err {
    if (buffer == nullptr || outFormatCode == nullptr) return kHostErrBadArgument;
    uint32_t code = 0;
    if (!loadFormatCode(*buffer, code)) return kHostErrBadArgument;
    *outFormatCode = code;
    return 0;
  });
}

phonarc::Err fillPixels(phonarc::EffectRef effect, const uint8_t* argbColor, const Rect* rect,
                        PixelBuffer* buffer) {
  return guarded(resolve(effect), Op::fillPixels, -1, [&](HostState& s) -> phonarc::Err {
    Depth depth{};
    if (!s.checkBuffer(buffer, depth, "fillPixels")) return kHostErrBadArgument;
    const Area a = clip(areaOf(rect, *buffer), *buffer);
    // An empty area is a success and changes nothing, so what the output knows of its clear rows
    // is kept.
    if (a.width() == 0 || a.height() == 0) return 0;
    byDepth(depth, [&](auto pixel) {
      using P = decltype(pixel);
      const P color = fromArgb<P>(argbColor);
      Image* output = s.renderOutput;
      const bool clearing = std::memcmp(&color, &zero<P>, sizeof color) == 0;
      // The shortcut needs all three: a clearing colour, a current output, and a descriptor that
      // matches it exactly. Otherwise the pixels may still lie somewhere in the output, so its
      // knowledge is dropped before the fill.
      if (!clearing || output == nullptr || !sameImage(*buffer, *output)) {
        forgetOutputZeroRows(s);
        fillArea<P>(*buffer, a, color);
        return;
      }
      // Clearing the reused output: only the rows that may hold something. What the image knew
      // holds only up to here, as the module draws through the pointer from now on.
      for (int64_t y = a.top; y < a.bottom; ++y)
        if (!output->rowKnownZero(static_cast<int>(y)))
          fillArea<P>(*buffer, {a.left, y, a.right, y + 1}, color);
      // Must follow the loop, which asks rowKnownZero for each row. Clearing rows 0 to 3 with row
      // 1 known zero fills rows 0, 2 and 3.
      output->forgetZeroRows();
    });
    return 0;
  });
}

phonarc::Err copyPixels(phonarc::EffectRef effect, PixelBuffer* source, PixelBuffer* target,
                        const Rect* sourceRect, const Rect* targetRect) {
  return guarded(resolve(effect), Op::copyPixels, -1, [&](HostState& s) -> phonarc::Err {
    Depth from{}, to{};
    if (!s.checkBuffer(source, from, "copyPixels") || !s.checkBuffer(target, to, "copyPixels"))
      return kHostErrBadArgument;
    // Pixels are moved as bytes, so both buffers must have the same depth; nothing is converted.
    if (from != to) return kHostErrUnsupported;
    // After the checks, so a refused copy leaves the output's knowledge alone.
    forgetOutputZeroRows(s);
    const Area sa = clip(areaOf(sourceRect, *source), *source);
    const Area ta = clip(areaOf(targetRect, *target), *target);
    // The two areas are matched at their top left corners and the smaller extent is copied,
    // without scaling: 40 x 10 into 30 x 20 copies 30 x 10.
    const int64_t w = std::min(sa.width(), ta.width());
    const int64_t h = std::min(sa.height(), ta.height());
    if (w == 0 || h == 0) return 0;
    const int32_t ps = pixelSizeOf(from);
    const size_t rowBytes = static_cast<size_t>(w * ps);
    // Rows in the order that keeps an overlapping copy within one buffer intact.
    const bool upward = ta.top > sa.top;
    for (int64_t i = 0; i < h; ++i) {
      // Moving rows 0..3 down to 1..4 must start with row 3; from the top, row 1 would be
      // overwritten before it is read. Overlap within a single row is left to memmove.
      const int64_t y = upward ? h - 1 - i : i;
      std::memmove(pixelAt(*target, ta.left, ta.top + y, ps),
                   pixelAt(*source, sa.left, sa.top + y, ps), rowBytes);
    }
    return 0;
  });
}

phonarc::Err compositeRect(phonarc::EffectRef effect, int32_t quality, int32_t modeFlags,
                           int32_t field, const Rect* sourceRect, PixelBuffer* source,
                           const phonarc::CompositeMode* mode, void* mask, int32_t targetX,
                           int32_t targetY, PixelBuffer* target) {
  return guarded(resolve(effect), Op::compositeRect, -1, [&](HostState& s) -> phonarc::Err {
    if (mode == nullptr) return kHostErrBadArgument;
    Depth from{}, to{};
    if (!s.checkBuffer(source, from, "compositeRect") ||
        !s.checkBuffer(target, to, "compositeRect"))
      return kHostErrBadArgument;
    // Kept as asked, unclipped: the record shows what the module requested, and the shift below is
    // measured from this corner.
    const Rect asked =
        sourceRect != nullptr ? *sourceRect : Rect{0, 0, source->width, source->height};
    // Recorded ahead of the mode and depth tests, so requests refused as unsupported are listed
    // too. Those with a null mode or a refused buffer are not.
    s.compositeRequests.push_back(
        {quality, modeFlags, field, asked, *mode, mask != nullptr, targetX, targetY});
    if (mode->mode != 2 || mask != nullptr) return kHostErrUnsupported;
    if (from != to) return kHostErrUnsupported;
    forgetOutputZeroRows(s);

    // Source pixel (x, y) lands on (targetX + x - asked.left, targetY + y - asked.top).
    Area sa = clip(areaOf(&asked, *source), *source);
    // The shift comes from the asked corner, not the clipped one, so cutting the source does not
    // slide the picture on the target.
    const int64_t shiftX = int64_t{targetX} - asked.left;
    const int64_t shiftY = int64_t{targetY} - asked.top;
    // The target's bounds are applied in source coordinates. With targetX = -10 and asked.left = 0
    // the shift is -10, so the left edge becomes 10 and that column lands on target column 0. With
    // a shift of 20 and a target 100 wide, the right edge is at most 80.
    sa.left = std::max(sa.left, -shiftX);
    sa.top = std::max(sa.top, -shiftY);
    sa.right = std::min(sa.right, target->width - shiftX);
    sa.bottom = std::min(sa.bottom, target->height - shiftY);
    if (sa.width() == 0 || sa.height() == 0) return 0;
    byDepth(from, [&](auto pixel) {
      using P = decltype(pixel);
      // Adding the shift to the cut edges gives the landing point, which the cuts above keep
      // inside the target.
      compositeArea<P>(*source, sa, *target, sa.left + shiftX, sa.top + shiftY,
                       Traits<P>::opacity(*mode));
    });
    return 0;
  });
}

} // namespace

// Adding an address already present replaces its size.
void HostState::addRegion(const void* pixels, uint64_t bytes) {
  regions[reinterpret_cast<uintptr_t>(pixels)] = {bytes};
}

void HostState::removeRegion(const void* pixels) {
  regions.erase(reinterpret_cast<uintptr_t>(pixels));
}

// `depth` means something only when the answer is true: a later check can still refuse after it
// has been set. The pixels themselves are never read.
bool HostState::checkBuffer(const PixelBuffer* buffer, Depth& depth, const char* op) {
  const auto refuse = [&](const char* why) {
    ledger.misuse(std::string(op) + ": " + why);
    return false;
  };
  if (buffer == nullptr) return refuse("no buffer");
  uint32_t code = 0;
  if (!loadFormatCode(*buffer, code) || !depthOfFormat(code, depth))
    return refuse("a buffer of no known format");
  if (buffer->pixels == nullptr) return refuse("a buffer without pixels");
  // A pixel has four equal channels, so ps / 4 is the size of one; the stride and the start
  // address must both be multiples of it.
  const int64_t ps = pixelSizeOf(depth);
  // Padding after a row is allowed, but a stride shorter than the row is not, which also rules out
  // negative strides.
  if (buffer->width < 0 || buffer->height < 0 || buffer->rowStride < buffer->width * ps ||
      buffer->rowStride % (ps / 4) != 0)
    return refuse("a buffer of impossible size or stride");
  const auto start = reinterpret_cast<uintptr_t>(buffer->pixels);
  if (start % static_cast<uintptr_t>(ps / 4) != 0) return refuse("misaligned pixels");
  // Finds the first region starting beyond the pixels, then steps back to the nearest one starting
  // at or before them. With regions at 1000 and 5000, a start of 1200 selects the one at 1000 and
  // gives offset 200.
  auto it = regions.upper_bound(start);
  if (it == regions.begin()) return refuse("pixels in memory the host did not hand out");
  --it;
  const uint64_t offset = start - it->first;
  // The last row counts without its padding, so a descriptor of a part reaching the region's end
  // still fits. Ten rows of 8 pixels at 4 bytes with stride 64 need 9 * 64 + 32 = 608 bytes.
  const uint64_t extent = buffer->width == 0 || buffer->height == 0
                              ? 0
                              : uint64_t(buffer->height - 1) * uint64_t(buffer->rowStride) +
                                    uint64_t(buffer->width * ps);
  // Compared by subtraction, because offset + extent could wrap around. The first test makes sure
  // the subtraction itself does not.
  if (offset > it->second.bytes || extent > it->second.bytes - offset)
    return refuse("pixels beyond the memory the host handed out");
  return true;
}

// The operations are split over two tables: newBuffer is offered only by the world suite, while
// giving back is offered by both, as releaseBuffer in services and disposeBuffer in the suite.
void installWorldOps(HostState& s) {
  s.services.copyPixels = copyPixels;
  s.services.fillPixels = fillPixels;
  s.services.releaseBuffer = releaseBuffer;
  s.services.compositeRect = compositeRect;
  s.worldSuite.newBuffer = newBuffer;
  s.worldSuite.disposeBuffer = disposeBuffer;
  s.worldSuite.bufferPixelFormat = bufferPixelFormat;
}

} // namespace hostsim::detail
