// Measures, in one run: fetching a large file through the agent against
// "rclone cat | cat > file" (the same pipe path) and "rclone cat > file"
// (the limit); serving it from /api/file against nginx on loopback; and the
// agent's resident memory while idle and at its peak during the fetches.
//
// Usage: agent_bench [size in MiB, default 1024] [rounds, default 3]

#include "support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::clock_type;
using bench::free_port;
using bench::make_file;
using bench::print_rate;
using bench::seconds_since;
using bench::spawn;
using namespace std::chrono_literals;

// The agent receives this through AGENT_KEY and request sends it back as the bearer token, so both
// sides have to use this one value.
const std::string key = "bench-key-0123456789abcdefghijklmnopqrstuvwxyz";

// Reaps the child and folds both ways of ending into one number, as a shell does: the exit code
// itself, or 128 plus the signal, so SIGTERM (15) gives 143. A wait broken by a signal handler is
// simply repeated.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A status of 0 means that no complete head has arrived yet; request uses it to tell head from
// body.
struct Reply {
  int status = 0;
  std::uint64_t body_bytes = 0;
  std::string body;  // kept only when small
};

// One request; the body is counted, and kept when `keep` is set.
std::optional<Reply> request(int port, const std::string& method, const std::string& target, bool keep,
                             bool authorize = true) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return std::nullopt;
  }
  int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // Connection: close makes the end of the stream mark the end of the body, so the loop below can
  // read until recv returns 0 without looking at Content-Length.
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (authorize) text += "Authorization: Bearer " + key + "\r\n";
  text += "\r\n";
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  // Kept between calls so that allocating 1 MiB is not part of each timed request. It also means
  // that request must not run on two threads at once.
  static std::vector<char> buffer(1 << 20);
  std::string head;
  Reply reply;
  for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
    if (reply.status == 0) {
      head.append(buffer.data(), static_cast<std::size_t>(n));
      auto end = head.find("\r\n\r\n");
      // The head may come in several pieces, so they are gathered until the blank line is found.
      if (end == std::string::npos) continue;
      // "HTTP/1.1 " is nine characters long, so the status code starts at offset 9.
      reply.status = std::atoi(head.c_str() + 9);
      // The read that completes the head often carries the first body bytes as well. With 1000
      // bytes gathered and the blank line found at 196, 800 of them are body.
      reply.body_bytes = head.size() - end - 4;
      if (keep) reply.body = head.substr(end + 4);
      continue;
    }
    reply.body_bytes += static_cast<std::uint64_t>(n);
    if (keep) reply.body.append(buffer.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  if (reply.status == 0) return std::nullopt;
  return reply;
}

// Reads one size from a line such as "VmRSS:     5120 kB"; atol skips the blanks and stops at the
// unit. The result is -1 when the process or the field is not there.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// Tests the condition before looking at the clock, so it runs at least once even with a limit of
// zero. The step bounds how late a change is noticed, which matters where the caller is timing it.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit, std::chrono::microseconds step = 2ms) {
  auto deadline = clock_type::now() + limit;
  while (!done()) {
    if (clock_type::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// A file that does not exist yet counts as empty, so a caller can start polling before the
// download has created it.
std::uint64_t size_of(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::uint64_t size = mib << 20;
  signal(SIGPIPE, SIG_IGN);

  // mkdtemp writes the chosen name over the X characters in place, hence a string of its own that
  // can be modified.
  std::string pattern = (fs::temp_directory_path() / "agent-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern, cloud = dir / "cloud", downloads = dir / "downloads", outputs = dir / "out",
                 log = dir / "log";
  fs::create_directories(cloud);
  fs::create_directories(downloads);
  fs::create_directories(outputs);
  std::ofstream(dir / "rclone.conf").close();
  // The empty file keeps the user's own rclone settings out, and the two variables below define
  // the remote "pikpak" as an alias of a local folder. The fetches therefore measure process and
  // pipe cost, not a network.
  setenv("RCLONE_CONFIG", (dir / "rclone.conf").c_str(), 1);
  setenv("RCLONE_CONFIG_PIKPAK_TYPE", "alias", 1);
  setenv("RCLONE_CONFIG_PIKPAK_REMOTE", cloud.c_str(), 1);

  std::printf("file: %llu MiB, best of %d rounds, folder %s\n", static_cast<unsigned long long>(mib), rounds,
              dir.c_str());
  make_file(cloud / "big.bin", size);
  {  // every run reads from the page cache
    std::ifstream in(cloud / "big.bin", std::ios::binary);
    std::vector<char> sink(1 << 20);
    while (in.read(sink.data(), static_cast<std::streamsize>(sink.size()))) {
    }
  }

  // The fastest round is the one least disturbed by other load. The start value of 1e30 loses to
  // any real time, but is what comes back when rounds is 0.
  auto best_of = [&](auto run) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) best = std::min(best, run());
    return best;
  };

  // The agent, in local listen mode.
  const int agent_port = free_port();
  // A child copies the environment when it is spawned, so all of these have to be set or cleared
  // before the agent starts. The cleared ones could otherwise leak in from the caller's shell.
  setenv("AGENT_KEY", key.c_str(), 1);
  setenv("DOWNLOAD_DIR", downloads.c_str(), 1);
  setenv("AGENT_LISTEN", ("127.0.0.1:" + std::to_string(agent_port)).c_str(), 1);
  unsetenv("AUTO_FOLDER");
  unsetenv("SERVER_URL");
  unsetenv("TORVANE_SIDECAR");
  unsetenv("TORVANE_PAIR");
  const pid_t agent = spawn({AGENT_PROGRAM}, log);
  // The agent has its copy by now; the shells, rclone and nginx started later do not inherit the
  // key.
  unsetenv("AGENT_KEY");
  // A refused connection gives no reply and counts as not ready, so this one loop waits both for
  // the listener to open and for the first listing to name the file.
  bool listed = eventually(
      [&] {
        auto reply = request(agent_port, "GET", "/api/state", true);
        return reply && reply->body.find("\"big.bin\"") != std::string::npos;
      },
      30s, 20ms);
  if (!listed) {
    std::fprintf(stderr, "the agent did not list the file; see %s\n", log.c_str());
    kill(agent, SIGTERM);
    return 1;
  }
  // Gives the agent a moment to settle after the listing before its idle memory is read.
  std::this_thread::sleep_for(500ms);
  const long idle_rss = status_kib(agent, "VmRSS");

  // Each round runs the three fetches one after the other, each after a
  // sync, so that write-back of an earlier run does not land in a later one.
  const std::string out = (outputs / "big.bin").string();
  auto shell_fetch = [&](const std::string& command) {
    fs::remove(outputs / "big.bin");
    sync();
    auto start = clock_type::now();
    int status = wait_for(spawn({"/bin/sh", "-c", command}, log));
    double secs = seconds_since(start);
    // A pipeline's exit status is that of its last command, so a failing rclone in front of "|
    // cat" would still report 0. The size check catches that case.
    if (status != 0 || size_of(outputs / "big.bin") != size) throw std::runtime_error("rclone cat failed");
    return secs;
  };
  auto agent_fetch = [&] {
    fs::remove(downloads / "big.bin");
    sync();
    auto start = clock_type::now();
    auto reply = request(agent_port, "POST", "/api/download?path=big.bin", false);
    if (!reply || reply->status != 200) throw std::runtime_error("download refused");
    // The clock runs until the file has its full length under its final name, not just until the
    // POST is answered. Polling every 500 microseconds keeps the error small beside a fetch of a
    // large file.
    if (!eventually([&] { return size_of(downloads / "big.bin") == size; }, 120s, 500us))
      throw std::runtime_error("the fetch did not finish");
    return seconds_since(start);
  };
  double piped = 1e30, direct = 1e30, fetched = 1e30;
  for (int i = 0; i < rounds; ++i) {
    piped = std::min(piped, shell_fetch("rclone cat --retries 1 -- pikpak:big.bin | cat > '" + out + "'"));
    direct = std::min(direct, shell_fetch("rclone cat --retries 1 -- pikpak:big.bin > '" + out + "'"));
    fetched = std::min(fetched, agent_fetch());
  }
  fs::remove(outputs / "big.bin");
  std::this_thread::sleep_for(500ms);
  // VmHWM is the highest resident size of the process's whole life and does not go down. It is
  // read here, before any serving, so that it covers the fetches alone; the later reading includes
  // both.
  const long peak_rss = status_kib(agent, "VmHWM");
  const long idle_after = status_kib(agent, "VmRSS");

  auto serve = [&](int port, const std::string& target, bool authorize) {
    return best_of([&] {
      auto start = clock_type::now();
      auto reply = request(port, "GET", target, false, authorize);
      double secs = seconds_since(start);
      // The body is counted but not kept, so a truncated answer fails here and cannot pass as a
      // fast one.
      if (!reply || reply->status != 200 || reply->body_bytes != size) throw std::runtime_error("serving failed");
      return secs;
    });
  };
  const double agent_served = serve(agent_port, "/api/file?path=big.bin", true);
  const long peak_after_serving = status_kib(agent, "VmHWM");
  // Stopped and reaped before nginx starts, so that the two servers do not compete for the
  // processor.
  kill(agent, SIGTERM);
  wait_for(agent);

  // nginx with the settings a file server is usually given.
  const int nginx_port = free_port();
  {
    std::ofstream conf(dir / "nginx.conf");
    // Foreground and without a master process, nginx is exactly the pid that spawn returned, so
    // the signals and the wait below reach it. The temporary paths lie in the benchmark's folder,
    // so its default ones need not be writable.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << (dir / "nginx.pid").string()
         << ";\nerror_log " << (dir / "nginx-error.log").string() << ";\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n"
         << "  client_body_temp_path " << dir.string() << ";\n  proxy_temp_path " << dir.string() << ";\n"
         << "  fastcgi_temp_path " << dir.string() << ";\n  uwsgi_temp_path " << dir.string() << ";\n"
         << "  scgi_temp_path " << dir.string() << ";\n"
         << "  server {\n    listen 127.0.0.1:" << nginx_port << ";\n    root " << downloads.string() << ";\n  }\n}\n";
  }
  const pid_t nginx = spawn({"/usr/sbin/nginx", "-p", dir.string(), "-c", (dir / "nginx.conf").string()}, log);
  // Any answer to the HEAD request shows that nginx is listening; the status and length are
  // checked in serve.
  if (!eventually([&] { return request(nginx_port, "HEAD", "/big.bin", false, false).has_value(); }, 10s, 20ms)) {
    std::fprintf(stderr, "nginx did not start; see %s\n", log.c_str());
    kill(nginx, SIGKILL);
    return 1;
  }
  const double nginx_served = serve(nginx_port, "/big.bin", false);
  // SIGQUIT asks nginx for a graceful stop, and wait_for then reaps it before the folder is
  // removed.
  kill(nginx, SIGQUIT);
  wait_for(nginx);

  std::printf("fetch (rclone cat of the file into the download folder):\n");
  print_rate("agent", size, fetched);
  print_rate("rclone cat | cat > file (same pipe path)", size, piped);
  print_rate("rclone cat > file (limit)", size, direct);
  // Both values are times for the same number of bytes, so the baseline goes on top to give a
  // ratio of speeds: 2.0 s for the pipe and 2.1 s for the agent give 0.952.
  std::printf("  agent / pipe path: %.3f (target >= 0.95)\n", piped / fetched);
  std::printf("  agent / straight:  %.3f\n", direct / fetched);
  std::printf("serving (GET of the whole file on loopback):\n");
  print_rate("agent /api/file", size, agent_served);
  print_rate("nginx (sendfile on)", size, nginx_served);
  std::printf("  agent / nginx: %.3f (target >= 0.9)\n", nginx_served / agent_served);
  std::printf("agent resident memory:\n");
  std::printf("  idle after the first listing: %.1f MB (target < 8 MB)\n", idle_rss / 1024.0);
  std::printf("  peak during the fetches:      %.1f MB (target < 16 MB)\n", peak_rss / 1024.0);
  std::printf("  idle after the fetches:       %.1f MB\n", idle_after / 1024.0);
  std::printf("  peak after serving too:       %.1f MB\n", peak_after_serving / 1024.0);

  std::error_code ec;
  // The error code form does not throw, so a leftover file cannot spoil a run whose results are
  // already printed.
  fs::remove_all(dir, ec);
  return 0;
}
