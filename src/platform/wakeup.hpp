#pragma once
#include <expected>

namespace platform {

// A counter another thread can bump to wake a thread that polls fd().
class Wakeup {
 public:
  // The errno when no descriptor can be made.
  static std::expected<Wakeup, int> create();

  Wakeup(Wakeup&& other) noexcept;
  Wakeup& operator=(Wakeup&& other) noexcept;
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  ~Wakeup();

  bool signal();
  int fd() const { return fd_; }

 private:
  explicit Wakeup(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
