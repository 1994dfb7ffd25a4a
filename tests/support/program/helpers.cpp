/*
 * Works on the tested program from outside, through its control socket, X tools run by the shell,
 * and /proc. Whatever depends on another process's progress is polled with eventually(), and the
 * last value seen is what the caller gets. Shell commands yield only their output, so an empty
 * string stands for both failure and nothing found.
 */
#include "helpers.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace torvane_test {

DeafXDisplay::DeafXDisplay() {
  for (int number = 600; number < 700; ++number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    // A server may listen on the socket file alone; the abstract bind below would then succeed
    // although the number is in use.
    if (std::filesystem::exists(path)) continue;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The first byte stays zero, which marks an abstract name. Such a name has no terminator, so
    // the length given to bind counts exactly that byte and the path: 1 + 19 for display 600.
    std::memcpy(addr.sun_path + 1, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The backlog completes the connections; nobody ever reads them.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0 &&
        ::listen(fd, 16) == 0) {
      listener_ = fd;
      name_ = ":" + std::to_string(number);
      return;
    }
    ::close(fd);
  }
}

DeafXDisplay::~DeafXDisplay() {
  // An abstract name vanishes with its socket, so there is no file to remove.
  if (listener_ >= 0) ::close(listener_);
}

nlohmann::json page_call(const Program& program, std::string_view command, const nlohmann::json& args,
                         std::string_view window) {
  // dump() turns the command into a quoted script literal and the arguments into an expression. An
  // undefined result becomes null because JSON would drop the "ok" key otherwise.
  const std::string body =
      "try { const v = await window.__TORVANE_BRIDGE__.invoke(" + nlohmann::json(command).dump() + ", " + args.dump() +
      "); return {ok: v === undefined ? null : v}; } catch (e) { return typeof e === 'string' ? {error: e} : "
      "{failure: {type: typeof e, error: e instanceof Error, kind: e && e.kind, message: String(e && e.message)}}; }";
  auto v = program.eval(window, body);
  return v ? *v : nlohmann::json{{"eval", v.error()}};
}

std::unique_ptr<Program> restarted(const Sandbox& sandbox, Program& old) {
  const bool ended_well = old.wait_exit() == 0;
  std::optional<pid_t> pid;
  const bool found = eventually(
      [&] {
        // The request goes to the sandbox's socket path, not to a process id, so the old object
        // reaches whichever program listens there now.
        auto answer = old.request({{"op", "pid"}});
        if (answer.value("ok", false)) pid = answer["value"].get<pid_t>();
        return pid.has_value();
      },
      60s);
  if (!found) return nullptr;
  // Taken over even when the old one failed, so that it ends with the test.
  auto renewed = Program::attach(sandbox, *pid);
  if (!ended_well || !renewed->wait_ready()) return nullptr;
  return renewed;
}

std::string window_named(const std::string& name, std::chrono::milliseconds timeout) {
  // A search that meets a window closing meanwhile fails with an X error and
  // finds nothing, so it is asked again.
  std::string window;
  eventually(
      [&] {
        // The name lands inside a regular expression and single quotes, so it must hold no special
        // characters of either.
        window = sh("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null | head -n1");
        return !window.empty();
      },
      timeout);
  return window;
}

bool type_into(const std::string& window, const std::string& keys) {
  // A window that has just shown may not be managed by the window manager
  // yet, and then cannot be activated: asked until it is the active one.
  const bool active = eventually(
      [&] {
        sh("xdotool windowactivate " + window + " 2>/dev/null");
        // Both sides are plain window ids, as sh() has cut the trailing newline.
        return sh("xdotool getactivewindow 2>/dev/null") == window;
      },
      30s);
  if (active) sh("xdotool key --clearmodifiers " + keys);
  return active;
}

std::string sh(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void screenshot(const std::string& name) {
  const char* folder = std::getenv("TORVANE_SCREENSHOTS");
  if (!folder || !*folder) return;
  std::filesystem::create_directories(folder);
  const auto file = std::filesystem::path(folder) / (name + ".png");
  sh("import -window root '" + file.string() + "' 2>/dev/null");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<pid_t> children_named(pid_t parent, std::string_view program) {
  std::vector<pid_t> found;
  std::error_code ec;
  // Linux lists children under the thread that created them, so each thread is visited. A parent
  // that is already gone gives an empty range.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
    std::istringstream children(read_file(task.path() / "children"));
    pid_t child;
    while (children >> child) {
      std::error_code link_error;
      const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", link_error);
      // A child that ended since it was listed has no readable link and is skipped.
      if (!link_error && exe.filename() == program) found.push_back(child);
    }
  }
  return found;
}

}  // namespace torvane_test
