#include "shell/single_instance.hpp"

#include <torvane/fd.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

namespace shell {
namespace {

using torvane::Fd;
using Clock = std::chrono::steady_clock;

// A hand-over is a command line; anything larger is not one.
constexpr std::size_t max_message = 64 * 1024;
constexpr int handover_wait_seconds = 10;
// Each hand-over must arrive whole within this time, however it trickles.
constexpr auto message_time_limit = std::chrono::seconds(2);
// Connections read at once. A later start writes its message as soon as it
// is connected, so it is read at once; when more arrive than this, the
// oldest, which has been slow the longest, is given up.
constexpr std::size_t max_readers = 16;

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

std::string frame(std::string_view payload) {
  std::string out(4, '\0');
  auto n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
  out.append(payload);
  return out;
}

// One hand-over arriving on a non-blocking connection: a 4-byte length,
// then that many bytes.
class Incoming {
 public:
  enum class Step { more, done, broken };

  explicit Incoming(Fd connection) : connection_(std::move(connection)), deadline_(Clock::now() + message_time_limit) {}

  int fd() const { return connection_.get(); }
  Clock::time_point deadline() const { return deadline_; }
  Fd take() { return std::move(connection_); }

  // Reads what has arrived.
  Step read() {
    for (;;) {
      std::size_t want = (bytes_.size() < 4 ? 4 : 4 + size_) - bytes_.size();
      char buffer[4096];
      ssize_t n = ::recv(connection_.get(), buffer, std::min(want, sizeof buffer), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::more;
      if (n <= 0) return Step::broken;
      bytes_.append(buffer, static_cast<std::size_t>(n));
      if (bytes_.size() == 4) {
        auto* head = reinterpret_cast<const unsigned char*>(bytes_.data());
        size_ = (std::size_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        if (size_ > max_message) return Step::broken;
      }
      if (bytes_.size() >= 4 && bytes_.size() == 4 + size_) return Step::done;
    }
  }

  std::expected<Handover, std::string> handover() const { return decode_handover(std::string_view(bytes_).substr(4)); }

 private:
  Fd connection_;
  Clock::time_point deadline_;
  std::string bytes_;
  std::size_t size_ = 0;
};

int poll_timeout(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Why a folder could not be used: a folder that cannot hold the socket
// leaves the next one to try; a running instance that does not take the
// hand-over ends the start.
struct Failure {
  bool try_next;
  std::string text;
};

std::expected<SingleInstance::Role, Failure> acquire_in(const std::filesystem::path& folder,
                                                         const Handover& handover, int& listening) {
  if (auto ok = ensure_private(folder); !ok) return std::unexpected(Failure{true, ok.error()});
  const auto socket_path = folder / "instance.sock";
  auto addr = address(socket_path);
  if (!addr) return std::unexpected(Failure{true, addr.error()});

  // Two starts at the same moment: the lock lets one of them bind first.
  Fd lock(::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0)
    return std::unexpected(Failure{true, errno_text("instance lock in " + folder.string())});

  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.get() < 0) return std::unexpected(Failure{false, errno_text("socket")});
  if (::connect(client.get(), reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0) {
    if (!peer_is_us(client.get())) return std::unexpected(Failure{false, "the running instance belongs to another user"});
    set_timeouts(client.get(), handover_wait_seconds);
    if (!write_all(client.get(), frame(encode_handover(handover))))
      return std::unexpected(Failure{false, errno_text("hand-over")});
    // Waiting for the acknowledgement keeps the second start alive until the
    // running instance has the arguments; a silent instance is given up on.
    char ack = 0;
    while (::recv(client.get(), &ack, 1, 0) < 0 && errno == EINTR) {
    }
    return SingleInstance::Role::handed_over;
  }
  if (errno != ECONNREFUSED && errno != ENOENT)
    return std::unexpected(Failure{true, errno_text("connect to " + socket_path.string())});

  ::unlink(socket_path.c_str());  // left by an instance that ended without clean-up
  Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.get() < 0) return std::unexpected(Failure{false, errno_text("socket")});
  if (::bind(server.get(), reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(server.get(), 64) != 0)
    return std::unexpected(Failure{true, errno_text("listen on " + socket_path.string())});
  set_nonblocking(server.get());
  listening = server.release();
  return SingleInstance::Role::first;
}

}  // namespace

struct SingleInstance::Server {
  Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::jthread thread;

  void stop() {
    if (!thread.joinable()) return;
    uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
    thread.join();
  }

  static void run(int listening, int wake, const Receiver& receive) {
    std::deque<Incoming> reading;
    auto finish = [&](std::deque<Incoming>::iterator it, Incoming::Step step) {
      if (step == Incoming::Step::done) {
        if (auto handover = it->handover()) receive(std::move(*handover), it->take().release());
      }
      return reading.erase(it);
    };
    for (;;) {
      std::vector<pollfd> fds{{wake, POLLIN, 0}, {listening, POLLIN, 0}};
      auto deadline = Clock::now() + std::chrono::hours(1);
      for (auto& r : reading) {
        fds.push_back({r.fd(), POLLIN, 0});
        deadline = std::min(deadline, r.deadline());
      }
      int ready = ::poll(fds.data(), fds.size(), reading.empty() ? -1 : poll_timeout(deadline));
      if (ready < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      // Read before accepting, so the connections' positions still match.
      std::size_t i = 2;
      for (auto it = reading.begin(); it != reading.end(); ++i) {
        if (fds[i].revents) {
          auto step = it->read();
          if (step != Incoming::Step::more) {
            it = finish(it, step);
            continue;
          }
        }
        ++it;
      }
      auto now = Clock::now();
      std::erase_if(reading, [now](const Incoming& r) { return r.deadline() <= now; });
      if (fds[1].revents & POLLIN) {
        for (;;) {
          Fd connection(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
          if (connection.get() < 0) break;
          if (!peer_is_us(connection.get())) continue;
          if (reading.size() >= max_readers) reading.pop_front();
          reading.emplace_back(std::move(connection));
          // The message is usually there already.
          if (auto step = reading.back().read(); step != Incoming::Step::more) finish(std::prev(reading.end()), step);
        }
      }
    }
  }
};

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

std::vector<std::filesystem::path> SingleInstance::default_folders(std::string_view identifier) {
  std::vector<std::filesystem::path> folders;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') folders.push_back(std::filesystem::path(runtime) / identifier);
  std::filesystem::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
    cache = xdg;
  else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    cache = std::filesystem::path(home) / ".cache";
  if (!cache.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    folders.push_back(cache / identifier);
  }
  return folders;
}

std::expected<SingleInstance::Role, std::string> SingleInstance::acquire(
    const std::vector<std::filesystem::path>& folders, const Handover& handover, SingleInstance& instance) {
  std::string tried;
  for (const auto& folder : folders) {
    int listening = -1;
    auto role = acquire_in(folder, handover, listening);
    if (role) {
      if (*role == Role::first) {
        instance.release();
        instance.fd_ = listening;
        instance.folder_ = folder;
      }
      return *role;
    }
    if (!role.error().try_next) return std::unexpected(role.error().text);
    tried += (tried.empty() ? "" : "; ") + role.error().text;
  }
  return std::unexpected(tried.empty() ? std::string("no folder for the instance socket") : tried);
}

std::expected<SingleInstance::Role, std::string> SingleInstance::acquire(const std::filesystem::path& folder,
                                                                         const Handover& handover,
                                                                         SingleInstance& instance) {
  return acquire(std::vector{folder}, handover, instance);
}

SingleInstance::SingleInstance() = default;
SingleInstance::~SingleInstance() { release(); }

void SingleInstance::serve(Receiver receive) {
  if (fd_ < 0 || server_) return;
  server_ = std::make_unique<Server>();
  server_->thread = std::jthread([listening = fd_, wake = server_->wake.get(), receive = std::move(receive)] {
    Server::run(listening, wake, receive);
  });
}

void SingleInstance::release() {
  if (server_) {
    server_->stop();
    server_.reset();
  }
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink((folder_ / "instance.sock").c_str());
}

bool SingleInstance::listen_again() {
  if (fd_ >= 0) return true;
  if (folder_.empty()) return false;
  const auto socket_path = folder_ / "instance.sock";
  auto addr = address(socket_path);
  if (!addr) return false;
  Fd lock(::open((folder_ / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) return false;
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return false;
  if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0) return false;
  ::unlink(socket_path.c_str());
  Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.get() < 0 || ::bind(server.get(), reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(server.get(), 64) != 0)
    return false;
  set_nonblocking(server.get());
  fd_ = server.release();
  return true;
}

void SingleInstance::acknowledge(int connection) {
  if (connection < 0) return;
  (void)write_all(connection, "1");
  ::close(connection);
}

}  // namespace shell
