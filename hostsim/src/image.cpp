/*
 * Holds images as rows of pixels with optional padding, in zeroed storage, described by a buffer
 * that effects can read. Padding is filled with a guard byte, so that a write past the end of a
 * row can be found later. One flag per row records that its pixels are known to be zero, which
 * lets copies skip them. Writable access through the image clears the flag; after writes through
 * the raw pixel pointer, forgetZeroRows must be called, and noteZeroRows then finds the zero rows
 * again. The buffer's pixel pointer has to follow the storage, so each constructor and assignment
 * renews it.
 */
#include "hostsim/image.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "host/depth.h"

namespace hostsim {
namespace {

// Host-owned descriptor bytes: a mark that says "this host's format code follows", then the code.
constexpr uint32_t kFormatMark = 0x6d697368; // "hsim"
// Non-zero on purpose: fresh storage is zero, so a zero guard could not be told from bytes nobody
// had set.
constexpr std::byte kGuard{0xA5};
constexpr int64_t kMaxImageBytes = int64_t{1} << 32;

int32_t channelSizeOf(Depth depth) {
  // A pixel has four channels, so a 16-byte pixel has 4-byte channels. An unknown depth gives 0.
  return pixelSizeOf(depth) / 4;
}

} // namespace

template <class T> T* ZeroedAllocator<T>::allocate(size_t n) {
  // Checked before the size in bytes is formed, as n * sizeof(T) could wrap to a small number.
  if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
  // The zeroing is relied on: the Image constructor marks all rows as zero without writing them.
  if (void* p = std::calloc(n, sizeof(T))) return static_cast<T*>(p);
  throw std::bad_alloc();
}

template <class T> void ZeroedAllocator<T>::deallocate(T* p, size_t) noexcept {
  std::free(p);
}

// The member bodies are in this file, so other files link against this instantiation. Another
// element type needs its own line here.
template struct ZeroedAllocator<std::byte>;

uint32_t formatCodeOf(Depth depth) {
  return phonarc::formatOfDepth(static_cast<int32_t>(depth));
}

int32_t pixelSizeOf(Depth depth) {
  // Stays 0 if no pixel type is visited for the depth; the Image constructor takes 0 to mean
  // unknown.
  int32_t size = 0;
  phonarc::withDepth(static_cast<int32_t>(depth),
                     [&](auto pixel) { size = static_cast<int32_t>(sizeof pixel); });
  return size;
}

bool depthOfFormat(uint32_t formatCode, Depth& depth) {
  const int32_t bits = phonarc::depthOfFormat(formatCode);
  // On failure the caller's depth is left as it was.
  if (bits == 0) return false;
  depth = static_cast<Depth>(bits);
  return true;
}

void storeFormatCode(phonarc::PixelBuffer& buffer, uint32_t formatCode) {
  // The mark goes into the first four reserved bytes and the code into the next four. memcpy makes
  // no demand on their alignment.
  std::memcpy(buffer.reserved0, &kFormatMark, 4);
  std::memcpy(buffer.reserved0 + 4, &formatCode, 4);
}

bool loadFormatCode(const phonarc::PixelBuffer& buffer, uint32_t& formatCode) {
  uint32_t mark = 0;
  std::memcpy(&mark, buffer.reserved0, 4);
  // Without the mark the bytes are not this host's, and formatCode is left untouched.
  if (mark != kFormatMark) return false;
  std::memcpy(&formatCode, buffer.reserved0 + 4, 4);
  return true;
}

Image::Image(int32_t width, int32_t height, Depth depth, int32_t rowStride) : depth_(depth) {
  const int32_t pixelSize = pixelSizeOf(depth);
  // Must come before the stride check, which divides by the channel size: that would be 0 here.
  if (pixelSize == 0) throw std::invalid_argument("image: unknown depth");
  if (width < 0 || height < 0)
    throw std::invalid_argument("image: negative size " + std::to_string(width) + " x " +
                                std::to_string(height));
  const int64_t tight = int64_t{width} * pixelSize;
  // A stride of 0 means tightly packed. With 3 pixels of 4 bytes, tight is 12: stride 0 becomes
  // 12, 16 leaves 4 guard bytes a row, and 8 is refused. Negative strides fail the same test.
  const int64_t stride = rowStride == 0 ? tight : rowStride;
  if (stride < tight || stride % channelSizeOf(depth) != 0 || stride > INT32_MAX)
    throw std::invalid_argument("image: row stride " + std::to_string(rowStride) +
                                " does not fit rows of " + std::to_string(width) + " pixels");
  // Both factors are below 2^31, so the 64-bit product cannot overflow before it is compared.
  if (stride * height > kMaxImageBytes)
    throw std::invalid_argument("image: " + std::to_string(width) + " x " + std::to_string(height) +
                                " is too large");
  // At least one pixel of storage, so that even an empty image has an address.
  bytes_.resize(static_cast<size_t>(std::max<int64_t>(stride * height, 16))); // zero, untouched
  // Writes the padding alone; the pixels keep the zeros they were allocated with.
  for (int64_t y = 0; y < height; ++y)
    std::memset(bytes_.data() + y * stride + tight, static_cast<int>(kGuard),
                static_cast<size_t>(stride - tight));
  zeroRows_.assign(static_cast<size_t>(height), 1);
  buffer_.rowStride = static_cast<int32_t>(stride);
  buffer_.width = width;
  buffer_.height = height;
  buffer_.activeRect = {0, 0, width, height};
  storeFormatCode(buffer_, formatCodeOf(depth));
  point();
}

Image::Image(const Image& other)
    : depth_(other.depth_), zeroRows_(other.zeroRows_), buffer_(other.buffer_) {
  // Rows known to be zero are zero in the new storage already: a copy of an empty layer, one per
  // worker, writes (and takes) nothing but its guard bytes.
  bytes_.resize(other.bytes_.size());
  const size_t stride = static_cast<size_t>(rowStride());
  const size_t tight = static_cast<size_t>(width()) * static_cast<size_t>(pixelSize());
  for (size_t y = 0; y < zeroRows_.size(); ++y) {
    // With 12 pixel bytes in a stride of 16, a zero row copies its last 4 bytes and any other row
    // all 16. A flag wrongly left set would lose that row's pixels in the copy.
    const size_t from = zeroRows_[y] ? tight : 0;
    std::memcpy(bytes_.data() + y * stride + from, other.bytes_.data() + y * stride + from,
                stride - from);
  }
  // The copied descriptor still points at the other image's pixels until this call.
  point();
}

Image& Image::operator=(const Image& other) {
  // The copy is made in full before it is moved in, so if allocation throws, this image is
  // unchanged.
  if (this != &other) *this = Image(other);
  return *this;
}

Image::Image(Image&& other) noexcept
    : depth_(other.depth_), bytes_(std::move(other.bytes_)), zeroRows_(std::move(other.zeroRows_)),
      buffer_(other.buffer_) {
  point();
  // The storage has gone to the new image, so the old descriptor must not keep pointing at it.
  other.buffer_.pixels = nullptr;
}

Image& Image::operator=(Image&& other) noexcept {
  if (this != &other) {
    depth_ = other.depth_;
    bytes_ = std::move(other.bytes_);
    zeroRows_ = std::move(other.zeroRows_);
    buffer_ = other.buffer_;
    point();
    other.buffer_.pixels = nullptr;
  }
  return *this;
}

void Image::point() {
  buffer_.pixels = bytes_.empty() ? nullptr : bytes_.data();
}

uint32_t Image::formatCode() const {
  uint32_t code = 0;
  return loadFormatCode(buffer_, code) ? code : 0;
}

std::byte* Image::pixelAddress(int x, int y, size_t pixelBytes, bool write) {
  if (pixelBytes != static_cast<size_t>(pixelSize()))
    throw std::out_of_range("image: pixel type does not match the depth");
  if (x < 0 || y < 0 || x >= width() || y >= height())
    throw std::out_of_range("image: pixel " + std::to_string(x) + ", " + std::to_string(y) +
                            " outside " + std::to_string(width()) + " x " +
                            std::to_string(height()));
  // Cleared before the address is given out, as the write itself cannot be seen. An address kept
  // and written to after noteZeroRows needs forgetZeroRows again.
  if (write) zeroRows_[static_cast<size_t>(y)] = 0;
  return bytes_.data() + static_cast<size_t>(y) * static_cast<size_t>(rowStride()) +
         static_cast<size_t>(x) * pixelBytes;
}

std::span<std::byte> Image::row(int y) {
  if (y < 0 || y >= height()) throw std::out_of_range("image: row " + std::to_string(y));
  // Cleared even if the caller just reads; the const overload keeps the flag. The span stops at
  // the last pixel and leaves out the padding.
  zeroRows_[static_cast<size_t>(y)] = 0;
  return {bytes_.data() + static_cast<size_t>(y) * static_cast<size_t>(rowStride()),
          static_cast<size_t>(width()) * static_cast<size_t>(pixelSize())};
}

std::span<const std::byte> Image::row(int y) const {
  if (y < 0 || y >= height()) throw std::out_of_range("image: row " + std::to_string(y));
  return {bytes_.data() + static_cast<size_t>(y) * static_cast<size_t>(rowStride()),
          static_cast<size_t>(width()) * static_cast<size_t>(pixelSize())};
}

namespace {

// Whether n bytes are all zero: the first is, and every byte equals the next. The check runs over
// every row of every frame, and the C library's memcmp is the fastest loop over memory there is.
bool allZero(const std::byte* p, size_t n) {
  // For 0, 0, 5 the first byte is zero, but comparing (0, 0) with (0, 5) fails. Testing n == 0
  // first keeps n - 1 from wrapping.
  return n == 0 || (p[0] == std::byte{0} && std::memcmp(p, p + 1, n - 1) == 0);
}

} // namespace

// Rows already marked are not read again, so a stale mark would survive this call.
void Image::noteZeroRows() {
  const size_t tight = static_cast<size_t>(width()) * static_cast<size_t>(pixelSize());
  for (size_t y = 0; y < zeroRows_.size(); ++y)
    if (!zeroRows_[y])
      zeroRows_[y] = allZero(bytes_.data() + y * static_cast<size_t>(rowStride()), tight);
}

void Image::forgetZeroRows() {
  std::fill(zeroRows_.begin(), zeroRows_.end(), uint8_t{0});
}

bool Image::paddingIntact() const {
  const size_t tight = static_cast<size_t>(width()) * static_cast<size_t>(pixelSize());
  const size_t stride = static_cast<size_t>(rowStride());
  // A tightly packed image has no padding and passes without a byte being compared.
  for (size_t y = 0; y < static_cast<size_t>(height()); ++y)
    for (size_t i = tight; i < stride; ++i)
      if (bytes_[y * stride + i] != kGuard) return false;
  return true;
}

} // namespace hostsim
