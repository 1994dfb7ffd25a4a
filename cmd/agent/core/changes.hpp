#pragma once
// A one-place, coalescing change signal: any number of posts before a take
// leave one pending notification, and each notification is taken once.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <utility>

namespace agent {

class Changes {
 public:
  class Subscription;

  // Never blocks. Safe with any lock held (the agent posts while holding its
  // own lock); subscribers' wake functions run on the posting thread.
  void post();

  // Takes the pending notification, if there is one.
  bool try_take();

  // Waits until a notification can be taken (true) or stop is requested
  // (false).
  bool take(std::stop_token stop);

  // `wake` runs after every post, possibly with the agent's lock held: it must
  // be quick and must not take that lock (post to an event loop instead, then
  // `try_take` there). The subscription ends when the handle is destroyed; a
  // wake that is running then is waited for.
  [[nodiscard]] Subscription subscribe(std::function<void()> wake);

  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();

   private:
    friend class Changes;
    using Entry = std::list<std::function<void()>>::iterator;
    Subscription(Changes* owner, Entry entry) : owner_(owner), entry_(entry) {}
    void reset();
    Changes* owner_ = nullptr;
    Entry entry_{};
  };

 private:
  std::mutex mutex_;
  std::condition_variable_any ready_;
  bool pending_ = false;
  std::mutex wake_mutex_;  // held while wake functions run
  std::list<std::function<void()>> wakes_;
};

}  // namespace agent
