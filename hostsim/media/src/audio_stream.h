// The decoding side of an audio file: its exact length (as the container states it where that
// can be trusted, else from one scan of its packets, which also indexes them) and a decoder that
// produces stereo int16 at 44100 Hz block by block from any block on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/media/audio_file.h"

namespace hostsim::media::detail {

inline constexpr int64_t kBlockFrames = int64_t{1} << 15; // ~0.74 s at 44100 Hz

// A packet from which decoding can start: what the scan knew there.
struct PacketMark {
  int64_t ordinal = 0; // among the stream's packets
  int64_t pos = -1;    // byte position
  int64_t pts = 0;     // as the demuxer stamped it reading from the start
  int size = 0;        // bytes
  int64_t sample = 0;  // first decoded input sample of this packet
};

// How a restart finds the packet to decode from.
enum class Landing {
  marks, // the scan's marks
  pcm,   // the demuxer's seek, checked by byte position: sample s starts at pcmStart + s * pcmBytes
  flac,  // the demuxer's seek, checked by the number each frame header carries
};

struct StreamScan {
  int rate = 0;            // input sample rate
  int64_t samples = 0;     // decoded input samples of the whole stream
  int64_t outFrames = 0;   // frames at 44100 Hz
  bool exact = true;       // every packet had a duration, so the marks are where decoding lands
  bool restartable = true; // a decoder started at a mark settles to a decode from the start
  // The stream changes its rate or channels part way (a chained Ogg file), or its stamps start
  // again: only a decode from the start places its samples, and counts its frames.
  bool changing = false;
  std::vector<PacketMark> marks; // the first packet, and with Landing::marks every half second
  Landing landing = Landing::marks;
  int64_t pcmStart = 0;    // byte position of the first sample frame
  int pcmBytes = 0;        // bytes per sample frame
  int flacBlock = 0;       // samples per frame of a fixed-blocksize FLAC stream (0: variable)
  int64_t packetsRead = 0; // packets read to learn the length
};

// The length of the first audio stream: from the container's header where it states the exact
// length and the file holds all of it (PCM WAV and AIFF, FLAC), else by reading every packet
// without decoding it. Throws HostError for a file that cannot be opened, has no audio stream or a
// rate outside what is served; a read error midway ends the stream there and is told to `warn` with
// the declared length.
StreamScan scanStream(const std::filesystem::path& file, const AudioWarning& warn);

class StreamDecoder {
public:
  StreamDecoder(std::filesystem::path file, const StreamScan& scan, AudioWarning warn);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // The block the next call of decodeNext() produces.
  int64_t nextBlock() const { return nextBlock_; }
  // Moves decoding so that decodeNext() produces `block`: a restart with enough decoding and
  // resampling before it that its samples are those of a decode from the start, or, for a
  // stream that cannot restart exactly, decoding on from the start or from where it is.
  void seekBlock(int64_t block);
  // Frames [nextBlock() * kBlockFrames, + kBlockFrames) as interleaved stereo, silence past the
  // end; then moves on to the next block.
  std::vector<int16_t> decodeNext();
  // Packets read from the file so far, restarts included.
  int64_t packetsRead() const;
  // Whether any packet has decoded so far.
  bool decodedAny() const;
  // The decoder's reason when nothing decoded.
  std::string failureReason() const;

  struct Count {
    int64_t samples = 0; // decoded input samples, whatever their rate
    int64_t frames = 0;  // frames at 44100 Hz they resample to
  };
  // Decodes the whole stream and counts it (for streams whose packets carry no durations, or
  // that change their rate).
  Count count();

private:
  struct State;
  std::unique_ptr<State> state_;
  int64_t nextBlock_ = 0;
};

} // namespace hostsim::media::detail
