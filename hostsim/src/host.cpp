// The Host: its records and tables, the suite locator, the current-host rule, the commands and
// the scripted renders.
#include "hostsim/host.h"

#include <cstring>
#include <string>

#include "declare/params.h"
#include "state.h"

namespace hostsim {
namespace detail {

// Returns a reference to the calling thread's own slot, so Scope can both set it and put it back.
// The suite callbacks take no effect handle and find their host here, while the other callbacks
// pass their handle through resolve. The slot starts null on each thread, so a thread the module
// starts itself sees no current host.
HostState*& currentHost() {
  thread_local HostState* current = nullptr;
  return current;
}

// While a host is current on this thread, its own handle is the one accepted, and it is compared
// by address without being read. With no current host, the handle is dereferenced to test the
// cookie, so it must be null or point to readable memory.
HostState* resolve(phonarc::EffectRef effect) {
  if (HostState* current = currentHost()) return effect == current ? current : nullptr;
  auto* s = static_cast<HostState*>(effect);
  return s != nullptr && s->cookie == kCookie ? s : nullptr;
}

namespace {

// Builds the key a suite is recorded under, which also reads well in messages: name Foo and
// version 2 give "Foo" v2, quotes included. Obtain and return must build it the same way, or a
// return would not find its holding.
std::string suiteKey(const char* name, int32_t version) {
  std::string key(1, '"');
  key.append(name).append("\" v").append(std::to_string(version));
  return key;
}

// Name and version must both match exactly; a newer or older version of a known suite gives null.
// The tables are members of the HostState, so the pointers last as long as it does. The name must
// not be null, as it goes straight into a std::string.
const void* suiteTable(HostState& s, const char* name, int32_t version) {
  const std::string n = name;
  if (n == phonarc::kWorldSuiteName && version == phonarc::kWorldSuiteVersion) return &s.worldSuite;
  if (n == phonarc::kColorSuiteName && version == phonarc::kColorSuiteVersion) return &s.colorSuite;
  if (n == phonarc::kPathQuerySuiteName && version == phonarc::kPathSuiteVersion)
    return &s.pathQuerySuite;
  if (n == phonarc::kPathDataSuiteName && version == phonarc::kPathSuiteVersion)
    return &s.pathDataSuite;
  return nullptr;
}

phonarc::Err obtainSuite(const char* name, int32_t version, const void** outTable) {
  return guarded(currentHost(), Op::obtainSuite, version, [&](HostState& s) -> phonarc::Err {
    // The out pointer is tested first and then cleared, so a request refused for its name or
    // version leaves null there and not a stale table.
    if (outTable == nullptr) return kHostErrBadArgument;
    *outTable = nullptr;
    if (name == nullptr) return kHostErrBadArgument;
    const void* table = suiteTable(s, name, version);
    if (table == nullptr) return kHostErrUnsupported;
    // Recorded only once the table is known to exist, so a refused request leaves nothing to
    // return.
    s.ledger.acquire(Holding::suite, nullptr, suiteKey(name, version));
    *outTable = table;
    return 0;
  });
}

phonarc::Err returnSuite(const char* name, int32_t version) {
  return guardedRelease(currentHost(), Op::returnSuite, version, [&](HostState& s) -> phonarc::Err {
    if (name == nullptr) return kHostErrBadArgument;
    // The key holds the version too, so returning version 1 after obtaining version 2 counts as
    // misuse. It is noted in the ledger as well as reported by the error code, which a module may
    // ignore.
    if (!s.ledger.releaseNamed(Holding::suite, suiteKey(name, version))) {
      s.ledger.misuse("returnSuite of " + suiteKey(name, version) + ", not obtained");
      return kHostErrBadArgument;
    }
    return 0;
  });
}

} // namespace

void installSuiteLocator(HostState& s) {
  s.locator.obtainSuite = obtainSuite;
  s.locator.returnSuite = returnSuite;
}

HostState::HostState() {
  installTables();
}

// The info block points at members of this same object, and the effect handle is the object
// itself. A HostState must therefore stay at one address for its whole life.
void HostState::installTables() {
  info.services = &services;
  info.suiteLocator = &locator;
  info.effectHandle = this;
  info.renderQuality = 1;
  info.frameTime = 0;
  info.frameStep = 1;
  info.layerFrameStep = 1;
  info.timeScale = 30;
  // Both scales and the pixel aspect start as the ratio 1/1, so no denominator is left at zero.
  info.scaleXNum = info.scaleYNum = info.pixelAspectNum = 1;
  info.scaleXDen = info.scaleYDen = info.pixelAspectDen = 1;
  installStringOps(*this);
  installMemoryOps(*this);
  installParamOps(*this);
  installAudioOps(*this);
  installWorldOps(*this);
  installPathOps(*this);
  installRenderOps(*this);
  installSuiteLocator(*this);
  // Room for the effect's positions before its parameter set-up has declared them.
  ensureParamPositions(phonarc::kParamCount);
  // Position 0 is the effect's own layer and is not among the declarations, so its type is set
  // here for commands that run before any parameter set-up.
  params[0].paramType = phonarc::ParamType::layer;
}

// Empties the per-command logs before the module runs, so afterwards they describe the latest
// command alone. The ledger's counts and faults are not touched here.
void HostState::beginCommand() {
  callLog.clear();
  audioRequests.clear();
  newBufferRequests.clear();
  compositeRequests.clear();
  checkoutRequests.clear();
}

} // namespace detail

using detail::HostState;

// Remembers the host that was current before, so scopes nest: a command to one host made inside
// another's scope gives the thread back to the outer host.
Host::Scope::Scope(HostState* state) : previous_(detail::currentHost()) {
  detail::currentHost() = state;
}
// Restores the slot of the thread it runs on, so a scope must end on the thread that began it, and
// nested scopes in reverse order. As a destructor it also runs when an exception leaves command().
Host::Scope::~Scope() {
  detail::currentHost() = previous_;
}
Host::Scope Host::scope() {
  return Scope(state_.get());
}

// Copies only the entry point, not the Module. The Module must outlive the Host, because its
// destructor closes the library that the pointer leads into. A moved-from Module has a null entry
// point and is refused here.
Host::Host(const Module& module) : state_(std::make_unique<HostState>()) {
  if (module.effectMain() == nullptr) throw HostError("host: the module has no entry point");
  state_->effectMain = module.effectMain();
}
Host::~Host() = default;
// Moving hands over the pointer to the HostState and leaves the state in place, so the addresses
// stored in its info block stay right. The moved-from Host has no state, and its methods must not
// be called.
Host::Host(Host&&) noexcept = default;
Host& Host::operator=(Host&&) noexcept = default;

phonarc::HostCallInfo& Host::info() {
  return state_->info;
}
phonarc::HostReply& Host::reply() {
  return state_->reply;
}

// The one path into the module, which the set-up, render and query methods share. The scope makes
// this host current for the call, so its suite callbacks find it and the handles of other hosts
// are refused.
phonarc::Err Host::command(int32_t code, phonarc::PixelBuffer* output, void* extra) {
  HostState& s = *state_;
  Scope scope(&s);
  s.beginCommand();
  // Read before the call, to mark where this command's own holdings begin.
  const uint64_t firstHolding = s.ledger.nextSequence();
  // The pointer array stays valid throughout the call because declareParam adds to the
  // declarations and leaves params alone; resizing waits until paramsSetup has the command behind
  // it.
  const phonarc::Err result =
      s.effectMain(code, &s.info, &s.reply, s.paramPointers.data(), output, extra);
  // What a successful global set-up keeps belongs to the effect until its tear-down.
  if (code == static_cast<int32_t>(phonarc::CommandCode::globalSetup) && result == 0)
    s.ledger.markSession(firstHolding);
  // Done after the call, so that releases made during tear-down come first, and whatever the
  // result, unlike the set-up case above.
  if (code == static_cast<int32_t>(phonarc::CommandCode::globalTeardown)) s.ledger.endSession();
  return result;
}

phonarc::Err Host::about() {
  return command(static_cast<int32_t>(phonarc::CommandCode::about), nullptr, nullptr);
}
phonarc::Err Host::globalSetup() {
  return command(static_cast<int32_t>(phonarc::CommandCode::globalSetup), nullptr, nullptr);
}
phonarc::Err Host::paramsSetup() {
  state_->declarations.clear(); // a new set-up declares everything afresh
  const phonarc::Err result =
      command(static_cast<int32_t>(phonarc::CommandCode::paramsSetup), nullptr, nullptr);
  // Must follow the command, since the declarations arrive during it. It runs even when the
  // command fails, and replaces values set earlier through param() at the declared positions.
  state_->resetParamValues();
  return result;
}
phonarc::Err Host::globalTeardown() {
  return command(static_cast<int32_t>(phonarc::CommandCode::globalTeardown), nullptr, nullptr);
}

// The length is bounded by the buffer's size, so a text the module left unterminated is not read
// past its end.
std::string Host::message() const {
  const char* text = state_->reply.messageText;
  return std::string(text, strnlen(text, phonarc::kMessageTextSize));
}

const std::vector<phonarc::ParamSlot>& Host::declarations() const {
  return state_->declarations;
}

// Position 0 is the layer, and the first declared parameter is at 1. Positions exist up to
// kParamCount even before set-up, so an index in range need not have been declared.
phonarc::ParamSlot& Host::param(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= state_->params.size())
    throw std::out_of_range("host: no parameter at position " + std::to_string(index));
  return state_->params[static_cast<size_t>(index)];
}

// The source is applied by fetchParam to the copy it hands out. The slots passed directly with
// each command do not go through it.
void Host::setValueSource(
    std::function<void(int32_t index, int32_t time, phonarc::ParamSlot& slot)> source) {
  state_->valueSource = std::move(source);
}

void Host::setLayerSize(int32_t width, int32_t height) {
  HostState& s = *state_;
  s.layerWidth = width;
  s.layerHeight = height;
  // Only the points depend on the layer size: re-derive them, keep every other value.
  std::vector<phonarc::ParamSlot> kept(s.params.begin(), s.params.end());
  // Resets every declared value, not just the points, which is why the slots were copied first.
  s.resetParamValues();
  // Puts back all but the points. A point set by hand through param() thus returns to its declared
  // default, scaled to the new size.
  for (size_t i = 0; i < kept.size() && i < s.params.size(); ++i)
    if (s.params[i].paramType != phonarc::ParamType::point) s.params[i] = kept[i];
}

void Host::setAudio(AudioClip clip) {
  state_->audio = std::make_shared<const AudioClip>(std::move(clip));
}
void Host::setAudio(std::shared_ptr<const AudioSource> source) {
  state_->audio = std::move(source);
}
void Host::clearAudio() {
  state_->audio.reset();
}

// An id already in use gets the new path. The old one lives on for as long as something else
// shares it.
void Host::addPath(int32_t id, BezierPath path) {
  state_->paths[id] = std::make_shared<const BezierPath>(std::move(path));
}

void Host::setFrame(int32_t frameTime, int32_t frameStep, uint32_t timeScale,
                    int32_t layerFrameStep) {
  state_->info.frameTime = frameTime;
  state_->info.frameStep = frameStep;
  state_->info.timeScale = timeScale;
  state_->info.layerFrameStep = layerFrameStep;
}

void Host::setLimits(uint64_t maxBufferBytes, int64_t maxAudioFrames) {
  state_->maxBufferBytes = maxBufferBytes;
  state_->maxAudioFrames = maxAudioFrames;
}

namespace {

// Puts the images of one render where the callbacks find them, and takes them away again.
class RenderImages {
public:
  // Must be built before the command and outlive it. The layer's buffer goes into parameter 0,
  // where the module meets it both in the pointer array and through fetchParam; with no layer, an
  // empty buffer takes its place.
  RenderImages(HostState& s, Image* output, Image* layer) : s_(s) {
    s.renderOutput = output;
    s.renderLayer = layer;
    add(output);
    add(layer);
    s.params[0].u.layer = layer != nullptr ? layer->buffer() : phonarc::PixelBuffer{};
  }
  // The zero-row marks are dropped while the image pointers are still set, and those are cleared
  // afterwards. Parameter 0 is wiped last, so no later command sees pixels of an image that may be
  // gone.
  ~RenderImages() {
    // The module had the pixels: any row may hold anything now.
    for (Image* image : {s_.renderOutput, s_.renderLayer})
      if (image != nullptr) image->forgetZeroRows();
    for (const void* p : added_) s_.removeRegion(p);
    s_.renderOutput = nullptr;
    s_.renderLayer = nullptr;
    std::memset(&s_.params[0].u, 0, sizeof s_.params[0].u);
  }
  // A copy would remove the same regions a second time.
  RenderImages(const RenderImages&) = delete;
  RenderImages& operator=(const RenderImages&) = delete;

private:
  // Skips a missing image, such as the output in preRender, and one without pixels, so added_
  // lists exactly the regions to remove.
  void add(Image* image) {
    if (image == nullptr || image->buffer().pixels == nullptr) return;
    const void* p = image->buffer().pixels;
    // Both factors are widened before multiplying: a stride of 40000 by 60000 rows is 2400000000,
    // too large for a signed 32-bit product.
    s_.addRegion(p, uint64_t(image->rowStride()) * uint64_t(image->height()));
    added_.push_back(p);
  }
  HostState& s_;
  std::vector<const void*> added_;
};

} // namespace

phonarc::Err Host::renderClassic(Image& output, Image* layer) {
  RenderImages images(*state_, &output, layer);
  return command(static_cast<int32_t>(phonarc::CommandCode::render), &output.buffer(), nullptr);
}

phonarc::Err Host::preRender(phonarc::ClipRect wanted, phonarc::PreRenderOutput& out,
                             Image* layer) {
  // No output image at this stage: the module answers through the record. The request and the
  // record are locals, valid only until the command returns.
  RenderImages images(*state_, nullptr, layer);
  phonarc::RenderRequest request{};
  request.wantedRect = wanted;
  phonarc::PreRenderRecord record{&request, &out, &state_->preRenderCallbacks};
  return command(static_cast<int32_t>(phonarc::CommandCode::preRender), nullptr, &record);
}

// The output is not passed as an argument, as it is in renderClassic; it is reached through the
// callbacks in the record.
phonarc::Err Host::smartRender(Image& output, Image* layer) {
  RenderImages images(*state_, &output, layer);
  phonarc::SmartRenderRecord record{nullptr, &state_->smartRenderCallbacks};
  return command(static_cast<int32_t>(phonarc::CommandCode::smartRender), nullptr, &record);
}

void Host::setLayerOpaque(bool opaque) {
  state_->layerOpaque = opaque;
}
void Host::setLayerPixelsMissing(bool missing) {
  state_->layerPixelsMissing = missing;
}

phonarc::Err Host::exportSegments(std::vector<Segment>& out) {
  phonarc::QueryRecord query{};
  query.queryKind = 2;
  query.sink = {state_.get(), detail::addSegmentCallback};
  // The sink carries the host's state, not the vector, so the vector is parked here for the length
  // of the query. It is not emptied first, so earlier contents stay.
  state_->segmentsOut = &out;
  const phonarc::Err result =
      command(static_cast<int32_t>(phonarc::CommandCode::query), nullptr, &query);
  state_->segmentsOut = nullptr;
  return result;
}

void Host::setAbort(std::function<phonarc::Err()> abort) {
  state_->abort = std::move(abort);
}
void Host::setProgress(std::function<phonarc::Err(int32_t done, int32_t total)> progress) {
  state_->progress = std::move(progress);
}

bool Host::nothingHeld() const {
  return state_->ledger.nothingHeld(state_->setUp());
}
std::string Host::heldReport() const {
  return state_->ledger.report(state_->setUp());
}
int64_t Host::calls(Op op) const {
  return state_->ledger.calls(op);
}
void Host::resetCounts() {
  state_->ledger.resetCounts();
}
void Host::recordCalls(bool on) {
  state_->recording = on;
}
// This is the live log, which the next command empties. Copy it to compare two commands.
const std::vector<CallRecord>& Host::callLog() const {
  return state_->callLog;
}
const std::vector<AudioRequest>& Host::audioRequests() const {
  return state_->audioRequests;
}
const std::vector<NewBufferRequest>& Host::newBufferRequests() const {
  return state_->newBufferRequests;
}
const std::vector<CompositeRequest>& Host::compositeRequests() const {
  return state_->compositeRequests;
}
const std::vector<CheckoutRequest>& Host::checkoutRequests() const {
  return state_->checkoutRequests;
}

// Starting a command does not clear faults, so one can be armed before the command it is meant
// for.
void Host::failOn(Op op, int64_t nth, phonarc::Err code) {
  state_->ledger.failOn(op, nth, code);
}
void Host::clearFaults() {
  state_->ledger.clearFaults();
}

} // namespace hostsim
