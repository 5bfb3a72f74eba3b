// The string facility (the module's table of localization keys) and the two text writers.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "state.h"

namespace hostsim::detail {
namespace {

// A table with more slots than this and no end slot among them is not a table.
constexpr uint64_t kMaxStringSlots = 65536;

// The current host wins before the table is looked at, so the cookie is read only when no host is
// current on the thread. A null table, or one whose cookie differs, then gives null, and the
// guards answer their failure value without counting the call.
HostState* ownerOf(const void* table) {
  if (HostState* s = currentHost()) return s;
  const auto* t = static_cast<const StringTable*>(table);
  return t != nullptr && t->cookie == kCookie ? t->owner : nullptr;
}

// Compares addresses and never reads through `table`, so an unknown pointer is just not found.
// Closed tables are still found; callers must test `open` themselves.
StringTable* findTable(HostState& s, const void* table) {
  for (auto& t : s.stringTables)
    if (t.get() == table) return t.get();
  return nullptr;
}

// The variable is both input and output: it arrives pointing at the module's description and
// leaves pointing at the host's record. Each refusal returns before that write, so after a failure
// it still holds the description.
phonarc::Err openStringTable(void** tableVariable, int32_t /*flags*/) {
  return guarded(currentHost(), Op::openStringTable, -1, [&](HostState& s) -> phonarc::Err {
    if (tableVariable == nullptr || *tableVariable == nullptr) return kHostErrBadArgument;
    const auto* desc = static_cast<const phonarc::StringTableDesc*>(*tableVariable);
    if (desc->slotCount > 0 && desc->slots == nullptr) return kHostErrBadArgument;
    auto table = std::make_unique<StringTable>();
    table->cookie = kCookie;
    table->owner = &s;
    if (desc->group != nullptr) table->group = desc->group;
    bool ended = false;
    // An id is the slot's position counted from 0, so no slot may be skipped. The key "A=B=C" is
    // stored as "B=C", and a key without "=" is stored whole.
    for (uint64_t i = 0; i < desc->slotCount && i < kMaxStringSlots; ++i) {
      const char* key = desc->slots[i].key;
      if (key == nullptr) {
        ended = true;
        break;
      }
      // A host without translations shows the English text after the key's first "=".
      const char* equals = std::strchr(key, '=');
      table->texts.emplace_back(equals != nullptr ? equals + 1 : key);
    }
    // 65536 slots without a null key are accepted; 65537 are refused unless a null key stands
    // among the first 65536.
    if (!ended && desc->slotCount > kMaxStringSlots) return kHostErrBadArgument;
    // Taken before the move. The record lives on the heap, so its address stays good as the
    // module's handle while the vector grows.
    StringTable* ref = table.get();
    s.stringTables.push_back(std::move(table));
    s.ledger.acquire(Holding::stringTable, ref, "group \"" + ref->group + "\"");
    *tableVariable = ref;
    return 0;
  });
}

// The answer points into the stored text, which is not changed after opening. A bad id gives null
// quietly, while a table that is not open is also noted as a misuse.
const char* lookUpString(void* table, int32_t id, int32_t, int32_t) {
  HostState* s = ownerOf(table);
  return guardedValue<const char*>(s, Op::lookUpString, id, nullptr,
                                   [&](HostState& st) -> const char* {
                                     StringTable* t = findTable(st, table);
                                     if (t == nullptr || !t->open) {
                                       st.ledger.misuse("lookUpString on a table not open");
                                       return nullptr;
                                     }
                                     // The sign is tested first, since a negative id cast to
                                     // size_t would become a huge index.
                                     if (id < 0 || static_cast<size_t>(id) >= t->texts.size())
                                       return nullptr;
                                     return t->texts[static_cast<size_t>(id)].c_str();
                                   });
}

void closeStringTable(void** tableVariable) {
  void* table = tableVariable != nullptr ? *tableVariable : nullptr;
  // The body runs even under an injected fault, so the table is closed and the variable cleared
  // all the same. A second close through that variable then passes null and is noted as a misuse
  // when a host is current.
  guardedVoid(ownerOf(table), Op::closeStringTable, -1, [&](HostState& s) {
    StringTable* t = findTable(s, table);
    if (t == nullptr || !t->open) {
      s.ledger.misuse("closeStringTable on a table not open");
      return;
    }
    // The texts stay: declared slots keep pointers to them for the Host's lifetime.
    t->open = false;
    s.ledger.release(Holding::stringTable, t);
    *tableVariable = nullptr;
  });
}

// Room left from `destination` to the end of the current reply's messageText, or 0 when the
// destination lies elsewhere.
size_t roomInMessage(HostState* s, const char* destination) {
  if (s == nullptr) return 0;
  const char* begin = s->reply.messageText;
  const char* end = begin + phonarc::kMessageTextSize;
  // The room counts the terminator's byte too: a destination on the last byte has room 1, enough
  // for an empty string only.
  if (destination < begin || destination >= end) return 0;
  return static_cast<size_t>(end - destination);
}

// After a cut, drop a UTF-8 sequence left incomplete at the end.
void trimPartialCharacter(char* text, size_t length) {
  size_t i = length;
  size_t continuation = 0;
  // Steps back over at most three continuation bytes, the most a UTF-8 character has, to reach its
  // lead byte.
  while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80 && continuation < 3) {
    --i;
    ++continuation;
  }
  if (i == 0) return;
  const auto lead = static_cast<unsigned char>(text[i - 1]);
  size_t needed = 0;
  if ((lead & 0xE0) == 0xC0)
    needed = 1;
  else if ((lead & 0xF0) == 0xE0)
    needed = 2;
  else if ((lead & 0xF8) == 0xF0)
    needed = 3;
  else
    return; // ASCII or stray continuation bytes: nothing to trim
  // Ending the text at the lead byte drops the whole fragment. For E2 82, cut from the three-byte
  // E2 82 AC, one continuation byte is present and two are needed, so the text ends before E2. A
  // complete character is left alone.
  if (continuation < needed) text[i - 1] = '\0';
}

int32_t writeText(HostState* s, char* destination, const char* format, va_list args) {
  const size_t room = roomInMessage(s, destination);
  if (room == 0) {
    const int written = std::vsprintf(destination, format, args); // unbounded, as the ABI says
    return written;
  }
  const int wanted = std::vsnprintf(destination, room, format, args);
  if (wanted < 0) return wanted;
  // vsnprintf answers the length it wanted, without the terminator. With room 10, a wanted 9 fits,
  // while a wanted 10 was cut to 9 bytes and goes on to the trim.
  if (static_cast<size_t>(wanted) < room) return wanted;
  trimPartialCharacter(destination, room - 1);
  // Measured again because the trim may have shortened the text: the caller gets the length
  // stored, not the length wanted.
  return static_cast<int32_t>(std::strlen(destination));
}

int32_t formatText(char* destination, const char* format, ...) {
  if (destination == nullptr || format == nullptr) return -1;
  HostState* s = currentHost();
  va_list args;
  va_start(args, format);
  int32_t result = -1;
  if (s == nullptr) {
    result = writeText(nullptr, destination, format, args);
  } else {
    // The arguments may be walked only once, and each branch calls writeText once, so no va_copy
    // is needed. The guard lets no exception out, so va_end is always reached.
    result = guardedValue<int32_t>(s, Op::formatText, -1, -1, [&](HostState& st) {
      return writeText(&st, destination, format, args);
    });
  }
  va_end(args);
  return result;
}

char* copyText(char* destination, const char* text) {
  if (destination == nullptr || text == nullptr) return nullptr;
  HostState* s = currentHost();
  // Shared by both paths: without a current host the text is still copied, only uncounted and with
  // no message bounds to apply. Under an injected fault it is not called, and the destination
  // stays as it was.
  const auto copy = [&](HostState* st) {
    const size_t room = roomInMessage(st, destination);
    if (room == 0) return std::strcpy(destination, text); // unbounded, as the ABI says
    const size_t length = std::strlen(text);
    // One byte is kept back for the terminator: with room 4, "abcdef" is stored as "abc".
    const size_t kept = length < room ? length : room - 1;
    // memmove, since the text may itself lie in the message being written.
    std::memmove(destination, text, kept);
    destination[kept] = '\0';
    if (kept < length) trimPartialCharacter(destination, kept);
    return destination;
  };
  if (s == nullptr) return copy(nullptr);
  return guardedValue<char*>(s, Op::copyText, -1, nullptr,
                             [&](HostState& st) { return copy(&st); });
}

} // namespace

void installStringOps(HostState& s) {
  s.info.openStringTable = openStringTable;
  s.info.lookUpString = lookUpString;
  s.info.closeStringTable = closeStringTable;
  s.services.formatText = formatText;
  s.services.copyText = copyText;
}

} // namespace hostsim::detail
