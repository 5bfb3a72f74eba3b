// Small buffers and a hand-made host for the raster tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"
#include "raster/pixel_traits.h"
#include "raster/plot.h"
#include "raster/stroke_style.h"

namespace test_support {

using namespace phonarc;

using Depths = ::testing::Types<Pixel8, Pixel16, PixelF>;

// A buffer whose rows are longer than its width (rowStride > width * pixel size), framed by
// guard bytes before the first and after the last row; every byte not inside a pixel of the
// image holds the canary, so a write outside the image shows.
template <class Pixel> class TestBuffer {
public:
  static constexpr uint8_t kCanary = 0xA5;
  static constexpr int32_t kRowPad = 12; // [bytes], deliberately not a multiple of the pixel size
  static constexpr int32_t kGuard = 64;  // [bytes] before and after

  TestBuffer(int32_t width, int32_t height)
      : width_(width), height_(height),
        stride_(width * static_cast<int32_t>(sizeof(Pixel)) + kRowPad),
        bytes_(static_cast<size_t>(kGuard * 2 + stride_ * height), kCanary) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) set(x, y, Pixel{});
    std::memset(&desc_, 0, sizeof desc_);
    desc_.pixels = bytes_.data() + kGuard;
    desc_.rowStride = stride_;
    desc_.width = width;
    desc_.height = height;
    desc_.activeRect = ClipRect{0, 0, width, height};
  }

  const PixelBuffer& desc() const { return desc_; }
  PixelBuffer& desc() { return desc_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  ClipRect rect() const { return ClipRect{0, 0, width_, height_}; }

  Pixel at(int32_t x, int32_t y) const {
    Pixel p;
    std::memcpy(&p, bytes_.data() + offset(x, y), sizeof p);
    return p;
  }
  void set(int32_t x, int32_t y, const Pixel& p) {
    std::memcpy(bytes_.data() + offset(x, y), &p, sizeof p);
  }

  // True when every byte outside the image's pixels still holds the canary.
  bool guardsIntact() const {
    for (size_t i = 0; i < bytes_.size(); ++i) {
      const int64_t rel = static_cast<int64_t>(i) - kGuard;
      const bool inPixel = rel >= 0 && rel < int64_t{stride_} * height_ &&
                           rel % stride_ < int64_t{width_} * int64_t{sizeof(Pixel)};
      if (!inPixel && bytes_[i] != kCanary) return false;
    }
    return true;
  }

  // Every byte, guards and row padding included.
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  int32_t countLit() const {
    int32_t n = 0;
    for (int32_t y = 0; y < height_; ++y)
      for (int32_t x = 0; x < width_; ++x) n += at(x, y).alpha != 0;
    return n;
  }

  bool sameImage(const TestBuffer& other) const {
    for (int32_t y = 0; y < height_; ++y)
      for (int32_t x = 0; x < width_; ++x) {
        const Pixel a = at(x, y), b = other.at(x, y);
        if (std::memcmp(&a, &b, sizeof a) != 0) return false;
      }
    return true;
  }

private:
  size_t offset(int32_t x, int32_t y) const {
    return static_cast<size_t>(kGuard + y * stride_ + x * static_cast<int32_t>(sizeof(Pixel)));
  }
  int32_t width_, height_, stride_;
  std::vector<uint8_t> bytes_;
  PixelBuffer desc_;
};

// The host's abort check, counting calls; answers `code` from call number `abortAt` on
// (0 = never).
struct AbortProbe {
  int32_t calls = 0;
  int32_t abortAt = 0;
  Err code = 0;
};

extern "C" inline Err probeCheckAbort(EffectRef ref) {
  auto* probe = static_cast<AbortProbe*>(ref);
  ++probe->calls;
  return probe->abortAt != 0 && probe->calls >= probe->abortAt ? probe->code : 0;
}

extern "C" inline double hostSquareRoot(double v) {
  return std::sqrt(v);
}

// A host record zeroed as a host would hand it, with the fields the raster reads.
struct TestHost {
  HostServices services{};
  HostCallInfo info{};
  AbortProbe probe{};

  explicit TestHost(int32_t parNum = 1, uint32_t parDen = 1) {
    std::memset(&services, 0, sizeof services);
    std::memset(&info, 0, sizeof info);
    services.squareRoot = hostSquareRoot;
    info.services = &services;
    info.checkAbort = probeCheckAbort;
    info.effectHandle = &probe;
    info.pixelAspectNum = parNum;
    info.pixelAspectDen = parDen;
  }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;
};

// Inside colour full red, outside full blue: a pixel's red and blue tell its colour mix.
template <class Pixel>
StrokeStyle<Pixel> redToBlue(double width, double softness, int32_t quality = 1) {
  constexpr auto F = PixelTraits<Pixel>::fullScale;
  return StrokeStyle<Pixel>{Pixel{F, F, 0, 0}, Pixel{F, 0, 0, F}, width, softness, quality};
}

} // namespace test_support
