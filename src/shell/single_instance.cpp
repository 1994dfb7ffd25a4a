#include "shell/single_instance.hpp"

#include "platform/locks.hpp"
#include "platform/timing.hpp"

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
#include <cstdio>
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
// Connections read at once. A later start writes its message as soon as it
// is connected, so it is read at once; when more arrive than this, the
// oldest, which has been slow the longest, is given up.
constexpr std::size_t max_readers = 16;

constexpr const char* socket_name = "instance.sock";

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

std::expected<void, std::string> ensure_private(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(errno_text("cannot create " + folder.string()));
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errno_text("cannot inspect " + folder.string()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::unexpected(folder.string() + " is not a private folder of this user");
  return {};
}

// The socket's address. A folder deep in a long home path does not fit a
// socket address; the descriptor of the folder, which this process holds
// open while it binds or connects, reaches it through a short path.
std::expected<sockaddr_un, std::string> address(const std::filesystem::path& folder, int folder_fd) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (folder / socket_name).string();
  if (path.size() >= sizeof addr.sun_path) path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + socket_name;
  if (path.size() >= sizeof addr.sun_path) return std::unexpected("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return addr;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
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

  // Each hand-over must arrive whole within one time limit, however it
  // trickles.
  explicit Incoming(Fd connection)
      : connection_(std::move(connection)), deadline_(Clock::now() + timing::instance_message) {}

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

std::string seconds_text(std::chrono::milliseconds wait) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", std::chrono::duration<double>(wait).count());
  return text;
}

// Which process holds the lock on `lock`, for the message that names it.
std::string lock_holder(int lock) {
  auto pid = platform::exclusive_flock_holder(lock);
  return pid ? "process " + std::to_string(*pid) : "another process";
}

// Why a folder could not be used: a folder that cannot hold the socket is
// left out; anything else ends the start.
struct Failure {
  bool skip_folder;
  std::string text;
};

std::expected<Fd, Failure> take_lock(const std::filesystem::path& folder, Clock::time_point deadline) {
  const auto path = folder / "instance.lock";
  Fd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return std::unexpected(Failure{true, errno_text("instance lock " + path.string())});
  // flock(2) has no time limit of its own.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(Failure{true, errno_text("instance lock " + path.string())});
    if (Clock::now() >= deadline)
      return std::unexpected(Failure{false, "the instance lock " + path.string() + " is held by " +
                                                lock_holder(lock.get()) + " and was not released within " +
                                                seconds_text(timing::instance_lock)});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lock;
}

enum class Probe { nobody, connected, stuck };

// Connects to the socket in a folder, if anybody listens there. A listener
// whose queue is full refuses a non-blocking connect at once; it is tried
// again until the deadline.
std::expected<Probe, Failure> probe(const sockaddr_un& addr, const std::string& socket, Clock::time_point deadline,
                                    Fd& client) {
  for (;;) {
    client = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (client.get() < 0) return std::unexpected(Failure{false, errno_text("socket")});
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return Probe::connected;
    if (errno == ECONNREFUSED || errno == ENOENT) return Probe::nobody;
    if (errno != EAGAIN && errno != EINTR) return std::unexpected(Failure{true, errno_text("connect to " + socket)});
    if (Clock::now() >= deadline) return Probe::stuck;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Waits for `events` on `fd` until `deadline`; false when time ran out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, poll_timeout(deadline));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
  }
}

// Sends the hand-over and waits for the running instance's answer, which it
// gives once it has handled the hand-over.
std::expected<void, std::string> hand_over(Fd client, const std::string& socket, const Handover& handover) {
  if (!peer_is_us(client.get())) return std::unexpected("the instance socket " + socket + " belongs to another user");
  const auto sending_until = Clock::now() + timing::instance_connect;
  std::string bytes = frame(encode_handover(handover));
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::send(client.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::unexpected(errno_text("hand-over to " + socket));
    if (!wait_for(client.get(), POLLOUT, sending_until))
      return std::unexpected("the running instance at " + socket + " did not take the hand-over within " +
                             seconds_text(timing::instance_connect));
  }
  if (!wait_for(client.get(), POLLIN, Clock::now() + timing::instance_answer))
    return std::unexpected("the running instance at " + socket + " took the hand-over but did not confirm it within " +
                           seconds_text(timing::instance_answer) + "; it may not have received the arguments");
  char answer = 0;
  ssize_t n;
  while ((n = ::recv(client.get(), &answer, 1, 0)) < 0 && errno == EINTR) {
  }
  if (n != 1)
    return std::unexpected("the running instance at " + socket + " closed the connection without taking the hand-over");
  return {};
}

// A folder that may hold the instance socket.
struct Place {
  std::filesystem::path folder;
  Fd dir;              // open while its socket is reached through it
  std::string socket;  // the socket's path, for messages
  sockaddr_un addr{};
  std::pair<dev_t, ino_t> id;  // the folder itself, however it is reached
  Fd lock;
};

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

  static void run(const std::vector<int>& listening, int wake, const Receiver& receive) {
    std::deque<Incoming> reading;
    auto finish = [&](std::deque<Incoming>::iterator it, Incoming::Step step) {
      if (step == Incoming::Step::done) {
        if (auto handover = it->handover()) receive(std::move(*handover), it->take().release());
      }
      return reading.erase(it);
    };
    const std::size_t first_reader = 1 + listening.size();
    for (;;) {
      std::vector<pollfd> fds{{wake, POLLIN, 0}};
      for (int fd : listening) fds.push_back({fd, POLLIN, 0});
      auto deadline = Clock::now() + std::chrono::hours(1);
      for (auto& r : reading) {
        fds.push_back({r.fd(), POLLIN, 0});
        deadline = std::min(deadline, r.deadline());
      }
      int ready = ::poll(fds.data(), fds.size(), reading.empty() ? -1 : poll_timeout(deadline));
      if (ready < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      // Read before accepting, so the connections' positions still match.
      std::size_t i = first_reader;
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
      for (std::size_t l = 0; l < listening.size(); ++l) {
        if (!(fds[1 + l].revents & POLLIN)) continue;
        for (;;) {
          Fd connection(::accept4(listening[l], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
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

std::filesystem::path SingleInstance::folder_of(const std::filesystem::path& data_folder) {
  std::error_code ec;
  std::filesystem::create_directories(data_folder, ec);  // the start fails later, naming the folder
  return data_folder / "instance";
}

std::expected<SingleInstance::Role, std::string> SingleInstance::acquire(
    const std::vector<std::filesystem::path>& folders, const Handover& handover, SingleInstance& instance) {
  return instance.take_over(folders, handover);
}

std::expected<SingleInstance::Role, std::string> SingleInstance::take_over(
    const std::vector<std::filesystem::path>& folders, const Handover& handover) {
  SingleInstance& instance = *this;
  std::string skipped;
  auto skip = [&skipped](std::string text) { skipped += (skipped.empty() ? "" : "; ") + std::move(text); };

  std::vector<Place> places;
  for (const auto& folder : folders) {
    if (auto ok = ensure_private(folder); !ok) {
      skip(ok.error());
      continue;
    }
    Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!dir || ::fstat(dir.get(), &st) != 0) {
      skip(errno_text("cannot inspect " + folder.string()));
      continue;
    }
    auto addr = address(folder, dir.get());
    if (!addr) {
      skip(addr.error());
      continue;
    }
    // The same folder reached twice would wait for its own lock.
    if (std::ranges::any_of(places, [&st](const Place& p) { return p.id == std::pair{st.st_dev, st.st_ino}; }))
      continue;
    places.push_back(Place{folder, std::move(dir), (folder / socket_name).string(), *addr, {st.st_dev, st.st_ino}, {}});
  }

  // Every start takes the locks in the same order, whichever folders it
  // knows and by whatever path, so two starts that share some folders never
  // wait for each other crosswise.
  std::vector<Place*> in_order;
  for (auto& place : places) in_order.push_back(&place);
  std::ranges::sort(in_order, {}, &Place::id);
  const auto lock_until = Clock::now() + timing::instance_lock;
  for (Place* place : in_order) {
    auto lock = take_lock(place->folder, lock_until);
    if (!lock) {
      if (!lock.error().skip_folder) return std::unexpected(lock.error().text);
      skip(lock.error().text);
      continue;
    }
    place->lock = std::move(*lock);
  }
  std::erase_if(places, [](const Place& p) { return !p.lock; });

  // A running instance is looked for in every folder before this start
  // listens in any.
  const auto connect_until = Clock::now() + timing::instance_connect;
  for (auto& place : places) {
    Fd client;
    auto found = probe(place.addr, place.socket, connect_until, client);
    if (!found) {
      if (!found.error().skip_folder) return std::unexpected(found.error().text);
      skip(found.error().text);
      place.lock.reset();
      continue;
    }
    if (*found == Probe::stuck)
      return std::unexpected("the instance socket " + place.socket + " accepted no connection within " +
                             seconds_text(timing::instance_connect) + "; the process listening there does not answer");
    if (*found == Probe::connected) {
      std::string socket = place.socket;
      // Later starts need not wait while this one hands over.
      places.clear();
      auto handed = hand_over(std::move(client), socket, handover);
      if (!handed) return std::unexpected(handed.error());
      return Role::handed_over;
    }
  }
  std::erase_if(places, [](const Place& p) { return !p.lock; });

  instance.release();
  for (auto& place : places) {
    ::unlinkat(place.dir.get(), socket_name, 0);  // left by an instance that ended without clean-up
    Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (server.get() < 0) return std::unexpected(errno_text("socket"));
    if (::bind(server.get(), reinterpret_cast<sockaddr*>(&place.addr), sizeof place.addr) != 0 ||
        ::listen(server.get(), 64) != 0) {
      skip(errno_text("listen on " + place.socket));
      continue;
    }
    instance.listening_.push_back(server.release());
    instance.folders_.push_back(place.folder);
  }
  if (!instance.listening())
    return std::unexpected(skipped.empty() ? std::string("no folder for the instance socket") : skipped);
  return Role::first;
}

std::expected<SingleInstance::Role, std::string> SingleInstance::acquire(const std::filesystem::path& folder,
                                                                         const Handover& handover,
                                                                         SingleInstance& instance) {
  return acquire(std::vector{folder}, handover, instance);
}

SingleInstance::SingleInstance() = default;
SingleInstance::~SingleInstance() { release(); }

void SingleInstance::serve(Receiver receive) {
  if (listening_.empty() || server_) return;
  server_ = std::make_unique<Server>();
  server_->thread = std::jthread([listening = listening_, wake = server_->wake.get(), receive = std::move(receive)] {
    Server::run(listening, wake, receive);
  });
}

void SingleInstance::release() {
  if (server_) {
    server_->stop();
    server_.reset();
  }
  for (int fd : listening_) ::close(fd);
  for (const auto& folder : folders_) ::unlink((folder / socket_name).c_str());
  listening_.clear();
  folders_.clear();
}

void SingleInstance::acknowledge(int connection) {
  if (connection < 0) return;
  (void)write_all(connection, "1");
  ::close(connection);
}

}  // namespace shell
