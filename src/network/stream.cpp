#include "network/stream.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <netdb.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "network/address.hpp"
#include "network/stream_impl.hpp"
#include "platform/timing.hpp"
#include "torvane/lookup.hpp"
#include "torvane/utf8.hpp"
#include "torvane/white_space.hpp"

namespace network {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Error fixed(std::string_view text) { return Error{std::string(text), {}}; }

// Tries the addresses in the resolver's order, each for one connect
// attempt; the errors of the attempts before a success are dropped. When
// none connects: `none` when given, else the last attempt's error.
std::expected<Stream, Error> connect_first(const std::string& host, const std::string& port, Deadline deadline,
                                           std::string_view none = {}) {
  auto impl = std::make_unique<Stream::Impl>();
  impl->deadline = deadline;
  // No flags: every address the system resolver has, not only those of
  // configured families. A lookup still running at the deadline is left
  // behind: it fails timed out, like any wait cut short by the deadline.
  auto found = torvane::lookup(host, port, AI_NUMERICSERV, deadline);
  if (!found) return std::unexpected(Error{{}, found.error()});
  boost::system::error_code attempt = asio::error::host_not_found;
  for (const auto& address : *found) {
    tcp::endpoint endpoint;
    std::memcpy(endpoint.data(), &address.storage, address.length);
    endpoint.resize(address.length);
    impl->tcp.close();
    impl->expire(timing::connect_attempt);
    impl->tcp.async_connect(endpoint, [&](boost::system::error_code e) { attempt = e; });
    impl->run();
    if (!attempt) {
      impl->tcp.expires_never();
      boost::system::error_code ignored;
      impl->tcp.socket().set_option(tcp::no_delay(true), ignored);
      return Stream(std::move(impl));
    }
  }
  if (!none.empty()) return std::unexpected(fixed(none));
  return std::unexpected(Error{{}, io_error(attempt)});
}

// Reads the proxy's answer line by line through one buffer, taking at most
// `limit` bytes from the socket; reaching the limit reads as the end.
class LineReader {
 public:
  LineReader(Stream& stream, std::size_t limit) : stream_(stream), left_(limit) {}

  // One line up to and including its LF (without one at the end of the
  // stream); empty at the end. Fails on a read error or non-UTF-8 bytes.
  std::expected<std::string, Error> line() {
    std::string out;
    for (;;) {
      if (begin_ == end_) {
        // Once ended, the stream is not asked again: a proxy that closed
        // mid-line is answered at once, not after another read's time-out.
        if (left_ == 0 || ended_) break;
        auto n = stream_.read_some(std::span(buffer_.data(), std::min(buffer_.size(), left_)));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) {
          ended_ = true;
          break;
        }
        left_ -= *n;
        begin_ = 0;
        end_ = *n;
      }
      auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_);
      auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
      auto lf = std::find(first, last, '\n');
      auto stop = lf == last ? last : lf + 1;
      out.append(first, stop);
      begin_ += static_cast<std::size_t>(stop - first);
      if (lf != last) break;
    }
    if (!torvane::valid_utf8(out))
      return std::unexpected(Error{{}, std::make_error_code(std::errc::illegal_byte_sequence)});
    return out;
  }

  // Bytes taken from the socket but not yet handed out as lines.
  std::size_t buffered() const { return end_ - begin_; }

 private:
  Stream& stream_;
  std::size_t left_;
  std::array<char, 8192> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

// The first two pieces of the status line, split at white space.
bool tunnel_granted(std::string_view status) {
  std::string_view pieces[2];
  std::size_t found = 0;
  while (found < 2) {
    while (std::size_t n = torvane::white_space_at(status)) status.remove_prefix(n);
    if (status.empty()) break;
    std::size_t end = 0;
    while (end < status.size() && torvane::white_space_at(status.substr(end)) == 0) ++end;
    pieces[found++] = status.substr(0, end);
    status.remove_prefix(end);
  }
  return found == 2 && (pieces[0] == "HTTP/1.0" || pieces[0] == "HTTP/1.1") && pieces[1] == "200";
}

constexpr std::size_t answer_limit = 16384;

std::expected<void, Error> read_answer(Stream& stream) {
  LineReader reader(stream, answer_limit);
  auto status = reader.line();
  if (!status) return std::unexpected(status.error());
  if (status->empty() || !tunnel_granted(*status)) return std::unexpected(fixed(refused));
  for (;;) {
    auto line = reader.line();
    if (!line) return std::unexpected(line.error());
    if (line->empty()) return std::unexpected(fixed(incomplete));
    if (*line == "\r\n") break;
  }
  // TLS speaks first on the tunnel: anything the proxy sent after its
  // answer can only be a fault or an attack.
  if (reader.buffered() > 0) return std::unexpected(fixed(refused));
  return {};
}

}  // namespace

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

void Stream::set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) {
  impl_->read_timeout = read;
  impl_->write_timeout = write;
}

std::expected<std::size_t, Error> Stream::read_some(std::span<char> buffer) {
  auto& s = *impl_;
  s.expire_for_read();
  boost::system::error_code ec;
  std::size_t n = 0;
  s.tcp.async_read_some(asio::buffer(buffer.data(), buffer.size()), [&](boost::system::error_code e, std::size_t k) {
    ec = e;
    n = k;
  });
  s.run();
  if (ec == asio::error::eof) return 0;
  if (ec) return std::unexpected(Error{{}, io_error(ec)});
  return n;
}

std::expected<void, Error> Stream::write(std::string_view bytes) {
  auto& s = *impl_;
  s.expire_for_write();
  boost::system::error_code ec;
  asio::async_write(s.tcp, asio::buffer(bytes.data(), bytes.size()),
                    [&](boost::system::error_code e, std::size_t) { ec = e; });
  s.run();
  if (ec) return std::unexpected(Error{{}, io_error(ec)});
  return {};
}

void Stream::set_deadline(Deadline deadline) { impl_->deadline = deadline; }

void Stream::close() { impl_->tcp.close(); }

std::expected<Stream, Error> proxy_connection(std::string_view address, Deadline deadline) {
  if (address.size() < 7 || !address.starts_with("http://")) return std::unexpected(fixed(address_error));
  std::string_view rest = address.substr(7);
  std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos)
    return std::unexpected(Error{{}, std::make_error_code(std::errc::invalid_argument)});
  std::string_view host = rest.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return connect_first(std::string(host), std::string(rest.substr(colon + 1)), deadline, cannot_connect);
}

std::expected<Stream, Error> tunnel(std::string_view address, std::string_view target, Deadline deadline) {
  auto stream = proxy_connection(address, deadline);
  if (!stream) return stream;
  stream->set_timeouts(timing::tunnel_io, timing::tunnel_io);
  // Each read is bounded, and so is the whole exchange: a proxy that
  // dribbles its answer a byte at a time cannot hold the caller longer.
  const auto answer_by = std::chrono::steady_clock::now() + timing::tunnel_answer;
  stream->set_deadline(deadline ? std::min(*deadline, answer_by) : answer_by);
  auto failed = [&](Error e) {
    stream->close();
    return std::unexpected(std::move(e));
  };
  std::string request = "CONNECT ";
  request.append(target).append(" HTTP/1.1\r\nHost: ").append(target).append("\r\n\r\n");
  if (auto sent = stream->write(request); !sent) return failed(sent.error());
  if (auto answer = read_answer(*stream); !answer) return failed(answer.error());
  stream->set_deadline(deadline);
  return stream;
}

std::expected<Stream, Error> connect(std::string_view host, std::uint16_t port, Deadline deadline) {
  return connect_first(std::string(host), std::to_string(port), deadline);
}

}  // namespace network
