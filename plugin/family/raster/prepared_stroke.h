// What every segment of one stroke shares, worked out once per stroke instead of once per segment
// or per pixel: the style, its prepared plot state and, at 8 bits, the colours of its mixes and
// its shades (the pixel the plot forms at each distance, where that is known in advance).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "host/records.h"
#include "raster/pixel_traits.h"
#include "raster/plot.h"
#include "raster/stroke_style.h"

namespace phonarc {

// At 8 bits, the colours of every mix a stroke can give (t from 0 to 1), from the plot's own
// mixedColor. A mix outside them is computed as the plot does, so the table never decides a
// colour it does not hold.
template <class Pixel> struct MixColors {
  using Channel = typename PixelTraits<Pixel>::Channel;
  static constexpr bool used = std::is_same_v<Channel, uint8_t>;
  std::array<Pixel, used ? 256 : 1> color;
  int32_t lo = 0, hi = -1;

  explicit MixColors(const PlotState<Pixel>& st) {
    if constexpr (used) {
      lo = mixAtCoverage(st, 0.0);
      hi = mixAtCoverage(st, 1.0);
      if (lo > hi) std::swap(lo, hi);
      for (int32_t k = lo; k <= hi; ++k) color[k] = mixedColor(st, static_cast<Channel>(k));
    }
  }
};

// At 8 bits, the pixel (alpha and colour) the plot forms at a distance a >= 0, looked up instead
// of computed. The distances are cut into buckets of 1/K pixel, each bucket into 2^kSplitSteps
// cells: cell c holds the distances with floor(a·K·2^kSplitSteps) = c. K is a power of two, so
// that product is exact and a cell is exactly the interval its index says.
//
// Why a lookup can be trusted: the plot's alpha never rises and its mix never falls as a grows
// (every step from a to either is monotone: the products by the non-negative coverage scale,
// contrast and ramp slope, the additions, the roundings to single precision and the truncations;
// the 0 and inner-radius cases give the peak, which bounds every fall-off alpha). So if alpha
// and mix are equal at two distances, they hold between them. A bucket whose ends agree holds one
// pixel throughout. In one whose ends differ the change is hunted by halving, each probe that
// agrees with the low end moving the low part up to it, each that agrees with the high end the
// high part down: after kSplitSteps halvings one cell is left between them, undecided, and its
// distances take the plot's own steps. A bucket where a probe meets a third value is left
// undecided as a whole. The last bucket N starts at or beyond the outer radius, where every
// alpha is 0, and stands for all larger distances too.
template <class Pixel> class StrokeShades {
public:
  static constexpr bool used = MixColors<Pixel>::used;
  static constexpr int32_t kMaxBuckets = 4096;
  static constexpr int32_t kSplitSteps = 7;

  // What a lookup tells: a lit pixel to merge, empty (every byte 0), or undecided.
  static constexpr Pixel kEmpty{0, 0, 0, 0};
  static constexpr Pixel kUndecided{0, 1, 0, 0}; // alpha 0 with a colour: no lookup's pixel
  static bool isEmpty(const Pixel& p) { return p.red == 0; } // of one that is not lit

  StrokeShades(const PlotState<Pixel>& st, const MixColors<Pixel>& colors) {
    if constexpr (used) {
      // Buckets four times finer than the plot's steps of alpha or mix are seldom hit by two
      // changes; as few as that keeps the set-up short. Both rates are at most 255 per pixel.
      const double steps = 255.0 * std::max(st.rampSlope, st.contrast * st.coverageScale);
      int e = 0;
      std::frexp(std::max(4.0 * steps, 1.0), &e); // 4·steps < 2^e
      int r = 0;
      std::frexp(st.outerRadius, &r); // outerRadius < 2^r
      e = std::min(e, 12 - r);        // outerRadius·2^e < 2^12 = kMaxBuckets
      static_assert(kMaxBuckets == 1 << 12);
      const double bucketScale = std::ldexp(1.0, e);
      fineScale_ = std::ldexp(1.0, e + kSplitSteps);
      const double cellWidth = std::ldexp(1.0, -(e + kSplitSteps)); // exact: 1 / fineScale_
      last_ = static_cast<int32_t>(std::ceil(st.outerRadius * bucketScale));
      // Copies: the buckets' bytes could otherwise alias them and force a reload after each
      // store.
      const PlotState<Pixel> ps = st;
      const MixColors<Pixel> mixes = colors;
      const auto at = [&](int32_t cell) {
        const double a = cell * cellWidth;
        const Channel alpha = plotAlpha(ps, a);
        if (alpha == 0) return kEmpty;
        const Channel mix = plotMix(ps, a);
        Pixel p = mix >= mixes.lo && mix <= mixes.hi ? mixes.color[mix] : mixedColor(ps, mix);
        p.alpha = alpha;
        return p;
      };
      // The palette of the buckets' ends, and the buckets, each first with the palette indices
      // of its ends and, while halved, the low end of its part still undecided.
      constexpr int32_t cells = 1 << kSplitSteps;
      int32_t colors = 0;
      // More than the bound below cannot come; if they did, the table would decide nothing.
      bool full = false;
      const auto index = [&](const Pixel& v) {
        if (colors == 0 || bits(palette_[colors - 1]) != bits(v)) {
          if (colors == static_cast<int32_t>(palette_.size()) - 2) {
            full = true;
            return 0u;
          }
          palette_[colors++] = v;
        }
        return static_cast<uint32_t>(colors - 1);
      };
      std::array<int16_t, kMaxBuckets> split;
      int32_t splits = 0;
      uint32_t low = index(at(0));
      for (int32_t b = 0; b < last_; ++b) {
        const uint32_t high = index(at((b + 1) * cells));
        bucket_[b] = low | high << kIndexBits | (low != high ? 0u : kNoCut) << kCutShift;
        split[splits] = static_cast<int16_t>(b);
        splits += low != high;
        low = high;
      }
      // Where a bucket's change should lie by the plot's steps taken without their roundings:
      // the first distance past its low end where the fall-off's quantised ramp or the mix would
      // reach its next whole value. If the pixel at the start of that cell is the low end's and
      // the one at its end the high end's, the change lies in that cell (the pixels are
      // monotone, as above); else the bucket is halved. Nearly always the guess holds, and two
      // evaluations stand for kSplitSteps.
      const double inner = ps.innerRadius, slope = ps.rampSlope;
      const double mixScale = ps.contrast * ps.coverageScale;
      // A guess is checked before it is kept: by reciprocals, not quotients, it may be a little
      // off, and is found much sooner.
      const double perBucket = 1.0 / bucketScale, perStep = 1.0 / 255.0, perSlope = 1.0 / slope;
      const double perContrast = mixScale > 0.0 ? 1.0 / ps.contrast : 0.0;
      const double perCoverage = mixScale > 0.0 ? 1.0 / ps.coverageScale : 0.0;
      const auto guess = [&](int32_t b) -> int32_t {
        const double lo = b * perBucket, hi = (b + 1) * perBucket;
        double change = hi;
        if (hi > inner) {
          const double from = std::max(lo, inner);
          const double q = std::floor((1.0 - (from - inner) * slope) * 255.0 + 0.5);
          change = std::min(change, inner + (1.0 - (q - 0.5) * perStep) * perSlope);
        }
        if (mixScale > 0.0 && lo * ps.coverageScale < 1.0) {
          const double m =
              std::floor(((lo * ps.coverageScale - 0.5) * ps.contrast + 0.5) * 255.0 + 0.5);
          change =
              std::min(change, (((m + 0.5) * perStep - 0.5) * perContrast + 0.5) * perCoverage);
        }
        // Held to the bucket's cells (the first one if the product were not a number).
        const double cell = change * fineScale_;
        const int32_t first = b * cells, final = first + cells - 1;
        return cell >= first ? (cell <= final ? static_cast<int32_t>(cell) : final) : first;
      };
      int32_t left = 0;
      for (int32_t i = 0; i < splits; ++i) {
        const int32_t b = split[i];
        uint32_t& k = bucket_[b];
        const int32_t g = guess(b);
        if (bits(at(g)) == bits(palette_[k & kIndexMask]) &&
            bits(at(g + 1)) == bits(palette_[(k >> kIndexBits) & kIndexMask]))
          k = (k & ~(kCutMask << kCutShift)) | static_cast<uint32_t>(g - b * cells) << kCutShift;
        else
          split[left++] = static_cast<int16_t>(b);
      }
      splits = left;
      // The halvings, each over every such bucket in turn (independent evaluations, not a chain
      // of them).
      std::array<bool, kMaxBuckets> mixed{};
      for (int32_t j = 1; j <= kSplitSteps; ++j)
        for (int32_t i = 0; i < splits; ++i) {
          uint32_t& k = bucket_[split[i]];
          const uint32_t mid = (k >> kCutShift) + (cells >> j);
          const uint32_t v = bits(at(split[i] * cells + static_cast<int32_t>(mid)));
          const bool below = v == bits(palette_[k & kIndexMask]);
          // Selected, not branched to: which half holds the change follows no pattern.
          const uint32_t moved = (k & ~(kCutMask << kCutShift)) | mid << kCutShift;
          k ^= (k ^ moved) & (0u - static_cast<uint32_t>(below));
          mixed[i] = mixed[i] || (!below && v != bits(palette_[(k >> kIndexBits) & kIndexMask]));
        }
      const uint32_t undecided = index(kUndecided);
      for (int32_t i = 0; i < splits; ++i)
        if (mixed[i]) bucket_[split[i]] = undecided | undecided << kIndexBits | kNoCut << kCutShift;
      const uint32_t empty = index(kEmpty);
      bucket_[last_] = empty | empty << kIndexBits | kNoCut << kCutShift;
      if (full) {
        palette_[0] = kUndecided;
        palette_[1] = kEmpty;
        for (int32_t b = 0; b < last_; ++b) bucket_[b] = kNoCut << kCutShift;
        bucket_[last_] = 1 | 1 << kIndexBits | kNoCut << kCutShift;
      }
      // The lookup's form of each bucket: the place of its undecided cell and where its pixels
      // start in the shade list, which holds every palette pixel followed by kUndecided. Below
      // the cell a lookup takes the bucket's first pixel, at it kUndecided, above it the next
      // pixel: the bucket's second one, since the palette follows the distances in order and a
      // bucket with a cell holds one change, the next entry. Every pixel's index is even.
      for (int32_t j = 0; j < colors; ++j) {
        shades_[2 * j] = palette_[j];
        shades_[2 * j + 1] = kUndecided;
      }
      for (int32_t b = 0; b <= last_; ++b) {
        const uint32_t k = bucket_[b];
        const uint32_t lo = k & kIndexMask, hi = (k >> kIndexBits) & kIndexMask;
        const uint32_t cut = k >> kCutShift;
        // A cut between pixels that do not follow each other cannot come; if it did, the
        // bucket would decide nothing.
        bucket_[b] = cut == kNoCut || hi == lo + 1 ? 2 * lo << kShadeShift | cut
                                                   : 2 * undecided << kShadeShift | kNoCut;
      }
      fineLimit_ = static_cast<double>(last_ * cells);
    }
  }

private:
  // A bucket is one word: the palette indices of its pixel below and above its undecided cell,
  // and that cell's place in the bucket (kNoCut for a bucket of one pixel throughout). At most
  // 2·255 + 1 pixels follow each other as the distance grows (each change lowers the alpha or
  // raises the mix); with the undecided and the empty one 513: ten bits index them.
  static constexpr uint32_t kIndexBits = 10, kIndexMask = (1u << kIndexBits) - 1;
  static constexpr uint32_t kCutShift = 2 * kIndexBits, kCutMask = 0xff, kNoCut = 0xff;
  static_assert((1 << kSplitSteps) <= static_cast<int32_t>(kNoCut)); // a place is below kNoCut
  // Once built, a bucket is its first pixel's index in the shade list, above the cell's place.
  static constexpr uint32_t kShadeShift = 8;

public:
  // The lookup, to be copied into the loop that uses it: held there in registers, its fields
  // are not read again after every pixel written (a byte store may alias anything).
  class Lookup {
  public:
    // The pixel at distance a >= 0 (not a number falls into the last, empty bucket). Below, at
    // or above a bucket's change is counted, not branched to: it follows no pattern.
    Pixel operator()(double a) const {
      const double s = a * fineScale_;
      const int32_t cell = static_cast<int32_t>(s < fineLimit_ ? s : fineLimit_);
      const uint32_t k = bucket_[cell >> kSplitSteps];
      const uint32_t place = static_cast<uint32_t>(cell) & ((1u << kSplitSteps) - 1);
      const uint32_t cut = k & ((1u << kShadeShift) - 1);
      return shades_[(k >> kShadeShift) + (place >= cut) + (place > cut)];
    }

  private:
    friend class StrokeShades;
    const uint32_t* bucket_;
    const Pixel* shades_;
    double fineScale_, fineLimit_;
  };
  Lookup lookup() const {
    Lookup l;
    l.bucket_ = bucket_.data();
    l.shades_ = shades_.data();
    l.fineScale_ = fineScale_;
    l.fineLimit_ = fineLimit_;
    return l;
  }

private:
  using Channel = typename MixColors<Pixel>::Channel;
  static uint32_t bits(const Pixel& p) { return std::bit_cast<uint32_t>(p); }
  double fineScale_ = 1.0, fineLimit_ = 0.0;
  int32_t last_ = 0;
  std::array<uint32_t, used ? kMaxBuckets + 1 : 1> bucket_; // [0, last_] set, the rest unused
  std::array<Pixel, used ? 1u << kIndexBits : 1> palette_;
  std::array<Pixel, used ? 2u << kIndexBits : 1> shades_; // [0, 2·palette pixels) set
};

// One stroke's style and what its segments share.
template <class Pixel> struct PreparedStroke {
  explicit PreparedStroke(const StrokeStyle<Pixel>& s)
      : style(s), plot(preparePlotState(s.width, s.softness, s.insideColor, s.outsideColor)),
        colors(plot), shades(plot, colors) {}

  StrokeStyle<Pixel> style;
  PlotState<Pixel> plot; // as the scan of each segment starts it
  MixColors<Pixel> colors;
  StrokeShades<Pixel> shades;
};

} // namespace phonarc
