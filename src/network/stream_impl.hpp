#pragma once
// Inside of network::Stream, for the module's own sources only: each
// blocking call starts one asynchronous operation on the stream's private
// io_context and runs it to completion, so that Beast's expiry bounds it
// (Asio's synchronous calls ignore socket time-outs).
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <system_error>

#include "network/stream.hpp"

namespace network {

struct Stream::Impl {
  boost::asio::io_context io{1};
  boost::beast::tcp_stream tcp{io};
  std::chrono::milliseconds read_timeout{0};  // 0: no limit
  std::chrono::milliseconds write_timeout{0};
  Deadline deadline;

  void run() {
    io.restart();
    io.run();
  }
  void expire_for_read() { expire(read_timeout); }
  void expire_for_write() { expire(write_timeout); }
  // The next operation ends by `limit` from now (0: no limit), and in any
  // case by the deadline.
  void expire(std::chrono::milliseconds limit) {
    auto now = std::chrono::steady_clock::now();
    if (limit.count() > 0 && (!deadline || now + limit < *deadline))
      tcp.expires_at(now + limit);
    else if (deadline)
      tcp.expires_at(*deadline);
    else
      tcp.expires_never();
  }
};

// Beast's time-out as the portable condition tests and callers can compare.
inline std::error_code io_error(const boost::system::error_code& ec) {
  if (ec == boost::beast::error::timeout) return std::make_error_code(std::errc::timed_out);
  return ec;
}

}  // namespace network
