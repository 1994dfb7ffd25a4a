/*
 * Passes check requests from many senders to one receiver and keeps the progress record in step
 * with them. Requests::queue marks the record busy and then fills the channel's single slot; the
 * receiving thread sleeps until the slot is filled or the last sender is gone. The progress mutex
 * is taken before the channel's.
 */
#include "updates/requests.hpp"

namespace updates {

class Channel {
 public:
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<bool> slot;
  std::size_t senders = 0;
  bool receiving = true;
};

Sender::Sender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {
  std::lock_guard lock(channel_->mutex);
  ++channel_->senders;
}

// Delegating to the other constructor counts the copy as a sender; the destructor subtracts one
// for each.
Sender::Sender(const Sender& other) : Sender(other.channel_) {}

Sender::~Sender() {
  std::lock_guard lock(channel_->mutex);
  if (--channel_->senders == 0) channel_->ready.notify_all();
}

bool Sender::try_send(bool manual) const {
  std::lock_guard lock(channel_->mutex);
  if (!channel_->receiving || channel_->slot) return false;
  channel_->slot = manual;
  channel_->ready.notify_one();
  return true;
}

Receiver::Receiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

Receiver::~Receiver() {
  // A moved-from Receiver has no channel left and must not close the one it gave away.
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->receiving = false;
  channel_->slot.reset();
}

std::optional<bool> Receiver::receive() {
  std::unique_lock lock(channel_->mutex);
  channel_->ready.wait(lock, [&] { return channel_->slot || channel_->senders == 0; });
  // The slot is looked at before the senders, so a request left by the last sender is still
  // delivered.
  if (!channel_->slot) return std::nullopt;
  auto value = *channel_->slot;
  channel_->slot.reset();
  return value;
}

std::pair<Sender, Receiver> channel() {
  auto shared = std::make_shared<Channel>();
  return {Sender(shared), Receiver(shared)};
}

// The lock covers begin, the time and the send, so whoever takes the request and then locks the
// record finds the time that belongs to it. A failed send replaces the busy stage, which would
// otherwise turn away later requests.
bool Requests::queue(bool manual) const {
  if (!feed) return false;
  std::lock_guard lock(progress->mutex);
  if (!progress->progress.begin()) return false;
  progress->requested = std::chrono::steady_clock::now();
  if (!sender.try_send(manual)) {
    progress->progress.stage = network::Stage::failed;
    progress->progress.message = "更新服务不可用，请重启客户端";
    return false;
  }
  return true;
}

void Requests::finish(network::Stage stage, std::string_view message) const {
  std::lock_guard lock(progress->mutex);
  progress->progress.stage = stage;
  progress->progress.message = message;
}

network::Progress Requests::snapshot() const {
  std::lock_guard lock(progress->mutex);
  return progress->progress;
}

std::optional<std::chrono::steady_clock::time_point> Requests::running_since() const {
  std::lock_guard lock(progress->mutex);
  if (!progress->progress.busy()) return std::nullopt;
  return progress->requested;
}

}  // namespace updates
