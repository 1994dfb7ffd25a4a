/*
 * Feeds change notifications to an HTTP response of unknown length. A thread per feed takes a
 * change, offers one line, waits until the transport has pulled it whole, and then pauses before
 * taking the next. The line, the pending resume call and the end flag are shared between both
 * sides under one mutex.
 */
#include "link_events.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "changes.hpp"
#include "timing.hpp"

namespace agent::link {

namespace {

constexpr std::string_view line = "state\n";

// A feed waits on its own thread (the notification wait and the pacing both
// block); the transport pulls the line when it is ready.
class Feed final : public http::Stream {
 public:
  explicit Feed(Changes& changes) : changes_(changes), thread_([this](std::stop_token stop) { run(stop); }) {}

  Pull pull(std::span<char> buffer, std::function<void()> resume) override {
    std::lock_guard lock(mutex_);
    if (ended_) return {Status::end};
    if (unsent_.empty()) {
      // Kept until the feed's thread has a line or ends; it is then called once and cleared.
      resume_ = std::move(resume);
      return {Status::wait};
    }
    std::size_t n = std::min(buffer.size(), unsent_.size());
    std::memcpy(buffer.data(), unsent_.data(), n);
    // A small buffer gets the line in parts: with 4 bytes, "stat" and then "e\n". The thread is
    // woken only after the last part.
    unsent_.remove_prefix(n);
    if (unsent_.empty()) written_.notify_all();
    return {Status::data, n};
  }

  // Only asks the thread to stop; joining is left to the destructor, so the transport is not
  // blocked here.
  void close() noexcept override { thread_.request_stop(); }

 private:
  void run(std::stop_token stop) {
    while (changes_.take(stop)) {
      std::function<void()> resume;
      {
        std::lock_guard lock(mutex_);
        unsent_ = line;
        resume = std::exchange(resume_, nullptr);
      }
      // Called without the mutex, because a resume that pulled at once would lock it again.
      if (resume) resume();
      std::unique_lock lock(mutex_);
      if (!written_.wait(lock, stop, [this] { return unsent_.empty(); })) break;
      // The predicate is never true, so only the elapsed time or a stop request ends the pause.
      written_.wait_for(lock, stop, timing::event_pacing(), [] { return false; });
      if (stop.stop_requested()) break;
    }
    std::function<void()> resume;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      resume = std::exchange(resume_, nullptr);
    }
    if (resume) resume();
  }

  Changes& changes_;
  std::mutex mutex_;
  std::condition_variable_any written_;
  std::string_view unsent_;
  std::function<void()> resume_;
  bool ended_ = false;
  std::jthread thread_;  // last: it runs until the members above are gone
};

}  // namespace

http::Response events(Changes& changes) {
  http::Response response;
  response.stream = std::make_unique<Feed>(changes);
  return response;
}

}  // namespace agent::link
