#include "hostsim/media/image_file.h"

#include <libdeflate.h>
#include <png.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <half.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <type_traits>

#include "channels.h"
#include "fail.h"
#include "host/depth.h"
#include "hostsim/media/atomic_file.h"

namespace hostsim::media {

using detail::fail;
using detail::failFile;
using detail::to65535;
using phonarc::Pixel16;
using phonarc::Pixel8;
using phonarc::PixelF;

namespace {

// Large enough for any frame or background, small enough that a hostile header claiming a
// huge size is an ordinary error rather than an allocation failure.
constexpr uint32_t kMaxSide = 32768;
constexpr uint64_t kMaxBytes = uint64_t{1} << 31;

// libpng reports errors by longjmp. Everything between setjmp and the libpng calls below is
// plain data (no destructors to skip); the message is kept here and thrown once we are back.
struct PngErrors {
  std::jmp_buf jump;
  char message[256] = "invalid PNG";
};

extern "C" void pngError(png_structp png, png_const_charp text) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", text ? text : "PNG error");
  std::longjmp(errors->jump, 1);
}
extern "C" void pngWarning(png_structp, png_const_charp) {}

// ---- writing ----

// PNG files are written here and read by libpng. libpng's writer would tie compression to zlib;
// libdeflate takes about half its CPU at the same level, and frames are written by the thousand.
// Rows go unfiltered: waveform frames are mostly runs of transparent black, which the compressor
// takes best as they are (adaptive filtering costs several times the compression and grows the
// file).
constexpr int kDeflateLevel = 6;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// One IDAT chunk may hold up to 2^31 - 1 bytes; smaller ones keep every length far inside.
constexpr size_t kIdatBytes = size_t{1} << 30;

void putBigEndian(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                         static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

void putChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
  putBigEndian(out, static_cast<uint32_t>(size));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  putBigEndian(out, static_cast<uint32_t>(libdeflate_crc32(0, out.data() + start, size + 4)));
}

// A row of pixels as PNG samples: R, G, B, A (pixels hold A, R, G, B); 16-bit ones onto
// 0..65535, big-endian.
void putSamples(const Pixel8* in, uint32_t width, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x)
    for (const uint8_t c : {in[x].red, in[x].green, in[x].blue, in[x].alpha}) *out++ = c;
}
void putSamples(const Pixel16* in, uint32_t width, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x)
    for (const uint16_t v : {in[x].red, in[x].green, in[x].blue, in[x].alpha}) {
      const uint16_t c = to65535(v);
      *out++ = static_cast<uint8_t>(c >> 8);
      *out++ = static_cast<uint8_t>(c);
    }
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// ---- reading ----

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t at;
};

extern "C" void pngRead(png_structp png, png_bytep out, png_size_t size) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (size > src->size - src->at) png_error(png, "file is truncated");
  std::memcpy(out, src->data + src->at, size);
  src->at += size;
}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Header: sets the transforms that turn any PNG into 8- or 16-bit RGBA.
bool readHeader(PngErrors& errors, PngReader& r, PngSource& src, uint32_t& width, uint32_t& height,
                int& bits) {
  if (setjmp(errors.jump)) return false;
  png_set_read_fn(r.png, &src, pngRead);
  png_set_user_limits(r.png, kMaxSide, kMaxSide);
  png_read_info(r.png, r.info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colorType = 0;
  png_get_IHDR(r.png, r.info, &w, &h, &depth, &colorType, nullptr, nullptr, nullptr);
  png_set_expand(r.png); // palette -> RGB, grey < 8 bits -> 8, tRNS -> alpha
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(r.png);
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(r.png, r.info, PNG_INFO_tRNS))
    png_set_filler(r.png, depth == 16 ? 0xffff : 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  width = w;
  height = h;
  bits = png_get_bit_depth(r.png, r.info);
  return png_get_channels(r.png, r.info) == 4 && (bits == 8 || bits == 16);
}

bool readRows(PngErrors& errors, PngReader& r, png_bytep* rows) {
  if (setjmp(errors.jump)) return false;
  png_read_image(r.png, rows);
  png_read_end(r.png, nullptr);
  return true;
}

template <class P> P* rowOf(Image& image, int y) {
  return &image.at<P>(0, y);
}
template <class P> const P* rowOf(const Image& image, int y) {
  return reinterpret_cast<const P*>(image.row(y).data());
}

// The file's samples (RGBA, 8 or 16 bits big-endian) into a pixel of the requested depth: a
// sample of 0..top onto the depth's channel, to nearest for integer channels (no sample ties).
template <class P> P convertSample(const uint8_t* s, int bits) {
  using Channel = typename phonarc::DepthTraits<P>::Channel;
  constexpr auto full = phonarc::DepthTraits<P>::fullScale;
  const uint32_t top = bits == 8 ? 255 : 65535;
  auto c = [&](int i) -> Channel {
    const uint32_t u = bits == 8 ? s[i] : (uint32_t{s[2 * i]} << 8) | s[2 * i + 1];
    if constexpr (std::is_floating_point_v<Channel>)
      return static_cast<float>(u) / static_cast<float>(top);
    else
      return static_cast<Channel>((u * full + top / 2) / top);
  };
  return {c(3), c(0), c(1), c(2)};
}

template <class P>
void fillImage(Image& image, const std::vector<uint8_t>& pixels, size_t rowBytes, int bits) {
  const size_t sampleBytes = static_cast<size_t>(bits / 8) * 4;
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* src = pixels.data() + static_cast<size_t>(y) * rowBytes;
    P* dst = rowOf<P>(image, y);
    for (int x = 0; x < image.width(); ++x) dst[x] = convertSample<P>(src + x * sampleBytes, bits);
  }
}

std::vector<uint8_t> readWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) failFile(file, std::strerror(errno));
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (!ec && size > kMaxBytes) failFile(file, "file too large for an image");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) failFile(file, "read error");
  return bytes;
}

std::string exrReason(const std::exception& e) {
  std::string text = e.what();
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

} // namespace

struct PngEncoder::Compressor {
  std::unique_ptr<libdeflate_compressor, CompressorFree> deflate{
      libdeflate_alloc_compressor(kDeflateLevel)};
};

PngEncoder::PngEncoder() : compressor_(std::make_unique<Compressor>()) {
  if (!compressor_->deflate) fail("PNG: out of memory");
}

PngEncoder::~PngEncoder() = default;

std::vector<uint8_t> PngEncoder::encode(const Image& image) {
  if (image.depth() == Depth::bits32) fail("PNG: a float image cannot be stored as PNG");
  const auto width = static_cast<uint32_t>(image.width());
  const auto height = static_cast<uint32_t>(image.height());
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
    fail("PNG: image size " + std::to_string(width) + "x" + std::to_string(height) +
         " cannot be stored");
  // The file keeps the image's bits per channel.
  const auto bits = static_cast<uint8_t>(image.depth());
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(image.pixelSize());

  // Each row is its filter byte (0: none) and the samples.
  const size_t lineBytes = rowBytes + 1;
  lines_.resize(lineBytes * height);
  phonarc::withDepth(bits, [&](auto pixel) {
    using P = decltype(pixel);
    if constexpr (std::is_integral_v<typename phonarc::DepthTraits<P>::Channel>)
      for (uint32_t y = 0; y < height; ++y) {
        uint8_t* line = lines_.data() + y * lineBytes;
        line[0] = 0;
        putSamples(rowOf<P>(image, static_cast<int>(y)), width, line + 1);
      }
  });

  // Room for the worst case, left uninitialised: a waveform frame packs to a small fraction of
  // it, and only the pages written take memory.
  libdeflate_compressor* deflate = compressor_->deflate.get();
  const size_t bound = libdeflate_zlib_compress_bound(deflate, lines_.size());
  if (bound > streamBytes_) {
    stream_ = std::make_unique_for_overwrite<uint8_t[]>(bound);
    streamBytes_ = bound;
  }
  const size_t packed =
      libdeflate_zlib_compress(deflate, lines_.data(), lines_.size(), stream_.get(), bound);
  if (packed == 0) fail("PNG: compression failed");

  std::vector<uint8_t> encoded(std::begin(kPngSignature), std::end(kPngSignature));
  encoded.reserve(packed + 64);
  std::vector<uint8_t> header;
  putBigEndian(header, width);
  putBigEndian(header, height);
  // Bit depth, colour type 6 (RGBA), deflate, adaptive filtering by row, no interlace.
  header.insert(header.end(), {bits, 6, 0, 0, 0});
  putChunk(encoded, "IHDR", header.data(), header.size());
  for (size_t at = 0; at < packed; at += kIdatBytes)
    putChunk(encoded, "IDAT", stream_.get() + at, std::min(kIdatBytes, packed - at));
  putChunk(encoded, "IEND", nullptr, 0);
  return encoded;
}

std::vector<uint8_t> encodePng(const Image& image) {
  return PngEncoder().encode(image);
}

void writePng(const std::filesystem::path& file, const Image& image) {
  std::vector<uint8_t> bytes;
  try {
    bytes = encodePng(image);
  } catch (const std::exception& e) {
    // Name the file instead of the format.
    std::string reason = e.what();
    if (reason.rfind("PNG: ", 0) == 0) reason.erase(0, 5);
    failFile(file, reason);
  }
  writeFileAtomically(file, bytes);
}

Image decodePng(std::span<const uint8_t> bytes, Depth depth, const std::string& name) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) fail(name + ": not a PNG file");
  PngErrors errors;
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, pngError, pngWarning);
  if (reader.png) reader.info = png_create_info_struct(reader.png);
  if (!reader.info) fail(name + ": out of memory");
  PngSource src{bytes.data(), bytes.size(), 0};
  uint32_t width = 0, height = 0;
  int bits = 0;
  if (!readHeader(errors, reader, src, width, height, bits)) fail(name + ": " + errors.message);
  const size_t rowBytes = static_cast<size_t>(width) * 4 * static_cast<size_t>(bits / 8);
  if (static_cast<uint64_t>(rowBytes) * height > kMaxBytes)
    fail(name + ": image too large (" + std::to_string(width) + "x" + std::to_string(height) + ")");
  if (png_get_rowbytes(reader.png, reader.info) != rowBytes) fail(name + ": unsupported layout");

  std::vector<uint8_t> pixels(rowBytes * height);
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + y * rowBytes;
  if (!readRows(errors, reader, rows.data())) fail(name + ": " + errors.message);

  Image image(static_cast<int32_t>(width), static_cast<int32_t>(height), depth);
  phonarc::withDepth(static_cast<int32_t>(depth), [&](auto pixel) {
    fillImage<decltype(pixel)>(image, pixels, rowBytes, bits);
  });
  return image;
}

Image readPng(const std::filesystem::path& file, Depth depth) {
  const std::vector<uint8_t> bytes = readWholeFile(file);
  return decodePng(bytes, depth, file.string());
}

std::optional<ExrCompression> exrCompressionNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, ExrCompression> kNames[] = {
      {"none", ExrCompression::none},
      {"rle", ExrCompression::rle},
      {"zip", ExrCompression::zip},
      {"zip-small", ExrCompression::zipSmall},
      {"piz", ExrCompression::piz}};
  for (const auto& [text, compression] : kNames)
    if (text == name) return compression;
  return std::nullopt;
}

void writeExr(const std::filesystem::path& file, const Image& image, ExrOptions options) {
  if (image.depth() != Depth::bits32) failFile(file, "EXR frames need a 32-bit float image");
  if (image.width() <= 0 || image.height() <= 0) failFile(file, "empty image");
  AtomicOutput out(file);
  try {
    Imf::Header header(image.width(), image.height());
    switch (options.compression) {
    case ExrCompression::none:
      header.compression() = Imf::NO_COMPRESSION;
      break;
    case ExrCompression::rle:
      header.compression() = Imf::RLE_COMPRESSION;
      break;
    case ExrCompression::zip:
    case ExrCompression::zipSmall:
      header.compression() = Imf::ZIP_COMPRESSION;
      header.zipCompressionLevel() = options.compression == ExrCompression::zip ? 1 : 6;
      break;
    case ExrCompression::piz:
      header.compression() = Imf::PIZ_COMPRESSION;
      break;
    }
    const size_t width = static_cast<size_t>(image.width());
    const size_t height = static_cast<size_t>(image.height());
    const Imf::PixelType type = options.half ? Imf::HALF : Imf::FLOAT;
    for (const char* name : {"R", "G", "B", "A"})
      header.channels().insert(name, Imf::Channel(type));
    Imf::FrameBuffer frame;
    // Float slices point straight into the pixels (x stride one PixelF, y stride the row
    // stride); half ones into a copy rounded to half, in the same channel order.
    std::vector<half> halves;
    char* base = const_cast<char*>(reinterpret_cast<const char*>(image.row(0).data()));
    size_t xs = sizeof(PixelF), ys = static_cast<size_t>(image.rowStride()),
           channel = sizeof(float);
    if (options.half) {
      halves.resize(width * height * 4);
      for (size_t y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const float*>(image.row(static_cast<int>(y)).data());
        half* to = halves.data() + y * width * 4;
        for (size_t i = 0; i < width * 4; ++i) to[i] = half(in[i]);
      }
      base = reinterpret_cast<char*>(halves.data());
      xs = 4 * sizeof(half);
      ys = width * xs;
      channel = sizeof(half);
    }
    const auto at = [&](size_t member) { return base + member / sizeof(float) * channel; };
    frame.insert("R", Imf::Slice(type, at(offsetof(PixelF, red)), xs, ys));
    frame.insert("G", Imf::Slice(type, at(offsetof(PixelF, green)), xs, ys));
    frame.insert("B", Imf::Slice(type, at(offsetof(PixelF, blue)), xs, ys));
    frame.insert("A", Imf::Slice(type, at(offsetof(PixelF, alpha)), xs, ys));
    Imf::OutputFile exr(out.tempPath().c_str(), header);
    exr.setFrameBuffer(frame);
    exr.writePixels(image.height());
  } catch (const std::exception& e) {
    failFile(file, exrReason(e));
  }
  out.commit();
}

Image readExr(const std::filesystem::path& file) {
  try {
    Imf::InputFile exr(file.c_str());
    const Imath::Box2i window = exr.header().dataWindow();
    const int64_t width = int64_t{window.max.x} - window.min.x + 1;
    const int64_t height = int64_t{window.max.y} - window.min.y + 1;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
      failFile(file, "unsupported image size");
    Image image(static_cast<int32_t>(width), static_cast<int32_t>(height), Depth::bits32);
    const size_t xs = sizeof(PixelF);
    const size_t ys = static_cast<size_t>(image.rowStride());
    // Slices are addressed from the data window's origin, which need not be (0, 0).
    char* base = reinterpret_cast<char*>(&image.at<PixelF>(0, 0)) -
                 static_cast<ptrdiff_t>(window.min.x) * static_cast<ptrdiff_t>(xs) -
                 static_cast<ptrdiff_t>(window.min.y) * static_cast<ptrdiff_t>(ys);
    Imf::FrameBuffer frame;
    frame.insert("R", Imf::Slice(Imf::FLOAT, base + offsetof(PixelF, red), xs, ys, 1, 1, 0.0));
    frame.insert("G", Imf::Slice(Imf::FLOAT, base + offsetof(PixelF, green), xs, ys, 1, 1, 0.0));
    frame.insert("B", Imf::Slice(Imf::FLOAT, base + offsetof(PixelF, blue), xs, ys, 1, 1, 0.0));
    frame.insert("A", Imf::Slice(Imf::FLOAT, base + offsetof(PixelF, alpha), xs, ys, 1, 1, 1.0));
    exr.setFrameBuffer(frame);
    exr.readPixels(window.min.y, window.max.y);
    return image;
  } catch (const HostError&) {
    throw;
  } catch (const std::exception& e) {
    failFile(file, exrReason(e));
  }
}

} // namespace hostsim::media
