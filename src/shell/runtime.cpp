/*
 * Runs queued tasks on detached threads, started on demand up to a limit. spawn() queues a task
 * and wakes or starts a worker; mutex_ guards the queue and counters but is free while a task
 * runs. The destructor discards waiting tasks and blocks until running ones end.
 */
#include "shell/runtime.hpp"

#include <chrono>
#include <thread>

namespace shell {

namespace {
constexpr auto idle_lifetime = std::chrono::seconds(30);
}

ThreadPool::ThreadPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  queue_.clear();
  wake_.notify_all();
  gone_.wait(lock, [&] { return threads_ == 0; });
}

void ThreadPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  // The new task is counted already: with one idle thread and two tasks queued, 1 >= 2 fails and
  // another thread starts.
  if (idle_ >= queue_.size() || threads_ >= max_threads_) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { worker(); }).detach();
}

#ifdef TORVANE_TEST_BUILD
std::size_t ThreadPool::unfinished() {
  std::lock_guard lock(mutex_);
  return queue_.size() + threads_ - idle_;
}
#endif

void ThreadPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      bool woke = wake_.wait_for(lock, idle_lifetime, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_ || (!woke && queue_.empty())) {
        --threads_;
        gone_.notify_all();
        return;
      }
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    // Destroys the captures before locking again, so a destructor among them may call spawn().
    task = nullptr;
    lock.lock();
    if (stopping_) {
      --threads_;
      gone_.notify_all();
      return;
    }
  }
}

}  // namespace shell
