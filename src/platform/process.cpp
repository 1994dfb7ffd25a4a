#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "platform/timing.hpp"
#include "torvane/fd.hpp"
#include "torvane/spawn.hpp"

extern char** environ;

namespace platform {
namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The inherited environment with the command's changes applied, in the
// inherited order; new names follow in the order of the changes.
std::expected<std::vector<std::string>, int> environment_of(const Command& command) {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  for (const auto& [name, value] : command.environment) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name)) return std::unexpected(EINVAL);
    if (value && has_nul(*value)) return std::unexpected(EINVAL);
    std::erase_if(entries, [&](const std::string& entry) {
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    });
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// Blocks SIGPIPE for this thread only, so a write to a reader that has gone
// reports EPIPE whatever the program's disposition; a SIGPIPE that the write
// raised is taken off the thread before the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old_);
  }
  ~SigpipeBlock() {
    if (raised_ && !was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  void raised() { raised_ = true; }

 private:
  sigset_t old_;
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

std::expected<Child, int> Child::spawn(const Command& command) {
  const std::string program = command.program.string();
  if (program.empty() || has_nul(program)) return std::unexpected(EINVAL);
  for (const auto& arg : command.args)
    if (has_nul(arg)) return std::unexpected(EINVAL);
  auto environment = environment_of(command);
  if (!environment) return std::unexpected(environment.error());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : *environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  torvane::Fd read_end(ends[0]);
  torvane::Fd write_end(ends[1]);

  torvane::SpawnFileActions actions;
  torvane::SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return std::unexpected(ENOMEM);
  int rc = posix_spawn_file_actions_adddup2(actions.get(), read_end.get(), STDIN_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  // Descriptors that other libraries opened without close-on-exec must not
  // leak into the child either.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (rc != 0) return std::unexpected(rc);

  // The desktop program ignores SIGPIPE and its threads may block signals;
  // the child starts as any program would.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  rc = posix_spawnattr_setsigdefault(attributes.get(), &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(attributes.get(), &none);
  if (rc == 0)
    rc =
        posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  if (rc != 0) return std::unexpected(rc);

  pid_t pid = -1;
  rc = posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (rc != 0) return std::unexpected(rc);
  return Child(pid, write_end.release());
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), input_(std::exchange(other.input_, -1)), status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::exchange(other.input_, -1);
    status_ = other.status_;
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  if (pid_ > 0) (void)end(timing::child_exit);
  close_input();
  pid_ = -1;
}

std::expected<void, int> Child::write_input(std::string_view bytes) {
  if (input_ < 0) return std::unexpected(EBADF);
  SigpipeBlock block;
  while (!bytes.empty()) {
    const ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      if (error == EPIPE) block.raised();
      return std::unexpected(error);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void Child::close_input() {
  if (input_ >= 0) ::close(std::exchange(input_, -1));
}

std::expected<bool, int> Child::try_wait() {
  if (status_) return true;
  if (pid_ <= 0) return std::unexpected(ECHILD);
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno);
  if (r == 0) return false;
  status_ = status;
  return true;
}

std::expected<int, int> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return std::unexpected(ECHILD);
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno);
  status_ = status;
  return status;
}

void Child::kill() {
  // A reaped pid may already belong to another process.
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

std::expected<int, int> Child::end(std::chrono::milliseconds grace) {
  close_input();
  if (status_) return *status_;
  if (pid_ <= 0) return std::unexpected(ECHILD);
  // The child is ours and not yet reaped, so the pid still names it.
  const torvane::Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  const auto until = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const auto done = try_wait();
    if (!done) return std::unexpected(done.error());
    if (*done) return *status_;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int wait_ms = static_cast<int>(left.count());
    if (exited) {
      pollfd p{exited.get(), POLLIN, 0};
      (void)::poll(&p, 1, wait_ms);
    } else {
      // Without a pidfd (an old kernel, a sandbox) the exit is polled.
      (void)::poll(nullptr, 0, std::min(wait_ms, 20));
    }
  }
  kill();
  return wait();
}

std::expected<std::filesystem::path, int> own_executable() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) return std::unexpected(errno);
  if (static_cast<size_t>(n) == sizeof buffer) return std::unexpected(ENAMETOOLONG);
  return std::filesystem::path(std::string(buffer, static_cast<size_t>(n)));
}

torvane::Fd hold_own_folder() {
  auto program = own_executable();
  if (!program) return {};
  torvane::Fd folder(::open(program->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Never waits: an installer removing this folder right now holds it
  // alone, and the program runs on without it.
  if (!folder || ::flock(folder.get(), LOCK_SH | LOCK_NB) != 0) return {};
  return folder;
}

}  // namespace platform
