// Image files: frames out (PNG, EXR) and backgrounds in (PNG).
//
// Images hold straight (not premultiplied) alpha in every depth; files keep it straight.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <hostsim/image.h>

namespace hostsim::media {

// Encodes an 8- or 16-bit Image as an RGBA PNG of the same bit depth (rows unfiltered, deflated
// by libdeflate at level 6: about ffmpeg's file size on waveform frames at half its CPU).
// 16-bit: channel v (full scale 32768) is stored as round(v * 65535 / 32768), so 32768 -> 65535,
// 16384 -> 32768, 0 -> 0; values above 32768 are clamped to 65535. The mapping is injective and
// decodePng/readPng at Depth::bits16 inverts it exactly. Samples are big-endian as PNG stores
// them. Throws hostsim::HostError "PNG: REASON" for a float Image or an encoder failure.
std::vector<uint8_t> encodePng(const Image& image);

// encodePng for frame after frame: keeps its compressor and its row and stream buffers, so a
// frame costs no fresh pages (8 MB of them at 1080p, each a page fault). One per thread.
class PngEncoder {
public:
  PngEncoder();
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;
  std::vector<uint8_t> encode(const Image& image);

private:
  struct Compressor;
  std::unique_ptr<Compressor> compressor_;
  std::vector<uint8_t> lines_;
  std::unique_ptr<uint8_t[]> stream_;
  size_t streamBytes_ = 0;
};

// encodePng, written through an AtomicOutput. Throws hostsim::HostError "FILE: REASON".
void writePng(const std::filesystem::path& file, const Image& image);

// Decodes a PNG of any colour type and bit depth into an RGBA Image of `depth`:
// bits8 0..255, bits16 0..32768 (the inverse of the mapping above), bits32 0..1.
// Grey is expanded to RGB, palette and tRNS transparency to RGBA, and a missing alpha is opaque.
// Gamma and colour-profile chunks are ignored: the samples are taken as they are stored.
// `name` is used in error messages. Throws hostsim::HostError "NAME: REASON" for anything that
// is not a valid PNG, or one larger than 32768 pixels on a side.
Image decodePng(std::span<const uint8_t> bytes, Depth depth, const std::string& name = "PNG");
Image readPng(const std::filesystem::path& file, Depth depth);

// How EXR frames are stored; every choice is lossless for the channels' type.
enum class ExrCompression {
  none,
  rle,      // runs only: the fastest that still shrinks mostly transparent frames
  zip,      // deflate at level 1, by blocks of 16 rows (the default: about half the CPU of level 6)
  zipSmall, // deflate at level 6: the smallest files, at about twice zip's CPU
  piz,      // wavelet and Huffman
};
// The compression a name asks for ("none", "rle", "zip", "zip-small", "piz"), or nothing.
std::optional<ExrCompression> exrCompressionNamed(std::string_view name);

struct ExrOptions {
  bool half = false; // 16-bit half-float channels (values rounded to nearest half) instead of float
  ExrCompression compression = ExrCompression::zip;
};

// Writes a float Image as an OpenEXR file with R, G, B, A channels, through an AtomicOutput.
// Float channels are the Image's own values, unchanged: alpha stays straight, so the file matches
// the module's buffer bit for bit; half channels are those values rounded to half.
// Throws hostsim::HostError "FILE: REASON" (also for a non-float Image).
void writeExr(const std::filesystem::path& file, const Image& image, ExrOptions options = {});

// Reads the R, G, B, A channels of an OpenEXR file's data window into a float Image
// (missing colour channels read as 0, a missing alpha as 1). Throws hostsim::HostError.
Image readExr(const std::filesystem::path& file);

} // namespace hostsim::media
