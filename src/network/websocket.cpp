#include "network/websocket.hpp"

#include <openssl/ssl.h>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "network/stream_impl.hpp"
#include "torvane/tls_peer.hpp"
#include "torvane/url.hpp"

namespace network {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;

// The layer under TLS and the WebSocket: each read of the socket gets the
// read time-out of its own and each write the write time-out, as a socket
// time-out would, so a peer that keeps talking keeps the connection.
class Timed {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using lowest_layer_type = beast::tcp_stream::socket_type;

  explicit Timed(Stream::Impl& stream) : stream_(&stream) {}

  executor_type get_executor() { return stream_->tcp.get_executor(); }
  lowest_layer_type& lowest_layer() { return stream_->tcp.socket(); }
  beast::tcp_stream& next_layer() { return stream_->tcp; }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    stream_->expire_for_read();
    return stream_->tcp.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    stream_->expire_for_write();
    return stream_->tcp.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  Stream::Impl* stream_;
};

// The end of the connection below the WebSocket's close: the socket is shut
// and closed at once instead of waiting for the server to close its side.
void teardown(beast::role_type, Timed& timed, beast::error_code& ec) {
  timed.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  timed.lowest_layer().close(ec);
}

template <class Handler>
void async_teardown(beast::role_type role, Timed& timed, Handler&& handler) {
  beast::error_code ec;
  teardown(role, timed, ec);
  asio::post(timed.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), ec));
}

Error failure(const beast::error_code& ec) { return Error{{}, io_error(ec)}; }

}  // namespace

struct WebSocket::Impl {
  virtual ~Impl() = default;
  virtual bool tls() const = 0;
  virtual std::expected<Message, Error> read() = 0;
  virtual void close() = 0;

  void set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) {
    stream.set_timeouts(read, write);
  }

  explicit Impl(Stream s) : stream(std::move(s)) {}
  Stream stream;
};

namespace {

template <bool Tls>
class Session final : public WebSocket::Impl {
 public:
  using Next = std::conditional_t<Tls, ssl::stream<Timed>, Timed>;

  explicit Session(Stream s) : Impl(std::move(s)), ws_(make_next()) {}

  bool tls() const override { return Tls; }

  std::expected<void, Error> handshake(const torvane::Url& url) {
    auto& s = stream.impl();
    beast::error_code ec;
    if constexpr (Tls) {
      if (!torvane::expect_peer(ws_.next_layer().native_handle(), url.hostname()))
        return std::unexpected(Error{{}, std::make_error_code(std::errc::invalid_argument)});
      ws_.next_layer().async_handshake(ssl::stream_base::client, [&](beast::error_code e) { ec = e; });
      s.run();
      if (ec) return std::unexpected(failure(ec));
    }
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    ws_.read_message_max(WebSocket::message_max);
    // The server's close message ends the connection here and now: Beast
    // would answer it with a close frame and TLS close_notify, then wait to
    // read the server's; the socket is closed before it can, so nothing more
    // is sent or read and the connection does not linger for a time-out.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) return;
      closed_by_peer_ = true;
      stream.close();
    });
    std::string host = url.host;
    if (url.port) host += ":" + std::to_string(*url.port);
    std::string target = url.path;
    if (url.query) target += "?" + *url.query;
    websocket::response_type response;
    ws_.async_handshake(response, host, target, [&](beast::error_code e) { ec = e; });
    s.run();
    if (ec) return std::unexpected(failure(ec));
    return {};
  }

  std::expected<WebSocket::Message, Error> read() override {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.async_read(buffer, [&](beast::error_code e, std::size_t) { ec = e; });
    stream.impl().run();
    if (closed_by_peer_ || ec == websocket::error::closed) return WebSocket::Message{WebSocket::Kind::close, {}};
    if (ec) return std::unexpected(failure(ec));
    return WebSocket::Message{ws_.got_text() ? WebSocket::Kind::text : WebSocket::Kind::binary,
                              beast::buffers_to_string(buffer.data())};
  }

  void close() override { stream.close(); }

 private:
  auto make_next() {
    if constexpr (Tls) {
      // The default trust store: OpenSSL honours SSL_CERT_FILE.
      context_ = std::make_unique<ssl::context>(ssl::context::tls_client);
      context_->set_default_verify_paths();
      context_->set_verify_mode(ssl::verify_peer);
      return websocket::stream<Next>(Timed(stream.impl()), *context_);
    } else {
      return websocket::stream<Next>(Timed(stream.impl()));
    }
  }

  // Made before the WebSocket, which keeps a reference to it.
  std::unique_ptr<ssl::context> context_;
  websocket::stream<Next> ws_;
  bool closed_by_peer_ = false;
};

template <bool Tls>
std::expected<WebSocket, Error> open_session(Stream stream, const torvane::Url& url) {
  auto session = std::make_unique<Session<Tls>>(std::move(stream));
  if (auto done = session->handshake(url); !done) {
    session->close();
    return std::unexpected(done.error());
  }
  return WebSocket(std::move(session));
}

}  // namespace

std::expected<WebSocket, Error> WebSocket::open(Stream stream, std::string_view address) {
  auto url = torvane::parse_url(address);
  if (!url || (url->scheme != "ws" && url->scheme != "wss"))
    return std::unexpected(Error{{}, std::make_error_code(std::errc::invalid_argument)});
  if (url->scheme == "wss") return open_session<true>(std::move(stream), *url);
  return open_session<false>(std::move(stream), *url);
}

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

bool WebSocket::tls() const { return impl_->tls(); }

void WebSocket::set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) {
  impl_->set_timeouts(read, write);
}

std::expected<WebSocket::Message, Error> WebSocket::read() { return impl_->read(); }

void WebSocket::close() { impl_->close(); }

}  // namespace network
