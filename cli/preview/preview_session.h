// What the preview page works on: the module, its declared parameters, the decoded audio and the
// project: the JSON that `render --project` reads, holding the whole render. Frames go through
// the command's own project reading, prepareRender and prepareHost, exactly as `render` makes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <hostsim/audio.h>
#include <hostsim/media/image_file.h>
#include <hostsim/module.h>

#include "base/timebase.h"
#include "model/params.h"
#include "preview/preview.h"
#include "run/prepare.h"

namespace sonotrace {

struct PreviewFrame {
  std::vector<uint8_t> png; // the bytes `render` writes for this frame (8/16-bit), or a view
  int64_t frame = 0;
  Rational rate; // frames per second
  int32_t width = 0, height = 0;
  double renderMs = 0; // the frame's render and composition, without preparing or encoding
  std::string aspect;  // of the frame's size: "square", "vertical" or "landscape"
  // Every layer's values at the frame's time and size, by layer id, as a project writes them.
  nlohmann::json values;
};

class PreviewSession {
public:
  // Reads the project (when it exists) with the flags over it and decodes the audio, checking
  // both as `render` would by rendering the first frame. Throws UsageError or Failure.
  PreviewSession(const PreviewOptions& options, const hostsim::Module& module,
                 const ParamModel& declared);
  ~PreviewSession();

  const std::filesystem::path& audioFile() const { return audioFile_; }

  // The page's start: the layer types with their properties, the setting controls, the audio,
  // the project and the files its layers may name.
  nlohmann::json describe() const;

  // One frame for {"time": seconds, "project": {...}, "size": "WxH"}, the size one of the
  // project's (without it, the first). Throws UsageError naming what is wrong
  // with the request. The render prepared for the last project is kept, with its decoded
  // pictures, parsed paths and composed still layers, so playing costs only what moves.
  // `stopped` is asked by the module's abort check: true ends the frame with Cancelled.
  PreviewFrame renderFrame(const nlohmann::json& request, std::function<bool()> stopped = {}) const;

  // The project file as it is on disk now: {"version": n, "project": {...} or null, "error"}.
  // The version grows whenever the file changed since the last look.
  nlohmann::json projectState();
  // Checks `project` as a render would read it and writes it to the project file; returns the
  // new state. Throws UsageError (bad project, or no project file given) or Failure.
  nlohmann::json saveProject(const nlohmann::json& project);

  // The shape `id` of a dropped SVG document, read as `render --path-svg` reads it on a layer of
  // `size` ("WxH", empty for the default), as SVG path data. Throws UsageError naming `name`,
  // the file as the user knows it.
  std::string svgPathData(std::string_view svg, std::string_view id, std::string_view name,
                          std::string_view size) const;

  // The decoded audio as a 16-bit stereo WAV: what the module hears, for the page to play.
  const std::vector<uint8_t>& wav() const { return wav_; }

private:
  struct Prepared;
  // The page's project as a request, refused when it names a file not given to the preview.
  RenderRequest check(const nlohmann::json& project) const;
  Prepared& preparedFor(const nlohmann::json& project, const std::string& size) const;
  static FrameSize shownSize(const std::vector<FrameSize>& sizes, const std::string& asked);
  void allowFilesOf(const nlohmann::json& project);
  nlohmann::json readProjectFile(std::string& error) const;
  // An empty request of the preview's effect, reading other effects' layers too.
  RenderRequest newRequest() const;

  const hostsim::Module& module_;
  const ParamModel declared_;
  std::string effect_;
  DeclaredParams declaredOf_;
  std::filesystem::path projectFile_, baseDir_, audioFile_;
  bool preset_ = false; // projectFile_ is a shipped preset, saved only under a new name
  std::shared_ptr<const hostsim::AudioClip> audio_;
  std::vector<uint8_t> wav_;

  mutable std::mutex frameMutex_;   // guards what follows: one frame at a time
  mutable std::string preparedFor_; // the project (as JSON text) prepared_ renders
  mutable std::unique_ptr<Prepared> prepared_;
  mutable ResolveCache cache_;             // pictures opened and paths parsed by earlier frames
  mutable hostsim::media::PngEncoder png_; // kept: a fresh one costs megabytes of new pages

  mutable std::mutex mutex_; // guards what follows
  nlohmann::json start_;     // the project a page starts from
  // The files the user named (flags, the project file) and so the only ones a request may read.
  std::set<std::filesystem::path> files_;
  int64_t version_ = 1;
  std::filesystem::file_time_type seenTime_{};
  bool seenExists_ = false;
  uintmax_t seenSize_ = 0;
  nlohmann::json diskState_;
};

} // namespace sonotrace
