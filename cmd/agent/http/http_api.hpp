#pragma once
// The agent's HTTP interface as plain records, so that the local HTTP/1.1
// listener and the server link's HTTP/2 streams serve the very same handlers.
// Kept free of any networking library on purpose: both transports include it.
//
// Contract for a transport:
//  - Build a `Request` (method and target exactly as received; for HTTP/2 the
//    target is ":path") and call `Service::handle`, on any thread. Handlers
//    block only briefly (a folder walk, an open, a short lock).
//  - Send `status` and `headers` as given, then the body. Handlers never set
//    Content-Length: for a response without `stream` the transport announces
//    `body_size()` (except for 1xx, 204 and 304 answers, which have no body).
//  - A HEAD request gets the headers and the Content-Length of the body that
//    a GET would carry, but no body.
//  - `FileSlice` pieces are read from the shared open file at their offset
//    (sendfile or pread); the file is closed when the last piece is dropped.
//  - A response with `stream` has no fixed length; the transport pulls from it
//    until it reports the end, and calls `close` when the peer goes away first.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace agent::http {

struct Header {
  std::string name;
  std::string value;
};

// Header fields in order; names compare without regard to ASCII letter case.
class Headers {
 public:
  // The first value of `name`, if present.
  std::optional<std::string_view> get(std::string_view name) const;
  // Replaces every earlier field of that name.
  void set(std::string name, std::string value);
  void add(std::string name, std::string value);
  void erase(std::string_view name);

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Header> fields_;
};

struct Request {
  std::string method;  // as sent: "GET", "HEAD", "POST", ...
  std::string target;  // origin form: the path and an optional "?" and query
  Headers headers;
  std::string body;  // none of the agent's routes reads a body
};

// An open file descriptor shared by the slices that read from it.
class OpenFile {
 public:
  explicit OpenFile(int fd) noexcept : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

struct FileSlice {
  std::shared_ptr<const OpenFile> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// A body piece: literal bytes, or a slice of an open file.
using Piece = std::variant<std::string, FileSlice>;

// A body of unknown length produced over time (for instance an event feed).
class Stream {
 public:
  enum class Status { data, wait, end };
  struct Pull {
    Status status;
    std::size_t size = 0;  // bytes placed into the buffer when `data`
  };

  virtual ~Stream() = default;
  // Never blocks. `data`: `size` bytes were placed at the start of `buffer`.
  // `wait`: nothing yet; `resume` will be called once, from any thread and
  // possibly at once, when pulling again is worthwhile. `end`: finished.
  virtual Pull pull(std::span<char> buffer, std::function<void()> resume) = 0;
  // The peer went away before the end; no pull follows.
  virtual void close() noexcept {}
};

struct Response {
  int status = 200;
  Headers headers;
  std::vector<Piece> body;
  std::unique_ptr<Stream> stream;

  std::uint64_t body_size() const;
};

// The plain error reply: the status, "text/plain; charset=utf-8", "nosniff"
// and the message followed by one line feed.
Response error(int status, std::string_view message);

using Handler = std::function<Response(const Request&)>;

// The route table behind the key check. Routes are added before serving
// starts; `handle` may then run on many threads at once.
class Service {
 public:
  // `key` is the device key; every request must carry "Bearer " and the key.
  explicit Service(std::string key);

  // An exact path (the query takes no part) and a method; a "GET" route also
  // answers "HEAD".
  void add(std::string method, std::string path, Handler handler);

  // Key check, then routing: 401 "unauthorized", 404 "404 page not found",
  // 405 with Allow, or the route's own answer.
  Response handle(const Request& request) const;

  // Whether the first "Authorization" value carries the key. A transport
  // asks this before it reads a body: a request without the key is answered
  // 401 whatever its body holds.
  bool authorized(std::optional<std::string_view> presented) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };
  std::string expected_;
  std::vector<Route> routes_;
};

// The target's path, percent-decoded (the query removed).
std::string target_path(std::string_view target);
// The first value of `key` in the target's query, form-decoded; nullopt when
// the key is absent.
std::optional<std::string> query_value(std::string_view target, std::string_view key);

}  // namespace agent::http
