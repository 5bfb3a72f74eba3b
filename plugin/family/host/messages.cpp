/*
 * Writes bounded, zero-terminated text for the host, either copied or with numbers filled in. Both
 * ways use dropPartialCharacter to pull a cut back to a whole UTF-8 character, and both leave the
 * destination untouched when capacity is zero.
 */
#include "host/messages.h"

#include <cstring>

namespace phonarc {
namespace {

// Length of `text[0, length)` without a character that the cut at `length` left incomplete.
size_t dropPartialCharacter(const char* text, size_t length) {
  size_t lead = length;
  while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == 0) return length; // no lead byte at all: not UTF-8, cut where it is
  const auto first = static_cast<unsigned char>(text[lead - 1]);
  const size_t expected = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  // If the cut text ends in E2 82, the lead byte E2 calls for 3 bytes but 2 are there, so both are
  // dropped.
  return length - (lead - 1) < expected ? lead - 1 : length;
}

} // namespace

void copyBounded(const char* text, size_t capacity, char* destination) {
  if (capacity == 0) return;
  size_t length = strnlen(text, capacity);
  // Reaching capacity means no terminator was found within it, so one byte is given up to make
  // room for one.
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
    // Strictly less, because a byte stays reserved for the terminator: with capacity 8 and 5 used,
    // 2 more bytes fit but 3 do not.
    if (used + length < capacity) {
      std::memcpy(destination + used, bytes, length);
      used += length;
      return true;
    }
    size_t room = capacity - 1 - used;
    std::memcpy(destination + used, bytes, room);
    used = dropPartialCharacter(destination, used + room);
    return false;
  };
  bool fits = true;
  for (const char* p = format; *p != '\0' && fits;) {
    if (p[0] == '%' && p[1] == 'l' && p[2] == 'd' && next < count) {
      char digits[24];
      long v = numbers[next++];
      // Negating in unsigned arithmetic keeps the lowest long defined, since its magnitude does
      // not fit in a long.
      unsigned long magnitude = v < 0 ? 0UL - static_cast<unsigned long>(v) : v;
      size_t n = 0;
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
