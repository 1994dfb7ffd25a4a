#pragma once
// The releases whose fetch failed in this run, and whether a background
// check may fetch one of them again.
#include "platform/timing.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace updates {

class Failures {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Kind { download, verification };
  // A run sees few releases; a server that names more than this many
  // failing ones makes the oldest forgotten, not the memory grow.
  static constexpr std::size_t capacity = 64;

  // `refetch_after`: the period of the update timer, the most often a
  // release whose download broke off may be fetched by the checks that
  // nobody asked for.
  explicit Failures(Clock::duration refetch_after = timing::check_interval);

  // What holds back a background check, requested at `requested`, from
  // fetching (version, address): a failed verification for the rest of the
  // run (a server that keeps announcing a bad release must not make the
  // program download it without end), a failed download until a timer's
  // period has passed since the check that failed was requested.
  std::optional<Kind> holds_back(std::string_view version, std::string_view address, Clock::time_point requested) const;

  // A fetch requested at `requested` failed. A verification failure is not
  // softened by a later download failure of the same release.
  void failed(std::string_view version, std::string_view address, Kind kind, Clock::time_point requested);
  // A fetch succeeded: nothing holds the release back any more.
  void fetched(std::string_view version, std::string_view address);

 private:
  struct Entry {
    std::string version, address;
    Kind kind;
    Clock::time_point requested;
  };
  const Entry* find(std::string_view version, std::string_view address) const;

  Clock::duration refetch_after_;
  std::deque<Entry> entries_;
};

}  // namespace updates
