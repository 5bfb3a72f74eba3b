#include "declare/registration.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace phonarc {
namespace {

// Four-character codes are stored as little-endian numbers of their big-endian reading, so the
// characters appear reversed in the file.
constexpr uint32_t fourCc(std::string_view code) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

constexpr size_t padded(size_t n) {
  return (n + 3) & ~size_t{3};
}

// Writes the resource into `out` (when given) and returns its size, so the same code both sizes
// the array and fills it at compile time.
class ResourceWriter {
public:
  constexpr explicit ResourceWriter(uint8_t* out) : out_(out) {}

  constexpr void u8(uint8_t v) {
    if (out_ != nullptr) out_[size_] = v;
    ++size_;
  }
  constexpr void u16(uint16_t v) {
    u8(uint8_t(v));
    u8(uint8_t(v >> 8));
  }
  constexpr void u32(uint32_t v) {
    u16(uint16_t(v));
    u16(uint16_t(v >> 16));
  }
  constexpr void zeros(size_t n) {
    for (size_t i = 0; i < n; ++i) u8(0);
  }

  // Header and value length; the value follows, then zero bytes up to a multiple of 4.
  constexpr void property(std::string_view key, uint32_t length) {
    u32(kVendorCode);
    u32(fourCc(key));
    u32(0);
    u32(length);
  }
  constexpr void numberProperty(std::string_view key, uint32_t value) {
    property(key, 4);
    u32(value);
  }
  constexpr void shortsProperty(std::string_view key, uint16_t first, uint16_t second) {
    property(key, 4);
    u16(first);
    u16(second);
  }
  // A text with a leading length byte; the padding counts in the length.
  constexpr void pascalProperty(std::string_view key, std::string_view text) {
    const size_t length = padded(1 + text.size());
    property(key, uint32_t(length));
    u8(uint8_t(text.size()));
    for (char c : text) u8(uint8_t(c));
    zeros(length - 1 - text.size());
  }
  // A zero-terminated text.
  constexpr void cProperty(std::string_view key, std::string_view text) {
    property(key, uint32_t(text.size() + 1));
    for (char c : text) u8(uint8_t(c));
    zeros(padded(text.size() + 1) - text.size());
  }

  constexpr size_t size() const { return size_; }

private:
  uint8_t* out_;
  size_t size_ = 0;
};

constexpr size_t writeResource(uint8_t* out) {
  ResourceWriter w(out);
  w.u16(1); // version
  w.u32(0);
  w.u32(12); // property count
  w.numberProperty("kind", uint32_t(kKind));
  w.pascalProperty("name", kNameKey);
  w.pascalProperty("catg", kResourceCategoryKey);
  w.cProperty("8664", kEntryPointName);
  w.shortsProperty("ePVR", 2, 0);
  w.shortsProperty("eSVR", kInterfaceMajor, kInterfaceMinor);
  w.numberProperty("eVER", kVersionWord);
  w.property("eINF", 2);
  w.u16(0);
  w.zeros(2);
  w.numberProperty("eGLO", kGlobalFlags);
  w.numberProperty("eGL2", kGlobalFlags2);
  w.pascalProperty("eMNA", kMatchName);
  w.numberProperty("vxFL", 0);
  return w.size();
}

constexpr size_t kResourceSize = writeResource(nullptr);

constexpr std::array<uint8_t, kResourceSize> buildResource() {
  std::array<uint8_t, kResourceSize> bytes{};
  writeResource(bytes.data());
  return bytes;
}

} // namespace

// The host reads this section from the file without loading the module. A Windows build
// carries the same bytes as a PE resource instead, written by the build from this array.
#if defined(_WIN32)
#define PHONARC_RESOURCE_PLACEMENT
#else
#define PHONARC_RESOURCE_PLACEMENT __attribute__((section(".plist_16000"), used))
#endif
PHONARC_RESOURCE_PLACEMENT constexpr std::array<uint8_t, kResourceSize> kResource = buildResource();

std::span<const uint8_t> registrationResource() {
  return kResource;
}

Err registerEffect(void* hostPtr, RegisterFn callback) {
  if (callback == nullptr) return kErrBadCallbackParam;
  return callback(hostPtr, kNameKey, kMatchName, kCategoryKey, kEntryPointName, kKind,
                  kInterfaceMajor, kInterfaceMinor, nullptr);
}

} // namespace phonarc
