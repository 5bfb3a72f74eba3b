// The spectrum effect's localized strings: their ids, and the table of keys handed to the host at
// global set-up (lookUpText finds a text by its id).
#pragma once

#include <cstdint>

#include "declaration/string_table.h"
#include "host/messages.h"
#include "host/records.h"

namespace phonarc::spectarc {

enum class StringId : int32_t {
  about = 0,
  audioLayer = 1,
  style = 2,
  bands = 3,
  lowestFrequency = 4,
  highestFrequency = 5,
  frequencyScale = 6,
  fftSize = 7,
  floorDb = 8,
  ceilingDb = 9,
  attack = 10,
  release = 11,
  peakHold = 12,
  channels = 13,
  startPoint = 14,
  endPoint = 15,
  path = 16,
  maximumHeight = 17,
  thickness = 18,
  softness = 19,
  insideColor = 20,
  outsideColor = 21,
  checkboxName = 22,
  styleChoices = 23,
  scaleChoices = 24,
  fftSizeChoices = 25,
  channelChoices = 26,
  compositeLabel = 27,
  spectrogram = 28,
  timeSpan = 29,
  colorBy = 30,
  spectrogramChoices = 31,
  colorByChoices = 32,
};
inline constexpr int32_t kStringCount = 33;

// Static data; its address is the starting value of the table variable at global set-up.
const StringTableDesc& stringTableDesc();

} // namespace phonarc::spectarc
