/*
 * Runs hooked callbacks on cancellation and tracks work that must finish before the process ends.
 * A Registration keeps a callback in the list until it is dropped, and Work guards hold up the
 * count that settle() waits on. Hooks and count have separate mutexes, so work can finish while
 * callbacks run.
 */
#include "context.hpp"

namespace agent {

// Callbacks run with `mutex_` held and must not call back into cancel(), cancelled() or hook(),
// nor drop a Registration, as the mutex isn't recursive.
void Context::cancel() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  for (auto& hook : hooks_) hook();
}

bool Context::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

Context::Registration Context::hook(std::function<void()> on_cancel) {
  std::lock_guard lock(mutex_);
  // Tested under the lock that cancel() takes, so a callback is either run here or found in the
  // list, never missed.
  if (cancelled_) {
    on_cancel();
    return {};
  }
  hooks_.push_back(std::move(on_cancel));
  return Registration(this, std::prev(hooks_.end()));
}

Context::Registration::Registration(Registration&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), entry_(other.entry_) {}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::exchange(other.owner_, nullptr);
    entry_ = other.entry_;
  }
  return *this;
}

Context::Registration::~Registration() { reset(); }

void Context::Registration::reset() {
  if (owner_ == nullptr) return;
  std::lock_guard lock(owner_->mutex_);
  owner_->hooks_.erase(entry_);
  owner_ = nullptr;
}

}  // namespace agent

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
  const auto deadline = std::chrono::steady_clock::now() + timing::shutdown_grace();
  base.cancel();
  base.settle(deadline);
  if (full_grace) std::this_thread::sleep_until(deadline);
  ::_exit(status);
}

}  // namespace agent
