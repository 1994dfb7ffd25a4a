/*
 * Wraps a non-blocking eventfd in a move-only owner, where -1 marks an object that has given its
 * descriptor away and must not close it.
 */
#include "platform/wakeup.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

std::expected<Wakeup, int> Wakeup::create() {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  return Wakeup(fd);
}

Wakeup::Wakeup(Wakeup&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Wakeup& Wakeup::operator=(Wakeup&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Wakeup::~Wakeup() {
  if (fd_ >= 0) close(fd_);
}

// False after a move or when the write fails; a counter at its limit fails rather than blocks.
bool Wakeup::signal() { return fd_ >= 0 && eventfd_write(fd_, 1) == 0; }

}  // namespace platform
