#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace shell {

// Threads that run queued tasks; a thread is started when a task finds every
// thread busy (up to `max_threads`) and ends after a while without work.
// Tasks are detached: nothing waits for them.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_threads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  void spawn(std::function<void()> task);
#ifdef TORVANE_TEST_BUILD
  // Test builds only: the tasks queued or still running.
  std::size_t unfinished();
#endif

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> queue_;
  std::size_t max_threads_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace shell
