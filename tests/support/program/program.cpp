/*
 * Starts the tested program and its helper processes, talks to them and ends them. Sandbox
 * supplies private folders and an environment, Program::start() spawns the program with these, and
 * each request() opens its own connection to the control socket; eval(), window() and the waits
 * are built on that. wait_exit() reaps the process and keeps its status, which kill() and the
 * destructor consult before they signal the pid. A Sandbox deletes its folders when it goes, so it
 * has to outlive the programs that use it.
 */
#include "program.hpp"

#include <torvane/hex.hpp>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace torvane_test {

std::filesystem::path program_path() {
  // The environment wins over the path built in, so the same tests can run against another binary.
  if (const char* p = std::getenv("TORVANE_PROGRAM")) return p;
  return TORVANE_PROGRAM_PATH;
}

std::filesystem::path source_dir() { return TORVANE_SOURCE_DIR; }

// Both pipe ends are close-on-exec, and dup2 clears that flag on the copy at descriptor 1, so the
// helper keeps only its standard output. The parent closes its own write end after the spawn;
// while that stayed open, read_line() could not see the end of the output.
std::unique_ptr<Helper> Helper::start(std::vector<std::string> argv_s) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // These pointers lead into the strings of argv_s, which must not change until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  pid_t pid = 0;
  // Searches PATH, so a bare name such as "node" works. Failure comes back as the return value.
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + argv_s[0]);
  }
  return std::unique_ptr<Helper>(new Helper(pid, pipe_fds[0]));
}

std::unique_ptr<Helper> Helper::node(std::string_view script, std::vector<std::string> args) {
  std::vector<std::string> argv{"node", (source_dir() / script).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return start(std::move(argv));
}

// The wait has no bound: a helper must end on SIGTERM, or the test stops here. Waiting also keeps
// it from staying behind as a zombie.
Helper::~Helper() {
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  ::close(out_);
}

// Bytes after the newline stay in buffer_ for the next call: after "a\nb" arrives, this call
// returns "a", and "b" waits for its own newline. The deadline is fixed once, so output that
// trickles in without a newline cannot extend it.
std::optional<std::string> Helper::read_line(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    // At the end of the output an unfinished last line is not returned; it stays in buffer_.
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

// A timeout, the end of the output and a line that is not JSON all give nullopt. The bad line is
// used up, so the next call goes on after it.
std::optional<nlohmann::json> Helper::read_json(std::chrono::milliseconds timeout) {
  auto line = read_line(timeout);
  if (!line) return std::nullopt;
  auto j = nlohmann::json::parse(*line, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

nlohmann::json Helper::ready(std::chrono::milliseconds timeout) {
  auto first = read_json(timeout);
  if (!first || !first->is_object())
    throw std::runtime_error("the fixture (pid " + std::to_string(pid_) + ") did not say where it listens");
  return *first;
}

// Orphaned descendants are handed to this process instead of init. That makes a restarted program,
// whose parent has ended, one that wait_exit() can reap. It must be called before that parent
// ends.
void adopt_orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

Sandbox::Sandbox() {
  std::string pattern = (std::filesystem::temp_directory_path() / "torvane-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (auto sub : {"data", "run", "cache", "config", "home"}) std::filesystem::create_directory(root_ / sub);
  // A runtime folder has to be accessible to its owner alone, whatever the umask left.
  std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  // The test build names a release server on loopback; a program that no
  // test asked to check for updates leaves it alone.
  std::filesystem::create_directories(data_folder());
  std::ofstream(data_folder() / "update-source.json") << R"({"mode":"disabled"})";
}

Sandbox::~Sandbox() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

// Layers three sources: the sandbox's own values, then `changes` over them, then whatever else
// this process inherited. A nullopt removes a variable, so {"DISPLAY", nullopt} starts the program
// without one, while giving "http_proxy" a value brings back a variable that is dropped by
// default.
std::vector<std::string> Sandbox::environment(const std::map<std::string, std::optional<std::string>>& changes) const {
  std::map<std::string, std::optional<std::string>> all = {
      {"XDG_DATA_HOME", data_home().string()},
      {"XDG_RUNTIME_DIR", runtime().string()},
      {"XDG_CACHE_HOME", (root_ / "cache").string()},
      {"XDG_CONFIG_HOME", (root_ / "config").string()},
      {"HOME", (root_ / "home").string()},
      {"TORVANE_TEST_CONTROL", control().string()},
      {"http_proxy", std::nullopt},
      {"https_proxy", std::nullopt},
      {"all_proxy", std::nullopt},
      {"HTTP_PROXY", std::nullopt},
      {"HTTPS_PROXY", std::nullopt},
      {"ALL_PROXY", std::nullopt},
      {"no_proxy", std::nullopt},
      {"NO_PROXY", std::nullopt},
  };
  for (const auto& [k, v] : changes) all[k] = v;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    auto name = std::string(entry.substr(0, entry.find('=')));
    // Skips names settled above, removed ones included; otherwise an inherited value would return
    // or a name would appear twice.
    if (!all.contains(name)) env.emplace_back(entry);
  }
  for (const auto& [k, v] : all)
    if (v) env.push_back(k + "=" + *v);
  return env;
}

Program::Program(const Sandbox& sandbox, pid_t pid, std::filesystem::path stderr_path)
    : sandbox_(sandbox), pid_(pid), stderr_path_(std::move(stderr_path)) {}

std::unique_ptr<Program> Program::start(const Sandbox& sandbox, Options options) {
  // Numbers the logs across the whole test process (stderr-1.log, stderr-2.log), so a second start
  // in one sandbox does not overwrite the first one's output.
  static int counter = 0;
  auto err = sandbox.root() / ("stderr-" + std::to_string(++counter) + ".log");
  auto exe = program_path().string();
  std::vector<std::string> argv_s{exe};
  argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_s = sandbox.environment(options.env);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // A file takes any amount of output without a reader and can still be read after the program has
  // ended; a full pipe would block it.
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + exe + ": " + std::strerror(rc));
  // Owned before the wait for readiness, so the throw below also kills the process that was
  // started.
  std::unique_ptr<Program> program(new Program(sandbox, pid, err));
  if (options.wait_ready && !program->wait_ready())
    throw std::runtime_error("the program did not get ready; stderr:\n" + program->stderr_text());
  return program;
}

// Takes over a running process, which the destructor will kill like a started one. Its error
// output is not known here, hence the empty path.
std::unique_ptr<Program> Program::attach(const Sandbox& sandbox, pid_t pid) {
  return std::unique_ptr<Program>(new Program(sandbox, pid, {}));
}

Program::~Program() {
  // Asked before kill(), so the report can tell a program that ended by itself from one ended
  // here.
  const auto ended_before = wait_exit(0ms);
  kill();
  // A failed test says how its program ended and what it wrote: CI keeps
  // nothing else of the sandbox.
  if (!::testing::Test::HasFailure()) return;
  constexpr std::size_t tail = 8192;
  auto text = stderr_path_.empty() ? std::string() : stderr_text();
  // Keeps the end, where the cause of a failure usually stands: of 10000 bytes the first 1808 are
  // cut.
  if (text.size() > tail) text = "…" + text.substr(text.size() - tail);
  std::fprintf(stderr, "--- the program (pid %d) %s; its error output:\n%s\n---\n", static_cast<int>(pid_),
               ended_before ? ("had ended with status " + std::to_string(*ended_before)).c_str() : "was still running",
               text.c_str());
}

// Sends one line and reads until the program closes the connection, so the close marks the end of
// the answer. An unreachable socket and an unusable answer both come back as objects with "ok"
// false.
nlohmann::json Program::request(const nlohmann::json& message) const {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  auto path = sandbox_.control().string();
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {{"ok", false}, {"error", "no control socket"}, {"unreachable", true}};
  }
  // A program whose window thread hangs never answers: the test fails
  // rather than hang. Evaluations carry their own bound, within this one.
  const auto bound = std::chrono::milliseconds(message.value("bound_ms", 0)) + 60s;
  // Whole seconds only: an evaluation bound of 15 s gives 75 s. The limit applies to each recv,
  // not to their sum.
  const timeval limit{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(bound).count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string out = message.dump() + "\n";
  (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A timeout ends the loop just like a close; what has come so far then fails to parse unless
    // it is a complete answer.
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto answer = nlohmann::json::parse(in, nullptr, false);
  if (answer.is_discarded()) return {{"ok", false}, {"error", "no answer"}};
  return answer;
}

std::expected<nlohmann::json, std::string> Program::eval(std::string_view window, std::string_view body,
                                                         std::chrono::milliseconds bound) const {
  // The bound travels in the message for the program's side, and request() adds its own margin to
  // the same number.
  auto answer = request({{"op", "eval"}, {"window", window}, {"script", body}, {"bound_ms", bound.count()}});
  if (answer.value("ok", false)) return answer["value"];
  return std::unexpected(answer.value("error", "failed"));
}

std::optional<nlohmann::json> Program::window(std::string_view label) const {
  auto answer = request({{"op", "window"}, {"window", label}});
  if (!answer.value("ok", false)) return std::nullopt;
  return answer["value"];
}

// An evaluation that fails counts as "not yet", so this can start before the window or its page
// exists. The deadline is checked between attempts, so a slow one can run past `timeout`.
bool Program::wait_until(std::string_view window, std::string_view body, std::chrono::milliseconds timeout) const {
  return eventually(
      [&] {
        auto v = eval(window, body, 15s);
        // The script must return the boolean true; a merely truthy value such as 1 or "yes" does
        // not count.
        return v && *v == true;
      },
      timeout);
}

// A loaded document is not enough: page_call() needs the bridge object.
bool Program::wait_ready(std::chrono::milliseconds timeout) const {
  return wait_until(
      "main", "return document.readyState === 'complete' && typeof window.__TORVANE_BRIDGE__ === 'object'", timeout);
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout) {
  // A process can be reaped only once, so later calls answer from the stored status.
  if (status_) return status_;
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A signal is reported as shells do it: SIGKILL gives 128 + 9 = 137, apart from an ordinary
      // exit with 9.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (r < 0) return std::nullopt;  // not ours to wait for
    // Checked after waitpid, so a timeout of 0 ms still looks once.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// Ended or only a zombie: either way it holds no sockets any more.
static bool process_gone(pid_t pid) {
  // Signal 0 only tests whether the pid exists. A zombie passes that test, so its state is read as
  // well.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program name stands in parentheses and may itself contain ")" or spaces, so the last one
  // counts: in "42 (a) b) Z 1" the state is two characters after it. A missing ")" means the entry
  // could not be read, which is taken as gone.
  const auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

void Program::kill() {
  // Once reaped, the pid may belong to another process and must not be signalled.
  if (status_) return;
  // Nothing to end. For a process that is not a child, wait_exit() gives up at once after the
  // signal, and process_gone() does the waiting.
  if (::kill(pid_, 0) != 0) return;
  ::kill(pid_, SIGKILL);
  // A killed program keeps its instance socket until it has ended; a start
  // right after must not find it. On a busy machine that can take seconds.
  if (!wait_exit(60s)) eventually([&] { return process_gone(pid_); }, 60s);
}

std::string Program::stderr_text() const {
  // May be read while the program still runs; it then holds what was written so far.
  std::ifstream in(stderr_path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  // Only the first `size` bytes are filled: 32 for SHA-256, so the text has 64 digits.
  return torvane::lower_hex(std::span<const unsigned char>(digest, size));
}

std::vector<std::string> space_windows(const Program& program) {
  std::vector<std::string> labels;
  const auto answer = program.request({{"op", "windows"}});
  for (const auto& label : answer["value"])
    if (label.get<std::string>().starts_with("space-")) labels.push_back(label);
  return labels;
}

nlohmann::json control(const std::string& base, const std::string& command, const nlohmann::json& args) {
  CURL* curl = curl_easy_init();
  // curl does not copy the body set with POSTFIELDS, so this string must live until the transfer
  // is over. Setting it also makes the request a POST.
  const std::string url = base + "/" + command, body = args.dump();
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  // An empty proxy overrides the proxy variables of the environment, which this process may still
  // have.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 90L);
  // The plus sign turns the lambda into a plain function pointer, which a variadic call needs.
  // Returning less than n would make curl abort the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, n);
        return n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return {{"error", curl_easy_strerror(rc)}};
  // A reply that is not JSON gives a discarded value instead of an exception; is_discarded() tells
  // it apart.
  return nlohmann::json::parse(answer, nullptr, false);
}

}  // namespace torvane_test
