#include "updater/install.hpp"

#include <torvane/fd.hpp>
#include <torvane/spawn.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace updater {
namespace {

std::string failed(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

std::expected<std::filesystem::path, std::string> write_installer(const std::filesystem::path& parent,
                                                                  std::string_view bytes) {
  // mkdtemp makes the folder 0700 with a name nobody could have chosen.
  std::string pattern = (parent / "torvane-update-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return std::unexpected(failed("cannot make the installer folder", errno));
  std::filesystem::path path = std::filesystem::path(pattern) / "torvane-setup";
  torvane::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (!fd) return std::unexpected(failed("cannot create the installer", errno));
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failed("cannot write the installer", errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return std::unexpected(failed("cannot flush the installer", errno));
  return path;
}

bool startable(std::string_view bytes) { return bytes.starts_with("#!") || bytes.starts_with("\x7f" "ELF"); }

std::expected<void, std::string> start_installer(const std::filesystem::path& installer,
                                                 const std::vector<std::string>& args) {
  std::string program = installer.string();
  std::string passive = "passive";
  std::vector<std::string> owned = args;
  std::vector<char*> argv{program.data(), passive.data()};
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  torvane::SpawnFileActions actions;
  torvane::SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return std::unexpected("cannot prepare the installer's start");
  for (int stream : {0, 1, 2})
    posix_spawn_file_actions_addopen(actions.get(), stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
  sigset_t defaults, none;
  sigfillset(&defaults);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // The program ends right after; the installer is then nobody's child to
  // wait for but init's.
  pid_t pid = 0;
  if (int e = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ); e != 0)
    return std::unexpected(failed("cannot start the installer", e));
  return {};
}

}  // namespace updater
