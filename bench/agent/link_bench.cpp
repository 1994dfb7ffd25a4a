// Measures, in one run, a large file fetched by an HTTP/2 client over the
// agent's server link (the agent dials this program, which plays the space
// server: a WebSocket server, plain and TLS, and the HTTP/2 client inside
// it), against the same file from the agent's local listener over HTTP/1.1.
//
// Usage: agent_link_bench [size in MiB, default 1024] [rounds, default 3]

#include "support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using bench::clock_type;
using bench::free_port;
using bench::make_file;
using bench::print_rate;
using bench::seconds_since;
using bench::spawn;
using namespace std::chrono_literals;

const std::string key = "link-bench-key-0123456789abcdefghijklmnopqrstuvwxyz";

// The space server's HTTP/2 windows: several MiB, as a bulk client sets them.
constexpr std::int32_t stream_window = 16 << 20;
// Four times the stream window. The client has one stream open at a time, so the stream window of
// 16 MiB is the one that limits the flow.
constexpr std::int32_t connection_window = 64 << 20;

// Waits for the agent to be gone before returning, so that the next agent never runs beside it.
// The wait has no time limit.
void stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// One HTTP/1.1 GET of the agent's local listener; the body's length, or 0.
std::uint64_t get_local(int port, const std::string& target) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return 0;
  }
  std::string text = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                     "Authorization: Bearer " + key + "\r\n\r\n";
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  // Reused by each call to keep the allocation out of the timing, so get_local belongs to one
  // thread.
  static std::vector<char> buffer(1 << 20);
  std::string head;
  std::uint64_t body = 0;
  bool in_body = false;
  for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
    if (in_body) {
      body += static_cast<std::uint64_t>(n);
      continue;
    }
    head.append(buffer.data(), static_cast<std::size_t>(n));
    if (auto end = head.find("\r\n\r\n"); end != std::string::npos) {
      // The status code follows the nine characters of "HTTP/1.1 ". Any code but 200 leaves the
      // length at 0, which callers treat just like a refused connection.
      if (head.compare(9, 3, "200") != 0) break;
      in_body = true;
      // What came behind the blank line in the same read is already body: 500 bytes with the blank
      // line at 146 leave 350.
      body = head.size() - end - 4;
    }
  }
  close(fd);
  return body;
}

// The space server's HTTP/2 client over one accepted WebSocket.
template <class WebSocket>
class Client {
 public:
  // Sets up the session and queues its settings, but sends nothing: the bytes leave with the first
  // flush in get. The session keeps this object's address for its callbacks, so a Client must stay
  // where it was built.
  Client(WebSocket& ws, std::uint32_t max_frame) : ws_(ws), in_(1 << 20) {
    nghttp2_session_callbacks* cb;
    nghttp2_session_callbacks_new(&cb);
    // nghttp2 calls plain C functions, so the lambdas capture nothing and reach the object through
    // the user pointer given to nghttp2_session_client_new. Body bytes are only counted, which
    // keeps client work out of the measurement.
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        cb, [](nghttp2_session*, uint8_t, int32_t, const uint8_t*, size_t len, void* self) {
          static_cast<Client*>(self)->received_ += len;
          return 0;
        });
    nghttp2_session_callbacks_set_on_header_callback(
        cb, [](nghttp2_session*, const nghttp2_frame*, const uint8_t* name, size_t namelen, const uint8_t* value,
               size_t valuelen, uint8_t, void* self) {
          if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":status")
            static_cast<Client*>(self)->status_ = std::string(reinterpret_cast<const char*>(value), valuelen);
          return 0;
        });
    // Ends the loop in get. With one stream at a time there is no need to check which one closed;
    // a reset stream ends here too, so get checks the status and its caller checks the length.
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, [](nghttp2_session*, int32_t, uint32_t, void* self) {
      static_cast<Client*>(self)->done_ = true;
      return 0;
    });
    nghttp2_session_client_new(&session_, cb, this);
    // The session has taken its own copy of the callbacks, so this set can go.
    nghttp2_session_callbacks_del(cb);
    nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, stream_window},
                                         {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                         {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, max_frame}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 3);
    // The initial window size in the settings applies to streams only. The connection's window,
    // stream 0, has to be raised separately, or it would stay at the protocol's 65535 bytes and
    // throttle the transfer.
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, connection_window);
  }
  ~Client() { nghttp2_session_del(session_); }

  // One GET to its end; the body's length.
  std::uint64_t get(const std::string& path) {
    // Cleared for each request, since one Client runs all the rounds of its connection.
    received_ = 0;
    done_ = false;
    status_.clear();
    std::string auth = "Bearer " + key;
    auto nv = [](const std::string& n, const std::string& v) {
      return nghttp2_nv{(uint8_t*)n.data(), (uint8_t*)v.data(), n.size(), v.size(), NGHTTP2_NV_FLAG_NONE};
    };
    // The header entries hold bare pointers into these strings, so they are named variables;
    // temporaries would be gone by the time the request is submitted.
    std::string m = ":method", get = "GET", s = ":scheme", http = "http", a = ":authority", host = "agent", p = ":path",
                az = "authorization";
    nghttp2_nv headers[] = {nv(m, get), nv(s, http), nv(a, host), nv(p, path), nv(az, auth)};
    nghttp2_submit_request(session_, nullptr, headers, 5, nullptr, nullptr);
    flush();
    while (!done_) {
      // Returns whatever part of a message is there. nghttp2 accepts its input split at any byte,
      // so WebSocket message borders have no meaning here.
      std::size_t n = ws_.read_some(net::buffer(in_.data(), in_.size()));
      if (nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(in_.data()), n) < 0)
        throw std::runtime_error("bad HTTP/2 from the agent");
      // Sends what the input gave rise to, such as settings acknowledgements and window updates.
      // Without it the agent would stall once the 16 MiB stream window was used up, far short of a
      // 1 GiB file.
      flush();
    }
    if (status_ != "200") throw std::runtime_error("the agent answered " + status_);
    return received_;
  }

 private:
  // nghttp2 hands out its output in pieces that stay valid only until the next call, so they are
  // copied together and leave as one WebSocket message. With nothing pending, no empty message is
  // sent.
  void flush() {
    std::string out;
    const uint8_t* data;
    for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;)
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    if (!out.empty()) ws_.write(net::buffer(out));
  }

  // Only borrowed: the WebSocket has to outlive the client, as it does in over_link, where it is
  // declared first.
  WebSocket& ws_;
  std::vector<char> in_;
  nghttp2_session* session_ = nullptr;
  std::uint64_t received_ = 0;
  bool done_ = false;
  std::string status_;
};

// Applies to both the plain and the TLS stream, since get_lowest_layer reaches the TCP socket
// under either.
template <class WebSocket>
void tune(WebSocket& ws) {
  // Small writes such as window updates go out at once and do not wait to be merged with later
  // data.
  beast::get_lowest_layer(ws).set_option(tcp::no_delay(true));
  ws.binary(true);
  ws.auto_fragment(false);
  ws.write_buffer_bytes(64 * 1024);
  // Zero lifts the limit on a message's size, so a large one from the agent does not end the
  // connection.
  ws.read_message_max(0);
}

// Starts the agent against this program's listener and returns, for each
// largest frame size the client announces, the best time of `rounds`
// fetches of `path`. Each frame size gets a dial of its own (one HTTP/2
// connection per WebSocket): the link is dropped and the agent dials again.
template <class WebSocket, class Make>
std::vector<double> over_link(tcp::acceptor& acceptor, const std::string& server_url, const fs::path& log,
                              const std::string& path, std::uint64_t size, int rounds,
                              const std::vector<std::uint32_t>& frames, Make make) {
  // The agent reads its server address and key from the environment it is spawned with, so both
  // have to be set first.
  setenv("SERVER_URL", server_url.c_str(), 1);
  setenv("AGENT_KEY", key.c_str(), 1);
  pid_t agent = spawn({AGENT_PROGRAM}, log);
  unsetenv("AGENT_KEY");
  std::vector<double> bests;
  for (std::uint32_t frame : frames) {
    // Blocks until the agent dials, with no time limit. For TLS, make also completes that
    // handshake, because the WebSocket upgrade on the next line already travels inside it.
    WebSocket ws = make(acceptor.accept());
    ws.accept();
    tune(ws);
    Client<WebSocket> client(ws, frame);
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
      auto start = clock_type::now();
      if (client.get(path) != size) throw std::runtime_error("short body over the link");
      best = std::min(best, seconds_since(start));
    }
    bests.push_back(best);
    // Closes the TCP socket directly, with no WebSocket closing handshake.
    beast::get_lowest_layer(ws).close();
  }
  // Reached only when all fetches succeeded; a short body or a bad status leaves by exception
  // before this.
  stop(agent);
  return bests;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::uint64_t size = mib << 20;
  signal(SIGPIPE, SIG_IGN);

  std::string pattern = (fs::temp_directory_path() / "agent-link-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern, downloads = dir / "downloads", log = dir / "log";
  fs::create_directories(downloads);
  std::ofstream(dir / "rclone.conf").close();
  // The remote is an empty folder, as no fetch is measured here; the test file is written straight
  // into the download folder.
  fs::create_directories(dir / "cloud");
  setenv("RCLONE_CONFIG", (dir / "rclone.conf").c_str(), 1);
  setenv("RCLONE_CONFIG_PIKPAK_TYPE", "alias", 1);
  setenv("RCLONE_CONFIG_PIKPAK_REMOTE", (dir / "cloud").c_str(), 1);
  setenv("DOWNLOAD_DIR", downloads.c_str(), 1);
  // Proxy settings from the caller's shell would send the agent's dial somewhere other than this
  // program's loopback listener.
  for (const char* name : {"TORVANE_SIDECAR", "TORVANE_PAIR", "TORVANE_SERVER_PROXY", "HTTPS_PROXY", "https_proxy",
                           "HTTP_PROXY", "http_proxy", "AUTO_FOLDER"})
    unsetenv(name);

  std::printf("file: %llu MiB, best of %d rounds, folder %s\n", static_cast<unsigned long long>(mib), rounds,
              dir.c_str());
  make_file(downloads / "big.bin", size);
  const std::string target = "/api/file?path=big.bin";

  // The local listener over HTTP/1.1.
  const int port = free_port();
  setenv("AGENT_LISTEN", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  setenv("AGENT_KEY", key.c_str(), 1);
  pid_t agent = spawn({AGENT_PROGRAM}, log);
  unsetenv("AGENT_KEY");
  double local = 1e30;
  // Waits for the listener: 200 tries 20 ms apart, about 4 s. If it never answers, the first timed
  // request below fails and reports it.
  for (int i = 0; i < 200 && get_local(port, "/api/state") == 0; ++i) std::this_thread::sleep_for(20ms);
  for (int i = 0; i < rounds; ++i) {
    auto start = clock_type::now();
    if (get_local(port, target) != size) {
      std::fprintf(stderr, "the local listener did not serve the file; see %s\n", log.c_str());
      return 1;
    }
    local = std::min(local, seconds_since(start));
  }
  // This agent has to be gone, and its listen address cleared, before over_link starts agents that
  // inherit the same environment.
  stop(agent);
  unsetenv("AGENT_LISTEN");

  net::io_context io;
  // Port 0 lets the system choose. The acceptor listens from here on, so an agent that dials
  // before accept is called waits in the queue. Both link runs share it.
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  const std::string origin_port = std::to_string(acceptor.local_endpoint().port());

  // The protocol's default largest frame (16 KiB), and frames as large as
  // the agent makes them.
  const std::vector<std::uint32_t> frames = {16384, 256 * 1024};
  using Plain = websocket::stream<tcp::socket>;
  const auto ws = over_link<Plain>(acceptor, "http://127.0.0.1:" + origin_port, log, target, size, rounds, frames,
                                   [](tcp::socket s) { return Plain(std::move(s)); });

  // TLS with a certificate made for this run and trusted through SSL_CERT_FILE.
  const fs::path cert = dir / "cert.pem", pkey = dir / "key.pem";
  const std::string make_cert =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      pkey.string() + "' -out '" + cert.string() + "' 2>/dev/null";
  if (std::system(make_cert.c_str()) != 0) {
    std::fprintf(stderr, "openssl could not make a certificate\n");
    return 1;
  }
  // Has to precede the second over_link call, whose agent copies the environment when it is
  // spawned.
  setenv("SSL_CERT_FILE", cert.c_str(), 1);
  ssl::context context(ssl::context::tls_server);
  context.use_certificate_chain_file(cert.string());
  context.use_private_key_file(pkey.string(), ssl::context::pem);
  using Tls = websocket::stream<ssl::stream<tcp::socket>>;
  const auto wss = over_link<Tls>(acceptor, "https://127.0.0.1:" + origin_port, log, target, size, rounds, frames,
                                  [&context](tcp::socket s) {
                                    Tls t(std::move(s), context);
                                    t.next_layer().handshake(ssl::stream_base::server);
                                    return t;
                                  });

  std::printf("a file fetched from the agent (GET /api/file, loopback):\n");
  print_rate("local listener, HTTP/1.1", size, local);
  // The results follow the order of the frames vector: index 0 is 16 KiB, index 1 is 256 KiB.
  print_rate("server link over ws, 16 KiB frames", size, ws[0]);
  print_rate("server link over ws, 256 KiB frames", size, ws[1]);
  print_rate("server link over wss, 16 KiB frames", size, wss[0]);
  print_rate("server link over wss, 256 KiB frames", size, wss[1]);
  // Times for equal sizes, so local over link is the link's share of the local speed: 0.5 s
  // against 0.8 s gives 0.625.
  std::printf("  ws / local:  %.3f (16 KiB frames, target >= 0.5), %.3f (256 KiB frames)\n", local / ws[0],
              local / ws[1]);
  std::printf("  wss / local: %.3f (16 KiB frames), %.3f (256 KiB frames)\n", local / wss[0], local / wss[1]);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
