// ELF64 little-endian files: the header, the program headers the loader maps and the section
// table, read by field offset so that the reader builds on any platform.
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "module_file.h"

namespace hostsim::detail {
namespace {

// Reads ELF64 files by byte offset for two separate purposes: deciding whether a shared object can
// go to the system's loader, and copying one named section out. The loadable check walks from the
// header to the program headers, then to the dynamic section, and from there to the tables its
// tags point at. Segments gathered first become the map that turns later memory addresses into
// file offsets, so the order of the steps matters. Section look-up uses only the section headers
// and shares just the header check with the rest. Every refusal goes through the file object's
// fail.
constexpr uint64_t kHeaderSize = 64;
constexpr uint64_t kProgramHeaderSize = 56;
constexpr uint64_t kSectionHeaderSize = 64;
constexpr uint16_t kSharedObject = 3; // ET_DYN
constexpr uint16_t kX86_64 = 62;      // EM_X86_64
constexpr uint32_t kLoadSegment = 1;  // PT_LOAD
constexpr uint32_t kNoBits = 8;       // SHT_NOBITS
// In the header's name-table index this value means that the real index is kept in section 0.
constexpr uint16_t kExtendedIndex = 0xFFFF;
constexpr uint32_t kDynamicSegment = 2;          // PT_DYNAMIC
constexpr uint32_t kTlsSegment = 7;              // PT_TLS
constexpr uint32_t kEhFrameSegment = 0x6474e550; // PT_GNU_EH_FRAME
constexpr uint32_t kRelroSegment = 0x6474e552;   // PT_GNU_RELRO
constexpr uint32_t kWritable = 2;                // PF_W
constexpr uint32_t kExecutable = 1;              // PF_X
// An 8-byte tag followed by an 8-byte value.
constexpr uint64_t kDynamicEntrySize = 16;
constexpr uint64_t kSymbolSize = 24;
constexpr uint64_t kRelaSize = 24;
constexpr uint64_t kRelative = 8;      // R_X86_64_RELATIVE
constexpr uint64_t kIndirect = 37;     // R_X86_64_IRELATIVE
constexpr uint8_t kFunction = 2;       // STT_FUNC
constexpr uint16_t kUndefined = 0;     // SHN_UNDEF
constexpr uint16_t kReserved = 0xff00; // SHN_LORESERVE: absolute and common symbols
constexpr uint64_t kNoRelocation = 0;
constexpr uint64_t kTextrelFlag = 4; // DF_TEXTREL

// Dynamic section tags (DT_*).
constexpr int64_t kNull = 0, kNeeded = 1, kPltrelsz = 2, kPltgot = 3, kHash = 4, kStrtab = 5,
                  kSymtab = 6, kRelaTable = 7, kRelasz = 8, kRelaent = 9, kStrsz = 10, kSyment = 11,
                  kInit = 12, kFini = 13, kSoname = 14, kRpath = 15, kRel = 17, kPltrel = 20,
                  kTextrel = 22, kJmprel = 23, kInitArray = 25, kFiniArray = 26, kInitArraySz = 27,
                  kFiniArraySz = 28, kRunpath = 29, kFlags = 30, kPreinitArray = 32,
                  kPreinitArraySz = 33, kRela = 7;
constexpr int64_t kGnuHash = 0x6ffffef5, kRelacount = 0x6ffffff9, kVersym = 0x6ffffff0,
                  kVerdef = 0x6ffffffc, kVerneed = 0x6ffffffe;

// The magic is tested before the size, so a short file of another kind is reported as not ELF
// rather than as cut. Later reads at fixed header offsets rely on the 64 bytes required here.
void checkHeader(const FileBytes& file) {
  // The literal is split because E is a hexadecimal digit: written in one piece, the escape would
  // take it in as part of \x7f.
  if (!file.startsWith(0, "\x7f"
                          "ELF"))
    file.fail("not an ELF file");
  file.require(0, kHeaderSize, "ELF header");
  if (file.le<uint8_t>(4, "") != 2) file.fail("not a 64-bit ELF file");
  if (file.le<uint8_t>(5, "") != 1) file.fail("not a little-endian ELF file");
}

// What the system's loader trusts in a shared object, checked against the file: the program
// headers and the segments they map, and through the dynamic section every table the loader reads
// while it maps, relocates and looks up symbols (strings, symbols, hashes, versions, relocations).
// The loader checks little of this itself; a wrong offset or count makes it read or write outside
// what it mapped.
class LoadView {
public:
  // All the checks run in the constructor, so a LoadView that exists has passed them. Segments
  // must be complete before readDynamic, which translates every address through them.
  explicit LoadView(const FileBytes& file) : file_(file) {
    const auto phoff = file.le<uint64_t>(32, "");
    const auto entrySize = file.le<uint16_t>(54, "");
    const auto count = file.le<uint16_t>(56, "");
    if (count == 0 || entrySize != kProgramHeaderSize) file.fail("no usable program headers");
    // The count is at most 65535, so the product with 56 cannot overflow.
    file.require(phoff, count * kProgramHeaderSize, "program headers");
    for (uint64_t i = 0; i < count; ++i) readProgramHeader(phoff + i * kProgramHeaderSize, i);
    if (segments_.empty()) damaged("no loadable segment");
    // Checked only after every header is read, since a header may come before the loadable segment
    // that covers it.
    for (const Range& r : inMemory_)
      if (!mapped(r.address, r.size)) damaged(r.what + " outside the loadable segments");
    if (!dynamic_.size) damaged("no dynamic section");
    readDynamic();
  }

private:
  // One loadable segment: where its bytes lie in the file and where they go in memory. Memory past
  // fileSize is zero-filled and has no bytes in the file.
  struct Segment {
    uint64_t offset, address, fileSize, memorySize;
    bool writable, executable;
  };
  // A stretch of memory with the name used for it in error messages.
  struct Range {
    uint64_t address, size;
    std::string what;
  };

  [[noreturn]] void damaged(const std::string& why) const { file_.fail("damaged: " + why); }

  // Loadable segments are checked and recorded at once; ranges that must lie inside them are only
  // noted, for the constructor to test later. Header types not named here are ignored.
  void readProgramHeader(uint64_t at, uint64_t index) {
    const std::string_view headers = "program headers";
    const auto type = file_.le<uint32_t>(at, headers);
    const auto flags = file_.le<uint32_t>(at + 4, headers);
    const auto offset = file_.le<uint64_t>(at + 8, headers);
    const auto address = file_.le<uint64_t>(at + 16, headers);
    const auto fileSize = file_.le<uint64_t>(at + 32, headers);
    const auto memorySize = file_.le<uint64_t>(at + 40, headers);
    const auto align = file_.le<uint64_t>(at + 48, headers);
    const std::string what = "segment " + std::to_string(index);
    if (type == kLoadSegment) {
      file_.require(offset, fileSize, what);
      if (fileSize > memorySize) damaged(what + " is larger in the file than in memory");
      // The size is tested first so that the subtraction cannot wrap. Once this passes, address +
      // memorySize is at most 2^32, and later code adds the two without an overflow check.
      if (memorySize > kMaxImage || address > kMaxImage - memorySize)
        damaged(what + " lies beyond any module's size");
      // Offset and address must agree modulo the alignment, because whole pages are mapped. With
      // align 0x1000, offset 0x2e10 and address 0x3e10 both leave 0xe10 and pass; address 0x3e20
      // would not. An align of 0 or 1 asks for nothing.
      if (align > 1 && ((align & (align - 1)) != 0 || offset % align != address % align))
        damaged(what + " is misaligned");
      // The loader reserves one span from the first segment to the end of the last.
      if (!segments_.empty() && address < segments_.back().address + segments_.back().memorySize)
        damaged(what + " overlaps the one before it or is out of order");
      // Appended in ascending address order, which checkRelocations uses when it takes the first
      // and last segments as the module's bounds.
      segments_.push_back({offset, address, fileSize, memorySize, (flags & kWritable) != 0,
                           (flags & kExecutable) != 0});
    } else if (type == kDynamicSegment) {
      if (fileSize % kDynamicEntrySize != 0) damaged("the dynamic section is cut");
      dynamic_ = {address, fileSize, "the dynamic section"};
    } else if (type == kRelroSegment || type == kEhFrameSegment || type == kTlsSegment) {
      // For thread-local storage only the initial image, fileSize bytes, is read from the module;
      // the zeroed rest exists just in each thread's copy. With no image there is no address to
      // check.
      if (type != kTlsSegment || fileSize != 0)
        inMemory_.push_back({address, type == kTlsSegment ? fileSize : memorySize, what});
    }
  }

  // The segment holding [address, address + size) in memory, or null.
  const Segment* holding(uint64_t address, uint64_t size) const {
    // Compares differences instead of sums, so a huge address or size cannot wrap. For a segment
    // at 0x1000 of 0x200 bytes, 8 bytes at 0x11f8 fit exactly, while 8 bytes at 0x11f9 leave only
    // 7 and fail. An empty range may sit right at the end.
    for (const Segment& s : segments_)
      if (address >= s.address && address - s.address <= s.memorySize &&
          size <= s.memorySize - (address - s.address))
        return &s;
    return nullptr;
  }
  bool mapped(uint64_t address, uint64_t size) const { return holding(address, size) != nullptr; }
  // The file offset of [address, address + size), which must come from the file (not the zeroed
  // memory past a segment's bytes).
  uint64_t fileOffset(uint64_t address, uint64_t size, const std::string& what) const {
    const Segment* s = holding(address, size);
    // Being mapped is not enough: with fileSize 0x100 and memorySize 0x200, an address 0x180 into
    // the segment is valid memory but has no bytes in the file, so it is refused.
    if (s == nullptr || address - s->address > s->fileSize ||
        size > s->fileSize - (address - s->address))
      damaged(what + " outside the loaded file");
    return s->offset + (address - s->address);
  }

  // A missing tag reads as 0, the same as a tag whose value is 0; callers that must tell them
  // apart ask has first. A missing string table size thus becomes 0, and every string check then
  // fails.
  uint64_t tag(int64_t which) const {
    const auto it = tags_.find(which);
    return it == tags_.end() ? 0 : it->second;
  }
  bool has(int64_t which) const { return tags_.count(which) != 0; }

  // Collects the tags first, then checks what they point at. The string table comes before any
  // name, and the versions before any symbol, because checkString and checkSymbol use the members
  // set here.
  void readDynamic() {
    const uint64_t at = fileOffset(dynamic_.address, dynamic_.size, dynamic_.what);
    bool ended = false;
    // Stops at the first null tag, so entries after it are not looked at. Needed libraries may
    // repeat and go to a list; for other tags a repeated entry replaces the earlier value.
    for (uint64_t e = 0; e < dynamic_.size && !ended; e += kDynamicEntrySize) {
      const auto which = static_cast<int64_t>(file_.le<uint64_t>(at + e, dynamic_.what));
      const auto value = file_.le<uint64_t>(at + e + 8, dynamic_.what);
      if (which == kNull)
        ended = true;
      else if (which == kNeeded)
        needed_.push_back(value);
      else
        tags_[which] = value;
    }
    if (!ended) damaged("the dynamic section has no end");

    if (!has(kStrtab) || !has(kSymtab)) damaged("no symbol table");
    strings_ = fileOffset(tag(kStrtab), tag(kStrsz), "the string table");
    stringsSize_ = tag(kStrsz);
    if (has(kSyment) && tag(kSyment) != kSymbolSize) damaged("unexpected symbol size");
    for (uint64_t name : needed_) checkString(name, "a needed library's name");
    for (int64_t named : {kSoname, kRpath, kRunpath})
      if (has(named)) checkString(tag(named), "the library's name or search path");

    // Must be set before the first checkSymbol call, which compares each symbol's version with it.
    versions_ = checkVersions();
    // Every symbol the hash tables reach; those the relocations name are checked with them.
    const uint64_t reached = std::max<uint64_t>(countSymbols(), 1);
    // At least symbol 0 is checked even when the hash tables reach none, and checkRelocations
    // counts on that when it skips index 0.
    for (uint64_t i = 0; i < reached; ++i) checkSymbol(i, true);
    checkRelocations();
    if (has(kPltgot)) {
      // Three 8-byte slots, the reserved head of the table; the loader writes into it when it sets
      // up lazy binding, hence the need for writable memory.
      const Segment* got = holding(tag(kPltgot), 24);
      if (got == nullptr || !got->writable)
        damaged("the global offset table outside writable memory");
    }
    if (has(kInit) && !mapped(tag(kInit), 1)) damaged("the initialiser outside the module");
    if (has(kFini) && !mapped(tag(kFini), 1)) damaged("the finaliser outside the module");
    // The tables hold 8-byte function pointers, so a size that is not a multiple of 8 means a cut
    // entry.
    for (const auto& [array, size] : {std::pair{kInitArray, kInitArraySz},
                                      {kFiniArray, kFiniArraySz},
                                      {kPreinitArray, kPreinitArraySz}})
      if (has(array) && (tag(size) % 8 != 0 || !mapped(tag(array), tag(size))))
        damaged("an initialiser table outside the module");
  }

  // The symbol's entry, its name and its version, as the loader reads them by index.
  // A function the module defines lies in its code, where a look-up hands it out.
  void checkSymbol(uint64_t index, bool defined = false) const {
    // Bounds the index before it is multiplied: the symbol table cannot be larger than the largest
    // image.
    if (index > kMaxImage / kSymbolSize) damaged("a symbol outside the symbol table");
    const uint64_t at = fileOffset(tag(kSymtab) + index * kSymbolSize, kSymbolSize, "a symbol");
    checkString(file_.le<uint32_t>(at, ""), "a symbol's name");
    const uint16_t section = file_.le<uint16_t>(at + 6, "");
    // The low four bits of the byte at offset 4 are the symbol's type. Undefined symbols have no
    // address of their own, and reserved section numbers do not name a section, so neither is held
    // to the code check.
    if (defined && (file_.le<uint8_t>(at + 4, "") & 0xF) == kFunction && section != kUndefined &&
        section < kReserved) {
      const Segment* code = holding(file_.le<uint64_t>(at + 8, ""), 1);
      if (code == nullptr || !code->executable) damaged("a function outside the module's code");
    }
    if (!has(kVersym)) return;
    // The version table runs parallel to the symbol table, with two bytes for each symbol.
    const uint64_t version = fileOffset(tag(kVersym) + 2 * index, 2, "a symbol's version");
    // The top bit only marks a hidden version and is masked off: 0x8003 means version 3, accepted
    // when versions_ is 3 or more.
    if ((file_.le<uint16_t>(version, "") & 0x7FFF) > versions_)
      damaged("a symbol names a version that is not defined");
  }

  // The terminator must lie inside the table too, otherwise the loader would read on past it. The
  // empty name at offset 0 still needs its zero byte.
  void checkString(uint64_t offset, const std::string& what) const {
    if (offset >= stringsSize_) damaged(what + " outside the string table");
    for (uint64_t i = offset; i < stringsSize_; ++i)
      if (file_.le<uint8_t>(strings_ + i, "") == 0) return;
    damaged(what + " runs past the string table");
  }

  // How many symbols the hash tables reach: the loader finds symbols through them.
  uint64_t countSymbols() const {
    uint64_t count = 0;
    if (has(kHash)) {
      // The two counts are read first, then the whole table they describe is required. They are
      // widened to 64 bits, so adding and scaling them cannot overflow.
      const uint64_t at = fileOffset(tag(kHash), 8, "the symbol hash table");
      const uint64_t buckets = file_.le<uint32_t>(at, ""), chains = file_.le<uint32_t>(at + 4, "");
      const uint64_t table =
          fileOffset(tag(kHash), 8 + 4 * (buckets + chains), "the symbol hash table");
      // Buckets and chains both hold symbol indices, and there is one chain entry per symbol, so
      // one loop checks both arrays against the chain count.
      for (uint64_t i = 0; i < buckets + chains; ++i)
        if (file_.le<uint32_t>(table + 8 + 4 * i, "") >= chains)
          damaged("the symbol hash table points past its symbols");
      count = chains;
    }
    if (has(kGnuHash)) {
      const std::string what = "the symbol hash table";
      const uint64_t at = fileOffset(tag(kGnuHash), 16, what);
      const uint64_t buckets = file_.le<uint32_t>(at, ""), first = file_.le<uint32_t>(at + 4, "");
      const uint64_t bloom = file_.le<uint32_t>(at + 8, "");
      // The loader picks a filter word by masking with the count minus one, which works only for a
      // power of two.
      if (buckets == 0 || bloom == 0 || (bloom & (bloom - 1)) != 0) damaged(what + " is malformed");
      const uint64_t bucketsAt = fileOffset(tag(kGnuHash) + 16 + 8 * bloom, 4 * buckets, what);
      uint64_t last = 0;
      for (uint64_t i = 0; i < buckets; ++i) {
        // 0 marks an empty bucket. Chain values start at symbol first, so a smaller start would
        // index before them.
        const uint64_t start = file_.le<uint32_t>(bucketsAt + 4 * i, "");
        if (start != 0 && start < first) damaged(what + " points before its symbols");
        last = std::max(last, start);
      }
      // Each chain ends with a value whose low bit is set; the last chain ends the table.
      uint64_t end = std::max(last, first);
      // This table stores no symbol count, so it is found by walking the chain that starts
      // highest. With first 5 and last 9, the walk begins at chain value 4; if symbol 10 has the
      // low bit set, end becomes 11. With all buckets empty, end stays at first.
      if (last != 0) {
        const uint64_t chains = tag(kGnuHash) + 16 + 8 * bloom + 4 * buckets;
        // Translating each value's address separately makes a chain without an end mark fail at
        // the end of the segment's file bytes.
        while ((file_.le<uint32_t>(fileOffset(chains + 4 * (end - first), 4, what), "") & 1) == 0)
          ++end;
        ++end;
      }
      // The older table has a chain entry for every symbol, so its count may not be lower than
      // what this one reaches.
      if (has(kHash) && end > count) damaged(what + " and the other hash table disagree");
      count = std::max(count, end);
    }
    if (!has(kHash) && !has(kGnuHash)) damaged("no symbol hash table");
    return count;
  }

  // The highest version index that the version tables define or require. The loader follows
  // each table's links until one is zero, whatever its counts say, so that is what is walked.
  uint64_t checkVersions() const {
    uint64_t highest = 1; // 0 local, 1 global
    // Handles both version tables, which are lists of records that each link to a list of smaller
    // ones; the flag picks the record sizes and field offsets. A followed link is never zero, so
    // addresses only grow and the walk either ends or leaves the file's bytes and fails.
    const auto walk = [&](int64_t table, bool definitions) {
      if (!has(table)) return;
      const std::string what = "the version table";
      for (uint64_t address = tag(table);;) {
        const uint64_t at = fileOffset(address, definitions ? 20 : 16, what);
        if (definitions)
          highest = std::max<uint64_t>(highest, file_.le<uint16_t>(at + 4, "") & 0x7FFF);
        else
          checkString(file_.le<uint32_t>(at + 4, ""), "a version's library");
        // The first inner record is read whatever the record's count says; only a zero link ends
        // the list.
        for (uint64_t aux = address + file_.le<uint32_t>(at + (definitions ? 12 : 8), "");;) {
          const uint64_t a = fileOffset(aux, definitions ? 8 : 16, what);
          checkString(file_.le<uint32_t>(a + (definitions ? 0 : 8), ""), "a version's name");
          // Required versions carry their index in the inner record, while definitions carry it in
          // the outer one.
          if (!definitions)
            highest = std::max<uint64_t>(highest, file_.le<uint16_t>(a + 6, "") & 0x7FFF);
          const uint64_t next = file_.le<uint32_t>(a + (definitions ? 4 : 12), "");
          if (next == 0) break;
          aux += next;
        }
        const uint64_t next = file_.le<uint32_t>(at + (definitions ? 16 : 12), "");
        if (next == 0) break;
        address += next;
      }
    };
    walk(kVerdef, true);
    walk(kVerneed, false);
    // The loader keeps one slot per index up to the highest; far more means a damaged table.
    if (highest > kMaxVersions) damaged("too many symbol versions");
    return highest;
  }

  void checkRelocations() const {
    if (has(kRel)) damaged("relocations of a form this system does not use");
    // A jump table without the tag naming its form reads as 0 here and is refused too.
    if (has(kJmprel) && tag(kPltrel) != kRela)
      damaged("relocations of a form this system does not use");
    if (has(kRelaent) && tag(kRelaent) != kRelaSize) damaged("unexpected relocation size");
    const bool textRelocations = has(kTextrel) || (tag(kFlags) & kTextrelFlag) != 0;
    // Checks one relocation table, whose first relative entries must all be of the relative kind.
    // A table that is not present is skipped.
    const auto check = [&](int64_t table, int64_t size, uint64_t relative) {
      if (!has(table)) return;
      if (tag(size) % kRelaSize != 0) damaged("a relocation table is cut");
      const uint64_t count = tag(size) / kRelaSize;
      if (relative > count) damaged("more relative relocations than relocations");
      const uint64_t at = fileOffset(tag(table), tag(size), "a relocation table");
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t target = file_.le<uint64_t>(at + i * kRelaSize, "");
        // The high half is the symbol index and the low half the kind: 0x0000000500000006 is kind
        // 6 against symbol 5.
        const uint64_t info = file_.le<uint64_t>(at + i * kRelaSize + 8, "");
        if (i < relative && (info & 0xFFFFFFFF) != kRelative)
          damaged("a relative relocation of another kind");
        if ((info >> 32) != 0) checkSymbol(info >> 32); // 0, the null symbol, is checked above
        const uint64_t kind = info & 0xFFFFFFFF;
        // Such an entry writes nothing, so its target and addend are not checked; its symbol
        // already has been.
        if (kind == kNoRelocation) continue;
        // A relative address is the module's own: inside it, or just past its end.
        const uint64_t addend = file_.le<uint64_t>(at + i * kRelaSize + 16, "");
        const Segment& last = segments_.back();
        if (kind == kRelative &&
            (addend < segments_.front().address || addend > last.address + last.memorySize))
          damaged("a relocation pointing outside the module");
        // The loader calls the address in the addend to obtain the final value, so it must lie in
        // executable memory.
        if (kind == kIndirect) {
          const Segment* code = holding(addend, 1);
          if (code == nullptr || !code->executable) damaged("a resolver outside the module's code");
        }
        const Segment* s = holding(target, 8);
        if (s == nullptr) damaged("a relocation outside the module");
        // Writing into a read-only segment is accepted only when the dynamic section announces it,
        // which tells the loader to make those pages writable while it relocates.
        if (!s->writable && !textRelocations) damaged("a relocation into read-only memory");
      }
    };
    // The count of leading relative entries belongs to the main table, so the jump table is
    // checked with none.
    check(kRelaTable, kRelasz, tag(kRelacount));
    check(kJmprel, kPltrelsz, 0);
  }

  // 4 GiB, the limit for the end address of any segment.
  static constexpr uint64_t kMaxImage = uint64_t{1} << 32;
  static constexpr uint64_t kMaxVersions = 4096;

  // Held by reference, so the file must outlive the view.
  const FileBytes& file_;
  std::vector<Segment> segments_;
  // Ranges noted while reading the headers, waiting for the full list of segments.
  std::vector<Range> inMemory_;
  Range dynamic_{0, 0, {}};
  std::map<int64_t, uint64_t> tags_;
  std::vector<uint64_t> needed_;
  uint64_t strings_ = 0, stringsSize_ = 0, versions_ = 0;
};

} // namespace

// Returns normally only if every check passes. The type and machine are tested first, so a file of
// the wrong sort gets a plain message before its tables are examined.
void checkElfLoadable(const FileBytes& file) {
  checkHeader(file);
  if (file.le<uint16_t>(16, "") != kSharedObject) file.fail("not a shared object");
  if (file.le<uint16_t>(18, "") != kX86_64) file.fail("not built for x86-64");
  // Built only for the checks in its constructor; nothing is read from it afterwards.
  const LoadView view(file);
}

// Returns a copy of the first section with the wanted name and fails if there is none. File type
// and machine are not tested, so this accepts files that checkElfLoadable refuses.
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
  const uint64_t count = shnum != 0 ? shnum : file.le<uint64_t>(shoff + 32, headers);
  const uint64_t namesIndex =
      shstrndx != kExtendedIndex ? shstrndx : file.le<uint32_t>(shoff + 40, headers);
  // Bounding the count by the file's size first keeps the multiplication below from overflowing,
  // as a count taken from section 0 can be any 64-bit value.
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
  if (field32(namesIndex, 4) == kNoBits) file.fail("no section name table");
  file.require(namesOffset, namesSize, "section name table");

  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t name = field32(i, 0);
    // The name and its terminator inside the name table.
    if (name >= namesSize || wanted.size() >= namesSize - name) continue;
    // The zero byte after the match is what rejects longer names that merely begin with the wanted
    // one.
    if (!file.startsWith(namesOffset + name, wanted) ||
        file.le<uint8_t>(namesOffset + name + wanted.size(), "") != 0)
      continue;
    // Such a section takes no space in the file, so its offset and size do not describe bytes that
    // could be copied.
    if (field32(i, 4) == kNoBits) file.fail(std::string(wanted) + " holds no data");
    return file.copy(field64(i, 24), field64(i, 32), wanted);
  }
  file.fail("no " + std::string(wanted) + " section");
}

} // namespace hostsim::detail
