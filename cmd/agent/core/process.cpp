/*
 * Runs outside commands and collects what they print. capture() spawns a Child, hooks its kill()
 * into the Context, drains the pipe until end of file and then waits for the exit status. kill()
 * may come from a cancelling thread while the caller is inside wait(), so those two share a mutex
 * and a flag.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "torvane/ascii.hpp"
#include "torvane/spawn.hpp"

extern char** environ;

namespace agent::process {
namespace {

constexpr int pipe_size = 1 << 20;

}  // namespace

std::expected<std::unique_ptr<Child>, std::string> Child::spawn(const std::vector<std::string>& argv) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  torvane::Fd read_end(ends[0]), write_end(ends[1]);
  // A larger pipe lets the command run ahead of the disk; refused sizes are
  // harmless.
  ::fcntl(write_end.get(), F_SETPIPE_SZ, pipe_size);

  torvane::SpawnFileActions actions;
  torvane::SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return std::unexpected(std::string(std::strerror(ENOMEM)));
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // File actions run in the order added, so this copy has to come before the closefrom below,
  // which closes everything from descriptor 3 up.
  posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  // Listening sockets and open files must not outlive the agent in its
  // children, whatever library opened them.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  // Blocked and ignored signals survive an exec, so an empty mask and default actions keep the
  // agent's own settings out of the command.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  // Group 0 makes the child leader of a group numbered like its pid, which is why kill() can
  // signal -pid_.
  posix_spawnattr_setpgroup(attributes.get(), 0);
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid;
  int error = ::posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), environ);
  if (error != 0) {
    return std::unexpected("exec: \"" + argv[0] + "\": " + std::strerror(error));
  }
  return std::unique_ptr<Child>(new Child(pid, std::move(read_end)));
}

Child::~Child() {
  if (reaped_) return;
  // Killing first keeps wait() from blocking on a command that would run on.
  kill();
  output_.reset();
  (void)wait();
}

void Child::kill() noexcept {
  std::lock_guard lock(mutex_);
  if (!exited_) ::kill(-pid_, SIGKILL);
}

std::expected<void, std::string> Child::wait() {
  if (reaped_) return std::unexpected(std::string("wait: already waited"));
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    // WNOWAIT left the zombie in place, so the pid cannot be reused yet. Setting the flag under
    // the lock before waitpid() frees the pid keeps kill() from signalling a stranger.
    std::lock_guard lock(mutex_);
    exited_ = true;
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return std::unexpected("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    std::string name = sig == SIGKILL ? "killed" : sigdescr_np(sig) ? sigdescr_np(sig) : "?";
    return std::unexpected("signal: " + torvane::ascii_lowercase(name));
  }
  return std::unexpected(std::string("wait: unknown status"));
}

std::expected<std::string, std::string> capture(Context& context, const std::vector<std::string>& argv,
                                                std::chrono::milliseconds limit) {
  if (context.cancelled()) return std::unexpected(std::string("context canceled"));
  auto spawned = Child::spawn(argv);
  if (!spawned) return std::unexpected(spawned.error());
  Child& child = **spawned;
  // Declared after `spawned`, so it is destroyed first and waits out a running kill() before the
  // child goes away.
  auto registration = context.hook([&child] { child.kill(); });

  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !timed_out) {
      timed_out = true;
      child.kill();
    }
    pollfd p{child.output(), POLLIN, 0};
    // One is added because `left` was rounded down: with 250 ms left poll waits 251. The cap keeps
    // the value within int; after the timeout kill, -1 waits for the end of file.
    int ready = ::poll(&p, 1, timed_out ? -1 : static_cast<int>(std::min<long long>(left.count(), 60000) + 1));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = ::read(child.output(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  // Closed before waiting, so that after a poll or read error a command still writing fails
  // instead of blocking on a full pipe.
  child.close_output();
  auto result = child.wait();
  // Tested first, since the kill would otherwise be reported as "signal: killed".
  if (timed_out) return std::unexpected(std::string("context deadline exceeded"));
  if (!result) return std::unexpected(result.error());
  return out;
}

}  // namespace agent::process
