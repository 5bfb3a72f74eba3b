// PE32+ files: the headers, the section table and the resource directory, read by field offset so
// that the reader builds on any platform.
#include <string>

#include "module_file.h"

namespace hostsim::detail {
namespace {

constexpr uint16_t kAmd64 = 0x8664;
constexpr uint16_t kPe32Plus = 0x20B;
constexpr uint16_t kExecutableImage = 0x0002;
constexpr uint16_t kDll = 0x2000;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint32_t kResourceDirectory = 2; // index in the optional header's data directories
constexpr uint32_t kHighBit = 0x80000000u;

struct Section {
  uint32_t virtualAddress, rawSize, rawOffset;
};

// The headers every reader needs: where the optional header and the section table are, every
// section's data checked to lie inside the file.
class PeHeaders {
public:
  explicit PeHeaders(const FileBytes& file) : file_(file) {
    if (!file.startsWith(0, "MZ")) file.fail("not a PE file");
    const auto peOffset = file.le<uint32_t>(0x3C, "DOS header");
    if (!file.startsWith(peOffset, std::string_view("PE\0\0", 4)))
      file.fail(file.has(peOffset, 4) ? "not a PE file"
                                      : "truncated: PE header beyond the end "
                                        "of the file");
    coff_ = uint64_t{peOffset} + 4;
    file.require(coff_, 20, "COFF header");
    machine_ = file.le<uint16_t>(coff_, "");
    characteristics_ = file.le<uint16_t>(coff_ + 18, "");
    optional_ = coff_ + 20;
    const auto optionalSize = file.le<uint16_t>(coff_ + 16, "");
    file.require(optional_, optionalSize, "optional header");
    if (optionalSize < 112 || file.le<uint16_t>(optional_, "") != kPe32Plus)
      file.fail("not a 64-bit PE file");
    directories_ =
        std::min<uint64_t>(file.le<uint32_t>(optional_ + 108, ""), (optionalSize - 112) / 8);
    const auto count = file.le<uint16_t>(coff_ + 2, "");
    const uint64_t table = optional_ + optionalSize;
    file.require(table, count * kSectionHeaderSize, "section table");
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t at = table + i * kSectionHeaderSize;
      sections_.push_back({file.le<uint32_t>(at + 12, ""), file.le<uint32_t>(at + 16, ""),
                           file.le<uint32_t>(at + 20, "")});
      // A section cut short means a damaged file, whichever part is wanted from it.
      file.require(sections_.back().rawOffset, sections_.back().rawSize,
                   "section " + std::to_string(i));
    }
  }

  uint16_t machine() const { return machine_; }
  uint16_t characteristics() const { return characteristics_; }
  uint32_t sizeOfHeaders() const { return file_.le<uint32_t>(optional_ + 60, ""); }
  const std::vector<Section>& sections() const { return sections_; }

  // The data directory's address and size; {0, 0} when the file has none.
  std::pair<uint32_t, uint32_t> directory(uint32_t index) const {
    if (index >= directories_) return {0, 0};
    const uint64_t at = optional_ + 112 + uint64_t{index} * 8;
    return {file_.le<uint32_t>(at, ""), file_.le<uint32_t>(at + 4, "")};
  }

  // Where `size` bytes at relative virtual address `rva` lie in the file; they must all be in one
  // section's raw data.
  uint64_t fileOffset(uint32_t rva, uint32_t size, std::string_view what) const {
    for (const Section& s : sections_) {
      if (rva < s.virtualAddress || rva - s.virtualAddress >= s.rawSize) continue;
      const uint32_t within = rva - s.virtualAddress;
      if (size > s.rawSize - within)
        file_.fail("truncated: " + std::string(what) + " beyond its section");
      const uint64_t offset = uint64_t{s.rawOffset} + within;
      file_.require(offset, size, what);
      return offset;
    }
    file_.fail(std::string(what) + " outside every section");
  }

private:
  const FileBytes& file_;
  uint64_t coff_ = 0, optional_ = 0, directories_ = 0;
  uint16_t machine_ = 0, characteristics_ = 0;
  std::vector<Section> sections_;
};

// The resource directory, every offset in it checked against its own extent.
class ResourceTree {
public:
  ResourceTree(const FileBytes& file, const PeHeaders& pe) : file_(file), pe_(pe) {
    const auto [rva, size] = pe.directory(kResourceDirectory);
    if (rva == 0 || size == 0) file.fail("no resources");
    base_ = pe.fileOffset(rva, size, "resource directory");
    size_ = size;
  }

  // The entry of the directory at `directory` whose name matches (a named entry when `name` is
  // given, else the numeric `id`): its offset field, or 0 when there is none.
  uint32_t find(uint32_t directory, std::string_view name, uint32_t id) const {
    const uint32_t named = at<uint16_t>(directory + 12), ids = at<uint16_t>(directory + 14);
    const uint64_t first = uint64_t{directory} + 16;
    const uint64_t begin = name.empty() ? named : 0, end = name.empty() ? named + ids : named;
    for (uint64_t i = begin; i < end; ++i) {
      const uint32_t entryName = at<uint32_t>(first + i * 8);
      const bool matches = name.empty()
                               ? entryName == id
                               : (entryName & kHighBit) != 0 && nameIs(entryName & ~kHighBit, name);
      if (matches) return at<uint32_t>(first + i * 8 + 4);
    }
    return 0;
  }

  // A subdirectory named by an entry's offset field; throws when it names data instead.
  uint32_t subdirectory(uint32_t offset) const {
    if ((offset & kHighBit) == 0) file_.fail("resource directory: data where a directory belongs");
    return offset & ~kHighBit;
  }

  std::vector<uint8_t> data(uint32_t offset, std::string_view what) const {
    if ((offset & kHighBit) != 0) file_.fail("resource directory: a directory where data belongs");
    const uint32_t rva = at<uint32_t>(offset), size = at<uint32_t>(uint64_t{offset} + 4);
    return file_.copy(pe_.fileOffset(rva, size, what), size, what);
  }

private:
  template <class T> T at(uint64_t offset) const {
    if (offset > size_ || sizeof(T) > size_ - offset)
      file_.fail("truncated: resource directory entry beyond the directory");
    return file_.le<T>(base_ + offset, "resource directory");
  }

  // A name is a count of UTF-16 units and the units; only ASCII names are asked for.
  bool nameIs(uint32_t offset, std::string_view name) const {
    if (at<uint16_t>(offset) != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
      if (at<uint16_t>(uint64_t{offset} + 2 + 2 * i) != uint8_t(name[i])) return false;
    return true;
  }

  const FileBytes& file_;
  const PeHeaders& pe_;
  uint64_t base_ = 0;
  uint32_t size_ = 0;
};

} // namespace

void checkPeLoadable(const FileBytes& file) {
  const PeHeaders pe(file);
  if (pe.machine() != kAmd64) file.fail("not built for x64");
  if ((pe.characteristics() & (kExecutableImage | kDll)) != (kExecutableImage | kDll))
    file.fail("not a DLL");
  file.require(0, pe.sizeOfHeaders(), "headers");
}

std::vector<uint8_t> peResource(const FileBytes& file, std::string_view type, uint16_t id,
                                uint16_t language) {
  const PeHeaders pe(file);
  const ResourceTree tree(file, pe);
  const std::string what = "no " + std::string(type) + " resource";
  const uint32_t byType = tree.find(0, type, 0);
  if (byType == 0) file.fail(what);
  const uint32_t byId = tree.find(tree.subdirectory(byType), {}, id);
  if (byId == 0) file.fail(what + " " + std::to_string(id));
  const uint32_t byLanguage = tree.find(tree.subdirectory(byId), {}, language);
  if (byLanguage == 0)
    file.fail(what + " " + std::to_string(id) + " in language " + std::to_string(language));
  return tree.data(byLanguage, std::string(type) + " resource " + std::to_string(id));
}

} // namespace hostsim::detail
