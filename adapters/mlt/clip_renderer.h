// The effect rendered for an editor's clip, frame by frame, exactly as `sonotrace render` renders
// the clip's own file: the command's project reading and host set-up, and its frame renderer, one
// per render thread. Nothing here knows the editor: the filter hands in what it read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sonotrace::mlt {

// What a render is built from; frames with equal settings share one prepared render.
struct ClipSettings {
  std::string module;                // the module file
  std::string audio;                 // the clip's own file
  std::string project;               // a project file, or ""
  std::string path, pathSvg, pathId; // the path, as the command's flags take it ("" = unset)
  bool pathGiven = false;            // `path` was set, even to "" (no path)
  int32_t width = 0, height = 0;
  int64_t fpsNum = 0, fpsDen = 1;
  int32_t aspectNum = 1, aspectDen = 1;
  friend bool operator==(const ClipSettings&, const ClipSettings&) = default;
};

// One parameter's value at a frame, as the editor's own calls read it.
struct FrameValue {
  enum class Form { text, number, point };
  std::string key; // the command's name: "thickness", "inside-color", ...
  Form form = Form::text;
  std::string text;    // Form::text: as a flag takes it ("Analog dots", "#ff8000ff", "on")
  double x = 0, y = 0; // Form::number: x; Form::point: percent of the layer
};

// An 8-bit RGBA image (straight alpha), rows packed, as the editor hands it over.
struct RgbaImage {
  uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  bool transparent = false; // nothing to read: the clip has no picture
};

// How the editor's value of a parameter is read, by the parameter's type.
enum class ValueKind { number, point, color, choice, toggle, path };
struct ParamKey {
  std::string key; // the command's name
  ValueKind kind;
};

class ClipRenderer {
public:
  ClipRenderer();
  ~ClipRenderer();
  ClipRenderer(const ClipRenderer&) = delete;
  ClipRenderer& operator=(const ClipRenderer&) = delete;

  // Renders frame `frame` of the clip's file (frame k at k / fps seconds) over `image`, in place;
  // any number of threads at once. Values not in `values` come from the project, else the
  // module's defaults; a value the parameter cannot take is left out and named in the returned
  // lines. Throws std::exception with a one-line reason; `image` is then untouched.
  std::vector<std::string> render(const ClipSettings& settings,
                                  const std::vector<FrameValue>& values, int64_t frame,
                                  RgbaImage image);

  // The parameters `module` declares (the layer left out), read once per module file. Throws
  // std::exception when the module cannot be loaded.
  std::vector<ParamKey> parameters(const std::string& module);

  // True once for each distinct text: a fault seen on every frame is reported once.
  bool firstReport(const std::string& text);

private:
  struct Prepared;
  struct Worker;
  std::unique_ptr<Worker> takeWorker(const ClipSettings& settings);
  void giveBack(std::unique_ptr<Worker> worker);

  std::mutex mutex_;
  std::shared_ptr<const Prepared> prepared_; // for the settings last seen
  std::vector<std::unique_ptr<Worker>> idle_;
  std::set<std::string> reported_;
  std::map<std::string, std::vector<ParamKey>> parameters_; // by module file
};

} // namespace sonotrace::mlt
