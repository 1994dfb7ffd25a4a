#pragma once
// The client end of a WebSocket over a network::Stream, TLS-wrapped for a
// "wss" address, driven by blocking calls like the stream beneath it. Beast
// and OpenSSL stay inside the module.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "network/stream.hpp"

namespace network {

class WebSocket {
 public:
  // Messages above this size end the connection like a protocol error.
  static constexpr std::size_t message_max = 4096;

  enum class Kind { text, binary, close };
  struct Message {
    Kind kind;
    std::string data;
  };

  // Runs, under the stream's time-outs, the TLS handshake verified for the
  // address's host (for "wss"), then one WebSocket handshake with a bare
  // request for the address: no extra header, subprotocol or extension.
  // Any answer but the switch of protocols fails; no redirect is followed.
  static std::expected<WebSocket, Error> open(Stream stream, std::string_view address);

  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

  bool tls() const;
  // Each read of the underlying stream waits at most `read`, each write at
  // most `write`.
  void set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write);
  // The next text or binary message, or the peer's close, on which the
  // connection is closed without another byte either way. Pings are
  // answered on the way, at once; pongs are skipped.
  std::expected<Message, Error> read();
  // Drops the connection without a closing handshake.
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace network
