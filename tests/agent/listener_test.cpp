// The local listener against clients that do not play by the rules: silent
// connections, too many of them, request framing HTTP/1.1 forbids.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "support.hpp"

namespace agent_test {
namespace {

class Connection {
 public:
  explicit Connection(int port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;

  void send(std::string_view text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

  // Sends what the connection takes without blocking; false once the peer
  // has ended it.
  bool offer(std::string_view text) {
    ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
  }

  // Sends `text` over and over until the connection takes no more now;
  // false once the peer has ended it.
  bool stuff(std::string_view text) {
    for (;;) {
      ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }

  // Whether the peer has ended the connection, read or not.
  bool ended() const {
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP));
  }
  int fd() const { return fd_; }

  // What arrives within `limit`; `closed` tells whether the peer ended the
  // connection in that time. Stops early once `enough` bytes are in.
  std::string receive(std::chrono::milliseconds limit, std::size_t enough = SIZE_MAX) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (got.size() < enough) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  bool closed = false;

 private:
  int fd_ = -1;
};

const std::string auth = "Authorization: Bearer " + test_key + "\r\n";

std::string open_files_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Max open files")) return line;
  return {};
}

// The agent's resident memory in KiB.
std::size_t resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  return 0;
}

// Stuffs every connection with `text` until none has taken anything for a
// second: the agent reads a connection only while no answer of it waits, so
// every answer now waits for a reader that never comes.
void stuff_all(const std::vector<std::unique_ptr<Connection>>& connections, std::string_view text) {
  for (;;) {
    std::vector<pollfd> open;
    for (const auto& c : connections)
      if (c->stuff(text)) open.push_back({c->fd(), POLLOUT, 0});
    if (open.empty() || ::poll(open.data(), open.size(), 1000) <= 0) return;
  }
}

// The agent's open sockets: the listener's own and one per connection.
int open_sockets(pid_t pid) {
  int sockets = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string().starts_with("socket:")) ++sockets;
  }
  return sockets;
}

TEST(LocalListener, SilentOrUnfinishedRequestIsCutAfterTheHeaderLimit) {
  World world;
  Agent agent(world, {{"AGENT_KEY", test_key}, {"TORVANE_TEST_HEADER_READ_LIMIT_MS", "300"}});
  const int port = agent.port();
  const std::string body_missing = "POST /api/refresh HTTP/1.1\r\nHost: a\r\n" + auth + "Content-Length: 10\r\n\r\n";
  for (std::string sent : {std::string(), std::string("GET /api/state HTTP/1.1\r\nHost: a\r\n"), body_missing}) {
    SCOPED_TRACE(sent);
    Connection c(port);
    c.send(sent);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.receive(5s), "");
    EXPECT_TRUE(c.closed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  }
  // A keep-alive connection idle after its answer is cut the same way.
  Connection c(port);
  c.send("GET /api/state HTTP/1.1\r\nHost: a\r\n" + auth + "\r\n");
  EXPECT_TRUE(c.receive(5s).starts_with("HTTP/1.1 200 "));
  EXPECT_TRUE(c.closed);
}

// Many silent connections under a low descriptor limit: the oldest idle ones
// make room, a running download is never the one closed.
TEST(LocalListener, SilentConnectionsLeaveRoomForRequestsAndDownloads) {
  World world;
  const std::string big(16 << 20, 'b');
  write_file(world.downloads / "big.bin", big);
  write_file(world.cloud / "q.bin", "queued bytes");
  world.hold_cat("q.bin");
  Agent agent(world,
              {{"AGENT_KEY", test_key},
               {"TORVANE_TEST_HEADER_READ_LIMIT_MS", "60000"},
               {"TORVANE_TEST_WRITE_TIMEOUT_MS", "600000"}},
              {}, {"prlimit", "--nofile=64:256", "--"});
  const int port = agent.port();
  EXPECT_TRUE(open_files_line(agent.pid()).find("256                  256") != std::string::npos)
      << open_files_line(agent.pid());
  ASSERT_TRUE(eventually([&] { return state(port)["cloud"].contains("q.bin"); }));
  ASSERT_EQ(request(port, "POST", "/api/download?path=q.bin").status, 200);

  // A download the client reads nothing of yet: the agent keeps it open.
  Connection slow(port, 4096);
  slow.send("GET /api/file?path=big.bin HTTP/1.1\r\nHost: a\r\n" + auth + "\r\n");
  std::string slow_head = slow.receive(2s, 1);
  ASSERT_FALSE(slow_head.empty());

  std::vector<std::unique_ptr<Connection>> silent;
  for (int i = 0; i < 300; ++i) silent.push_back(std::make_unique<Connection>(port));

  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(request(port, "GET", "/api/state").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);

  world.release();
  ASSERT_TRUE(task_status(port, "q.bin", "完成"));
  EXPECT_EQ(read_file(world.downloads / "q.bin"), "queued bytes");

  std::string rest = slow_head;
  while (rest.find("\r\n\r\n") == std::string::npos && !slow.closed) rest += slow.receive(20s, rest.size() + 1);
  auto end = rest.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  rest += slow.receive(30s, end + 4 + big.size() - rest.size());
  EXPECT_TRUE(rest.starts_with("HTTP/1.1 200 "));
  EXPECT_EQ(rest.size() - end - 4, big.size());
  EXPECT_TRUE(rest.substr(end + 4) == big);
}

// The test build differs from the shipped one in its hooks only: it logs
// nothing at start either.
TEST(LocalListener, StartsWithoutALogLine) {
  World world;
  Agent agent(world, {{"AGENT_KEY", test_key}});
  EXPECT_EQ(request(agent.port(), "GET", "/api/state").status, 200);
  EXPECT_EQ(agent.log(), "");
}

TEST(LocalListener, ExpectContinueIsAnsweredAtOnce) {
  World world;
  Agent agent(world, {{"AGENT_KEY", test_key}});
  Connection c(agent.port());
  c.send("POST /api/refresh HTTP/1.1\r\nHost: a\r\n" + auth + "Expect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ(c.receive(500ms, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("body");
  EXPECT_TRUE(c.receive(5s, 12).starts_with("HTTP/1.1 200 "));
}

TEST(LocalListener, FramingHttp11ForbidsIsRefusedAndTheConnectionClosed) {
  World world;
  Agent agent(world, {{"AGENT_KEY", test_key}});
  const int port = agent.port();
  // Each request is followed by a second one that must never be read.
  const std::string next = "GET /api/state HTTP/1.1\r\nHost: a\r\n" + auth + "\r\n";
  struct Case {
    std::string head;
    int status;
  };
  const std::vector<Case> cases = {
      {"GET /api/state HTTP/1.1\r\n", 400},
      {"GET /api/state HTTP/1.1\r\nHost: a\r\nHost: b\r\n", 400},
      {"POST /api/refresh HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n", 400},
      {"POST /api/refresh HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, gzip\r\n", 400},
      {"POST /api/refresh HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", 400},
      {"GET /api/state HTTP/1.0\r\n", 200},  // HTTP/1.0 needs no Host and closes anyway
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    Connection conn(port);
    conn.send(c.head + auth + "\r\n" + next);
    std::string got = conn.receive(5s);
    EXPECT_TRUE(conn.closed);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << got;
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << got;
  }
  // Chunked as the last coding frames the body; the next request is served.
  Connection chunked(port);
  chunked.send("POST /api/refresh HTTP/1.1\r\nHost: a\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
               next);
  std::string got = chunked.receive(3s);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got;
  EXPECT_NE(got.find("HTTP/1.1 200 ", 1), std::string::npos) << got;
}

}  // namespace
}  // namespace agent_test

namespace agent_test {
namespace {

// A chunk-size line or a trailer that never ends, on many connections at
// once: each is refused once it passes what a header may hold (without the
// key, at its header), and the agent's memory stays put during and after.
TEST(LocalListener, EndlessChunkLinesAndTrailersAreRefusedWithinAMemoryBound) {
  World world;
  Agent agent(world, {{"AGENT_KEY", test_key}, {"TORVANE_TEST_HEADER_READ_LIMIT_MS", "600000"}});
  const int port = agent.port();
  ASSERT_EQ(request(port, "GET", "/api/state").status, 200);
  const std::size_t before = resident_kib(agent.pid());
  constexpr std::size_t bound_kib = 32 * 1024;
  constexpr int connections = 48;
  constexpr std::size_t flood = 4 << 20;  // per connection
  const std::string head = "POST /api/refresh HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n";
  struct Case {
    std::string name, auth, start;
    int status;
  };
  const std::vector<Case> cases = {
      {"chunk extension without the key", "", "1;e=", 401},
      {"chunk extension", auth, "1;e=", 400},
      {"trailer", auth, "1\r\nx\r\n0\r\nx-t: ", 400},
  };
  const std::string piece(64 * 1024, 'a');
  std::size_t peak = before;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Connection>> flooding;
    for (int i = 0; i < connections; ++i) {
      flooding.push_back(std::make_unique<Connection>(port));
      flooding.back()->send(head + c.auth + "\r\n" + c.start);
    }
    for (std::size_t sent = 0; sent < flood; sent += piece.size()) {
      for (auto& conn : flooding) conn->offer(piece);
      peak = std::max(peak, resident_kib(agent.pid()));
    }
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (auto& conn : flooding) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      std::string got = conn->receive(std::max(left, 1ms));
      EXPECT_TRUE(got.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << got.substr(0, 80);
      EXPECT_TRUE(conn->closed);
    }
  }
  EXPECT_LT(peak - before, bound_kib) << "from " << before << " KiB";
  EXPECT_LT(resident_kib(agent.pid()) - std::min(before, resident_kib(agent.pid())), bound_kib);
  EXPECT_EQ(request(port, "GET", "/api/state").status, 200);
}

// Pipelined requests without the key from clients that read none of the
// answers: each such client is ended after the write limit, and until then
// they are the first to make room for a keyed one.
TEST(LocalListener, ClientsThatTakeNoAnswersAreEndedAndNeverKeepAKeyedClientOut) {
  World world;
  const std::string pipelined = "GET /api/state HTTP/1.1\r\nHost: a\r\n\r\n";
  {
    // 64 descriptors leave 16 connections; the write limit plays no part.
    Agent agent(world, {{"AGENT_KEY", test_key}, {"TORVANE_TEST_WRITE_TIMEOUT_MS", "600000"}}, {},
                {"prlimit", "--nofile=64:64", "--"});
    const int port = agent.port();
    std::vector<std::unique_ptr<Connection>> stuck;
    for (int i = 0; i < 24; ++i) stuck.push_back(std::make_unique<Connection>(port, 4096));
    stuff_all(stuck, pipelined);
    for (int i = 0; i < 3; ++i) {
      Connection keyed(port);
      keyed.send("GET /api/state HTTP/1.1\r\nHost: a\r\nConnection: close\r\n" + auth + "\r\n");
      std::string got = keyed.receive(10s);
      EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got.substr(0, 80);
    }
  }
  // A short write limit ends both a client without the key and a keyed one
  // that stops reading a download.
  write_file(world.downloads / "big.bin", std::string(32 << 20, 'b'));
  Agent agent(world, {{"AGENT_KEY", test_key}, {"TORVANE_TEST_WRITE_TIMEOUT_MS", "2000"}});
  const int port = agent.port();
  ASSERT_EQ(request(port, "GET", "/api/state").status, 200);
  // Only the listener's socket once that request's connection has closed.
  const int idle = 1;
  ASSERT_TRUE(eventually([&] { return open_sockets(agent.pid()) == idle; }));
  {
    Connection download(port, 4096);
    download.send("GET /api/file?path=big.bin HTTP/1.1\r\nHost: a\r\n" + auth + "\r\n");
    // Its end is queued behind bytes it never reads, so only the agent's
    // side shows it.
    ASSERT_TRUE(eventually([&] { return open_sockets(agent.pid()) > idle; }));
    EXPECT_TRUE(eventually([&] { return open_sockets(agent.pid()) <= idle; }, 30s))
        << open_sockets(agent.pid()) << " sockets open, " << idle << " when idle";
  }
  std::vector<std::unique_ptr<Connection>> unkeyed;
  unkeyed.push_back(std::make_unique<Connection>(port, 4096));
  stuff_all(unkeyed, pipelined);
  EXPECT_TRUE(eventually([&] { return unkeyed.front()->ended(); }, 30s));
}

}  // namespace
}  // namespace agent_test
