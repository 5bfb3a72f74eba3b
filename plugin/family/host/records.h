// The binary boundary between the module and its host: every record the two exchange, laid out
// byte for byte as the host defines them (64-bit, little-endian, 8-byte pointers), and the C
// signatures of every host operation. Bytes that no field names belong to the host; they are
// kept as `reserved` arrays so that the offsets can be checked, and the module never reads them.
//
// The stand-in host includes this header too: both sides of the boundary use one declaration.
#pragma once

#include <cstddef>
#include <cstdint>

namespace phonarc {

using Err = int32_t;      // 0 = success; anything else passes back unchanged
using EffectRef = void*;  // HostCallInfo::effectHandle
using MemHandle = void**; // a host memory handle: the address of a pointer to the block

// Codes the module produces itself; every other non-zero code is the host's.
inline constexpr Err kErrNone = 0;
inline constexpr Err kErrOutOfMemory = 4;
inline constexpr Err kErrBadCallbackParam = 516; // no such service table, or an unknown depth
inline constexpr Err kErrNoPath = 43962;         // 0xABBA, internal to the path walk

// ---------------------------------------------------------------------------------------------
// Pixels and rectangles

// Straight (not premultiplied) alpha, stored alpha, red, green, blue.
struct Pixel8 {
  uint8_t alpha, red, green, blue;
};
struct Pixel16 { // full scale 32768, not 65535
  uint16_t alpha, red, green, blue;
};
struct PixelF {
  float alpha, red, green, blue;
};

// left, top, right, bottom [pixels]; right and bottom are exclusive. The host's `Rect` has the
// same layout.
struct ClipRect {
  int32_t left, top, right, bottom;
};
using Rect = ClipRect;

// Pixel-format codes: four ASCII bytes in memory order, read as a little-endian uint32.
inline constexpr uint32_t kFormat8 = 0x62677261;  // "argb", Pixel8
inline constexpr uint32_t kFormat16 = 0x36317876; // "vx16", Pixel16
inline constexpr uint32_t kFormat32 = 0x32337876; // "vx32", PixelF

// ---------------------------------------------------------------------------------------------
// Commands

enum class CommandCode : int32_t {
  about = 0,
  globalSetup = 1,
  globalTeardown = 3,
  paramsSetup = 4,
  render = 11,
  query = 17,
  preRender = 23,
  smartRender = 24,
};

// ---------------------------------------------------------------------------------------------
// Images

struct PixelBuffer {
  uint8_t reserved0[0x18];
  void* pixels;        // first pixel of row 0
  int32_t rowStride;   // [bytes] from one row to the next; may exceed width * pixel size
  int32_t width;       // [pixels]
  int32_t height;      // [rows]
  ClipRect activeRect; // the area the host asks for, in this buffer's pixels
  uint8_t reserved1[0x68 - 0x3C];
  int32_t layerOffsetX; // layer position of column 0
  int32_t layerOffsetY; // layer position of row 0
  int32_t reserved2;
  int32_t reserved3; // a layer parameter's definition sets this to -1
};

// ---------------------------------------------------------------------------------------------
// Parameters

enum class ParamType : int32_t {
  layer = 0,
  intSlider = 1,
  fixedSlider = 2,
  checkbox = 4,
  color = 5,
  point = 6,
  popup = 7,
  floatSlider = 10,
  path = 12,
};

// Signed 16.16 fixed point.
using Fixed = int32_t;

struct LayerValue { // in a definition only `defaultLayer` is set
  uint8_t reserved[0x74];
  int32_t defaultLayer;
};

struct IntSliderValue {
  int32_t value;
  char valueText[32];
  char valueCaption[32];
  int32_t validMin, validMax, sliderMin, sliderMax, defaultValue;
};

struct FixedSliderValue {
  Fixed value;
  char valueText[32];
  char valueCaption[32];
  Fixed validMin, validMax, sliderMin, sliderMax, defaultValue;
  int16_t precision; // decimals shown
  int16_t displayFlags;
};

struct CheckboxValue {
  int32_t value; // on when the low byte is non-zero
  uint8_t defaultValue;
  uint8_t reserved[3];
  const char* label; // text shown beside the box
};

struct ColorValue {
  Pixel8 value;
  Pixel8 defaultValue;
};

struct PointValue { // percent of the layer's size in a definition
  Fixed x, y;
  uint8_t reserved[3];
  uint8_t reserved43; // 0
  Fixed defaultX, defaultY;
};

struct PopupValue {
  int32_t value; // 1-based choice
  int16_t choiceCount;
  int16_t defaultValue;
  const char* choices; // "a|b|c"
};

struct FloatSliderValue {
  double value;
  uint8_t reserved[8];
  char valueCaption[32];
  float validMin, validMax, sliderMin, sliderMax, defaultValue;
  int16_t precision;
  int16_t displayFlags;
};

struct PathValue {
  int32_t pathId; // 0 = no path chosen
  int32_t reserved;
  int32_t defaultPath; // 2 in the definition
};

union ParamValue {
  PixelBuffer layer; // the layer's image when fetched
  LayerValue layerDef;
  IntSliderValue intSlider;
  FixedSliderValue fixedSlider;
  CheckboxValue checkbox;
  ColorValue color;
  PointValue point;
  PopupValue popup;
  FloatSliderValue floatSlider;
  PathValue path;
  uint8_t raw[120];
};

struct ParamSlot {
  int32_t reserved0;
  int32_t reserved1;
  int16_t reserved2;
  int16_t reserved3;
  ParamType paramType;
  char name[32]; // zero-terminated display name
  int32_t reserved4;
  uint8_t reserved5[4];
  ParamValue u;
};

// ---------------------------------------------------------------------------------------------
// Host operations (C linkage, the platform's default calling convention)

extern "C" {
using FetchParamFn = Err (*)(EffectRef, int32_t index, int32_t time, int32_t timeStep,
                             uint32_t timeScale, ParamSlot* slot);
using ReleaseParamFn = Err (*)(EffectRef, ParamSlot* slot);
using DeclareParamFn = Err (*)(EffectRef, int32_t position, const ParamSlot* slot);
using CheckAbortFn = Err (*)(EffectRef);
using ReportProgressFn = Err (*)(EffectRef, int32_t done, int32_t total);
using FetchAudioFn = Err (*)(EffectRef, int32_t index, int32_t start, int32_t duration,
                             uint32_t timeScale, uint32_t rate16_16, int32_t bytesPerSample,
                             int32_t channels, int32_t sampleFormat, void** outAudio);
using ReleaseAudioFn = Err (*)(EffectRef, void* audio);
using AudioSamplesFn = Err (*)(EffectRef, const void* audio, const void** outSamples,
                               int32_t* outFrames, uint32_t* outRate, int32_t* outBytes,
                               int32_t* outChannels, int32_t* outFormat);
using OpenStringTableFn = Err (*)(void** tableVariable, int32_t flags);
using LookUpStringFn = const char* (*)(void* table, int32_t id, int32_t, int32_t);
using CloseStringTableFn = void (*)(void** tableVariable);

struct CompositeMode;
using CopyPixelsFn = Err (*)(EffectRef, PixelBuffer* source, PixelBuffer* target,
                             const Rect* sourceRect, const Rect* targetRect);
using FillPixelsFn = Err (*)(EffectRef, const uint8_t* argbColor, const Rect* rect,
                             PixelBuffer* buffer);
using ReleaseBufferFn = Err (*)(EffectRef, PixelBuffer* buffer);
using CompositeRectFn = Err (*)(EffectRef, int32_t quality, int32_t modeFlags, int32_t field,
                                const Rect* sourceRect, PixelBuffer* source,
                                const CompositeMode* mode, void* mask, int32_t targetX,
                                int32_t targetY, PixelBuffer* target);
using NewHandleFn = MemHandle (*)(uint64_t size);
using LockHandleFn = void* (*)(MemHandle);
using UnlockHandleFn = void (*)(MemHandle);
using DisposeHandleFn = void (*)(MemHandle);
using SquareRootFn = double (*)(double);
using FormatTextFn = int32_t (*)(char* destination, const char* format, ...);
using CopyTextFn = char* (*)(char* destination, const char* text);

using ObtainSuiteFn = Err (*)(const char* name, int32_t version, const void** outTable);
using ReturnSuiteFn = Err (*)(const char* name, int32_t version);

// "RQ World Suite" v2
using NewBufferFn = Err (*)(EffectRef, int32_t width, int32_t height, int32_t clear,
                            uint32_t formatCode, PixelBuffer* out);
using DisposeBufferFn = Err (*)(EffectRef, PixelBuffer* buffer);
using BufferPixelFormatFn = Err (*)(const PixelBuffer* buffer, uint32_t* outFormatCode);
// "RQ ColorParamSuite" v1
using FloatColorOfFn = Err (*)(EffectRef, const ParamSlot* colorSlot, PixelF* out);
// "RQ Path Query Suite" v1
using FetchPathFn = Err (*)(EffectRef, int32_t pathId, int32_t time, int32_t timeStep,
                            uint32_t timeScale, void** outPath);
using GivePathBackFn = Err (*)(EffectRef, int32_t pathId, int32_t changed, void* path);
// "RQ Path Data Suite" v1
using PathIsOpenFn = Err (*)(EffectRef, void* path, uint8_t* outOpen);
using PathSegmentCountFn = Err (*)(EffectRef, void* path, int32_t* outCount);
using PrepareSegmentFn = Err (*)(EffectRef, void* path, int32_t segment, int32_t resolution,
                                 void** outPrep);
using SegmentLengthFn = Err (*)(EffectRef, void* path, int32_t segment, void* prep,
                                double* outLength);
using PointAtDistanceFn = Err (*)(EffectRef, void* path, void* prep, int32_t segment,
                                  double distance, double* x, double* y, double* dx, double* dy);
using ReleaseSegmentPrepFn = Err (*)(EffectRef, void* path, int32_t segment, void* prep);

struct RenderRequest;
struct CheckoutResult;
using CheckoutLayerFn = Err (*)(EffectRef, int32_t index, int32_t checkoutId,
                                const RenderRequest* request, int32_t time, int32_t timeStep,
                                uint32_t timeScale, CheckoutResult* out);
using CheckoutLayerPixelsFn = Err (*)(EffectRef, int32_t checkoutId, PixelBuffer** out);
using CheckoutOutputFn = Err (*)(EffectRef, PixelBuffer** out);

using AddSegmentFn = Err (*)(const uint8_t* argbColor, double width, double x0, double y0,
                             double x1, double y1, void* context);
}

// ---------------------------------------------------------------------------------------------
// Host tables

struct HostServices {
  void* reserved0[8];
  CopyPixelsFn copyPixels; // 0x40
  FillPixelsFn fillPixels; // 0x48
  void* reserved1[5];
  ReleaseBufferFn releaseBuffer; // 0x78
  void* reserved2[2];
  CompositeRectFn compositeRect; // 0x90
  void* reserved3[1];
  NewHandleFn newHandle;         // 0xA0
  LockHandleFn lockHandle;       // 0xA8
  UnlockHandleFn unlockHandle;   // 0xB0
  DisposeHandleFn disposeHandle; // 0xB8
  void* reserved4[15];
  SquareRootFn squareRoot; // 0x138
  void* reserved5[1];
  FormatTextFn formatText; // 0x148
  CopyTextFn copyText;     // 0x150
};

struct SuiteLocator {
  ObtainSuiteFn obtainSuite;
  ReturnSuiteFn returnSuite;
};

struct WorldSuite { // "RQ World Suite", version 2
  NewBufferFn newBuffer;
  DisposeBufferFn disposeBuffer;
  BufferPixelFormatFn bufferPixelFormat;
};

struct ColorParamSuite { // "RQ ColorParamSuite", version 1
  FloatColorOfFn floatColorOf;
};

struct PathQuerySuite { // "RQ Path Query Suite", version 1
  void* reserved[2];
  FetchPathFn fetchPath;
  GivePathBackFn givePathBack;
};

struct PathDataSuite { // "RQ Path Data Suite", version 1
  PathIsOpenFn pathIsOpen;
  PathSegmentCountFn pathSegmentCount;
  void* reserved2;
  PrepareSegmentFn prepareSegment;
  SegmentLengthFn segmentLength;
  void* reserved5;
  PointAtDistanceFn pointAtDistance;
  ReleaseSegmentPrepFn releaseSegmentPrep;
};

inline constexpr const char* kWorldSuiteName = "RQ World Suite";
inline constexpr int32_t kWorldSuiteVersion = 2;
inline constexpr const char* kColorSuiteName = "RQ ColorParamSuite";
inline constexpr int32_t kColorSuiteVersion = 1;
inline constexpr const char* kPathQuerySuiteName = "RQ Path Query Suite";
inline constexpr const char* kPathDataSuiteName = "RQ Path Data Suite";
inline constexpr int32_t kPathSuiteVersion = 1;

// ---------------------------------------------------------------------------------------------
// Call records

struct HostCallInfo {
  FetchParamFn fetchParam;         // 0x00
  ReleaseParamFn releaseParam;     // 0x08
  DeclareParamFn declareParam;     // 0x10
  CheckAbortFn checkAbort;         // 0x18
  ReportProgressFn reportProgress; // 0x20
  void* reserved28;
  FetchAudioFn fetchAudio;     // 0x30
  ReleaseAudioFn releaseAudio; // 0x38
  AudioSamplesFn audioSamples; // 0x40
  void* reserved48[3];
  OpenStringTableFn openStringTable;   // 0x60
  LookUpStringFn lookUpString;         // 0x68
  CloseStringTableFn closeStringTable; // 0x70
  void* reserved78[7];
  HostServices* services; // 0xB0
  EffectRef effectHandle; // 0xB8
  int32_t renderQuality;  // 0xC0: 1 = high quality
  uint8_t reservedC4[0xE0 - 0xC4];
  int32_t frameTime; // 0xE0 [timeScale units]
  int32_t frameStep; // 0xE4
  int32_t reservedE8;
  int32_t layerFrameStep; // 0xEC
  uint32_t timeScale;     // 0xF0 [units per second]
  uint8_t reservedF4[0x11C - 0xF4];
  int32_t scaleXNum;       // 0x11C
  uint32_t scaleXDen;      // 0x120
  int32_t scaleYNum;       // 0x124
  uint32_t scaleYDen;      // 0x128
  int32_t pixelAspectNum;  // 0x12C
  uint32_t pixelAspectDen; // 0x130
  int32_t reserved134;
  MemHandle globalHandle; // 0x138
  uint8_t reserved140[0x180 - 0x140];
  SuiteLocator* suiteLocator; // 0x180, may be empty
};

struct HostReply {
  uint32_t versionWord; // 0x00
  uint8_t reserved04[0x28 - 0x04];
  MemHandle globalHandle; // 0x28
  int32_t paramCount;     // 0x30
  uint8_t reserved34[0x60 - 0x34];
  uint32_t replyFlags;   // 0x60, bits are only ever OR-ed in
  char messageText[300]; // 0x64, zero-terminated
  uint32_t replyFlags2;  // 0x190
  uint32_t reserved194;
};
inline constexpr size_t kMessageTextSize = sizeof(HostReply::messageText);

// The module's string table as it hands it to openStringTable: slots of localization keys
// ("$$$/VX/Sonotrace/LStr/0001=Start Point"), ended by a slot with an empty key.
struct StringSlot {
  const char* key;
  uint8_t hostWork[24]; // the host's; zero in the module's table
};

struct StringTableDesc {
  const char* group;       // "FX"
  uint64_t slotCount;      // the keys and the end slot
  const StringSlot* slots; // slot 0
};

// What the module keeps between calls: the reference of its opened string table.
struct GlobalBlock {
  void* stringTable;
};

// The receiver of the segment export (query kind 2).
struct SegmentSink {
  void* context;
  AddSegmentFn addSegment;
};

struct QueryRecord {
  int32_t queryKind; // 0x00
  int32_t reserved04;
  SegmentSink sink;     // 0x08, kind 2
  int16_t firstAnswer;  // 0x18, kind 1
  int16_t secondAnswer; // 0x1A, kind 1
  int32_t reserved1C;
};

// ---------------------------------------------------------------------------------------------
// Render records of the pre-render / smart-render protocol

struct CompositeMode {
  int32_t mode; // 2 = lay the source over the target
  int32_t seed;
  uint8_t opacity;
  uint8_t colorOnly;
  uint16_t opacityDeep; // full opacity on the 16-bit scale is 32768
};

struct RenderRequest {
  ClipRect wantedRect;
  uint8_t reserved[28];
};

struct PreRenderOutput {
  ClipRect outRect;
  ClipRect maxOutRect;
  uint8_t opaque;
  uint8_t reserved[3];
};

struct CheckoutResult {
  ClipRect outRect;
  ClipRect maxOutRect;
  uint8_t reserved20[8];
  uint8_t opaque;
  uint8_t reserved29[7];
};

struct PreRenderCallbacks {
  CheckoutLayerFn checkoutLayer;
};

struct PreRenderRecord {
  RenderRequest* inputRecord;
  PreRenderOutput* outputRecord;
  const PreRenderCallbacks* callbacks;
};

struct SmartRenderCallbacks {
  CheckoutLayerPixelsFn checkoutLayerPixels;
  void* reserved1;
  CheckoutOutputFn checkoutOutput;
};

struct SmartRenderRecord {
  void* reserved;
  const SmartRenderCallbacks* callbacks;
};

// ---------------------------------------------------------------------------------------------
// Entry points

extern "C" {
using RegisterFn = Err (*)(void* hostPtr, const char* nameKey, const char* matchName,
                           const char* categoryKey, const char* entryPointName, int32_t kind,
                           int32_t interfaceMajor, int32_t interfaceMinor, void* reserved);
using EffectMainFn = Err (*)(int32_t command, HostCallInfo* info, HostReply* reply,
                             ParamSlot** params, PixelBuffer* output, void* extra);
using PluginDataEntryFn = Err (*)(void* hostPtr, RegisterFn callback);
}

// ---------------------------------------------------------------------------------------------
// Layout checks

static_assert(sizeof(Pixel8) == 4 && sizeof(Pixel16) == 8 && sizeof(PixelF) == 16);
static_assert(offsetof(Pixel8, alpha) == 0 && offsetof(Pixel8, red) == 1 &&
              offsetof(Pixel8, green) == 2 && offsetof(Pixel8, blue) == 3);
static_assert(offsetof(Pixel16, alpha) == 0 && offsetof(Pixel16, red) == 2 &&
              offsetof(Pixel16, green) == 4 && offsetof(Pixel16, blue) == 6);
static_assert(offsetof(PixelF, alpha) == 0 && offsetof(PixelF, red) == 4 &&
              offsetof(PixelF, green) == 8 && offsetof(PixelF, blue) == 12);
static_assert(sizeof(ClipRect) == 16 && offsetof(ClipRect, left) == 0 &&
              offsetof(ClipRect, top) == 4 && offsetof(ClipRect, right) == 8 &&
              offsetof(ClipRect, bottom) == 12);

static_assert(sizeof(PixelBuffer) == 120);
static_assert(offsetof(PixelBuffer, pixels) == 0x18);
static_assert(offsetof(PixelBuffer, rowStride) == 0x20);
static_assert(offsetof(PixelBuffer, width) == 0x24);
static_assert(offsetof(PixelBuffer, height) == 0x28);
static_assert(offsetof(PixelBuffer, activeRect) == 0x2C);
static_assert(offsetof(PixelBuffer, layerOffsetX) == 0x68);
static_assert(offsetof(PixelBuffer, layerOffsetY) == 0x6C);
static_assert(offsetof(PixelBuffer, reserved3) == 0x74);

static_assert(sizeof(ParamSlot) == 176);
static_assert(offsetof(ParamSlot, paramType) == 0x0C);
static_assert(offsetof(ParamSlot, name) == 0x10);
static_assert(offsetof(ParamSlot, reserved4) == 0x30);
static_assert(offsetof(ParamSlot, u) == 0x38);
static_assert(sizeof(ParamValue) == 120);
// Value-area fields, as offsets from the start of the slot.
#define PHONARC_SLOT_AT(member, offset)                                                            \
  static_assert(0x38 + offsetof(ParamValue, member) == (offset))
PHONARC_SLOT_AT(layer, 0x38);
PHONARC_SLOT_AT(layerDef.defaultLayer, 0xAC);
PHONARC_SLOT_AT(intSlider.value, 0x38);
PHONARC_SLOT_AT(intSlider.valueText, 0x3C);
PHONARC_SLOT_AT(intSlider.valueCaption, 0x5C);
PHONARC_SLOT_AT(intSlider.validMin, 0x7C);
PHONARC_SLOT_AT(intSlider.validMax, 0x80);
PHONARC_SLOT_AT(intSlider.sliderMin, 0x84);
PHONARC_SLOT_AT(intSlider.sliderMax, 0x88);
PHONARC_SLOT_AT(intSlider.defaultValue, 0x8C);
PHONARC_SLOT_AT(fixedSlider.value, 0x38);
PHONARC_SLOT_AT(fixedSlider.valueText, 0x3C);
PHONARC_SLOT_AT(fixedSlider.valueCaption, 0x5C);
PHONARC_SLOT_AT(fixedSlider.validMin, 0x7C);
PHONARC_SLOT_AT(fixedSlider.validMax, 0x80);
PHONARC_SLOT_AT(fixedSlider.sliderMin, 0x84);
PHONARC_SLOT_AT(fixedSlider.sliderMax, 0x88);
PHONARC_SLOT_AT(fixedSlider.defaultValue, 0x8C);
PHONARC_SLOT_AT(fixedSlider.precision, 0x90);
PHONARC_SLOT_AT(fixedSlider.displayFlags, 0x92);
PHONARC_SLOT_AT(checkbox.value, 0x38);
PHONARC_SLOT_AT(checkbox.defaultValue, 0x3C);
PHONARC_SLOT_AT(checkbox.label, 0x40);
PHONARC_SLOT_AT(color.value, 0x38);
PHONARC_SLOT_AT(color.defaultValue, 0x3C);
PHONARC_SLOT_AT(point.x, 0x38);
PHONARC_SLOT_AT(point.y, 0x3C);
PHONARC_SLOT_AT(point.reserved43, 0x43);
PHONARC_SLOT_AT(point.defaultX, 0x44);
PHONARC_SLOT_AT(point.defaultY, 0x48);
PHONARC_SLOT_AT(popup.value, 0x38);
PHONARC_SLOT_AT(popup.choiceCount, 0x3C);
PHONARC_SLOT_AT(popup.defaultValue, 0x3E);
PHONARC_SLOT_AT(popup.choices, 0x40);
PHONARC_SLOT_AT(floatSlider.value, 0x38);
PHONARC_SLOT_AT(floatSlider.valueCaption, 0x48);
PHONARC_SLOT_AT(floatSlider.validMin, 0x68);
PHONARC_SLOT_AT(floatSlider.validMax, 0x6C);
PHONARC_SLOT_AT(floatSlider.sliderMin, 0x70);
PHONARC_SLOT_AT(floatSlider.sliderMax, 0x74);
PHONARC_SLOT_AT(floatSlider.defaultValue, 0x78);
PHONARC_SLOT_AT(floatSlider.precision, 0x7C);
PHONARC_SLOT_AT(floatSlider.displayFlags, 0x7E);
PHONARC_SLOT_AT(path.pathId, 0x38);
PHONARC_SLOT_AT(path.defaultPath, 0x40);
#undef PHONARC_SLOT_AT

static_assert(offsetof(HostServices, copyPixels) == 0x40);
static_assert(offsetof(HostServices, fillPixels) == 0x48);
static_assert(offsetof(HostServices, releaseBuffer) == 0x78);
static_assert(offsetof(HostServices, compositeRect) == 0x90);
static_assert(offsetof(HostServices, newHandle) == 0xA0);
static_assert(offsetof(HostServices, lockHandle) == 0xA8);
static_assert(offsetof(HostServices, unlockHandle) == 0xB0);
static_assert(offsetof(HostServices, disposeHandle) == 0xB8);
static_assert(offsetof(HostServices, squareRoot) == 0x138);
static_assert(offsetof(HostServices, formatText) == 0x148);
static_assert(offsetof(HostServices, copyText) == 0x150);
static_assert(sizeof(HostServices) == 0x158);

static_assert(offsetof(SuiteLocator, obtainSuite) == 0x00);
static_assert(offsetof(SuiteLocator, returnSuite) == 0x08);
static_assert(sizeof(SuiteLocator) == 0x10);
static_assert(offsetof(WorldSuite, newBuffer) == 0 * 8);
static_assert(offsetof(WorldSuite, bufferPixelFormat) == 2 * 8);
static_assert(offsetof(ColorParamSuite, floatColorOf) == 0 * 8);
static_assert(offsetof(PathQuerySuite, fetchPath) == 2 * 8);
static_assert(offsetof(PathQuerySuite, givePathBack) == 3 * 8);
static_assert(offsetof(PathDataSuite, pathIsOpen) == 0 * 8);
static_assert(offsetof(PathDataSuite, pathSegmentCount) == 1 * 8);
static_assert(offsetof(PathDataSuite, prepareSegment) == 3 * 8);
static_assert(offsetof(PathDataSuite, segmentLength) == 4 * 8);
static_assert(offsetof(PathDataSuite, pointAtDistance) == 6 * 8);
static_assert(offsetof(PathDataSuite, releaseSegmentPrep) == 7 * 8);

static_assert(offsetof(HostCallInfo, fetchParam) == 0x00);
static_assert(offsetof(HostCallInfo, releaseParam) == 0x08);
static_assert(offsetof(HostCallInfo, declareParam) == 0x10);
static_assert(offsetof(HostCallInfo, checkAbort) == 0x18);
static_assert(offsetof(HostCallInfo, reportProgress) == 0x20);
static_assert(offsetof(HostCallInfo, fetchAudio) == 0x30);
static_assert(offsetof(HostCallInfo, releaseAudio) == 0x38);
static_assert(offsetof(HostCallInfo, audioSamples) == 0x40);
static_assert(offsetof(HostCallInfo, openStringTable) == 0x60);
static_assert(offsetof(HostCallInfo, lookUpString) == 0x68);
static_assert(offsetof(HostCallInfo, closeStringTable) == 0x70);
static_assert(offsetof(HostCallInfo, services) == 0xB0);
static_assert(offsetof(HostCallInfo, effectHandle) == 0xB8);
static_assert(offsetof(HostCallInfo, renderQuality) == 0xC0);
static_assert(offsetof(HostCallInfo, frameTime) == 0xE0);
static_assert(offsetof(HostCallInfo, frameStep) == 0xE4);
static_assert(offsetof(HostCallInfo, layerFrameStep) == 0xEC);
static_assert(offsetof(HostCallInfo, timeScale) == 0xF0);
static_assert(offsetof(HostCallInfo, scaleXNum) == 0x11C);
static_assert(offsetof(HostCallInfo, scaleXDen) == 0x120);
static_assert(offsetof(HostCallInfo, scaleYNum) == 0x124);
static_assert(offsetof(HostCallInfo, scaleYDen) == 0x128);
static_assert(offsetof(HostCallInfo, pixelAspectNum) == 0x12C);
static_assert(offsetof(HostCallInfo, pixelAspectDen) == 0x130);
static_assert(offsetof(HostCallInfo, globalHandle) == 0x138);
static_assert(offsetof(HostCallInfo, suiteLocator) == 0x180);
static_assert(sizeof(HostCallInfo) == 0x188);

static_assert(offsetof(HostReply, versionWord) == 0x00);
static_assert(offsetof(HostReply, globalHandle) == 0x28);
static_assert(offsetof(HostReply, paramCount) == 0x30);
static_assert(offsetof(HostReply, replyFlags) == 0x60);
static_assert(offsetof(HostReply, messageText) == 0x64);
static_assert(offsetof(HostReply, replyFlags2) == 0x190);
static_assert(sizeof(HostReply) == 0x198);

static_assert(sizeof(StringSlot) == 32 && offsetof(StringSlot, hostWork) == 8);
static_assert(sizeof(StringTableDesc) == 24 && offsetof(StringTableDesc, group) == 0 &&
              offsetof(StringTableDesc, slotCount) == 8 && offsetof(StringTableDesc, slots) == 16);
static_assert(sizeof(GlobalBlock) == 8);
static_assert(offsetof(SegmentSink, context) == 0 && offsetof(SegmentSink, addSegment) == 8);
static_assert(offsetof(QueryRecord, queryKind) == 0x00);
static_assert(offsetof(QueryRecord, sink) == 0x08);
static_assert(offsetof(QueryRecord, sink) + offsetof(SegmentSink, addSegment) == 0x10);
static_assert(offsetof(QueryRecord, firstAnswer) == 0x18);
static_assert(offsetof(QueryRecord, secondAnswer) == 0x1A);

static_assert(sizeof(CompositeMode) == 12);
static_assert(offsetof(CompositeMode, mode) == 0 && offsetof(CompositeMode, seed) == 4 &&
              offsetof(CompositeMode, opacity) == 8 && offsetof(CompositeMode, colorOnly) == 9 &&
              offsetof(CompositeMode, opacityDeep) == 10);
static_assert(sizeof(RenderRequest) == 44 && offsetof(RenderRequest, wantedRect) == 0);
static_assert(offsetof(PreRenderOutput, outRect) == 0x00 &&
              offsetof(PreRenderOutput, maxOutRect) == 0x10 &&
              offsetof(PreRenderOutput, opaque) == 0x20);
static_assert(offsetof(CheckoutResult, outRect) == 0x00 &&
              offsetof(CheckoutResult, maxOutRect) == 0x10 &&
              offsetof(CheckoutResult, opaque) == 0x28);
static_assert(sizeof(PreRenderRecord) == 24 && offsetof(PreRenderRecord, inputRecord) == 0 &&
              offsetof(PreRenderRecord, outputRecord) == 8 &&
              offsetof(PreRenderRecord, callbacks) == 16);
static_assert(offsetof(PreRenderCallbacks, checkoutLayer) == 0);
static_assert(offsetof(SmartRenderRecord, callbacks) == 8);
static_assert(offsetof(SmartRenderCallbacks, checkoutLayerPixels) == 0 * 8 &&
              offsetof(SmartRenderCallbacks, checkoutOutput) == 2 * 8);

} // namespace phonarc
