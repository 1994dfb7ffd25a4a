#pragma once
// The one update progress record of a run, as `update_progress` returns it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace network {

// Where the run's update stands. `none` only until the updater has set its
// first stage.
enum class Stage { none, checking, download, verifying, ready, deferred, current, failed, disabled, unconfigured };

// The stage as the page reads it ("" for none).
std::string_view spelling(Stage stage);

struct Progress {
  Stage stage = Stage::none;
  std::string version;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::string message;

  // A check runs: checking, download or verifying.
  bool busy() const;
  // Starts a new check unless one is busy: clears the record and sets
  // checking.
  bool begin();
};

// {"stage","version","received","total","message"}, compact, in that order.
std::string to_json(const Progress& progress);

}  // namespace network
