// Audio files in, as the host serves them to the module.
#pragma once

#include <filesystem>

#include <hostsim/audio.h>

namespace hostsim::media {

// Decodes the first audio stream of any file FFmpeg reads (WAV, AIFF, FLAC, MP3, Ogg, Opus,
// M4A/AAC, the audio track of MP4/MOV/WebM) completely into interleaved stereo int16 at 44100 Hz.
// - Sample 0 is the stream's first real sample: the stream's start time (an MP3 or AAC encoder
//   delay, signalled by the container) is skipped, so decoded audio lines up with the source.
// - Mono is copied to both channels and surround is downmixed to stereo by the resampler;
//   other rates are resampled with the soxr engine (the default engine aliases audibly).
// Throws hostsim::HostError "FILE: REASON" with FFmpeg's reason, or "FILE: no audio stream".
AudioClip decodeAudioFile(const std::filesystem::path& file);

// Length of the clip in seconds (frames / 44100).
double audioDurationSeconds(const AudioClip& clip);

// Writes the clip as a 16-bit stereo 44100 Hz PCM WAV file (through an AtomicOutput), e.g. for
// muxing synthesised audio into a video. Throws hostsim::HostError "FILE: REASON".
void writeWav(const std::filesystem::path& file, const AudioClip& clip);

} // namespace hostsim::media
