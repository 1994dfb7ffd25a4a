#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace shell {
namespace {

// A hand-over is a command line; anything larger is not one.
constexpr std::size_t max_message = 64 * 1024;
constexpr int handover_wait_seconds = 10;
constexpr int read_wait_seconds = 2;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::expected<void, std::string> ensure_private(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(errno_text("cannot create " + folder.string()));
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errno_text("cannot inspect " + folder.string()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::unexpected(folder.string() + " is not a private folder of this user");
  return {};
}

std::expected<sockaddr_un, std::string> address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path)
    return std::unexpected("socket path too long: " + path.string());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return addr;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

void set_timeouts(int fd, int seconds) {
  timeval tv{.tv_sec = seconds, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_all(int fd, char* out, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string frame(std::string_view payload) {
  std::string out(4, '\0');
  auto n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
  out.append(payload);
  return out;
}

}  // namespace

std::string encode_handover(const Handover& handover) {
  std::string out = handover.cwd;
  out.push_back('\0');
  for (const auto& arg : handover.args) {
    out.append(arg);
    out.push_back('\0');
  }
  return out;
}

std::expected<Handover, std::string> decode_handover(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\0') return std::unexpected("truncated hand-over");
  Handover h;
  bool first = true;
  while (!bytes.empty()) {
    auto end = bytes.find('\0');
    std::string part(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    if (first)
      h.cwd = std::move(part);
    else
      h.args.push_back(std::move(part));
    first = false;
  }
  return h;
}

std::filesystem::path SingleInstance::default_folder(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / identifier;
  return std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::getuid()));
}

std::expected<SingleInstance::Role, std::string> SingleInstance::acquire(
    const std::filesystem::path& folder, const Handover& handover, SingleInstance& instance) {
  if (auto ok = ensure_private(folder); !ok) return std::unexpected(ok.error());
  const auto socket_path = folder / "instance.sock";
  auto addr = address(socket_path);
  if (!addr) return std::unexpected(addr.error());

  // Two starts at the same moment: the lock lets one of them bind first.
  Fd lock(::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.fd < 0 || ::flock(lock.fd, LOCK_EX) != 0) return std::unexpected(errno_text("instance lock"));

  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.fd < 0) return std::unexpected(errno_text("socket"));
  if (::connect(client.fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0) {
    if (!peer_is_us(client.fd)) return std::unexpected("the running instance belongs to another user");
    set_timeouts(client.fd, handover_wait_seconds);
    if (!write_all(client.fd, frame(encode_handover(handover))))
      return std::unexpected(errno_text("hand-over"));
    // Waiting for the acknowledgement keeps the second start alive until the
    // running instance has the arguments; a silent instance is given up on.
    char ack = 0;
    (void)read_all(client.fd, &ack, 1);
    return Role::handed_over;
  }
  if (errno != ECONNREFUSED && errno != ENOENT) return std::unexpected(errno_text("connect"));

  ::unlink(socket_path.c_str());  // left by an instance that ended without clean-up
  Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.fd < 0) return std::unexpected(errno_text("socket"));
  if (::bind(server.fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(server.fd, 8) != 0)
    return std::unexpected(errno_text("listen on " + socket_path.string()));
  ::fcntl(server.fd, F_SETFL, ::fcntl(server.fd, F_GETFL) | O_NONBLOCK);
  instance.release();
  instance.fd_ = server.release();
  instance.path_ = socket_path;
  return Role::first;
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(path_.c_str());
}

std::expected<Handover, std::string> SingleInstance::read_handover(int connection) {
  if (!peer_is_us(connection)) return std::unexpected("hand-over from another user");
  int flags = ::fcntl(connection, F_GETFL);
  if (flags >= 0) ::fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
  set_timeouts(connection, read_wait_seconds);
  unsigned char head[4];
  if (!read_all(connection, reinterpret_cast<char*>(head), 4)) return std::unexpected("hand-over cut short");
  std::size_t size = (std::size_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
  if (size > max_message) return std::unexpected("hand-over too large");
  std::string payload(size, '\0');
  if (!read_all(connection, payload.data(), size)) return std::unexpected("hand-over cut short");
  return decode_handover(payload);
}

void SingleInstance::acknowledge(int connection) {
  if (connection < 0) return;
  (void)write_all(connection, "1");
  ::close(connection);
}

}  // namespace shell
