// The life of the real program: start, second start with deep links,
// starts that something blocks, exit, fatal start-up, restart, damaged
// settings files, and the proxy of the window "main".
#include "helpers.hpp"
#include "platform/timing.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using nlohmann::json;
using namespace torvane_test;

json invoke(const Program& p, std::string_view command, const json& args = json::object()) {
  auto v = p.eval("main",
                  "return await window.__TORVANE_BRIDGE__.invoke(" + json(command).dump() + ", " + args.dump() + ")");
  return v ? *v : json{{"eval", v.error()}};
}

std::string cmdline(pid_t pid) { return read_file("/proc/" + std::to_string(pid) + "/cmdline"); }

TEST(Program, StartsWithTheMainWindowShowingThePage) {
  Sandbox sandbox;
  auto program = Program::start(sandbox);
  auto facts = *program->window("main");
  EXPECT_EQ(facts["title"], "Torvane Fenwold");
  EXPECT_EQ(facts["url"], "torvane-app://localhost/index.html");
  EXPECT_EQ(std::make_pair(facts["width"].get<int>(), facts["height"].get<int>()), std::make_pair(1120, 760));
  EXPECT_EQ(program->eval("main", "return document.title"), json("Torvane · 个人空间"));
  EXPECT_EQ(invoke(*program, "plugin:app|version"), TORVANE_CONFIGURED_VERSION);
  EXPECT_EQ(invoke(*program, "plugin:deep-link|get_current"), nullptr);
  EXPECT_EQ(program->request({{"op", "windows"}})["value"], json::array({"main"}));
}

TEST(Program, SecondStartHandsOverItsLinkAndBringsMainBack) {
  Sandbox sandbox;
  const std::string first_link = "torvane://join?server=https%3A%2F%2Fone.example&name=%E4%B8%80";
  const std::string second_link = "torvane://join/?server=https%3A%2F%2Ftwo.example";
  auto first = Program::start(sandbox, {.args = {"--flag", first_link}});
  EXPECT_EQ(invoke(*first, "plugin:deep-link|get_current"), json::array({first_link}));

  ASSERT_TRUE(first->eval("main", R"(
    window.received = [];
    await window.__TORVANE_BRIDGE__.listen('deep-link://new-url', (e) => window.received.push(e.payload));
    await window.__TORVANE_BRIDGE__.invoke('plugin:window|minimize');
    return true;)"));
  ASSERT_TRUE(eventually([&] { return first->window("main")->at("minimized") == true; }));

  auto second = Program::start(sandbox, {.args = {"other", second_link, "torvane:x"}, .wait_ready = false});
  EXPECT_EQ(second->wait_exit(), 0);
  EXPECT_TRUE(first->wait_until("main", "return window.received.length === 1"));
  EXPECT_EQ(first->eval("main", "return window.received"), json::array({json::array({second_link, "torvane:x"})}));
  EXPECT_TRUE(eventually([&] {
    auto f = *first->window("main");
    return f["minimized"] == false && f["focused"] == true;
  })) << *first->window("main");
  // The first start's own link stays what the page asks for.
  EXPECT_EQ(invoke(*first, "plugin:deep-link|get_current"), json::array({first_link}));

  // A start without links sends nothing: the links of a later start, which
  // reach the page in the order of the starts, come next.
  auto third = Program::start(sandbox, {.wait_ready = false});
  EXPECT_EQ(third->wait_exit(), 0);
  const std::string fourth_link = "torvane:after-the-third";
  auto fourth = Program::start(sandbox, {.args = {fourth_link}, .wait_ready = false});
  EXPECT_EQ(fourth->wait_exit(), 0);
  EXPECT_TRUE(first->wait_until("main", "return window.received.length >= 2"));
  EXPECT_EQ(first->eval("main", "return window.received.slice(1)"), json::array({json::array({fourth_link})}));
  EXPECT_EQ(first->request({{"op", "windows"}})["value"], json::array({"main"}));
}

// A start while the first is still starting: its link waits until the page
// listens, and the page then shows the invitation.
TEST(Program, LinkOfAStartDuringStartUpReachesThePage) {
  Sandbox sandbox;
  auto first = Program::start(sandbox, {.wait_ready = false});
  const auto socket = sandbox.data_folder() / "instance" / "instance.sock";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, 30s));
  auto second = Program::start(
      sandbox, {.args = {"torvane://join?server=https%3A%2F%2Ftwo.example&name=two"}, .wait_ready = false});
  EXPECT_EQ(second->wait_exit(), 0);
  ASSERT_TRUE(first->wait_ready());
  EXPECT_TRUE(first->wait_until(
      "main", "return [...document.querySelectorAll('input')].some((i) => i.value === 'https://two.example')"));
}

// Seventy local clients that announce a hand-over and then trickle do not
// hold up a real second start: it is handed over and ends at once.
TEST(Program, SlowClientsDoNotDelayASecondStart) {
  using namespace std::chrono;
  Sandbox sandbox;
  auto first = Program::start(sandbox);
  // What a hand-over costs on this machine now, without slow clients.
  auto plain_started = steady_clock::now();
  EXPECT_EQ(Program::start(sandbox, {.args = {"torvane:plain"}, .wait_ready = false})->wait_exit(), 0);
  const auto plain = steady_clock::now() - plain_started;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto socket_path = sandbox.data_folder() / "instance" / "instance.sock";
  std::strcpy(addr.sun_path, socket_path.c_str());
  std::vector<int> slow;
  for (int i = 0; i < 70; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, "\0\0\0d/", 5, MSG_NOSIGNAL), 5);
    slow.push_back(fd);
  }
  const auto started = steady_clock::now();
  auto second = Program::start(sandbox, {.args = {"torvane:slow"}, .wait_ready = false});
  EXPECT_EQ(second->wait_exit(), 0);
  // Waiting on the slow clients in turn would add their message limit (2 s)
  // for each: four of them, at the least, exceed what a busy machine adds
  // to a start.
  EXPECT_LT(steady_clock::now() - started, plain + 4 * timing::instance_message);
  for (int fd : slow) ::close(fd);
}

// Without a usable runtime folder (unset while another user holds the old
// shared fallback, or one that cannot take a folder) the program starts with
// its socket in its data folder, and a later start finds it.
TEST(Program, StartsAndHandsOverWithoutAUsableRuntimeFolder) {
  namespace fs = std::filesystem;
  const fs::path squatted = "/tmp/org.torvane.fenwold-" + std::to_string(::getuid());
  std::error_code ec;
  if (fs::create_directory(squatted, ec)) {
    fs::permissions(squatted, fs::perms::all, ec);
    if (::getuid() == 0) (void)::chown(squatted.c_str(), 65534, 65534);
  }
  for (const std::optional<std::string>& runtime :
       {std::optional<std::string>(), std::optional<std::string>("/proc/self/fdinfo")}) {
    Sandbox sandbox;
    const std::map<std::string, std::optional<std::string>> env = {{"XDG_RUNTIME_DIR", runtime}};
    auto first = Program::start(sandbox, {.env = env});
    EXPECT_TRUE(fs::exists(sandbox.data_folder() / "instance" / "instance.sock")) << runtime.value_or("unset");
    auto second = Program::start(sandbox, {.args = {"torvane:x"}, .env = env, .wait_ready = false});
    EXPECT_EQ(second->wait_exit(), 0) << runtime.value_or("unset");
    EXPECT_EQ(first->request({{"op", "windows"}})["value"], json::array({"main"}));
  }
}

namespace fs = std::filesystem;

sockaddr_un unix_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  return addr;
}

// The instance folder of the sandbox's data folder, as a start makes it.
fs::path instance_folder(const Sandbox& sandbox) {
  auto folder = sandbox.data_folder() / "instance";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  return folder;
}

// Descriptors and a thread that occupy the instance folder until dropped.
struct Occupant {
  std::vector<int> fds;
  std::jthread thread;
  ~Occupant() {
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
    for (int fd : fds) ::close(fd);
  }
};

int listen_at(const fs::path& folder, int backlog) {
  auto addr = unix_address(folder / "instance.sock");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0)
    ADD_FAILURE() << "cannot listen in " << folder;
  return fd;
}

// A listener that accepts every start and reads its hand-over, then never
// answers (or, with `hang_up`, closes the connection).
std::shared_ptr<void> answers_nothing(const fs::path& folder, bool hang_up) {
  auto occupant = std::make_shared<Occupant>();
  int listener = listen_at(folder, 8);
  occupant->fds.push_back(listener);
  occupant->thread = std::jthread([listener, hang_up](std::stop_token stop) {
    std::vector<int> held;
    while (!stop.stop_requested()) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      char bytes[4096];
      pollfd c{connection, POLLIN, 0};
      if (::poll(&c, 1, 5000) > 0) (void)::recv(connection, bytes, sizeof bytes, 0);
      if (hang_up)
        ::close(connection);
      else
        held.push_back(connection);
    }
    for (int fd : held) ::close(fd);
  });
  return occupant;
}

std::string seconds(std::chrono::milliseconds wait) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", std::chrono::duration<double>(wait).count());
  return text;
}

// Something in the instance folder that keeps a start from going on, and
// what the start must say about it before it ends.
struct Neighbour {
  std::string name;
  // Occupies the folder; what it returns keeps it occupied until dropped.
  std::function<std::shared_ptr<void>(const fs::path& folder)> occupy;
  std::function<std::string()> says;
  std::chrono::milliseconds bound;
};

const Neighbour neighbours[] = {
    {"ListenerWithAFullQueue",
     [](const fs::path& folder) -> std::shared_ptr<void> {
       auto occupant = std::make_shared<Occupant>();
       int listener = listen_at(folder, 0);
       occupant->fds.push_back(listener);
       auto addr = unix_address(folder / "instance.sock");
       for (;;) {
         int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
         if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
           EXPECT_EQ(errno, EAGAIN) << "the queue should be full";
           ::close(client);
           break;
         }
         occupant->fds.push_back(client);
       }
       return occupant;
     },
     [] { return "accepted no connection within " + seconds(timing::instance_connect); }, timing::instance_connect},
    {"ProcessHoldingTheInstanceLock",
     [](const fs::path& folder) -> std::shared_ptr<void> {
       auto occupant = std::make_shared<Occupant>();
       int lock = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
       EXPECT_EQ(::flock(lock, LOCK_EX), 0);
       occupant->fds.push_back(lock);
       return occupant;
     },
     [] {
       return "is held by process " + std::to_string(::getpid()) + " and was not released within " +
              seconds(timing::instance_lock);
     },
     timing::instance_lock},
    {"InstanceThatNeverAnswers", [](const fs::path& folder) { return answers_nothing(folder, false); },
     [] { return "took the hand-over but did not confirm it within " + seconds(timing::instance_answer); },
     timing::instance_answer},
    {"InstanceThatHangsUp", [](const fs::path& folder) { return answers_nothing(folder, true); },
     [] { return "closed the connection without taking the hand-over"; }, 0ms},
};

void PrintTo(const Neighbour& neighbour, std::ostream* out) { *out << neighbour.name; }

class BlockedStart : public testing::TestWithParam<Neighbour> {};

// A start that something blocks waits no longer than its bound, then says
// on standard error what blocks it and ends with the fatal status, without
// a window.
TEST_P(BlockedStart, SaysWhatBlocksItAndEndsWithinItsBound) {
  using namespace std::chrono;
  const auto& neighbour = GetParam();
  Sandbox sandbox;
  auto occupied = neighbour.occupy(instance_folder(sandbox));
  const auto started = steady_clock::now();
  auto program =
      Program::start(sandbox, {.args = {"torvane://join?server=https%3A%2F%2Fone.example"}, .wait_ready = false});
  auto status = program->wait_exit(neighbour.bound + 30s);
  const auto took = duration_cast<milliseconds>(steady_clock::now() - started);
  ASSERT_TRUE(status) << "still waiting after " << took.count() << " ms";
  EXPECT_EQ(*status, 101) << program->stderr_text();
  EXPECT_NE(program->stderr_text().find("single instance: "), std::string::npos) << program->stderr_text();
  EXPECT_NE(program->stderr_text().find(neighbour.says()), std::string::npos) << program->stderr_text();
  EXPECT_GE(took, neighbour.bound);
  EXPECT_EQ(program->request({{"op", "ping"}}).value("unreachable", false), true);
}

INSTANTIATE_TEST_SUITE_P(Neighbours, BlockedStart, testing::ValuesIn(neighbours),
                         [](const testing::TestParamInfo<Neighbour>& info) { return info.param.name; });

// One instance per data folder whatever each start's runtime and cache
// folders say: a start with another runtime folder, or with none, and with
// another cache folder, hands its link over.
TEST(Program, StartsWithDifferentRuntimeAndCacheFoldersHandOver) {
  enum class Runtime { own, other, unset };
  enum class Cache { own, other };
  const struct {
    Runtime first, later;
    Cache later_cache;
  } cases[] = {{Runtime::own, Runtime::unset, Cache::own},
               {Runtime::unset, Runtime::own, Cache::own},
               {Runtime::own, Runtime::other, Cache::own},
               {Runtime::own, Runtime::unset, Cache::other},
               {Runtime::unset, Runtime::unset, Cache::other}};
  auto env = [](const Sandbox& sandbox, Runtime r,
                Cache cache = Cache::own) -> std::map<std::string, std::optional<std::string>> {
    std::map<std::string, std::optional<std::string>> out;
    if (cache == Cache::other) out["XDG_CACHE_HOME"] = (sandbox.root() / "cache2").string();
    if (r == Runtime::unset)
      out["XDG_RUNTIME_DIR"] = std::nullopt;
    else
      out["XDG_RUNTIME_DIR"] = (r == Runtime::own ? sandbox.runtime() : sandbox.root() / "run2").string();
    return out;
  };
  // The cases run side by side: one after the other, ten starts of the
  // program take minutes on a busy machine.
  struct Run {
    Sandbox sandbox;
    std::unique_ptr<Program> first, later;
  } runs[std::size(cases)];
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto& sandbox = runs[i].sandbox;
    fs::create_directory(sandbox.root() / "run2");
    fs::permissions(sandbox.root() / "run2", fs::perms::owner_all, fs::perm_options::replace);
    runs[i].first = Program::start(sandbox, {.env = env(sandbox, cases[i].first), .wait_ready = false});
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    ASSERT_TRUE(runs[i].first->wait_ready()) << i;
    runs[i].later =
        Program::start(runs[i].sandbox, {.args = {"torvane://join?server=https%3A%2F%2Ftwo.example&name=two"},
                                         .env = env(runs[i].sandbox, c.later, c.later_cache),
                                         .wait_ready = false});
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto name = std::to_string(static_cast<int>(c.first)) + "/" + std::to_string(static_cast<int>(c.later)) +
                      "/" + std::to_string(static_cast<int>(c.later_cache));
    auto& [sandbox, first, later] = runs[i];
    EXPECT_EQ(later->wait_exit(), 0) << name << ": " << later->stderr_text();
    EXPECT_TRUE(first->wait_until(
        "main", "return [...document.querySelectorAll('input')].some((i) => i.value === 'https://two.example')"))
        << name;
    EXPECT_EQ(first->request({{"op", "windows"}})["value"], json::array({"main"})) << name;
  }
}

// A start without any display (a link from a terminal, a browser's helper)
// hands its link over to the running program; only without one does it
// need a display, and then it says it has none.
TEST(Program, AStartWithoutADisplayHandsOverAndAloneSaysItHasNone) {
  const std::map<std::string, std::optional<std::string>> no_display = {{"DISPLAY", std::nullopt},
                                                                        {"WAYLAND_DISPLAY", std::nullopt}};
  const std::string link = "torvane://join?server=https%3A%2F%2Ftwo.example&name=two";
  {
    Sandbox sandbox;
    auto alone = Program::start(sandbox, {.args = {link}, .env = no_display, .wait_ready = false});
    EXPECT_EQ(alone->wait_exit(), 101);
    EXPECT_NE(alone->stderr_text().find("cannot open the display"), std::string::npos) << alone->stderr_text();
    // It left nothing that holds up the next start.
    auto next = Program::start(sandbox);
    EXPECT_EQ(next->request({{"op", "windows"}})["value"], json::array({"main"}));
  }
  Sandbox sandbox;
  auto first = Program::start(sandbox);
  auto later = Program::start(sandbox, {.args = {link}, .env = no_display, .wait_ready = false});
  EXPECT_EQ(later->wait_exit(), 0) << later->stderr_text();
  EXPECT_TRUE(first->wait_until(
      "main", "return [...document.querySelectorAll('input')].some((i) => i.value === 'https://two.example')"));
}

// An X display that takes connections and never answers them counts as
// none: the start says so within its bound instead of waiting for ever,
// also when an enabled proxy has it look for a held Shift key first.
TEST(Program, AnXDisplayThatNeverAnswersIsNoDisplay) {
  using namespace std::chrono;
  DeafXDisplay deaf;
  ASSERT_FALSE(deaf.name().empty());
  for (bool proxy : {false, true}) {
    SCOPED_TRACE(proxy ? "with a proxy" : "without a proxy");
    Sandbox sandbox;
    if (proxy) write_file(sandbox.data_folder() / "proxy.json", R"({"enabled":true,"address":"127.0.0.1:9"})");
    const auto started = steady_clock::now();
    auto program = Program::start(sandbox, {.env = {{"DISPLAY", deaf.name()}}, .wait_ready = false});
    auto status = program->wait_exit(timing::x_display_answer + 60s);
    ASSERT_TRUE(status) << "still waiting after "
                        << duration_cast<std::chrono::seconds>(steady_clock::now() - started).count() << " s";
    EXPECT_EQ(*status, 101);
    EXPECT_NE(program->stderr_text().find("cannot open the display"), std::string::npos) << program->stderr_text();
  }
}

// Six starts at once, half of them without a runtime folder, give one
// instance; the other five hand over and end with 0.
TEST(Program, SixStartsAtOnceWithMixedRuntimeFoldersGiveOneInstance) {
  Sandbox sandbox;
  std::vector<std::unique_ptr<Program>> starts;
  for (int i = 0; i < 6; ++i) {
    std::map<std::string, std::optional<std::string>> env;
    if (i % 2) env["XDG_RUNTIME_DIR"] = std::nullopt;
    starts.push_back(
        Program::start(sandbox, {.args = {"torvane:start-" + std::to_string(i)}, .env = env, .wait_ready = false}));
  }
  auto ended = [&] { return std::ranges::count_if(starts, [](auto& p) { return p->wait_exit(0ms).has_value(); }); };
  EXPECT_TRUE(eventually([&] { return ended() == 5; }, 90s)) << ended() << " ended";
  Program* survivor = nullptr;
  for (auto& p : starts) {
    if (auto status = p->wait_exit(0ms))
      EXPECT_EQ(*status, 0) << p->stderr_text();
    else
      survivor = p.get();
  }
  ASSERT_NE(survivor, nullptr);
  ASSERT_TRUE(survivor->wait_ready());
  EXPECT_EQ(survivor->request({{"op", "windows"}})["value"], json::array({"main"}));
  EXPECT_EQ(ended(), 5);
}

TEST(Program, ClosingMainEndsTheProgramWithStatusZero) {
  Sandbox sandbox;
  auto program = Program::start(sandbox);
  ASSERT_TRUE(program->request({{"op", "open"}, {"window", "space-abc"}, {"url", "index.html"}})["ok"]);
  program->eval("main", "window.__TORVANE_BRIDGE__.invoke('plugin:window|close'); return true");
  EXPECT_EQ(program->wait_exit(), 0);
}

TEST(Program, PageStorageLivesInTheDataFolderAndOutlivesTheRun) {
  Sandbox sandbox;
  auto first = Program::start(sandbox);
  ASSERT_TRUE(first->eval("main", "localStorage.setItem('kept', '保存'); return true"));
  first->eval("main", "window.__TORVANE_BRIDGE__.invoke('plugin:window|close'); return true");
  ASSERT_EQ(first->wait_exit(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.data_folder() / "webview"));

  auto second = Program::start(sandbox);
  const auto kept = second->eval("main", "return localStorage.getItem('kept')");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, "保存");
}

TEST(Program, MissingLocalDataFolderIsFatal) {
  Sandbox sandbox;
  auto program =
      Program::start(sandbox, {.env = {{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}}, .wait_ready = false});
  EXPECT_EQ(program->wait_exit(), 101);
  EXPECT_NE(program->stderr_text().find("missing Windows local data directory"), std::string::npos)
      << program->stderr_text();
  EXPECT_EQ(program->request({{"op", "ping"}}).value("unreachable", false), true);
}

TEST(Program, RestartStartsANewProcessWithTheSameArguments) {
  adopt_orphans();
  Sandbox sandbox;
  auto old = Program::start(sandbox, {.args = {"--one", "two words", "torvane://join?server=x"}});
  auto args = cmdline(old->pid());
  ASSERT_TRUE(old->request({{"op", "restart"}})["ok"]);
  EXPECT_EQ(old->wait_exit(), 0);

  std::optional<pid_t> pid;
  ASSERT_TRUE(eventually(
      [&] {
        auto answer = old->request({{"op", "pid"}});
        if (answer.value("ok", false)) pid = answer["value"].get<pid_t>();
        return pid.has_value();
      },
      30s));
  auto renewed = Program::attach(sandbox, *pid);
  EXPECT_NE(*pid, old->pid());
  EXPECT_EQ(cmdline(*pid), args);
  ASSERT_TRUE(renewed->wait_ready());
  EXPECT_EQ(invoke(*renewed, "plugin:deep-link|get_current"), json::array({"torvane://join?server=x"}));
  renewed->eval("main", "window.__TORVANE_BRIDGE__.invoke('plugin:window|close'); return true");
  EXPECT_EQ(renewed->wait_exit(), 0);
}

// A settings file beyond the size limit counts as damaged, each with its
// own rule, however sound its beginning; one at the limit is read.
TEST(Program, OversizedSettingsFilesCountAsDamaged) {
  const std::size_t limit = 1024 * 1024;
  auto padded = [](std::string text, std::size_t size) {
    text.resize(size, ' ');
    return text;
  };
  const json rules = json::array({{{"from", "Ctrl+Alt+B"}, {"to", "Win+Shift+S"}, {"enabled", false}}});
  for (std::size_t size : {limit, limit + 1}) {
    Sandbox sandbox;
    write_file(sandbox.data_folder() / "proxy.json", padded(R"({"enabled":true,"address":"127.0.0.1:9"})", size));
    write_file(sandbox.data_folder() / "update-source.json", padded(R"({"mode":"disabled"})", size));
    write_file(sandbox.data_folder() / "shortcuts.json", padded(rules.dump(), size));
    auto program = Program::start(sandbox);
    const auto progress = invoke(*program, "update_progress");
    const auto shortcuts = invoke(*program, "read_shortcuts");
    if (size == limit) {
      EXPECT_EQ(invoke(*program, "read_proxy"), (json{{"enabled", true}, {"address", "http://127.0.0.1:9"}}));
      EXPECT_EQ(progress["stage"], "disabled") << progress;
      EXPECT_EQ(shortcuts, (json{{"rules", rules}, {"error", ""}}));
    } else {
      EXPECT_EQ(invoke(*program, "read_proxy"), (json{{"enabled", false}, {"address", ""}}));
      EXPECT_EQ(progress["stage"], "unconfigured") << progress;
      EXPECT_EQ(progress["message"], "更新配置损坏，请重新选择来源");
      EXPECT_EQ(shortcuts["error"], "快捷键配置格式错误");
      EXPECT_EQ(shortcuts["rules"], json::array({{{"from", "Ctrl+Alt+A"}, {"to", "Win+Shift+S"}, {"enabled", false}}}));
    }
    // The files stay as they were for the user to see.
    EXPECT_EQ(fs::file_size(sandbox.data_folder() / "shortcuts.json"), size);
  }
}

TEST(Program, MainWindowGoesThroughAnEnabledProxy) {
  Sandbox sandbox;
  auto proxy = Helper::node("tests/fixtures/connect-proxy/proxy.js");
  auto ready = proxy->read_json();
  ASSERT_TRUE(ready);
  std::string address = std::string((*ready)["url"]).substr(7);  // host:port
  write_file(sandbox.data_folder() / "proxy.json",
             json{{"enabled", true}, {"address", " http://" + address + "/ "}}.dump());
  auto program = Program::start(sandbox);
  EXPECT_EQ(invoke(*program, "read_proxy"), (json{{"enabled", true}, {"address", "http://" + address}}));

  // The page never leaves its origin, but what it fetches elsewhere (a
  // space's probe) goes through the proxy.
  program->eval("main", "fetch('https://through-the-proxy.example/').catch(() => null); return true");
  auto seen = proxy->read_json();
  ASSERT_TRUE(seen) << "the proxy saw no request";
  EXPECT_EQ((*seen)["target"], "through-the-proxy.example:443");
}

TEST(Program, ShiftHeldAtStartSkipsTheProxy) {
  Sandbox sandbox;
  write_file(sandbox.data_folder() / "proxy.json", R"({"enabled":true,"address":"127.0.0.1:9"})");
  ASSERT_EQ(std::system("xdotool keydown shift"), 0);
  auto program = Program::start(sandbox);
  std::system("xdotool keyup shift");
  EXPECT_EQ(invoke(*program, "read_proxy"), (json{{"enabled", false}, {"address", "127.0.0.1:9"}, {"recovery", true}}));
}

// The folder of the settings files cannot be flushed (the preloaded library
// makes its flush fail, as a failing disk would), after each file is in place.
Program::Options unsynced(const Sandbox& sandbox) {
  std::filesystem::create_directories(sandbox.data_folder());
  return {.env = {{"LD_PRELOAD", TORVANE_UNSYNCED_LIBRARY},
                  {"TORVANE_TEST_UNSYNCED_FOLDER", sandbox.data_folder().string()}}};
}

// A save of shortcuts waits for the user's answer to the box with no worker
// of the async runtime held meanwhile, so commands beyond the number of
// workers are answered while the box is open; and once the new file is in
// place the save has succeeded, though its folder could not be flushed.
TEST(Program, AShortcutSaveHoldsNoWorkerWhileTheBoxIsOpenAndSucceedsOnceTheFileIsInPlace) {
  Sandbox sandbox;
  auto program = Program::start(sandbox, unsynced(sandbox));
  const auto rules = json::parse(R"([{"from":"Ctrl+Alt+Q","to":"Ctrl+Alt+W","enabled":true}])");
  ASSERT_TRUE(program->eval("main", "window.saved = window.__TORVANE_BRIDGE__.invoke('save_shortcuts', {rules: " +
                                        rules.dump() + "}).then((ok) => ({ok}), (error) => ({error})); return true"));
  const auto box = window_named("Torvane · 按键重映射");
  ASSERT_FALSE(box.empty()) << "the confirmation box did not show";

  EXPECT_TRUE(eventually([&] { return program->request({{"op", "tasks"}})["value"] == 0; }))
      << "a task waits on the async runtime while the box is open";
  const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i <= workers; ++i)
    ASSERT_EQ(page_call(*program, "save_shortcuts", {{"rules", rules}}), json({{"error", "已有待确认的设置"}})) << i;

  ASSERT_TRUE(type_into(box, "Right Return")) << "the confirmation box could not be activated";
  EXPECT_EQ(program->eval("main", "return await window.saved").value_or("no answer"), json({{"ok", nullptr}}));
  EXPECT_EQ(json::parse(read_file(sandbox.data_folder() / "shortcuts.json")), rules);
  EXPECT_EQ(page_call(*program, "read_shortcuts")["ok"]["rules"], rules);
}

// The update source saved with its folder left unflushed: the save answers
// success and the program restarts with the new source.
TEST(Program, AnUpdateSourceSaveSucceedsOnceTheFileIsInPlace) {
  adopt_orphans();
  Sandbox sandbox;
  write_file(sandbox.data_folder() / "update-source.json", R"({"mode":"official"})");
  auto program = Program::start(sandbox, unsynced(sandbox));
  program->eval("main",
                "window.__TORVANE_BRIDGE__.invoke('save_update_source', {settings: {mode: 'disabled'}})"
                ".then((ok) => { window.saved = {ok}; }, (error) => { window.saved = {error}; }); return true");
  auto renewed = restarted(sandbox, *program);
  ASSERT_TRUE(renewed) << "the save did not restart the program";
  EXPECT_EQ(json::parse(read_file(sandbox.data_folder() / "update-source.json")), json({{"mode", "disabled"}}));
  EXPECT_EQ(page_call(*renewed, "update_progress")["ok"].value("message", ""), "已禁用更新");
}

}  // namespace
