// An effect's table of localized strings, handed to the host at global set-up, and the look-ups
// through the host's string facility. Each effect keeps its own ids and keys; the table is built
// from them and checked at compile time here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "host/records.h"

namespace phonarc {

// A text that is no parameter's name (those come with the parameters' rows).
template <class Id> struct StringKey {
  Id id;
  const char* key;
};

// The keys by id and the slots the host reads: one per key, then the end slot.
template <size_t N> struct StringTable {
  std::array<const char*, N> keys{};
  std::array<StringSlot, N + 1> slots{};

  constexpr StringTableDesc desc() const { return {"FX", slots.size(), slots.data()}; }
};

template <size_t N, class Row, size_t R, class Id, size_t K>
constexpr StringTable<N> makeStringTable(const Row (&rows)[R], const StringKey<Id> (&others)[K]) {
  StringTable<N> table;
  for (const Row& p : rows) table.keys[static_cast<size_t>(p.name)] = p.nameKey;
  for (const auto& other : others) table.keys[static_cast<size_t>(other.id)] = other.key;
  for (size_t i = 0; i < N; ++i) table.slots[i].key = table.keys[i];
  // The end slot: an empty key, then 16 bytes of 0xFF, then 8 zero bytes.
  for (size_t i = 0; i < 16; ++i) table.slots[N].hostWork[i] = 0xFF;
  return table;
}

// Every id has its key, and the key's number is the id: PREFIX "00NN=".
template <size_t N>
constexpr bool keysMatchIds(const StringTable<N>& table, std::string_view prefix) {
  for (size_t id = 0; id < N; ++id) {
    if (table.keys[id] == nullptr) return false;
    const std::string_view key = table.keys[id];
    if (!key.starts_with(prefix) || key.size() < prefix.size() + 5) return false;
    size_t number = 0;
    for (size_t i = prefix.size(); i < prefix.size() + 4; ++i) {
      if (key[i] < '0' || key[i] > '9') return false;
      number = number * 10 + static_cast<size_t>(key[i] - '0');
    }
    if (number != id || key[prefix.size() + 4] != '=') return false;
  }
  return true;
}

// Each popup's choice text has as many choices as its row declares, and its default is one.
template <size_t N, class Row, size_t R>
constexpr bool choiceCountsMatch(const StringTable<N>& table, const Row (&rows)[R]) {
  for (const Row& p : rows) {
    if (p.type != ParamType::popup) continue;
    const std::string_view key = table.keys[static_cast<size_t>(p.choices)];
    int16_t count = 1;
    for (char c : key.substr(key.find('=') + 1)) count = static_cast<int16_t>(count + (c == '|'));
    if (count != p.choiceCount || p.popupDefault < 1 || p.popupDefault > count) return false;
  }
  return true;
}

// A whole table: every id has its key, numbered by it after `prefix`, and each popup of `rows` has
// the choices its text lists.
template <size_t N, class Row, size_t R>
constexpr bool tableIsWhole(const StringTable<N>& table, std::string_view prefix,
                            const Row (&rows)[R]) {
  return keysMatchIds(table, prefix) && choiceCountsMatch(table, rows);
}

// The host's text of string `id` in the table kept in the GlobalBlock; the empty text when the
// host has none (or no table), so callers never see null.
const char* lookUpTableText(const HostCallInfo& info, int32_t id);

template <class Id>
requires std::is_enum_v<Id>
const char* lookUpText(const HostCallInfo& info, Id id) {
  return lookUpTableText(info, static_cast<int32_t>(id));
}

} // namespace phonarc
