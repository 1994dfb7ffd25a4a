/*
 * Folds posts into one pending flag for takers and also calls each subscriber's wake function on
 * every post. Flag and subscriber list have separate mutexes.
 */
#include "changes.hpp"

namespace agent {

void Changes::post() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  ready_.notify_all();
  // The flag's mutex is already released, so a wake may call try_take(); it must not drop a
  // Subscription, which needs this lock.
  std::lock_guard lock(wake_mutex_);
  for (auto& wake : wakes_) wake();
}

bool Changes::try_take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, false);
}

bool Changes::take(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // A notification already pending wins over a stop request and is still taken.
  if (!ready_.wait(lock, stop, [this] { return pending_; })) return false;
  pending_ = false;
  return true;
}

Changes::Subscription Changes::subscribe(std::function<void()> wake) {
  std::lock_guard lock(wake_mutex_);
  wakes_.push_back(std::move(wake));
  return Subscription(this, std::prev(wakes_.end()));
}

Changes::Subscription::Subscription(Subscription&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), entry_(other.entry_) {}

Changes::Subscription& Changes::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::exchange(other.owner_, nullptr);
    entry_ = other.entry_;
  }
  return *this;
}

Changes::Subscription::~Subscription() { reset(); }

void Changes::Subscription::reset() {
  if (owner_ == nullptr) return;
  std::lock_guard lock(owner_->wake_mutex_);
  owner_->wakes_.erase(entry_);
  owner_ = nullptr;
}

}  // namespace agent
