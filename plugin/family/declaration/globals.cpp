#include "declaration/globals.h"

#include <cstring>

#include "declaration/identity.h"
#include "declaration/string_table.h"
#include "host/messages.h"

namespace phonarc {

Err about(HostCallInfo& info, HostReply& reply) {
  // The localized text is the host's: expand its two "%ld" here, bounded to messageText, and
  // hand the host's unbounded formatter only the finished text.
  char text[kMessageTextSize];
  const long version[] = {kVersionMajor, kVersionMinor};
  expandText(lookUpTableText(info, 0), version, 2, sizeof text, text);
  if (info.services != nullptr && info.services->formatText != nullptr)
    info.services->formatText(reply.messageText, "%s", text);
  return kErrNone;
}

Err globalSetup(const StringTableDesc& strings, const char* failure, HostCallInfo& info,
                HostReply& reply) {
  void* table = const_cast<StringTableDesc*>(&strings);
  HostServices* services = info.services;
  Err code = kErrNone;
  if (info.openStringTable == nullptr || services == nullptr) {
    code = kErrBadCallbackParam;
  } else {
    code = info.openStringTable(&table, 4095);
  }
  const bool opened = code == kErrNone;
  MemHandle handle = nullptr;
  if (code == kErrNone) {
    handle = services->newHandle != nullptr ? services->newHandle(sizeof(GlobalBlock)) : nullptr;
    if (handle == nullptr || *handle == nullptr) code = kErrOutOfMemory;
  }
  if (code != kErrNone) {
    if (handle != nullptr && services->disposeHandle != nullptr) services->disposeHandle(handle);
    // Only a table the host opened is closed: after a failed open the variable may still hold
    // the address of our own descriptor, which is no table reference of the host's.
    if (opened && table != nullptr && info.closeStringTable != nullptr)
      info.closeStringTable(&table);
    reply.replyFlags |= kErrorFlag;
    if (services != nullptr && services->copyText != nullptr)
      services->copyText(reply.messageText, failure);
    return code;
  }
  auto* block = static_cast<GlobalBlock*>(*handle);
  std::memset(block, 0, sizeof *block);
  block->stringTable = table;
  reply.globalHandle = handle;
  info.globalHandle = handle;
  reply.replyFlags |= kGlobalFlags;
  reply.replyFlags2 |= kGlobalFlags2;
  reply.versionWord = kVersionWord;
  return kErrNone;
}

Err globalTeardown(HostCallInfo& info, HostReply& reply) {
  if (info.globalHandle == nullptr || *info.globalHandle == nullptr) return kErrNone;
  void* table = static_cast<GlobalBlock*>(*info.globalHandle)->stringTable;
  if (info.closeStringTable != nullptr) info.closeStringTable(&table);
  MemHandle blockHandle = reply.globalHandle != nullptr ? reply.globalHandle : info.globalHandle;
  if (*blockHandle != nullptr) static_cast<GlobalBlock*>(*blockHandle)->stringTable = nullptr;
  if (info.services != nullptr && info.services->disposeHandle != nullptr)
    info.services->disposeHandle(info.globalHandle);
  reply.globalHandle = nullptr;
  info.globalHandle = nullptr;
  return kErrNone;
}

} // namespace phonarc
