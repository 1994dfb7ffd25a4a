/*
 * Opens names relative to a folder handle so that lookups stay beneath it. Root::open() makes the
 * folder by ordinary path lookup and keeps a descriptor; from there the methods go through
 * open_beneath(), which has openat2 confine the lookup and falls back to walk_open(). lstat() and
 * make_dirs() hold a handle on the parent and name a single element in it.
 */
#include "root.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace agent {
namespace {

// Splits at slashes and drops empty and "." elements: "a//./b/" gives "a" and "b". A ".." is kept
// so that the callers can refuse it.
std::vector<std::string_view> elements(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view element = path.substr(0, slash);
    if (!element.empty() && element != ".") out.push_back(element);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Kernels without openat2 (or sandboxes that hide it) get a walk that opens
// one element at a time and follows no link at all.
std::expected<torvane::Fd, int> walk_open(int dir, std::string_view path, int flags, mode_t mode) {
  // EXDEV is also what openat2 reports when a lookup would leave the folder, so callers see one
  // code for both ways.
  if (!path.empty() && path.front() == '/') return std::unexpected(EXDEV);
  auto parts = elements(path);
  if (parts.empty()) {
    int fd = ::openat(dir, ".", flags | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(errno);
    return torvane::Fd(fd);
  }
  torvane::Fd current;
  int at = dir;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Refused even where it would stay inside, as in "a/../b", which openat2 can accept.
    if (parts[i] == "..") return std::unexpected(EXDEV);
    std::string name(parts[i]);
    bool last = i + 1 == parts.size();
    int fd = last ? ::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                  : ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    // The previous handle is let go here, after the next element was opened through it.
    current.reset(fd);
    at = current.get();
  }
  return current;
}

std::expected<torvane::Fd, int> open_beneath(int dir, std::string_view path, int flags, mode_t mode = 0,
                                             std::uint64_t resolve = 0) {
#ifdef TORVANE_TEST_BUILD
  // Lets tests run the walk on kernels that have openat2.
  static const bool walk_only = std::getenv("TORVANE_TEST_NO_OPENAT2") != nullptr;
  if (walk_only) return walk_open(dir, path, flags, mode);
#endif
  // An empty name would fail with ENOENT, so the folder itself is asked for as ".".
  std::string name = path.empty() ? std::string(".") : std::string(path);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 rejects a mode other than 0 when the flags create nothing.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | resolve;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
    if (fd >= 0) return torvane::Fd(static_cast<int>(fd));
    if (errno == EINTR || errno == EAGAIN) continue;  // EAGAIN: a rename raced the lookup
    if (errno == ENOSYS || errno == EPERM) break;
    return std::unexpected(errno);
  }
  return walk_open(dir, path, flags, mode);
}

std::pair<std::string_view, std::string_view> split_last(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view{}, path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string system_error(const char* op, const std::string& path, int error) {
  return std::string(op) + " " + path + ": " + std::strerror(error);
}

}  // namespace

std::expected<Root, std::string> Root::open(const std::string& dir) {
  // Create every missing parent, as "mkdir -p" would.
  for (std::size_t at = 0; at != std::string::npos;) {
    // Searching from one past the last slash skips a leading one: "/srv/data" gives "/srv", then
    // "/srv/data", where npos ends the loop.
    at = dir.find('/', at + 1);
    std::string prefix = dir.substr(0, at);
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    // Kept before stat() can overwrite it. mkdir may fail for another reason on a folder that
    // exists, for instance on a read-only file system, and that counts as success.
    int error = errno;
    struct stat info;
    if (::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return std::unexpected(system_error("mkdir", dir, error));
  }
  struct stat info;
  if (::stat(dir.c_str(), &info) != 0) return std::unexpected(system_error("mkdir", dir, errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(system_error("mkdir", dir, ENOTDIR));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error("open", dir, errno));
  return Root(torvane::Fd(fd));
}

std::expected<struct stat, int> Root::lstat(std::string_view path) const {
  auto [parent, name] = split_last(path);
  struct stat info;
  // The path names the folder itself: "a/b/" splits into "a/b" and "", so the parent's handle
  // already is the entry.
  if (name.empty() || name == ".") {
    auto dir = open_beneath(fd(), parent, O_PATH | O_DIRECTORY);
    if (!dir) return std::unexpected(dir.error());
    if (::fstat(dir->get(), &info) != 0) return std::unexpected(errno);
    return info;
  }
  // fstatat() is not confined, so ".." would step out of the parent here.
  if (name == "..") return std::unexpected(EXDEV);
  auto dir = open_beneath(fd(), parent, O_PATH | O_DIRECTORY);
  if (!dir) return std::unexpected(dir.error());
  if (::fstatat(dir->get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return info;
}

std::expected<torvane::Fd, int> Root::open_dir(std::string_view path) const {
  return open_beneath(fd(), path, O_RDONLY | O_DIRECTORY);
}

std::expected<void, int> Root::make_dirs(std::string_view path) const {
  torvane::Fd current;
  int at = fd();
  for (std::string_view element : elements(path)) {
    if (element == "..") return std::unexpected(EXDEV);
    std::string name(element);
    if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    // EEXIST above may stand for a file or a link. O_DIRECTORY refuses the file, and a link is
    // followed only if it stays beneath `at`, or not at all in the walk.
    auto next = open_beneath(at, name, O_PATH | O_DIRECTORY);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
    at = current.get();
  }
  return {};
}

std::expected<torvane::Fd, int> Root::open_read(std::string_view path) const {
  // O_NOFOLLOW covers the last element and RESOLVE_NO_SYMLINKS the ones before it; the walk
  // refuses both by itself. A folder or FIFO opens too, so success does not prove a regular file.
  return open_beneath(fd(), path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, RESOLVE_NO_SYMLINKS);
}

}  // namespace agent
