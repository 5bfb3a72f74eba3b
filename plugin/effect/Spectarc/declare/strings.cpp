/*
 * Joins the names in the parameter rows with the remaining texts into one table, built and checked
 * at compile time, and hands out its descriptor.
 */
#include "declare/strings.h"

#include "declare/params.h"

namespace phonarc::spectarc {
namespace {

// The texts that are no parameter's name; the names come with the parameters' rows.
// clang-format off
constexpr StringKey<StringId> kOtherKeys[] = {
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
  {StringId::spectrogramChoices, "$$$/VX/Spectarc/LStr/0031=Scrolling|Fixed"},
  {StringId::colorByChoices, "$$$/VX/Spectarc/LStr/0032=Stroke|Band|Level"},
};
// clang-format on

constexpr StringTable kTable = makeStringTable<kStringCount>(kParams, kOtherKeys);
// The 25 parameter names and the 8 other texts fill the 33 ids of kStringCount, so a new id needs
// its key and a raised count together.
static_assert(tableIsWhole(kTable, "$$$/VX/Spectarc/LStr/", kParams),
              "a key per id, numbered by it");
// A namespace constant, so the reference stringTableDesc returns stays valid while the module is
// loaded.
constexpr StringTableDesc kDesc = kTable.desc();

} // namespace

const StringTableDesc& stringTableDesc() {
  return kDesc;
}

} // namespace phonarc::spectarc
