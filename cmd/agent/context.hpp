#pragma once
// A cancellation scope for running commands: cancelling it runs every
// registered function once (each kills its command), and refuses new work.

#include <functional>
#include <list>
#include <mutex>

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
};

}  // namespace agent
