#pragma once
// The updater's application state: check requests for the update worker, the
// update source of the run and the one shared progress record.
#include "network/progress.hpp"
#include "updates/failures.hpp"

#include <torvane_update_source/update_source.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace updates {

// A channel of manual flags with room for one; sends never wait.
class Channel;

class Sender {
 public:
  explicit Sender(std::shared_ptr<Channel> channel);
  Sender(const Sender& other);
  Sender& operator=(const Sender&) = delete;
  ~Sender();
  // False when a request already waits or the receiver is gone.
  bool try_send(bool manual) const;

 private:
  std::shared_ptr<Channel> channel_;
};

class Receiver {
 public:
  explicit Receiver(std::shared_ptr<Channel> channel);
  Receiver(Receiver&&) = default;
  ~Receiver();
  // The next request; nothing once every sender is gone.
  std::optional<bool> receive();

 private:
  std::shared_ptr<Channel> channel_;
};

std::pair<Sender, Receiver> channel();

// What every copy of Requests shares, under one lock: the progress record,
// when the check that stands in it was asked for, and the releases that
// failed in this run.
struct SharedProgress {
  std::mutex mutex;
  network::Progress progress;
  std::chrono::steady_clock::time_point requested;
  Failures failures;
};

struct Requests {
  Sender sender;
  std::filesystem::path path;
  std::optional<torvane_update_source::Feed> feed;
  torvane_update_source::Source source;
  std::shared_ptr<SharedProgress> progress;

  // Asks for a check; dropped while one is busy, and without a feed. True
  // when a check was asked for.
  bool queue(bool manual) const;
  // Sets stage and message, leaving the counters alone.
  void finish(network::Stage stage, std::string_view message) const;
  network::Progress snapshot() const;
  // When the check that runs now was asked for; nothing when none runs.
  std::optional<std::chrono::steady_clock::time_point> running_since() const;
};

}  // namespace updates
