// A minimal ELF64 shared object made in memory: a header, one loadable segment over the whole
// file, and the sections `.plist_16000` (the given bytes) and `.shstrtab`. For reading module
// files of the Linux form on any platform, and for corrupting them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct ElfFixture {
  std::string section = ".plist_16000";
  std::vector<uint8_t> data = std::vector<uint8_t>(5, 0x5A);

  // Where things are in the file.
  static constexpr uint64_t kProgramHeader = 64;
  static constexpr uint64_t kData = 120;
  static constexpr uint64_t kSectionHeaderSize = 64;

  uint64_t sectionHeaders() const { return (namesAt() + names().size() + 7) & ~uint64_t{7}; }

  std::vector<uint8_t> bytes() const {
    const std::string table = names();
    std::vector<uint8_t> out(sectionHeaders() + 3 * kSectionHeaderSize, 0);
    const auto put = [&](uint64_t at, uint64_t v, int size) {
      for (int i = 0; i < size; ++i) out[at + i] = uint8_t(v >> (8 * i));
    };
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    for (size_t i = 0; i < sizeof ident; ++i) out[i] = ident[i];
    put(16, 3, 2);  // shared object
    put(18, 62, 2); // x86-64
    put(20, 1, 4);
    put(32, kProgramHeader, 8);
    put(40, sectionHeaders(), 8);
    put(52, 64, 2);
    put(54, 56, 2);
    put(56, 1, 2);
    put(58, kSectionHeaderSize, 2);
    put(60, 3, 2);
    put(62, 2, 2);             // the name table is section 2
    put(kProgramHeader, 1, 4); // PT_LOAD over the whole file
    put(kProgramHeader + 32, out.size(), 8);
    put(kProgramHeader + 40, out.size(), 8);
    for (size_t i = 0; i < data.size(); ++i) out[kData + i] = data[i];
    for (size_t i = 0; i < table.size(); ++i) out[namesAt() + i] = uint8_t(table[i]);
    const auto header = [&](int index, uint32_t name, uint32_t type, uint64_t offset,
                            uint64_t size) {
      const uint64_t at = sectionHeaders() + index * kSectionHeaderSize;
      put(at, name, 4);
      put(at + 4, type, 4);
      put(at + 24, offset, 8);
      put(at + 32, size, 8);
    };
    header(1, 1, 1, kData, data.size());                                 // SHT_PROGBITS
    header(2, uint32_t(section.size() + 2), 3, namesAt(), table.size()); // SHT_STRTAB
    return out;
  }

private:
  std::string names() const { return std::string(1, '\0') + section + '\0' + ".shstrtab" + '\0'; }
  uint64_t namesAt() const { return kData + data.size(); }
};

} // namespace test_support

namespace test_support {

// Where the loader's structures lie in a real shared object, for damaging them on purpose: the
// program headers, the dynamic section's entries and the file offset of an address.
class ElfLayout {
public:
  explicit ElfLayout(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  uint64_t get(uint64_t at, int size) const {
    uint64_t v = 0;
    for (int i = 0; i < size; ++i) v |= uint64_t(bytes_.at(at + i)) << (8 * i);
    return v;
  }
  // The program header of the n-th segment of the type (PT_LOAD 1, PT_DYNAMIC 2, ...).
  uint64_t programHeader(uint32_t type, int nth = 0) const {
    const uint64_t phoff = get(32, 8), count = get(56, 2);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t at = phoff + 56 * i;
      if (get(at, 4) == type && nth-- == 0) return at;
    }
    return 0;
  }
  // The file offset of a loaded address.
  uint64_t offsetOf(uint64_t address) const {
    for (int n = 0;; ++n) {
      const uint64_t ph = programHeader(1, n);
      if (ph == 0) return 0;
      const uint64_t vaddr = get(ph + 16, 8), fileSize = get(ph + 32, 8);
      if (address >= vaddr && address < vaddr + fileSize) return get(ph + 8, 8) + address - vaddr;
    }
  }
  // The file offset of the dynamic entry with the tag (its value 8 bytes further), or 0.
  uint64_t dynamicEntry(uint64_t tag) const {
    const uint64_t ph = programHeader(2);
    for (uint64_t at = offsetOf(get(ph + 16, 8)); at < bytes_.size() && get(at, 8) != 0; at += 16)
      if (get(at, 8) == tag) return at;
    return 0;
  }
  uint64_t dynamicValue(uint64_t tag) const { return get(dynamicEntry(tag) + 8, 8); }

private:
  const std::vector<uint8_t>& bytes_;
};

} // namespace test_support
