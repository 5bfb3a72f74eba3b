// Pictures and videos a layer shows: any still image or video FFmpeg decodes, fitted to the
// frame with libswscale.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include <hostsim/image.h>

namespace hostsim::media {

// How a picture fills a frame of another shape: `cover` scales it uniformly until it covers the
// frame and crops what overhangs, centred; `contain` until it fits inside, centred, transparent
// around it; `stretch` scales each axis to the frame; `center` keeps its size, centred, cropped
// or transparent around it.
enum class PictureFit { cover, contain, stretch, center };

// How the pixels of a fitted picture hold their alpha: as images and files do, or multiplied
// into the colour, as a compositor lays them.
enum class PictureAlpha { straight, premultiplied };

// The most a picture may declare, checked from its header before its pixels are allocated.
inline constexpr int64_t kMaxPicturePixels = 100'000'000;
// Still images larger than this are refused before they are read.
inline constexpr uint64_t kMaxPictureBytes = uint64_t{256} << 20;

// A picture file's frames: one for a still image, a sequence in time for a video. Only local
// files are read, whatever characters the name holds. Throws hostsim::HostError "FILE: REASON"
// for a file that cannot be read, decoded, is not a picture, or declares more than
// kMaxPicturePixels.
class PictureSource {
public:
  explicit PictureSource(const std::filesystem::path& file);
  ~PictureSource();
  PictureSource(PictureSource&&) noexcept;
  PictureSource& operator=(PictureSource&&) noexcept;

  bool still() const;     // one image, not a video
  int32_t width() const;  // as stored [pixels]
  int32_t height() const; // as stored [pixels]

  // The frame showing at `seconds` from the start: the first before it starts, the last after
  // it ends (a still image at any time), fitted to `width` x `height` at `depth` (opaque where
  // the file has no alpha). A picture with alpha is scaled premultiplied, so that the colour of
  // its transparent pixels never bleeds into its soft edges. A video decodes forward from where
  // it is, seeking only to go back or far ahead, so calls in increasing time cost one decode per
  // frame.
  Image frameAt(double seconds, int32_t width, int32_t height, PictureFit fit, Depth depth,
                PictureAlpha alpha = PictureAlpha::straight);

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace hostsim::media
