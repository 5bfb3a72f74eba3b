// Images the host owns: outputs, layers and the buffers made through the world suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "host/records.h"

namespace hostsim {

// Pixel storage that starts as zero bytes without writing them: calloc hands large blocks over as
// untouched pages, so rows an image never writes (most of a waveform frame, all of an empty
// layer) cost no memory. Elements are never initialised by the vector; they are already zero.
template <class T> struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U> ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(size_t n);
  void deallocate(T* p, size_t) noexcept;
  template <class U> void construct(U*) noexcept {} // zero already
  template <class U, class... A> void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

enum class Depth { bits8 = 8, bits16 = 16, bits32 = 32 };

// Format code of a depth ("argb", "vx16", "vx32") and bytes per pixel (4, 8, 16).
uint32_t formatCodeOf(Depth depth);
int32_t pixelSizeOf(Depth depth);
// The depth of a format code; false for any other code.
bool depthOfFormat(uint32_t formatCode, Depth& depth);

// The host keeps a buffer's format code inside the descriptor's host-owned bytes, so copies of
// the 120-byte descriptor the module makes still name their format.
void storeFormatCode(phonarc::PixelBuffer& buffer, uint32_t formatCode);
// False when the descriptor carries no format code of this host.
bool loadFormatCode(const phonarc::PixelBuffer& buffer, uint32_t& formatCode);

// An image owning its pixels, zero (transparent black) when made. The bytes of each row beyond
// width * pixel size hold a guard pattern, so a write outside the pixels can be detected.
//
// It also keeps which rows are known to hold only zero bytes, so that clearing an image that is
// reused frame after frame costs what was drawn, not the whole frame. A new image knows all its
// rows; writes through at(), row() and fill() forget the rows they touch. Writes through the
// descriptor's pointer are not seen: whoever hands the pixels out (a render) forgets every row
// afterwards, and a writer that reads every pixel anyway may learn them again (noteZeroRows).
class Image {
public:
  // rowStride [bytes]: 0 = tight; otherwise at least width * pixel size and a multiple of the
  // channel size. Throws std::invalid_argument for negative or oversized dimensions.
  Image(int32_t width, int32_t height, Depth depth, int32_t rowStride = 0);
  Image(const Image& other);
  Image& operator=(const Image& other);
  Image(Image&& other) noexcept;
  Image& operator=(Image&& other) noexcept;

  // Descriptor: pixels, stride, size, activeRect = whole image, layer offsets 0, format code.
  // Tests may change activeRect and the layer offsets.
  phonarc::PixelBuffer& buffer() { return buffer_; }
  const phonarc::PixelBuffer& buffer() const { return buffer_; }

  Depth depth() const { return depth_; }
  int32_t width() const { return buffer_.width; }
  int32_t height() const { return buffer_.height; }
  int32_t rowStride() const { return buffer_.rowStride; }
  int32_t pixelSize() const { return pixelSizeOf(depth_); }
  uint32_t formatCode() const;
  // Puts another code in the descriptor (an unknown format, for tests of that failure).
  void setFormatCode(uint32_t code) { storeFormatCode(buffer_, code); }

  // P must be the depth's pixel type; x, y inside the image (else std::out_of_range).
  template <class P> P& at(int x, int y) {
    return *reinterpret_cast<P*>(pixelAddress(x, y, sizeof(P), true));
  }
  template <class P> const P& at(int x, int y) const {
    return *reinterpret_cast<const P*>(
        const_cast<Image*>(this)->pixelAddress(x, y, sizeof(P), false));
  }
  template <class P> void fill(P pixel) {
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x) at<P>(x, y) = pixel;
  }

  bool rowKnownZero(int y) const { return zeroRows_[static_cast<size_t>(y)] != 0; }
  // Reads every row and records which are all zero.
  void noteZeroRows();
  void forgetZeroRows();

  // The width * pixel size bytes of row y.
  std::span<const std::byte> row(int y) const;
  std::span<std::byte> row(int y);
  // The guard bytes beyond each row's pixels are untouched.
  bool paddingIntact() const;

private:
  std::byte* pixelAddress(int x, int y, size_t pixelBytes, bool write);
  void point();

  Depth depth_;
  std::vector<std::byte, ZeroedAllocator<std::byte>> bytes_;
  std::vector<uint8_t> zeroRows_; // 1: the row holds only zero bytes
  phonarc::PixelBuffer buffer_{};
};

} // namespace hostsim
