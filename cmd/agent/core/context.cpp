/*
 * Counts work in flight through guards and ends the process when the count reaches zero or the
 * grace runs out.
 */
#include "context.hpp"

#include <unistd.h>

#include <thread>

#include "timing.hpp"

namespace agent {

Context::Work Context::enter() {
  std::lock_guard lock(work_mutex_);
  ++work_;
  return Work(this);
}

Context::Work::~Work() {
  if (owner_ == nullptr) return;
  {
    std::lock_guard lock(owner_->work_mutex_);
    --owner_->work_;
  }
  owner_->idle_.notify_all();
}

void Context::settle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(work_mutex_);
  idle_.wait_until(lock, deadline, [this] { return work_ == 0; });
}

void end_process(Context& base, int status, bool full_grace) {
  // Fixed before cancel(), so time spent in the callbacks counts against the grace.
  const auto deadline = std::chrono::steady_clock::now() + timing::shutdown_grace();
  base.cancel();
  base.settle(deadline);
  if (full_grace) std::this_thread::sleep_until(deadline);
  ::_exit(status);
}

}  // namespace agent
