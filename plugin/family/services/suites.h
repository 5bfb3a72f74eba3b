// Thin routines around the host's named service tables. Each obtains its table, uses it once and
// returns it within the same call; no table is held between calls.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace phonarc {

// Writes `text` into messageText (bounded to it) and marks it as an error for the host.
void reportError(HostCallInfo& info, HostReply& reply, const char* text);

// Hands out the table named `name` at `version`. Only the table counts, not the locator's code:
// no locator or an empty table is 516 with `message` (or the default text). `*table` is written
// only on success.
[[nodiscard]] Err acquireSuiteTable(HostCallInfo& info, HostReply& reply, const char* name,
                                    int32_t version, const char* message, const void** table);
// Gives the table back; the host's answer is not looked at. 516 with `message` when there is no
// locator to give it back to.
[[nodiscard]] Err releaseSuiteTable(HostCallInfo& info, HostReply& reply, const char* name,
                                    int32_t version, const char* message);

// A new buffer of `depth` (8, 16 or 32) bits per channel; the caller gives it back with the
// host's releaseBuffer. Any other depth is 516 without touching the host.
[[nodiscard]] Err newBufferOfDepth(HostCallInfo& info, HostReply& reply, int32_t width,
                                   int32_t height, int32_t depth, int8_t clear, PixelBuffer* out);
// The depth (8, 16 or 32) of `buffer`; `*depth` is written only on success.
[[nodiscard]] Err bufferDepth(HostCallInfo& info, HostReply& reply, const PixelBuffer& buffer,
                              int32_t* depth);
// A fetched colour parameter as float channels (alpha, red, green, blue).
[[nodiscard]] Err fetchFloatColor(HostCallInfo& info, HostReply& reply, const ParamSlot& color,
                                  PixelF* out);

// One named table held for a scope: acquire() and release() follow the routines above; a table
// still held when the lease ends is given back then.
template <class Table> class SuiteLease {
public:
  SuiteLease(HostCallInfo& info, HostReply& reply, const char* name, int32_t version)
      : info_(info), reply_(reply), name_(name), version_(version) {}
  SuiteLease(const SuiteLease&) = delete;
  SuiteLease& operator=(const SuiteLease&) = delete;
  ~SuiteLease() { (void)release(); }

  [[nodiscard]] Err acquire() {
    const void* table = nullptr;
    const Err code = acquireSuiteTable(info_, reply_, name_, version_, nullptr, &table);
    if (code == kErrNone) table_ = static_cast<const Table*>(table);
    return code;
  }
  // 0 when nothing is held.
  [[nodiscard]] Err release() {
    if (table_ == nullptr) return kErrNone;
    table_ = nullptr;
    return releaseSuiteTable(info_, reply_, name_, version_, nullptr);
  }
  const Table* get() const { return table_; }
  const Table* operator->() const { return table_; }

private:
  HostCallInfo& info_;
  HostReply& reply_;
  const char* name_;
  int32_t version_;
  const Table* table_ = nullptr;
};

} // namespace phonarc
