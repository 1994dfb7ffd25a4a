/*
 * Looks for the install lock beside the versions folder, polls until nobody holds it, then
 * replaces this process with the program under "current". Each return, a failed execv included,
 * leaves the caller to carry on with the version already running.
 */
#include "platform/installed.hpp"

#include "platform/locks.hpp"
#include "platform/process.hpp"
#include "platform/timing.hpp"

#include <torvane/fd.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace platform {

void start_the_version_in_use(const std::vector<std::string>& args) {
  namespace fs = std::filesystem;
  auto program = own_executable();
  if (!program) return;
  const fs::path version = program->parent_path();
  // For /r/versions/1.2/app, version is /r/versions/1.2 and root is /r; any other layout counts as
  // not installed.
  if (version.parent_path().filename() != "versions") return;
  const fs::path root = version.parent_path().parent_path();
  torvane::Fd lock(::open((root / ".lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!lock || !exclusive_flock_holder(lock.get())) return;

  // The lock is only looked at, never taken: a package that tried to take
  // it meanwhile would give up.
  std::fputs("an install of the program is running; waiting for it to end\n", stderr);
  std::fflush(stderr);
  const auto until = std::chrono::steady_clock::now() + timing::install_wait;
  while (exclusive_flock_holder(lock.get())) {
    if (std::chrono::steady_clock::now() >= until) {
      std::fprintf(
          stderr, "an install of the program is still running after %lld s; starting this version\n",
          static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(timing::install_wait).count()));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::error_code ec;
  const fs::path in_use = fs::canonical(root / "current", ec);
  // Both sides are resolved, so a link on the way cannot make one folder look like two. The first
  // call's ec is tested before the second call reuses it.
  if (ec || in_use == fs::canonical(version, ec)) return;
  const fs::path next = in_use / program->filename();
  // execv wants writable strings, so argv points into this copy, which must not change size
  // afterwards.
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(const_cast<char*>(next.c_str()));
  argv.push_back(nullptr);
  ::execv(next.c_str(), argv.data());
  // Reached only when execv failed, as success never returns.
  std::fprintf(stderr, "cannot start %s; starting this version\n", next.c_str());
}

}  // namespace platform
