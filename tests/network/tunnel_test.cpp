// The CONNECT tunnel against a scripted proxy on loopback: which answers
// open it, which fail and how, and the bounds on what is read.
#include "network/address.hpp"
#include "network/stream.hpp"
#include "platform/timing.hpp"
#include "program.hpp"
#include "torvane/fd.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using torvane_test::Helper;

constexpr std::string_view target = "release.test:443";

struct Proxy {
  std::unique_ptr<Helper> helper;
  std::string url;

  explicit Proxy(const json& script) {
    helper = Helper::node("tests/fixtures/connect-proxy/proxy.js", {"--script", script.dump()});
    auto ready = helper->read_json();
    if (!ready) throw std::runtime_error("the proxy did not start");
    url = (*ready)["url"];
  }
  // The CONNECT the proxy logged.
  json request() { return helper->read_json().value_or(json()); }
};

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = -6;
  for (unsigned char c : bytes) {
    value = (value << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(alphabet[(value >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  if (bits > -6) out.push_back(alphabet[((value << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

// A listening socket on a free loopback port; empty when it could not be made.
std::pair<torvane::Fd, int> loopback_listener() {
  torvane::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 1) != 0 || ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return {torvane::Fd(), 0};
  return {std::move(listener), ntohs(addr.sin_port)};
}

std::string outcome(const std::expected<network::Stream, network::Error>& result) {
  if (result) return "open";
  if (!result.error().text.empty()) return result.error().text;
  if (result.error().code == std::errc::timed_out) return "timed out";
  if (result.error().code == std::errc::illegal_byte_sequence) return "not UTF-8";
  return "I/O: " + result.error().code.message();
}

TEST(Tunnel, AnswersOfTheProxy) {
  const std::string pad(1000, 'p');
  std::string long_header = "HTTP/1.1 200 OK\r\nX-Long: ";
  long_header.append(16384, 'h');
  long_header += "\r\n\r\n";
  const struct {
    const char* name;
    json script;
    std::string expected;
  } cases[] = {
      {"established", {{"answer", "HTTP/1.1 200 Connection established\r\n\r\n"}, {"then", "silent"}}, "open"},
      {"1.0 with headers",
       {{"answer", "HTTP/1.0 200\r\nProxy-Agent: fixture\r\nVia: 1.0 x\r\n\r\n"}, {"then", "silent"}},
       "open"},
      {"answer a byte at a time",
       {{"answer", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"}, {"dribbleMs", 5}, {"then", "silent"}},
       "open"},
      {"reason and more words ignored", {{"answer", "HTTP/1.1 200 fine by me\r\n\r\n"}, {"then", "silent"}}, "open"},
      {"407",
       {{"answer", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n"},
        {"then", "close"}},
       std::string(network::refused)},
      {"HTTP/2", {{"answer", "HTTP/2 200\r\n\r\n"}, {"then", "silent"}}, std::string(network::refused)},
      {"status 2000", {{"answer", "HTTP/1.1 2000 OK\r\n\r\n"}, {"then", "silent"}}, std::string(network::refused)},
      {"lower-case version",
       {{"answer", "http/1.1 200 OK\r\n\r\n"}, {"then", "silent"}},
       std::string(network::refused)},
      {"closed at once", {{"answer", ""}, {"then", "close"}}, std::string(network::refused)},
      {"status line only, then closed",
       {{"answer", "HTTP/1.1 200 OK\r\n"}, {"then", "close"}},
       std::string(network::incomplete)},
      {"closed within the status line",
       {{"answer", "HTTP/1.1 200 OK"}, {"then", "close"}},
       std::string(network::incomplete)},
      {"closed within a header line",
       {{"answer", "HTTP/1.1 200 OK\r\nVia: 1.1 x"}, {"then", "close"}},
       std::string(network::incomplete)},
      {"lone LF lines, then closed",
       {{"answer", "HTTP/1.1 200 OK\nA: b\n\n\n"}, {"then", "close"}},
       std::string(network::incomplete)},
      {"header lines without end",
       {{"answer", "HTTP/1.1 200 OK\r\n"}, {"then", "flood"}},
       std::string(network::incomplete)},
      {"one header beyond the limit", {{"answer", long_header}, {"then", "silent"}}, std::string(network::incomplete)},
      {"bytes after the blank line",
       {{"answer", "HTTP/1.1 200 OK\r\n\r\nSSH-2.0"}, {"then", "silent"}},
       std::string(network::refused)},
      {"status line not UTF-8",
       {{"answerBase64", base64("HTTP/1.1 200 \xff\r\n\r\n")}, {"then", "silent"}},
       "not UTF-8"},
      {"header line not UTF-8",
       {{"answerBase64", base64("HTTP/1.1 200 OK\r\nA: \xc3\x28\r\n\r\n")}, {"then", "silent"}},
       "not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Proxy proxy(c.script);
    const auto started = std::chrono::steady_clock::now();
    auto result = network::tunnel(proxy.url, target);
    EXPECT_EQ(outcome(result), c.expected);
    // None of these waits out a read's time-out: each answer decides at once.
    EXPECT_LT(std::chrono::steady_clock::now() - started, timing::tunnel_io);
    auto request = proxy.request();
    EXPECT_EQ(request["target"], target);
    EXPECT_EQ(request["version"], "1.1");
    EXPECT_EQ(request["headers"], json::array({"Host", target}));
  }
}

TEST(Tunnel, SilenceAfterLoneLineFeedsEndsWithTheReadTimeOut) {
  Proxy proxy({{"answer", "HTTP/1.1 200 OK\nA: b\n\n"}, {"then", "silent"}});
  auto started = std::chrono::steady_clock::now();
  auto result = network::tunnel(proxy.url, target);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(outcome(result), "timed out");
  EXPECT_GE(took, 8s);
  EXPECT_LT(took, 12s);
}

// A byte every 2 s: no single read waits long, but the answer as a whole
// would take 38 s. The exchange ends at its own bound, or at the caller's
// deadline when that comes first.
TEST(Tunnel, ADribbledAnswerEndsAtTheWholeAnswersBound) {
  const json dribble = {{"answer", "HTTP/1.1 200 OK\r\n\r\n"}, {"dribbleMs", 2000}, {"then", "silent"}};
  const struct {
    const char* name;
    std::optional<std::chrono::milliseconds> deadline;
    std::chrono::milliseconds ends;
  } cases[] = {
      {"own bound", std::nullopt, timing::tunnel_answer},
      {"caller's deadline", 3s, 3s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Proxy proxy(dribble);
    const auto started = std::chrono::steady_clock::now();
    network::Deadline deadline;
    if (c.deadline) deadline = started + *c.deadline;
    auto result = network::tunnel(proxy.url, target, deadline);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(outcome(result), "timed out");
    EXPECT_GE(took, c.ends - 50ms);
    EXPECT_LT(took, c.ends + 4s);
  }
}

TEST(Tunnel, RelaysBytesBothWays) {
  // An echo server stands behind the proxy.
  auto [listener, port] = loopback_listener();
  ASSERT_TRUE(listener);
  std::thread echo([fd = listener.get()] {
    int c = ::accept(fd, nullptr, nullptr);
    char buf[64];
    ssize_t n = ::read(c, buf, sizeof buf);
    if (n > 0) (void)::write(c, buf, static_cast<size_t>(n));
    ::close(c);
  });
  const std::string where = "127.0.0.1:" + std::to_string(port);
  auto helper = Helper::node("tests/fixtures/connect-proxy/proxy.js", {"--map", "echo.test:7=" + where});
  std::string url = helper->ready()["url"];

  auto stream = network::tunnel(url, "echo.test:7");
  ASSERT_TRUE(stream) << stream.error().message();
  ASSERT_TRUE(stream->write("ping"));
  char buf[16];
  auto n = stream->read_some(buf);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string_view(buf, *n), "ping");
  echo.join();
}

TEST(ProxyConnection, AddressesAndRefusals) {
  EXPECT_EQ(network::proxy_connection("127.0.0.1:8080").error().text, network::address_error);
  EXPECT_EQ(network::proxy_connection("HTTP://127.0.0.1:8080").error().text, network::address_error);
  EXPECT_EQ(network::tunnel("https://127.0.0.1:8080", target).error().text, network::address_error);
  // Nothing listens on the discard port of loopback.
  EXPECT_EQ(network::proxy_connection("http://127.0.0.1:9").error().text, network::cannot_connect);
  EXPECT_EQ(network::tunnel("http://[::1]:9", target).error().text, network::cannot_connect);
  // A name that does not resolve hands on the resolver's error.
  auto unknown = network::proxy_connection("http://no-such-host.invalid:8080");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().text.empty());
  EXPECT_TRUE(unknown.error().code);
}

// A proxy name with two addresses whose first drops every packet: the
// connection comes through the second after the first's 5 s. Runs in a
// network namespace of its own, where 10.9.9.2 is routed into loopback
// (and so dropped), /etc/hosts names both addresses and /etc/gai.conf puts
// the dropping one first.
constexpr const char* inside_namespace = "TORVANE_TEST_IN_NETNS";

TEST(ProxyConnection, SecondAddressAfterTheFirstDropsFiveSeconds) {
  if (!std::getenv(inside_namespace)) {
    // As root, or else as root of a user namespace of its own.
    std::string unshare;
    for (const char* command : {"unshare --net --mount", "unshare --net --mount --map-root-user"})
      if (unshare.empty() && std::system((std::string(command) + " true 2>/dev/null").c_str()) == 0) unshare = command;
    if (unshare.empty()) GTEST_SKIP() << "no network namespace can be made here";
    char folder[] = "/tmp/torvane-netns-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    std::ofstream(std::string(folder) + "/hosts") << "10.9.9.2 two-addresses.test\n127.0.0.1 two-addresses.test\n";
    std::ofstream(std::string(folder) + "/gai.conf") << "precedence ::ffff:10.9.9.0/120 100\n";
    std::string self(4096, '\0');
    self.resize(static_cast<std::size_t>(::readlink("/proc/self/exe", self.data(), self.size())));
    std::string script = std::string("set -e; ip link set lo up; ip addr add 10.9.9.1/32 dev lo; ") +
                         "ip route add 10.9.9.0/24 dev lo src 10.9.9.1; " + "mount --bind " + folder +
                         "/hosts /etc/hosts; mount --bind " + folder + "/gai.conf /etc/gai.conf; " + inside_namespace +
                         "=1 exec " + self +
                         " --gtest_filter=ProxyConnection.SecondAddressAfterTheFirstDropsFiveSeconds";
    int status = std::system((unshare + " sh -c '" + script + "'").c_str());
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run inside the namespace failed";
    return;
  }
  auto [listener, port] = loopback_listener();
  ASSERT_TRUE(listener);

  auto started = std::chrono::steady_clock::now();
  auto stream = network::proxy_connection("http://two-addresses.test:" + std::to_string(port));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(stream) << stream.error().message();
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 9s);
}

}  // namespace
