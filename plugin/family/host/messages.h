// Texts the module writes for the host: bounded copies and the expansion of localized formats,
// and the flag that marks a message as an error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace phonarc {

inline constexpr uint32_t kErrorFlag = 0x100; // OR-ed into replyFlags with every message written

// Copies `text` into `destination[capacity]`, cut at a UTF-8 character boundary when it does not
// fit, and always zero-terminated within the capacity.
void copyBounded(const char* text, size_t capacity, char* destination);

// Writes `format` into `destination[capacity]` with each "%ld" replaced by the next of the
// numbers, "%%" by "%", and every other byte (a stray "%" included) as it is; cut like
// copyBounded. The format is the host's localized text, so it must not reach a printf-style
// formatter: a translated "%s" or "%n" would read or write through arbitrary memory.
void expandText(const char* format, const long* numbers, size_t count, size_t capacity,
                char* destination);

} // namespace phonarc
