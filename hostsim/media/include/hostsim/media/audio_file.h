// Audio files in, as the host serves them to the module.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <hostsim/audio.h>

namespace hostsim::media {

// Told about audio that is served with a fault (a truncated file, damaged packets): one line
// naming the file. May be called from any thread that reads the source.
using AudioWarning = std::function<void(const std::string&)>;

// Opens the first audio stream of any file FFmpeg reads (WAV, AIFF, FLAC, MP3, Ogg, Opus,
// M4A/AAC, the audio track of MP4/MOV/WebM) as stereo int16 at 44100 Hz, decoded as it is read:
// a stretch of a few seconds at a time, never the whole file, whatever its length.
// - `file` is a local file whatever characters its name holds; nothing else is ever opened.
// - Sample 0 is the stream's first real sample: an encoder delay signalled by the container is
//   skipped, so decoded audio lines up with the source.
// - The length is exact before anything is decoded. A PCM WAV or AIFF, or a FLAC file, whose
//   header states it and which is seen to hold all of it, is taken at its word and read only
//   where asked (the demuxer's own seek, checked against the packet's bytes or frame header);
//   any other file's packets are read (not decoded) once, which also indexes them. Reading from
//   any point gives the same samples as a decode from the start (the decoder and the resampler
//   are started early enough to settle).
// - Mono is copied to both channels, known layouts are downmixed to stereo, any other channel
//   count is mixed pairwise (even channels left, odd right); other rates are resampled.
// - A file that ends early or has damaged packets is served as far as it decodes (damage is
//   silent) and `warn` is told how much of the declared length was read.
// Throws hostsim::HostError "FILE: REASON" with FFmpeg's reason, "FILE: no audio stream", or
// a rate outside what is served.
std::shared_ptr<const AudioSource> openAudioFile(const std::filesystem::path& file,
                                                 AudioWarning warn = {});

// The whole of openAudioFile(file) in memory.
AudioClip decodeAudioFile(const std::filesystem::path& file, AudioWarning warn = {});

// Length of the clip in seconds (frames / 44100).
double audioDurationSeconds(const AudioSource& audio);

// Writes the clip as a 16-bit stereo 44100 Hz PCM WAV file (through an AtomicOutput), e.g. for
// muxing synthesised audio into a video. Throws hostsim::HostError "FILE: REASON".
void writeWav(const std::filesystem::path& file, const AudioClip& clip);

// Standard input copied into a private temporary file, so that the decoder and the video muxer
// read the same bytes and may seek in them. The file has no name (it cannot outlive the process,
// however that ends): path() reaches it through /proc while this object lives, in this process
// and in the programs it starts. It is made in TMPDIR, else in `nearby` (the output's folder).
// Throws hostsim::HostError "standard input: REASON" (a terminal is refused).
class SpooledInput {
public:
  explicit SpooledInput(const std::filesystem::path& nearby = {});
  ~SpooledInput();
  SpooledInput(const SpooledInput&) = delete;
  SpooledInput& operator=(const SpooledInput&) = delete;

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
  int fd_ = -1;
};

} // namespace hostsim::media
