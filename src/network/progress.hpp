#pragma once
// The one update progress record of a run, as `update_progress` returns it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace network {

struct Progress {
  std::string stage;
  std::string version;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::string message;

  // A check runs: "checking", "download" or "verifying".
  bool busy() const;
  // Starts a new check unless one is busy ("checking", "download",
  // "verifying"): clears the record and sets "checking".
  bool begin();
};

// {"stage","version","received","total","message"}, compact, in that order.
std::string to_json(const Progress& progress);

}  // namespace network
