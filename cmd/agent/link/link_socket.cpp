#include "link_socket.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "link_h2.hpp"
#include "link_timing.hpp"
#include "timing.hpp"
#include "torvane/lookup.hpp"
#include "torvane/tls_peer.hpp"

namespace agent::link {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

std::string host_port(const std::string& host, std::uint16_t port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Moves bytes between the WebSocket and the HTTP/2 session, and ends the
// connection on silence, an unanswered PING, a stuck write, a text message
// or the peer's close.
template <class WebSocket>
class Pump {
 public:
  Pump(WebSocket& ws, net::io_context& io, const http::Service& service)
      : ws_(ws),
        watchdog_(io),
        h2_(service, H2Server::Hooks{
                         .post = [&io](std::function<void()> fn) { net::post(io, std::move(fn)); },
                         .output_ready = [this] { send(); },
                         .ping_acknowledged = [this] { ping_sent_.reset(); },
                     }),
        in_(read_chunk),
        out_(message_size + 64 * 1024) {}

  void start() {
    // Beast answers the space's close and then waits, without a limit, for
    // the space to end the connection; a write's time is all it gets.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close || close_deadline_) return;
      closing_ = true;
      close_deadline_ = Clock::now() + timing::write_timeout();
      arm();
    });
    last_read_ = Clock::now();
    send();
    receive();
    arm();
  }

 private:
  void receive() {
    ws_.async_read_some(net::buffer(in_.data(), read_chunk), [this](beast::error_code ec, std::size_t n) {
      if (ended_) return;
      if (ec) return end();
      last_read_ = Clock::now();
      if (ws_.got_text()) return refuse_text();
      if (!h2_.receive(std::span<const char>(in_.data(), n))) return end();
      send();
      receive();
    });
  }

  void send() {
    if (writing_ || ended_ || closing_) return;
    out_.clear();
    if (!h2_.produce(out_, message_size)) return end();
    if (out_.empty()) {
      if (!h2_.alive()) end();
      return;
    }
    writing_ = true;
    write_started_ = Clock::now();
    if (watchdog_.expiry() > *write_started_ + timing::write_timeout()) arm();
    ws_.async_write(net::buffer(out_.data(), out_.size()), [this](beast::error_code ec, std::size_t) {
      writing_ = false;
      write_started_.reset();
      if (ended_) return;
      if (ec) return end();
      send();
    });
  }

  // Text is not part of the stream: close with "unsupported data", waiting
  // for the peer's answer no longer than a write may take.
  void refuse_text() {
    closing_ = true;
    close_deadline_ = Clock::now() + timing::write_timeout();
    arm();
    ws_.async_close(websocket::close_reason(websocket::close_code::unknown_data), [this](beast::error_code) { end(); });
  }

  void arm() {
    if (ended_) return;
    auto next = Clock::time_point::max();
    if (close_deadline_) next = std::min(next, *close_deadline_);
    if (write_started_) next = std::min(next, *write_started_ + timing::write_timeout());
    if (ping_sent_)
      next = std::min(next, *ping_sent_ + timing::ping_timeout());
    else
      next = std::min(next, last_read_ + timing::read_idle());
    watchdog_.expires_at(next);
    watchdog_.async_wait([this](beast::error_code ec) {
      if (ec || ended_) return;
      check();
    });
  }

  void check() {
    auto now = Clock::now();
    if (close_deadline_ && now >= *close_deadline_) return end();
    if (write_started_ && now >= *write_started_ + timing::write_timeout()) return end();
    if (ping_sent_) {
      if (now >= *ping_sent_ + timing::ping_timeout()) return end();
    } else if (now >= last_read_ + timing::read_idle()) {
      ping_sent_ = now;
      h2_.ping();
      send();
    }
    arm();
  }

  // Drops the connection at once, without a closing handshake.
  void end() {
    if (ended_) return;
    ended_ = true;
    watchdog_.cancel();
    beast::get_lowest_layer(ws_).close();
  }

  WebSocket& ws_;
  net::steady_timer watchdog_;
  H2Server h2_;
  Bytes in_;
  Bytes out_;
  bool writing_ = false;
  bool closing_ = false;
  bool ended_ = false;
  Clock::time_point last_read_;
  std::optional<Clock::time_point> write_started_;
  std::optional<Clock::time_point> ping_sent_;
  std::optional<Clock::time_point> close_deadline_;
};

struct Dial {
  const Endpoint& target;
  const std::optional<Proxy>& proxy;
  const std::string& key;
  Clock::time_point deadline;
};

// TCP to the server or the proxy, then the CONNECT tunnel. False on failure.
// The desktop program's tunnel (its network module) is not this one: it
// blocks its caller and reads the answer with a line reader of its own,
// while this one runs on the dial's coroutine under the dial's one deadline
// and sends the credentials only the agent's environment can name. Both take
// a 200 with nothing after it and nothing else.
net::awaitable<bool> open_tunnel(beast::tcp_stream& stream, const Dial& dial) {
  const std::string& host = dial.proxy ? dial.proxy->host : dial.target.host;
  std::uint16_t port = dial.proxy ? dial.proxy->port : dial.target.port;
  if (dial.proxy && dial.proxy->unusable) co_return false;

  // The lookup blocks this attempt's own io_context, which has nothing else
  // to run until the dial is done; past the deadline it is left behind.
  auto found = torvane::lookup(host, std::to_string(port), AI_ADDRCONFIG, dial.deadline);
  if (!found) co_return false;
  std::vector<tcp::endpoint> endpoints;
  for (const auto& address : *found) {
    tcp::endpoint endpoint;
    std::memcpy(endpoint.data(), &address.storage, address.length);
    endpoint.resize(address.length);
    endpoints.push_back(endpoint);
  }

  stream.expires_at(dial.deadline);
  auto [cec, where] = co_await stream.async_connect(endpoints, use_tuple);
  if (cec) co_return false;
  beast::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  if (!dial.proxy) co_return true;

  std::string target = host_port(dial.target.host, dial.target.port);
  bhttp::request<bhttp::empty_body> req{bhttp::verb::connect, target, 11};
  req.set(bhttp::field::host, target);
  if (dial.proxy->authorization) req.set(bhttp::field::proxy_authorization, *dial.proxy->authorization);
  auto [wec, wn] = co_await bhttp::async_write(stream, req, use_tuple);
  if (wec) co_return false;
  // The answer to CONNECT has no body, whatever its headers say.
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  parser.skip(true);
  auto [rdec, rn] = co_await bhttp::async_read(stream, buffer, parser, use_tuple);
  if (rdec || parser.get().result_int() != 200 || buffer.size() != 0) co_return false;
  co_return true;
}

// The WebSocket handshake, then the link's settings. True when connected.
template <class WebSocket>
net::awaitable<bool> handshake(WebSocket& ws, const Dial& dial, Attempt& result) {
  auto& tcp = beast::get_lowest_layer(ws);
  tcp.expires_at(dial.deadline);
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  ws.set_option(websocket::stream_base::decorator([&key = dial.key](websocket::request_type& req) {
    req.set(bhttp::field::authorization, "Bearer " + key);
    req.set(bhttp::field::user_agent, "torvane-agent");
  }));
  websocket::response_type response;
  auto [ec] = co_await ws.async_handshake(response, dial.target.authority, "/ws/agent", use_tuple);
  if (ec) {
    // Any answer but 101 fails the attempt; a redirect is not followed.
    if (response.result_int() != 0) result.status = static_cast<int>(response.result_int());
    co_return false;
  }
  tcp.expires_never();
  ws.binary(true);
  ws.auto_fragment(false);
  ws.write_buffer_bytes(websocket_write_buffer);
  ws.read_message_max(0);
  co_return true;
}

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Each co_await stands in a statement of its own: g++ 12 miscompiles some
// co_await expressions inside conditions.
net::awaitable<bool> dial_plain(PlainSocket& ws, const Dial& dial, Attempt& result) {
  auto& tcp = beast::get_lowest_layer(ws);
  bool open = co_await open_tunnel(tcp, dial);
  if (!open) co_return false;
  bool done = co_await handshake(ws, dial, result);
  co_return done;
}

net::awaitable<bool> dial_tls(TlsSocket& ws, const Dial& dial, Attempt& result) {
  auto& tcp = beast::get_lowest_layer(ws);
  bool open = co_await open_tunnel(tcp, dial);
  if (!open) co_return false;
  if (!torvane::expect_peer(ws.next_layer().native_handle(), dial.target.host)) co_return false;
  tcp.expires_at(std::min(dial.deadline, Clock::now() + tls_handshake_limit));
  auto [ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, use_tuple);
  if (ec) co_return false;
  bool done = co_await handshake(ws, dial, result);
  co_return done;
}

// Runs the dial and then the pump on a private io_context until both are
// done. The pump goes before the socket and the io_context: its handler
// threads post their answers to the io_context until they are joined.
template <class WebSocket, class DialFn>
void run(net::io_context& io, WebSocket& ws, DialFn dial_fn, const Dial& dial, const http::Service& service,
         const std::function<void()>& connected, Attempt& result) {
  std::unique_ptr<Pump<WebSocket>> pump;
  net::co_spawn(io, dial_fn(ws, dial, result), [&](std::exception_ptr error, bool ok) {
    if (error || !ok) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
      return;
    }
    result.connected = true;
    connected();
    pump = std::make_unique<Pump<WebSocket>>(ws, io, service);
    pump->start();
  });
  io.run();
  pump.reset();
}

}  // namespace

Attempt attempt(const Endpoint& target, const std::optional<Proxy>& proxy, const std::string& key,
                const http::Service& service, const std::function<void()>& connected) {
  Attempt result;
  Dial dial{target, proxy, key, Clock::now() + timing::dial_limit()};
  net::io_context io(1);
  if (!target.tls) {
    PlainSocket ws(io);
    run(io, ws, dial_plain, dial, service, connected, result);
    return result;
  }
  // The default trust store: OpenSSL honours SSL_CERT_FILE and SSL_CERT_DIR.
  ssl::context context(ssl::context::tls_client);
  context.set_default_verify_paths();
  context.set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  TlsSocket ws(io, context);
  run(io, ws, dial_tls, dial, service, connected, result);
  return result;
}

}  // namespace agent::link
