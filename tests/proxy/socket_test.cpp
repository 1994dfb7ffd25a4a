// The release-notification socket opened through the proxy's tunnel or
// straight to the server, against the release socket fixture over TLS with
// a test authority.
#include "proxy/socket.hpp"
#include "program.hpp"
#include "torvane/ascii.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using torvane_test::control;
using torvane_test::Helper;

// Runs the release server fixture and talks to it over its control address. Starting it also
// changes SSL_CERT_FILE for the process, so a test creates this before opening any socket.
struct Releases {
  std::unique_ptr<Helper> helper;
  std::string control_url;
  std::uint16_t port = 0;

  Releases() {
    helper = Helper::node("tests/fixtures/release-server/releases-cli.js");
    auto ready = helper->read_json(30s);
    // A constructor can't use gtest's fatal assertions, so a fixture that fails to start is
    // reported by throwing.
    if (!ready) throw std::runtime_error("the release socket fixture did not start");
    control_url = (*ready)["control"];
    std::string origin = (*ready)["origin"];
    // The port follows the last colon, as the scheme has one too: an origin ending in ":4433"
    // gives 4433.
    port = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
    // Every connection of this process verifies against the test authority.
    ::setenv("SSL_CERT_FILE", std::string((*ready)["authority"]).c_str(), 1);
  }
  // Takes a list with one entry per expected opening; the tests rely on the entries being used in
  // order.
  void script(const json& scripts) { control(control_url, "releases.script", {{"scripts", scripts}}); }
  json log() { return control(control_url, "releases.log"); }
  std::string authority(std::string_view host) const { return std::string(host) + ":" + std::to_string(port); }
  std::string address(std::string_view host, std::string_view query = "") const {
    return "wss://" + authority(host) + "/ws/releases" + std::string(query);
  }
};

// Runs the CONNECT proxy fixture; the arguments choose whether it maps names or refuses tunnels,
// and url is ready to use as a proxy address.
struct ConnectProxy {
  std::unique_ptr<Helper> helper;
  std::string url;
  explicit ConnectProxy(std::vector<std::string> args = {}) {
    helper = Helper::node("tests/fixtures/connect-proxy/proxy.js", std::move(args));
    url = helper->ready()["url"];
  }
};

// Reads until the connection closes or fails and lists the messages in order. The last entry is
// therefore "close" or "error", which shows how the stream ended.
std::vector<std::string> kinds(network::WebSocket& ws) {
  std::vector<std::string> out;
  for (;;) {
    auto m = ws.read();
    if (!m) {
      out.push_back("error");
      return out;
    }
    switch (m->kind) {
      case network::WebSocket::Kind::text:
        out.push_back("text " + m->data);
        break;
      case network::WebSocket::Kind::binary:
        out.push_back("binary " + m->data);
        break;
      case network::WebSocket::Kind::close:
        out.push_back("close");
        return out;
    }
  }
}

bool has_header(const json& raw, std::string_view name) {
  // The array is flat, with names at even places and values at odd ones, so a step of two never
  // takes a value for a name. The bound i + 1 also copes with an empty array and a name without a
  // value.
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    if (torvane::ascii_iequals(raw[i].get<std::string>(), name)) return true;
  }
  return false;
}

TEST(ReleaseSocket, ThroughTheTunnelOfAnEnabledProxy) {
  Releases releases;
  // The proxy sends the tunnel for space.test to the loopback server, so the name needs no real
  // address while the certificate is still checked against it.
  ConnectProxy proxy({"--map", releases.authority("space.test") + "=" + releases.authority("127.0.0.1")});
  releases.script(json::array({json::array({{{"text", "1.3.0"}},
                                            {{"binary", "1.4.0"}},
                                            {{"ping", true}},
                                            {{"wait", 200}},
                                            {{"text", "2.0.0"}},
                                            {{"close", 1000}}})}));
  proxy::Proxy settings{.enabled = true, .address = proxy.url};
  auto ws = proxy::open_socket(settings, releases.address("space.test", "?channel=fenwold"),
                               releases.authority("space.test"));
  ASSERT_TRUE(ws) << ws.error().message();
  EXPECT_TRUE(ws->tls());
  // The scripted ping doesn't appear in this list; the log below shows that it was answered.
  EXPECT_EQ(kinds(*ws), (std::vector<std::string>{"text 1.3.0", "binary 1.4.0", "text 2.0.0", "close"}));

  auto seen = proxy.helper->read_json();
  ASSERT_TRUE(seen);
  // The proxy must be asked for the name and not for an address, which shows that the lookup is
  // left to it.
  EXPECT_EQ((*seen)["target"], releases.authority("space.test"));
  auto log = releases.log();
  ASSERT_GE(log.size(), 2u) << log;
  EXPECT_EQ(log[0]["path"], "/ws/releases?channel=fenwold");
  // The opening request must carry none of these three headers, whatever case their names are
  // written in.
  EXPECT_FALSE(has_header(log[0]["headers"], "user-agent")) << log[0];
  EXPECT_FALSE(has_header(log[0]["headers"], "sec-websocket-protocol")) << log[0];
  EXPECT_FALSE(has_header(log[0]["headers"], "sec-websocket-extensions")) << log[0];
  EXPECT_EQ(log[1]["event"], "release-pong") << log;
}

TEST(ReleaseSocket, DirectWhenTheProxyIsOffWhateverTheEnvironmentSays) {
  Releases releases;
  ConnectProxy proxy;
  // Points the usual proxy variables at a working proxy, so a client that honoured them would be
  // noticed there.
  for (auto name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"})
    ::setenv(name, proxy.url.c_str(), 1);
  releases.script(json::array({json::array({{{"text", "1.2.1"}}, {{"close", 1000}}})}));
  proxy::Proxy off{.enabled = false, .address = proxy.url};
  auto ws = proxy::open_socket(off, releases.address("127.0.0.1"), releases.authority("127.0.0.1"));
  // Cleared before the first ASSERT, which could otherwise return early and leave the variables
  // set for later tests.
  for (auto name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"}) ::unsetenv(name);
  ASSERT_TRUE(ws) << ws.error().message();
  EXPECT_EQ(kinds(*ws), (std::vector<std::string>{"text 1.2.1", "close"}));
  EXPECT_EQ(releases.log()[0]["path"], "/ws/releases");
  // Allows 300 ms for a late report from the proxy before concluding that nothing reached it.
  EXPECT_FALSE(proxy.helper->read_line(300ms)) << "the proxy was asked";
}

TEST(ReleaseSocket, RefusedOpenings) {
  Releases releases;
  // The mapping makes this tunnel succeed, so the opening gets as far as the certificate check and
  // must fail there.
  ConnectProxy proxy({"--map", releases.authority("elsewhere.test") + "=" + releases.authority("127.0.0.1")});
  proxy::Proxy through{.enabled = true, .address = proxy.url};
  proxy::Proxy off{};

  // A redirect is an answer like any other that is not the switch.
  releases.script(json::array({json{{"refuse", 302}, {"location", "/ws/elsewhere"}}}));
  EXPECT_FALSE(proxy::open_socket(off, releases.address("127.0.0.1"), releases.authority("127.0.0.1")));
  // A certificate that is not for the name dialled.
  EXPECT_FALSE(proxy::open_socket(through, releases.address("elsewhere.test"), releases.authority("elsewhere.test")));
  // A proxy that refuses the tunnel.
  ConnectProxy refusing({"--refuse", "403"});
  auto refused = proxy::open_socket({.enabled = true, .address = refusing.url}, releases.address("127.0.0.1"),
                                    releases.authority("127.0.0.1"));
  ASSERT_FALSE(refused);
  // The error text sets a refused tunnel apart from other failures to connect.
  EXPECT_EQ(refused.error().text, network::refused);

  auto log = releases.log();
  // The other two openings end earlier: one during TLS, the other before a tunnel exists.
  ASSERT_EQ(log.size(), 1u) << "only the first opening reached the handshake: " << log;
}

TEST(ReleaseSocket, ReadLimits) {
  Releases releases;
  proxy::Proxy off{};
  // Each call uses up the next script, so the openings below must stay in the order of the list.
  auto open = [&] { return proxy::open_socket(off, releases.address("127.0.0.1"), releases.authority("127.0.0.1")); };

  // Each read of the socket has its own time-out: pings closer together
  // than it keep the connection over several time-outs.
  releases.script(json::array(
      {json::array({{{"repeat", 5}, {"steps", json::array({{{"wait", 250}}, {{"ping", true}}})}}, {{"text", "1.3.0"}}}),
       json::array(), json::array({{{"big", network::WebSocket::message_max + 1}}}),
       json::array({{{"big", network::WebSocket::message_max}}}), json::array({{{"garbage", "ff00ff00"}}})}));
  auto kept = open();
  ASSERT_TRUE(kept);
  // Five waits of 250 ms make 1250 ms, more than two time-outs of 600 ms, yet no single gap
  // reaches 600 ms. A limit on the whole call to read would fail here.
  kept->set_timeouts(600ms, 600ms);
  auto message = kept->read();
  ASSERT_TRUE(message) << message.error().message();
  EXPECT_EQ(message->data, "1.3.0");

  // The second script is empty, so the server sends nothing and the read must end by its own
  // time-out.
  auto silent = open();
  ASSERT_TRUE(silent);
  silent->set_timeouts(500ms, 500ms);
  auto started = std::chrono::steady_clock::now();
  auto timed_out = silent->read();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().code, std::errc::timed_out) << timed_out.error().message();
  // The bound is well above the 500 ms time-out to allow for a slow machine, but still catches a
  // read that hangs on.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // The limit is inclusive: one byte over message_max fails the read, while exactly message_max
  // arrives whole.
  auto too_big = open();
  ASSERT_TRUE(too_big);
  EXPECT_FALSE(too_big->read());
  auto just_fits = open();
  ASSERT_TRUE(just_fits);
  auto fits = just_fits->read();
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(fits->data.size(), network::WebSocket::message_max);

  // Bytes that are no proper message must fail the read and not be handed on as data.
  auto garbage = open();
  ASSERT_TRUE(garbage);
  EXPECT_FALSE(garbage->read());
}

}  // namespace
