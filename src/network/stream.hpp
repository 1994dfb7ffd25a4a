#pragma once
// TCP connections made by blocking calls: to the user's proxy, through its
// CONNECT tunnel, or straight to a server. Every wait is bounded (connect,
// read, write), so the calls belong on threads that may block, never on the
// event loop or an async worker. Asio stays inside the module.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace network {

// Why a call failed: one of the fixed texts below, or the underlying I/O,
// TLS or WebSocket error. A read that waited out its time-out carries
// std::errc::timed_out; bytes that are not UTF-8 where text is expected
// carry std::errc::illegal_byte_sequence.
struct Error {
  std::string text;
  std::error_code code;

  std::string message() const { return text.empty() ? code.message() : text; }
};

inline constexpr std::string_view cannot_connect = "无法连接代理";
inline constexpr std::string_view refused = "代理拒绝连接";
inline constexpr std::string_view incomplete = "代理响应不完整";

// A point in time past which no call of a stream waits; none: no such point.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// A connected TCP stream. Reads and writes wait at most the time-outs set
// on it (none at first), and never past its deadline; the connection closes
// when the stream is dropped.
class Stream {
 public:
  struct Impl;
  explicit Stream(std::unique_ptr<Impl> impl);
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  void set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write);
  void set_deadline(Deadline deadline);
  // Some bytes into `buffer`; 0 at the end of the stream.
  std::expected<std::size_t, Error> read_some(std::span<char> buffer);
  std::expected<void, Error> write(std::string_view bytes);
  void close();

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The connection to the proxy itself. `address` is "http://" + host + ":" +
// port (a bracketed IPv6 host allowed); the resolver's addresses are tried
// in its order, each for at most 5 s. The stream keeps `deadline`.
std::expected<Stream, Error> proxy_connection(std::string_view address, Deadline deadline = {});

// A stream on which the proxy at `address` relays bytes to `target`
// ("host:port"). It keeps the 8 s read and write time-outs of the exchange.
// However the proxy paces its answer, the exchange as a whole ends within
// its own bound; a wait cut short by it or by `deadline` fails timed out.
std::expected<Stream, Error> tunnel(std::string_view address, std::string_view target, Deadline deadline = {});

// A connection straight to `host` (an IPv6 address without brackets) and
// `port`, with no proxy of any kind; each address for at most 5 s.
std::expected<Stream, Error> connect(std::string_view host, std::uint16_t port, Deadline deadline = {});

}  // namespace network
