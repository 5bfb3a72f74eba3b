// A minimal PE32+ DLL made in memory: headers, one ".rsrc" section and a three-level resource
// directory (a named type, a numeric id, a language) over one resource. The offsets of the
// fields a hostile file would lie about are named, so tests can corrupt them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct PeFixture {
  std::string type = "RQPL";
  uint16_t id = 16000;
  uint16_t language = 1033;
  std::vector<uint8_t> data = std::vector<uint8_t>(5, 0x5A);
  uint16_t machine = 0x8664;
  uint16_t characteristics = 0x2022; // executable image, large addresses, DLL

  // Where things are in the file.
  static constexpr uint32_t kOptionalHeader = 0x58;
  static constexpr uint32_t kResourceFile = 0x200; // the section's raw data
  static constexpr uint32_t kResourceRva = 0x1000; // and its address
  static constexpr uint32_t kRootEntry = 16;       // the type entry, in the directory
  static constexpr uint32_t kDataEntry = 72;       // the resource's address and size
  static constexpr uint32_t kName = 88;            // the type's name
  static constexpr uint32_t kData = 100;           // the resource's bytes

  std::vector<uint8_t> bytes() const {
    const uint32_t resourceSize = kData + uint32_t(data.size());
    std::vector<uint8_t> out(kResourceFile + resourceSize, 0);
    const auto put16 = [&](size_t at, uint32_t v) {
      out[at] = uint8_t(v);
      out[at + 1] = uint8_t(v >> 8);
    };
    const auto put32 = [&](size_t at, uint32_t v) {
      put16(at, v & 0xFFFF);
      put16(at + 2, v >> 16);
    };
    out[0] = 'M';
    out[1] = 'Z';
    put32(0x3C, 0x40);
    out[0x40] = 'P';
    out[0x41] = 'E';
    put16(0x44, machine);
    put16(0x46, 1);   // one section
    put16(0x54, 240); // optional header size
    put16(0x56, characteristics);
    put16(kOptionalHeader, 0x20B);
    put32(kOptionalHeader + 56, kResourceRva + 0x1000); // size of image
    put32(kOptionalHeader + 60, kResourceFile);         // size of headers
    put32(kOptionalHeader + 108, 16);                   // data directories
    put32(kOptionalHeader + 112 + 2 * 8, kResourceRva); // the resource directory
    put32(kOptionalHeader + 112 + 2 * 8 + 4, resourceSize);
    const size_t section = kOptionalHeader + 240;
    for (size_t i = 0; i < 5; ++i) out[section + i] = uint8_t(".rsrc"[i]);
    put32(section + 8, resourceSize);
    put32(section + 12, kResourceRva);
    put32(section + 16, resourceSize);
    put32(section + 20, kResourceFile);

    const size_t r = kResourceFile;
    put16(r + 12, 1); // root: one named entry
    put32(r + kRootEntry, 0x80000000u | kName);
    put32(r + kRootEntry + 4, 0x80000000u | 24);
    put16(r + 24 + 14, 1); // the type's directory: one id
    put32(r + 40, id);
    put32(r + 44, 0x80000000u | 48);
    put16(r + 48 + 14, 1); // the id's directory: one language
    put32(r + 64, language);
    put32(r + 68, kDataEntry);
    put32(r + kDataEntry, kResourceRva + kData);
    put32(r + kDataEntry + 4, uint32_t(data.size()));
    put16(r + kName, uint32_t(type.size()));
    for (size_t i = 0; i < type.size() && i < 5; ++i)
      put16(r + kName + 2 + 2 * i, uint8_t(type[i]));
    for (size_t i = 0; i < data.size(); ++i) out[r + kData + i] = data[i];
    return out;
  }
};

} // namespace test_support
