/*
 * Keeps the account of what an effect has taken from the host and not yet given back, together
 * with call counts, planned faults and misuses. Entries carry a rising sequence number, by which a
 * global set-up's holdings are marked as belonging to the session. Those are excused while the
 * effect is set up; everything else left in the list is reported.
 */
#include <algorithm>
#include <sstream>

#include "state.h"

namespace hostsim::detail {

const char* holdingName(Holding kind) {
  switch (kind) {
  case Holding::stringTable:
    return "string table";
  case Holding::param:
    return "parameter";
  case Holding::audio:
    return "audio";
  case Holding::suite:
    return "suite";
  case Holding::buffer:
    return "buffer";
  case Holding::handle:
    return "memory handle";
  case Holding::lock:
    return "lock";
  case Holding::path:
    return "path";
  case Holding::segmentPrep:
    return "segment preparation";
  }
  return "?";
}

phonarc::Err Ledger::enter(Op op) {
  // Counted before the faults are searched, so the first call is number 1. The first fault that
  // matches decides the code.
  const int64_t n = ++calls_[static_cast<size_t>(op)];
  for (const Fault& f : faults_)
    if (f.op == op && f.nth == n) return f.code;
  return 0;
}

void Ledger::acquire(Holding kind, const void* key, std::string what) {
  held_.push_back({kind, key, std::move(what), sequence_++, false});
}

bool Ledger::release(Holding kind, const void* key) {
  // Latest first: the one taken last is the one given back first.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    if (it->kind == kind && it->key == key) {
      // A reverse iterator's base is one place further on, so the next one's base is the element
      // itself: for index 2, base() gives 3 and next(it).base() gives 2.
      held_.erase(std::next(it).base());
      return true;
    }
  }
  return false;
}

bool Ledger::releaseNamed(Holding kind, const std::string& what) {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    // For holdings without a key, such as suites, the text is the identity.
    if (it->kind == kind && it->what == what) {
      held_.erase(std::next(it).base());
      return true;
    }
  }
  return false;
}

bool Ledger::holds(Holding kind, const void* key) const {
  return count(kind, key) > 0;
}

int Ledger::count(Holding kind, const void* key) const {
  return static_cast<int>(std::count_if(
      held_.begin(), held_.end(), [&](const Held& h) { return h.kind == kind && h.key == key; }));
}

void Ledger::markSession(uint64_t fromSequence) {
  for (Held& h : held_)
    if (h.sequence >= fromSequence) h.session = true;
}

void Ledger::endSession() {
  // Entries stay in the list; they just lose their excuse.
  for (Held& h : held_) h.session = false;
}

bool Ledger::nothingHeld(bool setUp) const {
  if (!misuses_.empty()) return false;
  return std::all_of(held_.begin(), held_.end(), [&](const Held& h) { return h.session && setUp; });
}

std::string Ledger::report(bool setUp) const {
  std::ostringstream out;
  // The same test as in nothingHeld, so the report is empty exactly when that returns true.
  for (const Held& h : held_)
    if (!(h.session && setUp)) out << "held: " << holdingName(h.kind) << ' ' << h.what << '\n';
  for (const std::string& m : misuses_) out << "misuse: " << m << '\n';
  return out.str();
}

} // namespace hostsim::detail
