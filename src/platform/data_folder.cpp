/*
 * Picks the per-user data folder from the environment, and tests a folder by really writing to it.
 * The two functions are independent: the first touches no disk, and the second takes whatever
 * folder it is given.
 */
#include "platform/data_folder.hpp"

#include "torvane/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

std::filesystem::path absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path path(value);
  // A relative value counts as unset, so HOME still gets its turn when XDG_DATA_HOME is relative.
  return path.is_absolute() ? path : std::filesystem::path();
}

}  // namespace

std::expected<std::filesystem::path, std::string> data_folder() {
  if (auto data = absolute_variable("XDG_DATA_HOME"); !data.empty()) return data / application_identifier;
  if (auto home = absolute_variable("HOME"); !home.empty()) return home / ".local" / "share" / application_identifier;
  return std::unexpected(std::string(missing_data_folder));
}

std::expected<void, std::string> takes_writes(const std::filesystem::path& folder, std::size_t bytes) {
  const auto failed = [](const char* step) { return std::unexpected(std::string(step) + ": " + std::strerror(errno)); };
  std::string name = (folder / ".write-check-XXXXXX").string();
  torvane::Fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return failed("create");
  // Removes the scratch file on each return below, failures included. The error text is built
  // before this runs, so unlink cannot change the errno it reports.
  struct Unlink {
    const std::string& name;
    ~Unlink() { ::unlink(name.c_str()); }
  } unlink_scratch{name};
  const std::string block(4096, '\0');
  for (std::size_t written = 0; written < bytes;) {
    // The last write is cut to the rest: 5000 bytes go out as 4096 and then 904.
    const auto n = ::write(fd.get(), block.data(), std::min(block.size(), bytes - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("write");
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return failed("sync");
  if (fd.close() != 0) return failed("close");
  return {};
}

}  // namespace platform
