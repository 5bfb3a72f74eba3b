// The length and restarts of a stream: taken from the container's header where it can be
// trusted, without reading the file through, and found by a scan where it cannot.
#include "audio_stream.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "support/media.h"
#include "support/temp_dir.h"

namespace {

using hostsim::media::detail::kBlockFrames;
using hostsim::media::detail::Landing;
using hostsim::media::detail::scanStream;
using hostsim::media::detail::StreamDecoder;
using test_support::TempDir;

constexpr int kRate = 48000;
constexpr int kSeconds = 30;
constexpr int64_t kSamples = int64_t{kSeconds} * kRate;

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void putLE32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// The size field of a WAV file's data chunk.
size_t wavSizeField(const std::string& bytes) {
  return bytes.find("data") + 4;
}

// A FLAC file's total-samples field (36 bits from the low nibble of byte 21) set to `total`.
void setFlacTotal(std::string& bytes, int64_t total) {
  bytes[21] = static_cast<char>((bytes[21] & 0xF0) | ((total >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) bytes[25 - i] = static_cast<char>(total >> (8 * i));
}

struct Source {
  const char* name;
  const char* extension;
  std::vector<std::string> encode;        // ffmpeg output options
  std::function<void(std::string&)> edit; // what is changed in the encoded file
  int64_t samples;                        // of the stream, -1: as the codec pads
  bool stated;                            // the length comes from the header
};

class StreamLength : public ::testing::TestWithParam<Source> {};

// A header that states the exact length is taken at its word without reading the file's packets;
// one that cannot be trusted (a stream writer's placeholder, audio past what it states) leaves the
// length to the scan. Either way, a restart deep in the file reads only the packets it needs and
// gives the samples of a decode from the start.
TEST_P(StreamLength, FromTheHeaderWhereItIsExact) {
  MEDIA_NEED_PROGRAM("ffmpeg");
  const Source& c = GetParam();
  TempDir dir;
  const auto file = dir / (std::string("in") + c.extension);
  std::vector<std::string> args = {
      "-f",  "lavfi", "-i", "anoisesrc=d=" + std::to_string(kSeconds) + ":a=0.3:r=48000",
      "-ac", "2"};
  args.insert(args.end(), c.encode.begin(), c.encode.end());
  args.push_back(file.string());
  ASSERT_TRUE(test_support::ffmpeg(args));
  if (c.edit) {
    std::string bytes = readAll(file);
    c.edit(bytes);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  const auto scan = scanStream(file, {});
  if (c.samples >= 0) {
    EXPECT_EQ(scan.samples, c.samples);
  }
  EXPECT_EQ(scan.landing != Landing::marks, c.stated);
  StreamDecoder decoder(file, scan, {});
  const int64_t blocks = (scan.outFrames + kBlockFrames - 1) / kBlockFrames;
  std::vector<int16_t> whole;
  for (int64_t b = 0; b < blocks; ++b) {
    const std::vector<int16_t> block = decoder.decodeNext();
    whole.insert(whole.end(), block.begin(), block.end());
  }
  const int64_t all = decoder.packetsRead();
  if (c.stated) {
    EXPECT_LE(scan.packetsRead, 16);
  } else {
    EXPECT_GE(scan.packetsRead, all);
  }
  for (const int64_t block : {blocks * 3 / 4, blocks / 3}) {
    const int64_t before = decoder.packetsRead();
    decoder.seekBlock(block);
    const std::vector<int16_t> got = decoder.decodeNext();
    const auto from = whole.begin() + 2 * block * kBlockFrames;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), from))
        << "block " << block << " differs from a decode from the start";
    // The block and its preroll: a few seconds of the file's packets.
    EXPECT_LT(decoder.packetsRead() - before, all / 4) << "block " << block;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, StreamLength,
    ::testing::Values(Source{"wav", ".wav", {"-c:a", "pcm_s16le"}, {}, kSamples, true},
                      Source{"wav24", ".wav", {"-c:a", "pcm_s24le"}, {}, kSamples, true},
                      Source{"wavSizeUnknown",
                             ".wav",
                             {},
                             [](std::string& b) { putLE32(b, wavSizeField(b), 0xFFFFFFFFu); },
                             kSamples,
                             false},
                      Source{"wavSizeZero",
                             ".wav",
                             {},
                             [](std::string& b) { putLE32(b, wavSizeField(b), 0); },
                             kSamples,
                             false},
                      // The demuxer plays the last data chunk.
                      Source{"wavTwoDataChunks",
                             ".wav",
                             {},
                             [](std::string& b) {
                               const uint32_t bytes = 4 * kSamples / 2;
                               b += "data" + std::string(4 + bytes, '\0');
                               putLE32(b, b.size() - bytes - 4, bytes);
                             },
                             kSamples / 2,
                             false},
                      Source{"aiff", ".aiff", {}, {}, kSamples, true},
                      Source{"aiffFloat", ".aiff", {"-c:a", "pcm_f32be"}, {}, kSamples, true},
                      Source{"flac", ".flac", {}, {}, kSamples, true},
                      Source{"flacTotalUnknown",
                             ".flac",
                             {},
                             [](std::string& b) { setFlacTotal(b, 0); },
                             kSamples,
                             false},
                      Source{"flacStatesLess",
                             ".flac",
                             {},
                             [](std::string& b) { setFlacTotal(b, kSamples - kRate); },
                             kSamples,
                             false},
                      Source{"mp3", ".mp3", {"-b:a", "128k"}, {}, -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
