#include "hostsim/media/audio_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "fail.h"
#include "hostsim/media/atomic_file.h"

namespace hostsim::media {

using detail::failFile;

namespace {

constexpr int kRate = 44100;

std::string avReason(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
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

// Resamples and remixes one input configuration into the clip; replaced when a stream changes
// its rate, format or layout midway (the old one is flushed first).
class Converter {
public:
  Converter(const std::filesystem::path& file, std::vector<int16_t>& out)
      : file_(file), out_(out) {}

  void feed(const AVFrame& frame, int skip) {
    if (!swr_ || frame.format != format_ || frame.sample_rate != rate_ ||
        av_channel_layout_compare(&frame.ch_layout, &layout_.value) != 0) {
      flush();
      configure(frame);
    }
    const int count = frame.nb_samples - skip;
    if (count <= 0) return;
    const auto fmt = static_cast<AVSampleFormat>(frame.format);
    const int bytes = av_get_bytes_per_sample(fmt);
    const int channels = frame.ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const int planes = planar ? channels : 1;
    planes_.assign(static_cast<size_t>(planes), nullptr);
    const size_t offset = static_cast<size_t>(skip) * static_cast<size_t>(bytes) *
                          static_cast<size_t>(planar ? 1 : channels);
    for (int p = 0; p < planes; ++p)
      planes_[static_cast<size_t>(p)] = frame.extended_data[p] + offset;
    convert(planes_.data(), count);
  }

  void flush() {
    if (swr_) convert(nullptr, 0);
  }

private:
  void configure(const AVFrame& frame) {
    swr_.reset();
    av_channel_layout_uninit(&layout_.value);
    if (av_channel_layout_copy(&layout_.value, &frame.ch_layout) < 0) throw std::bad_alloc();
    format_ = frame.format;
    rate_ = frame.sample_rate;
    if (rate_ <= 0) failFile(file_, "invalid sample rate");

    Layout in;
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame.ch_layout.nb_channels <= 0) {
      if (frame.ch_layout.nb_channels <= 0) failFile(file_, "audio stream without channels");
      av_channel_layout_default(&in.value, frame.ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&in.value, &frame.ch_layout) < 0) {
      throw std::bad_alloc();
    }
    Layout stereo;
    av_channel_layout_default(&stereo.value, 2);

    SwrContext* raw = nullptr;
    int err = swr_alloc_set_opts2(&raw, &stereo.value, AV_SAMPLE_FMT_S16, kRate, &in.value,
                                  static_cast<AVSampleFormat>(format_), rate_, 0, nullptr);
    swr_.reset(raw);
    if (err < 0) failFile(file_, avReason(err));
    // soxr: the default engine aliases audibly on downsampling.
    av_opt_set(swr_.get(), "resampler", "soxr", 0);
    // A mono source is the same signal on both sides at full level, not a centre speaker that
    // the default matrix lowers by 3 dB.
    if (in.value.nb_channels == 1) {
      const double both[2] = {1.0, 1.0};
      if ((err = swr_set_matrix(swr_.get(), both, 1)) < 0) failFile(file_, avReason(err));
    }
    if ((err = swr_init(swr_.get())) < 0) failFile(file_, avReason(err));
  }

  void convert(const uint8_t** in, int count) {
    for (;;) {
      const int room = std::max(swr_get_out_samples(swr_.get(), count), 256);
      const size_t used = out_.size();
      out_.resize(used + 2 * static_cast<size_t>(room));
      auto* dst = reinterpret_cast<uint8_t*>(out_.data() + used);
      const int got = swr_convert(swr_.get(), &dst, room, in, count);
      if (got < 0) {
        out_.resize(used);
        failFile(file_, avReason(got));
      }
      out_.resize(used + 2 * static_cast<size_t>(got));
      // Feeding: one call takes all input. Flushing: repeat until the resampler is empty.
      if (in != nullptr || got == 0) return;
    }
  }

  const std::filesystem::path& file_;
  std::vector<int16_t>& out_;
  std::unique_ptr<SwrContext, SwrFreer> swr_;
  Layout layout_;
  int format_ = -1;
  int rate_ = 0;
  std::vector<const uint8_t*> planes_;
};

} // namespace

AudioClip decodeAudioFile(const std::filesystem::path& file) {
  // Failures are reported in the one-line error we throw; FFmpeg's own log lines (estimated
  // durations, skipped junk, the reason again) would only garble the command's stderr.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

  AudioClip clip;
  try {
    AVFormatContext* rawFormat = nullptr;
    int err = avformat_open_input(&rawFormat, file.c_str(), nullptr, nullptr);
    if (err < 0) failFile(file, avReason(err));
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    if ((err = avformat_find_stream_info(format.get(), nullptr)) < 0) failFile(file, avReason(err));

    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index == AVERROR_STREAM_NOT_FOUND) failFile(file, "no audio stream");
    if (index < 0) failFile(file, avReason(index));
    AVStream* stream = format->streams[index];
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;

    std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
    if (!codec) throw std::bad_alloc();
    if ((err = avcodec_parameters_to_context(codec.get(), stream->codecpar)) < 0)
      failFile(file, avReason(err));
    // Without the stream's time base the decoder cannot place its skip-samples trimming.
    codec->pkt_timebase = stream->time_base;
    if ((err = avcodec_open2(codec.get(), decoder, nullptr)) < 0) failFile(file, avReason(err));

    if (format->duration > 0) {
      const double seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
      if (seconds < 4 * 3600.0) clip.samples.reserve(static_cast<size_t>(seconds * kRate + 1) * 2);
    }

    Converter converter(file, clip.samples);
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!packet || !frame) throw std::bad_alloc();

    // Priming samples that sit before the stream's start time (an encoder delay the decoder did
    // not trim itself) are dropped, so that sample 0 is the first sample of the real signal.
    const int64_t start = stream->start_time;
    int decodedFrames = 0;
    int lastError = 0;
    auto drain = [&] {
      for (;;) {
        const int got = avcodec_receive_frame(codec.get(), frame.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
        if (got < 0) {
          lastError = got;
          return;
        }
        int skip = 0;
        const int64_t pts = frame->best_effort_timestamp;
        if (start != AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE && pts < start) {
          const int64_t early =
              av_rescale_q(start - pts, stream->time_base, AVRational{1, frame->sample_rate});
          skip = static_cast<int>(std::min<int64_t>(early, frame->nb_samples));
        }
        converter.feed(*frame, skip);
        ++decodedFrames;
        av_frame_unref(frame.get());
      }
    };

    for (;;) {
      err = av_read_frame(format.get(), packet.get());
      if (err == AVERROR_EOF) break;
      if (err < 0) {
        // A read error after good audio is a truncated file: keep what was decoded.
        if (decodedFrames == 0) failFile(file, avReason(err));
        break;
      }
      if (packet->stream_index == index) {
        // A damaged packet is skipped, as players do; the rest of the file still decodes.
        const int sent = avcodec_send_packet(codec.get(), packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) lastError = sent;
        drain();
      }
      av_packet_unref(packet.get());
    }
    avcodec_send_packet(codec.get(), nullptr);
    drain();
    converter.flush();
    if (decodedFrames == 0)
      failFile(file, lastError < 0 ? avReason(lastError) : std::string("no audio decoded"));
  } catch (const std::bad_alloc&) {
    failFile(file, "out of memory");
  }
  clip.samples.shrink_to_fit();
  return clip;
}

double audioDurationSeconds(const AudioClip& clip) {
  return static_cast<double>(clip.samples.size() / 2) / kRate;
}

namespace {
void putLE(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
} // namespace

void writeWav(const std::filesystem::path& file, const AudioClip& clip) {
  const uint64_t dataBytes = static_cast<uint64_t>(clip.samples.size() / 2) * 4;
  if (dataBytes > std::numeric_limits<uint32_t>::max() - 36)
    failFile(file, "audio too long for a WAV file");
  std::vector<uint8_t> bytes;
  bytes.reserve(44 + dataBytes);
  const auto chunk = [&](const char* id) { bytes.insert(bytes.end(), id, id + 4); };
  chunk("RIFF");
  putLE(bytes, static_cast<uint32_t>(36 + dataBytes), 4);
  chunk("WAVE");
  chunk("fmt ");
  putLE(bytes, 16, 4);
  putLE(bytes, 1, 2); // PCM
  putLE(bytes, 2, 2);
  putLE(bytes, kRate, 4);
  putLE(bytes, kRate * 4, 4);
  putLE(bytes, 4, 2);
  putLE(bytes, 16, 2);
  chunk("data");
  putLE(bytes, static_cast<uint32_t>(dataBytes), 4);
  for (size_t i = 0; i < dataBytes / 2; ++i)
    putLE(bytes, static_cast<uint16_t>(clip.samples[i]), 2);
  writeFileAtomically(file, bytes);
}

} // namespace hostsim::media
