// The MLT filter `sonotrace`: the module's waveform drawn over each frame of the clip it is
// attached to, from the clip's own file. MLT calls in through C; no exception leaves this file.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <framework/mlt.h>

#include "clip_renderer.h"

namespace {

using sonotrace::mlt::ClipRenderer;
using sonotrace::mlt::ClipSettings;
using sonotrace::mlt::FrameValue;
using sonotrace::mlt::ParamKey;
using sonotrace::mlt::RgbaImage;
using sonotrace::mlt::ValueKind;

constexpr const char* kService = "sonotrace";

// This file's own folder, links followed: the module and the metadata sit beside the real file
// even when MLT's folder holds a link to it.
std::filesystem::path ownFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&ownFolder), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path() : file.parent_path();
}

// The module file a `module` property names. An editor's project may come from anyone, so it
// may choose among the module files installed beside the filter (by name or by a path into that
// folder) but cannot make the editor load a library of its own choosing.
std::string moduleFile(const std::string& given) {
  const std::filesystem::path folder = ownFolder();
  if (given.empty()) return (folder / "Phonarc.so").string();
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::weakly_canonical(folder / given, ec);
  if (ec || folder.empty() || path.parent_path() != folder)
    throw std::runtime_error("module " + given + ": only the module files beside the filter (" +
                             folder.string() + ") are loaded");
  return path.string();
}

std::string text(mlt_properties props, const char* name) {
  const char* v = mlt_properties_get(props, name);
  return v ? v : "";
}

// The clip's own file: the producer the frame came from, or the one it is a cut of.
std::string clipFile(mlt_frame frame) {
  mlt_producer producer = mlt_frame_get_original_producer(frame);
  if (producer && mlt_producer_is_cut(producer)) producer = mlt_producer_cut_parent(producer);
  return producer ? text(MLT_PRODUCER_PROPERTIES(producer), "resource") : "";
}

// One parameter's value at the frame, read by MLT's own calls so that keyframe strings mean
// what the editors' panels mean by them; nothing for a parameter left unset.
bool frameValue(mlt_properties props, const ParamKey& p, int position, int length, int width,
                int height, FrameValue& out) {
  const char* name = p.key.c_str();
  const char* given = mlt_properties_get(props, name);
  if (!given || !*given || p.kind == ValueKind::path) return false;
  out.key = p.key;
  switch (p.kind) {
  case ValueKind::number:
    out.form = FrameValue::Form::number;
    out.x = mlt_properties_anim_get_double(props, name, position, length);
    return true;
  case ValueKind::point: {
    // As MLT's rectangles: pixels of the frame, or with '%' its fractions ("10% 50%").
    const mlt_rect r = mlt_properties_anim_get_rect(props, name, position, length);
    const bool fractions = std::strchr(given, '%') != nullptr;
    out.form = FrameValue::Form::point;
    out.x = fractions ? r.x * 100 : r.x * 100 / width;
    out.y = fractions ? r.y * 100 : r.y * 100 / height;
    return true;
  }
  case ValueKind::color: {
    const mlt_color c = mlt_properties_anim_get_color(props, name, position, length);
    char hex[16];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
    out.form = FrameValue::Form::text;
    out.text = hex;
    return true;
  }
  case ValueKind::choice:
  case ValueKind::toggle: {
    const char* v = mlt_properties_anim_get(props, name, position, length);
    out.form = FrameValue::Form::text;
    out.text = v ? v : given;
    return true;
  }
  case ValueKind::path:
    break;
  }
  return false;
}

void report(mlt_filter filter, ClipRenderer& renderer, int level, const std::string& message) {
  if (renderer.firstReport(message))
    mlt_log(MLT_FILTER_SERVICE(filter), level, "%s\n", message.c_str());
}

// The picture of a clip that has none (a sound file): a transparent frame of the size asked for,
// as MLT's own visualisers make one. Without it the consumer sees a test card and never asks the
// filter for an image.
int transparentImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width,
                     int* height, int /*writable*/) {
  if (*width <= 0 || *height <= 0) {
    mlt_profile profile =
        mlt_service_profile(MLT_PRODUCER_SERVICE(mlt_frame_get_original_producer(frame)));
    *width = profile ? profile->width : 0;
    *height = profile ? profile->height : 0;
  }
  if (*width <= 0 || *height <= 0) return 1;
  const int size = *width * *height * 4;
  auto* pixels = static_cast<uint8_t*>(mlt_pool_alloc(size));
  if (!pixels) return 1;
  std::memset(pixels, 0, static_cast<size_t>(size));
  mlt_frame_set_image(frame, pixels, size, mlt_pool_release);
  *image = pixels;
  *format = mlt_image_rgba;
  return 0;
}

int getImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
             int /*writable*/) {
  auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
  auto& renderer = *static_cast<ClipRenderer*>(filter->child);
  mlt_profile profile = mlt_service_profile(MLT_FILTER_SERVICE(filter));
  const bool noPicture =
      mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "sonotrace.blank") != 0;
  *format = mlt_image_rgba;
  if (const int got = mlt_frame_get_image(frame, image, format, width, height, 1); got != 0)
    return got;
  if (*format != mlt_image_rgba || *width <= 0 || *height <= 0) return 0; // nothing to draw on

  try {
    mlt_properties props = MLT_FILTER_PROPERTIES(filter);
    ClipSettings s;
    std::vector<FrameValue> values;
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    try {
      s.module = moduleFile(text(props, "module"));
      s.project = text(props, "project");
      s.pathGiven = mlt_properties_get(props, "path") != nullptr;
      s.path = text(props, "path");
      s.pathSvg = text(props, "path-svg");
      s.pathId = text(props, "path-id");
      const int position = mlt_filter_get_position(filter, frame);
      const int length = mlt_filter_get_length2(filter, frame);
      for (const ParamKey& p : renderer.parameters(s.module)) {
        FrameValue v;
        if (frameValue(props, p, position, length, *width, *height, v)) values.push_back(v);
      }
    } catch (...) {
      mlt_service_unlock(MLT_FILTER_SERVICE(filter));
      throw;
    }
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    s.audio = clipFile(frame);
    s.width = *width;
    s.height = *height;
    s.fpsNum = profile->frame_rate_num;
    s.fpsDen = profile->frame_rate_den > 0 ? profile->frame_rate_den : 1;
    if (profile->sample_aspect_num > 0 && profile->sample_aspect_den > 0) {
      s.aspectNum = profile->sample_aspect_num;
      s.aspectDen = profile->sample_aspect_den;
    }
    if (s.audio.empty()) {
      report(filter, renderer, MLT_LOG_ERROR, "the clip names no file to read the sound from");
      return 0;
    }
    // The frame's time in the clip's own file, whatever the clip's in-point.
    const int64_t at = mlt_frame_original_position(frame);
    const RgbaImage target{*image, *width, *height, noPicture};
    for (const std::string& refused : renderer.render(s, values, at, target))
      report(filter, renderer, MLT_LOG_WARNING, refused);
  } catch (const std::exception& e) {
    report(filter, renderer, MLT_LOG_ERROR, e.what());
  } catch (...) {
    report(filter, renderer, MLT_LOG_ERROR, "unexpected failure");
  }
  return 0;
}

mlt_frame process(mlt_filter filter, mlt_frame frame) {
  if (mlt_frame_is_test_card(frame)) {
    mlt_properties props = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(props, "test_image", 0);
    mlt_properties_set_int(props, "sonotrace.blank", 1); // nothing to copy in: a clear layer
    mlt_frame_push_get_image(frame, transparentImage);
  }
  mlt_frame_push_service(frame, filter);
  mlt_frame_push_get_image(frame, getImage);
  return frame;
}

void close(mlt_filter filter) {
  delete static_cast<ClipRenderer*>(filter->child);
  filter->child = nullptr;
  filter->close = nullptr;
  filter->parent.close = nullptr;
  mlt_service_close(&filter->parent);
}

// `-attach sonotrace:FILE` (or the factory's argument) names the project file.
void* create(mlt_profile, mlt_service_type, const char*, const void* arg) {
  mlt_filter filter = mlt_filter_new();
  if (!filter) return nullptr;
  auto* renderer = new (std::nothrow) ClipRenderer;
  if (!renderer) {
    mlt_filter_close(filter);
    return nullptr;
  }
  filter->child = renderer;
  filter->process = process;
  filter->close = close;
  if (arg)
    mlt_properties_set(MLT_FILTER_PROPERTIES(filter), "project", static_cast<const char*>(arg));
  return filter;
}

mlt_properties metadata(mlt_service_type, const char*, void*) {
  const std::string file = (ownFolder() / "filter_sonotrace.yml").string();
  return mlt_properties_parse_yaml(file.c_str());
}

} // namespace

extern "C" __attribute__((visibility("default"))) MLT_REPOSITORY {
  MLT_REGISTER(mlt_service_filter_type, kService, create);
  MLT_REGISTER_METADATA(mlt_service_filter_type, kService, metadata, nullptr);
}
