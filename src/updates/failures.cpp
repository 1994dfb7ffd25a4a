/*
 * Remembers recent failed downloads by version and address, so that a caller can ask holds_back()
 * before trying again. failed() adds or renews an entry and fetched() drops it; beyond `capacity`
 * the entry renewed longest ago goes.
 */
#include "updates/failures.hpp"

#include <algorithm>

namespace updates {

Failures::Failures(Clock::duration refetch_after) : refetch_after_(refetch_after) {}

const Failures::Entry* Failures::find(std::string_view version, std::string_view address) const {
  auto it =
      std::ranges::find_if(entries_, [&](const Entry& e) { return e.version == version && e.address == address; });
  return it == entries_.end() ? nullptr : &*it;
}

std::optional<Failures::Kind> Failures::holds_back(std::string_view version, std::string_view address,
                                                   Clock::time_point requested) const {
  const Entry* entry = find(version, address);
  if (!entry) return std::nullopt;
  // A verification failure holds for as long as its entry exists; other kinds expire. With a
  // refetch time of 10 minutes, a retry after 9 is held back and one after exactly 10 is not.
  if (entry->kind == Kind::verification || requested - entry->requested < refetch_after_) return entry->kind;
  return std::nullopt;
}

void Failures::failed(std::string_view version, std::string_view address, Kind kind, Clock::time_point requested) {
  Entry entry{std::string(version), std::string(address), kind, requested};
  auto same = [&](const Entry& e) { return e.version == version && e.address == address; };
  if (auto old = std::ranges::find_if(entries_, same); old != entries_.end()) {
    // A renewed entry keeps the greater kind, so a later, lesser failure cannot shorten the hold.
    entry.kind = std::max(entry.kind, old->kind);
    entries_.erase(old);
  }
  entries_.push_back(std::move(entry));
  if (entries_.size() > capacity) entries_.pop_front();
}

void Failures::fetched(std::string_view version, std::string_view address) {
  std::erase_if(entries_, [&](const Entry& e) { return e.version == version && e.address == address; });
}

}  // namespace updates
