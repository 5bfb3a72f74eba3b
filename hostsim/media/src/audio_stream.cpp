#include "audio_stream.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <numeric>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "av_handles.h"
#include "fail.h"

namespace hostsim::media::detail {
namespace {

constexpr int kRate = 44100;
// Rates below this expand each sample into more than 44 served ones; above it, the resampler's
// filter would grow past what is sensible for audio.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 1536000;
// Taps of the resampler's filter at 44100 Hz and above; longer than the default so that
// downsampling keeps aliasing low.
constexpr int kFilterSize = 64;
// Decoding restarted this long [s] before the samples wanted lets every codec's state (bit
// reservoir, overlap, band replication, de-emphasis) settle to that of a decode from the start.
constexpr int kDecoderPrerollSeconds = 1;
// Marks every half second of input: a restart decodes at most this much more than its preroll.
constexpr int kMarksPerSecond = 2;
// Damaged stretches are told one by one up to this many.
constexpr int kDamageReports = 5;
// No packet lasts this long [stamp units]: the Ogg demuxer keeps durations in 32 bits, and the
// last packet of a stream trimmed at its end comes with a negative duration wrapped around.
constexpr int64_t kWrappedDuration = int64_t{1} << 31;

using Wide = __int128;

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
// AVChannelLayout owns memory for custom orders, so copies go through av_channel_layout_copy
// into a zeroed layout and are released with uninit.
struct Layout {
  AVChannelLayout value{};
  Layout() = default;
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;
  ~Layout() { av_channel_layout_uninit(&value); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

struct Input {
  FormatPtr format;
  AVStream* stream = nullptr;
  int index = -1;
  const AVCodec* decoder = nullptr;
};

// What a RIFF WAVE file's format chunk declares, in words ("65535 channels at 44100 Hz, 16-bit");
// empty for any other file.
std::string wavDeclares(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char riff[12];
  if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return {};
  for (int chunks = 0; chunks < 64; ++chunks) {
    unsigned char head[8];
    if (!in.read(reinterpret_cast<char*>(head), 8)) return {};
    const uint32_t size = AV_RL32(head + 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      unsigned char f[16];
      if (size < 16 || !in.read(reinterpret_cast<char*>(f), 16)) return {};
      return std::to_string(AV_RL16(f + 2)) + " channels at " + std::to_string(AV_RL32(f + 4)) +
             " Hz, " + std::to_string(AV_RL16(f + 14)) + "-bit";
    }
    in.seekg(int64_t{size} + (size & 1), std::ios::cur);
  }
  return {};
}

// What a failure to open or set up the stream means for the user: the system's own words for a
// file it cannot read; for what the file holds, what is wrong with it rather than the code the
// reader chose.
std::string openFailure(const std::filesystem::path& file, int code) {
  if (code == AVERROR_INVALIDDATA || code == AVERROR_EOF)
    return "not an audio file that can be read (damaged, or not a format that is known)";
  if (code == AVERROR(EINVAL) || code == AVERROR(ENOSYS) || code == AVERROR(ERANGE) ||
      code == AVERROR(EDOM) || code == AVERROR(E2BIG) || code == AVERROR(EBUSY) ||
      code == AVERROR_PATCHWELCOME || code == AVERROR_BUG) {
    const std::string declared = wavDeclares(file);
    return declared.empty() ? "its header is damaged, or declares what cannot be read"
                            : "its header declares " + declared + ", which cannot be read";
  }
  return avReason(code);
}

// The file by the file protocol alone: a name like "http:x.wav" or "concat:a|b" is a file
// name, and nothing the file refers to (playlists, references) reaches the network or another
// protocol.
Input openInput(const std::filesystem::path& file) {
  quietFfmpeg();
  Input in;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const std::string url = "file:" + file.string();
  AVFormatContext* raw = nullptr;
  int err = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (err < 0) failFile(file, openFailure(file, err));
  in.format.reset(raw);
  if ((err = avformat_find_stream_info(raw, nullptr)) < 0) failFile(file, openFailure(file, err));
  in.index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &in.decoder, 0);
  if (in.index == AVERROR_STREAM_NOT_FOUND) failFile(file, "no audio stream");
  if (in.index < 0) failFile(file, openFailure(file, in.index));
  in.stream = raw->streams[in.index];
  for (unsigned i = 0; i < raw->nb_streams; ++i)
    if (static_cast<int>(i) != in.index) raw->streams[i]->discard = AVDISCARD_ALL;
  const int rate = in.stream->codecpar->sample_rate;
  if (rate < kMinRate || rate > kMaxRate)
    failFile(file, "sample rate " + std::to_string(rate) + " Hz is outside the " +
                       std::to_string(kMinRate) + " to " + std::to_string(kMaxRate) +
                       " Hz that is served");
  return in;
}

// What the decoder will trim from one packet's samples, known from the packet alone: an encoder
// delay or padding signalled as side data (a start skip carries over into later packets, as the
// decoder applies it), a packet flagged for discarding, and samples before the stream's start.
class Trimmer {
public:
  Trimmer(const AVStream& stream, int rate) : stream_(stream), rate_(rate) {}

  // Samples of `packet` that reach the decoded stream. As the decoder does: a start skip is
  // taken also from a packet flagged for discarding, and moves the samples' time on.
  int64_t kept(const AVPacket& packet) {
    int64_t total = samplesOf(packet.duration);
    int64_t end = 0;
    size_t size = 0;
    if (const uint8_t* side = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
        side != nullptr && size >= 10) {
      pendingSkip_ = AV_RL32(side);
      end = AV_RL32(side + 4);
    }
    const int64_t skipped = std::min(pendingSkip_, total);
    pendingSkip_ -= skipped;
    if ((packet.flags & AV_PKT_FLAG_DISCARD) != 0) return 0;
    total -= skipped;
    total -= std::min(end, total);
    int64_t pts = packet.pts;
    if (pts != AV_NOPTS_VALUE)
      pts += av_rescale_q(skipped, AVRational{1, rate_}, stream_.time_base);
    return total - early(pts, total);
  }

  // Samples of a packet or frame stamped `pts` lying before the stream's start.
  int64_t early(int64_t pts, int64_t count) const {
    const int64_t start = stream_.start_time;
    if (start == AV_NOPTS_VALUE || pts == AV_NOPTS_VALUE || pts >= start) return 0;
    return std::min(av_rescale_q(start - pts, stream_.time_base, AVRational{1, rate_}), count);
  }

  bool carrying() const { return pendingSkip_ > 0; }

  // Samples from the stream's time 0 to `pts`.
  int64_t samplesAt(int64_t pts) const { return samplesOf(pts); }

  int64_t samplesOf(int64_t duration) const {
    return av_rescale_q(duration, stream_.time_base, AVRational{1, rate_});
  }

private:
  const AVStream& stream_;
  int rate_;
  int64_t pendingSkip_ = 0;
};

// The chunk of samples of a PCM file as its header states it (size 0 when there is none).
struct SampleChunk {
  int64_t start = 0; // byte position of its first sample
  uint32_t size = 0; // bytes
  bool more = false; // another one follows (the demuxer plays the last one)
};

// The data chunk of a RIFF WAVE file: FFmpeg trims its duration to what the file holds, which
// hides a file cut short.
SampleChunk wavData(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  SampleChunk data;
  char riff[12];
  if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return data;
  bool found = false;
  for (int chunks = 0; chunks < 64; ++chunks) {
    unsigned char head[8];
    if (!in.read(reinterpret_cast<char*>(head), 8)) break;
    const uint32_t size = AV_RL32(head + 4);
    if (std::memcmp(head, "data", 4) == 0) {
      if (found) {
        data.more = true;
        break;
      }
      found = true;
      data.start = static_cast<int64_t>(in.tellg());
      data.size = size;
    }
    in.seekg(int64_t{size} + (size & 1), std::ios::cur);
  }
  return data;
}

// The sound data chunk of an AIFF or AIFF-C file, past the offset it states.
SampleChunk aiffData(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  SampleChunk data;
  char form[12];
  if (!in.read(form, 12) || std::memcmp(form, "FORM", 4) != 0 ||
      (std::memcmp(form + 8, "AIFF", 4) != 0 && std::memcmp(form + 8, "AIFC", 4) != 0))
    return data;
  bool found = false;
  for (int chunks = 0; chunks < 64; ++chunks) {
    unsigned char head[8];
    if (!in.read(reinterpret_cast<char*>(head), 8)) break;
    const uint32_t size = AV_RB32(head + 4);
    const auto end = static_cast<int64_t>(in.tellg()) + size + (size & 1);
    if (std::memcmp(head, "SSND", 4) == 0) {
      if (found) {
        data.more = true;
        break;
      }
      found = true;
      unsigned char fields[8]; // offset, block size
      if (size < 8 || !in.read(reinterpret_cast<char*>(fields), 8)) return {};
      const uint32_t offset = AV_RB32(fields);
      if (offset > size - 8) return {};
      data.start = static_cast<int64_t>(in.tellg()) + offset;
      data.size = size - 8 - offset;
    }
    in.seekg(end);
  }
  return data;
}

// Seconds the container declares, when it states them rather than estimating from the bitrate.
double declaredSeconds(const std::filesystem::path& file, const Input& in) {
  const AVFormatContext& f = *in.format;
  const AVCodecParameters& par = *in.stream->codecpar;
  if (std::strcmp(f.iformat->name, "wav") == 0 && par.block_align > 0)
    if (const uint32_t bytes = wavData(file).size; bytes > 0 && bytes != 0xFFFFFFFFu)
      return static_cast<double>(bytes / par.block_align) / par.sample_rate;
  if (f.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return 0;
  if (in.stream->duration > 0)
    return static_cast<double>(in.stream->duration) * av_q2d(in.stream->time_base);
  if (f.duration > 0) return static_cast<double>(f.duration) / AV_TIME_BASE;
  return 0;
}

// The first sample of a FLAC frame by the number its header carries: the sample itself in a
// variable-blocksize stream, the frame's ordinal times `block` in a fixed one; -1 when the
// packet does not start with a header that says.
int64_t flacFirstSample(const AVPacket& packet, int block) {
  const uint8_t* d = packet.data;
  if (packet.size < 5 || d[0] != 0xFF || (d[1] & 0xFE) != 0xF8) return -1;
  const bool variable = (d[1] & 1) != 0;
  // The number is coded as UTF-8 is, extended to 36 bits: the leading ones of its first byte
  // count its bytes.
  int ones = 0;
  while (ones < 8 && (d[4] & (0x80 >> ones)) != 0) ++ones;
  if (ones == 1 || ones == 8) return -1;
  const int extra = ones == 0 ? 0 : ones - 1;
  int64_t number = d[4] & (0x7F >> ones);
  if (packet.size < 5 + extra) return -1;
  for (int i = 0; i < extra; ++i) {
    if ((d[5 + i] & 0xC0) != 0x80) return -1;
    number = number << 6 | (d[5 + i] & 0x3F);
  }
  if (variable) return number;
  return block > 0 ? number * block : -1;
}

// Whether a FLAC stream's last frames, found by the demuxer's seek, read and decoded, end at
// sample `total` together with the file: a file cut short or with more audio than its header
// states is scanned instead.
bool flacEndsAt(const Input& in, int64_t total, StreamScan& scan) {
  // The seek lands on the frame holding the last sample: a few packets at most.
  constexpr int64_t kTailPackets = 16;
  const int64_t last = av_rescale_q(total - 1, AVRational{1, scan.rate}, in.stream->time_base);
  if (av_seek_frame(in.format.get(), in.index, last, AVSEEK_FLAG_BACKWARD) < 0) return false;
  std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(in.decoder));
  PacketPtr packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!codec || !packet || !frame) throw std::bad_alloc();
  if (avcodec_parameters_to_context(codec.get(), in.stream->codecpar) < 0 ||
      avcodec_open2(codec.get(), in.decoder, nullptr) < 0)
    return false;
  int64_t end = -1, tail = 0;
  int err = 0;
  while ((err = av_read_frame(in.format.get(), packet.get())) >= 0) {
    const PacketPtr::pointer p = packet.get();
    if (p->stream_index == in.index) {
      ++scan.packetsRead;
      const int64_t first = flacFirstSample(*p, scan.flacBlock);
      if (++tail > kTailPackets || first < 0 || first >= total || (end >= 0 && first != end) ||
          avcodec_send_packet(codec.get(), p) < 0)
        return false;
      int64_t got = 0;
      for (int r; (r = avcodec_receive_frame(codec.get(), frame.get())) != AVERROR(EAGAIN);) {
        if (r < 0) return false;
        got += frame->nb_samples;
        av_frame_unref(frame.get());
      }
      if (got == 0) return false;
      end = first + got;
    }
    av_packet_unref(p);
  }
  return err == AVERROR_EOF && end == total;
}

// Fills in `scan`'s length and landing from the container's header where it states the exact
// length and the file is seen to hold all of it; false where only a scan can tell.
bool statedLength(const std::filesystem::path& file, const Input& in, StreamScan& scan) {
  const AVCodecParameters& par = *in.stream->codecpar;
  const char* format = in.format->iformat->name;
  const int64_t start = in.stream->start_time;
  // Stamps in samples, counted from 0: a sample's time stamp is its number.
  if ((start != AV_NOPTS_VALUE && start != 0) || in.stream->time_base.num != 1 ||
      in.stream->time_base.den != scan.rate)
    return false;
  const bool wav = std::strcmp(format, "wav") == 0, aiff = std::strcmp(format, "aiff") == 0;
  if ((wav || aiff) && par.codec_id >= AV_CODEC_ID_PCM_S16LE &&
      par.codec_id < AV_CODEC_ID_ADPCM_IMA_QT) {
    // Fixed bytes per sample frame, which the demuxer's seek also reckons by.
    const int64_t bytes = par.block_align;
    if (bytes <= 0 ||
        int64_t{av_get_exact_bits_per_sample(par.codec_id)} * par.ch_layout.nb_channels !=
            8 * bytes ||
        par.bit_rate != 8 * bytes * scan.rate)
      return false;
    // A stream writer leaves the size 0 or all ones; a file cut short holds less than it says.
    const SampleChunk data = wav ? wavData(file) : aiffData(file);
    std::error_code error;
    const auto fileSize = std::filesystem::file_size(file, error);
    if (error || data.size == 0 || data.size == 0xFFFFFFFFu || data.more ||
        data.size % (2 * bytes) != 0 || data.start + data.size > static_cast<int64_t>(fileSize))
      return false;
    scan.samples = data.size / bytes;
    scan.landing = Landing::pcm;
    scan.pcmStart = data.start;
    scan.pcmBytes = static_cast<int>(bytes);
    return true;
  }
  if (std::strcmp(format, "flac") == 0 && par.codec_id == AV_CODEC_ID_FLAC &&
      par.extradata_size >= 34) {
    const uint8_t* info = par.extradata; // the stream information block
    const int64_t total = int64_t{info[13] & 0x0F} << 32 | AV_RB32(info + 14);
    if (total == 0 || static_cast<int>(AV_RB24(info + 10) >> 4) != scan.rate) return false;
    const int minBlock = AV_RB16(info), maxBlock = AV_RB16(info + 2);
    scan.flacBlock = minBlock == maxBlock ? minBlock : 0;
    if (!flacEndsAt(in, total, scan)) return false;
    scan.samples = total;
    scan.landing = Landing::flac;
    return true;
  }
  return false;
}

int64_t outFramesOf(int64_t samples, int rate) {
  return static_cast<int64_t>((Wide{samples} * kRate + rate - 1) / rate);
}

} // namespace

StreamScan scanStream(const std::filesystem::path& file, const AudioWarning& warn) {
  Input in = openInput(file);
  StreamScan scan;
  scan.rate = in.stream->codecpar->sample_rate;
  // AAC's noise substitution and band replication draw from generators that run through the
  // whole stream, so no preroll brings a restarted decoder to the same samples.
  const AVCodecID codec = in.stream->codecpar->codec_id;
  scan.restartable = codec != AV_CODEC_ID_AAC && codec != AV_CODEC_ID_AAC_LATM;
  if (statedLength(file, in, scan)) {
    scan.marks.push_back({0, -1, AV_NOPTS_VALUE, 0, 0});
    scan.outFrames = outFramesOf(scan.samples, scan.rate);
    return scan;
  }
  // The scan reads from the start what the header check may have read of the end.
  if (scan.packetsRead > 0) in = openInput(file);
  Trimmer trimmer(*in.stream, scan.rate);
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  const int64_t markEvery = scan.rate / kMarksPerSecond;
  int64_t ordinal = 0, lastMark = -markEvery;
  // Where a packet's samples land: by its time stamp against that of the first sample kept,
  // where stamps are given (a demuxer's durations can be off where its stamps are exact, as
  // at some Ogg page boundaries), else by the samples kept before it.
  bool stamped = true;
  int64_t origin = 0; // time of the first kept sample [samples]
  bool started = false;
  int err = 0;
  int64_t lastPts = AV_NOPTS_VALUE;
  while ((err = av_read_frame(in.format.get(), packet.get())) >= 0) {
    if (packet->stream_index == in.index) {
      ++scan.packetsRead;
      if (packet->duration <= 0 || packet->duration >= kWrappedDuration) scan.exact = false;
      if (packet->pts == AV_NOPTS_VALUE) stamped = false;
      // A new link of a chained file starts its stamps again, with its own rate and channels.
      if (packet->pts != AV_NOPTS_VALUE) {
        if (lastPts != AV_NOPTS_VALUE && packet->pts < lastPts) scan.changing = true;
        lastPts = packet->pts;
      }
      if (av_packet_get_side_data(packet.get(), AV_PKT_DATA_PARAM_CHANGE, nullptr) != nullptr ||
          av_packet_get_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA, nullptr) != nullptr)
        scan.changing = true;
      const int64_t at =
          stamped && started ? trimmer.samplesAt(packet->pts) - origin : scan.samples;
      // A restart lands on a fresh decoder, so only a packet with no skip still to apply can be
      // one; the first packet is the start itself.
      if (ordinal == 0 || (at - lastMark >= markEvery && !trimmer.carrying())) {
        scan.marks.push_back({ordinal, packet->pos, packet->pts, packet->size, at});
        lastMark = at;
      }
      const int64_t kept = trimmer.kept(*packet);
      if (!started && kept > 0 && stamped) {
        origin = trimmer.samplesAt(packet->pts) + trimmer.samplesOf(packet->duration) - kept;
        started = true;
      }
      scan.samples = (stamped && started ? at : scan.samples) + kept;
      ++ordinal;
    }
    av_packet_unref(packet.get());
  }
  if (ordinal == 0) failFile(file, err == AVERROR_EOF ? "no audio packets" : avReason(err));
  scan.outFrames = outFramesOf(scan.samples, scan.rate);
  if (scan.changing) {
    // Neither the stamps nor the first link's rate measure the rest: the count decodes it all.
    scan.exact = false;
    scan.restartable = false;
    if (warn && err != AVERROR_EOF)
      warn(file.string() + ": " + avReason(err) + "; the rest of the file is not read");
    return scan;
  }

  const double declared = declaredSeconds(file, in);
  const double read = static_cast<double>(scan.samples) / scan.rate;
  if (warn && declared - read > 0.25)
    warn(file.string() + ": the file ends early: " + secondsText(read) + " of its declared " +
         secondsText(declared) + " could be read");
  else if (warn && err != AVERROR_EOF)
    warn(file.string() + ": " + avReason(err) + " after " + secondsText(read) +
         "; the rest of the file is not read");
  return scan;
}

// Decoding, remixing and resampling from one input position on.
struct StreamDecoder::State {
  std::filesystem::path file;
  const StreamScan& scan;
  AudioWarning warn;

  Input in;
  std::unique_ptr<AVCodecContext, CodecFreer> codec;
  PacketPtr packet{av_packet_alloc()};
  std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
  bool holding = false; // `packet` is already read and waits to be decoded
  bool ended = false;   // the demuxer is at the end (or failed)
  bool flushed = false; // the decoder and the resampler gave out their last samples

  // Input samples: the next one decoded is `inPos`; samples before `resampleFrom` are preroll.
  int64_t inPos = 0;
  int64_t resampleFrom = 0;
  // Output frames decoded but not yet handed out: pending[0] is frame `pendingStart`.
  std::vector<int16_t> pending;
  int64_t pendingStart = 0;
  int64_t dropBefore = 0; // output frames before this are preroll
  // After a restart within the file, the first decoded samples are placed by their time
  // against the mark's: a decoder may give out nothing for the first packet it sees.
  const PacketMark* aligning = nullptr;
  PacketMark landed; // where the demuxer's own seek last landed
  int64_t packetsRead = 0;

  std::unique_ptr<SwrContext, SwrFreer> swr;
  Layout layout;
  int format = -1;
  int rate = 0;
  std::vector<const uint8_t*> planes;
  std::vector<uint8_t> zeros;

  int64_t decodedFrames = 0;
  int lastError = 0;
  int damageReports = 0;
  int64_t damageReportedTo = 0; // input sample up to which damage was told

  State(std::filesystem::path f, const StreamScan& s, AudioWarning w)
      : file(std::move(f)), scan(s), warn(std::move(w)) {
    if (!packet || !frame) throw std::bad_alloc();
  }

  // A fresh demuxer and decoder at the file's start.
  void reopen() {
    codec.reset();
    in = openInput(file);
    codec.reset(avcodec_alloc_context3(in.decoder));
    if (!codec) throw std::bad_alloc();
    int err = avcodec_parameters_to_context(codec.get(), in.stream->codecpar);
    if (err < 0) failFile(file, openFailure(file, err));
    // Without the stream's time base the decoder cannot place its skip-samples trimming.
    codec->pkt_timebase = in.stream->time_base;
    if ((err = avcodec_open2(codec.get(), in.decoder, nullptr)) < 0)
      failFile(file, openFailure(file, err));
    av_packet_unref(packet.get());
    holding = false;
    ended = false;
  }

  // Reads the next packet of the stream into `packet`; false at the end.
  bool readPacket() {
    for (;;) {
      av_packet_unref(packet.get());
      const int err = av_read_frame(in.format.get(), packet.get());
      if (err < 0) return false;
      if (packet->stream_index == in.index) {
        ++packetsRead;
        return true;
      }
    }
  }

  // Places the demuxer on `mark`'s packet (held, not yet decoded). A seek by timestamp is kept
  // only when it lands on the very packet the scan saw there; otherwise the file is read again
  // up to it, packets only.
  void position(const PacketMark& mark) {
    if (mark.ordinal > 0 && in.format && codec) {
      avcodec_flush_buffers(codec.get());
      if (av_seek_frame(in.format.get(), in.index, mark.pts, AVSEEK_FLAG_BACKWARD) >= 0) {
        ended = false;
        for (int tries = 0; tries < 4096 && readPacket(); ++tries) {
          if (packet->pos == mark.pos && packet->pts == mark.pts && packet->size == mark.size) {
            holding = true;
            return;
          }
          if (packet->pts != AV_NOPTS_VALUE && packet->pts > mark.pts) break;
        }
      }
    }
    reopen();
    for (int64_t k = 0; k <= mark.ordinal; ++k)
      if (!readPacket()) {
        ended = true;
        return;
      }
    holding = true;
  }

  // Places the demuxer by its own seek on the last packet that starts at or before input sample
  // `sample` (held, not yet decoded). False when the seek fails or lands on a packet whose bytes
  // or frame header do not confirm the sample its time stamp claims.
  bool seek(int64_t sample) {
    if (!in.format || !codec) return false;
    avcodec_flush_buffers(codec.get());
    if (av_seek_frame(in.format.get(), in.index, sample, AVSEEK_FLAG_BACKWARD) < 0) return false;
    ended = false;
    if (!readPacket() || packet->pts == AV_NOPTS_VALUE) return false;
    const int64_t at = packet->pts; // stamps count samples from 0
    const int64_t claimed = scan.landing == Landing::pcm
                                ? ((packet->pos - scan.pcmStart) % scan.pcmBytes == 0
                                       ? (packet->pos - scan.pcmStart) / scan.pcmBytes
                                       : -1)
                                : flacFirstSample(*packet, scan.flacBlock);
    if (at < 0 || at > sample || claimed != at) return false;
    landed = {-1, packet->pos, packet->pts, packet->size, at};
    holding = true;
    return true;
  }

  // Places the demuxer on a packet at or before input sample `sample` (the first packet when
  // not `resume`) and returns what is known of it.
  const PacketMark& land(bool resume, int64_t sample) {
    const PacketMark& first = scan.marks.front();
    if (resume && scan.landing != Landing::marks) {
      if (sample > 0 && seek(sample)) return landed;
      position(first);
      return first;
    }
    auto mark = std::upper_bound(scan.marks.begin(), scan.marks.end(), sample,
                                 [](int64_t v, const PacketMark& m) { return v < m.sample; });
    const PacketMark& at = resume && mark != scan.marks.begin() ? *(mark - 1) : first;
    position(at);
    return at;
  }

  void restart(int64_t outFrame) {
    const int r = scan.rate;
    // The resampler restarts on an input sample that falls on an output frame (a multiple of
    // r / gcd(r, 44100)) far enough before `outFrame` for its filter to see only real input;
    // the outputs from there on are then those of a resample from the start.
    const int64_t period = r / std::gcd(r, kRate);
    const int64_t target = static_cast<int64_t>(Wide{outFrame} * r / kRate);
    const int64_t filter = r == kRate ? 0 : int64_t{kFilterSize} * std::max(1, r / kRate + 1) + 2;
    const int64_t from = std::max<int64_t>(0, (target - filter) / period * period);
    const bool resume = scan.exact && scan.restartable;
    const int64_t decodeFrom =
        resume ? std::max<int64_t>(0, from - int64_t{kDecoderPrerollSeconds} * r) : 0;
    const PacketMark& at = land(resume, decodeFrom);
    inPos = at.sample;
    aligning = &at != &scan.marks.front() && at.pts != AV_NOPTS_VALUE ? &at : nullptr;
    resampleFrom = resume ? from : 0;
    swr.reset();
    format = -1;
    pending.clear();
    pendingStart = static_cast<int64_t>(Wide{resampleFrom} * kRate / r);
    dropBefore = outFrame;
    flushed = false;
  }

  // --- remixing and resampling --------------------------------------------------------------

  void configure(int newFormat, const AVChannelLayout& newLayout, int newRate) {
    if (swr) convert(nullptr, 0); // the old configuration's tail
    swr.reset();
    av_channel_layout_uninit(&layout.value);
    if (av_channel_layout_copy(&layout.value, &newLayout) < 0) throw std::bad_alloc();
    format = newFormat;
    rate = newRate;
    if (rate < kMinRate || rate > kMaxRate) failFile(file, "invalid sample rate");
    const int channels = newLayout.nb_channels;
    if (channels <= 0) failFile(file, "audio stream without channels");

    // A layout whose speakers are known is downmixed by the resampler's own matrix; any other
    // (unnamed channels, or more than it knows) is mixed pairwise below.
    Layout in;
    if (newLayout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&in.value, channels); // the usual speakers for that count
    else if (av_channel_layout_copy(&in.value, &newLayout) < 0)
      throw std::bad_alloc();
    const bool known = in.value.order == AV_CHANNEL_ORDER_NATIVE;
    if (!known) {
      av_channel_layout_uninit(&in.value);
      in.value.order = AV_CHANNEL_ORDER_UNSPEC;
      in.value.nb_channels = channels;
    }
    Layout stereo;
    av_channel_layout_default(&stereo.value, 2);

    SwrContext* raw = nullptr;
    int err = swr_alloc_set_opts2(&raw, &stereo.value, AV_SAMPLE_FMT_S16, kRate, &in.value,
                                  static_cast<AVSampleFormat>(format), rate, 0, nullptr);
    swr.reset(raw);
    if (err < 0) failFile(file, openFailure(file, err));
    // Each output sample is computed from the input around its own exact position, so a
    // resample restarted on an aligned sample continues exactly as one from the start.
    av_opt_set_int(swr.get(), "exact_rational", 1, 0);
    av_opt_set_int(swr.get(), "filter_size", kFilterSize, 0);
    if (channels == 1) {
      // A mono source is the same signal on both sides at full level, not a centre speaker that
      // the default matrix lowers by 3 dB.
      const double both[2] = {1.0, 1.0};
      if ((err = swr_set_matrix(swr.get(), both, 1)) < 0) failFile(file, openFailure(file, err));
    } else if (!known) {
      std::vector<double> matrix(static_cast<size_t>(2 * channels), 0.0);
      const int left = (channels + 1) / 2, right = channels / 2;
      for (int c = 0; c < channels; ++c)
        matrix[static_cast<size_t>((c % 2) * channels + c)] = 1.0 / (c % 2 == 0 ? left : right);
      if ((err = swr_set_matrix(swr.get(), matrix.data(), channels)) < 0)
        failFile(file, openFailure(file, err));
    }
    if ((err = swr_init(swr.get())) < 0) failFile(file, openFailure(file, err));
  }

  void convert(const uint8_t** data, int count) {
    for (;;) {
      const int room = std::max(swr_get_out_samples(swr.get(), count), 256);
      const size_t used = pending.size();
      pending.resize(used + 2 * static_cast<size_t>(room));
      auto* dst = reinterpret_cast<uint8_t*>(pending.data() + used);
      const int got = swr_convert(swr.get(), &dst, room, data, count);
      if (got < 0) {
        pending.resize(used);
        failFile(file, avReason(got));
      }
      pending.resize(used + 2 * static_cast<size_t>(got));
      dropPreroll();
      // Feeding: one call takes all input. Flushing: repeat until the resampler is empty.
      if (data != nullptr || got == 0) return;
    }
  }

  void dropPreroll() {
    const int64_t have = static_cast<int64_t>(pending.size() / 2);
    const int64_t drop = std::clamp<int64_t>(dropBefore - pendingStart, 0, have);
    if (drop > 0) {
      pending.erase(pending.begin(), pending.begin() + 2 * drop);
      pendingStart += drop;
    }
  }

  // Input samples [inPos, inPos + count) from `data` (in the decoder's layout, `skip` samples
  // into it); preroll before resampleFrom is decoded but not resampled.
  void feed(const uint8_t* const* data, int skip, int count) {
    const int64_t before = std::clamp<int64_t>(resampleFrom - inPos, 0, count);
    inPos += count;
    skip += static_cast<int>(before);
    count -= static_cast<int>(before);
    if (count <= 0) return;
    const auto fmt = static_cast<AVSampleFormat>(format);
    const int bytes = av_get_bytes_per_sample(fmt);
    const int channels = layout.value.nb_channels;
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    planes.assign(static_cast<size_t>(planar ? channels : 1), nullptr);
    const size_t offset = static_cast<size_t>(skip) * static_cast<size_t>(bytes) *
                          static_cast<size_t>(planar ? 1 : channels);
    for (size_t p = 0; p < planes.size(); ++p) planes[p] = data[p] + offset;
    convert(planes.data(), count);
  }

  void feedFrame(const AVFrame& f) {
    if (!swr || f.format != format || f.sample_rate != rate ||
        av_channel_layout_compare(&f.ch_layout, &layout.value) != 0)
      configure(f.format, f.ch_layout, f.sample_rate);
    if (aligning != nullptr && f.nb_samples > 0) {
      if (f.pts != AV_NOPTS_VALUE)
        inPos = aligning->sample +
                av_rescale_q(f.pts - aligning->pts, in.stream->time_base, AVRational{1, rate});
      aligning = nullptr;
    }
    const int skip =
        static_cast<int>(Trimmer(*in.stream, rate).early(f.best_effort_timestamp, f.nb_samples));
    feed(f.extended_data, skip, f.nb_samples - skip);
  }

  // A packet that does not decode is silence of its length, so what follows stays in place.
  void feedSilence(int64_t count) {
    if (count <= 0) return;
    const AVCodecParameters& par = *in.stream->codecpar;
    if (!swr)
      configure(par.format >= 0 ? par.format : AV_SAMPLE_FMT_FLTP, par.ch_layout, scan.rate);
    if (inPos + count > resampleFrom && inPos >= damageReportedTo && warn) {
      damageReportedTo = inPos + count;
      if (damageReports < kDamageReports)
        warn(file.string() + ": damaged audio at " +
             secondsText(static_cast<double>(inPos) / scan.rate) + " is played as silence");
      else if (damageReports == kDamageReports)
        warn(file.string() + ": more damaged audio; not told further");
      ++damageReports;
    }
    const int channels = layout.value.nb_channels;
    const auto fmt = static_cast<AVSampleFormat>(format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const int64_t chunk = 4096;
    zeros.assign(
        static_cast<size_t>(chunk * av_get_bytes_per_sample(fmt) * (planar ? 1 : channels)), 0);
    // Unsigned 8-bit silence is the middle value.
    if (av_get_packed_sample_fmt(fmt) == AV_SAMPLE_FMT_U8)
      std::fill(zeros.begin(), zeros.end(), 128);
    std::vector<const uint8_t*> data(static_cast<size_t>(planar ? channels : 1), zeros.data());
    for (int64_t done = 0; done < count; done += chunk)
      feed(data.data(), 0, static_cast<int>(std::min(chunk, count - done)));
  }

  void drain() {
    for (;;) {
      const int got = avcodec_receive_frame(codec.get(), frame.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      if (got < 0) {
        lastError = got;
        return;
      }
      feedFrame(*frame);
      ++decodedFrames;
      av_frame_unref(frame.get());
    }
  }

  // Decodes one more packet (or, at the end, gives out the decoder's and resampler's last
  // samples); false once nothing more will come.
  bool step() {
    if (flushed) return false;
    if (!ended && (holding || readPacket())) {
      holding = false;
      const int64_t length =
          av_rescale_q(packet->duration, in.stream->time_base, AVRational{1, scan.rate});
      const int sent = avcodec_send_packet(codec.get(), packet.get());
      if (sent < 0 && sent != AVERROR(EAGAIN)) {
        lastError = sent;
        if ((packet->flags & AV_PKT_FLAG_DISCARD) == 0) feedSilence(length);
      }
      av_packet_unref(packet.get());
      drain();
      return true;
    }
    ended = true;
    avcodec_send_packet(codec.get(), nullptr);
    drain();
    if (swr) convert(nullptr, 0);
    flushed = true;
    return false;
  }
};

StreamDecoder::StreamDecoder(std::filesystem::path file, const StreamScan& scan, AudioWarning warn)
    : state_(std::make_unique<State>(std::move(file), scan, std::move(warn))) {
  state_->restart(0);
}

StreamDecoder::~StreamDecoder() = default;

void StreamDecoder::seekBlock(int64_t block) {
  State& s = *state_;
  if (!s.scan.restartable && block >= nextBlock_) {
    // Decoding on is the only exact way forward; what lies before `block` is dropped.
    s.dropBefore = block * kBlockFrames;
    s.dropPreroll();
  } else {
    s.restart(block * kBlockFrames);
  }
  nextBlock_ = block;
}

std::vector<int16_t> StreamDecoder::decodeNext() {
  State& s = *state_;
  const int64_t first = nextBlock_ * kBlockFrames;
  const int64_t end = std::min(first + kBlockFrames, s.scan.outFrames);
  while (s.pendingStart + static_cast<int64_t>(s.pending.size() / 2) < end && s.step()) {
  }
  std::vector<int16_t> block(2 * static_cast<size_t>(kBlockFrames), 0);
  const int64_t have =
      std::clamp<int64_t>(s.pendingStart + static_cast<int64_t>(s.pending.size() / 2), first, end) -
      first;
  if (s.pendingStart == first && have > 0)
    std::copy(s.pending.begin(), s.pending.begin() + 2 * have, block.begin());
  const int64_t used = std::clamp<int64_t>(first + kBlockFrames - s.pendingStart, 0,
                                           static_cast<int64_t>(s.pending.size() / 2));
  s.pending.erase(s.pending.begin(), s.pending.begin() + 2 * used);
  s.pendingStart += used;
  ++nextBlock_;
  return block;
}

int64_t StreamDecoder::packetsRead() const {
  return state_->packetsRead;
}

bool StreamDecoder::decodedAny() const {
  return state_->decodedFrames > 0;
}

std::string StreamDecoder::failureReason() const {
  return state_->lastError < 0 ? avReason(state_->lastError) : std::string("no audio decoded");
}

StreamDecoder::Count StreamDecoder::count() {
  State& s = *state_;
  s.restart(0);
  s.dropBefore = INT64_MAX; // counting only: every frame is dropped, and counted as it goes
  while (s.step()) {
  }
  const Count counted{s.inPos, s.pendingStart};
  s.restart(0);
  nextBlock_ = 0;
  return counted;
}

} // namespace hostsim::media::detail
