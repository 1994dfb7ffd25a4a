#pragma once
// The agent's HTTP/2 server over a byte stream: it is fed the bytes the
// space server sends and produces the bytes to send back; every request runs
// the HTTP interface's handler on a thread of its own. Transport-neutral: the
// caller owns the socket, the timers and the thread the session runs on.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

namespace agent::http {
class Service;
}

namespace agent::link {

// A growable byte buffer that is not zero-filled when it grows.
class Bytes {
 public:
  explicit Bytes(std::size_t capacity = 0);
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  // Room for `n` more bytes at the end; they count once written.
  char* extend(std::size_t n);
  void append(const void* bytes, std::size_t n);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class H2Server {
 public:
  struct Hooks {
    // Runs `fn` later on the session's thread; called from any thread.
    std::function<void(std::function<void()>)> post;
    // Output may be waiting: the caller should call `produce` soon. Runs on
    // the session's thread.
    std::function<void()> output_ready;
    // The peer acknowledged our PING.
    std::function<void()> ping_acknowledged;
  };

  // Queues the server's SETTINGS frame at once.
  H2Server(const http::Service& service, Hooks hooks);
  // Closes every open response and waits for the handlers still running.
  ~H2Server();
  H2Server(const H2Server&) = delete;
  H2Server& operator=(const H2Server&) = delete;

  // Takes bytes from the peer. False on a protocol error: the connection is
  // over.
  bool receive(std::span<const char> bytes);
  // Appends outgoing frames to `out` until it holds about `limit` bytes or
  // nothing is left to send. False on a fatal error.
  bool produce(Bytes& out, std::size_t limit);
  // Whether the session still reads or writes; false after a GOAWAY exchange.
  bool alive() const;
  // Queues a PING.
  void ping();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace agent::link
