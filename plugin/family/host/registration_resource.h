// The registration resource of an effect of the family: the property list (id 16000, language
// 1033) that the host reads from the module file without loading it, written at compile time
// from the effect's identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace phonarc {

struct EffectIdentity {
  std::string_view nameKey, matchName, resourceCategoryKey, entryPointName;
  int32_t kind, interfaceMajor, interfaceMinor;
  uint32_t versionWord, globalFlags, globalFlags2, vendorCode;
};

namespace resource_detail {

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
  constexpr ResourceWriter(uint8_t* out, uint32_t vendorCode) : out_(out), vendor_(vendorCode) {}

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
    u32(vendor_);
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
  uint32_t vendor_;
  size_t size_ = 0;
};

// Writes the resource of `id` into `out` (when given) and returns its size.
constexpr size_t writeResource(const EffectIdentity& id, uint8_t* out) {
  ResourceWriter w(out, id.vendorCode);
  w.u16(1); // version
  w.u32(0);
  w.u32(12); // property count
  w.numberProperty("kind", uint32_t(id.kind));
  w.pascalProperty("name", id.nameKey);
  w.pascalProperty("catg", id.resourceCategoryKey);
  w.cProperty("8664", id.entryPointName);
  w.shortsProperty("ePVR", 2, 0);
  w.shortsProperty("eSVR", id.interfaceMajor, id.interfaceMinor);
  w.numberProperty("eVER", id.versionWord);
  w.property("eINF", 2);
  w.u16(0);
  w.zeros(2);
  w.numberProperty("eGLO", id.globalFlags);
  w.numberProperty("eGL2", id.globalFlags2);
  w.pascalProperty("eMNA", id.matchName);
  w.numberProperty("vxFL", 0);
  return w.size();
}

} // namespace resource_detail

constexpr size_t resourceSize(const EffectIdentity& id) {
  return resource_detail::writeResource(id, nullptr);
}
constexpr void writeResource(const EffectIdentity& id, uint8_t* out) {
  resource_detail::writeResource(id, out);
}

} // namespace phonarc
