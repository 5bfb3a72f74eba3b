/*
 * Holds the effect's texts as keyed entries in a constant table and provides the functions that
 * fetch and copy them. stringTableDesc exposes the table, lookUpText asks the host for one text by
 * its id, and copyBounded and expandText write texts into buffers of limited size. Both writers
 * terminate what they write and use dropPartialCharacter to avoid splitting a UTF-8 character at
 * the cut.
 */
#include "host/strings.h"

#include <array>
#include <cstring>

namespace phonarc {
namespace {

// clang-format off
constexpr const char* kKeys[kStringCount] = {
  "$$$/VX/Sonotrace/LStr/0000=Sonotrace, v%ld.%ld#{cr}#{cr}"
    "Copyright 2026 the Sonotrace authors."
    "#{cr}#{cr}Displays the waveform of an audio layer.",
  "$$$/VX/Sonotrace/LStr/0001=Start Point",
  "$$$/VX/Sonotrace/LStr/0002=End Point",
  "$$$/VX/Sonotrace/LStr/0003=Maximum Height",
  "$$$/VX/Sonotrace/LStr/0004=Audio Duration (milliseconds)",
  "$$$/VX/Sonotrace/LStr/0005=Audio Offset (milliseconds)",
  "$$$/VX/Sonotrace/LStr/0006=Thickness",
  "$$$/VX/Sonotrace/LStr/0007=Softness",
  "$$$/VX/Sonotrace/LStr/0008=Inside Color",
  "$$$/VX/Sonotrace/LStr/0009=Waveform Options",
  "$$$/VX/Sonotrace/LStr/0010=Mono|Left|Right",
  "$$$/VX/Sonotrace/LStr/0011=Audio Layer",
  "$$$/VX/Sonotrace/LStr/0012=Composite On Original",
  "$$$/VX/Sonotrace/LStr/0013=",
  "$$$/VX/Sonotrace/LStr/0014=Outside Color",
  "$$$/VX/Sonotrace/LStr/0015=Display Options",
  "$$$/VX/Sonotrace/LStr/0016=Digital|Analog lines|Analog dots",
  "$$$/VX/Sonotrace/LStr/0017=Random Seed (Analog)",
  "$$$/VX/Sonotrace/LStr/0018=Displayed Samples",
  "$$$/VX/Sonotrace/LStr/0019=Path",
};
// clang-format on

constexpr std::array<StringSlot, kStringCount + 1> makeSlots() {
  std::array<StringSlot, kStringCount + 1> slots{};
  for (int32_t i = 0; i < kStringCount; ++i) slots[i].key = kKeys[i];
  // The end slot: an empty key, then 16 bytes of 0xFF, then 8 zero bytes.
  for (size_t i = 0; i < 16; ++i) slots[kStringCount].hostWork[i] = 0xFF;
  return slots;
}

constexpr std::array<StringSlot, kStringCount + 1> kSlots = makeSlots();
// The count includes the end slot, so it is kStringCount + 1.
constexpr StringTableDesc kDesc{"FX", kSlots.size(), kSlots.data()};

// Length of `text[0, length)` without a character that the cut at `length` left incomplete.
size_t dropPartialCharacter(const char* text, size_t length) {
  size_t lead = length;
  while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == 0) return length; // no lead byte at all: not UTF-8, cut where it is
  const auto first = static_cast<unsigned char>(text[lead - 1]);
  // The lead byte gives the full length: "aé" cut at 2 ends in 0xC3, which needs 2 bytes but has
  // 1, so the result is 1.
  const size_t expected = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  return length - (lead - 1) < expected ? lead - 1 : length;
}

} // namespace

const StringTableDesc& stringTableDesc() {
  return kDesc;
}

const char* lookUpText(const HostCallInfo& info, StringId id) {
  // Without a lookup function or global block the text is empty, so callers can pass the result to
  // copyBounded without a null check.
  if (info.lookUpString == nullptr || info.globalHandle == nullptr || *info.globalHandle == nullptr)
    return "";
  const auto* block = static_cast<const GlobalBlock*>(*info.globalHandle);
  const char* text = info.lookUpString(block->stringTable, static_cast<int32_t>(id), 0, 0);
  return text != nullptr ? text : "";
}

void copyBounded(const char* text, size_t capacity, char* destination) {
  if (capacity == 0) return;
  size_t length = strnlen(text, capacity);
  // Reaching capacity leaves no room for the terminator: "Softness" with capacity 8 is cut to the
  // 7 bytes "Softnes".
  if (length == capacity) length = dropPartialCharacter(text, capacity - 1);
  std::memcpy(destination, text, length);
  destination[length] = '\0';
}

void expandText(const char* format, const long* numbers, size_t count, size_t capacity,
                char* destination) {
  if (capacity == 0) return;
  size_t used = 0;
  size_t next = 0;
  // Appends bytes while they fit; returns false once the text has been cut.
  auto append = [&](const char* bytes, size_t length) {
    // Strictly less, which keeps one byte for the terminator.
    if (used + length < capacity) {
      std::memcpy(destination + used, bytes, length);
      used += length;
      return true;
    }
    size_t room = capacity - 1 - used;
    std::memcpy(destination + used, bytes, room);
    // Looks back over the whole destination, since a multi-byte character arrives one byte per
    // call and may have begun earlier.
    used = dropPartialCharacter(destination, used + room);
    return false;
  };
  bool fits = true;
  for (const char* p = format; *p != '\0' && fits;) {
    // With 1 and 2, "v%ld.%ld" becomes "v1.2"; once the numbers are used up, a further %ld is
    // copied as it stands.
    if (p[0] == '%' && p[1] == 'l' && p[2] == 'd' && next < count) {
      char digits[24];
      long v = numbers[next++];
      // Negating as unsigned avoids overflow for the most negative long.
      unsigned long magnitude = v < 0 ? 0UL - static_cast<unsigned long>(v) : v;
      size_t n = 0;
      // Digits fill the buffer from its end, and the loop runs at least once so that 0 prints as
      // "0".
      do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
      } while (magnitude != 0);
      if (v < 0) digits[sizeof digits - 1 - n++] = '-';
      fits = append(digits + sizeof digits - n, n);
      p += 3;
    } else if (p[0] == '%' && p[1] == '%') {
      fits = append("%", 1);
      p += 2;
    } else {
      fits = append(p, 1);
      p += 1;
    }
  }
  destination[used] = '\0';
}

} // namespace phonarc
