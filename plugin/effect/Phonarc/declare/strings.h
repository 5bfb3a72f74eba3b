// The waveform effect's localized strings: their ids, and the table of keys handed to the host at
// global set-up (lookUpText finds a text by its id).
#pragma once

#include <cstddef>
#include <cstdint>

#include "declaration/string_table.h"
#include "host/messages.h"
#include "host/records.h"

namespace phonarc {

enum class StringId : int32_t {
  about = 0,
  startPoint = 1,
  endPoint = 2,
  maximumHeight = 3,
  audioDuration = 4,
  audioOffset = 5,
  thickness = 6,
  softness = 7,
  insideColor = 8,
  waveformOptions = 9,
  channelChoices = 10,
  audioLayer = 11,
  compositeLabel = 12,
  checkboxName = 13,
  outsideColor = 14,
  displayOptions = 15,
  styleChoices = 16,
  randomSeed = 17,
  displayedSamples = 18,
  path = 19,
};
inline constexpr int32_t kStringCount = 20;

// Static data; its address is the starting value of the table variable at global set-up.
const StringTableDesc& stringTableDesc();

} // namespace phonarc
