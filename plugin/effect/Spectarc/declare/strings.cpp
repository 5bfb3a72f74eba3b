#include "declare/strings.h"

#include <array>
#include <string_view>

#include "declare/params.h"

namespace phonarc::spectarc {
namespace {

// The texts that are no parameter's name; the names come with the parameters' rows.
// clang-format off
constexpr struct {
  StringId id;
  const char* key;
} kOtherKeys[] = {
  {StringId::about, "$$$/VX/Spectarc/LStr/0000=Sonotrace Spectrum, v%ld.%ld#{cr}#{cr}"
                    "Copyright 2026 the Sonotrace authors."
                    "#{cr}#{cr}Displays the spectrum, a spectrogram or a scope of an audio layer."},
  {StringId::styleChoices,
   "$$$/VX/Spectarc/LStr/0023=Bars|Lines|Dots|Area|Spectrogram|Oscilloscope|XY"},
  {StringId::scaleChoices,
   "$$$/VX/Spectarc/LStr/0024=Linear|Logarithmic|Mel|1/3 Octave|1/6 Octave|1/12 Octave"},
  {StringId::fftSizeChoices, "$$$/VX/Spectarc/LStr/0025=512|1024|2048|4096|8192|16384"},
  {StringId::channelChoices, "$$$/VX/Spectarc/LStr/0026=Mono|Left|Right|Stereo"},
  {StringId::compositeLabel, "$$$/VX/Spectarc/LStr/0027=Composite On Original"},
};
// clang-format on

constexpr std::array<const char*, kStringCount> makeKeys() {
  std::array<const char*, kStringCount> keys{};
  for (const ParamDeclaration& p : kParams) keys[static_cast<size_t>(p.name)] = p.nameKey;
  for (const auto& other : kOtherKeys) keys[static_cast<size_t>(other.id)] = other.key;
  return keys;
}
constexpr std::array<const char*, kStringCount> kKeys = makeKeys();

// Every id has its key, and the key's number is the id: "$$$/VX/Spectarc/LStr/00NN=".
constexpr bool keysMatchIds() {
  constexpr std::string_view prefix = "$$$/VX/Spectarc/LStr/";
  for (size_t id = 0; id < kKeys.size(); ++id) {
    if (kKeys[id] == nullptr) return false;
    const std::string_view key = kKeys[id];
    if (!key.starts_with(prefix) || key.size() < prefix.size() + 5) return false;
    size_t number = 0;
    for (size_t i = prefix.size(); i < prefix.size() + 4; ++i) {
      if (key[i] < '0' || key[i] > '9') return false;
      number = number * 10 + static_cast<size_t>(key[i] - '0');
    }
    if (number != id || key[prefix.size() + 4] != '=') return false;
  }
  return true;
}
static_assert(keysMatchIds(), "one key per string id, numbered by the id");

// Each popup's choice text has as many choices as its row declares.
constexpr bool choiceCountsMatch() {
  for (const ParamDeclaration& p : kParams) {
    if (p.type != ParamType::popup) continue;
    const std::string_view key = kKeys[static_cast<size_t>(p.choices)];
    int16_t count = 1;
    for (char c : key.substr(key.find('=') + 1)) count = static_cast<int16_t>(count + (c == '|'));
    if (count != p.choiceCount || p.popupDefault < 1 || p.popupDefault > count) return false;
  }
  return true;
}
static_assert(choiceCountsMatch(), "a popup declares the choices its text lists");

constexpr std::array<StringSlot, kStringCount + 1> makeSlots() {
  std::array<StringSlot, kStringCount + 1> slots{};
  for (int32_t i = 0; i < kStringCount; ++i) slots[i].key = kKeys[i];
  // The end slot: an empty key, then 16 bytes of 0xFF, then 8 zero bytes.
  for (size_t i = 0; i < 16; ++i) slots[kStringCount].hostWork[i] = 0xFF;
  return slots;
}

constexpr std::array<StringSlot, kStringCount + 1> kSlots = makeSlots();
constexpr StringTableDesc kDesc{"FX", kSlots.size(), kSlots.data()};

} // namespace

const StringTableDesc& stringTableDesc() {
  return kDesc;
}

const char* lookUpText(const HostCallInfo& info, StringId id) {
  if (info.lookUpString == nullptr || info.globalHandle == nullptr || *info.globalHandle == nullptr)
    return "";
  const auto* block = static_cast<const GlobalBlock*>(*info.globalHandle);
  const char* text = info.lookUpString(block->stringTable, static_cast<int32_t>(id), 0, 0);
  return text != nullptr ? text : "";
}

} // namespace phonarc::spectarc
