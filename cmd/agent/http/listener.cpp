#include "listener.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "content.hpp"
#include "timing.hpp"
#include "torvane/ascii.hpp"

namespace agent::listener {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t body_limit = 64 * 1024;  // none of the routes reads a body
constexpr std::size_t header_limit = 16 * 1024;
// The parser holds a chunk-size line or a trailer whole until its end comes,
// and bounds neither itself: the read buffer's bound is theirs, and one past
// it is refused like a header that is too large.
constexpr std::size_t read_buffer_limit = 2 * header_limit;
constexpr std::size_t sendfile_chunk = 1 << 30;
constexpr int io_threads = 4;
constexpr std::size_t max_connections = 1024;

bool has_body(int status) { return status >= 200 && status != 204 && status != 304; }

// The connections being served at once are bounded by what the descriptor
// limit leaves for downloads, files and rclone.
std::size_t connection_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return max_connections;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, 8, max_connections);
}

// Whether the codings of every Transfer-Encoding field, read as one list,
// end in "chunked" and name it nowhere else.
template <class Fields>
bool chunked_last(const Fields& fields) {
  std::vector<std::string_view> codings;
  for (const auto& field : fields) {
    if (field.name() != bhttp::field::transfer_encoding) continue;
    std::string_view list = field.value();
    while (!list.empty()) {
      std::size_t comma = list.find(',');
      std::string_view coding = torvane::trim_http_space(list.substr(0, comma));
      if (!coding.empty()) codings.push_back(coding);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  if (codings.empty() || !beast::iequals(codings.back(), "chunked")) return false;
  return std::none_of(codings.begin(), codings.end() - 1,
                      [](std::string_view c) { return beast::iequals(c, "chunked"); });
}

class Session;

// The live connections, oldest first. When a new one would pass the bound,
// the oldest one that has never shown the key makes room for it, whatever it
// is doing; failing that, the oldest keyed one that is not answering.
class Sessions {
 public:
  explicit Sessions(std::size_t limit) : limit_(limit) {}
  // False when every connection is busy answering: the new one is refused.
  bool admit(const std::shared_ptr<Session>& session);

 private:
  std::mutex mutex_;
  std::list<std::weak_ptr<Session>> live_;
  const std::size_t limit_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const http::Service& service)
      : stream_(std::move(socket)), stall_(stream_.get_executor()), service_(service) {}

  void run() { read_header(); }

  // Asks the connection to close when it is one `keyed` names: a keyed one
  // only while it waits for a request. False when it stays (or is already
  // closing). Safe from any thread.
  bool evict(bool keyed) {
    if (keyed_.load() != keyed || (keyed && busy_.load()) || closing_.exchange(true)) return false;
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->keyed_ && self->busy_) {
        self->closing_ = false;
        return;
      }
      self->close();
    });
    return true;
  }

 private:
  // The header limit runs from the moment the connection waits for a
  // request: a peer that sends nothing, or too little, is cut when it ends.
  void read_header() {
    busy_ = false;
    parser_.emplace();
    parser_->header_limit(header_limit);
    parser_->body_limit(body_limit);
    stream_.expires_after(timing::header_read_limit());
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               self->stream_.expires_never();
                               if (ec) return self->refuse(ec);
                               self->busy_ = true;
                               self->check_header();
                             });
  }

  // What HTTP/1.1 asks of a server beyond the parser: a Host field, and a
  // body framed by chunked when Transfer-Encoding is present at all, since a
  // body of unknown length would be read as the next request.
  void check_header() {
    auto& message = parser_->get();
    std::size_t hosts = message.count(bhttp::field::host);
    bool bad_host = message.version() >= 11 ? hosts != 1 : hosts > 1;
    bool bad_coding = message.count(bhttp::field::transfer_encoding) > 0 && !chunked_last(message);
    if (bad_host || bad_coding) return refuse(bhttp::error::bad_field);
    // Without the key nothing of the body is read: it is answered 401 at
    // once, and the connection closed when a body would have followed.
    auto presented = message.find(bhttp::field::authorization);
    if (presented == message.end() || !service_.authorized(presented->value())) return answer();
    keyed_ = true;
    if (message.version() >= 11 && beast::iequals(message[bhttp::field::expect], "100-continue") &&
        !parser_->is_done()) {
      out_ = "HTTP/1.1 100 Continue\r\n\r\n";
      write_out([self = shared_from_this()](beast::error_code ec) {
        if (ec) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  // A body is small (none of the routes reads one) and has the same time
  // limit, or a peer that promises one and sends nothing would hold the
  // connection for good.
  void read_body() {
    stream_.expires_after(timing::header_read_limit());
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->stream_.expires_never();
      if (ec) return self->refuse(ec);
      self->answer();
    });
  }

  void refuse(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
      return close();
    const char* text = ec == bhttp::error::body_limit     ? "HTTP/1.1 413 Request Entity Too Large\r\n"
                       : ec == bhttp::error::header_limit ? "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                                          : "HTTP/1.1 400 Bad Request\r\n";
    out_ = text;
    out_ += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
    out_ += std::string(text + 9, std::strlen(text) - 11);
    write_out([self = shared_from_this()](beast::error_code) {
      // Whatever the peer sent after the refused header is never read.
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->close();
    });
  }

  void answer() {
    auto& message = parser_->get();
    http::Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.add(std::string(field.name_string()), std::string(field.value()));
    request.body = std::move(message.body());
    // A body left unread would be taken for the next request.
    keep_alive_ = message.keep_alive() && parser_->is_done();
    head_ = request.method == "HEAD";

    response_ = service_.handle(request);
    send_head_ = !has_body(response_.status) || head_;
    if (response_.stream) keep_alive_ = false;  // its end is the connection's end

    std::string head = "HTTP/1.1 " + std::to_string(response_.status) + " ";
    head += std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(response_.status)));
    head += "\r\n";
    for (const auto& field : response_.headers) head += field.name + ": " + field.value + "\r\n";
    head += "Date: " + content::http_date(std::time(nullptr)) + "\r\n";
    if (has_body(response_.status) && !response_.stream)
      head += "Content-Length: " + std::to_string(response_.body_size()) + "\r\n";
    if (!keep_alive_) head += "Connection: close\r\n";
    head += "\r\n";
    pieces_.clear();
    pieces_.emplace_back(std::move(head));
    if (!send_head_)
      for (auto& piece : response_.body) pieces_.push_back(std::move(piece));
    response_.body.clear();
    write_next();
  }

  void write_next() {
    // Literal pieces that follow each other go out in one write.
    if (!pieces_.empty() && std::holds_alternative<std::string>(pieces_.front())) {
      std::string joined;
      while (!pieces_.empty() && std::holds_alternative<std::string>(pieces_.front())) {
        joined += std::get<std::string>(pieces_.front());
        pieces_.pop_front();
      }
      out_ = std::move(joined);
      write_out([self = shared_from_this()](beast::error_code ec) {
        if (ec) return self->close();
        self->write_next();
      });
      return;
    }
    if (!pieces_.empty()) return send_file();
    if (response_.stream && !send_head_) return pull_stream();
    finish();
  }

  // sendfile moves the pages straight from the page cache to the socket.
  void send_file() {
    auto& slice = std::get<http::FileSlice>(pieces_.front());
    auto& socket = stream_.socket();
    socket.native_non_blocking(true);
    while (slice.length > 0) {
      off_t offset = static_cast<off_t>(slice.offset);
      ssize_t n = ::sendfile(socket.native_handle(), slice.file->fd(), &offset,
                             static_cast<std::size_t>(std::min<std::uint64_t>(slice.length, sendfile_chunk)));
      if (n > 0) {
        slice.offset += static_cast<std::uint64_t>(n);
        slice.length -= static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        arm_stall();
        socket.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
          self->disarm_stall();
          if (ec) return self->close();
          self->send_file();
        });
        return;
      }
      // The file shrank or the peer left: the length promised cannot be kept.
      return close();
    }
    pieces_.pop_front();
    write_next();
  }

  void pull_stream() {
    chunk_.resize(64 * 1024);
    auto self = shared_from_this();
    auto pulled = response_.stream->pull(
        chunk_, [self] { asio::post(self->stream_.get_executor(), [self] { self->pull_stream(); }); });
    switch (pulled.status) {
      case http::Stream::Status::wait:
        return;
      case http::Stream::Status::end:
        response_.stream.reset();
        return finish();
      case http::Stream::Status::data:
        out_.assign(chunk_.data(), pulled.size);
        write_out([self](beast::error_code ec) {
          if (ec) {
            self->response_.stream->close();
            return self->close();
          }
          self->pull_stream();
        });
    }
  }

  void finish() {
    response_ = {};
    if (!keep_alive_) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return close();
    }
    read_header();
  }

  // Writes `out_` whole, then calls `then`. Each write that takes nothing
  // for the write limit ends the connection: a peer that does not take its
  // answers would otherwise hold its connection, and its slot, for good.
  void write_out(std::function<void(beast::error_code)> then, std::size_t from = 0) {
    arm_stall();
    stream_.async_write_some(asio::buffer(out_) + from, [self = shared_from_this(), then = std::move(then), from](
                                                            beast::error_code ec, std::size_t n) mutable {
      self->disarm_stall();
      if (!ec && from + n < self->out_.size()) return self->write_out(std::move(then), from + n);
      then(ec);
    });
  }

  void arm_stall() {
    stall_.expires_after(timing::write_timeout());
    stall_.async_wait([self = shared_from_this(), armed = ++stall_armed_](beast::error_code ec) {
      if (!ec && armed == self->stall_armed_) self->close();
    });
  }

  void disarm_stall() {
    ++stall_armed_;
    stall_.cancel();
  }

  void close() {
    disarm_stall();
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  asio::steady_timer stall_;
  std::uint64_t stall_armed_ = 0;  // a stall that fires for an older arming is stale
  const http::Service& service_;
  beast::flat_buffer buffer_{read_buffer_limit};
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  http::Response response_;
  std::deque<http::Piece> pieces_;
  std::string out_;
  std::vector<char> chunk_;
  bool keep_alive_ = true;
  bool head_ = false;
  bool send_head_ = false;
  std::atomic<bool> busy_ = false;     // a request is being read or answered
  std::atomic<bool> keyed_ = false;    // a request of this connection carried the key
  std::atomic<bool> closing_ = false;  // an eviction is on its way
};

bool Sessions::admit(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex_);
  std::erase_if(live_, [](const auto& weak) { return weak.expired(); });
  if (live_.size() >= limit_) {
    bool made_room = false;
    for (bool keyed : {false, true}) {
      for (auto it = live_.begin(); it != live_.end() && !made_room; ++it) {
        auto old = it->lock();
        if (old && old->evict(keyed)) {
          live_.erase(it);
          made_room = true;
        }
      }
    }
    if (!made_room) return false;
  }
  live_.push_back(session);
  return true;
}

class Acceptor {
 public:
  Acceptor(asio::io_context& io, tcp::acceptor acceptor, const http::Service& service)
      : io_(io), acceptor_(std::move(acceptor)), service_(service), pause_(io), sessions_(connection_limit()) {}

  void accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        // Running out of descriptors or memory passes; anything else ends
        // the listener.
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
            ec == asio::error::connection_aborted || ec.value() == ENFILE) {
          pause_.expires_after(std::chrono::milliseconds(100));
          pause_.async_wait([this](beast::error_code) { accept(); });
          return;
        }
        failure = "accept tcp " + endpoint_text() + ": " + ec.message();
        io_.stop();
        return;
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto session = std::make_shared<Session>(std::move(socket), service_);
      if (sessions_.admit(session)) session->run();
      accept();
    });
  }

  std::string endpoint_text() const {
    beast::error_code ec;
    auto endpoint = acceptor_.local_endpoint(ec);
    if (ec) return "?";
    std::string host = endpoint.address().to_string();
    if (endpoint.address().is_v6()) host = "[" + host + "]";
    return host + ":" + std::to_string(endpoint.port());
  }

  std::string failure;

 private:
  asio::io_context& io_;
  tcp::acceptor acceptor_;
  const http::Service& service_;
  asio::steady_timer pause_;
  Sessions sessions_;
};

}  // namespace

std::string serve(const std::string& address, const http::Service& service) {
  const std::string prefix = "listen tcp " + address + ": ";
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return prefix + "missing port in address";
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  asio::io_context io(io_threads);
  beast::error_code ec;
  tcp::endpoint endpoint;
  if (host.empty()) {
    tcp::resolver resolver(io);
    auto found = resolver.resolve(tcp::v6(), "", port, tcp::resolver::passive, ec);
    if (ec) return prefix + ec.message();
    endpoint = found.begin()->endpoint();
  } else {
    tcp::resolver resolver(io);
    auto found = resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty()) found = resolver.resolve(host, port, tcp::resolver::passive, ec);
    if (ec) return prefix + ec.message();
    endpoint = found.begin()->endpoint();
  }
  tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (ec) return prefix + "bind: " + ec.message();
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return prefix + "listen: " + ec.message();

  Acceptor server(io, std::move(acceptor), service);
  server.accept();
  std::vector<std::thread> threads;
  for (int i = 1; i < io_threads; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();
  return server.failure.empty() ? prefix + "server stopped" : server.failure;
}

}  // namespace agent::listener
