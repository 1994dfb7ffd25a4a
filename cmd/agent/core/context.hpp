#pragma once
// A cancellation scope for running commands: cancelling it runs every
// registered function once (each kills its command), and refuses new work.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>

namespace agent {

class Context {
 public:
  // Unhooks its function when dropped, waiting for it if it is running.
  using Registration = std::stop_callback<std::function<void()>>;

  void cancel() { source_.request_stop(); }
  bool cancelled() const { return source_.stop_requested(); }

  // Runs `on_cancel` when the context is cancelled (on the cancelling
  // thread), or at once on this thread when it is already.
  [[nodiscard]] Registration hook(std::function<void()> on_cancel) {
    return Registration(source_.get_token(), std::move(on_cancel));
  }

  // Marks work whose clean-up must run before the process ends (a fetch
  // with its part file in place) for as long as the guard lives.
  class Work;
  [[nodiscard]] Work enter();
  // Waits until no work is in flight or the deadline has passed.
  void settle(std::chrono::steady_clock::time_point deadline);

  class Work {
   public:
    Work(Work&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Work& operator=(Work&&) = delete;
    ~Work();

   private:
    friend class Context;
    explicit Work(Context* owner) : owner_(owner) {}
    Context* owner_;
  };

 private:
  std::stop_source source_;
  std::mutex work_mutex_;
  std::condition_variable idle_;
  int work_ = 0;
};

// Ends the process with `status`: cancels `base` (killing every command under
// it), waits up to the shutdown grace for in-flight clean-up, and, when
// `full_grace` is set, for the whole grace in any case.
[[noreturn]] void end_process(Context& base, int status, bool full_grace);

}  // namespace agent
