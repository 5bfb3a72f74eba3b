// The stand-in host: one effect instance with its own records, serving every operation the
// module calls, keeping an account of everything it hands out and failing any operation on
// request. A Host is used by one thread at a time; many Hosts over one Module may run at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/records.h"
#include "hostsim/audio.h"
#include "hostsim/image.h"
#include "hostsim/module.h"
#include "hostsim/path.h"

namespace hostsim {

// Codes the host answers on its own behalf (the module passes them back unchanged).
inline constexpr phonarc::Err kHostErrOutOfMemory = 4;
inline constexpr phonarc::Err kHostErrBadIndex = 7001;    // no such parameter, segment, ...
inline constexpr phonarc::Err kHostErrBadArgument = 7002; // null, unknown or mismatched argument
inline constexpr phonarc::Err kHostErrUnsupported = 7003; // format, rate, mode the host lacks
inline constexpr phonarc::Err kHostErrInternal = 7004;    // the host itself failed (exception)

// Every host operation the module can call.
enum class Op : int {
  fetchParam,
  releaseParam,
  declareParam,
  checkAbort,
  reportProgress,
  fetchAudio,
  releaseAudio,
  audioSamples,
  openStringTable,
  lookUpString,
  closeStringTable,
  copyPixels,
  fillPixels,
  releaseBuffer,
  compositeRect,
  newHandle,
  lockHandle,
  unlockHandle,
  disposeHandle,
  squareRoot,
  formatText,
  copyText,
  obtainSuite,
  returnSuite,
  newBuffer,
  disposeBuffer,
  bufferPixelFormat,
  floatColorOf,
  fetchPath,
  givePathBack,
  pathIsOpen,
  pathSegmentCount,
  prepareSegment,
  segmentLength,
  pointAtDistance,
  releaseSegmentPrep,
  checkoutLayer,
  checkoutLayerPixels,
  checkoutOutput,
  addSegment,
};
inline constexpr int kOpCount = static_cast<int>(Op::addSegment) + 1;
const char* opName(Op op);
// Every Op, in declaration order (for sweeps).
const std::vector<Op>& allOps();

// One call as the log records it (see recordCalls).
struct CallRecord {
  Op op;
  int32_t index;       // parameter index, string id, segment, path id; -1 where none applies
  phonarc::Err result; // the code answered; for ops returning no code: 0, or 1 when faulted
};

struct AudioRequest {
  int32_t index, start, duration;
  uint32_t timeScale;
  int64_t firstFrame; // first sample frame of the window (may be negative)
  int32_t frames;     // frames delivered
};

struct NewBufferRequest {
  int32_t width, height, clear;
  uint32_t formatCode;
};

struct CompositeRequest {
  int32_t quality, modeFlags, field;
  phonarc::Rect sourceRect; // as passed (the whole source when null)
  phonarc::CompositeMode mode;
  bool maskGiven;
  int32_t targetX, targetY;
};

struct CheckoutRequest {
  int32_t index, checkoutId;
  phonarc::RenderRequest request;
  int32_t time, timeStep;
  uint32_t timeScale;
};

namespace detail {
struct HostState;
}

class Host {
public:
  explicit Host(const Module& module); // the Module must outlive the Host
  ~Host();
  Host(Host&&) noexcept;
  Host& operator=(Host&&) noexcept;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The records handed to every command, filled with every operation and table.
  phonarc::HostCallInfo& info();
  phonarc::HostReply& reply();

  // Makes this Host the thread's current host while the scope lives, for calls into module
  // routines made directly by in-process tests; every command does this by itself.
  class Scope {
  public:
    explicit Scope(detail::HostState* state);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    detail::HostState* previous_;
  };
  [[nodiscard]] Scope scope();

  // --- commands ------------------------------------------------------------------------------
  // A raw call of EffectMainExtra with the host's records and parameter array.
  phonarc::Err command(int32_t code, phonarc::PixelBuffer* output, void* extra);
  phonarc::Err about();
  phonarc::Err globalSetup();
  phonarc::Err paramsSetup(); // then initialises every param() from its declaration
  phonarc::Err globalTeardown();
  std::string message() const; // messageText

  // --- parameters ----------------------------------------------------------------------------
  // Copies of the declared slots, in position order (index 0 = position 1).
  const std::vector<phonarc::ParamSlot>& declarations() const;
  // The value served for a position at every time (0 = the effect's layer, whose value area the
  // renders fill with the layer image). Positions 0..16 always exist; more if declared.
  phonarc::ParamSlot& param(int32_t index);
  // Fills the slot per fetch after it was copied from param(index) (keyframes).
  void setValueSource(std::function<void(int32_t index, int32_t time, phonarc::ParamSlot& slot)>);
  // Layer size [pixels] against which point defaults (percent) become positions; 100 x 100
  // until set, so percent equals pixels. Setting it re-derives the point values.
  void setLayerSize(int32_t width, int32_t height);

  // --- what the host serves ------------------------------------------------------------------
  void setAudio(AudioClip clip);
  void setAudio(std::shared_ptr<const AudioSource> source); // shared between Hosts
  void clearAudio();                         // fetchAudio then answers success with no audio
  void addPath(int32_t id, BezierPath path); // the "Path" parameter's pathId selects it
  void setFrame(int32_t frameTime, int32_t frameStep, uint32_t timeScale, int32_t layerFrameStep);
  // Largest allowed buffer [bytes] and audio window [frames]; beyond, the host answers 4.
  void setLimits(uint64_t maxBufferBytes, int64_t maxAudioFrames);

  // Pixels: fillPixels takes 8-bit colour to the buffer's depth (v * full / 255, rounded half
  // up); compositeRect lays the source over the target straight-alpha source-over,
  //   a = as + ad (1 - as),  c = (cs as + cd ad (1 - as)) / a,
  // with as scaled by `opacity` / 255 at 8 bits and `opacityDeep` / 32768 at 16 and 32 bits;
  // integer channels round half up and clamp to the full scale (255, 32768), float channels are
  // stored as computed. The host refuses (7002) any buffer whose pixels are not memory it handed
  // out: the images of the running render and the buffers made by newBuffer.

  // --- renders -------------------------------------------------------------------------------
  // Command 11; `layer` is the effect's own input (parameter 0), may be null.
  phonarc::Err renderClassic(Image& output, Image* layer);
  // Command 23; checkoutLayer answers the layer's rect (the wanted rect without a layer).
  phonarc::Err preRender(phonarc::ClipRect wanted, phonarc::PreRenderOutput& out, Image* layer);
  // Command 24; checkoutLayerPixels answers the layer (an error code without one).
  phonarc::Err smartRender(Image& output, Image* layer);
  void setLayerOpaque(bool opaque);         // CheckoutResult::opaque
  void setLayerPixelsMissing(bool missing); // checkoutLayerPixels: success, no buffer

  struct Segment {
    phonarc::Pixel8 color;
    double width, x0, y0, x1, y1;
  };
  // Command 17, kind 2; appends what the module sends to `out`.
  phonarc::Err exportSegments(std::vector<Segment>& out);

  // --- control -------------------------------------------------------------------------------
  void setAbort(std::function<phonarc::Err()> abort); // default: go on
  void setProgress(std::function<phonarc::Err(int32_t done, int32_t total)> progress);

  // --- accounting ----------------------------------------------------------------------------
  // Held: string tables, parameters, audio, paths, suites, buffers, memory handles and their
  // locks, segment preparations. What a successful global set-up keeps (the GlobalBlock handle
  // and the string table) counts only once the effect is torn down. A misuse of an operation
  // that answers no code (unlocking what is not locked, disposing twice, ...) also counts.
  bool nothingHeld() const;
  std::string heldReport() const; // one line per holding or misuse, for test messages
  int64_t calls(Op op) const;     // since construction or resetCounts()
  void resetCounts();
  // The calls of the last command, in order, once enabled (off by default: renders are long).
  void recordCalls(bool on);
  const std::vector<CallRecord>& callLog() const;
  // Requests of the last command.
  const std::vector<AudioRequest>& audioRequests() const;
  const std::vector<NewBufferRequest>& newBufferRequests() const;
  const std::vector<CompositeRequest>& compositeRequests() const;
  const std::vector<CheckoutRequest>& checkoutRequests() const;

  // --- faults --------------------------------------------------------------------------------
  // The nth call (from 1, since resetCounts) of op fails with code: operations returning a
  // pointer answer null, squareRoot NaN, formatText -1 writing nothing, checkAbort and
  // reportProgress answer code; void operations still act and only count. A failing release
  // still gives the thing back (the code is only its answer), so nothing stays held.
  void failOn(Op op, int64_t nth, phonarc::Err code);
  void clearFaults();

private:
  std::unique_ptr<detail::HostState> state_;
};

} // namespace hostsim
