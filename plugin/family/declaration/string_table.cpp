/*
 * Follows the global handle to its block, and the block to the table reference the host's look-up
 * needs, testing handle and block pointer first.
 */
#include "declaration/string_table.h"

namespace phonarc {

const char* lookUpTableText(const HostCallInfo& info, int32_t id) {
  if (info.lookUpString == nullptr || info.globalHandle == nullptr || *info.globalHandle == nullptr)
    return "";
  const auto* block = static_cast<const GlobalBlock*>(*info.globalHandle);
  const char* text = info.lookUpString(block->stringTable, id, 0, 0);
  return text != nullptr ? text : "";
}

} // namespace phonarc
