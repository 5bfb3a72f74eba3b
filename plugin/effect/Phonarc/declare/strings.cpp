#include "declare/strings.h"

#include "declare/params.h"

namespace phonarc {
namespace {

// The texts that are no parameter's name; the names come with the parameters' rows.
// clang-format off
constexpr StringKey<StringId> kOtherKeys[] = {
  {StringId::about, "$$$/VX/Sonotrace/LStr/0000=Sonotrace, v%ld.%ld#{cr}#{cr}"
                    "Copyright 2026 the Sonotrace authors."
                    "#{cr}#{cr}Displays the waveform of an audio layer."},
  {StringId::channelChoices, "$$$/VX/Sonotrace/LStr/0010=Mono|Left|Right"},
  {StringId::compositeLabel, "$$$/VX/Sonotrace/LStr/0012=Composite On Original"},
  {StringId::styleChoices, "$$$/VX/Sonotrace/LStr/0016=Digital|Analog lines|Analog dots"},
};
// clang-format on

constexpr StringTable kTable = makeStringTable<kStringCount>(kParams, kOtherKeys);
static_assert(tableIsWhole(kTable, "$$$/VX/Sonotrace/LStr/", kParams),
              "a key per id, numbered by it");
constexpr StringTableDesc kDesc = kTable.desc();

} // namespace

const StringTableDesc& stringTableDesc() {
  return kDesc;
}

} // namespace phonarc
