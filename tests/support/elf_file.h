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
