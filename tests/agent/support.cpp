/*
 * Runs an agent process against a throwaway folder and talks to it over local HTTP. World builds
 * the folder and a shell script named rclone that logs its runs, obeys flag files and then becomes
 * the real binary; environment() puts that script first on PATH. Agent spawns the program with
 * that environment and finds its port through /proc, which request(), state() and task_status()
 * then take. Declare the World before its Agent, so that the process has been stopped when the
 * folder is removed.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace agent_test {
namespace {

// Looks in fixed folders and not on PATH, because the result is written into World's wrapper
// script, which must exec a binary other than itself.
std::string real_rclone() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    fs::path candidate = fs::path(dir) / "rclone";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("rclone is not installed");
}

std::string lower(std::string text) {
  // std::tolower is undefined for negative values, which a plain char can hold, hence the cast.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  // Old content is dropped, and empty content still leaves an empty file, which is enough for a
  // flag.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  // A file that cannot be opened gives an empty string, not an error.
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<std::string> part_files(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code forms end the walk instead of throwing when the folder is missing or changes
  // underneath; what was found so far is returned.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().starts_with(".torvane-part-")) out.push_back(it->path().string());
  return out;
}

World::World() {
  // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
  // holds the real path.
  std::string pattern = (fs::temp_directory_path() / "agent-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir = pattern;
  cloud = dir / "cloud";
  downloads = dir / "downloads";
  bin = dir / "bin";
  flags = dir / "flags";
  runs = dir / "runs";
  scans = dir / "scans";
  // The download folder and the scan report are only named here; count_scan_reports takes a
  // missing report as 0.
  fs::create_directories(cloud);
  fs::create_directories(bin);
  fs::create_directories(flags);
  // The config file can stay empty because environment() defines the remote through variables.
  write_file(dir / "rclone.conf", "");
  write_file(runs, "");
  // The script logs its own pid, and exec keeps that pid, so a logged run can be followed as the
  // real rclone. The second word is "key=set" if AGENT_KEY reached rclone and "key=" if not,
  // without showing the value. Logging comes first, so failed and held runs are recorded too, and
  // fail-cat is tested before any hold. The hold loop gives up after 1200 sleeps of 0.05 s, about
  // a minute.
  std::string script = R"(#!/bin/sh
# Records the run, waits while a hold flag is set, then becomes the real rclone.
flags=')" + flags.string() +
                       R"('
echo "$$ key=${AGENT_KEY+set} $*" >> ')" +
                       runs.string() + R"('
eval "last=\${$#}"
if [ "$1" = cat ] && [ -e "$flags/fail-cat" ]; then exit 3; fi
n=0
while [ ! -e "$flags/release" ] && [ $n -lt 1200 ]; do
  held=no
  if [ "$1" = lsjson ] && [ -e "$flags/hold-list" ]; then held=yes; fi
  if [ "$1" = cat ]; then
    for f in "$flags"/hold-cat-*; do
      [ -e "$f" ] || continue
      needle=$(cat "$f")
      case "$last" in *"$needle"*) held=yes ;; esac
    done
  fi
  [ $held = no ] && break
  n=$((n+1))
  sleep 0.05
done
exec ')" + real_rclone() +
                       R"(' "$@"
)";
  write_file(bin / "rclone", script);
  fs::permissions(bin / "rclone", fs::perms::owner_all);
}

World::~World() {
  // The release file ends the wait of scripts still held, whatever hold flags remain. Removal then
  // uses an error_code, since a destructor must not throw.
  write_file(flags / "release", "");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void World::hold_cat(const std::string& needle) {
  // Hashing the needle gives a valid file name even when it contains slashes; the script reads the
  // needle itself from the content and looks for it in the last argument.
  write_file(flags / ("hold-cat-" + std::to_string(std::hash<std::string>{}(needle))), needle);
}
void World::hold_list() { write_file(flags / "hold-list", ""); }
// Removes the hold flags instead of writing the release file, so a later hold works again. Held
// runs notice at their next poll, and fail-cat stays as it is.
void World::release() {
  for (auto& entry : fs::directory_iterator(flags))
    if (entry.path().filename().string().starts_with("hold-")) fs::remove(entry.path());
}
void World::fail_cat(bool on) {
  if (on)
    write_file(flags / "fail-cat", "");
  else
    fs::remove(flags / "fail-cat");
}

std::vector<std::string> World::run_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(runs));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts runs that started, whether or not they finished. In "4711 key= lsjson ..." the third
// word, lsjson, is the verb.
int World::count_runs(const std::string& verb) const {
  int n = 0;
  for (const auto& line : run_lines()) {
    std::istringstream words(line);
    std::string pid, key, first;
    words >> pid >> key >> first;
    if (first == verb) ++n;
  }
  return n;
}

int World::count_scan_reports(const std::string& line) const {
  if (!fs::exists(scans)) return 0;
  std::istringstream in(read_file(scans));
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l == line;
  return n;
}

std::map<std::string, std::string> World::environment() const {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry = *e;
    auto eq = entry.find('=');
    // The split is at the first '=', so a value may contain more of them.
    if (eq == std::string_view::npos) continue;
    std::string name(entry.substr(0, eq));
    // Nothing of the caller's own agent or rclone set-up may leak in.
    if (name.starts_with("RCLONE_") || name.starts_with("TORVANE_") || name == "AGENT_KEY" || name == "SERVER_URL" ||
        name == "DOWNLOAD_DIR" || name == "REMOTE" || name == "AUTO_FOLDER" || name == "AGENT_LISTEN")
      continue;
    env[name] = std::string(entry.substr(eq + 1));
  }
  // Put in front of the caller's PATH, so the agent finds the recording script before an installed
  // rclone.
  env["PATH"] = bin.string() + ":" + env["PATH"];
  env["RCLONE_CONFIG"] = (dir / "rclone.conf").string();
  // These two variables define the remote "pikpak:" as an alias for the local cloud folder.
  env["RCLONE_CONFIG_PIKPAK_TYPE"] = "alias";
  env["RCLONE_CONFIG_PIKPAK_REMOTE"] = cloud.string();
  env["DOWNLOAD_DIR"] = downloads.string();
  // Port 0 lets the kernel pick a free port, so agents can run side by side; Agent::port() finds
  // out which one it was.
  env["AGENT_LISTEN"] = "127.0.0.1:0";
  env["TORVANE_TEST_SCAN_REPORT"] = scans.string();
  return env;
}

Agent::Agent(const World& world, std::map<std::string, std::optional<std::string>> overrides, std::string input,
             std::vector<std::string> launcher) {
  auto env = world.environment();
  // Applied last, so a test can replace or remove even the variables that World sets.
  for (auto& [name, value] : overrides) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> entries;
  for (auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once entries is complete, because growing the vector could move the
  // strings.
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  static int serial = 0;
  log_ = world.dir / ("agent-" + std::to_string(++serial) + ".log");
  int ends[2];
  // With close-on-exec the child keeps just its copy of the read end on standard input. If it
  // inherited the write end, close_input() would not bring it to end of input.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, world.dir.c_str());
  // With launcher {"prlimit", "--nofile=64"} the agent becomes the third word; with none it is
  // argv[0]. A launcher must exec the agent, not fork it, or pid_ would name the launcher.
  launcher.push_back(AGENT_PROGRAM);
  std::vector<char*> argv;
  for (auto& word : launcher) argv.push_back(word.data());
  argv.push_back(nullptr);
  int error = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[0]);
  input_ = ends[1];
  if (error != 0) throw std::runtime_error("spawn agent");
  // An agent that exits before reading makes the write fail, and SIGPIPE would then kill the test
  // process. The "::" is needed because the member signal() hides the library function.
  if (!input.empty()) {
    ::signal(SIGPIPE, SIG_IGN);
    (void)!::write(input_, input.data(), input.size());
  }
}

Agent::~Agent() {
  // running() skips the signals once the status is known, as the pid may by then belong to another
  // process.
  if (running()) {
    ::kill(pid_, SIGTERM);
    if (!wait_exit(5s)) {
      ::kill(pid_, SIGKILL);
      wait_exit(5s);
    }
  }
  close_input();
}

void Agent::close_input() {
  if (input_ >= 0) ::close(input_);
  // Resetting to -1 lets the destructor call this again without closing a descriptor number reused
  // meanwhile.
  input_ = -1;
}

bool Agent::running() {
  // waitpid reaps the child once, so the status is kept and later calls answer from it.
  if (status_) return false;
  int status;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  // An exit status stays as it is; death by SIGTERM (15) gives 143.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

std::optional<int> Agent::wait_exit(std::chrono::milliseconds limit) {
  // running() fills status_ as a side effect, so after a timeout the result is still empty.
  eventually([this] { return !running(); }, limit);
  return status_;
}

void Agent::signal(int sig) { ::kill(pid_, sig); }

std::string Agent::log() const { return read_file(log_); }

// The port the agent listens on, read from the kernel's socket tables: a
// listening socket among the agent's own descriptors.
static std::optional<int> listening_port(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = fs::read_symlink(entry.path(), ec).string();
    // For "socket:[12345]", 14 characters long, this takes 5 characters from position 8: "12345".
    if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  // These tables list the sockets of the whole network namespace, so the inode is what ties a row
  // to this process.
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // State 0A means listening. The port is hexadecimal after the last colon: "0100007F:1F90"
      // gives 8080.
      if (state == "0A" && inodes.contains(inode)) return std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16);
    }
  }
  return std::nullopt;
}

int Agent::port() {
  if (port_ != 0) return port_;
  bool found = eventually([&] {
    auto port = listening_port(pid_);
    if (port) port_ = *port;
    return port.has_value();
  });
  // The agent's log goes into the message, since it may tell why there is no listener.
  if (!found) throw std::runtime_error("the agent did not listen: " + log());
  return port_;
}

std::string Reply::header(const std::string& name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

Reply request(int port, const std::string& method, const std::string& target, std::optional<std::string> auth,
              const std::vector<std::pair<std::string, std::string>>& headers) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("connect");
  }
  // "Connection: close" makes the server end the stream, which is what ends the receive loop
  // below.
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (auth) text += "Authorization: " + *auth + "\r\n";
  for (auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);

  Reply reply;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) throw std::runtime_error("no reply header: " + raw);
  std::istringstream head(raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.1 200 OK" the status is the three characters from position 9.
  reply.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    // getline cuts at the line feed and leaves the carriage return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A repeated header keeps its last value.
    reply.headers[lower(line.substr(0, colon))] = value;
  }
  reply.body = raw.substr(end + 4);
  return reply;
}

nlohmann::json state(int port) {
  auto reply = request(port, "GET", "/api/state");
  if (reply.status != 200) throw std::runtime_error("state " + std::to_string(reply.status));
  return nlohmann::json::parse(reply.body);
}

bool task_status(int port, const std::string& path, const std::string& status, std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        auto s = state(port);
        // contains() goes first because operator[] would insert a null for a missing task.
        return s["tasks"].contains(path) && s["tasks"][path]["Status"] == status;
      },
      limit);
}

bool process_gone(pid_t pid) {
  // Signal 0 only tests for existence. A zombie still exists, so this turns true once the process
  // has been reaped as well.
  return eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 3s);
}

}  // namespace agent_test
