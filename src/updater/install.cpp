/*
 * Stores a package in a private folder, runs it through /bin/sh and waits for one agreed line.
 * write_installer clears what earlier runs left and returns the path that start_installer takes.
 * start_installer then reads the child's output through a pipe until a full line, the end of
 * output, an error or the deadline decides the result. Once the file is written, removing its
 * folder is up to the caller.
 */
#include "updater/install.hpp"

#include <torvane/fd.hpp>
#include <torvane/spawn.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace updater {
namespace {

constexpr std::string_view folder_prefix = "torvane-update-";
constexpr std::string_view begun_line = "installing ";

// The error number is a parameter because posix_spawn returns its error instead of setting errno.
// ENOENT gives "cannot start the installer: No such file or directory".
std::string failed(std::string_view what, int error) { return std::string(what) + ": " + std::strerror(error); }

// A package is up to 512 MiB, and the folder for temporary files is often
// memory: a copy that a run could not remove (it was killed) goes with the
// next one. Only this user's own folders of our name are touched.
void sweep_earlier_copies(const std::filesystem::path& parent) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(folder_prefix)) continue;
    struct stat st{};
    // lstat does not follow links, so a symbolic link with our prefix fails the directory test and
    // its target is left alone.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

std::string ended(int status) {
  if (WIFEXITED(status)) return "the installer ended with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "the installer ended by signal " + std::to_string(WTERMSIG(status));
  return "the installer ended";
}

}  // namespace

std::expected<std::filesystem::path, std::string> write_installer(const std::filesystem::path& parent,
                                                                  std::string_view bytes) {
  sweep_earlier_copies(parent);
  // mkdtemp makes the folder 0700 with a name nobody could have chosen.
  std::string pattern = (parent / (std::string(folder_prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X in place, so `folder` can only be built from `pattern` after this
  // call.
  if (!::mkdtemp(pattern.data())) return std::unexpected(failed("cannot make the installer folder", errno));
  std::filesystem::path folder(pattern);
  // The callers' message is built before this runs, so the removal cannot overwrite the errno it
  // reports.
  auto give_up = [&](std::string why) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return std::unexpected(std::move(why));
  };
  std::filesystem::path path = folder / "torvane-setup";
  torvane::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (!fd) return give_up(failed("cannot create the installer", errno));
  // write may take only part of the bytes; the loop goes on from `done`, and an interrupted call
  // is simply repeated.
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(failed("cannot write the installer", errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return give_up(failed("cannot flush the installer", errno));
  return path;
}

bool startable(std::string_view bytes) { return bytes.starts_with("#!"); }

std::expected<void, std::string> start_installer(const std::filesystem::path& installer, std::string_view version,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds limit) {
  std::string shell = "/bin/sh";
  std::string script = installer.string();
  std::string passive = "passive";
  // argv needs writable char pointers and `args` is const. These copies must stay unchanged until
  // posix_spawn returns, since argv points into them.
  std::vector<std::string> owned = args;
  std::vector<char*> argv{shell.data(), script.data(), passive.data()};
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(failed("cannot start the installer", errno));
  torvane::Fd output(ends[0]), output_end(ends[1]);

  torvane::SpawnFileActions actions;
  torvane::SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return std::unexpected("cannot prepare the installer's start");
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  // The copy on descriptor 1 does not inherit close-on-exec, so the pipe reaches the installer
  // only as its standard output.
  posix_spawn_file_actions_adddup2(actions.get(), output_end.get(), 1);
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  sigset_t defaults, none;
  // Ignored signals and the blocked mask would survive exec, so both are reset for the installer.
  sigfillset(&defaults);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  // SETSID also makes the child lead a process group whose id is its pid; the kill(-pid) below
  // relies on that.
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  if (int e = ::posix_spawn(&pid, shell.c_str(), actions.get(), attributes.get(), argv.data(), environ); e != 0)
    return std::unexpected(failed("cannot start the installer", e));
  // While this process held a write end, read would never report the end of output after the
  // installer exits.
  output_end = torvane::Fd();

  // Until its first line the installer has changed nothing; a stop here
  // (its whole session, as it runs tools of its own) leaves everything as
  // it was.
  auto not_begun = [pid](std::string why) -> std::expected<void, std::string> {
    ::kill(-pid, SIGKILL);
    // The kill comes first, so this wait cannot hang. An installer that had already exited keeps
    // its own status, which ended() then reports.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(why.empty() ? ended(status) : std::move(why));
  };
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Rounded up, so 0.4 ms left counts as 1 ms and not as a deadline already passed.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return not_begun("the installer did not begin in time");
    pollfd p{output.get(), POLLIN, 0};
    // poll takes an int; a longer wait is split into rounds of at most a minute.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno != EINTR) return not_begun(failed("cannot watch the installer", errno));
    if (ready <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(output.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The output ended or failed before a full line; the empty reason makes not_begun report how
    // the installer ended.
    if (n <= 0) return not_begun({});
    line.append(buffer, static_cast<std::size_t>(n));
    // The line may come in pieces, such as "instal" and "ling 1.4.0\n", so it is judged only once
    // its newline is in.
    if (auto end = line.find('\n'); end != std::string::npos) {
      // Only the package that was checked may end the program: one that
      // names another version is not the install that was asked for.
      line.resize(end);
      if (line == std::string(begun_line) + std::string(version)) return {};
      return not_begun("the installer said something else: " + line);
    }
    // Bounds the memory an endless line can take: at most 4096 + 256 bytes are held.
    if (line.size() > 4096) return not_begun("the installer said something else");
  }
}

}  // namespace updater
