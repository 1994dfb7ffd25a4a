#pragma once
// A cancellation scope for running commands: cancelling it runs every
// registered function once (each kills its command), and refuses new work.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <utility>

namespace agent {

class Context {
 public:
  class Registration;

  void cancel();
  bool cancelled() const;

  // Runs `on_cancel` when the context is cancelled, or at once (on this
  // thread) when it is already. Dropping the registration unhooks it, waiting
  // for the function if it is running.
  [[nodiscard]] Registration hook(std::function<void()> on_cancel);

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

  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();

   private:
    friend class Context;
    using Entry = std::list<std::function<void()>>::iterator;
    Registration(Context* owner, Entry entry) : owner_(owner), entry_(entry) {}
    void reset();
    Context* owner_ = nullptr;
    Entry entry_{};
  };

 private:
  mutable std::mutex mutex_;  // held while the functions run
  bool cancelled_ = false;
  std::list<std::function<void()>> hooks_;
  std::mutex work_mutex_;
  std::condition_variable idle_;
  int work_ = 0;
};

// Ends the process with `status`: cancels `base` (killing every command under
// it), waits up to the shutdown grace for in-flight clean-up, and, when
// `full_grace` is set, for the whole grace in any case.
[[noreturn]] void end_process(Context& base, int status, bool full_grace);

}  // namespace agent
