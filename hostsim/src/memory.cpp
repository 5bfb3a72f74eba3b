// Memory handles (a handle is the address of a pointer to its block) and the host's square root.
#include <cmath>
#include <limits>
#include <string>

#include "state.h"

namespace hostsim::detail {
namespace {

// A current host is taken without looking at the handle; findBlock then decides whether the handle
// is one of its own. Otherwise the block names its owner, provided its cookie matches.
HostState* ownerOf(phonarc::MemHandle handle) {
  if (HostState* s = currentHost()) return s;
  // A MemHandle points at MemoryBlock::block, its first member.
  const auto* block = reinterpret_cast<const MemoryBlock*>(handle);
  return block != nullptr && block->cookie == kCookie ? block->owner : nullptr;
}

// Looks the address up without reading through it, so a handle already disposed is simply not
// found.
MemoryBlock* findBlock(HostState& s, phonarc::MemHandle handle) {
  const auto it = s.memory.find(handle);
  return it != s.memory.end() ? it->second.get() : nullptr;
}

phonarc::MemHandle newHandle(uint64_t size) {
  return guardedValue<phonarc::MemHandle>(
      currentHost(), Op::newHandle, -1, nullptr, [&](HostState& s) -> phonarc::MemHandle {
        if (size > s.maxBufferBytes) return nullptr;
        auto rec = std::make_unique<MemoryBlock>();
        // At least one unit, so even an empty block has an address of its own.
        const uint64_t units = size / sizeof(std::max_align_t) + 1;
        rec->storage = new std::max_align_t[units]();
        rec->block = rec->storage;
        rec->cookie = kCookie;
        rec->owner = &s;
        rec->size = size;
        // The record is on the heap, so this address stays the same when its owning pointer moves
        // into the table below.
        phonarc::MemHandle handle = &rec->block;
        s.ledger.acquire(Holding::handle, handle, std::to_string(size) + " bytes");
        s.memory.emplace(handle, std::move(rec));
        return handle;
      });
}

void* lockHandle(phonarc::MemHandle handle) {
  return guardedValue<void*>(ownerOf(handle), Op::lockHandle, -1, nullptr,
                             [&](HostState& s) -> void* {
                               MemoryBlock* block = findBlock(s, handle);
                               if (block == nullptr) {
                                 s.ledger.misuse("lockHandle of an unknown handle");
                                 return nullptr;
                               }
                               // Locks nest: each call adds one to the count and one entry to the
                               // ledger, and each needs its own unlock.
                               ++block->locks;
                               s.ledger.acquire(Holding::lock, handle, "of a memory handle");
                               return block->block;
                             });
}

void unlockHandle(phonarc::MemHandle handle) {
  guardedVoid(ownerOf(handle), Op::unlockHandle, -1, [&](HostState& s) {
    MemoryBlock* block = findBlock(s, handle);
    // Refused before the decrement, so the count cannot fall below zero and the ledger stays in
    // step with it.
    if (block == nullptr || block->locks == 0) {
      s.ledger.misuse("unlockHandle of a handle not locked");
      return;
    }
    --block->locks;
    s.ledger.release(Holding::lock, handle);
  });
}

void disposeHandle(phonarc::MemHandle handle) {
  guardedVoid(ownerOf(handle), Op::disposeHandle, -1, [&](HostState& s) {
    MemoryBlock* block = findBlock(s, handle);
    if (block == nullptr) {
      s.ledger.misuse("disposeHandle of an unknown or disposed handle");
      return;
    }
    if (block->locks > 0) s.ledger.misuse("disposeHandle of a locked handle");
    // Drops every lock still held, one entry a pass, so that a locked handle is reported once as a
    // misuse and not again as held locks. The record goes last, after the ledger has let go of its
    // key.
    while (s.ledger.release(Holding::lock, handle)) {
    }
    s.ledger.release(Holding::handle, handle);
    s.memory.erase(handle);
  });
}

double squareRoot(double v) {
  HostState* s = currentHost();
  // There is no handle here from which to find an owner, so without a current host the root is
  // computed uncounted.
  if (s == nullptr) return std::sqrt(v);
  return guardedValue<double>(s, Op::squareRoot, -1, std::numeric_limits<double>::quiet_NaN(),
                              [&](HostState&) { return std::sqrt(v); });
}

} // namespace

void installMemoryOps(HostState& s) {
  s.services.newHandle = newHandle;
  s.services.lockHandle = lockHandle;
  s.services.unlockHandle = unlockHandle;
  s.services.disposeHandle = disposeHandle;
  s.services.squareRoot = squareRoot;
}

} // namespace hostsim::detail
