#include "hostsim/media/picture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "av_handles.h"
#include "fail.h"

namespace hostsim::media {

using detail::failFile;

namespace {

using detail::avReason;
using detail::CodecFreer;
using detail::FormatCloser;
using detail::FrameFreer;
using detail::PacketFreer;

struct SwsFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
// av_dict_free wants the address of a pointer; the by-value parameter supplies one.
struct DictFreer {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;

// Throws rather than returning null, so in decode() a null frame can only mean the end.
FramePtr newFrame() {
  FramePtr f(av_frame_alloc());
  if (!f) throw std::bad_alloc();
  return f;
}

// The full-range "J" formats are the plain ones with the range set; swscale warns about them.
AVPixelFormat withoutJpegAlias(AVPixelFormat format, bool& fullRange) {
  // The flag is raised here but not cleared, so what the caller read from the frame's color range
  // survives the default case.
  switch (format) {
  case AV_PIX_FMT_YUVJ420P:
    fullRange = true;
    return AV_PIX_FMT_YUV420P;
  case AV_PIX_FMT_YUVJ422P:
    fullRange = true;
    return AV_PIX_FMT_YUV422P;
  case AV_PIX_FMT_YUVJ444P:
    fullRange = true;
    return AV_PIX_FMT_YUV444P;
  case AV_PIX_FMT_YUVJ440P:
    fullRange = true;
    return AV_PIX_FMT_YUV440P;
  case AV_PIX_FMT_YUVJ411P:
    fullRange = true;
    return AV_PIX_FMT_YUV411P;
  default:
    return format;
  }
}

// Where the part of a w x h picture that shows goes on a W x H frame.
struct Placement {
  int32_t cropX = 0, cropY = 0, cropW = 0, cropH = 0; // in the picture
  int32_t x = 0, y = 0, w = 0, h = 0;                 // on the frame
};

// A 200x100 picture on a 100x100 frame: contain has s = 0.5 and lands as 100x50 at y = 25; cover
// has s = 1 and shows the middle 100x100, from cropX = 50; center also crops to 100x100 but would
// never scale.
Placement place(int32_t w, int32_t h, int32_t W, int32_t H, PictureFit fit) {
  Placement p{0, 0, w, h, 0, 0, W, H};
  // At least one pixel: a 10000x1 picture contained in 100x100 would otherwise round to a height
  // of 0, which cannot be scaled to.
  const auto rounded = [](double v) {
    return std::max<int32_t>(1, static_cast<int32_t>(std::lround(v)));
  };
  switch (fit) {
  case PictureFit::stretch:
    break;
  case PictureFit::contain: {
    const double s = std::min(double(W) / w, double(H) / h);
    // The min keeps rounding from pushing the result past the frame's edge.
    p.w = std::min(W, rounded(w * s));
    p.h = std::min(H, rounded(h * s));
    p.x = (W - p.w) / 2;
    p.y = (H - p.h) / 2;
    break;
  }
  case PictureFit::cover: {
    const double s = std::max(double(W) / w, double(H) / h);
    // Dividing the frame's size by the scale gives the part of the picture that fills it.
    p.cropW = std::min(w, rounded(W / s));
    p.cropH = std::min(h, rounded(H / s));
    p.cropX = (w - p.cropW) / 2;
    p.cropY = (h - p.cropH) / 2;
    break;
  }
  case PictureFit::center:
    p.cropW = p.w = std::min(w, W);
    p.cropH = p.h = std::min(h, H);
    p.cropX = (w - p.cropW) / 2;
    p.cropY = (h - p.cropH) / 2;
    p.x = (W - p.w) / 2;
    p.y = (H - p.h) / 2;
    break;
  }
  return p;
}

// Samples of an 8- or 16-bit RGBA intermediate (full scale `Full`) into a depth's channels.
template <class P, uint32_t Full, class S> void store(P& px, const S* v) {
  // The samples arrive as R, G, B, A, while the pixels are initialised alpha first, hence v[3] in
  // front.
  if constexpr (std::is_same_v<P, phonarc::Pixel8>) {
    // Adding Full / 2 rounds to nearest. A 16-bit 32768 becomes (32768 * 255 + 32767) / 65535 =
    // 128, and 8-bit samples come out unchanged.
    const auto c = [](uint32_t s) { return static_cast<uint8_t>((s * 255 + Full / 2) / Full); };
    px = {c(v[3]), c(v[0]), c(v[1]), c(v[2])};
  } else if constexpr (std::is_same_v<P, phonarc::Pixel16>) {
    // Full scale is 32768 here, not 65535. The largest product, 65535 * 32768 plus the rounding
    // term, still fits 32 bits.
    const auto c = [](uint32_t s) { return static_cast<uint16_t>((s * 32768 + Full / 2) / Full); };
    px = {c(v[3]), c(v[0]), c(v[1]), c(v[2])};
  } else {
    const auto c = [](uint32_t s) { return static_cast<float>(s / double(Full)); };
    px = {c(v[3]), c(v[0]), c(v[1]), c(v[2])};
  }
}

// Writes only inside the placement's rectangle; the rest of the image keeps what its constructor
// gave it.
template <uint32_t Full, class S>
void storeAll(Image& image, const Placement& p, const std::vector<S>& rgba) {
  for (int32_t y = 0; y < p.h; ++y)
    for (int32_t x = 0; x < p.w; ++x) {
      // The cast comes first so that the whole index is computed in size_t and large pictures do
      // not overflow int.
      const S* v = &rgba[(size_t(y) * p.w + x) * 4];
      switch (image.depth()) {
      case Depth::bits8:
        store<phonarc::Pixel8, Full>(image.at<phonarc::Pixel8>(p.x + x, p.y + y), v);
        break;
      case Depth::bits16:
        store<phonarc::Pixel16, Full>(image.at<phonarc::Pixel16>(p.x + x, p.y + y), v);
        break;
      case Depth::bits32:
        store<phonarc::PixelF, Full>(image.at<phonarc::PixelF>(p.x + x, p.y + y), v);
        break;
      }
    }
}

// Scales the whole of `from` into a tightly packed buffer, then converts that to the image's
// depth. Strides are in bytes: 100 pixels of uint16_t samples take 100 * 4 * 2 = 800.
template <class S, uint32_t Full>
void scaleInto(SwsContext& sws, const AVFrame& from, const Placement& p, Image& image) {
  std::vector<S> rgba(size_t(p.w) * p.h * 4);
  uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(rgba.data()), nullptr, nullptr, nullptr};
  const int strides[4] = {p.w * 4 * static_cast<int>(sizeof(S)), 0, 0, 0};
  sws_scale(&sws, from.data, from.linesize, 0, from.height, planes, strides);
  storeAll<Full>(image, p, rgba);
}

// A picture with alpha, scaled premultiplied: converted at its own size to 16-bit RGBA, its
// colour multiplied by its alpha, each channel scaled alone as a grey plane (so no colour
// conversion touches it), and stored at the depth, divided by the alpha again for `straight`.
template <class P>
void storePremultiplied(Image& image, const Placement& p, const std::vector<uint16_t>* planes,
                        bool straight) {
  for (int32_t y = 0; y < p.h; ++y)
    for (int32_t x = 0; x < p.w; ++x) {
      const size_t i = size_t(y) * p.w + x;
      const uint32_t a = planes[3][i];
      uint32_t v[4] = {planes[0][i], planes[1][i], planes[2][i], a};
      for (int c = 0; c < 3; ++c) {
        v[c] = std::min(v[c], a); // the scaler's overshoot
        if (straight) v[c] = a == 0 ? 0 : (v[c] * 65535 + a / 2) / a;
      }
      store<P, 65535>(image.at<P>(p.x + x, p.y + y), v);
    }
}

// RGBA samples at the picture's own size, on 0..65535 (8-bit ones exactly, as v * 257).
template <class S> std::vector<uint16_t> rgbaOf(SwsContext& toRgba, const AVFrame& from) {
  std::vector<S> rgba(size_t(from.width) * from.height * 4);
  uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(rgba.data()), nullptr, nullptr, nullptr};
  const int strides[4] = {from.width * 4 * static_cast<int>(sizeof(S)), 0, 0, 0};
  sws_scale(&toRgba, from.data, from.linesize, 0, from.height, planes, strides);
  if constexpr (sizeof(S) == 2)
    return rgba;
  else
    return std::vector<uint16_t>(rgba.begin(), rgba.end());
}

void scalePremultiplied(SwsContext& toRgba, const AVFrame& from, bool deep, const Placement& p,
                        Image& image, bool straight) {
  const int w = from.width, h = from.height;
  std::vector<uint16_t> rgba =
      deep ? rgbaOf<uint16_t>(toRgba, from) : rgbaOf<uint8_t>(toRgba, from);
  if (!deep)
    for (uint16_t& v : rgba) v = static_cast<uint16_t>(v * 257);
  std::vector<uint16_t> planes[4];
  for (auto& plane : planes) plane.resize(size_t(w) * h);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    const uint32_t a = rgba[i * 4 + 3];
    planes[3][i] = static_cast<uint16_t>(a);
    for (int c = 0; c < 3; ++c)
      planes[c][i] = static_cast<uint16_t>((rgba[i * 4 + c] * a + 32767) / 65535);
  }
  if (p.w != w || p.h != h) {
    std::unique_ptr<SwsContext, SwsFreer> sws(
        sws_getContext(w, h, AV_PIX_FMT_GRAY16, p.w, p.h, AV_PIX_FMT_GRAY16,
                       SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!sws) throw std::bad_alloc();
    for (auto& plane : planes) {
      std::vector<uint16_t> scaled(size_t(p.w) * p.h);
      const uint8_t* in[4] = {reinterpret_cast<const uint8_t*>(plane.data()), nullptr, nullptr,
                              nullptr};
      const int inStrides[4] = {w * 2, 0, 0, 0};
      uint8_t* out[4] = {reinterpret_cast<uint8_t*>(scaled.data()), nullptr, nullptr, nullptr};
      const int outStrides[4] = {p.w * 2, 0, 0, 0};
      sws_scale(sws.get(), in, inStrides, 0, h, out, outStrides);
      plane = std::move(scaled);
    }
  }
  switch (image.depth()) {
  case Depth::bits8:
    return storePremultiplied<phonarc::Pixel8>(image, p, planes, straight);
  case Depth::bits16:
    return storePremultiplied<phonarc::Pixel16>(image, p, planes, straight);
  case Depth::bits32:
    return storePremultiplied<phonarc::PixelF>(image, p, planes, straight);
  }
}

// The size a picture's header declares, for the forms whose size is stated at the start: a
// PNG's first chunk (IHDR) and a YUV4MPEG2 stream's header line. False for anything else.
bool declaredSize(const std::filesystem::path& file, uint64_t& width, uint64_t& height) {
  unsigned char head[256] = {};
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (n >= 24 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0 &&
      std::memcmp(head + 12, "IHDR", 4) == 0) {
    const auto be32 = [&](int at) {
      return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 |
             head[at + 3];
    };
    width = be32(16);
    height = be32(20);
    return true;
  }
  const std::string_view text(reinterpret_cast<const char*>(head), n);
  if (text.rfind("YUV4MPEG2 ", 0) != 0) return false;
  // Space-separated fields up to the end of the line: W<width> and H<height> among them.
  width = height = 0;
  for (size_t at = 10; at < text.size() && text[at] != '\n';) {
    const size_t end = std::min(text.find_first_of(" \n", at), text.size());
    if (end > at + 1 && (text[at] == 'W' || text[at] == 'H')) {
      uint64_t v = 0;
      for (size_t i = at + 1; i < end && v < (uint64_t{1} << 40); ++i)
        v = text[i] >= '0' && text[i] <= '9' ? v * 10 + uint64_t(text[i] - '0') : v;
      (text[at] == 'W' ? width : height) = v;
    }
    at = end + (end < text.size() && text[end] == ' ');
  }
  return width > 0 && height > 0;
}

// What a failed open means for the user: the system's own words for a file it cannot read, and
// for what the file holds, what is wrong with it rather than the code a reader chose.
std::string openFailure(int code) {
  if (code == AVERROR_INVALIDDATA || code == AVERROR_EOF)
    return "not a picture or video that can be read (damaged, or not a format that is known)";
  if (code == AVERROR(ENOENT) || code == AVERROR(EACCES) || code == AVERROR(EIO) ||
      code == AVERROR(ENOMEM))
    return "cannot be read (" + avReason(code) + ")";
  return "not a picture or video that can be read (its header is damaged, or declares what "
         "cannot be read)";
}

// The decoder's own pixel bound applies to the width rounded up for its row alignment, which
// would refuse pictures of exactly the most allowed; it gets room for that, and the buffer a
// frame is decoded into is refused here by the picture's own size before any pixels are taken.
constexpr int64_t kDecoderPixelBound = 2 * kMaxPicturePixels;

int boundedBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
  if (int64_t{codec->width} * codec->height > kMaxPicturePixels) return AVERROR(E2BIG);
  return avcodec_default_get_buffer2(codec, frame, flags);
}

} // namespace

struct PictureSource::State {
  std::filesystem::path file;
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  std::unique_ptr<AVCodecContext, CodecFreer> codec;
  // Allocated during construction; open() checks it for null.
  std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
  int stream = -1;
  bool still = false;
  double timeBase = 0; // [seconds per tick]
  // Subtracted from timestamps so that time 0 is the stream's start; the no-value marker counts as
  // 0.
  int64_t startTick = AV_NOPTS_VALUE;
  FramePtr current, next; // the frame showing, and the one after it (null at the end)
  bool flushed = false;   // the decoder has been told the packets are over

  [[noreturn]] void fail(const std::string& reason) const { failFile(file, reason); }

  void open() {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
      fail(errno == ENOENT ? "no such file"
                           : std::string("cannot be read: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail("is a folder, not a file");
    if (!S_ISREG(st.st_mode)) fail("is not a regular file (a device, FIFO or socket)");
    if (!packet) throw std::bad_alloc();
    if (uint64_t w = 0, h = 0; declaredSize(file, w, h) && w * h > kMaxPicturePixels)
      failTooLarge(w, h);
    detail::quietFfmpeg();

    // Only the file protocol, and the name taken literally (no frame-number pattern).
    AVDictionary* raw = nullptr;
    av_dict_set(&raw, "protocol_whitelist", "file", 0);
    av_dict_set(&raw, "pattern_type", "none", 0);
    std::unique_ptr<AVDictionary, DictFreer> options(raw);
    const std::string url = "file:" + std::filesystem::absolute(file).string();
    AVFormatContext* fc = nullptr;
    raw = options.release();
    const int opened = avformat_open_input(&fc, url.c_str(), nullptr, &raw);
    options.reset(raw);
    if (opened < 0) fail(openFailure(opened));
    format.reset(fc);
    const std::string_view name = format->iformat->name;
    still = name == "image2" || (name.size() > 5 && name.substr(name.size() - 5) == "_pipe");
    if (still && static_cast<uint64_t>(st.st_size) > kMaxPictureBytes)
      fail("is larger than " + std::to_string(kMaxPictureBytes >> 20) +
           " MiB, the most a picture may be");

    if (!still) {
      // Probing opens decoders too: they get the same pixel limit.
      std::vector<AVDictionary*> perStream(format->nb_streams, nullptr);
      for (auto& d : perStream) av_dict_set_int(&d, "max_pixels", kDecoderPixelBound, 0);
      const int found = avformat_find_stream_info(format.get(), perStream.data());
      for (auto& d : perStream) av_dict_free(&d);
      if (found < 0) fail("cannot be read as a video (" + avReason(found) + ")");
    }
    stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) fail("holds no picture");
    const AVStream* s = format->streams[stream];
    const AVCodec* decoder = avcodec_find_decoder(s->codecpar->codec_id);
    if (!decoder) fail("no decoder for its picture format");
    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec) throw std::bad_alloc();
    avcodec_parameters_to_context(codec.get(), s->codecpar);
    // The decoder refuses a header that declares more before allocating any pixels.
    codec->max_pixels = kDecoderPixelBound;
    codec->get_buffer2 = boundedBuffer;
    codec->thread_count = 1; // frames already render on every processor
    if (const int r = avcodec_open2(codec.get(), decoder, nullptr); r < 0)
      fail("cannot be decoded (" + avReason(r) + ")");
    timeBase = av_q2d(s->time_base);
    startTick = s->start_time;

    current = decode();
    if (!current) fail("holds no picture that can be decoded");
    if (!still) next = decode();
  }

  // The next decoded frame, or null at the end.
  FramePtr decode() {
    FramePtr frame = newFrame();
    while (true) {
      // The decoder is asked for a frame before it gets more input, as one packet may yield no
      // frame or several. Only EAGAIN leads on to reading.
      const int got = avcodec_receive_frame(codec.get(), frame.get());
      if (got == 0) return frame;
      if (got == AVERROR_EOF) return nullptr;
      if (got != AVERROR(EAGAIN)) failDecoding(got);
      // Asking for input after the flush means nothing more can come; without this test the loop
      // would not end.
      if (flushed) return nullptr;
      const int read = av_read_frame(format.get(), packet.get());
      // A failed read counts as the end of the packets, whatever its cause. The null packet then
      // makes the decoder hand out the frames it still holds.
      if (read < 0) {
        flushed = true;
        avcodec_send_packet(codec.get(), nullptr);
        continue;
      }
      if (packet->stream_index == stream) {
        const int sent = avcodec_send_packet(codec.get(), packet.get());
        // Released before the result is checked, because failDecoding() leaves the function.
        av_packet_unref(packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) failDecoding(sent);
      } else {
        av_packet_unref(packet.get());
      }
    }
  }

  [[noreturn]] void failTooLarge(uint64_t w, uint64_t h) const {
    fail("declares " + std::to_string(w) + "x" + std::to_string(h) + " pixels; at most " +
         std::to_string(kMaxPicturePixels / 1'000'000) + " million are decoded");
  }
  // Decoders refuse a header declaring more than max_pixels before allocating; they report it
  // as an invalid argument.
  [[noreturn]] void failDecoding(int code) const {
    if (code == AVERROR(E2BIG)) failTooLarge(uint64_t(codec->width), uint64_t(codec->height));
    if (code == AVERROR(EINVAL))
      fail("cannot be decoded: it may declare more than " +
           std::to_string(kMaxPicturePixels / 1'000'000) + " million pixels (" + avReason(code) +
           ")");
    fail("cannot be decoded (" + avReason(code) + ")");
  }

  // Seconds from the stream's start: tick 1500 with a start of 500 and a time base of 1/1000 gives
  // 1.0. A frame with no timestamp counts as 0.
  double secondsOf(const AVFrame& f) const {
    int64_t tick = f.best_effort_timestamp;
    if (tick == AV_NOPTS_VALUE) tick = f.pts;
    if (tick == AV_NOPTS_VALUE) return 0;
    return (tick - (startTick == AV_NOPTS_VALUE ? 0 : startTick)) * timeBase;
  }

  // Leaves in `current` the last frame that starts at or before `seconds`. With frames at 0, 0.04
  // and 0.08, asking for 0.05 stops at 0.04; past the end the last frame stays.
  void advanceTo(double seconds) {
    if (still) return;
    if (seconds < secondsOf(*current)) rewind(seconds);
    while (next && secondsOf(*next) <= seconds) {
      current = std::move(next);
      next = decode();
    }
  }

  // Back to the key frame at or before `seconds`, then forward from there.
  void rewind(double seconds) {
    const int64_t target = static_cast<int64_t>(std::max(0.0, seconds) / timeBase) +
                           (startTick == AV_NOPTS_VALUE ? 0 : startTick);
    // A failed seek leaves the frames as they were, so the picture stays on the one showing.
    if (av_seek_frame(format.get(), stream, target, AVSEEK_FLAG_BACKWARD) < 0) return;
    // Drops frames and references from the old position and ends draining. `flushed` must be reset
    // with it, or decode() would stop at the first request for input.
    avcodec_flush_buffers(codec.get());
    flushed = false;
    FramePtr first = decode();
    if (!first) return;
    current = std::move(first);
    next = decode();
  }

  Image convert(const AVFrame& frame, int32_t width, int32_t height, PictureFit fit, Depth depth,
                PictureAlpha alpha) const {
    const Placement p = place(frame.width, frame.height, width, height, fit);
    FramePtr crop(av_frame_clone(&frame));
    if (!crop) throw std::bad_alloc();
    crop->crop_left = static_cast<size_t>(p.cropX);
    crop->crop_top = static_cast<size_t>(p.cropY);
    crop->crop_right = static_cast<size_t>(frame.width - p.cropX - p.cropW);
    crop->crop_bottom = static_cast<size_t>(frame.height - p.cropY - p.cropH);
    if (av_frame_apply_cropping(crop.get(), AV_FRAME_CROP_UNALIGNED) < 0) fail("cannot be cropped");

    bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source =
        withoutJpegAlias(static_cast<AVPixelFormat>(frame.format), fullRange);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source);
    const bool deep = !desc || desc->comp[0].depth > 8;
    // Alpha matters only where pixels are mixed (scaled) or handed on premultiplied.
    const bool premultiplied =
        desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) &&
        (p.w != crop->width || p.h != crop->height || alpha == PictureAlpha::premultiplied);
    const int outW = premultiplied ? crop->width : p.w, outH = premultiplied ? crop->height : p.h;
    std::unique_ptr<SwsContext, SwsFreer> sws(sws_getContext(
        crop->width, crop->height, source, outW, outH, deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA,
        SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr, nullptr,
        nullptr));
    if (!sws) fail("its pixel format cannot be converted");
    const int matrix = frame.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(matrix), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    Image image(width, height, depth);
    if (premultiplied) {
      scalePremultiplied(*sws, *crop, deep, p, image, alpha == PictureAlpha::straight);
      return image;
    }
    // Sources of up to 8 bits go through 8-bit RGBA, which swscale converts exactly; deeper ones
    // through 16 bits.
    if (deep)
      scaleInto<uint16_t, 65535>(*sws, *crop, p, image);
    else
      scaleInto<uint8_t, 255>(*sws, *crop, p, image);
    return image;
  }
};

// If open() throws, state_ is destroyed with it, so no half-opened source exists.
PictureSource::PictureSource(const std::filesystem::path& file)
    : state_(std::make_unique<State>()) {
  state_->file = file;
  state_->open();
}
// The special members are defined here because State is a complete type only in this file.
PictureSource::~PictureSource() = default;
PictureSource::PictureSource(PictureSource&&) noexcept = default;
PictureSource& PictureSource::operator=(PictureSource&&) noexcept = default;

bool PictureSource::still() const {
  return state_->still;
}
// Size of the frame showing, so it can change after frameAt() if the video changes size midway.
int32_t PictureSource::width() const {
  return state_->current->width;
}
int32_t PictureSource::height() const {
  return state_->current->height;
}

Image PictureSource::frameAt(double seconds, int32_t width, int32_t height, PictureFit fit,
                             Depth depth, PictureAlpha alpha) {
  state_->advanceTo(seconds);
  return state_->convert(*state_->current, width, height, fit, depth, alpha);
}

} // namespace hostsim::media
