// The local listener against clients that do not play by the rules: silent
// connections, too many of them, request framing HTTP/1.1 forbids.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;

  void send(std::string_view text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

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
  Agent agent(world, {{"AGENT_KEY", test_key}, {"TORVANE_TEST_HEADER_READ_LIMIT_MS", "60000"}}, {},
              {"prlimit", "--nofile=64:256", "--"});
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
