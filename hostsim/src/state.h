// The inside of one Host: its records and tables, what it serves, what it has handed out, and
// the guards through which every callback runs. Private to the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/records.h"
#include "hostsim/host.h"
#include "hostsim/resource.h"

namespace hostsim::detail {

// ---------------------------------------------------------------------------------------------
// Ledger: counts, faults, holdings, misuses

enum class Holding : int {
  stringTable,
  param,
  audio,
  suite,
  buffer,
  handle,
  lock,
  path,
  segmentPrep,
};
const char* holdingName(Holding kind);

struct Held {
  Holding kind;
  const void* key; // what identifies it; suites use `what` instead
  std::string what;
  uint64_t sequence;
  bool session = false; // kept by global set-up: counts once the effect is torn down
};

struct Fault {
  Op op;
  int64_t nth;
  phonarc::Err code;
};

class Ledger {
public:
  // Counts a call of op; answers the injected code for this call, or 0.
  phonarc::Err enter(Op op);
  int64_t calls(Op op) const { return calls_[static_cast<size_t>(op)]; }
  void resetCounts() { calls_.fill(0); }
  void failOn(Op op, int64_t nth, phonarc::Err code) { faults_.push_back({op, nth, code}); }
  void clearFaults() { faults_.clear(); }

  void acquire(Holding kind, const void* key, std::string what);
  // False when nothing of that kind and key is held.
  bool release(Holding kind, const void* key);
  bool releaseNamed(Holding kind, const std::string& what);
  bool holds(Holding kind, const void* key) const;
  int count(Holding kind, const void* key) const;
  void misuse(std::string what) { misuses_.push_back(std::move(what)); }

  uint64_t nextSequence() const { return sequence_; }
  void markSession(uint64_t fromSequence);
  void endSession();

  bool nothingHeld(bool setUp) const;
  std::string report(bool setUp) const;

private:
  std::array<int64_t, kOpCount> calls_{};
  std::vector<Fault> faults_;
  std::vector<Held> held_;
  std::vector<std::string> misuses_;
  uint64_t sequence_ = 0;
};

// ---------------------------------------------------------------------------------------------
// What the host hands out

struct StringTable {
  uint64_t cookie;
  struct HostState* owner;
  bool open = true;
  std::string group;
  std::vector<std::string> texts; // per id: the text after the first "=" of its key
};

// Only scalar members, so that the record stays standard-layout with every compiler and a
// handle converts back to its record.
struct MemoryBlock {
  void* block; // first: a MemHandle is the address of this pointer
  uint64_t cookie;
  struct HostState* owner;
  std::max_align_t* storage = nullptr; // owned
  uint64_t size;
  int32_t locks = 0;

  MemoryBlock() = default;
  MemoryBlock(const MemoryBlock&) = delete;
  MemoryBlock& operator=(const MemoryBlock&) = delete;
  ~MemoryBlock() { delete[] storage; }
};

// A MemHandle is &block; the host finds the record from it.
static_assert(std::is_standard_layout_v<MemoryBlock> && offsetof(MemoryBlock, block) == 0);

// The samples copied out for one fetchAudio, held until releaseAudio.
struct FetchedAudio {
  std::vector<int16_t> samples; // interleaved stereo
  int32_t frames = 0;
};

struct PathHandle {
  int32_t id;
  std::shared_ptr<const BezierPath> path;
};

struct SegmentPrep {
  const PathHandle* path;
  int32_t segment;
  ArcTable table;
};

// A span of memory the host knows to hold pixels (an image of a render or a made buffer).
struct PixelRegion {
  uint64_t bytes;
};

inline constexpr uint64_t kCookie = 0x6873696d486f7374; // "hsimHost"

struct HostState {
  uint64_t cookie = kCookie;
  phonarc::EffectMainFn effectMain = nullptr;

  phonarc::HostCallInfo info{};
  phonarc::HostReply reply{};
  phonarc::HostServices services{};
  phonarc::SuiteLocator locator{};
  phonarc::WorldSuite worldSuite{};
  phonarc::ColorParamSuite colorSuite{};
  phonarc::PathQuerySuite pathQuerySuite{};
  phonarc::PathDataSuite pathDataSuite{};
  phonarc::PreRenderCallbacks preRenderCallbacks{};
  phonarc::SmartRenderCallbacks smartRenderCallbacks{};

  // parameters
  std::vector<phonarc::ParamSlot> params;
  std::vector<phonarc::ParamSlot*> paramPointers;
  std::vector<phonarc::ParamSlot> declarations;
  std::function<void(int32_t, int32_t, phonarc::ParamSlot&)> valueSource;
  int32_t layerWidth = 100, layerHeight = 100;

  // strings and memory
  std::vector<std::unique_ptr<StringTable>> stringTables; // kept until the Host goes
  std::unordered_map<const void*, std::unique_ptr<MemoryBlock>> memory;

  // audio and paths
  std::shared_ptr<const AudioSource> audio;
  std::unordered_map<const void*, std::unique_ptr<FetchedAudio>> fetchedAudio;
  std::map<int32_t, std::shared_ptr<const BezierPath>> paths;
  std::unordered_map<const void*, std::unique_ptr<PathHandle>> pathHandles;
  std::unordered_map<const void*, std::unique_ptr<SegmentPrep>> segmentPreps;

  // images
  std::map<uintptr_t, PixelRegion> regions;
  std::unordered_map<const void*, std::unique_ptr<Image>> madeBuffers;
  Image* renderOutput = nullptr;
  Image* renderLayer = nullptr;
  bool layerOpaque = false;
  bool layerPixelsMissing = false;
  std::vector<Host::Segment>* segmentsOut = nullptr;

  uint64_t maxBufferBytes = uint64_t{1} << 30;
  int64_t maxAudioFrames = int64_t{1} << 25;

  // While registerModule runs PluginDataEntryFunction: where the callback records, and the
  // host pointer it must hand back.
  Registration* registering = nullptr;
  const void* registrationPointer = nullptr;

  std::function<phonarc::Err()> abort;
  std::function<phonarc::Err(int32_t, int32_t)> progress;

  Ledger ledger;
  bool recording = false;
  std::vector<CallRecord> callLog;
  std::vector<AudioRequest> audioRequests;
  std::vector<NewBufferRequest> newBufferRequests;
  std::vector<CompositeRequest> compositeRequests;
  std::vector<CheckoutRequest> checkoutRequests;

  HostState();
  void installTables();
  void ensureParamPositions(size_t count);
  void resetParamValues();
  void beginCommand();
  bool setUp() const { return info.globalHandle != nullptr; }

  void addRegion(const void* pixels, uint64_t bytes);
  void removeRegion(const void* pixels);
  // The depth of a descriptor whose pixels all lie inside one region; false (with a misuse
  // noted) for anything else.
  bool checkBuffer(const phonarc::PixelBuffer* buffer, Depth& depth, const char* op);

  void log(Op op, int32_t index, phonarc::Err result) {
    if (recording) callLog.push_back({op, index, result});
  }
};

// The thread's current host: set for the duration of each command (and by Host::Scope).
HostState*& currentHost();

// The host behind an effect handle: the current host when one is set (and the handle is its),
// otherwise a handle that carries this host's cookie.
HostState* resolve(phonarc::EffectRef effect);

// Runs a callback body on the resolved host: counts the call, applies an injected fault, turns
// an exception into a code, logs the call. No exception leaves. Operations that give something
// back run their body even when the call is made to fail, so a failing release still releases
// and the injected code is only its answer.
enum class OnFault { skipBody, runBody };

template <OnFault onFault, class Body>
phonarc::Err guardedCall(HostState* s, Op op, int32_t index, Body&& body) noexcept {
  if (s == nullptr) return kHostErrBadArgument;
  phonarc::Err code = kHostErrInternal;
  try {
    const phonarc::Err fault = s->ledger.enter(op);
    if (fault == 0 || onFault == OnFault::runBody) code = body(*s);
    if (fault != 0) code = fault;
  } catch (const std::bad_alloc&) {
    code = kHostErrOutOfMemory;
  } catch (const std::exception& e) {
    try {
      s->ledger.misuse(std::string(opName(op)) + ": host failure: " + e.what());
    } catch (...) {
    }
    code = kHostErrInternal;
  } catch (...) {
    code = kHostErrInternal;
  }
  try {
    s->log(op, index, code);
  } catch (...) {
  }
  return code;
}

template <class Body>
phonarc::Err guarded(HostState* s, Op op, int32_t index, Body&& body) noexcept {
  return guardedCall<OnFault::skipBody>(s, op, index, std::forward<Body>(body));
}

template <class Body>
phonarc::Err guardedRelease(HostState* s, Op op, int32_t index, Body&& body) noexcept {
  return guardedCall<OnFault::runBody>(s, op, index, std::forward<Body>(body));
}

// The same for operations that answer a value instead of a code: `failed` on a fault or a
// failure of the host.
template <class T, class Body>
T guardedValue(HostState* s, Op op, int32_t index, T failed, Body&& body) noexcept {
  if (s == nullptr) return failed;
  T result = failed;
  bool faulted = true;
  try {
    if (s->ledger.enter(op) == 0) {
      faulted = false;
      result = body(*s);
    }
  } catch (const std::exception& e) {
    try {
      s->ledger.misuse(std::string(opName(op)) + ": host failure: " + e.what());
    } catch (...) {
    }
    result = failed;
  } catch (...) {
    result = failed;
  }
  try {
    s->log(op, index, faulted ? 1 : 0);
  } catch (...) {
  }
  return result;
}

// The same for operations that answer nothing: a fault only counts, the body always runs.
template <class Body> void guardedVoid(HostState* s, Op op, int32_t index, Body&& body) noexcept {
  if (s == nullptr) return;
  try {
    const bool faulted = s->ledger.enter(op) != 0;
    body(*s);
    s->log(op, index, faulted ? 1 : 0);
  } catch (const std::exception& e) {
    try {
      s->ledger.misuse(std::string(opName(op)) + ": host failure: " + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
}

// Table fillers, one per concern.
void installStringOps(HostState& s);
void installMemoryOps(HostState& s);
void installParamOps(HostState& s);
void installAudioOps(HostState& s);
void installWorldOps(HostState& s);
void installPathOps(HostState& s);
void installRenderOps(HostState& s);
void installSuiteLocator(HostState& s);

// The segment receiver of the export (context = the HostState).
phonarc::Err addSegmentCallback(const uint8_t* argbColor, double width, double x0, double y0,
                                double x1, double y1, void* context);

} // namespace hostsim::detail
