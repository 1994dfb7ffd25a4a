#pragma once
// The desktop program's child processes: the agent it starts and hands the
// device key to. Input is a pipe that the program writes and closes to stop
// the child; output goes nowhere; each child gets a session of its own.
// The agent has its own layer (cmd/agent/core/process.hpp) for the opposite
// job, reading a command's output under cancellation, and the two programs
// share no code but the owners in torvane/fd.hpp and torvane/spawn.hpp.
#include <torvane/fd.hpp>

#include <sys/types.h>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// What to start: the program, its arguments after argv[0], and changes to
// the environment inherited from this process (a value sets, nullopt
// removes). Later changes of the same name win.
struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

// A child with a pipe on its standard input and the null device on its
// output and error. It inherits no other descriptor, starts in a session of
// its own (no controlling terminal) and with default signal dispositions.
// The handle always reaps: whatever way it is dropped, no zombie is left.
class Child {
 public:
  // The errno of the failed step. A NUL byte in the program, an argument or
  // an environment entry is EINVAL.
  static std::expected<Child, int> spawn(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Ends the child as end() does, with the usual grace.
  ~Child();

  pid_t pid() const { return pid_; }

  // Writes all bytes to the child's input; the errno on failure (EPIPE when
  // the child no longer reads). Never raises SIGPIPE.
  std::expected<void, int> write_input(std::string_view bytes);
  void close_input();

  // true once the child has exited (and is reaped), false while it runs.
  std::expected<bool, int> try_wait();
  // Blocks until the child has exited; its wait status.
  std::expected<int, int> wait();
  // SIGKILL, unless the child is already reaped.
  void kill();
  // Closes the input, which is how the children this program starts are
  // told to stop, and waits up to `grace` for the exit; a child that has
  // not ended by then (stopped, hung) is killed. Always reaps.
  std::expected<int, int> end(std::chrono::milliseconds grace);

 private:
  Child(pid_t pid, int input) : pid_(pid), input_(input) {}
  void release();

  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
};

// The running program's own executable, resolved.
std::expected<std::filesystem::path, int> own_executable();

// Holds a shared lock on the folder of the program's own executable while
// the returned descriptor is open (none when it cannot be had): the installer
// removes no version folder that a running program holds, as the agent and
// a restart start from there.
torvane::Fd hold_own_folder();

}  // namespace platform
