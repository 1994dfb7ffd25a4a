#pragma once
// The pending-update slot and the per-run token of the update notice.
#include "pending/pending.hpp"
#include "updater/updater.hpp"

#include <mutex>
#include <string>
#include <utility>

namespace updates {

using Offer = std::pair<updater::Release, std::string>;  // the release and its verified package

struct Notice {
  std::string token;  // 64 lower-case hex digits, made at every start
  std::mutex mutex;   // taken before the progress lock, never after it
  pending::Pending<Offer> pending;
};

// A Notice with a fresh token; nothing when the system has no randomness.
std::shared_ptr<Notice> make_notice();

}  // namespace updates
