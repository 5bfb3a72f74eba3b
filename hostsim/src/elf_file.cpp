// ELF64 little-endian files: the header, the program headers the loader maps and the section
// table, read by field offset so that the reader builds on any platform.
#include <string>

#include "module_file.h"

namespace hostsim::detail {
namespace {

// Checks that a shared object's loadable segments lie within the file, or extracts the bytes of
// one named section. Both entry points run checkHeader first, which makes the fixed header fields
// readable. Table positions and counts come from the file itself, so they are range-checked before
// the tables are walked. The code relies on fail not returning.
constexpr uint64_t kHeaderSize = 64;
constexpr uint64_t kProgramHeaderSize = 56;
constexpr uint64_t kSectionHeaderSize = 64;
constexpr uint16_t kSharedObject = 3; // ET_DYN
constexpr uint16_t kX86_64 = 62;      // EM_X86_64
constexpr uint32_t kLoadSegment = 1;  // PT_LOAD
constexpr uint32_t kNoBits = 8;       // SHT_NOBITS
constexpr uint16_t kExtendedIndex = 0xFFFF;

void checkHeader(const FileBytes& file) {
  // The literal is split because E is a hex digit and would otherwise be absorbed into the \x7f
  // escape.
  if (!file.startsWith(0, "\x7f"
                          "ELF"))
    file.fail("not an ELF file");
  // Covers every header field read here and by the callers; the last one, at offset 62, ends
  // exactly at byte 64.
  file.require(0, kHeaderSize, "ELF header");
  if (file.le<uint8_t>(4, "") != 2) file.fail("not a 64-bit ELF file");
  if (file.le<uint8_t>(5, "") != 1) file.fail("not a little-endian ELF file");
}

} // namespace

void checkElfLoadable(const FileBytes& file) {
  checkHeader(file);
  if (file.le<uint16_t>(16, "") != kSharedObject) file.fail("not a shared object");
  if (file.le<uint16_t>(18, "") != kX86_64) file.fail("not built for x86-64");
  const auto phoff = file.le<uint64_t>(32, "");
  const auto entrySize = file.le<uint16_t>(54, "");
  const auto count = file.le<uint16_t>(56, "");
  // The loop steps by the fixed 56 bytes, so any other entry size would put its reads at the wrong
  // offsets.
  if (count == 0 || entrySize != kProgramHeaderSize) file.fail("no usable program headers");
  // The count has 16 bits, so the product stays below 4 MB and cannot overflow.
  file.require(phoff, count * kProgramHeaderSize, "program headers");
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = phoff + i * kProgramHeaderSize;
    if (file.le<uint32_t>(at, "program headers") != kLoadSegment) continue;
    const auto offset = file.le<uint64_t>(at + 8, "program headers");
    const auto fileSize = file.le<uint64_t>(at + 32, "program headers");
    // Only the bytes stored in the file are checked; the segment's size in memory is not read.
    file.require(offset, fileSize, "segment " + std::to_string(i));
  }
}

std::vector<uint8_t> elfSection(const FileBytes& file, std::string_view wanted) {
  checkHeader(file);
  const auto shoff = file.le<uint64_t>(40, "");
  const auto entrySize = file.le<uint16_t>(58, "");
  if (shoff == 0) file.fail("no section headers");
  if (entrySize != kSectionHeaderSize) file.fail("unexpected section header size");
  const std::string_view headers = "section headers";
  // Counts too large for the header live in section 0.
  const auto shnum = file.le<uint16_t>(60, "");
  const auto shstrndx = file.le<uint16_t>(62, "");
  // A zero count in the header means the real one is in section 0's size field, and an index of
  // 0xFFFF means the name table's index is in its link field.
  const uint64_t count = shnum != 0 ? shnum : file.le<uint64_t>(shoff + 32, headers);
  const uint64_t namesIndex =
      shstrndx != kExtendedIndex ? shstrndx : file.le<uint32_t>(shoff + 40, headers);
  // Must precede the multiplication below: a count of 2^58 times 64 would wrap to 0 and pass the
  // range check.
  if (count > file.size() / kSectionHeaderSize) file.fail("truncated: too many section headers");
  file.require(shoff, count * kSectionHeaderSize, headers);
  if (namesIndex >= count) file.fail("no section name table");

  const auto field64 = [&](uint64_t section, uint64_t at) {
    return file.le<uint64_t>(shoff + section * kSectionHeaderSize + at, headers);
  };
  const auto field32 = [&](uint64_t section, uint64_t at) {
    return file.le<uint32_t>(shoff + section * kSectionHeaderSize + at, headers);
  };
  const uint64_t namesOffset = field64(namesIndex, 24), namesSize = field64(namesIndex, 32);
  // A section of this type occupies no file bytes, so its offset cannot be used to read names.
  if (field32(namesIndex, 4) == kNoBits) file.fail("no section name table");
  file.require(namesOffset, namesSize, "section name table");

  for (uint64_t i = 0; i < count; ++i) {
    // Testing name against namesSize first keeps the subtraction from wrapping. In a 20-byte
    // table, a 9-character name at 10 just fits, with its terminator at 19.
    const uint32_t name = field32(i, 0);
    // The name and its terminator inside the name table.
    if (name >= namesSize || wanted.size() >= namesSize - name) continue;
    // Requiring the zero byte rejects longer names that merely begin with the wanted one, such as
    // .text.hot for .text.
    if (!file.startsWith(namesOffset + name, wanted) ||
        file.le<uint8_t>(namesOffset + name + wanted.size(), "") != 0)
      continue;
    if (field32(i, 4) == kNoBits) file.fail(std::string(wanted) + " holds no data");
    return file.copy(field64(i, 24), field64(i, 32), wanted);
  }
  file.fail("no " + std::string(wanted) + " section");
}

} // namespace hostsim::detail
