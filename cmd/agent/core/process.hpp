#pragma once
// A child command found on the search path, with standard input from
// /dev/null, standard error shared with the agent and standard output in a
// pipe. It runs in a process group of its own, so killing it also ends what it
// started.
//
// The desktop program starts its own children (src/platform/process.hpp)
// the other way round: it writes their input and ignores their output, and
// the agent links against nothing of that program.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "context.hpp"
#include "torvane/fd.hpp"

namespace agent::process {

class Child {
 public:
  // The error is the system's text.
  static std::expected<std::unique_ptr<Child>, std::string> spawn(const std::vector<std::string>& argv);
  ~Child();  // kills and reaps a child that is still there
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The read end of the child's standard output (blocking).
  int output() const noexcept { return output_.get(); }
  void close_output() noexcept { output_.reset(); }

  // SIGKILL to the child's process group; harmless once it has been reaped.
  void kill() noexcept;

  // Waits for the exit. Success only for status 0; otherwise "exit status N"
  // or "signal: killed" and the like.
  std::expected<void, std::string> wait();

 private:
  Child(pid_t pid, torvane::Fd output) : pid_(pid), output_(std::move(output)) {}
  pid_t pid_;
  torvane::Fd output_;
  std::mutex mutex_;
  bool exited_ = false;  // a zombie holds the pid, so kill stays safe until then
  bool reaped_ = false;
};

// Runs the command under `context` and returns its whole standard output.
// The command is killed when `limit` passes or the context is cancelled.
std::expected<std::string, std::string> capture(Context& context, const std::vector<std::string>& argv,
                                                std::chrono::milliseconds limit);

}  // namespace agent::process
